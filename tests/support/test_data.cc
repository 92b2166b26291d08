/*
 * Locates the test pictures through a path fixed at compile time.
 */
#include "tests/support/test_data.h"

#include <system_error>

namespace vesk::test_support {

std::filesystem::path TestData() { return VESK_TESTDATA_DIR; }

std::optional<std::string> MissingTestData() {
  std::error_code ec;
  // With `ec` passed, a failed lookup returns false and counts as missing instead of throwing.
  if (std::filesystem::is_directory(TestData(), ec)) return std::nullopt;
  return "the public test pictures are not at " + TestData().string() +
         " (they ship in tests/data; -DVESK_TESTDATA_DIR names another folder)";
}

}  // namespace vesk::test_support
