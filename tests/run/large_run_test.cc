// A run over more files and pictures than a 16-bit counter holds, with
// folders of many names that the workers list ahead until the names they
// hold stop them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"
#include "run/run.h"
#include "tests/run/scripted_host.h"
#include "tests/support/files.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Waits until the folder `watch` watches reports `name` opened; false when
// nothing more comes for a minute (far past any wait of a working run).
bool AwaitOpened(int watch, const std::string& name) {
  alignas(inotify_event) char buffer[4096];
  pollfd ready{watch, POLLIN, 0};
  while (::poll(&ready, 1, 60000) == 1) {
    const ssize_t n = ::read(watch, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name == event->name) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

TEST(LargeRun, CountersAndProgressPast32767) {
  const test_support::TempFolder temp("vesk-large-run");
  const fs::path& root = temp.path();
  const fs::path in = root / "in";
  fs::create_directories(root / "out");
  // One small grey picture under many names: every one is judged not
  // skin-coloured and copied nowhere, so the run stays quick.
  testing::WriteNonSkin(root / "grey.bmp");
  const auto picture = [&](const fs::path& p) {
    fs::create_directories(p.parent_path());
    fs::create_hard_link(root / "grey.bmp", p);
  };
  // The run thread waits at a/first.bmp while the workers list t0 ... t7,
  // 72008 names between them, past what they may hold ahead.
  picture(in / "a" / "first.bmp");
  constexpr int kNameFolders = 8;
  constexpr int kTexts = 9000;
  for (int f = 0; f < kNameFolders; ++f) {
    const fs::path folder = in / ("t" + std::to_string(f));
    picture(folder / "one.bmp");
    for (int i = 0; i < kTexts; ++i) {
      std::ofstream(folder / ("n" + std::to_string(i) + ".txt"));
    }
  }
  constexpr int kMany = 32760;
  for (int i = 0; i < kMany; ++i) {
    picture(in / "z" / ("p" + std::to_string(i) + ".bmp"));
  }
  constexpr int64_t kPictures = 1 + kNameFolders + kMany;
  constexpr int64_t kFiles = 1 + int64_t{kNameFolders} * (kTexts + 1) + kMany;
  static_assert(kPictures > 32767);

  RunSettings settings;
  settings.target_folder = in.string();
  settings.destination_folder = (root / "out").string();
  RunOptions env;
  env.jobs = 8;
  testing::ScriptedHost host;
  // The run thread is held at a/first.bmp until a worker opens t7/one.bmp:
  // t7 is then listed, the last folder the names held let the workers
  // list before the run thread moves on. (Watched from the processing
  // pass on: the counting pass lists the folders too, but opens no file.)
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0) << ErrnoText(errno);
  host.on_processing = [&] {
    ASSERT_GE(::inotify_add_watch(watch, (in / "t7").c_str(), IN_OPEN), 0)
        << ErrnoText(errno);
  };
  host.on_entry = [&](const std::string& name) {
    if (name == "first.bmp") {
      EXPECT_TRUE(AwaitOpened(watch, "one.bmp")) << "t7/one.bmp never opened";
    }
  };
  const PressResult press = CheckPress(settings, host, env);
  ASSERT_TRUE(press.run);
  const RunResult r = ExecuteRun(*press.run, host, env, host.stop);
  ::close(watch);

  EXPECT_EQ(r.counters.total_files, kFiles);
  EXPECT_EQ(r.counters.non_skin_files, kPictures);
  EXPECT_EQ(r.counters.error_files, 0);
  EXPECT_EQ(static_cast<int64_t>(host.entry_names.size()), kFiles);
  ASSERT_EQ(static_cast<int64_t>(host.progress.size()), kPictures);
  EXPECT_EQ(host.progress[32767], "32768/" + std::to_string(kFiles));
  EXPECT_EQ(host.progress.back(),
            std::to_string(kPictures) + "/" + std::to_string(kFiles));
  EXPECT_NE(SummaryText(r.counters, r.elapsed_seconds)
                .find("非肌色ファイル\t" + std::to_string(kPictures)),
            std::string::npos);
}

}  // namespace
}  // namespace vesk
