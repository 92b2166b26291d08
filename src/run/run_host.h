// The run's contract with whoever shows it: the window, the command line and
// the tests each implement PressHost (the checks of a press) and RunHost (the
// run). The run speaks of its own things (states, numbers, questions,
// problems, results); each front end decides how to show them. The run calls
// its host from the thread that executes it; an implementation marshals to
// its own user-interface thread as it needs to. The questions block until
// answered.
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

// The checks of a press (CheckPress), on the thread that may ask the user
// directly.
class PressHost {
 public:
  virtual ~PressHost() = default;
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
};

// One of the two files of the overwrite question, loaded by the run so
// that no front end reads a file to ask it.
struct QuestionFile {
  std::filesystem::path path;  // the whole path, as the run names it
  Preview preview;
  int64_t width = 0, height = 0;  // the picture's own size; 0 when unknown
  int64_t bytes = -1;             // the file's size; -1 when unknown
  // Last written, in milliseconds since the epoch, when known.
  std::optional<int64_t> modified_ms;
};

// An identical file already holds the copy's name: overwrite it, take the
// next numbered name, or stop the run here.
struct OverwriteRequest {
  QuestionFile incoming;  // the picture in hand
  QuestionFile existing;  // the identical file under its name
  // The name the copy takes when the answer is kRename (the next numbered
  // name no file holds as the destination stands now); "" when not known.
  std::string rename_as;
};

// The run (ExecuteRun), from the thread that executes it.
class RunHost {
 public:
  virtual ~RunHost() = default;

  virtual void StateChanged(RunState state) = 0;
  virtual void ProgressMade(const RunProgress& progress) = 0;
  // The preview of the picture just loaded.
  virtual void PreviewReady(const Preview& preview) = 0;
  // Whether the host shows those previews. A host that does not (the
  // command line) is handed none, and the run does not make them: on small
  // pictures the preview costs a good share of the decoding. (The overwrite
  // question's two files always come with theirs.)
  virtual bool WantsPreviews() const { return true; }
  virtual void ProblemMet(const RunProblem& problem) = 0;
  // Asked only once both files were loaded: a picture that cannot be
  // loaded for the question fails there (481), and nothing is asked.
  virtual OverwriteAnswer ConfirmOverwrite(const OverwriteRequest& request) = 0;
  // One picture file reached, in processing order, with what became of it.
  virtual void EntryDone(const EntryReport& /*report*/) {}
  // The run's result, once its last picture was handled or a stop ended
  // it. A run refused after the listing gives its result too, with the
  // refusal, before its kEnded.
  virtual void RunEnded(const RunResult& result) = 0;
};

}  // namespace vesk
