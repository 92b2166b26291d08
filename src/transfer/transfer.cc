#include "transfer/transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "fileutil/names.h"

namespace vesk {

namespace {

namespace fs = std::filesystem;

// Every temporary copy is named ".vesk-tmp-<pid>-<counter>". The leading dot
// keeps it out of the folder listing (a destination inside the target tree is
// listed like any other folder), and the pid lets a later run tell the
// leftovers of a killed process from the copy another live process is writing
// right now.
constexpr std::string_view kTemporaryPrefix = ".vesk-tmp-";

// Large enough that a picture takes a handful of system calls, small enough to
// stay cheap per call.
constexpr size_t kCopyChunk = size_t{8} << 20;
constexpr size_t kCompareChunk = size_t{1} << 20;

std::atomic<uint64_t> temporary_counter{0};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the error of close(), which on some file systems
  // is the first word of a failed write.
  int Close() {
    int result = close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

// Whether `name` under the destination is still the entry that was compared:
// the dialog can keep a run waiting for minutes, and an overwrite must never
// replace something that took the compared file's place meanwhile.
bool StillSameEntry(int dir_fd, const std::string& name,
                    const struct stat& compared) {
  struct stat now;
  if (fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return S_ISREG(now.st_mode) && now.st_dev == compared.st_dev &&
         now.st_ino == compared.st_ino && now.st_size == compared.st_size &&
         now.st_mtim.tv_sec == compared.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == compared.st_mtim.tv_nsec &&
         now.st_ctim.tv_sec == compared.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == compared.st_ctim.tv_nsec;
}

// Reads up to `size` bytes, fewer only at the end of the file; -1 on error.
ssize_t ReadFull(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The byte comparison behind IsSameFile. The source may be a link to a file
// (the listing accepts those as pictures); an entry in the destination counts
// only when it is itself a regular file, so a link there is never replaced.
// On true, `target_stat` and `source_stat` (when given) receive the identity
// of the compared files.
bool CompareFiles(const fs::path& source, const fs::path& target,
                  struct stat* target_stat,
                  struct stat* source_stat = nullptr) {
  struct stat s, t;
  if (stat(source.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return false;
  if (lstat(target.c_str(), &t) != 0 || !S_ISREG(t.st_mode)) return false;
  if (s.st_size != t.st_size) return false;

  // O_NONBLOCK: should a name be swapped for a FIFO after the stat, the open
  // must not hang the run.
  Fd a(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!a.valid()) return false;
  Fd b(open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!b.valid()) return false;
  struct stat sa, sb;
  if (fstat(a.get(), &sa) != 0 || fstat(b.get(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) ||
      sa.st_size != sb.st_size) {
    return false;
  }
  if (target_stat != nullptr) *target_stat = sb;
  if (source_stat != nullptr) *source_stat = sa;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;

  posix_fadvise(a.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  posix_fadvise(b.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto buffer_a = std::make_unique<char[]>(kCompareChunk);
  auto buffer_b = std::make_unique<char[]>(kCompareChunk);
  for (;;) {
    ssize_t na = ReadFull(a.get(), buffer_a.get(), kCompareChunk);
    ssize_t nb = ReadFull(b.get(), buffer_b.get(), kCompareChunk);
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return true;
    if (std::memcmp(buffer_a.get(), buffer_b.get(), static_cast<size_t>(na)) !=
        0) {
      return false;
    }
  }
}

// The longest front of `stem` of at most `room` bytes; a stem in UTF-8 is cut
// only between characters, so the new name stays readable.
std::string CutStem(const std::string& stem, size_t room) {
  if (stem.size() <= room) return stem;
  size_t cut = room;
  if (IsValidUtf8(stem)) {
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) {
      --cut;
    }
  }
  return stem.substr(0, cut);
}

// The name tried after `attempt` collisions: "photo.jpg" ->
// "photo_<attempt>.jpg", stem and extension always from the name handed in.
// When the number would push the name past the file system's limit, the stem
// gives way so that the number and the extension survive.
std::string CandidateName(const std::string& name, int64_t attempt,
                          size_t name_max) {
  std::string stem;
  std::string tail = std::to_string(attempt);
  if (name.find('.') == std::string::npos) {
    // Never handed in by the run (pictures have extensions); numbered at the
    // end so the name still differs from the taken one.
    stem = name + "_";
  } else {
    stem = RenameStem(name);
    tail += "." + GetExtension(name);
  }
  // The "_" belongs to the number: it stays when the stem is cut.
  if (!stem.empty() && stem.back() == '_') {
    stem.pop_back();
    tail.insert(tail.begin(), '_');
  }
  const size_t room = name_max > tail.size() ? name_max - tail.size() : 0;
  return CutStem(stem, room) + tail;
}

size_t NameMax(const fs::path& destination) {
  errno = 0;
  long limit = pathconf(destination.c_str(), _PC_NAME_MAX);
  if (limit <= 0) return NAME_MAX;
  return static_cast<size_t>(limit);
}

void CopyContents(int in, int out, off_t expected_size,
                  const std::string& what) {
  off_t copied = 0;
  // copy_file_range lets the kernel (or the file system, by sharing blocks)
  // do the work; where it is refused, a plain loop takes over from the same
  // offsets.
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (n == 0 && copied >= expected_size) return;
    if (n == 0) break;  // some file systems report 0 instead of refusing
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
        errno == EOPNOTSUPP || errno == EBADF || errno == EPERM) {
      break;
    }
    ThrowErrno(errno, what);
  }
  auto buffer = std::make_unique<char[]>(kCopyChunk);
  for (;;) {
    ssize_t n = read(in, buffer.get(), kCopyChunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, what);
    }
    if (n == 0) return;
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
      ssize_t w =
          write(out, buffer.get() + done, static_cast<size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        ThrowErrno(errno, what);
      }
      done += static_cast<size_t>(w);
    }
  }
}

// The hidden copy of the source in the destination folder. It is made once
// and, when a new name turns out to be taken at the last moment, offered to
// the next candidate. Whatever goes wrong, it does not outlive the transfer.
class Temporary {
 public:
  Temporary(int dir_fd, const fs::path& destination)
      : dir_fd_(dir_fd), destination_(destination) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() { Discard(); }

  void Discard() {
    if (present_) unlinkat(dir_fd_, name_.c_str(), 0);
    present_ = false;
  }

  bool present() const { return present_; }
  // The source as it was when the copy was made.
  const struct stat& copied_from() const { return copied_from_; }

  void Create(const fs::path& source) {
    Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.valid()) ThrowErrno(errno, "cannot open " + Quote(source));
    struct stat s;
    if (fstat(in.get(), &s) != 0) {
      ThrowErrno(errno, "cannot read " + Quote(source));
    }
    if (!S_ISREG(s.st_mode)) {
      throw VeskError(err::kPathFileAccess,
                      Quote(source) + " is not a regular file");
    }
    posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    copied_from_ = s;

    Fd out;
    for (;;) {
      name_ = std::string(kTemporaryPrefix) + std::to_string(getpid()) + "-" +
              std::to_string(temporary_counter.fetch_add(1));
      out =
          Fd(openat(dir_fd_, name_.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, s.st_mode & 0777));
      if (out.valid()) break;
      if (errno != EEXIST) {
        ThrowErrno(errno, "cannot create a file in " + Quote(destination_));
      }
    }
    present_ = true;

    const std::string what =
        "cannot copy " + Quote(source) + " to " + Quote(destination_);
    CopyContents(in.get(), out.get(), s.st_size, what);
    const struct timespec times[2] = {s.st_atim, s.st_mtim};
    if (futimens(out.get(), times) != 0) ThrowErrno(errno, what);
    if (fsync(out.get()) != 0) ThrowErrno(errno, what);
    if (out.Close() != 0) ThrowErrno(errno, what);
  }

  // Gives the copy the free name `target`; false when something took the name
  // since it was found free. Never replaces anything.
  bool PlaceAsNew(const std::string& target) {
    if (renameat2(dir_fd_, name_.c_str(), dir_fd_, target.c_str(),
                  RENAME_NOREPLACE) == 0) {
      present_ = false;
      return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) ThrowPlacing(target);
    // The file system refuses the flag: a hard link cannot replace anything
    // either.
    if (linkat(dir_fd_, name_.c_str(), dir_fd_, target.c_str(), 0) == 0) {
      unlinkat(dir_fd_, name_.c_str(), 0);
      present_ = false;
      return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
      ThrowPlacing(target);
    }
    // A file system with neither (some network and FUSE mounts): test just
    // before the rename, the narrowest window left.
    struct stat st;
    if (fstatat(dir_fd_, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return false;
    }
    if (errno != ENOENT) ThrowPlacing(target);
    if (renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) {
      ThrowPlacing(target);
    }
    present_ = false;
    return true;
  }

  // Replaces `target` with the copy in one step: at every moment the name
  // holds either the old file or the complete new one.
  void PlaceOver(const std::string& target) {
    if (renameat(dir_fd_, name_.c_str(), dir_fd_, target.c_str()) != 0) {
      ThrowPlacing(target);
    }
    present_ = false;
  }

 private:
  [[noreturn]] void ThrowPlacing(const std::string& target) {
    ThrowErrno(errno, "cannot write " + Quote(destination_ / target));
  }

  int dir_fd_;
  fs::path destination_;
  std::string name_;
  bool present_ = false;
  struct stat copied_from_ = {};
};

FileVersion VersionOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size), st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec};
}

// A name that is a second name (a hard link) of the source itself: a copy
// onto itself is refused, and the file stays as it is.
void RefuseCopyOntoItself(const fs::path& source, const fs::path& target,
                          const struct stat& compared) {
  struct stat s;
  if (stat(source.c_str(), &s) == 0 && s.st_dev == compared.st_dev &&
      s.st_ino == compared.st_ino) {
    throw VeskError(err::kPathFileAccess,
                    Quote(target) + " is the source file itself");
  }
}

// The names a picture may take, in the order they are tried: its own, then
// "stem_1.ext", "stem_2.ext", ...
class CandidateNames {
 public:
  CandidateNames(std::string name, size_t name_max)
      : name_(std::move(name)), name_max_(name_max), current_(name_) {}
  const std::string& Current() const { return current_; }
  void Next(const fs::path& source) {
    if (attempt_ == INT64_MAX) {
      throw VeskError(err::kOverflow, "no free name for " + Quote(source));
    }
    current_ = CandidateName(name_, attempt_++, name_max_);
  }

