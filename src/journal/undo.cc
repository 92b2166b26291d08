#include "journal/undo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonObject>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/error.h"
#include "fileutil/unique_fd.h"
#include "journal/journal_file.h"
#include "transfer/transfer.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

using Kind = JournalAction::Kind;

constexpr size_t kChunk = size_t{1} << 20;

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

// The same form as the run's temporaries (".vesk-tmp-<pid>-<counter>"), so
// that what a killed undo leaves behind is cleared as the run's leftovers
// are: by RemoveStaleTemporaries, which leaves alone any that a live
// process holds locked.
// The counter starts far from the run's own, which counts from 0 in the
// same process.
std::atomic<uint64_t> temporary_counter{uint64_t{1} << 40};
std::string TemporaryName() {
  return ".vesk-tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(temporary_counter.fetch_add(1));
}

ssize_t ReadAt(int fd, char* buffer, size_t size, off_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, offset);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The hash of the whole of `fd` (and, when `out` is open, the same bytes
// written to it); nullopt when reading or writing fails (errno set).
std::optional<ContentHash> HashFile(int fd, int out = -1) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
  ContentHasher hasher;
  for (off_t at = 0;;) {
    const ssize_t n = ReadAt(fd, buffer.get(), kChunk, at);
    if (n < 0) return std::nullopt;
    if (n == 0) return *hasher.Digest();
    hasher.Add(buffer.get(), static_cast<size_t>(n));
    for (ssize_t done = 0; out >= 0 && done < n;) {
      const ssize_t w =
          ::write(out, buffer.get() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      done += w;
    }
    at += n;
  }
}

// A regular file opened without following a link at its name, without
// blocking on a pipe put there.
UniqueFd OpenFile(const fs::path& path, struct stat& st) {
  UniqueFd fd(::open(
      path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    fd.reset();
    errno = EINVAL;
  }
  return fd;
}

// What a source's copy holds, from the copy's (or overwrite's) line.
struct Bytes {
  fs::path copy;
  std::optional<int64_t> size;
  std::optional<int64_t> mtime_seconds, mtime_nanoseconds;
  ContentHash hash{};
};

// Whether the file open as `fd` holds exactly `bytes`.
bool Holds(int fd, const struct stat& st, const Bytes& bytes) {
  if (bytes.size && *bytes.size != st.st_size) return false;
  const std::optional<ContentHash> hash = HashFile(fd);
  return hash && *hash == bytes.hash;
}

class Undo {
 public:
  Undo(const RunEntry& run, const UndoOptions& options,
       const std::atomic<bool>& stop)
      : run_(run.journal), options_(options), stop_(stop) {}

  UndoOutcome Go() {
    outcome_.run_id = run_.id;
    LockRun();
    ReadEarlierUndos();
    StartJournal();
    // What each source's copy holds; a later line for the same source
    // (copied again after a failed deletion) is the one that counts.
    for (const JournalAction& a : run_.actions) {
      if (a.kind == Kind::kCopy || a.kind == Kind::kOverwrite) {
        bytes_[a.source.native()] = {a.target, a.size, a.mtime_seconds,
                                     a.mtime_nanoseconds, *a.hash};
      }
    }
    for (auto it = run_.actions.rbegin();
         it != run_.actions.rend() && !Stopped(); ++it) {
      if (it->kind == Kind::kDelete || it->kind == Kind::kTrash) Restore(*it);
    }
    for (auto it = run_.actions.rbegin();
         it != run_.actions.rend() && !Stopped(); ++it) {
      if (it->kind == Kind::kCopy) Remove(*it);
      // A copy named before its line, by a run that ended right then.
      if (it->kind == Kind::kWillCopy &&
          !bytes_.contains(it->source.native())) {
        RemoveUnrecorded(*it);
      }
    }
    if (!options_.dry_run) {
      // The temporaries of copies that a killed run was writing.
      std::set<std::string> folders = {run_.header.destination.native()};
      for (const JournalAction& a : run_.actions) {
        if (a.kind == Kind::kCopy || a.kind == Kind::kMadeFolder) {
          folders.insert(WithoutSeparator(a.kind == Kind::kCopy
                                              ? a.target.parent_path()
                                              : a.target)
                             .native());
        }
      }
      for (const std::string& folder : folders) {
        const UniqueFd fd(
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd) RemoveStaleTemporaries({fd.get(), fs::path(folder) / ""});
      }
    }
    // The folders the run made, deepest (made last) first, once empty.
    for (auto it = run_.actions.rbegin();
         it != run_.actions.rend() && !Stopped(); ++it) {
      if (it->kind == Kind::kMadeFolder) RemoveMadeFolder(it->target);
    }
    if (!Stopped() && run_.header.destination_made) {
      RemoveMadeFolder(run_.header.destination);
    }
    for (const std::string& folder : touched_folders_) {
      const UniqueFd dir(
          ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (dir) ::fsync(dir.get());
    }
    EndJournal();
    return outcome_;
  }

 private:
  bool Stopped() {
    if (stop_.load()) outcome_.stopped = true;
    return outcome_.stopped;
  }

  // The run's journal locked for the undo: a run still going holds it, and
  // so does another undo of the same run.
  void LockRun() {
    run_lock_ = UniqueFd(::open(
        run_.file.c_str(),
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

  // The copies that an earlier undo of this run announced it would remove.
  void ReadEarlierUndos() {
    std::error_code ec;
    for (auto it = fs::directory_iterator(options_.folder, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->path().extension() != ".jsonl") continue;
      const std::optional<Journal> j = ReadJournal(it->path());
      if (!j || j->header.kind != JournalHeader::Kind::kUndo ||
          j->header.undoes != run_.id) {
        continue;
      }
      for (const JournalAction& a : j->actions) {
        if (a.kind == Kind::kWillRemove) announced_.insert(a.target.native());
      }
    }
  }

  void StartJournal() {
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

  void EndJournal() {
    if (!journal_.open()) return;
    QJsonObject line;
    line.insert(QStringLiteral("op"), QStringLiteral("end"));
    line.insert(QStringLiteral("complete"), outcome_.Complete());
    line.insert(QStringLiteral("stopped"), outcome_.stopped);
    line.insert(QStringLiteral("restored"),
                static_cast<qint64>(outcome_.restored));
    line.insert(QStringLiteral("removed"),
                static_cast<qint64>(outcome_.removed));
    line.insert(QStringLiteral("left"), static_cast<qint64>(outcome_.left));
    try {
      journal_.Append(line, true);
    } catch (...) {
      // Everything done is on disk already; without its last line the undo
      // only counts as not finished, and the next one checks again.
    }
    journal_.Close();
  }

  // Records `item` in the outcome and the undo's journal, and tells the
  // front end.
  void Done(UndoItem item) {
    if (item.kind == UndoItem::Kind::kRemoved) {
      gone_.insert(WithoutSeparator(item.path).native());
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
        // Only removals need their line first, and they write it
        // themselves; the rest is found again by the next undo's checks.
      }
    }
    outcome_.items.push_back(std::move(item));
    if (options_.on_item) options_.on_item(outcome_.items.back());
  }

  void Left(const fs::path& path, UndoReason reason, std::string detail = {}) {
    UndoItem item;
    item.kind = UndoItem::Kind::kLeft;
    item.path = path;
    item.reason = reason;
    item.detail = std::move(detail);
    Done(std::move(item));
  }

  void Restored(const fs::path& source, const fs::path& from, bool trash,
                bool already) {
    UndoItem item;
    item.kind = UndoItem::Kind::kRestored;
    item.path = source;
    item.from = from;
    item.from_trash = trash;
    item.already = already;
    back_.insert(source.native());
    Done(std::move(item));
  }

  void LeftFailed(const fs::path& path, int error, const std::string& what) {
    Left(path, UndoReason::kFailed, what + ": " + ErrnoText(error));
  }

  // One deleted or trashed source put back.
  void Restore(const JournalAction& removal) {
    const fs::path& source = removal.source;
    const auto it = bytes_.find(source.native());
    const Bytes* bytes = it == bytes_.end() ? nullptr : &it->second;
    const bool trashed = removal.kind == Kind::kTrash;
    if (bytes == nullptr) {
      // A deletion is journalled only after its copy; a journal without the
      // copy's line cannot tell what the source held.
      Left(source, UndoReason::kNotRecorded);
      return;
    }
    struct stat st;
    if (::lstat(source.c_str(), &st) == 0) {
      UniqueFd present = OpenFile(source, st);
      if (present && Holds(present.get(), st, *bytes)) {
        if (trashed && !options_.dry_run) ForgetTrashInfo(removal.target);
        Restored(source, {}, trashed, true);
      } else {
        Left(source, UndoReason::kSourceTaken);
        needed_.insert(bytes->copy.native());
      }
      return;
    }
    if (errno != ENOENT) {
      LeftFailed(source, errno, "cannot look at " + Quote(source));
      needed_.insert(bytes->copy.native());
      return;
    }
    const fs::path folder_path = source.parent_path();
    const UniqueFd folder(
        ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
      if (errno == ENOENT || errno == ENOTDIR) {
        Left(source, UndoReason::kFolderMissing);
      } else {
        LeftFailed(source, errno, "cannot open " + Quote(folder_path));
      }
      needed_.insert(bytes->copy.native());
      return;
    }
    if (trashed && RestoreFromTrash(removal, *bytes, folder.get())) return;
    if (!RestoreFromCopy(source, *bytes, folder.get())) {
      needed_.insert(bytes->copy.native());
    }
  }

  // Moves the trashed source back when the trash still holds its bytes;
  // false when it does not (the copy is tried instead) or the move was
  // refused.
  bool RestoreFromTrash(const JournalAction& removal, const Bytes& bytes,
                        int folder) {
    const fs::path& source = removal.source;
    const fs::path& in_trash = removal.target;
    struct stat st;
    UniqueFd item = OpenFile(in_trash, st);
    if (!item || !Holds(item.get(), st, bytes)) return false;
    if (options_.dry_run) {
      Restored(source, in_trash, true, false);
      return true;
    }
    const std::string name = source.filename().native();
    if (::renameat2(AT_FDCWD, in_trash.c_str(), folder, name.c_str(),
                    RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) {
        Left(source, UndoReason::kSourceTaken);
        needed_.insert(bytes.copy.native());
        return true;
      }
      // Another volume, or a file system without the flag: the copy will do.
      return false;
    }
    ::fsync(folder);
    ForgetTrashInfo(in_trash);
    Restored(source, in_trash, true, false);
    return true;
  }

  // Removes the trash's record of an item that is no longer in it.
  static void ForgetTrashInfo(const fs::path& in_trash) {
    const fs::path files = in_trash.parent_path();
    if (files.filename() != "files") return;
    struct stat st;
    if (::lstat(in_trash.c_str(), &st) == 0 || errno != ENOENT) return;
    const fs::path info = files.parent_path() / "info" /
                          (in_trash.filename().native() + ".trashinfo");
    if (::lstat(info.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::unlink(info.c_str());
    }
  }

  // Writes the source again from its copy, as the run writes its copies;
  // false when it was left.
  bool RestoreFromCopy(const fs::path& source, const Bytes& bytes, int folder) {
    struct stat st;
    UniqueFd copy = OpenFile(bytes.copy, st);
    if (!copy) {
      if (errno == ENOENT) {
        Left(source, UndoReason::kCopyMissing);
      } else if (errno == ELOOP || errno == EINVAL) {
        Left(source, UndoReason::kCopyChanged);
      } else {
        LeftFailed(source, errno, "cannot open " + Quote(bytes.copy));
      }
      return false;
    }
    if (bytes.size && *bytes.size != st.st_size) {
      Left(source, UndoReason::kCopyChanged);
      return false;
    }
    if (options_.dry_run) {
      if (!Holds(copy.get(), st, bytes)) {
        Left(source, UndoReason::kCopyChanged);
        return false;
      }
      Restored(source, bytes.copy, false, false);
      return true;
    }
    const fs::path folder_path = source.parent_path();
    if (cleaned_folders_.insert(folder_path.native()).second) {
      // What a killed undo left in this folder goes first.
      RemoveStaleTemporaries({folder, folder_path});
    }
    std::string temporary;
    UniqueFd out;
    while (!out) {
      temporary = TemporaryName();
      out = UniqueFd(::openat(folder, temporary.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                              st.st_mode & 0777));
      if (!out && errno != EEXIST) {
        LeftFailed(source, errno,
                   "cannot create a file in " + Quote(folder_path));
        return false;
      }
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(out.get(), F_OFD_SETLK, &lock);
    const auto discard = [&] { ::unlinkat(folder, temporary.c_str(), 0); };
    ::posix_fadvise(copy.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const std::optional<ContentHash> written = HashFile(copy.get(), out.get());
    if (!written) {
      const int error = errno;
      discard();
      LeftFailed(source, error, "cannot write " + Quote(source));
      return false;
    }
    if (*written != bytes.hash) {
      discard();
      Left(source, UndoReason::kCopyChanged);
      return false;
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (bytes.mtime_seconds && bytes.mtime_nanoseconds) {
      times[1] = {static_cast<time_t>(*bytes.mtime_seconds),
                  static_cast<long>(*bytes.mtime_nanoseconds)};
    }
    if (::futimens(out.get(), times) != 0 || ::fsync(out.get()) != 0) {
      const int error = errno;
      discard();
      LeftFailed(source, error, "cannot write " + Quote(source));
      return false;
    }
    const std::string name = source.filename().native();
    if (!PlaceAsNew(folder, temporary, name)) {
      const int error = errno;
      discard();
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

  // Gives the temporary the name `name`, never replacing anything; false
  // with errno set (EEXIST: the name is taken).
  static bool PlaceAsNew(int folder, const std::string& temporary,
                         const std::string& name) {
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(),
                    RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link replaces nothing either.
    if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) {
      return false;
    }
    ::unlinkat(folder, temporary.c_str(), 0);
    return true;
  }

  // One copy the run made removed, when it is provably the run's own and
  // its source is back.
  void Remove(const JournalAction& copied) {
    const fs::path& target = copied.target;
    struct stat st;
    const bool present = ::lstat(target.c_str(), &st) == 0;
    if (needed_.contains(target.native())) {
      // A copy that is gone was already named with the source it could not
      // give back.
      if (present || errno != ENOENT) Left(target, UndoReason::kCopyKept);
      return;
    }
    Bytes bytes{target, copied.size, copied.mtime_seconds,
                copied.mtime_nanoseconds, *copied.hash};
    if (!present) {
      if (errno == ENOENT && announced_.contains(target.native())) {
        UndoItem item;
        item.kind = UndoItem::Kind::kRemoved;
        item.path = target;
        item.already = true;
        Done(std::move(item));
      } else if (errno == ENOENT) {
        Left(target, UndoReason::kCopyMissing);
      } else {
        LeftFailed(target, errno, "cannot look at " + Quote(target));
      }
      return;
    }
    UniqueFd copy = OpenFile(target, st);
    if (!copy || !Holds(copy.get(), st, bytes)) {
      Left(target, UndoReason::kCopyChanged);
      return;
    }
    // The source must be back (a file under its name) before the copy goes:
    // a source deleted by hand since, or trashed by a run that was killed
    // before it could say so, lives on in this copy alone.
    struct stat source_st;
    if (!back_.contains(copied.source.native()) &&
        (::stat(copied.source.c_str(), &source_st) != 0 ||
         !S_ISREG(source_st.st_mode))) {
      Left(target, UndoReason::kSourceMissing);
      return;
    }
    RemoveFile(target, st);
  }

  // A copy whose new name the journal announced, but whose own line the
  // run did not live to write: it is the run's when it holds its source's
  // bytes, and the source is in its place.
  void RemoveUnrecorded(const JournalAction& intent) {
    const fs::path& target = intent.target;
    struct stat st, source_st;
    if (::lstat(target.c_str(), &st) != 0) return;  // never given its name
    UniqueFd copy = OpenFile(target, st);
    UniqueFd source = OpenFile(intent.source, source_st);
    if (!copy || !source || st.st_size != source_st.st_size) return;
    const std::optional<ContentHash> source_hash = HashFile(source.get());
    if (!source_hash ||
        !Holds(copy.get(), st, Bytes{target, {}, {}, {}, *source_hash})) {
      return;  // another file under that name: not the run's
    }
    RemoveFile(target, st);
  }

  // Removes `target`, checked as `st`, telling the undo's journal first.
  void RemoveFile(const fs::path& target, const struct stat& st) {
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
    const fs::path folder_path = target.parent_path();
    const UniqueFd folder(
        ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat now;
    const std::string name = target.filename().native();
    if (!folder ||
        ::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
        now.st_ctim.tv_sec != st.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != st.st_ctim.tv_nsec) {
      // Changed while it was checked.
      Left(target, UndoReason::kCopyChanged);
      return;
    }
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
      LeftFailed(target, errno, "cannot remove " + Quote(target));
      return;
    }
    touched_folders_.insert(folder_path.native());
    Done(std::move(item));
  }

  static fs::path WithoutSeparator(const fs::path& folder) {
    return folder.filename().empty() ? folder.parent_path() : folder;
  }

  // Whether anything left so far lies inside `folder`.
  bool HoldsLeftItem(const std::string& folder) const {
    for (const UndoItem& item : outcome_.items) {
      if (item.kind == UndoItem::Kind::kLeft &&
          item.path.native().starts_with(folder + "/")) {
        return true;
      }
    }
    return false;
  }

  // A folder the run made (a level of a kept tree, or the destination its
  // press made), removed when nothing is left in it: only an empty folder
  // is ever removed.
  void RemoveMadeFolder(const fs::path& made) {
    const fs::path folder = WithoutSeparator(made);
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    bool empty = true;
    if (options_.dry_run) {
      // Empty once what is to be removed is gone?
      std::error_code ec;
      for (auto it = fs::directory_iterator(folder, ec);
           !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!gone_.contains(it->path().native())) empty = false;
      }
    } else if (::rmdir(folder.c_str()) != 0) {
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
    touched_folders_.insert(folder.parent_path().native());
    UndoItem item;
    item.kind = UndoItem::Kind::kRemoved;
    item.path = fs::path(folder.native() + "/");
    item.folder = true;
    Done(std::move(item));
  }

  const Journal& run_;
  const UndoOptions& options_;
  const std::atomic<bool>& stop_;
  UndoOutcome outcome_;
  UniqueFd run_lock_;
  JournalFile journal_;
  std::map<std::string, Bytes> bytes_;  // by source
  std::set<std::string> announced_;     // removals of earlier undos
  std::set<std::string> needed_;        // copies that must stay
  std::set<std::string> back_;          // sources put back (or would be)
  std::set<std::string> cleaned_folders_;
  std::set<std::string> touched_folders_;
  std::set<std::string> gone_;  // removed (or would be), without a separator
};

}  // namespace

UndoOutcome UndoRun(const RunEntry& run, const UndoOptions& options,
                    const std::atomic<bool>& stop) {
  Undo undo(run, options, stop);
  return undo.Go();
}

}  // namespace vesk
