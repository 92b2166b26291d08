// The run's contract with whoever shows it: the window, the command line and
// the tests each implement RunHost. The run speaks of its own things (states,
// numbers, questions, problems, results); each front end decides how to show
// them. The run calls the host from the thread that executes it; an
// implementation marshals to its own user-interface thread as it needs to.
// The two questions block until answered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "picture/picture.h"
#include "run/run_result.h"
#include "transfer/transfer.h"

namespace vesk {

// The phases of a run, in the order they come. A run refused after the
// listing goes from kListing straight to kEnded.
enum class RunState {
  kListing,     // the target's folder tree is being listed
  kCounting,    // the listing is done; the files are being counted
  kProcessing,  // the pictures are being judged and placed
  kEnded,       // the run is over (its result follows unless it was refused)
};

// Where the run stands. Given at every entry of the processing pass as it
// is reached (at_picture false), and once more for a picture file when the
// run takes it in hand (at_picture true, pictures counting it).
struct RunProgress {
  int64_t entries = 0;      // directory entries walked so far
  int64_t pictures = 0;     // picture files reached so far
  int64_t total_files = 0;  // ordinary files the counting pass found
  std::string name;         // the entry in hand, a bare file name
  bool at_picture = false;  // a picture file is taken in hand
};

// Something that went wrong with one folder or one picture file; the run
// counts it as an error and goes on with the next entry.
struct RunProblem {
  enum class Kind {
    kFolderUnlistable,  // a folder of the tree could not be listed
    kPictureFailed,     // a picture could not be loaded, judged or placed
  };
  Kind kind = Kind::kPictureFailed;
  std::filesystem::path path;  // the folder (ending in the separator) or file
  Failure failure;
  // A picture that holds no loadable picture, cannot be accessed or is
  // inconsistent is only counted; every other problem is shown to the user.
  bool Silent() const {
    return kind == Kind::kPictureFailed && IsSilentError(failure.number);
  }
};

class RunHost {
 public:
  virtual ~RunHost() = default;

  // --- During the checks of a press (CheckPress) ---
  // The press refused to start, and why.
  virtual void Refused(const Refusal& refusal) = 0;
  // The destination does not exist: true to create it (its last level).
  virtual bool OfferToCreateDestination(const std::string& folder) = 0;
  // The folder texts as the press normalised them (absolute, ending in the
  // separator), each given only when it changed.
  virtual void DestinationNormalised(const std::string& /*text*/) {}
  virtual void TargetNormalised(const std::string& /*text*/) {}
  // The single point of the checks where a window may handle its pending
  // events (after the texts are written back, before the target check).
  virtual void ProcessPendingEvents() {}

  // --- During the run (ExecuteRun) ---
  virtual void StateChanged(RunState state) = 0;
  virtual void ProgressMade(const RunProgress& progress) = 0;
  // The preview of the picture just loaded.
  virtual void PreviewReady(const Preview& preview) = 0;
  virtual void ProblemMet(const RunProblem& problem) = 0;
  // An identical file already holds `target`: overwrite it, take the next
  // numbered name, or stop the run here. May throw VeskError 481 when either
  // picture cannot be loaded for the comparison; the file is then not
  // transferred.
  virtual OverwriteAnswer ConfirmOverwrite(
      const std::filesystem::path& source,
      const std::filesystem::path& target) = 0;
  // The same question with the name the copy takes when the answer is
  // kRename (the next numbered name no file holds as the destination stands
  // now), for a front end that tells it; by default the question above.
  virtual OverwriteAnswer ConfirmOverwriteRenaming(
      const std::filesystem::path& source, const std::filesystem::path& target,
      const std::string& /*rename_as*/) {
    return ConfirmOverwrite(source, target);
  }
  // One picture file reached, in processing order, with what became of it.
  virtual void EntryDone(const EntryReport& /*report*/) {}
  // The run's result, once its last picture was handled or a stop ended
  // it; not given for a run refused after the listing.
  virtual void RunEnded(const RunResult& result) = 0;
};

}  // namespace vesk