 private:
  std::string name_;
  size_t name_max_;
  std::string current_;
  int64_t attempt_ = 1;
};

// What one candidate name gave.
enum class Placement { kTaken, kCopied, kOverwritten, kStopped };

// One real transfer: the destination folder held open, the hidden copy made
// at most once, and the candidate names tried in turn.
class Transfer {
 public:
  Transfer(const fs::path& source, const fs::path& destination,
           const TransferOptions& options, TransferHost& host)
      : source_(source),
        destination_(destination),
        options_(options),
        host_(host),
        dir_(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!dir_.valid()) ThrowErrno(errno, "cannot open " + Quote(destination));
    copy_.emplace(dir_.get(), destination);
  }

  // Tries `candidate` until it is placed or found taken by another file. A
  // name that keeps changing under our hands is given up after a few tries,
  // as if it were taken by a different file.
  Placement TryName(const std::string& candidate) {
    for (int tries = 0; tries < 16; ++tries) {
      const fs::path target = destination_ / candidate;
      if (!FileExists(target)) {
        if (ReadyCopy().PlaceAsNew(candidate)) return Placement::kCopied;
        continue;  // taken meanwhile: look at what is there now
      }
      switch (OverwriteIdentical(candidate)) {
        case Overwrite::kDone:
          return Placement::kOverwritten;
        case Overwrite::kRefused:
          return Placement::kTaken;
        case Overwrite::kStopped:
          return Placement::kStopped;
        case Overwrite::kRetry:
          continue;
      }
    }
    return Placement::kTaken;
  }

