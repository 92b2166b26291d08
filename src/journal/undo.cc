#include "journal/undo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "base/error.h"
#include "fileutil/unique_fd.h"
#include "journal/journal_file.h"
#include "transfer/place_new.h"
#include "transfer/transfer.h"

namespace vesk {

namespace fs = std::filesystem;

namespace {

using Kind = JournalAction::Kind;

constexpr size_t kChunk = size_t{1} << 20;
// A folder below a tree's top: never reached through a link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A file read: not through a link at its name, not blocking on a pipe put
// there.
constexpr int kFileFlags =
    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

// `path` with `.` and `..` resolved by its text, without a separator at its
// end: the form in which paths are compared and looked up.
fs::path Normal(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (normal.filename().empty() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

std::string Key(const fs::path& path) { return Normal(path).native(); }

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

// The regular file `name` of the folder open as `folder` (or a path, with
// AT_FDCWD); invalid with errno set (EINVAL: not a regular file).
UniqueFd OpenFileAt(int folder, const std::string& name, struct stat& st) {
  UniqueFd fd(::openat(folder, name.c_str(), kFileFlags));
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

Bytes BytesOf(const JournalAction& a) {
  return {a.target, a.size, a.mtime_seconds, a.mtime_nanoseconds, *a.hash};
}

// Whether the file open as `fd` holds exactly `bytes`.
bool Holds(int fd, const struct stat& st, const Bytes& bytes) {
  if (bytes.size && *bytes.size != st.st_size) return false;
  const std::optional<ContentHash> hash = HashFile(fd);
  return hash && *hash == bytes.hash;
}

// One of the run's two trees (the destination, where its copies and the
// folders it made lie, or the target, where its sources do), worked on
// from its top only: every folder below it is opened one level at a time
// and never through a link, so that neither a journal line naming `..` or
// another place nor a folder replaced by a link since the run reaches a
// file outside it. The top itself is opened by its name, as the run did.
class RunTree {
 public:
  explicit RunTree(const fs::path& top) : top_(Normal(top)) {}

  const fs::path& top() const { return top_; }
  void OpenTop() {
    top_fd_ =
        UniqueFd(::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    top_error_ = top_fd_ ? 0 : errno;
  }

  // Whether `path` lies below the top (not the top itself).
  bool Holds(const fs::path& path) const {
    const fs::path relative = Normal(path).lexically_relative(top_);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
  }

  // The folder `folder`, the top or one below it; invalid with errno set
  // otherwise: EXDEV when it lies outside the tree, ELOOP when a link
  // stands in the way now.
  UniqueFd OpenFolder(const fs::path& folder) const {
    const fs::path normal = Normal(folder);
    const bool top = normal == top_;
    if (!top && !Holds(normal)) {
      errno = EXDEV;
      return {};
    }
    if (!top_fd_) {
      errno = top_error_;
      return {};
    }
    UniqueFd fd(::fcntl(top_fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (top || !fd) return fd;
    for (const fs::path& part : normal.lexically_relative(top_)) {
      const int next = ::openat(fd.get(), part.c_str(), kFolderFlags);
      if (next < 0) {
        int error = errno;
        struct stat st;
        if (error == ENOTDIR &&
            ::fstatat(fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode)) {
          error = ELOOP;
        }
        fd.reset();
        errno = error;
        return fd;
      }
      fd.reset(next);
    }
    return fd;
  }

 private:
  fs::path top_;
  UniqueFd top_fd_;
  int top_error_ = ENOENT;
};

// Whether `error`, from RunTree::OpenFolder, says the path lies outside
// the run's trees (or behind a link, which may lead anywhere).
bool Outside(int error) { return error == EXDEV || error == ELOOP; }

// Whether `error` says that a folder on the way is gone.
bool Gone(int error) { return error == ENOENT || error == ENOTDIR; }

class Undo {
 public:
  Undo(const RunEntry& run, const UndoOptions& options,
       const std::atomic<bool>& stop)
      : run_(run.journal),
        options_(options),
        stop_(stop),
        destination_(run.journal.header.destination),
        target_(run.journal.header.target) {}

  UndoOutcome Go() {
    outcome_.run_id = run_.id;
    CheckHeader();
    LockRun();
    ReadEarlierUndos();
    destination_.OpenTop();
    target_.OpenTop();
    StartJournal();
    // What each source's copy holds; a later line for the same source
    // (copied again after a failed deletion) is the one that counts.
    for (const JournalAction& a : run_.actions) {
      if (!Inside(a)) continue;
      if (a.kind == Kind::kCopy || a.kind == Kind::kOverwrite) {
        bytes_[Key(a.source)] = BytesOf(a);
      }
    }
    for (auto it = run_.actions.rbegin();
         it != run_.actions.rend() && !Stopped(); ++it) {
      if (it->kind == Kind::kDelete || it->kind == Kind::kTrash) Restore(*it);
    }
    for (auto it = run_.actions.rbegin();
         it != run_.actions.rend() && !Stopped(); ++it) {
      if (it->kind == Kind::kCopy) Remove(*it);
      if (it->kind == Kind::kOverwrite) GiveBackReplaced(*it);
      // A copy named before its line, by a run that ended right then.
      if (it->kind == Kind::kWillCopy && !bytes_.contains(Key(it->source))) {
        RemoveUnrecorded(*it);
      }
    }
    if (!options_.dry_run) RemoveTemporaries();
    // The folders the run made, deepest (made last) first, once empty.
    for (auto it = run_.actions.rbegin();
         it != run_.actions.rend() && !Stopped(); ++it) {
      if (it->kind == Kind::kMadeFolder && Inside(*it)) {
        RemoveMadeFolder(it->target);
      }
    }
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

 private:
  bool Stopped() {
    if (stop_.load()) outcome_.stopped = true;
    return outcome_.stopped;
  }

  // Without both trees the journal cannot say what is the run's: nothing
  // of it is taken back.
  void CheckHeader() const {
    const JournalHeader& h = run_.header;
    if (!h.target.is_absolute() || !h.destination.is_absolute()) {
      throw VeskError(err::kPathFileAccess,
                      "the first line of the journal " + Quote(run_.file) +
                          " does not name the run's target and destination "
                          "folders; nothing of it is taken back");
    }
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
        if (a.kind == Kind::kWillRemove) announced_.insert(Key(a.target));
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
    line.insert(QStringLiteral("already"),
                static_cast<qint64>(outcome_.already));
    try {
      journal_.Append(line, true);
    } catch (...) {
      // Everything done is on disk already; without its last line the undo
      // only counts as not finished, and the next one checks again.
    }
    journal_.Close();
  }

  // Counts `item` in the outcome: what this undo did, or found done.
  void Count(const UndoItem& item) {
    if (item.kind == UndoItem::Kind::kRemoved) {
      gone_.insert(Key(item.path));
    }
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

  // Records `item` in the outcome and the undo's journal, and tells the
  // front end.
  void Done(UndoItem item) {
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
    back_.insert(Key(source));
    Done(std::move(item));
  }

  void LeftFailed(const fs::path& path, int error, const std::string& what) {
    Left(path, UndoReason::kFailed, what + ": " + ErrnoText(error));
  }

  // Refuses `path`, listed once however many lines name it.
  void Refuse(const fs::path& path) {
    if (refused_.insert(Key(path)).second) {
      Left(path, UndoReason::kOutsideRun);
    }
  }

  // Whether the paths of `a` lie where the run works (its sources in the
  // target, its copies and folders in the destination); refuses the first
  // that does not.
  bool Inside(const JournalAction& a) {
    const bool has_source = a.kind == Kind::kCopy ||
                            a.kind == Kind::kOverwrite ||
                            a.kind == Kind::kWillCopy ||
                            a.kind == Kind::kDelete || a.kind == Kind::kTrash;
    if (has_source && !target_.Holds(a.source)) {
      Refuse(a.source);
      return false;
    }
    const bool has_copy = a.kind == Kind::kCopy || a.kind == Kind::kOverwrite ||
                          a.kind == Kind::kWillCopy ||
                          a.kind == Kind::kMadeFolder;
    if (has_copy && !destination_.Holds(a.target)) {
      Refuse(a.target);
      return false;
    }
    return true;
  }

  // A path whose folder could not be opened (`error`) is left with what
  // that says.
  void LeftUnreached(const fs::path& path, int error) {
    if (Outside(error)) {
      Refuse(path);
    } else if (Gone(error)) {
      Left(path, UndoReason::kFolderMissing);
    } else {
      LeftFailed(path, error, "cannot open " + Quote(path.parent_path()));
    }
  }

  // The copy that holds a source not put back stays, whatever else the
  // journal says of it.
  void KeepCopyOf(const JournalAction& removal, const Bytes* bytes) {
    if (bytes != nullptr) needed_.insert(Key(bytes->copy));
    if (removal.kind == Kind::kDelete) needed_.insert(Key(removal.target));
  }

  // One deleted or trashed source put back.
  void Restore(const JournalAction& removal) {
    const fs::path& source = removal.source;
    const auto it = bytes_.find(Key(source));
    const Bytes* bytes = it == bytes_.end() ? nullptr : &it->second;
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
        if (trashed && !options_.dry_run) ForgetTrashInfo(removal.target);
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
    if (!RestoreFromCopy(source, *bytes, folder.get())) {
      KeepCopyOf(removal, bytes);
    }
  }

  // Moves the trashed source back when the trash still holds its bytes;
  // false when it does not (the copy is tried instead) or the move was
  // refused.
  bool RestoreFromTrash(const JournalAction& removal, const Bytes& bytes,
                        int folder) {
    const fs::path& source = removal.source;
    const fs::path& in_trash = removal.target;
    // Only an item of a trash's "files" is taken; else the copy will do.
    if (in_trash.parent_path().filename() != "files") return false;
    const UniqueFd trash(::open(in_trash.parent_path().c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string trash_name = in_trash.filename().native();
    struct stat st;
    const UniqueFd item =
        trash ? OpenFileAt(trash.get(), trash_name, st) : UniqueFd();
    if (!item || !Holds(item.get(), st, bytes)) return false;
    if (options_.dry_run) {
      Restored(source, in_trash, true, false);
      return true;
    }
    if (!PlaceUnderNewName(trash.get(), trash_name, folder,
                           source.filename().native())) {
      if (errno == EEXIST) {
        Left(source, UndoReason::kSourceTaken);
        needed_.insert(Key(bytes.copy));
        return true;
      }
      // Another volume: the copy will do.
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

  // The copy that holds the bytes of `source`, checked for its size;
  // invalid when it is left (and listed).
  UniqueFd OpenCopy(const fs::path& source, const Bytes& bytes,
                    struct stat& st) {
    const UniqueFd folder = destination_.OpenFolder(bytes.copy.parent_path());
    UniqueFd copy =
        folder ? OpenFileAt(folder.get(), bytes.copy.filename().native(), st)
               : UniqueFd();
    if (!copy) {
      const int error = errno;
      // A folder of the copy's way that is gone, or now a link, has not
      // the copy the run made.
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
  UniqueFd MakeTemporary(const fs::path& source, int folder, mode_t mode,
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
  bool FillTemporary(const fs::path& source, const Bytes& bytes, int copy,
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
  bool RestoreFromCopy(const fs::path& source, const Bytes& bytes, int folder) {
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
    if (cleaned_folders_.insert(Key(folder_path)).second) {
      // What a killed undo left in this folder goes first.
      RemoveStaleTemporaries({folder, folder_path / ""});
    }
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

  // Whether the source of `copied` still holds the bytes of its copy (or
  // was put back by this undo), so that removing the copy loses nothing;
  // false when it was left (and listed). The source is only read, so the
  // way to it may pass a link, as the run's listing did.
  bool SourceHoldsCopy(const JournalAction& copied, const Bytes& bytes) {
    if (back_.contains(Key(copied.source))) return true;
    struct stat st;
    const UniqueFd source = OpenFileAt(AT_FDCWD, copied.source.native(), st);
    if (!source) {
      const int error = errno;
      if (Gone(error)) {
        Left(copied.target, UndoReason::kSourceMissing);
      } else if (error == ELOOP || error == EINVAL) {
        Left(copied.target, UndoReason::kSourceReplaced);
      } else {
        LeftFailed(copied.target, error, "cannot open " + Quote(copied.source));
      }
      return false;
    }
    if (!Holds(source.get(), st, bytes)) {
      // Its name reused (a card used again): the copy may be the picture's
      // only one now.
      Left(copied.target, UndoReason::kSourceReplaced);
      return false;
    }
    return true;
  }

  // One copy the run made removed, when it is provably the run's own and
  // its source holds its bytes.
  void Remove(const JournalAction& copied) {
    if (!Inside(copied)) return;
    const fs::path& target = copied.target;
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
    if (needed_.contains(Key(target))) {
      // A copy that is gone was already named with the source it could not
      // give back.
      if (present || !Gone(error)) Left(target, UndoReason::kCopyKept);
      return;
    }
    if (!present) {
      if (Gone(error) && announced_.contains(Key(target))) {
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
    const Bytes bytes = BytesOf(copied);
    const UniqueFd copy = OpenFileAt(folder.get(), name, st);
    if (!copy || !Holds(copy.get(), st, bytes)) {
      Left(target, UndoReason::kCopyChanged);
      return;
    }
    if (!SourceHoldsCopy(copied, bytes)) return;
    RemoveFile(folder.get(), target, st);
  }

  // A copy whose new name the journal announced, but whose own line the
  // run did not live to write: it is the run's when it holds its source's
  // bytes, and the source is in its place.
  void RemoveUnrecorded(const JournalAction& intent) {
    if (!Inside(intent)) return;
    const fs::path& target = intent.target;
    const UniqueFd folder = destination_.OpenFolder(target.parent_path());
    if (!folder) return;
    const std::string name = target.filename().native();
    struct stat st, source_st;
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return;  // never given its name
    }
    const UniqueFd copy = OpenFileAt(folder.get(), name, st);
    const UniqueFd source =
        OpenFileAt(AT_FDCWD, intent.source.native(), source_st);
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
  // gave it (a time set since is someone else's). Nothing to count: its
  // bytes never changed.
  void GiveBackReplaced(const JournalAction& a) {
    if (!a.old_mode || !a.old_mtime_seconds || !a.old_mtime_nanoseconds ||
        !a.mtime_seconds || !a.mtime_nanoseconds || !Inside(a)) {
      return;  // a journal of an older version, which did not record them
    }
    const UniqueFd folder = destination_.OpenFolder(a.target.parent_path());
    struct stat st;
    const UniqueFd file =
        folder ? OpenFileAt(folder.get(), a.target.filename().native(), st)
               : UniqueFd();
    if (!file) return;
    const auto mode = static_cast<mode_t>(*a.old_mode & 07777);
    const struct timespec old = {static_cast<time_t>(*a.old_mtime_seconds),
                                 static_cast<long>(*a.old_mtime_nanoseconds)};
    const bool time_back =
        st.st_mtim.tv_sec == old.tv_sec && st.st_mtim.tv_nsec == old.tv_nsec;
    if (time_back && (st.st_mode & 07777) == mode) return;
    if (!time_back && (st.st_mtim.tv_sec != *a.mtime_seconds ||
                       st.st_mtim.tv_nsec != *a.mtime_nanoseconds)) {
      return;
    }
    if (options_.dry_run || !Holds(file.get(), st, BytesOf(a))) return;
    // The access time as it is, given (exFAT's FUSE driver drops the whole
    // change when one time is left out).
    const struct timespec times[2] = {st.st_atim, old};
    if (::futimens(file.get(), times) != 0 ||
        ((st.st_mode & 07777) != mode && ::fchmod(file.get(), mode) != 0) ||
        ::fsync(file.get()) != 0) {
      LeftFailed(a.target, errno,
                 "cannot give back the mode and time of " + Quote(a.target));
    }
  }

  // Removes `target` (in `folder`), checked as `st`, telling the undo's
  // journal first.
  void RemoveFile(int folder, const fs::path& target, const struct stat& st) {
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
        now.st_dev != st.st_dev || now.st_ino != st.st_ino ||
        now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
        now.st_ctim.tv_sec != st.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != st.st_ctim.tv_nsec) {
      // Changed while it was checked.
      Left(target, UndoReason::kCopyChanged);
      return;
    }
    if (::unlinkat(folder, name.c_str(), 0) != 0) {
      LeftFailed(target, errno, "cannot remove " + Quote(target));
      return;
    }
    touched_folders_.insert(Key(target.parent_path()));
    Done(std::move(item));
  }

  // The temporaries of copies that a killed run was writing.
  void RemoveTemporaries() {
    std::set<std::string> folders = {destination_.top().native()};
    for (const JournalAction& a : run_.actions) {
      if ((a.kind == Kind::kCopy || a.kind == Kind::kMadeFolder) &&
          destination_.Holds(a.target)) {
        folders.insert(
            Key(a.kind == Kind::kCopy ? a.target.parent_path() : a.target));
      }
    }
    for (const std::string& folder : folders) {
      const UniqueFd fd = destination_.OpenFolder(folder);
      if (fd) RemoveStaleTemporaries({fd.get(), fs::path(folder) / ""});
    }
  }

  // Whether anything left so far lies inside `folder`.
  bool HoldsLeftItem(const std::string& folder) const {
    return std::ranges::any_of(outcome_.items, [&](const UndoItem& item) {
      return item.kind == UndoItem::Kind::kLeft &&
             Key(item.path).starts_with(folder + "/");
    });
  }

  // Whether the folder `name` of `parent` (`folder`) would be empty once
  // what this undo removes is gone.
  bool WouldBeEmpty(int parent, const std::string& name,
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
      if (!gone_.contains((folder / entry_name).native())) empty = false;
    }
    ::closedir(dir);
    return empty;
  }

  // A folder the run made (a level of a kept tree, or the destination its
  // press made), removed when nothing is left in it: only an empty folder
  // is ever removed.
  void RemoveMadeFolder(const fs::path& made) {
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

  const Journal& run_;
  const UndoOptions& options_;
  const std::atomic<bool>& stop_;
  RunTree destination_;
  RunTree target_;
  UndoOutcome outcome_;
  UniqueFd run_lock_;
  JournalFile journal_;
  // By path (Key).
  std::map<std::string, Bytes> bytes_;  // by source
  std::set<std::string> announced_;     // removals of earlier undos
  std::set<std::string> needed_;        // copies that must stay
  std::set<std::string> back_;          // sources put back (or would be)
  std::set<std::string> refused_;       // paths outside the run, listed
  std::set<std::string> cleaned_folders_;
  std::set<std::string> touched_folders_;  // in the destination
  std::set<std::string> gone_;             // removed (or would be)
};

}  // namespace

UndoOutcome UndoRun(const RunEntry& run, const UndoOptions& options,
                    const std::atomic<bool>& stop) {
  Undo undo(run, options, stop);
  return undo.Go();
}

}  // namespace vesk
