#include "transfer/temporary_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "transfer/file_access.h"
#include "transfer/place_new.h"
#include "transfer/same_file.h"
#include "transfer/source_removal.h"

namespace vesk {

namespace transfer {

namespace {

// Every temporary copy is named ".vesk-tmp-<pid>-<counter>". The leading dot
// keeps it out of the folder listing (a destination inside the target tree is
// listed like any other folder). Its writer holds a lock on it until it has
// its final name, so a later run tells a killed run's leftover (unlocked)
// from a copy another live process is writing right now.
constexpr std::string_view kTemporaryPrefix = ".vesk-tmp-";

// A source that changes while it is copied is copied again this many times
// before it counts as failed.
constexpr int kCopyTries = 3;

std::atomic<uint64_t> temporary_counter{0};

// The next hidden name of this process's copies.
std::string NextHiddenName() {
  static const pid_t self = getpid();
  return std::string(kTemporaryPrefix) + std::to_string(self) + "-" +
         std::to_string(temporary_counter.fetch_add(1));
}

// Locks the copy open as `fd`, for as long as it is open, against another
// run's clean-up. Where the file system offers no such locks, the copy goes
// unlocked: no worse than before.
void LockAgainstCleanUp(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &lock);
}

// The helpers below name what failed through `what()`, as HashWhole does.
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

// Whether copies without a name can be given one here: /proc must be
// there.
bool AnonymousFilesLinkable() {
  static const bool linkable = access("/proc/self/fd", X_OK) == 0;
  return linkable;
}

}  // namespace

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

void Temporary::Discard() {
  compared_ahead_.reset();
  // A copy without a name goes with its descriptor.
  if (present_ && !name_.empty()) unlinkat(destination_.fd, name_.c_str(), 0);
  present_ = false;
  kept_ = false;
  moving_ = false;
  out_.reset();
}

bool Temporary::TakeSource(const OpenFolder& folder, const std::string& name,
                           bool hash) {
  Discard();
  moved_ = false;
  // Not through a link: the rename would move the link, not the picture.
  UniqueFd source(OpenForReading(folder.fd, name, false));
  struct stat st, into;
  if (!source || fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_nlink != 1 || fstat(destination_.fd, &into) != 0 ||
      st.st_dev != into.st_dev) {
    return false;
  }
  hash_.reset();
  if (hash) {
    ContentHasher hasher(true);
    HashWhole(source.get(), hasher,
              [&] { return "cannot read " + Quote(folder.path / name); });
    struct stat after;
    if (fstat(source.get(), &after) != 0 || VersionOf(after) != VersionOf(st)) {
      return false;  // written meanwhile: copied as usual
    }
    hash_ = hasher.Digest();
  }
  source_ = std::move(source);
  copied_from_ = st;
  moving_from_ = folder;
  moving_name_ = name;
  moving_ = true;
  present_ = true;
  return true;
}

bool Temporary::MoveInto(const std::string& target,
                         std::vector<UniqueFd>* let_go) {
  bool taken = false;
  bool refused = false;
  RemoveCopiedSource(
      moving_from_, moving_name_, VersionOf(copied_from_), hash_,
      [&] {
        if (renameat2(moving_from_.fd, moving_name_.c_str(), destination_.fd,
                      target.c_str(), RENAME_NOREPLACE) == 0) {
          return;
        }
        // Two volumes after all (a folder mounted between), or a file
        // system without the no-replace rename: the copy's way instead.
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS) {
          refused = true;
        } else if (errno == EEXIST) {
          taken = true;
        } else {
          ThrowPlacing(target);
        }
      },
      source_.get());
  if (taken) return false;
  if (refused) {
    const bool hash = hash_.has_value();
    Create(moving_from_, moving_name_, hash, true);
    return PlaceAsNew(target, let_go);
  }
  moving_ = false;
  moved_ = true;
  Placed(let_go);
  return true;
}

