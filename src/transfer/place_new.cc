#include "transfer/place_new.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vesk {

bool PlaceUnderNewName(int from_dir, const std::string& from, int to_dir,
                       const std::string& to) {
  if (renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system refuses the flag: a hard link cannot replace anything
  // either.
  if (linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
    unlinkat(from_dir, from.c_str(), 0);
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return false;
  // Neither: test just before the rename.
  struct stat st;
  if (fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  if (errno != ENOENT) return false;
  return renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0;
}

}  // namespace vesk
