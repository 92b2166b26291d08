// A temporary folder per test, with small helpers to lay out a tree in it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/files.h"

namespace vesk::testing_support {

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override { root_ = folder_.path(); }

  // Absolute path of `rel` inside the temporary folder.
  std::filesystem::path At(const std::string& rel) const {
    return rel.empty() ? root_ : root_ / rel;
  }
  void Dir(const std::string& rel) const {
    std::filesystem::create_directories(At(rel));
  }
  void File(const std::string& rel) const { std::ofstream(At(rel)) << "x"; }
  void Link(const std::string& to, const std::string& rel) const {
    std::filesystem::create_symlink(to, At(rel));
  }

  // Removed through descriptors at the end, so that folders whose full path
  // is longer than the system allows are removed as well.
  test_support::TempFolder folder_{"vesk-fileutil"};
  std::filesystem::path root_;
};

}  // namespace vesk::testing_support
