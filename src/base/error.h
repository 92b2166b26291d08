// The one error type of the core. Every failure carries a number in the
// classic numbering that the program shows to users; the run's trap decides
// by that number whether a failure is reported or passed over silently.
#pragma once

#include <stdexcept>
#include <string>

namespace vesk {

namespace err {
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kDivisionByZero = 11;  // also 0 / 0
inline constexpr int kFileNotFound = 53;
inline constexpr int kDeviceIo = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kPathNotFound = 76;
inline constexpr int kNoPicture = 481;
inline constexpr int kInternalError = 51;  // a failure that carries no number
inline constexpr int kTooManyFiles = 67;   // out of file descriptors
inline constexpr int kInconsistentPicture = 5003;
}  // namespace err

class VeskError : public std::runtime_error {
 public:
  VeskError(int number, const std::string& message)
      : std::runtime_error(message), number_(number) {}
  int number() const noexcept { return number_; }

 private:
  int number_;
};

// A failure as a value: what travels from a worker to the place where the
// run reports it, and what a front end shows.
struct Failure {
  int number = 0;
  std::string message;
};

// The failure of the exception in flight (call inside a catch block): a
// VeskError keeps its number, a system error takes the number of its errno,
// an allocation failure is 7, anything else 51.
Failure CurrentFailure();

// The number users see for a failed system call with this errno value.
int ErrorNumberForErrno(int errno_value) noexcept;

// The system's text for an errno value ("No such file or directory"), safe
// to call from any thread (strerror may share one buffer between threads).
std::string ErrnoText(int errno_value);

// Throws the VeskError for errno_value, its text naming `what`.
[[noreturn]] void ThrowErrno(int errno_value, const std::string& what);

// Failures the run counts without a message box: path or file access,
// no loadable picture, inconsistent picture data.
inline bool IsSilentError(int number) noexcept {
  return number == err::kPathFileAccess || number == err::kNoPicture ||
         number == err::kInconsistentPicture;
}

}  // namespace vesk
