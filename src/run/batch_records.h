// A committed picture on its way through its batch, and what the journal is
// told of a batch: the names its copies are about to get, each copy's line,
// the deletions, and each source's removal once its copy is recorded. A
// journal line that cannot be written keeps the sources it concerns.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "fileutil/unique_fd.h"
#include "run/destination_places.h"
#include "run/run_recorder.h"
#include "run/run_result.h"
#include "transfer/transfer.h"

namespace vesk {

// A picture handled by the run, from its verdict to its report.
struct CommitEntry {
  EntryReport report;
  std::string name;
  OpenFolder folder;                    // its folder, as the run holds it
  std::shared_ptr<UniqueFd> folder_fd;  // kept open until it is done with
  // Where its copy goes, likewise: the folder and the memory of its names,
  // which its staged copy uses until it is placed.
  std::shared_ptr<Place> place;
  bool may_delete = false;         // its folder lies inside the target
  bool delete_source = false;      // its plan has its source go
  bool staged = false;             // its copy waits in the batch
  std::optional<Failure> failure;  // met on the way
  // Placed, with its source to be removed after the batch's records.
  std::optional<TransferOutcome> to_remove;
  bool announced = false;          // its deletion is in the journal already
  std::filesystem::path reserved;  // the new name its staged copy awaits
  bool moving = false;  // its staged copy is its source, to be renamed
  // Its copy's line, for the rename to `reserved`, is in the journal, with
  // the source's version and hash then (a copy of the same bytes under that
  // name, where the rename was refused, is recorded by it too).
  bool move_recorded = false;
  FileVersion move_version;
  ContentHash move_hash;

  // Whether the journal's line for its copy is written already.
  bool RecordedAhead(const TransferOutcome& placed) const {
    return move_recorded && placed.target == reserved && placed.copied_from &&
           *placed.copied_from == move_version && placed.hash &&
           *placed.hash == move_hash;
  }
};

class BatchRecords {
 public:
  // Either may be null: no journal, or sources deleted, not trashed.
  BatchRecords(RunRecorder* recorder, SourceTrash* trash)
      : recorder_(recorder), trash_(trash) {}

  // The new names the batch's copies are about to get, written to the
  // journal; the call returned puts them on disk. A journal that cannot
  // take them costs nothing here: the copies' own lines follow, and fail
  // the same way.
  std::function<void()> AnnouncePlacements(
      const std::vector<CommitEntry>& entries) const;

  // The batch's renames of sources into place (the entries `moving`, each
  // with its staged copy in `staged`, in order), in the journal before any
  // is made: each copy's line and its source's deletion, with one flush,
  // so that an undo finds every source renamed, and no rename is made that
  // the journal cannot take. Where it cannot, those sources are copied
  // instead and kept until their copies' own lines are written.
  // The call returned puts the lines on disk (see CopyBatcher::Send).
  std::function<void()> AnnounceMoves(std::vector<CommitEntry>& entries,
                                      std::vector<StagedCopy>& staged) const;

  // A placed copy's line (held until WriteHeldLines).
  void Record(const std::filesystem::path& source,
              const TransferOutcome& moved) const;

  // The lines of a batch's copies, written together. When they cannot be,
  // none of those copies is recorded, and so no source of theirs goes.
  void WriteHeldLines(const std::vector<CommitEntry*>& recorded) const;

  // The deletions the batch is about to make, in the journal with one
  // flush. A source announced and then kept (it changed meanwhile) is found
  // in its place by an undo.
  void AnnounceDeletions(std::vector<CommitEntry>& entries) const;

  // The source goes once its copy is placed: to the trash when asked, else
  // deleted, the journal told first.
  void RemoveSource(const CommitEntry& entry,
                    const TransferOutcome& moved) const;

 private:
  RunRecorder* recorder_;
  SourceTrash* trash_;
};

}  // namespace vesk