  // The new name must survive a power cut before the run counts the copy
  // and, above all, before the source may go.
  void MakeDurable() {
    if (fsync(dir_.get()) != 0 && errno != EINVAL) {
      ThrowErrno(errno, "cannot write " + Quote(destination_));
    }
  }

  FileVersion CopiedFrom() const { return VersionOf(copy_->copied_from()); }

 private:
  enum class Overwrite { kDone, kRefused, kRetry, kStopped };

  Temporary& ReadyCopy() {
    if (!copy_->present()) copy_->Create(source_);
    return *copy_;
  }

  // Replaces `candidate` when it holds exactly the incoming bytes and the
  // user agrees; kRetry when the files changed under our hands.
  Overwrite OverwriteIdentical(const std::string& candidate) {
    const fs::path target = destination_ / candidate;
    struct stat compared, compared_source;
    if (!CompareFiles(source_, target, &compared, &compared_source)) {
      return Overwrite::kRefused;
    }
    RefuseCopyOntoItself(source_, target, compared);
    if (options_.confirm_overwrite == 1) {
      switch (host_.ConfirmOverwrite(source_, target)) {
        case OverwriteAnswer::kOverwrite:
          break;
        case OverwriteAnswer::kRename:
          return Overwrite::kRefused;
        case OverwriteAnswer::kStop:
          return Overwrite::kStopped;
      }
    }
    Temporary& copy = ReadyCopy();
    if (VersionOf(copy.copied_from()) != VersionOf(compared_source)) {
      // The copy is not of the bytes that were found equal: the picture was
      // edited while the dialog was open, or since an earlier candidate's
      // copy was taken. Replacing the old file with it could lose the one
      // copy of what it held; copy afresh and test again.
      copy.Discard();
      return Overwrite::kRetry;
    }
    if (!StillSameEntry(dir_.get(), candidate, compared)) {
      return Overwrite::kRetry;
    }
    copy.PlaceOver(candidate);
    return Overwrite::kDone;
  }

