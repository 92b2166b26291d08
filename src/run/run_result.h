// The values a run hands out: its counters, one report per picture file,
// why a press was refused, and the result at its end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"

namespace vesk {

// The eight counters of the summary, in their storage order.
struct RunCounters {
  int64_t thumbnails = 0;
  int64_t banners = 0;
  int64_t skin_files = 0;
  int64_t non_skin_files = 0;
  int64_t copied_files = 0;
  int64_t total_files = 0;
  int64_t error_files = 0;
  int64_t overwritten_files = 0;
};

// A report's verdict: the rule's (or a mark's), or a picture that could not
// be loaded or judged. Named only where a report is written.
enum class PictureVerdict {
  kNone,  // no verdict: the entry is not reported
  kBanner,
  kThumbnail,
  kUnchecked,
  kSkin,
  kNonSkin,
  kError,
};

// What became of a picture file, as its report says.
enum class PictureAction {
  kNone,  // nothing to say (a picture that was not judged)
  kCopied,
  kOverwritten,
  kSameFolder,   // selected, and lying in the destination already
  kNotSelected,  // judged, and not of the kind the run copies
  kError,
  kWouldCopy,  // a dry run's prediction
  kWouldOverwrite,
};

// One picture file reached by the run, as the command line's report line
// gives it. A field that does not apply stays empty.
struct EntryReport {
  std::filesystem::path path;
  PictureVerdict verdict = PictureVerdict::kNone;
  std::optional<int64_t> width, height, samples, skin_samples, share_permille;
  // What was judged when not the file's own picture: "embedded preview" for
  // the JPEG preview a camera RAW file embeds; "" otherwise.
  std::string source;
  // "mark" when the user's mark decided the verdict, not the rule.
  std::string verdict_from;
  std::optional<bool> selected;
  PictureAction action = PictureAction::kNone;
  std::optional<std::filesystem::path> target;
  std::optional<int> error_number;
  std::string error_message;
};

// Why a press ended before the run.
enum class PressRefusal {
  kNoTestSelected,         // all three test check boxes 0
  kNoDestination,          // destination text empty, or the offer declined
  kDestinationUnusable,    // the destination could not be created
  kDestinationNotFolder,   // the destination exists but is not a folder
  kDestinationUnopenable,  // the destination could not be opened for the run
  kDestinationReadOnly,    // nothing can be written into the destination
  kNoTarget,               // target text empty
  kTargetMissing,          // nothing exists under the target
  kTargetNotFolder,        // the target exists but is not a folder
  kTargetUnusable,         // the target cannot be listed
  kNoRecord,               // the run's journal cannot be written
  kTooFewDescriptors,      // the limit on open files is too low for a run
};

struct Refusal {
  explicit Refusal(PressRefusal why, std::string folder_text = {},
                   std::optional<Failure> cause = {})
      : reason(why),
        folder(std::move(folder_text)),
        failure(std::move(cause)) {}

  PressRefusal reason;
  std::string folder;              // the folder text concerned, if any
  std::optional<Failure> failure;  // why it could not be made or listed
};

struct RunResult {
  std::optional<Refusal> refusal;  // refused after the listing
  RunCounters counters;            // as the summary gives them
  float elapsed_seconds = 0;
  // The stop request ended the run before its last picture file.
  bool stopped = false;
  // Folders and files the run's excludes left out.
  int64_t excluded = 0;
};

}  // namespace vesk
