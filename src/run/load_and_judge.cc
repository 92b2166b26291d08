#include "run/load_and_judge.h"

#include <span>
#include <utility>

namespace vesk {

namespace {

// Loads the picture with every grid row handed to `tally` as it is decoded,
// and judges it by `judge(width, height)`. The verdict needs only the
// counts, so the rows are never held: a worker's memory is a few rows of
// the picture whatever its size (a multi-scan JPEG's coefficient buffer
// aside, which the memory budget in `limits` accounts for). With `held`,
// the rows are held after all and kept there.
template <class Tally, class Judge>
PictureOutcome LoadTallied(const std::filesystem::path& path, int step,
                           const std::function<bool()>& cancelled,
                           const LoadLimits& limits, Tally& tally,
                           const Judge& judge, LoadedPicture* held) {
  PictureOutcome out;
  try {
    LoadedPicture picture;
    if (held != nullptr) {
      // A drawing needs the rows in place, and a sink is handed them in the
      // file's order (a bottom-up BMP's last first): the loader holds them.
      picture = LoadPicture(path, step, limits);
      tally.Add(picture.samples);
    } else {
      picture = LoadPicture(
          path, step,
          [&](std::span<const Rgb> row) {
            if (cancelled && cancelled()) {
              throw VeskError(err::kInternalError, "given up: the run stopped");
            }
            tally.Add(row);
          },
          limits);
    }
    out.loaded = true;
    out.width = picture.width;
    out.height = picture.height;
    out.samples = tally.samples();
    out.preview = std::move(picture.preview);
    out.embedded_preview = picture.embedded_preview;
    out.reader = picture.reader;
    out.classification = judge(picture.width, picture.height);
    if (held != nullptr) *held = std::move(picture);
  } catch (...) {
    out.error = CurrentFailure();
  }
  return out;
}

}  // namespace

PictureOutcome LoadAndJudge(const std::filesystem::path& path,
                            const ClassifySettings& settings,
                            const std::function<bool()>& cancelled,
                            const LoadLimits& limits, LevelCounts* all_levels,
                            LoadedPicture* held) {
  const int step = settings.accuracy_level;
  if (all_levels == nullptr) {
    // One level's tally is the cheaper: every level's costs a table
    // look-up a sample.
    SkinTally tally(settings.permit_level);
    return LoadTallied(
        path, step, cancelled, limits, tally,
        [&](int64_t width, int64_t height) {
          return ClassifyPicture(settings, width, height, tally);
        },
        held);
  }
  LevelTally tally;
  return LoadTallied(
      path, step, cancelled, limits, tally,
      [&](int64_t width, int64_t height) {
        *all_levels = tally.SkinCounts();
        return ClassifyPicture(settings, width, height, tally.samples(),
                               *all_levels);
      },
      held);
}

void ReportPicture(const PictureOutcome& outcome, EntryReport& report) {
  if (!outcome.loaded) return;
  report.width = outcome.width;
  report.height = outcome.height;
  if (outcome.embedded_preview) report.source = "embedded preview";
}

PictureVerdict VerdictOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::kBanner:
      return PictureVerdict::kBanner;
    case Verdict::kThumbnail:
      return PictureVerdict::kThumbnail;
    case Verdict::kUnchecked:
      return PictureVerdict::kUnchecked;
    case Verdict::kSkin:
      return PictureVerdict::kSkin;
    case Verdict::kNonSkin:
      return PictureVerdict::kNonSkin;
  }
  return PictureVerdict::kError;
}

void ReportVerdict(const Classification& judged, EntryReport& report) {
  report.verdict = VerdictOf(judged.verdict);
  if (judged.verdict == Verdict::kSkin || judged.verdict == Verdict::kNonSkin) {
    report.samples = judged.samples;
    report.skin_samples = judged.skin_samples;
    report.share_permille = judged.share_permille;
  }
}

void ReportFailure(const Failure& failure, EntryReport& report) {
  report.verdict = PictureVerdict::kError;
  report.error_number = failure.number;
  report.error_message = failure.message;
}

}  // namespace vesk
