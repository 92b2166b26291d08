#include "tests/support/test_data.h"

#include <system_error>

namespace vesk::test_support {

std::filesystem::path TestData() { return VESK_TESTDATA_DIR; }

std::optional<std::string> MissingTestData() {
  std::error_code ec;
  if (std::filesystem::is_directory(TestData(), ec)) return std::nullopt;
  return "the public test pictures are not at " + TestData().string() +
         " (configure with -DVESK_TESTDATA_DIR=<folder> to run this test)";
}

}  // namespace vesk::test_support
