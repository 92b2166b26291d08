// Loading one picture and judging it, exactly as a run does: the run's
// workers, vesk-cli --judge and the benchmark all go through here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.h"
#include "classify/classify.h"
#include "picture/picture.h"

namespace vesk {

struct PictureOutcome {
  bool loaded = false;  // the preview and the size are valid
  int64_t width = 0;
  int64_t height = 0;
  Preview preview;
  bool embedded_preview = false;  // see LoadedPicture::embedded_preview
  std::optional<Classification> classification;
  std::optional<Failure> error;  // from loading or from judging
};

// Loads the picture at `path` and judges it; a failure of either travels in
// the outcome. The grid rows are tallied as they are decoded, never held.
// `cancelled`, when given, is asked at every grid row: once it says so, the
// load is given up (the outcome is then an error nobody reads). `limits` as
// for LoadPicture (which readers may read the file; by default the
// decoders of the process share MemoryBudget::Shared()).
PictureOutcome LoadAndJudge(const std::filesystem::path& path,
                            const ClassifySettings& settings,
                            const std::function<bool()>& cancelled = {},
                            const LoadLimits& limits = {});

}  // namespace vesk
