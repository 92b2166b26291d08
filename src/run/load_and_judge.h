// Loading one picture and judging it, exactly as a run does: the run's
// workers, vesk-cli --judge, the tuning pass and the benchmark all go
// through here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.h"
#include "classify/classify.h"
#include "classify/level_tally.h"
#include "picture/picture.h"
#include "run/run_result.h"

namespace vesk {

struct PictureOutcome {
  bool loaded = false;  // the preview and the size are valid
  // Judged from the store of tallies, without a decode: no preview.
  bool from_tallies = false;
  int64_t width = 0;
  int64_t height = 0;
  int64_t samples = 0;  // the grid samples tallied
  Preview preview;
  bool embedded_preview = false;      // see LoadedPicture::embedded_preview
  std::optional<PictureKind> reader;  // see LoadedPicture::reader
  std::optional<Classification> classification;
  std::optional<Failure> error;  // from loading or from judging
};

// Loads the picture at `path` and judges it; a failure of either travels in
// the outcome. The grid rows are tallied as they are decoded, never held.
// `cancelled`, when given, is asked at every grid row: once it says so, the
// load is given up (the outcome is then an error nobody reads). `limits` as
// for LoadPicture (which readers may read the file; by default the
// decoders of the process share MemoryBudget::Shared()). With
// `all_levels`, the skin samples at every PermitLevel are counted into it in
// the same decode, and the verdict is made from the count at the chosen
// level, which is the one a plain judgement counts. With `held` (for a
// drawing of the sample points), the grid is held whole and, once loaded and
// judged, the picture is kept there (its preview in the outcome); such a load
// cannot be given up midway, and a grid past the held limit is error 481.
PictureOutcome LoadAndJudge(const std::filesystem::path& path,
                            const ClassifySettings& settings,
                            const std::function<bool()>& cancelled = {},
                            const LoadLimits& limits = {},
                            LevelCounts* all_levels = nullptr,
                            LoadedPicture* held = nullptr);

// A report line's picture fields, the one place the run and vesk-cli --judge
// fill them: the size and what was judged once `outcome` is loaded; the
// verdict of `judged` (the run's may be a mark's) and, where the skin test
// ran, its counts; or the failure with the verdict "error".
void ReportPicture(const PictureOutcome& outcome, EntryReport& report);
void ReportVerdict(const Classification& judged, EntryReport& report);
// The report's verdict of the rule's.
PictureVerdict VerdictOf(Verdict verdict);
void ReportFailure(const Failure& failure, EntryReport& report);

}  // namespace vesk
