/*
 * Turns journal lines into compact entries whose paths are ids of one table, and turns an entry
 * back into the bytes a file is checked against. Old modes and times sit apart, keyed by entry
 * index, so whatever moves an entry must move its key. Read empties both but keeps the path table,
 * so ids given earlier stay valid.
 */
#include "journal/undo_log.h"

#include <utility>

namespace vesk::undo_detail {

namespace fs = std::filesystem;

using Kind = JournalAction::Kind;

bool UndoLog::Read(const fs::path& file) {
  entries_.clear();
  old_.clear();
  return ReadJournal(file, [this](JournalAction&& a) { Add(std::move(a)); })
      .has_value();
}

void UndoLog::Add(JournalAction&& a) {
  switch (a.kind) {
    case Kind::kCopy:
    case Kind::kOverwrite:
    case Kind::kDelete:
    case Kind::kTrash:
    case Kind::kMadeFolder:
    case Kind::kWillCopy:
      break;
    default:
      return;  // an undo's own lines: nothing of the run's
  }
  UndoEntry e;
  e.kind = a.kind;
  e.source = paths_.Id(a.source);
  e.target = paths_.Id(a.target);
  if (a.hash) e.hash = *a.hash;
  e.has_size = a.size.has_value();
  e.size = a.size.value_or(0);
  e.has_mtime = a.mtime_seconds && a.mtime_nanoseconds;
  if (e.has_mtime) {
    e.mtime_seconds = *a.mtime_seconds;
    e.mtime_nanoseconds = static_cast<int32_t>(*a.mtime_nanoseconds);
  }
  if (a.kind == Kind::kOverwrite && a.old_mode && a.old_mtime_seconds &&
      a.old_mtime_nanoseconds) {
    // Keyed by the index that push_back below is about to give, so this has to come first.
    old_[entries_.size()] =
        OldFile{*a.old_mode, *a.old_mtime_seconds, *a.old_mtime_nanoseconds};
  }
  entries_.push_back(e);
}

void UndoLog::Drop(
    const std::function<bool(const UndoEntry&, size_t, size_t)>& drop) {
  // In place: a second list beside the first would double the peak.
  std::unordered_map<size_t, OldFile> old;
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (drop(entries_[i], i, kept)) continue;
    // With entries 1 and 2 dropped, an overwrite at 5 moves to 3 and its old values follow; old_
    // keeps its old keys until the loop ends.
    if (const OldFile* o = Old(i)) old[kept] = *o;
    entries_[kept++] = entries_[i];
  }
  entries_.resize(kept);
  old_ = std::move(old);
}

// The pointer lasts until the next Read or Drop.
const OldFile* UndoLog::Old(size_t i) const {
  const auto it = old_.find(i);
  return it == old_.end() ? nullptr : &it->second;
}

Bytes UndoLog::BytesOf(const UndoEntry& e) const {
  Bytes bytes;
  bytes.copy = Path(e.target);
  if (e.has_size) bytes.size = e.size;
  if (e.has_mtime) {
    bytes.mtime_seconds = e.mtime_seconds;
    bytes.mtime_nanoseconds = e.mtime_nanoseconds;
  }
  bytes.hash = e.hash;
  return bytes;
}

}  // namespace vesk::undo_detail
