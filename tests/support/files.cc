#include "tests/support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace vesk::test_support {
namespace {

// Removes `name` under the folder `parent_fd`, whatever it is.
void RemoveTreeAt(int parent_fd, const char* name) {
  if (::unlinkat(parent_fd, name, 0) == 0) return;
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    // Unreadable to us: make it ours again, then try once more.
    if (::fchmodat(parent_fd, name, 0700, 0) != 0) return;
    const int again =
        ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (again < 0) return;
    ::close(again);
    RemoveTreeAt(parent_fd, name);
    return;
  }
  // A folder the test made read-only keeps its entries unless it is ours to
  // change again; when that fails, what can be removed still is.
  if (::fchmod(fd, 0700) != 0) {
    // Nothing to do: the removals below report nothing either.
  }
  if (DIR* dir = ::fdopendir(fd)) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      RemoveTreeAt(fd, e->d_name);
    }
    ::closedir(dir);
  } else {
    ::close(fd);
  }
  ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

}  // namespace

TempFolder::TempFolder(std::string_view prefix) {
  std::string pattern = ::testing::TempDir() + std::string(prefix) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot make a temporary folder " + pattern);
  }
  path_ = pattern;
}

TempFolder::~TempFolder() { RemoveTreeAt(AT_FDCWD, path_.c_str()); }

Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vesk::test_support
