#include "run/load_and_judge.h"

#include <span>
#include <utility>

namespace vesk {

PictureOutcome LoadAndJudge(const std::filesystem::path& path,
                            const ClassifySettings& settings,
                            const std::function<bool()>& cancelled,
                            const LoadLimits& limits) {
  PictureOutcome out;
  try {
    // The verdict needs only the counts, so the grid rows are tallied as
    // they are decoded and never held: a worker's memory is a few rows of
    // the picture whatever its size (a multi-scan JPEG's coefficient
    // buffer aside, which the memory budget in `limits` accounts for).
    SkinTally tally(settings.permit_level);
    LoadedPicture picture = LoadPicture(
        path, settings.accuracy_level,
        [&](std::span<const Rgb> row) {
          if (cancelled && cancelled()) {
            throw VeskError(err::kInternalError, "given up: the run stopped");
          }
          tally.Add(row);
        },
        limits);
    out.loaded = true;
    out.width = picture.width;
    out.height = picture.height;
    out.preview = std::move(picture.preview);
    out.embedded_preview = picture.embedded_preview;
    out.classification =
        ClassifyPicture(settings, picture.width, picture.height, tally);
  } catch (...) {
    out.error = CurrentFailure();
  }
  return out;
}

}  // namespace vesk
