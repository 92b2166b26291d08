// An undo puts back the sources its run deleted: the copy renamed back
// where it is the very file the run renamed into place, else written from
// the copy as the run writes its copies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "journal/undo_run.h"
#include "transfer/place_new.h"
#include "transfer/transfer.h"

namespace vesk::undo_detail {

namespace fs = std::filesystem;

using Kind = JournalAction::Kind;

// The copy that holds a source not put back stays, whatever else the
// journal says of it.
void Undo::KeepCopyOf(const UndoEntry& removal, const Bytes* bytes) {
  if (bytes != nullptr) needed_.insert(KeyOf(bytes->copy));
  if (removal.kind == Kind::kDelete) needed_.insert(KeyOf(removal.target));
}

// One deleted or trashed source put back.
void Undo::Restore(const UndoEntry& removal) {
  const fs::path source = log_.Path(removal.source);
  const auto it = bytes_.find(KeyOf(source));
  const std::optional<Bytes> found =
      it == bytes_.end()
          ? std::nullopt
          : std::optional<Bytes>(log_.BytesOf(log_.entries()[it->second]));
  const Bytes* bytes = found ? &*found : nullptr;
  if (!Inside(removal)) {
    KeepCopyOf(removal, bytes);
    return;
  }
  if (bytes == nullptr) {
    // A deletion is journalled only after its copy; a journal without the
    // copy's line cannot tell what the source held.
    Left(source, UndoReason::kNotRecorded);
    KeepCopyOf(removal, bytes);
    return;
  }
  const UniqueFd folder = target_.OpenFolder(source.parent_path());
  if (!folder) {
    LeftUnreached(source, errno);
    KeepCopyOf(removal, bytes);
    return;
  }
  const bool trashed = removal.kind == Kind::kTrash;
  const std::string name = source.filename().native();
  struct stat st;
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    const UniqueFd present = OpenFileAt(folder.get(), name, st);
    if (present && Holds(present.get(), st, *bytes)) {
      if (trashed && !options_.dry_run) {
        ForgetTrashInfo(log_.Path(removal.target));
      }
      Restored(source, {}, trashed, true);
    } else {
      Left(source, UndoReason::kSourceTaken);
      KeepCopyOf(removal, bytes);
    }
    return;
  }
  if (errno != ENOENT) {
    LeftFailed(source, errno, "cannot look at " + Quote(source));
    KeepCopyOf(removal, bytes);
    return;
  }
  if (trashed && RestoreFromTrash(removal, *bytes, folder.get())) return;
  // A copy the run made under a new name for this source alone may be the
  // source itself, renamed into place: it goes back the same way.
  if (!trashed && log_.entries()[it->second].kind == Kind::kCopy) {
    const Renamed renamed = RenameBack(source, *bytes, folder.get());
    if (renamed == Renamed::kLeft) KeepCopyOf(removal, bytes);
    if (renamed != Renamed::kWriteBack) return;
  }
  if (!RestoreFromCopy(source, *bytes, folder.get())) {
    KeepCopyOf(removal, bytes);
  }
}

// What a killed undo left in the source folder `folder_path` (open as
// `folder`) goes before the first source is put back there, whichever way.
void Undo::ClearLeftovers(const fs::path& folder_path, int folder) {
  if (cleaned_folders_.insert(Normal(folder_path).native()).second) {
    RemoveStaleTemporaries({folder, folder_path / ""});
  }
}

