/*
 * Decides whether two files hold the same bytes, cheapest evidence first: type and size by name,
 * the same again on the opened files, then device and inode, and last the contents read in step. A
 * second hard link of the source therefore compares as equal, so a separate check, given the stat
 * of the compared file, has to refuse a copy onto it. Folders are matched by device and inode too,
 * so the spelling of a path plays no part.
 */
#include "transfer/same_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"
#include "fileutil/unique_fd.h"
#include "transfer/file_access.h"

namespace vesk {

namespace fs = std::filesystem;

namespace transfer {

bool SameBytes(int a, int b, off_t size, ContentHasher* hasher) {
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
    // Added only after the chunk matched, so after a false result the hasher holds just the equal
    // front of the file.
    if (hasher != nullptr) {
      hasher->Add(buffers.a.get(), static_cast<size_t>(na));
    }
    at += na;
  }
}

bool CompareFiles(int source_dir, const std::string& source_name,
                  int target_dir, const std::string& target_name,
                  struct stat* target_stat, struct stat* source_stat,
                  bool target_may_be_link) {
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
  // The names may lead to other files since the first look, so type and size are taken again from
  // the descriptors that are read.
  struct stat sa, sb;
  if (fstat(a.get(), &sa) != 0 || fstat(b.get(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) ||
      sa.st_size != sb.st_size) {
    return false;
  }
  // Filled before the bytes are compared, so they may be set on false as well.
  if (target_stat != nullptr) *target_stat = sb;
  if (source_stat != nullptr) *source_stat = sa;
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return true;

  return SameBytes(a.get(), b.get(), sa.st_size);
}

void RefuseCopyOntoItself(int source_dir, const std::string& source_name,
                          const fs::path& target, const struct stat& compared) {
  struct stat s;
  // Follows a link, so a source that links to the target is refused too.
  if (fstatat(source_dir, source_name.c_str(), &s, 0) == 0 &&
      s.st_dev == compared.st_dev && s.st_ino == compared.st_ino) {
    throw VeskError(err::kPathFileAccess,
                    Quote(target) + " is the source file itself");
  }
}

bool InDestination(const OpenFolder& folder, const OpenFolder& destination) {
  if (destination.fd < 0) return false;
  struct stat a, b;
  return fstat(folder.fd, &a) == 0 && fstat(destination.fd, &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace transfer

// The order matters: a link as the source is followed, while a link as the target gives false.
bool IsSameFile(const fs::path& source, const fs::path& target) {
  return transfer::CompareFiles(AT_FDCWD, source.native(), AT_FDCWD,
                                target.native(), nullptr);
}

}  // namespace vesk
