// Placing one selected picture in the destination folder: numbered names for
// taken names, overwrite of a byte-identical file (optionally confirmed), and
// a copy that no crash or full disk can leave half-written under a real name.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vesk {

// What the transfer needs from whoever runs it: the run's counters and the
// side-by-side confirmation.
class TransferHost {
 public:
  virtual ~TransferHost() = default;
  virtual void CountCopied() = 0;       // CopiedFiles + 1
  virtual void CountOverwritten() = 0;  // OverwrittenFiles + 1
  // Shows the incoming `source` beside the existing `target` and returns the
  // user's choice: true to overwrite (also when the dialog was closed), false
  // to take the next numbered name. May throw VeskError 481 when either
  // picture cannot be loaded; the file is then not transferred.
  virtual bool ConfirmOverwrite(const std::filesystem::path& source,
                                const std::filesystem::path& target) = 0;
};

// What a dry run has placed so far: each destination name it would have
// taken, with the source that name would hold. A dry run writes nothing, so
// without it every picture of a run would be told the same free name.
using DryRunPlan = std::map<std::string, std::filesystem::path>;

struct TransferOptions {
  int confirm_overwrite = 0;   // the dialog is shown only on exactly 1
  int delete_source = 0;       // the source is deleted only on exactly 1
  bool dry_run = false;        // find the target, change nothing, count nothing
  DryRunPlan* plan = nullptr;  // dry run: the names placed so far, or none
};

enum class TransferAction {
  kSameFolder,  // the picture already lies in the destination: left alone
  kCopied,
  kOverwritten,
  kWouldCopy,  // dry run
  kWouldOverwrite,
};

struct TransferOutcome {
  TransferAction action = TransferAction::kSameFolder;
  std::filesystem::path target;  // empty for kSameFolder
};

// Transfers `folder`/`name` into `destination` (both folders as the run holds
// them, ending in the separator). Throws VeskError on failure; the steps after
// a failing one are not done.
TransferOutcome TransferFile(const std::string& name,
                             const std::filesystem::path& folder,
                             const std::filesystem::path& destination,
                             const TransferOptions& options,
                             TransferHost& host);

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
