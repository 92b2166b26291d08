// Runs that delete their sources while something else acts on the files:
// a folder of the target exchanged again and again with a link to a folder
// outside it, and a writer that changes sources and puts their modification
// time back. Whatever the timing, no file is lost (every source deleted has
// its exact bytes in the destination), nothing outside the target is
// deleted, and no copy under a final name is torn. Each runs for a few
// seconds of repeated runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run/run.h"
#include "tests/run/scripted_host.h"
#include "tests/support/files.h"

namespace vesk::hardening {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDuration = std::chrono::seconds(3);

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file's bytes below `folder`, by content.
std::multiset<std::string> Contents(const fs::path& folder) {
  std::multiset<std::string> all;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_regular_file()) all.insert(ReadAll(e.path()));
  }
  return all;
}

class InterferenceTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = folder_.path(); }

  RunResult RunDeleting(const fs::path& target, const fs::path& destination,
                        int jobs) {
    RunSettings s;
    s.target_folder = target.string();
    s.destination_folder = destination.string();
    s.delete_source = 1;
    s.thumbnail_check = 0;
    s.banner_check = 0;
    RunOptions options;
    options.jobs = jobs;
    testing::ScriptedHost host;
    const PressResult press = CheckPress(s, host, options);
    EXPECT_TRUE(press.run.has_value());
    if (!press.run) return {};
    return ExecuteRun(*press.run, host, options, host.stop);
  }

  test_support::TempFolder folder_{"vesk-interference"};
  fs::path root_;
};

TEST_F(InterferenceTest, FolderExchangedWithALinkToOutsideLosesNothing) {
  int runs = 0;
  const auto end = Clock::now() + kDuration;
  while (Clock::now() < end || runs < 3) {
    ++runs;
    const fs::path target = root_ / "target", outside = root_ / "outside",
                   out = root_ / "out";
    fs::remove_all(target);
    fs::remove_all(outside);
    fs::remove_all(out);
    fs::create_directories(target / "a");
    fs::create_directories(outside);
    fs::create_directories(out);
    // The same names inside and outside, other bytes.
    for (int i = 0; i < 40; ++i) {
      const std::string name = "p" + std::to_string(i) + ".bmp";
      testing::WriteBmp(target / "a" / name, 100 + i, 100, 220, 170, 140);
      testing::WriteBmp(outside / name, 300 + i, 100, 220, 170, 140);
    }
    fs::create_directory_symlink(outside, target / "b");
    const std::multiset<std::string> inside_before = Contents(target / "a");
    const std::map<std::string, std::string> outside_before = [&] {
      std::map<std::string, std::string> m;
      for (const auto& e : fs::directory_iterator(outside)) {
        m[e.path().filename().string()] = ReadAll(e.path());
      }
      return m;
    }();

    std::atomic<bool> racing{true};
    std::thread racer([&] {
      const std::string a = (target / "a").string(),
                        b = (target / "b").string();
      while (racing) {
        renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
      }
    });
    RunDeleting(target, out, 4);
    racing = false;
    racer.join();

    // Nothing outside the target is gone or changed.
    for (const auto& [name, bytes] : outside_before) {
      ASSERT_TRUE(fs::exists(outside / name)) << "run " << runs << ": " << name;
      EXPECT_EQ(ReadAll(outside / name), bytes) << name;
    }
    // Every picture of the target is either still there or in the
    // destination, byte for byte.
    const fs::path real_a =
        fs::is_symlink(target / "a") ? target / "b" : target / "a";
    const std::multiset<std::string> left = Contents(real_a);
    const std::multiset<std::string> copied = Contents(out);
    for (const std::string& bytes : inside_before) {
      ASSERT_TRUE(left.contains(bytes) || copied.contains(bytes))
          << "run " << runs << ": a picture of the target was lost";
    }
  }
}

TEST_F(InterferenceTest, WriterThatRestoresTheModificationTimeLosesNothing) {
  int runs = 0;
  const auto end = Clock::now() + kDuration;
  while (Clock::now() < end || runs < 3) {
    ++runs;
    const fs::path target = root_ / "target", out = root_ / "out";
    fs::remove_all(target);
    fs::remove_all(out);
    fs::create_directories(target);
    fs::create_directories(out);
    constexpr int kFiles = 6;
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> versions;  // every one
    std::map<std::string, std::string> last;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "p" + std::to_string(i) + ".bmp";
      // Large enough that a copy takes a moment.
      testing::WriteBmp(target / name, 1200, 1200, 220, 170, 140);
      versions[name] = {ReadAll(target / name)};
      last[name] = versions[name].back();
    }

    std::atomic<bool> writing{true};
    std::thread writer([&] {
      for (int round = 0; writing; ++round) {
        for (int i = 0; i < kFiles && writing; ++i) {
          const std::string name = "p" + std::to_string(i) + ".bmp";
          const fs::path p = target / name;
          struct stat before;
          if (stat(p.c_str(), &before) != 0) continue;  // deleted: done with
          std::lock_guard lock(mutex);
          std::string bytes = last[name];
          bytes[100 + static_cast<size_t>(round) % 1000] ^= 0x5a;
          const int fd = open(p.c_str(), O_WRONLY);
          if (fd < 0) continue;
          const bool whole = pwrite(fd, bytes.data(), bytes.size(), 0) ==
                             static_cast<ssize_t>(bytes.size());
          const struct timespec times[2] = {before.st_atim, before.st_mtim};
          futimens(fd, times);  // the modification time put back
          // A write into a file the run has deleted already (the open
          // waited for the run's lease, which goes after the name) went to
          // a file with no name: not a version anybody could keep.
          struct stat after;
          const bool named = fstat(fd, &after) == 0 && after.st_nlink > 0;
          close(fd);
          if (whole && named) {
            versions[name].push_back(bytes);
            last[name] = bytes;
          }
        }
      }
    });
    RunDeleting(target, out, 2);
    writing = false;
    writer.join();

    // Every copy under a final name is one whole version of its picture,
    // and a source that is gone has its last version in the destination.
    std::set<std::string> all_versions;
    for (const auto& [name, list] : versions) {
      all_versions.insert(list.begin(), list.end());
    }
    const std::multiset<std::string> copied = Contents(out);
    for (const std::string& bytes : copied) {
      EXPECT_TRUE(all_versions.contains(bytes))
          << "run " << runs << ": a torn copy under a final name";
    }
    for (const auto& [name, bytes] : last) {
      if (fs::exists(target / name)) continue;
      EXPECT_TRUE(copied.contains(bytes))
          << "run " << runs << ": " << name
          << " was deleted without a copy of its last bytes";
    }
  }
}

}  // namespace
}  // namespace vesk::hardening
