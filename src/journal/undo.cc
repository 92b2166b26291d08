#include "journal/undo.h"

#include <fcntl.h>
#include <unistd.h>

#include <QJsonObject>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/error.h"
#include "journal/undo_run.h"

namespace vesk {

namespace fs = std::filesystem;

namespace undo_detail {

using Kind = JournalAction::Kind;

UndoOutcome Undo::Go() {
  outcome_.run_id = run_.id;
  CheckHeader();
  LockRun();
  ReadRunJournal();
  ReadEarlierUndos();
  destination_.OpenTop();
  target_.OpenTop();
  StartJournal();
  NoteCopies();
  TakeBack();
  if (!Stopped() && run_.header.destination_made) {
    RemoveMadeFolder(run_.header.destination);
  }
  for (const std::string& folder : touched_folders_) {
    const UniqueFd dir = destination_.OpenFolder(folder);
    if (dir) ::fsync(dir.get());
  }
  EndJournal();
  return outcome_;
}

// What each source's copy holds; a later line for the same source (copied
// again after a failed deletion) is the one that counts. A copy's
// announcement is needed only where its own line is missing.
void Undo::NoteCopies() {
  const std::vector<UndoEntry>& entries = log_.entries();
  std::unordered_map<PathId, PathId> copy_source;  // by copy
  for (size_t i = 0; i < entries.size(); ++i) {
    const UndoEntry& a = entries[i];
    if (a.kind == Kind::kCopy || a.kind == Kind::kOverwrite ||
        a.kind == Kind::kDelete) {
      // A copy that any line gives a second source (an identical picture
      // overwrote it, or a line refused below names it) gives back each
      // from its bytes: it is never renamed to one of them.
      const PathId source = KeyOf(a.source);
      const auto [it, first] = copy_source.emplace(KeyOf(a.target), source);
      if (!first && it->second != source) shared_copies_.insert(it->first);
    }
    if (!Inside(a)) continue;
    if (a.kind == Kind::kCopy || a.kind == Kind::kOverwrite) {
      bytes_[KeyOf(a.source)] = i;
    }
  }
  // The entries that stay move up: a copy's entry is found at its new
  // place.
  log_.Drop([this](const UndoEntry& a, size_t old_index, size_t new_index) {
    if (a.kind == Kind::kWillCopy) return bytes_.contains(KeyOf(a.source));
    if (a.kind == Kind::kCopy || a.kind == Kind::kOverwrite) {
      const auto it = bytes_.find(KeyOf(a.source));
      if (it != bytes_.end() && it->second == old_index) {
        it->second = new_index;
      }
    }
    return false;
  });
}

// Sources back first, in reverse order; then the copies, then the folders
// the run made, deepest (made last) first, once empty.
void Undo::TakeBack() {
  const std::vector<UndoEntry>& entries = log_.entries();
  for (size_t i = entries.size(); i-- > 0 && !Stopped();) {
    const UndoEntry& a = entries[i];
    if (a.kind == Kind::kDelete || a.kind == Kind::kTrash) Restore(a);
  }
  for (size_t i = entries.size(); i-- > 0 && !Stopped();) {
    const UndoEntry& a = entries[i];
    if (a.kind == Kind::kCopy) Remove(a);
    if (a.kind == Kind::kOverwrite) GiveBackReplaced(a, log_.Old(i));
    // A copy named before its line, by a run that ended right then.
    if (a.kind == Kind::kWillCopy) RemoveUnrecorded(a);
  }
  if (!options_.dry_run) RemoveTemporaries();
  for (size_t i = entries.size(); i-- > 0 && !Stopped();) {
    const UndoEntry& a = entries[i];
    if (a.kind == Kind::kMadeFolder && Inside(a)) {
      RemoveMadeFolder(log_.Path(a.target));
    }
  }
}

bool Undo::Stopped() {
  if (stop_.load()) outcome_.stopped = true;
  return outcome_.stopped;
}

// Without both trees the journal cannot say what is the run's: nothing of
// it is taken back.
void Undo::CheckHeader() const {
  const JournalHeader& h = run_.header;
  if (!h.target.is_absolute() || !h.destination.is_absolute()) {
    throw VeskError(err::kPathFileAccess,
                    "the first line of the journal " + Quote(run_.file) +
                        " does not name the run's target and destination "
                        "folders; nothing of it is taken back");
  }
}

// The run's journal locked for the undo: a run still going holds it, and so
// does another undo of the same run.
void Undo::LockRun() {
  run_lock_ = UniqueFd(
      ::open(run_.file.c_str(),
             (options_.dry_run ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW));
  if (!run_lock_) {
    ThrowErrno(errno, "cannot open the journal " + Quote(run_.file));
  }
  struct flock lock = {};
  lock.l_type = options_.dry_run ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(run_lock_.get(), F_OFD_SETLK, &lock) != 0 &&
      (errno == EAGAIN || errno == EACCES)) {
    throw VeskError(err::kPathFileAccess,
                    "the run " + run_.id +
                        " is still going, or another undo is taking it "
                        "back; try again when it has ended");
  }
}

void Undo::ReadRunJournal() {
  if (!log_.Read(run_.file)) {
    throw VeskError(err::kPathFileAccess,
                    "cannot read the journal " + Quote(run_.file));
  }
}

// The copies that an earlier undo of this run announced it would remove.
void Undo::ReadEarlierUndos() {
  std::error_code ec;
  for (auto it = fs::directory_iterator(options_.folder, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".jsonl") continue;
    std::vector<fs::path> removals;
    const std::optional<Journal> j =
        ReadJournal(it->path(), [&removals](JournalAction&& a) {
          if (a.kind == Kind::kWillRemove) removals.push_back(a.target);
        });
    if (!j || j->header.kind != JournalHeader::Kind::kUndo ||
        j->header.undoes != run_.id) {
      continue;
    }
    for (const fs::path& target : removals) announced_.insert(KeyOf(target));
  }
}

void Undo::StartJournal() {
  if (options_.dry_run) return;
  const JournalTime now = JournalTimeNow();
  journal_ = JournalFile::Create(options_.folder, now.stem + "-undo");
  outcome_.journal = journal_.path();
  QJsonObject line;
  line.insert(QStringLiteral("op"), QStringLiteral("start"));
  line.insert(QLatin1String(kFormatKey), kFormat);
  line.insert(QStringLiteral("kind"), QStringLiteral("undo"));
  line.insert(QStringLiteral("version"),
              QString::fromStdString(options_.version));
  line.insert(QStringLiteral("started"), QString::fromStdString(now.iso));
  line.insert(QStringLiteral("started_unix"),
              static_cast<qint64>(now.unix_seconds));
  line.insert(QStringLiteral("undoes"), QString::fromStdString(run_.id));
  PutPath(line, "target", run_.header.target);
  PutPath(line, "destination", run_.header.destination);
  journal_.Append(line, true);
}

void Undo::EndJournal() {
  if (!journal_.open()) return;
  QJsonObject line;
  line.insert(QStringLiteral("op"), QStringLiteral("end"));
  line.insert(QStringLiteral("complete"), outcome_.Complete());
  line.insert(QStringLiteral("stopped"), outcome_.stopped);
  line.insert(QStringLiteral("restored"),
              static_cast<qint64>(outcome_.restored));
  line.insert(QStringLiteral("removed"), static_cast<qint64>(outcome_.removed));
  line.insert(QStringLiteral("left"), static_cast<qint64>(outcome_.left));
  line.insert(QStringLiteral("already"), static_cast<qint64>(outcome_.already));
  try {
    journal_.Append(line, true);
  } catch (...) {
    // Everything done is on disk already; without its last line the undo
    // only counts as not finished, and the next one checks again.
  }
  journal_.Close();
}

// Counts `item` in the outcome: what this undo did, or found done.
void Undo::Count(const UndoItem& item) {
  if (item.kind == UndoItem::Kind::kRemoved) gone_.insert(KeyOf(item.path));
  if (item.already) {
    ++outcome_.already;
    return;
  }
  switch (item.kind) {
    case UndoItem::Kind::kRestored:
      ++outcome_.restored;
      break;
    case UndoItem::Kind::kRemoved:
      ++outcome_.removed;
      if (item.folder) ++outcome_.removed_folders;
      break;
    case UndoItem::Kind::kLeft:
      ++outcome_.left;
      break;
  }
}

// Records `item` in the outcome and the undo's journal, and tells the front
// end.
void Undo::Done(UndoItem item) {
  Count(item);
  if (journal_.open() &&
      (item.kind != UndoItem::Kind::kRemoved || item.already)) {
    QJsonObject line;
    if (item.kind == UndoItem::Kind::kRestored) {
      line.insert(QStringLiteral("op"), QStringLiteral("restored"));
      PutPath(line, "source", item.path);
      if (!item.from.empty()) PutPath(line, "from", item.from);
      line.insert(QStringLiteral("trash"), item.from_trash);
    } else if (item.kind == UndoItem::Kind::kLeft) {
      line.insert(QStringLiteral("op"), QStringLiteral("left"));
      PutPath(line, "path", item.path);
      line.insert(QStringLiteral("reason"), static_cast<int>(item.reason));
      if (!item.detail.empty()) {
        line.insert(QStringLiteral("detail"),
                    QString::fromStdString(item.detail));
      }
    } else {
      line.insert(QStringLiteral("op"), QStringLiteral("will-remove"));
      PutPath(line, "target", item.path);
    }
    try {
      journal_.Append(line, false);
    } catch (...) {
      // Only removals need their line first, and they write it themselves;
      // the rest is found again by the next undo's checks.
    }
  }
  if (options_.on_item) options_.on_item(item);
  // Only what was left is kept: a run of a million copies is told item by
  // item, never held.
  if (item.kind == UndoItem::Kind::kLeft) {
    outcome_.items.push_back(std::move(item));
  }
}

void Undo::Left(const fs::path& path, UndoReason reason, std::string detail) {
  UndoItem item;
  item.kind = UndoItem::Kind::kLeft;
  item.path = path;
  item.reason = reason;
  item.detail = std::move(detail);
  Done(std::move(item));
}

void Undo::Restored(const fs::path& source, const fs::path& from, bool trash,
                    bool already) {
  UndoItem item;
  item.kind = UndoItem::Kind::kRestored;
  item.path = source;
  item.from = from;
  item.from_trash = trash;
  item.already = already;
  back_.insert(KeyOf(source));
  Done(std::move(item));
}

void Undo::LeftFailed(const fs::path& path, int error,
                      const std::string& what) {
  Left(path, UndoReason::kFailed, what + ": " + ErrnoText(error));
}

// Refuses `path`, listed once however many lines name it.
void Undo::Refuse(const fs::path& path) {
  if (refused_.insert(KeyOf(path)).second) Left(path, UndoReason::kOutsideRun);
}

// Whether the paths of `a` lie where the run works (its sources in the
// target, its copies and folders in the destination); refuses the first
// that does not.
bool Undo::Inside(const UndoEntry& a) {
  const bool has_source = a.kind == Kind::kCopy || a.kind == Kind::kOverwrite ||
                          a.kind == Kind::kWillCopy ||
                          a.kind == Kind::kDelete || a.kind == Kind::kTrash;
  if (has_source) {
    const fs::path source = log_.Path(a.source);
    if (!target_.Holds(source)) {
      Refuse(source);
      return false;
    }
  }
  const bool has_copy = a.kind == Kind::kCopy || a.kind == Kind::kOverwrite ||
                        a.kind == Kind::kWillCopy ||
                        a.kind == Kind::kMadeFolder;
  if (has_copy) {
    const fs::path target = log_.Path(a.target);
    if (!destination_.Holds(target)) {
      Refuse(target);
      return false;
    }
  }
  return true;
}

// A path whose folder could not be opened (`error`) is left with what that
// says.
void Undo::LeftUnreached(const fs::path& path, int error) {
  if (Outside(error)) {
    Refuse(path);
  } else if (Gone(error)) {
    Left(path, UndoReason::kFolderMissing);
  } else {
    LeftFailed(path, error, "cannot open " + Quote(path.parent_path()));
  }
}

}  // namespace undo_detail

UndoOutcome UndoRun(const RunEntry& run, const UndoOptions& options,
                    const std::atomic<bool>& stop) {
  undo_detail::Undo undo(run, options, stop);
  return undo.Go();
}

}  // namespace vesk