  const fs::path& source_;
  const fs::path& destination_;
  const TransferOptions& options_;
  TransferHost& host_;
  Fd dir_;
  std::optional<Temporary> copy_;
};

}  // namespace

std::string DryRunPlan::Key(const std::string& name) const {
  return folds_case_ ? FoldedName(name) : name;
}

const fs::path* DryRunPlan::Find(const std::string& name) const {
  auto it = placed_.find(Key(name));
  return it == placed_.end() ? nullptr : &it->second.source;
}

void DryRunPlan::Place(const std::string& name, const fs::path& source) {
  Placed& placed = placed_[Key(name)];
  // An overwrite keeps the name the folder already shows.
  if (placed.name.empty()) placed.name = name;
  placed.source = source;
}

std::vector<DryRunPlan::Placed> DryRunPlan::All() const {
  std::vector<Placed> all;
  all.reserve(placed_.size());
  for (const auto& [key, placed] : placed_) all.push_back(placed);
  return all;
}

bool IsSameFile(const fs::path& source, const fs::path& target) {
  return CompareFiles(source, target, nullptr);
}

void RemoveStaleTemporaries(const fs::path& destination) {
  DIR* dir = opendir(destination.c_str());
  if (dir == nullptr) return;
  const int dir_fd = dirfd(dir);
  const pid_t self = getpid();
  while (const struct dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.starts_with(kTemporaryPrefix)) continue;
    name.remove_prefix(kTemporaryPrefix.size());
    // A copy that a live process is writing right now stays; one of this
    // process is left over from an earlier transfer (transfers of one process
    // never overlap).
    long long pid = 0;
    size_t i = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' &&
           pid < (1LL << 40)) {
      pid = pid * 10 + (name[i] - '0');
      ++i;
    }
    const bool well_formed = i > 0 && i < name.size() && name[i] == '-';
    if (well_formed && pid != self && pid > 0 && pid <= INT_MAX &&
        (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) {
      continue;
    }
    // Removes a file or a link; a folder under the prefix is not ours.
    unlinkat(dir_fd, entry->d_name, 0);
  }
  closedir(dir);
}

namespace {

// The pictures of the destination itself stay where they are, whether the
// run reached it under the same text or under another (a link, "..", a
// doubled separator): copying them would only make numbered twins.
bool InDestination(const fs::path& folder, const fs::path& destination) {
  return folder.native() == destination.native() ||
         SameFolderOnDisk(folder, destination);
}

}  // namespace

TransferOutcome TransferFile(const std::string& name, const fs::path& folder,
                             const fs::path& destination,
                             const TransferOptions& options,
                             TransferHost& host) {
  if (InDestination(folder, destination)) return {};
  const fs::path source = folder / name;
  Transfer transfer(source, destination, options, host);
  CandidateNames names(name, NameMax(destination));
  Placement placement;
  while ((placement = transfer.TryName(names.Current())) == Placement::kTaken) {
    names.Next(source);
  }
  if (placement == Placement::kStopped) {
    return {TransferAction::kStopped, {}, std::nullopt};
  }
  transfer.MakeDurable();
  return {placement == Placement::kOverwritten ? TransferAction::kOverwritten
                                               : TransferAction::kCopied,
          destination / names.Current(), transfer.CopiedFrom()};
}

TransferOutcome PredictTransfer(const std::string& name, const fs::path& folder,
                                const fs::path& destination, DryRunPlan& plan) {
  if (InDestination(folder, destination)) return {};
  const fs::path source = folder / name;
  CandidateNames names(name, NameMax(destination));
  for (;; names.Next(source)) {
    const std::string& candidate = names.Current();
    const fs::path target = destination / candidate;
    const fs::path* held = plan.Find(candidate);
    std::optional<TransferAction> action;
    struct stat compared;
    if (held == nullptr && !FileExists(target)) {
      action = TransferAction::kWouldCopy;
    } else if (CompareFiles(source, held != nullptr ? *held : target,
                            &compared)) {
      if (held == nullptr) RefuseCopyOntoItself(source, target, compared);
      action = TransferAction::kWouldOverwrite;
    }
    if (action) {
      plan.Place(candidate, source);
      return {*action, target, std::nullopt};
    }
  }
}

void DeleteSource(const fs::path& source, const FileVersion& copied_from) {
  struct stat now;
  if (stat(source.c_str(), &now) != 0 || VersionOf(now) != copied_from) {
    throw VeskError(err::kPathFileAccess,
                    Quote(source) + " changed while it was copied; kept");
  }
  if (unlink(source.c_str()) != 0) {
    ThrowErrno(errno, "cannot delete " + Quote(source));
  }
}

}  // namespace vesk
