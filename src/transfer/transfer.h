// Placing one selected picture in the destination folder: numbered names for
// taken names, overwrite of a byte-identical file (optionally confirmed), and
// a copy that no crash or full disk can leave half-written under a real name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The user's answer to the overwrite confirmation.
enum class OverwriteAnswer {
  kOverwrite,  // replace the identical file (also when the dialog was closed)
  kRename,     // take the next numbered name
  kStop,       // stop the run here: nothing of this picture is placed
};

// What the transfer needs from whoever runs it: the side-by-side
// confirmation.
class TransferHost {
 public:
  virtual ~TransferHost() = default;
  // Shows the incoming `source` beside the existing `target` and returns the
  // user's answer. May throw VeskError 481 when either picture cannot be
  // loaded; the file is then not transferred.
  virtual OverwriteAnswer ConfirmOverwrite(
      const std::filesystem::path& source,
      const std::filesystem::path& target) = 0;
};

struct TransferOptions {
  int confirm_overwrite = 0;  // the dialog is shown only on exactly 1
};

// The destination names a dry run has placed so far, each with the source
// it would hold. A dry run writes nothing, so without this record every
// picture of a run would be told the same free name. On a destination that
// folds letter case, names are compared as that file system compares them.
class DryRunPlan {
 public:
  explicit DryRunPlan(bool folds_case = false) : folds_case_(folds_case) {}

  // The source placed under `name` (or a name the destination takes for
  // it), or null when none was.
  const std::filesystem::path* Find(const std::string& name) const;
  void Place(const std::string& name, const std::filesystem::path& source);

  struct Placed {
    std::string name;  // as it would be written
    std::filesystem::path source;
  };
  // Every name placed, in the order of its key.
  std::vector<Placed> All() const;

 private:
  std::string Key(const std::string& name) const;

  bool folds_case_;
  std::map<std::string, Placed> placed_;
};

enum class TransferAction {
  kSameFolder,  // the picture already lies in the destination: left alone
  kCopied,
  kOverwritten,
  kWouldCopy,  // dry run
  kWouldOverwrite,
  kStopped,  // the user stopped the run at the confirmation: nothing placed
};

// A file's identity and version as one look at it saw them.
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t mtime_seconds = 0;
  int64_t mtime_nanoseconds = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

struct TransferOutcome {
  TransferAction action = TransferAction::kSameFolder;
  std::filesystem::path target;  // the name used; empty for kSameFolder
  // The source as the copy read it: what DeleteSource checks against.
  std::optional<FileVersion> copied_from;

  // A copy was placed under `target` (a new name or an overwrite).
  bool Placed() const {
    return action == TransferAction::kCopied ||
           action == TransferAction::kOverwritten;
  }
  // A dry run's prediction of a copy (a new name or an overwrite).
  bool Predicted() const {
    return action == TransferAction::kWouldCopy ||
           action == TransferAction::kWouldOverwrite;
  }
  bool Overwrote() const {
    return action == TransferAction::kOverwritten ||
           action == TransferAction::kWouldOverwrite;
  }
};

// Places a copy of `folder`/`name` in `destination` (both folders as the run
// holds them, ending in the separator): under the name itself when it is
// free, over a byte-identical file (confirmed when asked), else under the
// first free numbered name. The copy is on disk, name and all, when this
// returns. Throws VeskError on failure; nothing half-written stays behind.
TransferOutcome TransferFile(const std::string& name,
                             const std::filesystem::path& folder,
                             const std::filesystem::path& destination,
                             const TransferOptions& options,
                             TransferHost& host);

// What TransferFile would do, changing nothing: the same names and the same
// duplicate test, with what `plan` holds standing in for the copies that
// were not written. Records the name it gives in `plan`.
TransferOutcome PredictTransfer(const std::string& name,
                                const std::filesystem::path& folder,
                                const std::filesystem::path& destination,
                                DryRunPlan& plan);

// Deletes the source of a copy just placed, unless it changed since the
// copy read it (a file put under its name, or written to meanwhile, has no
// complete copy yet). Throws VeskError when it is kept or cannot be deleted.
void DeleteSource(const std::filesystem::path& source,
                  const FileVersion& copied_from);

// Whether two files hold exactly the same bytes (lengths compared first, so
// files of different length are never opened). Anything that cannot be
// compared is not the same file: a `target` that is not itself a regular file
// (a link, a folder, a dangling link), that cannot be read, or whose reading
// fails. The `source` may be a link to a regular file.
bool IsSameFile(const std::filesystem::path& source,
                const std::filesystem::path& target);

// Removes the temporary files that a killed run left in `destination`: the
// entries named ".vesk-tmp-<pid>-<counter>" whose process is gone (or is
// this one). A run calls it once, at its start, for its destination. Never
// throws; what cannot be removed stays.
void RemoveStaleTemporaries(const std::filesystem::path& destination);

}  // namespace vesk
