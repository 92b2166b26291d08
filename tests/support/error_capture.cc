/*
 * Runs the action in a try block whose one handler turns VeskError into its number.
 */
#include "tests/support/error_capture.h"

#include "base/error.h"

namespace vesk::test_support {

std::optional<int> ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const VeskError& e) {
    return e.number();
  }
  return std::nullopt;
}

}  // namespace vesk::test_support
