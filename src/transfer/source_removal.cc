#include "transfer/source_removal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "fileutil/unique_fd.h"
#include "transfer/file_access.h"

namespace vesk {

namespace transfer {

namespace {

// The change times this process's own removals gave files that keep other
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

bool ExplainedByOwnRemoval(const FileVersion& copied, const struct stat& now) {
  return Deletions().Explain(copied, now);
}

bool HoldsBytes(int fd, const ContentHash& hash) {
  ContentHasher hasher(true);
  try {
    HashWhole(fd, hasher, [] { return std::string(); });
  } catch (const VeskError&) {
    return false;
  }
  return hasher.Digest() == hash;
}

}  // namespace transfer

using transfer::Deletions;
using transfer::HoldsBytes;
using transfer::Lease;
using transfer::OpenForReading;
using transfer::Quote;

void RemoveCopiedSource(const OpenFolder& folder, const std::string& name,
                        const FileVersion& copied_from,
                        const std::optional<ContentHash>& copied_hash,
                        const std::function<void()>& remove, int held_fd) {
  // From the check to the removal the file is held under a read lease:
  // one cannot be had while anybody has the file open for writing, and
  // while it holds, an open for writing waits until it goes, which is
  // after the name. So the bytes removed are the bytes copied, whatever
  // another program writes meanwhile. Where no lease can be had (a file of
  // another owner, a file system without leases), the check and the
  // removal follow each other as closely as they can.
  UniqueFd own;
  if (held_fd < 0) own = UniqueFd(OpenForReading(folder.fd, name, true));
  const int held = held_fd >= 0 ? held_fd : own.get();
  bool leased = false;
  if (held >= 0) {
    // A lease's break is told by a signal, SIGIO unless another is set,
    // and SIGIO ends a process that does not catch it; SIGURG is ignored
    // unless caught. Nothing here needs the news: the lease goes at once.
    fcntl(held, F_SETSIG, SIGURG);
    leased = fcntl(held, F_SETLEASE, F_RDLCK) == 0;
    if (!leased && errno == EAGAIN) {
      throw VeskError(err::kPathFileAccess,
                      Quote(folder.path / name) + " is open for writing; kept");
    }
  }
  const Lease lease(leased ? held : -1);
  // A change time that only this process's removal of another name of
  // the file moved is no change, while the file still holds the bytes
  // copied: a writer that restored the modification time is caught by
  // those.
  struct stat now, under_lease;
  const bool unchanged =
      fstatat(folder.fd, name.c_str(), &now, 0) == 0 &&
      (VersionOf(now) == copied_from ||
       (held >= 0 && copied_hash && Deletions().Explain(copied_from, now) &&
        HoldsBytes(held, *copied_hash))) &&
      (!leased || (fstat(held, &under_lease) == 0 &&
                   VersionOf(under_lease) == VersionOf(now)));
  if (!unchanged) {
    throw VeskError(
        err::kPathFileAccess,
        Quote(folder.path / name) + " changed while it was copied; kept");
  }
  remove();
  // The file's other names now show the change time this removal gave it.
  struct stat after;
  if (held >= 0 && fstat(held, &after) == 0) Deletions().Note(after);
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
