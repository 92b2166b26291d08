// A run over more files and pictures than a 16-bit counter holds, in folders
// large enough that the workers stop listing ahead on the number of names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run/run.h"
#include "tests/run/scripted_host.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

TEST(LargeRun, CountersAndProgressPast32767) {
  const fs::path root = fs::temp_directory_path() /
                        ("vesk_large_run_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path in = root / "in";
  fs::create_directories(in);
  fs::create_directories(root / "out");
  // One small grey picture under many names: every one is judged not
  // skin-coloured and copied nowhere, so the run stays quick.
  testing::WriteNonSkin(root / "grey.bmp");
  constexpr int kFolders = 8;
  constexpr int kPicturesPerFolder = 4200;
  constexpr int kTextsPerFolder = 6000;
  for (int f = 0; f < kFolders; ++f) {
    const fs::path folder = in / ("f" + std::to_string(f));
    fs::create_directories(folder);
    for (int i = 0; i < kPicturesPerFolder; ++i) {
      fs::create_hard_link(root / "grey.bmp",
                           folder / ("p" + std::to_string(i) + ".bmp"));
    }
    for (int i = 0; i < kTextsPerFolder; ++i) {
      std::ofstream(folder / ("t" + std::to_string(i) + ".txt"));
    }
  }
  constexpr int64_t kPictures = int64_t{kFolders} * kPicturesPerFolder;
  constexpr int64_t kFiles =
      int64_t{kFolders} * (kPicturesPerFolder + kTextsPerFolder);
  static_assert(kPictures > 32767);

  RunSettings settings;
  settings.target_folder = in.string();
  settings.destination_folder = (root / "out").string();
  RunEnvironment env;
  env.jobs = 8;
  testing::ScriptedHost host;
  const PressResult press = CheckPress(settings, host, env);
  ASSERT_TRUE(press.run);
  RunCounters counters;
  const RunResult r = ExecuteRun(*press.run, host, env, counters);

  EXPECT_EQ(r.counters.total_files, kFiles);
  EXPECT_EQ(r.counters.non_skin_files, kPictures);
  EXPECT_EQ(r.counters.error_files, 0);
  EXPECT_EQ(static_cast<int64_t>(host.entry_names.size()), kFiles);
  ASSERT_EQ(static_cast<int64_t>(host.progress.size()), kPictures);
  EXPECT_EQ(host.progress[32767], "32768/" + std::to_string(kFiles));
  EXPECT_EQ(host.progress.back(),
            std::to_string(kPictures) + "/" + std::to_string(kFiles));
  EXPECT_NE(r.summary.find("非肌色ファイル\t" + std::to_string(kPictures)),
            std::string::npos);
  fs::remove_all(root);
}

}  // namespace
}  // namespace vesk
