// The folder of the public test pictures, which lives beside the checkout and
// may be absent (a lone clone, a packaging build). A test that needs it
// starts with VESK_SKIP_WITHOUT_TEST_DATA(), so that it is skipped with the
// reason instead of failing on a missing file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vesk::test_support {

// The folder given to the build (VESK_TESTDATA_DIR).
std::filesystem::path TestData();

// Why the public test pictures cannot be used, or nothing when they can.
std::optional<std::string> MissingTestData();

}  // namespace vesk::test_support

// Skips the current test, with the reason, when the public test pictures are
// absent. In a fixture's SetUp it skips every test of the fixture.
#define VESK_SKIP_WITHOUT_TEST_DATA()                                      \
  do {                                                                     \
    if (const auto vesk_missing = ::vesk::test_support::MissingTestData()) \
      GTEST_SKIP() << *vesk_missing;                                       \
  } while (false)
