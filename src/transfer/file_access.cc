/*
 * Gives the transfer its basic looks at files and its reads. A file's identity is a FileVersion
 * drawn from its stat, and StillSameEntry compares two of them to tell whether a name still leads
 * to the same unchanged file. OpenForReading and ReadFull report failure as -1 with errno set,
 * while Taken and ThrowUnlessRefusedByTheFile throw for errors that do not answer their question.
 */
#include "transfer/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <string>

#include "transfer/transfer.h"

namespace vesk {

// ctime stands beside mtime because a program can set mtime back after an edit, but cannot set
// ctime.
FileVersion VersionOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size),
          st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec,
          st.st_ctim.tv_nsec};
}

namespace transfer {

namespace fs = std::filesystem;

Buffers& ThreadBuffers() {
  thread_local Buffers buffers;
  return buffers;
}

std::string Quote(const fs::path& path) { return "\"" + path.string() + "\""; }

bool Taken(int dir_fd, const std::string& name, const fs::path& folder) {
  struct stat st;
  if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  if (errno == ENOENT) return false;
  ThrowErrno(errno, "cannot look at " + Quote(folder / name));
}

void ThrowUnlessRefusedByTheFile(int error, const std::string& path) {
  // ELOOP is what O_NOFOLLOW gives for a link.
  const bool refused_by_the_file =
      error == EACCES || error == EPERM || error == ELOOP || error == ENOENT ||
      error == ENXIO || error == ENODEV || error == ETXTBSY || error == EAGAIN;
  if (!refused_by_the_file) ThrowErrno(error, "cannot open " + path);
}

bool StillSameEntry(int dir_fd, const std::string& name,
                    const struct stat& compared) {
  struct stat now;
  if (fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return S_ISREG(now.st_mode) && VersionOf(now) == VersionOf(compared);
}

ssize_t ReadFull(int fd, char* buffer, size_t size, off_t offset) {
  size_t done = 0;
  // One pread may return less than asked: after 100 of 256 bytes the next asks for 156 at offset +
  // 100. Only a read of zero bytes, the end of the file, ends the loop short.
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

void AdviseSequential(int fd, off_t size) {
  if (size >= static_cast<off_t>(kCopyChunk)) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
}

int OpenForReading(int dir_fd, const std::string& name, bool follow_links) {
  return openat(dir_fd, name.c_str(),
                O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                    (follow_links ? 0 : O_NOFOLLOW));
}

std::optional<mode_t> ProcessUmask() {
  // Read once per process, so a later change of the mask is not seen. The field is octal: "0022"
  // gives 18.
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

}  // namespace transfer
}  // namespace vesk
