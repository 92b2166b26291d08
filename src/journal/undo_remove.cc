// An undo removes the copies its run made and the folders it made for
// them, each only while it provably holds the run's bytes and nothing would
// be lost.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonObject>
#include <algorithm>
#include <cerrno>

#include "base/error.h"
#include "journal/undo_run.h"
#include "transfer/transfer.h"

namespace vesk::undo_detail {

namespace fs = std::filesystem;

using Kind = JournalAction::Kind;

// Whether the source of `copied` still holds the bytes of its copy (or was
// put back by this undo), so that removing the copy loses nothing; false
// when it was left (and listed). The source is only read, so the way to it
// may pass a link, as the run's listing did.
bool Undo::SourceHoldsCopy(const UndoEntry& copied, const Bytes& bytes) {
  if (back_.contains(KeyOf(copied.source))) return true;
  const fs::path source_path = log_.Path(copied.source);
  struct stat st;
  const UniqueFd source = OpenFileAt(AT_FDCWD, source_path.native(), st);
  if (!source) {
    const int error = errno;
    if (Gone(error)) {
      Left(bytes.copy, UndoReason::kSourceMissing);
    } else if (error == ELOOP || error == EINVAL) {
      Left(bytes.copy, UndoReason::kSourceReplaced);
    } else {
      LeftFailed(bytes.copy, error, "cannot open " + Quote(source_path));
    }
    return false;
  }
  if (!Holds(source.get(), st, bytes)) {
    // Its name reused (a card used again): the copy may be the picture's
    // only one now.
    Left(bytes.copy, UndoReason::kSourceReplaced);
    return false;
  }
  return true;
}

// One copy the run made removed, when it is provably the run's own and its
// source holds its bytes.
void Undo::Remove(const UndoEntry& copied) {
  if (!Inside(copied)) return;
  const fs::path target = log_.Path(copied.target);
  // Gone with its rename back to the source's name, and counted then.
  if (renamed_.contains(KeyOf(target))) return;
  const std::string name = target.filename().native();
  const UniqueFd folder = destination_.OpenFolder(target.parent_path());
  struct stat st;
  const bool present = folder && ::fstatat(folder.get(), name.c_str(), &st,
                                           AT_SYMLINK_NOFOLLOW) == 0;
  const int error = errno;
  if (!folder && Outside(error)) {
    Refuse(target);
    return;
  }
  if (needed_.contains(KeyOf(target))) {
    // A copy that is gone was already named with the source it could not
    // give back.
    if (present || !Gone(error)) Left(target, UndoReason::kCopyKept);
    return;
  }
  // Gone while its source is in its place with its bytes (put back by this
  // undo, or never taken: a move recorded before its rename and killed
  // before it), the copy leaves nothing to take back.
  const auto source_in_place = [&] {
    if (back_.contains(KeyOf(copied.source))) return true;
    struct stat source_st;
    const UniqueFd source =
        OpenFileAt(AT_FDCWD, log_.Path(copied.source).native(), source_st);
    return source && Holds(source.get(), source_st, log_.BytesOf(copied));
  };
  if (!present) {
    if (Gone(error) &&
        (announced_.contains(KeyOf(target)) || source_in_place())) {
      UndoItem item;
      item.kind = UndoItem::Kind::kRemoved;
      item.path = target;
      item.already = true;
      Done(std::move(item));
    } else if (Gone(error)) {
      Left(target, UndoReason::kCopyMissing);
    } else {
      LeftFailed(target, error, "cannot look at " + Quote(target));
    }
    return;
  }
  const Bytes bytes = log_.BytesOf(copied);
  const UniqueFd copy = OpenFileAt(folder.get(), name, st);
  if (!copy || !Holds(copy.get(), st, bytes)) {
    Left(target, UndoReason::kCopyChanged);
    return;
  }
  if (!SourceHoldsCopy(copied, bytes)) return;
  RemoveFile(folder.get(), target, st);
}

// A copy whose new name the journal announced, but whose own line the run
// did not live to write: it is the run's when it holds its source's bytes,
// and the source is in its place.
void Undo::RemoveUnrecorded(const UndoEntry& intent) {
  if (!Inside(intent)) return;
  const fs::path target = log_.Path(intent.target);
  const UniqueFd folder = destination_.OpenFolder(target.parent_path());
  if (!folder) return;
  const std::string name = target.filename().native();
  struct stat st, source_st;
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return;  // never given its name
  }
  const UniqueFd copy = OpenFileAt(folder.get(), name, st);
  const UniqueFd source =
      OpenFileAt(AT_FDCWD, log_.Path(intent.source).native(), source_st);
  if (!copy || !source || st.st_size != source_st.st_size) return;
  const std::optional<ContentHash> source_hash = HashFile(source.get());
  if (!source_hash ||
      !Holds(copy.get(), st, Bytes{target, {}, {}, {}, *source_hash})) {
    return;  // another file under that name: not the run's
  }
  RemoveFile(folder.get(), target, st);
}

