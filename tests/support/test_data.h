// The folder of the public test pictures, which ship with the sources in
// tests/data. A test that needs it starts with VESK_REQUIRE_TEST_DATA(): a
// build pointed at a folder without them fails that test with the reason,
// rather than failing later on a missing file or passing by skipping.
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

// Fails the current test, with the reason, when the public test pictures are
// absent. In a fixture's SetUp it fails every test of the fixture.
#define VESK_REQUIRE_TEST_DATA()                                           \
  do {                                                                     \
    if (const auto vesk_missing = ::vesk::test_support::MissingTestData()) \
      GTEST_FAIL() << *vesk_missing;                                       \
  } while (false)