// The copy of a deleted source renamed back to the source's name, when it
// is the very file the run placed (its bytes and time as the journal gives
// them, no second name, on the source's volume): the source comes back as
// the file it was, in one step that never replaces a file and never leaves
// a picture without a name. Anything else (a copy changed or linked since,
// another volume, a file system without the no-replace rename, a dry run)
// is for the write-back, which checks again and says why it leaves a file.
Undo::Renamed Undo::RenameBack(const fs::path& source, const Bytes& bytes,
                               int folder) {
  if (options_.dry_run || !bytes.mtime_seconds || !bytes.mtime_nanoseconds ||
      shared_copies_.contains(KeyOf(bytes.copy)) ||
      needed_.contains(KeyOf(bytes.copy))) {
    return Renamed::kWriteBack;
  }
  const UniqueFd copy_folder =
      destination_.OpenFolder(bytes.copy.parent_path());
  const std::string name = bytes.copy.filename().native();
  struct stat st, into;
  const UniqueFd copy =
      copy_folder ? OpenFileAt(copy_folder.get(), name, st) : UniqueFd();
  if (!copy || st.st_nlink != 1 || ::fstat(folder, &into) != 0 ||
      into.st_dev != st.st_dev || st.st_mtim.tv_sec != *bytes.mtime_seconds ||
      st.st_mtim.tv_nsec != *bytes.mtime_nanoseconds ||
      !Holds(copy.get(), st, bytes)) {
    return Renamed::kWriteBack;
  }
  ClearLeftovers(source.parent_path(), folder);
  // The name still holds the file just proved, at the last moment.
  struct stat now;
  if (::fstatat(copy_folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      !Unchanged(now, st)) {
    return Renamed::kWriteBack;
  }
  if (::renameat2(copy_folder.get(), name.c_str(), folder,
                  source.filename().c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EEXIST) return Renamed::kWriteBack;
    Left(source, UndoReason::kSourceTaken);
    return Renamed::kLeft;
  }
  if (!MovedBack(copy_folder.get(), bytes.copy, source, folder, st)) {
    return Renamed::kLeft;
  }
  renamed_.insert(KeyOf(bytes.copy));
  touched_folders_.insert(Normal(bytes.copy.parent_path()).native());
  if (::fsync(folder) != 0 && errno != EINVAL) {
    LeftFailed(source, errno, "cannot write " + Quote(source.parent_path()));
    return Renamed::kLeft;
  }
  Restored(source, bytes.copy, false, false);
  UndoItem removed;
  removed.kind = UndoItem::Kind::kRemoved;
  removed.path = bytes.copy;
  Done(std::move(removed));
  return Renamed::kDone;
}

// Whether the file renamed from `copy` (in `copy_folder`) to `source` (in
// `folder`) is the one proved as `st`. Another file, put under the copy's
// name in the instant before the rename, goes back under that name; false
// when it was not the copy (listed).
bool Undo::MovedBack(int copy_folder, const fs::path& copy,
                     const fs::path& source, int folder,
                     const struct stat& st) {
  const std::string name = source.filename().native();
  struct stat placed;
  if (::fstatat(folder, name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0) {
    LeftFailed(source, errno, "cannot look at " + Quote(source));
    return false;
  }
  if (placed.st_dev == st.st_dev && placed.st_ino == st.st_ino) return true;
  if (::renameat2(folder, name.c_str(), copy_folder, copy.filename().c_str(),
                  RENAME_NOREPLACE) != 0) {
    LeftFailed(
        source, errno,
        "cannot give " + Quote(source) + " back its name " + Quote(copy));
  } else {
    Left(source, UndoReason::kCopyChanged);
  }
  return false;
}

// The copy that holds the bytes of `source`, checked for its size; invalid
// when it is left (and listed).
UniqueFd Undo::OpenCopy(const fs::path& source, const Bytes& bytes,
                        struct stat& st) {
  const UniqueFd folder = destination_.OpenFolder(bytes.copy.parent_path());
  UniqueFd copy =
      folder ? OpenFileAt(folder.get(), bytes.copy.filename().native(), st)
             : UniqueFd();
  if (!copy) {
    const int error = errno;
    // A folder of the copy's way that is gone, or now a link, has not the
    // copy the run made.
    if (Gone(error) || (!folder && Outside(error))) {
      Left(source, UndoReason::kCopyMissing);
    } else if (error == ELOOP || error == EINVAL) {
      Left(source, UndoReason::kCopyChanged);
    } else {
      LeftFailed(source, error, "cannot open " + Quote(bytes.copy));
    }
    return copy;
  }
  if (bytes.size && *bytes.size != st.st_size) {
    Left(source, UndoReason::kCopyChanged);
    copy.reset();
  }
  return copy;
}

// A new hidden file in `folder`, locked as the run locks its temporaries,
// its name in `temporary`; invalid when it cannot be made (listed).
UniqueFd Undo::MakeTemporary(const fs::path& source, int folder, mode_t mode,
                             std::string& temporary) {
  for (;;) {
    temporary = TemporaryName();
    UniqueFd out(::openat(folder, temporary.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (out) {
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      ::fcntl(out.get(), F_OFD_SETLK, &lock);
      return out;
    }
    if (errno != EEXIST) {
      LeftFailed(source, errno,
                 "cannot create a file in " + Quote(source.parent_path()));
      return out;
    }
  }
}

// Writes the copy's bytes to `out`, checked against the journal's hash,
// with the source's modification time, flushed; false when it was left.
bool Undo::FillTemporary(const fs::path& source, const Bytes& bytes, int copy,
                         const struct stat& copy_st, int out) {
  ::posix_fadvise(copy, 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::optional<ContentHash> written = HashFile(copy, out);
  if (!written) {
    LeftFailed(source, errno, "cannot write " + Quote(source));
    return false;
  }
  if (*written != bytes.hash) {
    Left(source, UndoReason::kCopyChanged);
    return false;
  }
  struct timespec times[2] = {copy_st.st_atim, copy_st.st_mtim};
  if (bytes.mtime_seconds && bytes.mtime_nanoseconds) {
    times[1] = {static_cast<time_t>(*bytes.mtime_seconds),
                static_cast<long>(*bytes.mtime_nanoseconds)};
  }
  if (::futimens(out, times) != 0 || ::fsync(out) != 0) {
    LeftFailed(source, errno, "cannot write " + Quote(source));
    return false;
  }
  return true;
}

// Writes the source again from its copy, as the run writes its copies;
// false when it was left.
bool Undo::RestoreFromCopy(const fs::path& source, const Bytes& bytes,
                           int folder) {
  struct stat st;
  const UniqueFd copy = OpenCopy(source, bytes, st);
  if (!copy) return false;
  if (options_.dry_run) {
    if (!Holds(copy.get(), st, bytes)) {
      Left(source, UndoReason::kCopyChanged);
      return false;
    }
    Restored(source, bytes.copy, false, false);
    return true;
  }
  const fs::path folder_path = source.parent_path();
  ClearLeftovers(folder_path, folder);
  std::string temporary;
  UniqueFd out = MakeTemporary(source, folder, st.st_mode & 0777, temporary);
  if (!out) return false;
  if (!FillTemporary(source, bytes, copy.get(), st, out.get())) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return false;
  }
  if (!PlaceUnderNewName(folder, temporary, folder,
                         source.filename().native())) {
    const int error = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    if (error == EEXIST) {
      Left(source, UndoReason::kSourceTaken);
    } else {
      LeftFailed(source, error, "cannot write " + Quote(source));
    }
    return false;
  }
  out.reset();
  if (::fsync(folder) != 0 && errno != EINVAL) {
    LeftFailed(source, errno, "cannot write " + Quote(folder_path));
    return false;
  }
  Restored(source, bytes.copy, false, false);
  return true;
}

}  // namespace vesk::undo_detail
