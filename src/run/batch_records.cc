/*
 * Keeps the journal in step with a batch: what is about to happen is written before it happens,
 * and the entries' flags carry the outcome from one call to the next. AnnounceMoves comes before
 * AnnouncePlacements, which skips what it recorded; the copies' own lines, the deletions and the
 * removals follow. When lines cannot be written, clearing `to_remove` or `moving` is what keeps
 * the sources concerned.
 */
#include "run/batch_records.h"

namespace vesk {

namespace fs = std::filesystem;

std::function<void()> BatchRecords::AnnouncePlacements(
    const std::vector<CommitEntry>& entries) const {
  if (recorder_ == nullptr) return {};
  std::vector<RunRecorder::Placement> placements;
  for (const CommitEntry& entry : entries) {
    if (entry.staged && !entry.reserved.empty() && !entry.move_recorded) {
      placements.push_back({entry.report.path, entry.reserved});
    }
  }
  if (placements.empty()) return {};
  try {
    return recorder_->WillPlace(placements);
  } catch (...) {
    return {};
  }
}

std::function<void()> BatchRecords::AnnounceMoves(
    std::vector<CommitEntry>& entries, std::vector<StagedCopy>& staged) const {
  std::vector<std::pair<CommitEntry*, StagedCopy*>> moves;
  size_t next = 0;
  for (CommitEntry& entry : entries) {
    if (!entry.staged) continue;
    // `staged` has one copy for each entry marked staged, so `next` advances even for an entry
    // that is not moving. With entries staged, unstaged, staged, the third takes staged[1].
    StagedCopy& copy = staged[next++];
    if (entry.moving && copy.Moving() && copy.Hash()) {
      moves.emplace_back(&entry, &copy);
    }
  }
  if (recorder_ == nullptr || moves.empty()) return {};
  try {
    std::vector<RunRecorder::Deletion> deletions;
    recorder_->HoldLines();
    for (const auto& [entry, copy] : moves) {
      recorder_->Copied(entry->report.path, entry->reserved, copy->CopiedFrom(),
                        *copy->Hash());
      deletions.push_back({entry->report.path, entry->reserved});
    }
    recorder_->WriteHeldLines();
    std::function<void()> flush = recorder_->WillDeleteLater(deletions);
    // Marked only after both the copies' lines and the deletions were accepted: a throw before
    // this leaves no entry claiming a line, and RecordedAhead later compares against the version
    // and hash kept here.
    for (const auto& [entry, copy] : moves) {
      entry->move_recorded = true;
      entry->move_version = copy->CopiedFrom();
      entry->move_hash = *copy->Hash();
      entry->announced = true;
    }
    return flush;
  } catch (...) {
    // The moves fall back together, even if only one line failed.
    for (const auto& [entry, copy] : moves) {
      entry->moving = false;
      copy->HoldBack();
    }
  }
  return {};
}

void BatchRecords::Record(const fs::path& source,
                          const TransferOutcome& moved) const {
  if (recorder_ == nullptr) return;
  // `hash` must be set in either case, and `copied_from` too for a plain copy.
  if (moved.Overwrote()) {
    recorder_->Overwrote(source, moved.target, *moved.hash, moved.replaced);
  } else {
    recorder_->Copied(source, moved.target, *moved.copied_from, *moved.hash);
  }
}

void BatchRecords::WriteHeldLines(
    const std::vector<CommitEntry*>& recorded) const {
  if (recorder_ == nullptr) return;
  try {
    recorder_->WriteHeldLines();
  } catch (...) {
    const Failure failure = CurrentFailure();
    // Without `to_remove`, AnnounceDeletions passes these entries over.
    for (CommitEntry* entry : recorded) {
      entry->failure = failure;
      entry->to_remove.reset();
    }
  }
}

void BatchRecords::AnnounceDeletions(std::vector<CommitEntry>& entries) const {
  // With a trash, RemoveSource writes a line for each source instead.
  if (recorder_ == nullptr || trash_ != nullptr) return;
  std::vector<RunRecorder::Deletion> deletions;
  std::vector<CommitEntry*> announced;
  for (CommitEntry& entry : entries) {
    // Entries from AnnounceMoves have their deletion line already.
    if (!entry.to_remove || !entry.may_delete || entry.announced) continue;
    deletions.push_back({entry.report.path, entry.to_remove->target});
    announced.push_back(&entry);
  }
  if (deletions.empty()) return;
  try {
    recorder_->WillDeleteAll(deletions);
    for (CommitEntry* entry : announced) entry->announced = true;
  } catch (...) {
    // No journal line, no deletion: every source of the batch is kept.
    const Failure failure = CurrentFailure();
    for (CommitEntry* entry : announced) {
      entry->failure = failure;
      entry->to_remove.reset();
    }
  }
}

void BatchRecords::RemoveSource(const CommitEntry& entry,
                                const TransferOutcome& moved) const {
  if (trash_ != nullptr) {
    // The journal follows the move here, since its line needs the path in the trash.
    const fs::path in_trash = trash_->MoveToTrash(
        entry.folder, entry.name, *moved.copied_from, moved.hash);
    if (recorder_ != nullptr) recorder_->Trashed(entry.report.path, in_trash);
    return;
  }
  // A throw here leaves DeleteSource uncalled.
  if (recorder_ != nullptr && !entry.announced) {
    recorder_->WillDelete(entry.report.path, moved.target);
  }
  // A source renamed into place went with its rename; its journal lines
  // are a copy's and a deletion's, which an undo takes back as any other.
  if (moved.moved) return;
  DeleteSource(entry.folder, entry.name, *moved.copied_from, moved.hash);
}

}  // namespace vesk
