#include "transfer/transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/text.h"
#include "fileutil/names.h"
#include "fileutil/unique_fd.h"
#include "transfer/place_new.h"

namespace vesk {

namespace {

namespace fs = std::filesystem;

// Every temporary copy is named ".vesk-tmp-<pid>-<counter>". The leading dot
// keeps it out of the folder listing (a destination inside the target tree is
// listed like any other folder). Its writer holds a lock on it until it has
// its final name, so a later run tells a killed run's leftover (unlocked)
// from a copy another live process is writing right now.
constexpr std::string_view kTemporaryPrefix = ".vesk-tmp-";

// Large enough that a picture takes a handful of system calls, small enough
// to stay cheap per call and per thread.
constexpr size_t kCopyChunk = size_t{256} << 10;
constexpr size_t kCompareChunk = size_t{256} << 10;
// A source that changes while it is copied is copied again this many times
// before it counts as failed.
constexpr int kCopyTries = 3;

std::atomic<uint64_t> temporary_counter{0};

// The buffers of the thread's transfers, made once and never cleared: a
// picture's bytes overwrite whatever the last one left.
struct Buffers {
  std::unique_ptr<char[]> copy =
      std::make_unique_for_overwrite<char[]>(kCopyChunk);
  std::unique_ptr<char[]> a =
      std::make_unique_for_overwrite<char[]>(kCompareChunk);
  std::unique_ptr<char[]> b =
      std::make_unique_for_overwrite<char[]>(kCompareChunk);
};

Buffers& ThreadBuffers() {
  thread_local Buffers buffers;
  return buffers;
}

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

// Whether anything at all is under `name` in the folder (a file, a folder,
// a dangling link). A name that cannot be looked at fails the picture: the
// next name could not be either (a folder without a descriptor, one this
// process may no longer search), and trying them all would never end.
bool Taken(int dir_fd, const std::string& name, const fs::path& folder) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  if (errno == ENOENT) return false;
  ThrowErrno(errno, "cannot look at " + Quote(folder / name));
}

// Whether a failed open says something of the file itself (not ours to
// read, a link, gone meanwhile): then it is another file than the incoming
// one. Any other failure (no descriptor or memory left, a folder without a
// descriptor) says nothing of the file, and fails the picture instead of
// sending its copy to the next name.
bool RefusedByTheFile(int error) {
  return error == EACCES || error == EPERM || error == ELOOP ||
         error == ENOENT || error == ENXIO || error == ENODEV ||
         error == ETXTBSY || error == EAGAIN;
}

// Throws unless the failed open of `path` was refused by the file itself.
void ThrowUnlessRefusedByTheFile(int error, const std::string& path) {
  if (!RefusedByTheFile(error)) ThrowErrno(error, "cannot open " + path);
}

// Whether `name` under the destination is still the entry that was compared:
// the dialog can keep a run waiting for minutes, and an overwrite must never
// replace something that took the compared file's place meanwhile.
bool StillSameEntry(int dir_fd, const std::string& name,
                    const struct stat& compared) {
  struct stat now;
  if (fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return S_ISREG(now.st_mode) && VersionOf(now) == VersionOf(compared);
}

// Reads up to `size` bytes at `offset`, fewer only at the end of the file;
// -1 on error.
ssize_t ReadFull(int fd, char* buffer, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, buffer + done, size - done,
                            offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Tells the kernel a large file is read from start to end; a small one is
// read in a call or two, and the advice would cost more than it gives.
void AdviseSequential(int fd, off_t size) {
  if (size >= static_cast<off_t>(kCopyChunk)) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
}

// Opens `name` in `dir_fd` for reading without blocking (a name swapped for
// a named pipe must not hang the run); -1 when it cannot be opened.
int OpenForReading(int dir_fd, const std::string& name, bool follow_links) {
  return openat(dir_fd, name.c_str(),
                O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                    (follow_links ? 0 : O_NOFOLLOW));
}

// The process's file mode creation mask, as the kernel reports it: umask(2)
// cannot read it without setting it, and in between another thread would
// create files under the wrong mask. None where /proc does not tell.
std::optional<mode_t> ProcessUmask() {
  static const std::optional<mode_t> mask = []() -> std::optional<mode_t> {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (!line.starts_with("Umask:")) continue;
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }();
  return mask;
}

// Whether the descriptors `a` and `b`, both `size` bytes long, hold the
// same bytes; those of `a` pass through `hasher` on the way, when given.
bool SameBytes(int a, int b, off_t size, ContentHasher* hasher = nullptr) {
  AdviseSequential(a, size);
  AdviseSequential(b, size);
  Buffers& buffers = ThreadBuffers();
  for (off_t at = 0;;) {
    // Both are known to be this long: no read past the end to learn it.
    const size_t want = static_cast<size_t>(
        std::min<off_t>(static_cast<off_t>(kCompareChunk), size - at));
    if (want == 0) return true;
    const ssize_t na = ReadFull(a, buffers.a.get(), want, at);
    const ssize_t nb = ReadFull(b, buffers.b.get(), want, at);
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return true;
    if (std::memcmp(buffers.a.get(), buffers.b.get(),
                    static_cast<size_t>(na)) != 0) {
      return false;
    }
    if (hasher != nullptr) {
      hasher->Add(buffers.a.get(), static_cast<size_t>(na));
    }
    at += na;
  }
}

// The byte comparison behind the duplicate test. The source may be a link to
// a file (the listing accepts those as pictures); an entry in the
// destination counts only when it is itself a regular file, so a link there
// is never replaced. On true, `target_stat` and `source_stat` (when given)
// receive the identity of the compared files.
bool CompareFiles(int source_dir, const std::string& source_name,
                  int target_dir, const std::string& target_name,
                  struct stat* target_stat, struct stat* source_stat = nullptr,
                  bool target_may_be_link = false) {
  const int target_flags = target_may_be_link ? 0 : AT_SYMLINK_NOFOLLOW;
  struct stat s, t;
  if (fstatat(source_dir, source_name.c_str(), &s, 0) != 0 ||
      !S_ISREG(s.st_mode)) {
    return false;
  }
  if (fstatat(target_dir, target_name.c_str(), &t, target_flags) != 0 ||
      !S_ISREG(t.st_mode) || s.st_size != t.st_size) {
    return false;
  }
  UniqueFd a(OpenForReading(source_dir, source_name, true));
  if (!a) ThrowUnlessRefusedByTheFile(errno, Quote(source_name));
  UniqueFd b(OpenForReading(target_dir, target_name, target_may_be_link));
  if (!b) ThrowUnlessRefusedByTheFile(errno, Quote(target_name));
  if (!a || !b) return false;
  struct stat sa, sb;
  if (fstat(a.get(), &sa) != 0 || fstat(b.get(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) ||
      sa.st_size != sb.st_size) {
    return false;
  }
  if (target_stat != nullptr) *target_stat = sb;
  if (source_stat != nullptr) *source_stat = sa;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;

  return SameBytes(a.get(), b.get(), sa.st_size);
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

size_t NameMax(int dir_fd) {
  errno = 0;
  const long limit = dir_fd >= 0 ? fpathconf(dir_fd, _PC_NAME_MAX) : -1;
  if (limit <= 0) return NAME_MAX;
  return static_cast<size_t>(limit);
}

// The longest name the destination takes, which the run's record of its
// names keeps once looked up: a look costs a system call a picture.
size_t NameMaxIn(int dir_fd, DestinationNames* names) {
  if (names == nullptr) return NameMax(dir_fd);
  if (!names->name_max) names->name_max = NameMax(dir_fd);
  return *names->name_max;
}

// The names a picture may take, in the order they are tried: its own
// (number 0), then "stem_1.ext", "stem_2.ext", ... Each name is made only
// when it is asked for, so that going past known names costs nothing.
class CandidateNames {
 public:
  CandidateNames(std::string name, size_t name_max)
      : name_(std::move(name)), name_max_(name_max), current_(name_) {}
  const std::string& name() const { return name_; }
  int64_t Number() const { return number_; }
  const std::string& Current() {
    if (made_ != number_) {
      current_ = CandidateName(name_, number_, name_max_);
      made_ = number_;
    }
    return current_;
  }
  void Next(const fs::path& folder) {
    if (number_ == INT64_MAX) {
      throw VeskError(err::kOverflow,
                      "no free name for " + Quote(folder / name_));
    }
    ++number_;
  }

 private:
  std::string name_;
  size_t name_max_;
  std::string current_;
  int64_t number_ = 0;
  int64_t made_ = 0;  // the number current_ was made for
};

// The helpers below name what failed through `what()`, called only when
// something does: a run copies thousands of files and states none of these
// messages.
template <typename What>
void WriteAll(int out, const char* data, size_t size, const What& what) {
  for (size_t done = 0; done < size;) {
    const ssize_t w = write(out, data + done, size - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, what());
    }
    done += static_cast<size_t>(w);
  }
}

// Reads the whole of `in` from its start through the hash (after a copy the
// file system made by sharing blocks, which read nothing).
template <typename What>
void HashWhole(int in, ContentHasher& hasher, const What& what) {
  char* buffer = ThreadBuffers().copy.get();
  for (off_t at = 0;;) {
    const ssize_t n = ReadFull(in, buffer, kCopyChunk, at);
    if (n < 0) ThrowErrno(errno, what());
    if (n == 0) return;
    hasher.Add(buffer, static_cast<size_t>(n));
    at += n;
  }
}

// Copies the bytes of `in` to the empty file `out`. Where the file system
// can share the blocks (a reflink), nothing is read or written; without a
// hash to take, the kernel copies (copy_file_range); otherwise the bytes
// pass through one buffer, hashed on the way.
template <typename What>
void CopyContents(int in, int out, off_t expected_size, ContentHasher& hasher,
                  const What& what) {
  if (ioctl(out, FICLONE, in) == 0) {
    if (hasher.wanted()) HashWhole(in, hasher, what);
    return;
  }
  off_t copied = 0;
  if (!hasher.wanted()) {
    for (;;) {
      const ssize_t n =
          copy_file_range(in, nullptr, out, nullptr, kCopyChunk * 8, 0);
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
      ThrowErrno(errno, what());
    }
  }
  // A plain loop, from where the kernel left off, up to the length the file
  // had (one that grows meanwhile is found changed and copied again).
  char* buffer = ThreadBuffers().copy.get();
  for (off_t at = copied; at < expected_size;) {
    const size_t want = static_cast<size_t>(
        std::min<off_t>(static_cast<off_t>(kCopyChunk), expected_size - at));
    const ssize_t n = ReadFull(in, buffer, want, at);
    if (n < 0) ThrowErrno(errno, what());
    if (n == 0) return;
    hasher.Add(buffer, static_cast<size_t>(n));
    WriteAll(out, buffer, static_cast<size_t>(n), what);
    at += n;
  }
}

// The change times this process's own deletions gave files that keep other
// names. Deleting one name of a file moves the change time of all its
// others: a tree of hard links (as backup tools make) would otherwise have
// every source after the first of each file found changed and kept. Only
// files left with names are noted, and a file's entry goes with its last
// name. Sources are deleted on the run thread, but a lock costs nothing
// beside an unlink.
class OwnDeletions {
 public:
  void Note(const struct stat& after) {
    const std::pair<uint64_t, uint64_t> key{after.st_dev, after.st_ino};
    std::lock_guard lock(mutex_);
    if (after.st_nlink == 0) {
      changed_.erase(key);
    } else {
      changed_[key] = {after.st_ctim.tv_sec, after.st_ctim.tv_nsec};
    }
  }
  // Whether `now` differs from `copied` only by the change time one of
  // these deletions gave the file, and nothing changed it since.
  bool Explain(const FileVersion& copied, const struct stat& now) const {
    FileVersion seen = VersionOf(now);
    seen.ctime_seconds = copied.ctime_seconds;
    seen.ctime_nanoseconds = copied.ctime_nanoseconds;
    if (seen != copied) return false;
    std::lock_guard lock(mutex_);
    const auto it = changed_.find({now.st_dev, now.st_ino});
    return it != changed_.end() && it->second.first == now.st_ctim.tv_sec &&
           it->second.second == now.st_ctim.tv_nsec;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<uint64_t, uint64_t>, std::pair<int64_t, int64_t>> changed_;
};

OwnDeletions& Deletions() {
  static OwnDeletions deletions;
  return deletions;
}

// Whether the file open as `fd` still holds the bytes whose hash is `hash`.
bool HoldsBytes(int fd, const ContentHash& hash) {
  ContentHasher hasher(true);
  try {
    HashWhole(fd, hasher, [] { return std::string(); });
  } catch (const VeskError&) {
    return false;
  }
  return hasher.Digest() == hash;
}

// The hidden copy of the source in the destination folder. It is made once
// and, when a new name turns out to be taken at the last moment, offered to
// the next candidate; it is made afresh when the source changed since.
// Whatever goes wrong, it does not outlive the transfer. It is locked while
// it exists, so no other run's clean-up takes it for a leftover.
class Temporary {
 public:
  explicit Temporary(OpenFolder destination)
      : destination_(std::move(destination)) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() { Discard(); }

  // The file under the copy's own name in the destination, compared with
  // its source ahead of the run's turn and found to hold the same bytes:
  // both as they were then.
  struct ComparedAhead {
    std::string name;
    struct stat target;
    struct stat source;
  };

  void Discard() {
    compared_ahead_.reset();
    // A copy without a name goes with its descriptor.
    if (present_ && !name_.empty()) unlinkat(destination_.fd, name_.c_str(), 0);
    present_ = false;
    kept_ = false;
    out_.reset();
  }

  bool present() const { return present_; }
  // No copy is made: the identical file under the picture's name is kept.
  bool kept() const { return kept_; }
  // The source as it was while the copy was made.
  const struct stat& copied_from() const { return copied_from_; }
  const std::optional<ContentHash>& hash() const { return hash_; }

  // Copies `name` of `folder`, flushed to disk when `durable` (else the
  // caller flushes it, with others, before it is placed). A source that
  // changes while it is read (its size, modification or change time move)
  // is copied again; one that keeps changing fails as error 75, and its
  // copy goes.
  void Create(const OpenFolder& folder, const std::string& name, bool hash,
              bool durable) {
    const auto source = [&] { return folder.path / name; };
    source_ = UniqueFd(OpenForReading(folder.fd, name, true));
    if (!source_) ThrowErrno(errno, "cannot open " + Quote(source()));
    const auto what = [&] {
      return "cannot copy " + Quote(source()) + " to " +
             Quote(destination_.path);
    };
    for (int attempt = 0; attempt < kCopyTries; ++attempt) {
      struct stat before;
      if (fstat(source_.get(), &before) != 0) ThrowErrno(errno, what());
      if (!S_ISREG(before.st_mode)) {
        throw VeskError(err::kPathFileAccess,
                        Quote(source()) + " is not a regular file");
      }
      AdviseSequential(source_.get(), before.st_size);
      Discard();
      MakeEmpty(before.st_mode & 0777);
      ContentHasher hasher(hash);
      CopyContents(source_.get(), out_.get(), before.st_size, hasher, what);
      copied_from_ = before;
      if (!SourceUnchanged() && !StillTheBytesCopied(hasher)) {
        continue;  // torn: copy again
      }
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      if (futimens(out_.get(), times) != 0) ThrowErrno(errno, what());
      if (durable) Flush();
      hash_ = hasher.Digest();
      return;
    }
    Discard();
    throw VeskError(err::kPathFileAccess,
                    Quote(source()) + " kept changing while it was copied");
  }

  int FileDescriptor() const { return out_.get(); }

  // Compares the file under `name` in the destination with the source
  // `name` of `folder`; the same bytes are remembered for the run's turn,
  // and the copy, which will most likely replace that file, gets the
  // hidden name such a replacement needs now, beside the run.
  void CompareAhead(const OpenFolder& folder, const std::string& name) {
    struct stat target, source;
    if (!present_ || !CompareFiles(folder.fd, name, destination_.fd, name,
                                   &target, &source)) {
      return;
    }
    compared_ahead_ = ComparedAhead{name, target, source};
    if (name_.empty()) NameHidden();
  }

  // Where the file under `target` in the destination holds the very bytes
  // of `name` in `folder`, a replacement would only trade it for a new file
  // of the same bytes: it is kept instead (no file made, none freed) and
  // later given what the copy would have had, its times and mode. Not for a
  // file that has other names (a replacement leaves those their own file),
  // nor one of another owner or in a folder with a default ACL (a copy
  // would get ours, and the ACL's), nor where the mode a copy would get is
  // unknown: kNotHere then, and the usual way decides. kDiffers: not the
  // same bytes.
  enum class Keeping { kKept, kDiffers, kNotHere };
  Keeping Keep(const OpenFolder& folder, const std::string& name,
               const std::string& target, bool hash) {
    Discard();
    if (!ProcessUmask() ||
        fgetxattr(destination_.fd, "system.posix_acl_default", nullptr, 0) >=
            0) {
      return Keeping::kNotHere;
    }
    UniqueFd source(OpenForReading(folder.fd, name, true));
    if (!source) ThrowErrno(errno, "cannot open " + Quote(folder.path / name));
    UniqueFd kept(OpenForReading(destination_.fd, target, false));
    if (!kept) {
      ThrowUnlessRefusedByTheFile(errno, Quote(destination_.path / target));
    }
    struct stat s, t;
    if (!source || !kept || fstat(source.get(), &s) != 0 ||
        fstat(kept.get(), &t) != 0 || !S_ISREG(s.st_mode) ||
        !S_ISREG(t.st_mode)) {
      return Keeping::kNotHere;
    }
    if (s.st_size != t.st_size) return Keeping::kDiffers;
    if (t.st_nlink != 1 || t.st_uid != geteuid() ||
        (s.st_dev == t.st_dev && s.st_ino == t.st_ino)) {
      return Keeping::kNotHere;
    }
    ContentHasher hasher(hash);
    if (!SameBytes(source.get(), kept.get(), s.st_size, &hasher)) {
      return Keeping::kDiffers;
    }
    // A source written to while it was read has not been compared whole.
    struct stat after;
    if (fstat(source.get(), &after) != 0 || VersionOf(after) != VersionOf(s)) {
      return Keeping::kNotHere;
    }
    source_ = std::move(source);
    out_ = std::move(kept);
    copied_from_ = s;
    hash_ = hasher.Digest();
    compared_ahead_ = ComparedAhead{target, t, s};
    kept_ = true;
    return Keeping::kKept;
  }

  // Gives the kept file, just found to be still the one compared, the
  // copy's times and mode, on disk at once when `durable`; false when the
  // file system refuses (then a copy replaces it, as without keeping).
  bool UpdateKept(bool durable) {
    const struct timespec times[2] = {copied_from_.st_atim,
                                      copied_from_.st_mtim};
    const mode_t mode = copied_from_.st_mode & 0777 & ~*ProcessUmask();
    if (futimens(out_.get(), times) != 0 ||
        ((compared_ahead_->target.st_mode & 07777) != mode &&
         fchmod(out_.get(), mode) != 0)) {
      return false;
    }
    if (durable && fsync(out_.get()) != 0) {
      ThrowErrno(errno, "cannot write " +
                            Quote(destination_.path / compared_ahead_->name));
    }
    return true;
  }

  // What CompareAhead found for `name`, when it found the same bytes there.
  const ComparedAhead* compared_ahead(const std::string& name) const {
    return compared_ahead_ && compared_ahead_->name == name ? &*compared_ahead_
                                                            : nullptr;
  }

  void Flush() {
    if (fsync(out_.get()) != 0) {
      ThrowErrno(errno, "cannot write " + Quote(destination_.path / name_));
    }
  }

  // Whether a source whose change time alone moved while it was copied,
  // by this process's deletion of another of its names, still holds the
  // bytes the copy took (then whatever happened to it meanwhile left the
  // copy whole); the copy then stands for the file as it is now. Without
  // the copy's hash nothing tells, and it is copied again.
  bool StillTheBytesCopied(const ContentHasher& hasher) {
    struct stat now, after;
    const std::optional<ContentHash> copied = hasher.Digest();
    if (!copied || fstat(source_.get(), &now) != 0 ||
        !Deletions().Explain(VersionOf(copied_from_), now) ||
        !HoldsBytes(source_.get(), *copied) ||
        fstat(source_.get(), &after) != 0 ||
        VersionOf(after) != VersionOf(now)) {
      return false;
    }
    copied_from_ = now;
    return true;
  }

  // Whether the source is still the version that was copied.
  bool SourceUnchanged() const {
    struct stat now;
    return fstat(source_.get(), &now) == 0 &&
           VersionOf(now) == VersionOf(copied_from_);
  }

  // The copy has its name (or the kept file its times): the descriptors go
  // now, on the thread that placed it, not with the transfer (into
  // `let_go`, when given, to be closed once more urgent work is done); what
  // the copy was made from stays known.
  void Placed(std::vector<UniqueFd>* let_go = nullptr) {
    present_ = false;
    name_.clear();
    if (let_go != nullptr) {
      let_go->push_back(std::move(out_));
      let_go->push_back(std::move(source_));
      return;
    }
    out_.reset();  // the lock goes with the name it no longer needs
    source_.reset();
  }

  // Gives the copy the free name `target`; false when something took the name
  // since it was found free. Never replaces anything. `let_go` as for
  // Placed.
  bool PlaceAsNew(const std::string& target,
                  std::vector<UniqueFd>* let_go = nullptr) {
    const int dir = destination_.fd;
    if (name_.empty()) {
      // A copy without a name gets one only here, in one step that never
      // replaces anything.
      if (LinkAnonymous(dir, target) == 0) {
        Placed(let_go);
        return true;
      }
      if (errno == EEXIST) return false;
      ThrowPlacing(target);
    }
    if (!PlaceUnderNewName(dir, name_, dir, target)) {
      if (errno == EEXIST) return false;
      ThrowPlacing(target);
    }
    Placed(let_go);
    return true;
  }

  // Replaces `target` with the copy in one step: at every moment the name
  // holds either the old file or the complete new one.
  void PlaceOver(const std::string& target,
                 std::vector<UniqueFd>* let_go = nullptr) {
    // A rename replaces in one step; a copy without a name gets a hidden one
    // for it.
    if (name_.empty()) NameHidden();
    if (renameat(destination_.fd, name_.c_str(), destination_.fd,
                 target.c_str()) != 0) {
      ThrowPlacing(target);
    }
    Placed(let_go);
  }

 private:
  // A new, empty file: without a name where the file system makes such
  // files (nothing of it is left after a crash, and nothing for another run
  // to clean up), else a locked hidden one.
  void MakeEmpty(mode_t mode) {
    if (AnonymousFilesLinkable()) {
      name_.clear();
      out_ = UniqueFd(
          openat(destination_.fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
      if (out_) {
        present_ = true;
        return;
      }
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL &&
          errno != ENOENT) {
        ThrowErrno(errno,
                   "cannot create a file in " + Quote(destination_.path));
      }
    }
    for (;;) {
      static const pid_t self = getpid();
      name_ = std::string(kTemporaryPrefix) + std::to_string(self) + "-" +
              std::to_string(temporary_counter.fetch_add(1));
      out_ = UniqueFd(openat(destination_.fd, name_.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (!out_) {
        if (errno == EEXIST) continue;
        ThrowErrno(errno,
                   "cannot create a file in " + Quote(destination_.path));
      }
      present_ = true;
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      // Where the file system offers no such locks, the copy goes unlocked:
      // no worse than before.
      fcntl(out_.get(), F_OFD_SETLK, &lock);
      // Another run's clean-up may have taken the file between its creation
      // and the lock: then it has no name any more, and a new one is made.
      struct stat st;
      if (fstat(out_.get(), &st) == 0 && st.st_nlink == 0) {
        present_ = false;
        continue;
      }
      return;
    }
  }

  // Gives the copy without a name the name `name` in `dir`: through its own
  // descriptor where the kernel lets its opener do so (since Linux 6.10, or
  // with CAP_DAC_READ_SEARCH), else through its path under /proc, which
  // costs a walk through procfs every time. linkat's result.
  int LinkAnonymous(int dir, const std::string& name) const {
    static std::atomic<bool> by_descriptor{true};
    if (by_descriptor.load(std::memory_order_relaxed)) {
      if (linkat(out_.get(), "", dir, name.c_str(), AT_EMPTY_PATH) == 0) {
        return 0;
      }
      // Refused for want of the right (ENOENT, as the kernel says it), or
      // a kernel that does not know the flag.
      if (errno != ENOENT && errno != EPERM && errno != EINVAL) return -1;
      by_descriptor.store(false, std::memory_order_relaxed);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(out_.get());
    return linkat(AT_FDCWD, path.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW);
  }

  // Whether copies without a name can be given one here: /proc must be
  // there.
  static bool AnonymousFilesLinkable() {
    static const bool linkable = access("/proc/self/fd", X_OK) == 0;
    return linkable;
  }

  // Gives the copy without a name a locked hidden one.
  void NameHidden() {
    for (;;) {
      static const pid_t self = getpid();
      std::string name = std::string(kTemporaryPrefix) + std::to_string(self) +
                         "-" + std::to_string(temporary_counter.fetch_add(1));
      if (LinkAnonymous(destination_.fd, name) != 0) {
        if (errno == EEXIST) continue;
        ThrowErrno(errno, "cannot write " + Quote(destination_.path / name));
      }
      name_ = std::move(name);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      fcntl(out_.get(), F_OFD_SETLK, &lock);
      return;
    }
  }

  [[noreturn]] void ThrowPlacing(const std::string& target) {
    ThrowErrno(errno, "cannot write " + Quote(destination_.path / target));
  }

  const OpenFolder destination_;
  std::string name_;
  bool present_ = false;
  bool kept_ = false;
  UniqueFd source_;
  UniqueFd out_;
  struct stat copied_from_ = {};
  std::optional<ContentHash> hash_;
  std::optional<ComparedAhead> compared_ahead_;
};

// A name that is a second name (a hard link) of the source itself: a copy
// onto itself is refused, and the file stays as it is.
void RefuseCopyOntoItself(int source_dir, const std::string& source_name,
                          const fs::path& target, const struct stat& compared) {
  struct stat s;
  if (fstatat(source_dir, source_name.c_str(), &s, 0) == 0 &&
      s.st_dev == compared.st_dev && s.st_ino == compared.st_ino) {
    throw VeskError(err::kPathFileAccess,
                    Quote(target) + " is the source file itself");
  }
}

// What one candidate name gave.
enum class Placement {
  kTaken,        // another file holds it: try the next name
  kCopied,       // a new name (placed, or reserved when staging)
  kOverwritten,  // an identical file replaced (or to be, when staging)
  kStopped,      // the user stopped the run at the confirmation
  kNeedsFlush,   // a staged copy that may hold these bytes has the name
};

// One transfer: the hidden copy made first (so that its size and hash are
// known while the names are tried), and the candidate names tried in turn.
// Immediately, each name is placed as soon as it is found; staged, it is
// only reserved, and the copy is placed later with others (PlaceStaged).
class Transfer {
 public:
  Transfer(std::string name, OpenFolder folder, OpenFolder destination,
           const TransferOptions& options, TransferHost& host, bool staged,
           std::unique_ptr<Temporary> copy = nullptr)
      : name_(std::move(name)),
        folder_(std::move(folder)),
        destination_(std::move(destination)),
        options_(options),
        host_(host),
        staged_(staged),
        copy_(copy ? std::move(copy)
                   : std::make_unique<Temporary>(destination_)) {}

  // Made when asked for (messages, the confirmation), not for every copy.
  fs::path source() const { return folder_.path / name_; }
  const std::string& name() const { return name_; }
  const OpenFolder& folder() const { return folder_; }
  const OpenFolder& destination() const { return destination_; }
  const TransferOptions& options() const { return options_; }
  const struct stat& compared() const { return compared_; }

  // Tries `candidate` until it is placed (or reserved) or found taken by
  // another file. A name that keeps changing under our hands is given up
  // after a few tries, as if it were taken by a different file.
  Placement TryName(const std::string& candidate) {
    if (options_.names != nullptr) {
      if (const DestinationNames::Known* known =
              options_.names->Find(candidate)) {
        if (Differs(*known)) return Placement::kTaken;
        if (known->staged) return Placement::kNeedsFlush;
      }
    }
    for (int tries = 0; tries < 16; ++tries) {
      const bool presumed_free =
          options_.names != nullptr && options_.names->PresumedFree(candidate);
      if (presumed_free ||
          !Taken(destination_.fd, candidate, destination_.path)) {
        if (staged_) {
          ReadyCopy();
          Remember(candidate, true);
          return Placement::kCopied;
        }
        if (ReadyCopy().PlaceAsNew(candidate)) {
          Remember(candidate, false);
          return Placement::kCopied;
        }
        // Taken meanwhile: look at what is there now.
        if (options_.names != nullptr) options_.names->Forget(candidate);
        continue;
      }
      switch (OverwriteIdentical(candidate)) {
        case Overwrite::kDone:
          Remember(candidate, staged_);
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

  // Tries the names in turn from `names`' current one until one takes the
  // copy (placed, or reserved when staging) or the user stops. Names the run
  // knows to hold another file are gone past without a look at the disk.
  Placement Search(CandidateNames& names) {
    DestinationNames* const known = options_.names;
    for (;; names.Next(folder_.path)) {
      if (known != nullptr) {
        const DestinationNames::Known* held =
            known->numbered().Get(names.name(), names.Number());
        if (held != nullptr && Differs(*held)) continue;
      }
      const Placement placement = TryName(names.Current());
      if (placement != Placement::kTaken) return placement;
      if (known != nullptr) {
        known->numbered().Note(names.name(), names.Number(),
                               known->Find(names.Current()));
      }
    }
  }

  // Places the copy under the first name that takes it, from `name_` on.
  Placement PlaceNow(CandidateNames& names) {
    staged_ = false;
    return Search(names);
  }

  FileVersion CopiedFrom() const { return VersionOf(copy_->copied_from()); }
  const std::optional<ContentHash>& Hash() const { return copy_->hash(); }
  Temporary& copy() { return *copy_; }

 private:
  enum class Overwrite { kDone, kRefused, kRetry, kStopped };

  // The copy, made (again) when it is missing or the source changed since.
  Temporary& ReadyCopy() {
    if (!copy_->present() || !copy_->SourceUnchanged()) {
      copy_->Create(folder_, name_, options_.hash, !staged_);
    }
    return *copy_;
  }

  // Whether a name the run knows holds a file of another size or content.
  // The copy taken is used as it is: whether its source changed since is
  // asked once a name is found, not at every name gone past.
  bool Differs(const DestinationNames::Known& known) {
    if (!copy_->present() && !copy_->kept()) ReadyCopy();
    return known.size != copy_->copied_from().st_size ||
           (known.hash && copy_->hash() && *known.hash != *copy_->hash());
  }

  void Remember(const std::string& candidate, bool staged) {
    if (options_.names == nullptr) return;
    options_.names->Remember(
        candidate, {static_cast<int64_t>(copy_->copied_from().st_size),
                    copy_->hash(), staged});
  }

  // Remembers the size, and for a file as long as the incoming one its
  // hash, of a file found to be another: the next picture of that name and
  // size is told apart from it without reading it again.
  void RememberOther(const std::string& candidate) {
    if (options_.names == nullptr) return;
    UniqueFd other(OpenForReading(destination_.fd, candidate, false));
    struct stat st;
    if (!other || fstat(other.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::optional<ContentHash> hash;
    if (options_.hash && st.st_size == copy_->copied_from().st_size) {
      ContentHasher hasher(true);
      HashWhole(other.get(), hasher,
                [&] { return "cannot read " + Quote(destination_.path); });
      hash = hasher.Digest();
    }
    options_.names->Remember(candidate, {st.st_size, hash, false});
  }

  // The name the copy takes when `candidate` is refused, as the destination
  // stands now: the first numbered name after it that no file holds. Asked
  // only at the confirmation, so the numbers before it are made afresh.
  std::string RenameAs(const std::string& candidate) const {
    const size_t name_max = NameMax(destination_.fd);
    int64_t number = 0;
    // A family of a million names is past reading in a question.
    constexpr int64_t kFarthest = 1000000;
    while (number < kFarthest && candidate != name_ &&
           CandidateName(name_, number + 1, name_max) != candidate) {
      ++number;
    }
    if (candidate != name_) ++number;
    for (int64_t n = number + 1; n <= number + kFarthest; ++n) {
      std::string next = CandidateName(name_, n, name_max);
      const bool known =
          options_.names != nullptr && options_.names->Find(next) != nullptr;
      if (!known && !Taken(destination_.fd, next, destination_.path)) {
        return next;
      }
    }
    return {};
  }

  // Replaces `candidate` when it holds exactly the incoming bytes and the
  // user agrees (staged: reserves the replacement); kRetry when the files
  // changed under our hands.
  Overwrite OverwriteIdentical(const std::string& candidate) {
    const fs::path target = destination_.path / candidate;
    struct stat compared_source;
    const Temporary::ComparedAhead* ahead = copy_->compared_ahead(candidate);
    bool same = false;
    if (ahead != nullptr &&
        StillSameEntry(destination_.fd, candidate, ahead->target)) {
      // Still the very file found the same ahead of this turn; whether the
      // source is the one compared is checked against the copy below.
      compared_ = ahead->target;
      compared_source = ahead->source;
      same = true;
    } else if (copy_->kept()) {
      copy_->Discard();  // kept for a file that is there no longer
    }
    if (!same && !copy_->present()) {
      switch (copy_->Keep(folder_, name_, candidate, options_.hash)) {
        case Temporary::Keeping::kKept:
          compared_ = copy_->compared_ahead(candidate)->target;
          compared_source = copy_->copied_from();
          same = true;
          break;
        case Temporary::Keeping::kDiffers:
          RememberOther(candidate);
          return Overwrite::kRefused;
        case Temporary::Keeping::kNotHere:
          break;
      }
    }
    if (!same && !CompareFiles(folder_.fd, name_, destination_.fd, candidate,
                               &compared_, &compared_source)) {
      RememberOther(candidate);
      return Overwrite::kRefused;
    }
    RefuseCopyOntoItself(folder_.fd, name_, target, compared_);
    const bool asked = options_.confirm_overwrite == 1;
    if (asked) {
      switch (host_.ConfirmOverwriteRenaming(source(), target,
                                             RenameAs(candidate))) {
        case OverwriteAnswer::kOverwrite:
          break;
        case OverwriteAnswer::kRename:
          return Overwrite::kRefused;
        case OverwriteAnswer::kStop:
          return Overwrite::kStopped;
      }
    }
    if (copy_->kept()) {
      // The source and the file there were just found to be the ones
      // compared, but the dialog may have been open for minutes.
      if (asked && (!copy_->SourceUnchanged() ||
                    !StillSameEntry(destination_.fd, candidate, compared_))) {
        copy_->Discard();
        return Overwrite::kRetry;
      }
      if (copy_->UpdateKept(!staged_)) return Overwrite::kDone;
      copy_->Discard();  // refused: a copy replaces it after all
    }
    Temporary& copy = ReadyCopy();
    if (VersionOf(copy.copied_from()) != VersionOf(compared_source)) {
      // The copy is not of the bytes that were found equal: the picture was
      // edited while the dialog was open, or since the copy was taken.
      // Replacing the old file with it could lose the one copy of what it
      // held; copy afresh and test again.
      copy.Discard();
      return Overwrite::kRetry;
    }
    if (staged_) return Overwrite::kDone;
    if (!StillSameEntry(destination_.fd, candidate, compared_)) {
      return Overwrite::kRetry;
    }
    copy.PlaceOver(candidate);
    return Overwrite::kDone;
  }

  const std::string name_;
  const OpenFolder folder_;
  const OpenFolder destination_;
  const TransferOptions options_;
  TransferHost& host_;
  bool staged_;
  std::unique_ptr<Temporary> copy_;
  struct stat compared_ = {};
};

// The pictures of the destination itself stay where they are, whether the
// run reached it under the same text or under another (a link, "..", a
// doubled separator): copying them would only make numbered twins.
bool InDestination(const OpenFolder& folder, const OpenFolder& destination) {
  if (destination.fd < 0) return false;
  struct stat a, b;
  return fstat(folder.fd, &a) == 0 && fstat(destination.fd, &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` has the form of this program's temporary copies exactly:
// the prefix, a process number, "-", a counter, nothing else.
bool IsTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) {
    return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    if (i != dash && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

}  // namespace

FileVersion VersionOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size),
          st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

std::string DestinationNames::Key(const std::string& name) const {
  return folds_case_ ? FoldedName(name) : name;
}

const DestinationNames::Known* DestinationNames::Find(
    const std::string& name) const {
  auto it = known_.find(Key(name));
  return it == known_.end() ? nullptr : &it->second;
}

void DestinationNames::Remember(const std::string& name, const Known& known) {
  known_[Key(name)] = known;
}

void DestinationNames::Forget(const std::string& name) {
  const std::string key = Key(name);
  known_.erase(key);
  numbered_.Clear();
  if (listed_) doubted_.insert(key);
}

bool ListedNames::Holds(const std::string& name) const {
  return keys_.contains(folds_case_ ? FoldedName(name) : name);
}

void DestinationNames::ListedFrom(int folder_fd) {
  // Past this many names the listing would cost more memory than the
  // lookups it saves are worth.
  constexpr size_t kMaxListed = size_t{1} << 20;
  listed_.reset();
  doubted_.clear();
  // A description of its own: a listing through a duplicate would move the
  // position of the folder descriptor that others list through.
  const int fd = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  std::unordered_set<std::string> names;
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    if (names.size() >= kMaxListed) {
      complete = false;
      break;
    }
    names.insert(Key(entry->d_name));
  }
  closedir(dir);
  if (complete) {
    listed_ =
        std::make_shared<const ListedNames>(folds_case_, std::move(names));
  }
}

bool DestinationNames::PresumedFree(const std::string& name) const {
  if (!listed_) return false;
  const std::string key = Key(name);
  return !listed_->Holds(name) && !known_.contains(key) &&
         !doubted_.contains(key);
}

std::string DryRunPlan::Key(const std::string& name) const {
  return folds_case_ ? FoldedName(name) : name;
}

const DryRunPlan::Placed* DryRunPlan::Find(const std::string& name) const {
  auto it = placed_.find(Key(name));
  return it == placed_.end() ? nullptr : &it->second;
}

void DryRunPlan::Place(const std::string& name, const fs::path& source,
                       int64_t size) {
  Placed& placed = placed_[Key(name)];
  // An overwrite keeps the name the folder already shows.
  if (placed.name.empty()) placed.name = name;
  placed.source = source;
  placed.size = size;
}

std::vector<DryRunPlan::Placed> DryRunPlan::All() const {
  std::vector<Placed> all;
  all.reserve(placed_.size());
  for (const auto& [key, placed] : placed_) all.push_back(placed);
  return all;
}

bool IsSameFile(const fs::path& source, const fs::path& target) {
  return CompareFiles(AT_FDCWD, source.native(), AT_FDCWD, target.native(),
                      nullptr);
}

void RemoveStaleTemporaries(const OpenFolder& destination) {
  const int fd = fcntl(destination.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  rewinddir(dir);
  while (const struct dirent* entry = readdir(dir)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      // Not what a copy is, but under a copy's name: a leftover all the same.
      unlinkat(fd, entry->d_name, 0);
      continue;
    }
    if (!S_ISREG(st.st_mode))
      continue;  // a folder under the prefix is not ours
    UniqueFd copy(
        openat(fd, entry->d_name,
               O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!copy) continue;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Locked by its writer: a live run's copy, whatever process namespace it
    // runs in.
    if (fcntl(copy.get(), F_OFD_SETLK, &lock) != 0) continue;
    unlinkat(fd, entry->d_name, 0);
  }
  closedir(dir);
}

struct StagedCopy::Impl {
  std::unique_ptr<Transfer> transfer;
  std::string target_name;
  bool overwrite = false;
};

StagedCopy::StagedCopy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StagedCopy::StagedCopy(StagedCopy&&) noexcept = default;
StagedCopy& StagedCopy::operator=(StagedCopy&&) noexcept = default;
StagedCopy::~StagedCopy() = default;

struct AheadCopy::Impl {
  std::unique_ptr<Temporary> copy;
  int destination_fd = -1;
};

AheadCopy::AheadCopy(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AheadCopy::AheadCopy(AheadCopy&&) noexcept = default;
AheadCopy& AheadCopy::operator=(AheadCopy&&) noexcept = default;
AheadCopy::~AheadCopy() = default;

struct AheadCopyAccess {
  // The copy, when it was made into `destination` from the very file now
  // at `name` of `folder` (the same file, unchanged since); else none, and
  // the copy goes.
  static std::unique_ptr<Temporary> TakeOver(AheadCopy ahead,
                                             const std::string& name,
                                             const OpenFolder& folder,
                                             const OpenFolder& destination) {
    std::unique_ptr<Temporary>& copy = ahead.impl_->copy;
    struct stat now;
    if (ahead.impl_->destination_fd != destination.fd ||
        (!copy->present() && !copy->kept()) ||
        fstatat(folder.fd, name.c_str(), &now, 0) != 0 ||
        VersionOf(now) != VersionOf(copy->copied_from())) {
      return nullptr;
    }
    return std::move(copy);
  }
};

std::optional<AheadCopy> CopyAhead(const std::string& name,
                                   const OpenFolder& folder,
                                   const OpenFolder& destination, bool hash,
                                   bool& out_of_space,
                                   const ListedNames* listed) {
  out_of_space = false;
  auto impl = std::make_unique<AheadCopy::Impl>();
  impl->destination_fd = destination.fd;
  try {
    impl->copy = std::make_unique<Temporary>(destination);
    const bool held = listed != nullptr && listed->Holds(name);
    Temporary::Keeping keeping = Temporary::Keeping::kNotHere;
    if (held) keeping = impl->copy->Keep(folder, name, name, hash);
    if (keeping != Temporary::Keeping::kKept) {
      impl->copy->Create(folder, name, hash, false);
      if (keeping == Temporary::Keeping::kNotHere && held) {
        impl->copy->CompareAhead(folder, name);
      }
    }
    return AheadCopy(std::move(impl));
  } catch (...) {
    out_of_space = CurrentFailure().number == err::kDiskFull;
    return std::nullopt;
  }
}

Staging StageTransfer(const std::string& name, const OpenFolder& folder,
                      const OpenFolder& destination,
                      const TransferOptions& options, TransferHost& host,
                      std::optional<AheadCopy> ahead) {
  Staging staging;
  if (destination.fd < 0) {
    // Every name would look taken in a folder that is not open.
    throw VeskError(err::kPathFileAccess,
                    Quote(destination.path) + " is not open; nothing placed");
  }
  if (InDestination(folder, destination)) return staging;
  std::unique_ptr<Temporary> copy;
  if (ahead) {
    copy =
        AheadCopyAccess::TakeOver(std::move(*ahead), name, folder, destination);
  }
  auto transfer = std::make_unique<Transfer>(name, folder, destination, options,
                                             host, true, std::move(copy));
  CandidateNames names(name, NameMaxIn(destination.fd, options.names));
  const Placement placement = transfer->Search(names);
  switch (placement) {
    case Placement::kStopped:
      staging.action = TransferAction::kStopped;
      return staging;
    case Placement::kNeedsFlush:
      staging.must_place_staged_first = true;
      return staging;
    default:
      break;
  }
  auto impl = std::make_unique<StagedCopy::Impl>();
  impl->transfer = std::move(transfer);
  impl->target_name = names.Current();
  impl->overwrite = placement == Placement::kOverwritten;
  staging.action =
      impl->overwrite ? TransferAction::kOverwritten : TransferAction::kCopied;
  staging.target = destination.path / impl->target_name;
  staging.size =
      static_cast<int64_t>(impl->transfer->copy().copied_from().st_size);
  staging.copy.emplace(StagedCopy(std::move(impl)));
  return staging;
}

namespace {

// Gives a staged copy, already on disk, its name: the one reserved, unless
// something took it meanwhile (then false). Touches the files only, never
// the names' memory: this may run beside the staging of more copies.
bool PlaceOnDisk(StagedCopy::Impl& staged, LetGo& let_go) {
  Transfer& transfer = *staged.transfer;
  const OpenFolder& destination = transfer.destination();
  Temporary& copy = transfer.copy();
  // An identical file kept in place got the copy's times when it was
  // staged.
  if (copy.kept()) {
    copy.Placed(&let_go.copies);
    return true;
  }
  // A source changed since its copy was taken has no complete copy yet; an
  // overwrite decided on its earlier bytes is decided again, for the file
  // there may now hold the only copy of them.
  if (!copy.SourceUnchanged()) {
    if (staged.overwrite) return false;
    copy.Create(transfer.folder(), transfer.name(), transfer.options().hash,
                true);
  }
  if (!staged.overwrite) {
    return copy.PlaceAsNew(staged.target_name, &let_go.copies);
  }
  // The file to be replaced, held open while it is checked and replaced.
  UniqueFd old(openat(destination.fd, staged.target_name.c_str(),
                      O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat now;
  if (!old && errno != ENOENT) {
    ThrowErrno(errno,
               "cannot open " + Quote(destination.path / staged.target_name));
  }
  if (!old || fstat(old.get(), &now) != 0 || !S_ISREG(now.st_mode) ||
      VersionOf(now) != VersionOf(transfer.compared())) {
    return false;
  }
  copy.PlaceOver(staged.target_name, &let_go.copies);
  let_go.replaced.push_back(std::move(old));
  return true;
}

// The folders names were given in, each once.
void NoteFolder(std::vector<OpenFolder>& folders, const OpenFolder& folder) {
  if (std::none_of(folders.begin(), folders.end(),
                   [&](const OpenFolder& f) { return f.fd == folder.fd; })) {
    folders.push_back(folder);
  }
}

// Makes the new names in `folders` survive a power cut, which must come
// before the run counts the copies and, above all, before their sources
// may go; the failure when one cannot.
std::optional<Failure> MakeNamesDurable(
    const std::vector<OpenFolder>& folders) {
  for (const OpenFolder& folder : folders) {
    if (fsync(folder.fd) != 0 && errno != EINVAL) {
      return Failure{
          ErrorNumberForErrno(errno),
          "cannot write " + Quote(folder.path) + ": " + ErrnoText(errno)};
    }
  }
  return std::nullopt;
}

TransferOutcome OutcomeOf(Transfer& transfer, bool overwrote,
                          const std::string& target) {
  std::optional<ReplacedFile> replaced;
  if (overwrote) {
    const struct stat& old = transfer.compared();
    replaced = ReplacedFile{old.st_mode & 07777, old.st_mtim.tv_sec,
                            old.st_mtim.tv_nsec};
  }
  return {overwrote ? TransferAction::kOverwritten : TransferAction::kCopied,
          transfer.destination().path / target, transfer.CopiedFrom(),
          transfer.Hash(), replaced};
}

}  // namespace

int StagedCopy::FileDescriptor() const {
  return impl_->transfer->copy().FileDescriptor();
}

bool FlushStaged(int destination_fd, const std::vector<int>& copy_fds) {
  // One flush for the whole batch where the file system takes it: the
  // copies reach the disk together, each still under its hidden name. A
  // copy on another volume (a folder mounted inside the destination) is
  // flushed by itself.
  struct stat destination;
  const bool together = copy_fds.size() > 1 &&
                        fstat(destination_fd, &destination) == 0 &&
                        syncfs(destination_fd) == 0;
  for (const int fd : copy_fds) {
    struct stat st;
    if (together && fstat(fd, &st) == 0 && st.st_dev == destination.st_dev) {
      continue;
    }
    if (fsync(fd) != 0) return false;
  }
  return true;
}

std::vector<GivenName> GiveStagedNames(std::vector<StagedCopy>& copies,
                                       const OpenFolder& destination,
                                       bool flushed, LetGo& let_go) {
  std::vector<GivenName> given(copies.size());
  if (copies.empty()) return given;
  if (!flushed) {
    std::vector<int> fds;
    fds.reserve(copies.size());
    for (const StagedCopy& copy : copies) fds.push_back(copy.FileDescriptor());
    flushed = FlushStaged(destination.fd, fds);
  }
  std::vector<OpenFolder> folders;  // where names were given
  for (size_t i = 0; i < copies.size(); ++i) {
    StagedCopy::Impl& staged = *copies[i].impl_;
    try {
      if (!flushed) staged.transfer->copy().Flush();
      if (PlaceOnDisk(staged, let_go)) {
        given[i] =
            OutcomeOf(*staged.transfer, staged.overwrite, staged.target_name);
      }
      NoteFolder(folders, staged.transfer->destination());
    } catch (...) {
      given[i] = CurrentFailure();
    }
  }
  if (const std::optional<Failure> failure = MakeNamesDurable(folders)) {
    for (GivenName& result : given) result = *failure;
  }
  return given;
}

std::vector<PlacedOrFailed> SettleStaged(std::vector<StagedCopy>& copies,
                                         std::vector<GivenName> given) {
  std::vector<PlacedOrFailed> results(copies.size());
  std::vector<OpenFolder> folders;  // where names were given again
  for (size_t i = 0; i < copies.size(); ++i) {
    StagedCopy::Impl& staged = *copies[i].impl_;
    Transfer& transfer = *staged.transfer;
    DestinationNames* const names = transfer.options().names;
    try {
      if (given[i]) {
        if (names != nullptr && std::holds_alternative<Failure>(*given[i])) {
          names->Forget(staged.target_name);
        } else if (names != nullptr) {
          names->Remember(
              staged.target_name,
              {static_cast<int64_t>(transfer.copy().copied_from().st_size),
               transfer.copy().hash(), false});
        }
        results[i] = std::move(*given[i]);
        continue;
      }
      // Something took the name meanwhile: the names are tried again.
      if (names != nullptr) names->Forget(staged.target_name);
      const OpenFolder& into = transfer.destination();
      CandidateNames candidates(transfer.name(), NameMaxIn(into.fd, names));
      const Placement placement = transfer.PlaceNow(candidates);
      if (placement != Placement::kCopied &&
          placement != Placement::kOverwritten) {
        throw VeskError(err::kPathFileAccess,
                        "no name could be given to the copy of " +
                            Quote(transfer.source()));
      }
      results[i] = OutcomeOf(transfer, placement == Placement::kOverwritten,
                             candidates.Current());
      NoteFolder(folders, into);
    } catch (...) {
      if (names != nullptr) names->Forget(staged.target_name);
      results[i] = CurrentFailure();
    }
  }
  if (const std::optional<Failure> failure = MakeNamesDurable(folders)) {
    for (size_t i = 0; i < results.size(); ++i) {
      if (!given[i]) results[i] = *failure;
    }
  }
  copies.clear();
  return results;
}

std::vector<PlacedOrFailed> PlaceStaged(std::vector<StagedCopy>& copies,
                                        const OpenFolder& destination,
                                        bool flushed) {
  LetGo let_go;
  std::vector<GivenName> given =
      GiveStagedNames(copies, destination, flushed, let_go);
  return SettleStaged(copies, std::move(given));
}

TransferOutcome TransferFile(const std::string& name, const OpenFolder& folder,
                             const OpenFolder& destination,
                             const TransferOptions& options,
                             TransferHost& host) {
  Staging staging = StageTransfer(name, folder, destination, options, host);
  if (staging.must_place_staged_first) {
    throw VeskError(err::kInternalError, "a staged copy holds a name of " +
                                             Quote(folder.path / name));
  }
  if (!staging.copy) {
    return {staging.action, {}, std::nullopt, std::nullopt, std::nullopt};
  }
  std::vector<StagedCopy> one;
  one.push_back(std::move(*staging.copy));
  PlacedOrFailed result = std::move(PlaceStaged(one, destination, false)[0]);
  if (const Failure* failure = std::get_if<Failure>(&result)) {
    throw VeskError(failure->number, failure->message);
  }
  return std::get<TransferOutcome>(result);
}

TransferOutcome PredictTransfer(const std::string& name,
                                const OpenFolder& folder,
                                const OpenFolder& destination,
                                DryRunPlan& plan) {
  if (InDestination(folder, destination)) return {};
  const fs::path source = folder.path / name;
  struct stat source_stat;
  const int64_t size = fstatat(folder.fd, name.c_str(), &source_stat, 0) == 0
                           ? source_stat.st_size
                           : -1;
  CandidateNames names(name, NameMax(destination.fd));
  for (;; names.Next(source)) {
    // A name the plan gave a file of another size cannot be overwritten.
    if (const DryRunPlan::Placed* gone_past =
            plan.numbered().Get(name, names.Number());
        gone_past != nullptr && gone_past->size != size) {
      continue;
    }
    const std::string& candidate = names.Current();
    const fs::path target = destination.path / candidate;
    const DryRunPlan::Placed* held = plan.Find(candidate);
    std::optional<TransferAction> action;
    struct stat compared;
    if (held == nullptr &&
        (destination.fd < 0 ||
         !Taken(destination.fd, candidate, destination.path))) {
      action = TransferAction::kWouldCopy;
    } else if (held != nullptr) {
      // The copy it would have placed holds the bytes of its source, which
      // may be a link to a file like this one.
      if (held->size == size &&
          CompareFiles(folder.fd, name, AT_FDCWD, held->source.native(),
                       nullptr, nullptr, true)) {
        action = TransferAction::kWouldOverwrite;
      }
    } else if (CompareFiles(folder.fd, name, destination.fd, candidate,
                            &compared)) {
      RefuseCopyOntoItself(folder.fd, name, target, compared);
      action = TransferAction::kWouldOverwrite;
    }
    if (action) {
      plan.Place(candidate, source, size);
      return {*action, target, std::nullopt, std::nullopt, std::nullopt};
    }
    plan.numbered().Note(name, names.Number(), held);
  }
}

namespace {

// Gives up the read lease on the source, however its removal ends.
class Lease {
 public:
  explicit Lease(int fd) : fd_(fd) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (fd_ >= 0) fcntl(fd_, F_SETLEASE, F_UNLCK);
  }

 private:
  int fd_;
};

}  // namespace

void RemoveCopiedSource(const OpenFolder& folder, const std::string& name,
                        const FileVersion& copied_from,
                        const std::optional<ContentHash>& copied_hash,
                        const std::function<void()>& remove) {
  // From the check to the removal the file is held under a read lease:
  // one cannot be had while anybody has the file open for writing, and
  // while it holds, an open for writing waits until it goes, which is
  // after the name. So the bytes removed are the bytes copied, whatever
  // another program writes meanwhile. Where no lease can be had (a file of
  // another owner, a file system without leases), the check and the
  // removal follow each other as closely as they can.
  UniqueFd held(OpenForReading(folder.fd, name, true));
  bool leased = false;
  if (held) {
    // A lease's break is told by a signal, SIGIO unless another is set,
    // and SIGIO ends a process that does not catch it; SIGURG is ignored
    // unless caught. Nothing here needs the news: the lease goes at once.
    fcntl(held.get(), F_SETSIG, SIGURG);
    leased = fcntl(held.get(), F_SETLEASE, F_RDLCK) == 0;
    if (!leased && errno == EAGAIN) {
      throw VeskError(err::kPathFileAccess,
                      Quote(folder.path / name) + " is open for writing; kept");
    }
  }
  const Lease lease(leased ? held.get() : -1);
  // A change time that only this process's removal of another name of
  // the file moved is no change, while the file still holds the bytes
  // copied: a writer that restored the modification time is caught by
  // those.
  struct stat now, under_lease;
  const bool unchanged =
      fstatat(folder.fd, name.c_str(), &now, 0) == 0 &&
      (VersionOf(now) == copied_from ||
       (held && copied_hash && Deletions().Explain(copied_from, now) &&
        HoldsBytes(held.get(), *copied_hash))) &&
      (!leased || (fstat(held.get(), &under_lease) == 0 &&
                   VersionOf(under_lease) == VersionOf(now)));
  if (!unchanged) {
    throw VeskError(
        err::kPathFileAccess,
        Quote(folder.path / name) + " changed while it was copied; kept");
  }
  remove();
  // The file's other names now show the change time this removal gave it.
  struct stat after;
  if (held && fstat(held.get(), &after) == 0) Deletions().Note(after);
}

void DeleteSource(const OpenFolder& folder, const std::string& name,
                  const FileVersion& copied_from,
                  const std::optional<ContentHash>& copied_hash) {
  RemoveCopiedSource(folder, name, copied_from, copied_hash, [&] {
    if (unlinkat(folder.fd, name.c_str(), 0) != 0) {
      ThrowErrno(errno, "cannot delete " + Quote(folder.path / name));
    }
  });
}

}  // namespace vesk
