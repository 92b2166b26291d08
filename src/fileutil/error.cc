/*
 * Sorts errno values from failed system calls into the few numbers users see, and throws them as
 * VeskError with the system's own text.
 */
#include "fileutil/error.h"

#include <cerrno>
#include <cstring>

namespace vesk {

int ErrorNumberForErrno(int errno_value) noexcept {
  switch (errno_value) {
    case ENOENT:
      return err::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return err::kPathNotFound;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return err::kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return err::kPermissionDenied;
    case EIO:
      return err::kDeviceIo;
    // Any errno not listed above, EMFILE for example, becomes 75, which IsSilentError counts as
    // silent; a new case here can therefore make a failure visible.
    default:
      return err::kPathFileAccess;
  }
}

void ThrowErrno(int errno_value, const std::string& what) {
  throw VeskError(ErrorNumberForErrno(errno_value),
                  what + ": " + std::strerror(errno_value));
}

}  // namespace vesk
