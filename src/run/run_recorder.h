// What a run tells whoever keeps a record of it (the run's journal), in
// processing order: enough to put every file back afterwards. The run calls
// it before its first change and around each change it makes; a recorder
// that cannot record throws, and the run then does not make the change.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/run_result.h"
#include "run/run_settings.h"
#include "transfer/transfer.h"

namespace vesk {

class RunRecorder {
 public:
  virtual ~RunRecorder() = default;

  // Before the first change of a run (a real run, never a dry run):
  // `settings` with the folder texts as the press normalised them. Throws
  // when no record can be kept; the run then ends before it changes
  // anything.
  virtual void Started(const RunSettings& settings) = 0;
  // A copy placed under a name of its own (`target` did not exist).
  virtual void Copied(const std::filesystem::path& source,
                      const std::filesystem::path& target,
                      const FileVersion& source_version,
                      const ContentHash& hash) = 0;
  // `target` held a file of exactly the incoming bytes (with the mode and
  // time `replaced` gives, when known) and now holds the copy of `source`.
  virtual void Overwrote(const std::filesystem::path& source,
                         const std::filesystem::path& target,
                         const ContentHash& hash,
                         const std::optional<ReplacedFile>& replaced) = 0;
  // `source` is about to be deleted; `copy` holds its bytes. On disk before
  // it returns (the run deletes only after it); throws when it cannot be,
  // and the source is then kept.
  virtual void WillDelete(const std::filesystem::path& source,
                          const std::filesystem::path& copy) = 0;
  // The copies of a batch are about to be given these new names (the
  // names they were staged for; one that finds its name taken meanwhile
  // takes another), so that an undo after a crash finds a copy that got
  // its name before its Copied line. Written when it returns, and on disk
  // once the call it returns has been made: the run makes it before the
  // first of these names is given, perhaps on another thread while it
  // records more (the call is safe there, and throws when the lines cannot
  // be put on disk). The default records nothing and returns no call.
  // The paths are the run's own, valid for the call only: a batch of a few
  // hundred copies is announced without copying any of them.
  struct Placement {
    const std::filesystem::path& source;
    const std::filesystem::path& target;
  };
  virtual std::function<void()> WillPlace(
      const std::vector<Placement>& /*placements*/) {
    return {};
  }
  // Every source of `deletions` is about to be deleted (each beside the
  // copy that holds its bytes): on disk before it returns, as WillDelete.
  // The run announces the deletions of a batch of copies together, so that
  // they cost one flush; the default tells WillDelete of each.
  struct Deletion {
    std::filesystem::path source;
    std::filesystem::path copy;
  };
  virtual void WillDeleteAll(const std::vector<Deletion>& deletions) {
    for (const Deletion& d : deletions) WillDelete(d.source, d.copy);
  }
  // The same, on disk only once the call it returns has been made (on any
  // one thread, as WillPlace's): the renames of a batch, which take their
  // sources away, are made after that call, beside the run. The default
  // puts them on disk here and returns no call.
  virtual std::function<void()> WillDeleteLater(
      const std::vector<Deletion>& deletions) {
    WillDeleteAll(deletions);
    return {};
  }
  // The copies of a batch are recorded one after another between these
  // two calls, and a recorder may write their lines together at the
  // second, which then throws when it cannot: a copy counts as recorded
  // only once it has returned.
  virtual void HoldLines() {}
  virtual void WriteHeldLines() {}
  // The run made `folder` in the destination (a level of a kept tree).
  virtual void MadeFolder(const std::filesystem::path& /*folder*/) {}
  // The user's mark, not the rule, decided that `picture` is skin-coloured
  // (or not). Only a record: nothing to take back.
  virtual void VerdictFromMark(const std::filesystem::path& /*picture*/,
                               bool /*skin*/) {}
  // `source` went to the trash, which put it at `in_trash`.
  virtual void Trashed(const std::filesystem::path& source,
                       const std::filesystem::path& in_trash) = 0;
  // The run's end, with its counters and whether a stop cut it short.
  virtual void Ended(const RunResult& result) = 0;
};

// Moves a source whose copy is placed to the desktop's trash instead of
// deleting it.
class SourceTrash {
 public:
  virtual ~SourceTrash() = default;
  // Moves `name` of `folder` to the trash of its own volume unless it
  // changed since the copy read it; returns where the trash put it. Throws
  // VeskError when it is kept (changed, or no usable trash on its volume):
  // it is never deleted instead.
  virtual std::filesystem::path MoveToTrash(const OpenFolder& folder,
                                            const std::string& name,
                                            const FileVersion& copied_from) = 0;
  // The same, told the hash of the bytes the copy took: a source whose
  // change time only this process's removal of another of its names moved
  // still goes while it holds those bytes (see DeleteSource).
  virtual std::filesystem::path MoveToTrash(
      const OpenFolder& folder, const std::string& name,
      const FileVersion& copied_from,
      const std::optional<ContentHash>& /*copied_hash*/) {
    return MoveToTrash(folder, name, copied_from);
  }
};

}  // namespace vesk
