/*
 * Low-level file access for the undo: path clean-up, temporary names, hashing and copying, and
 * opening files and folders beneath one of the run's trees. A tree's top is opened once by
 * OpenTop, and OpenFolder then walks down from that descriptor, so OpenTop has to come first.
 * Failed opens return an empty descriptor with the cause in errno, which callers must read before
 * another call changes it.
 */
#include "journal/undo_files.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace vesk::undo_detail {

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunk = size_t{1} << 20;
// A file read: not through a link at its name, not blocking on a pipe put
// there.
constexpr int kFileFlags =
    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The same form as the run's temporaries (".vesk-tmp-<pid>-<counter>"), so
// that what a killed undo leaves behind is cleared as the run's leftovers
// are: by RemoveStaleTemporaries, which leaves alone any that a live
// process holds locked.
// The counter starts far from the run's own, which counts from 0 in the
// same process.
std::atomic<uint64_t> temporary_counter{uint64_t{1} << 40};

ssize_t ReadAt(int fd, char* buffer, size_t size, off_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, offset);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

// Drops the trailing slash that lexically_normal keeps: "/a/b/" has an empty filename and becomes
// "/a/b", while "/" stays as it is.
fs::path Normal(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (normal.filename().empty() && normal != normal.root_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

std::string TemporaryName() {
  return ".vesk-tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(temporary_counter.fetch_add(1));
}

// Reads by explicit offset, so the position of `fd` neither matters nor moves and the same
// descriptor can be hashed again. With `out` at 0 or above, the bytes hashed are also the bytes
// written there; a failure can leave `out` partly written.
std::optional<ContentHash> HashFile(int fd, int out) {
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

UniqueFd OpenFileAt(int folder, const std::string& name, struct stat& st) {
  UniqueFd fd(::openat(folder, name.c_str(), kFileFlags));
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    fd.reset();
    errno = EINVAL;
  }
  return fd;
}

bool Unchanged(const struct stat& now, const struct stat& then) {
  return now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
         now.st_size == then.st_size &&
         now.st_mtim.tv_sec == then.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == then.st_mtim.tv_nsec &&
         now.st_ctim.tv_sec == then.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == then.st_ctim.tv_nsec;
}

// The size, when known, is compared first, which spares reading a file that cannot match.
bool Holds(int fd, const struct stat& st, const Bytes& bytes) {
  if (bytes.size && *bytes.size != st.st_size) return false;
  const std::optional<ContentHash> hash = HashFile(fd);
  return hash && *hash == bytes.hash;
}

void RunTree::OpenTop() {
  top_fd_ = UniqueFd(::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  top_error_ = top_fd_ ? 0 : errno;
}

// Purely lexical, and false for the top itself: under "/p", "/p/a/../b" gives "b" and is held,
// "/p/../x" gives "../x" and is not.
bool RunTree::Holds(const fs::path& path) const {
  const fs::path relative = Normal(path).lexically_relative(top_);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

UniqueFd RunTree::OpenFolder(const fs::path& folder) const {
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
  // A duplicate, so that closing it during the walk leaves `top_fd_` open for later calls.
  UniqueFd fd(::fcntl(top_fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (top || !fd) return fd;
  for (const fs::path& part : normal.lexically_relative(top_)) {
    const int next = ::openat(fd.get(), part.c_str(), kFolderFlags);
    if (next < 0) {
      int error = errno;
      struct stat st;
      // ENOTDIR alone does not tell a link from a plain file, so a link is reported as ELOOP.
      if (error == ENOTDIR &&
          ::fstatat(fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode)) {
        error = ELOOP;
      }
      // Closing may change errno, so the saved error is put back afterwards.
      fd.reset();
      errno = error;
      return fd;
    }
    fd.reset(next);
  }
  return fd;
}

}  // namespace vesk::undo_detail