// An identical file the run overwrote gets back its own mode and
// modification time, while it still holds the bytes and the time the run
// gave it (a time set since is someone else's). Nothing to count: its bytes
// never changed.
void Undo::GiveBackReplaced(const UndoEntry& a, const OldFile* old_file) {
  if (old_file == nullptr || !a.has_mtime || !Inside(a)) {
    return;  // a journal of an older version, which did not record them
  }
  const fs::path target = log_.Path(a.target);
  const UniqueFd folder = destination_.OpenFolder(target.parent_path());
  struct stat st;
  const UniqueFd file =
      folder ? OpenFileAt(folder.get(), target.filename().native(), st)
             : UniqueFd();
  if (!file) return;
  const auto mode = static_cast<mode_t>(old_file->mode & 07777);
  const struct timespec old = {static_cast<time_t>(old_file->mtime_seconds),
                               static_cast<long>(old_file->mtime_nanoseconds)};
  const bool time_back =
      st.st_mtim.tv_sec == old.tv_sec && st.st_mtim.tv_nsec == old.tv_nsec;
  if (time_back && (st.st_mode & 07777) == mode) return;
  if (!time_back && (st.st_mtim.tv_sec != a.mtime_seconds ||
                     st.st_mtim.tv_nsec != a.mtime_nanoseconds)) {
    return;
  }
  if (options_.dry_run || !Holds(file.get(), st, log_.BytesOf(a))) return;
  // The access time as it is, given (exFAT's FUSE driver drops the whole
  // change when one time is left out).
  const struct timespec times[2] = {st.st_atim, old};
  if (::futimens(file.get(), times) != 0 ||
      ((st.st_mode & 07777) != mode && ::fchmod(file.get(), mode) != 0) ||
      ::fsync(file.get()) != 0) {
    LeftFailed(target, errno,
               "cannot give back the mode and time of " + Quote(target));
  }
}

// Removes `target` (in `folder`), checked as `st`, telling the undo's
// journal first.
void Undo::RemoveFile(int folder, const fs::path& target,
                      const struct stat& st) {
  UndoItem item;
  item.kind = UndoItem::Kind::kRemoved;
  item.path = target;
  if (options_.dry_run) {
    Done(std::move(item));
    return;
  }
  // Write-ahead: the next undo must know that this copy went by this
  // undo's hand, and not by someone else's.
  try {
    QJsonObject line;
    line.insert(QStringLiteral("op"), QStringLiteral("will-remove"));
    PutPath(line, "target", target);
    journal_.Append(line, true);
  } catch (...) {
    Left(target, UndoReason::kFailed, CurrentFailure().message);
    return;
  }
  struct stat now;
  const std::string name = target.filename().native();
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !Unchanged(now, st)) {
    // Changed while it was checked.
    Left(target, UndoReason::kCopyChanged);
    return;
  }
  if (::unlinkat(folder, name.c_str(), 0) != 0) {
    LeftFailed(target, errno, "cannot remove " + Quote(target));
    return;
  }
  touched_folders_.insert(Normal(target.parent_path()).native());
  Done(std::move(item));
}

// The temporaries of copies that a killed run was writing.
void Undo::RemoveTemporaries() {
  std::set<std::string> folders = {destination_.top().native()};
  for (const UndoEntry& a : log_.entries()) {
    if (a.kind != Kind::kCopy && a.kind != Kind::kMadeFolder) continue;
    const fs::path target = log_.Path(a.target);
    if (destination_.Holds(target)) {
      folders.insert(
          Normal(a.kind == Kind::kCopy ? target.parent_path() : target)
              .native());
    }
  }
  for (const std::string& folder : folders) {
    const UniqueFd fd = destination_.OpenFolder(folder);
    if (fd) RemoveStaleTemporaries({fd.get(), fs::path(folder) / ""});
  }
}

// Whether anything left so far lies inside `folder`.
bool Undo::HoldsLeftItem(const std::string& folder) const {
  return std::ranges::any_of(outcome_.items, [&](const UndoItem& item) {
    return item.kind == UndoItem::Kind::kLeft &&
           Normal(item.path).native().starts_with(folder + "/");
  });
}

// Whether the folder `name` of `parent` (`folder`) would be empty once what
// this undo removes is gone.
bool Undo::WouldBeEmpty(int parent, const std::string& name,
                        const fs::path& folder) const {
  const int fd = ::openat(parent, name.c_str(), kFolderFlags);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (dir == nullptr) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  bool empty = true;
  while (const struct dirent* entry = ::readdir(dir)) {
    const std::string entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    const std::optional<PathId> id =
        log_.paths().Find(Normal(folder / entry_name));
    if (!id || !gone_.contains(*id)) empty = false;
  }
  ::closedir(dir);
  return empty;
}

// A folder the run made (a level of a kept tree, or the destination its
// press made), removed when nothing is left in it: only an empty folder is
// ever removed.
void Undo::RemoveMadeFolder(const fs::path& made) {
  const fs::path folder = Normal(made);
  const bool top = folder == destination_.top();
  const UniqueFd parent =
      top ? UniqueFd(::open(folder.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC))
          : destination_.OpenFolder(folder.parent_path());
  const std::string name = folder.filename().native();
  struct stat st;
  if (!parent ||
      ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return;
  }
  bool empty = true;
  if (options_.dry_run) {
    empty = WouldBeEmpty(parent.get(), name, folder);
  } else if (::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) != 0) {
    if (errno != ENOTEMPTY && errno != EEXIST) {
      LeftFailed(folder, errno, "cannot remove " + Quote(folder));
      return;
    }
    empty = false;
  }
  if (!empty) {
    // A folder that keeps a copy left with its reason needs no word more.
    if (!HoldsLeftItem(folder.native())) {
      Left(folder, UndoReason::kDestinationNotEmpty);
    }
    return;
  }
  if (top) {
    if (!options_.dry_run) ::fsync(parent.get());
  } else {
    touched_folders_.insert(folder.parent_path().native());
  }
  UndoItem item;
  item.kind = UndoItem::Kind::kRemoved;
  item.path = fs::path(folder.native() + "/");
  item.folder = true;
  Done(std::move(item));
}

}  // namespace vesk::undo_detail
