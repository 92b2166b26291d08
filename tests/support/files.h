// Files for a test: a temporary folder of its own, and whole files read and
// written as bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test_support {

using Bytes = std::vector<uint8_t>;

// A new, empty folder under the test's temporary folder, removed with all it
// holds when the object goes. Its name is unique, so tests of two builds may
// run at the same time. The removal goes through descriptors and restores
// permissions first, so folders a test made unreadable, and trees deeper
// than a path may be long, are removed as well.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "vesk");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// The whole file; throws std::runtime_error when it cannot be read.
Bytes ReadBytes(const std::filesystem::path& path);

// Writes `bytes` as the whole file; throws std::runtime_error on failure.
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace vesk::test_support