void Temporary::Create(const OpenFolder& folder, const std::string& name,
                       bool hash, bool durable) {
  const auto source = [&] { return folder.path / name; };
  source_ = UniqueFd(OpenForReading(folder.fd, name, true));
  if (!source_) ThrowErrno(errno, "cannot open " + Quote(source()));
  const auto what = [&] {
    return "cannot copy " + Quote(source()) + " to " + Quote(destination_.path);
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

void Temporary::CompareAhead(const OpenFolder& folder,
                             const std::string& name) {
  struct stat target, source;
  if (!present_ ||
      !CompareFiles(folder.fd, name, destination_.fd, name, &target, &source)) {
    return;
  }
  compared_ahead_ = ComparedAhead{name, target, source};
  if (name_.empty()) NameHidden();
}

Temporary::Keeping Temporary::Keep(const OpenFolder& folder,
                                   const std::string& name,
                                   const std::string& target, bool hash) {
  Discard();
  if (!ProcessUmask() ||
      fgetxattr(destination_.fd, "system.posix_acl_default", nullptr, 0) >= 0) {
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

bool Temporary::UpdateKept(bool durable) {
  const struct timespec times[2] = {copied_from_.st_atim, copied_from_.st_mtim};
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

void Temporary::Flush() {
  if (fsync(FileDescriptor()) != 0) {
    ThrowErrno(errno, "cannot write " + Quote(destination_.path / name_));
  }
}

bool Temporary::StillTheBytesCopied(const ContentHasher& hasher) {
  struct stat now, after;
  const std::optional<ContentHash> copied = hasher.Digest();
  if (!copied || fstat(source_.get(), &now) != 0 ||
      !ExplainedByOwnRemoval(VersionOf(copied_from_), now) ||
      !HoldsBytes(source_.get(), *copied) ||
      fstat(source_.get(), &after) != 0 || VersionOf(after) != VersionOf(now)) {
    return false;
  }
  copied_from_ = now;
  return true;
}

bool Temporary::SourceUnchanged() const {
  struct stat now;
  return fstat(source_.get(), &now) == 0 &&
         VersionOf(now) == VersionOf(copied_from_);
}

void Temporary::Placed(std::vector<UniqueFd>* let_go) {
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

bool Temporary::PlaceAsNew(const std::string& target,
                           std::vector<UniqueFd>* let_go) {
  if (moving_) return MoveInto(target, let_go);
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

void Temporary::PlaceOver(const std::string& target,
                          std::vector<UniqueFd>* let_go) {
  // A rename replaces in one step; a copy without a name gets a hidden one
  // for it.
  if (name_.empty()) NameHidden();
  if (renameat(destination_.fd, name_.c_str(), destination_.fd,
               target.c_str()) != 0) {
    ThrowPlacing(target);
  }
  Placed(let_go);
}

void Temporary::MakeEmpty(mode_t mode) {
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
      ThrowErrno(errno, "cannot create a file in " + Quote(destination_.path));
    }
  }
  for (;;) {
    name_ = NextHiddenName();
    out_ = UniqueFd(openat(destination_.fd, name_.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!out_) {
      if (errno == EEXIST) continue;
      ThrowErrno(errno, "cannot create a file in " + Quote(destination_.path));
    }
    present_ = true;
    LockAgainstCleanUp(out_.get());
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

int Temporary::LinkAnonymous(int dir, const std::string& name) const {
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

void Temporary::NameHidden() {
  for (;;) {
    std::string name = NextHiddenName();
    if (LinkAnonymous(destination_.fd, name) != 0) {
      if (errno == EEXIST) continue;
      ThrowErrno(errno, "cannot write " + Quote(destination_.path / name));
    }
    name_ = std::move(name);
    LockAgainstCleanUp(out_.get());
    return;
  }
}

void Temporary::ThrowPlacing(const std::string& target) {
  ThrowErrno(errno, "cannot write " + Quote(destination_.path / target));
}

}  // namespace transfer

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
    if (!transfer::IsTemporaryName(entry->d_name)) continue;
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

}  // namespace vesk
