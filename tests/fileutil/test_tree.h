// A temporary folder per test, with small helpers to lay out a tree in it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vesk::testing_support {

// Removes a tree through descriptors, so that folders whose full path is
// longer than the system allows are removed as well.
inline void RemoveTreeAt(int parent_fd, const char* name) {
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) {
    ::fchmod(fd, 0700);
    if (DIR* dir = ::fdopendir(fd)) {
      while (const dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (::unlinkat(fd, n.c_str(), 0) != 0) RemoveTreeAt(fd, n.c_str());
      }
      ::closedir(dir);
    } else {
      ::close(fd);
    }
  }
  ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = ::testing::TempDir() + "vesk_fileutil_XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
  }
  void TearDown() override {
    if (!root_.empty()) RemoveTreeAt(AT_FDCWD, root_.c_str());
  }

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

  std::filesystem::path root_;
};

}  // namespace vesk::testing_support
