/*
 * Turns failures into the numbers users see. One switch maps errno values, and both the exception
 * translator and ThrowErrno go through it, so a failed system call gets the same number whether it
 * arrives as an errno or as a system_error.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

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
    case EMFILE:
    case ENFILE:
      return err::kTooManyFiles;
    case ENOMEM:
      return err::kOutOfMemory;
    default:
      return err::kPathFileAccess;
  }
}

Failure CurrentFailure() {
  try {
    // Rethrows the exception being handled; with none in flight this would end the program. The
    // handlers go from derived to base types, since std::exception placed earlier would catch them
    // all and lose their numbers.
    throw;
  } catch (const VeskError& e) {
    return {e.number(), e.what()};
  } catch (const std::filesystem::filesystem_error& e) {
    return {ErrorNumberForErrno(e.code().value()), e.what()};
  } catch (const std::system_error& e) {
    return {ErrorNumberForErrno(e.code().value()), e.what()};
  } catch (const std::bad_alloc&) {
    return {err::kOutOfMemory, "out of memory"};
  } catch (const std::exception& e) {
    return {err::kInternalError, e.what()};
  } catch (...) {
    return {err::kInternalError, "unknown failure"};
  }
}

std::string ErrnoText(int errno_value) {
  // GNU strerror_r returns the text, in buf or in a static table of its own.
  char buf[256];
  // The returned std::string copies the text before buf goes out of scope.
  return strerror_r(errno_value, buf, sizeof buf);
}

void ThrowErrno(int errno_value, const std::string& what) {
  throw VeskError(ErrorNumberForErrno(errno_value),
                  what + ": " + ErrnoText(errno_value));
}

}  // namespace vesk
