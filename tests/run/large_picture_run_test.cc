// A run at AccuracyLevel 1 over a picture whose grid (144 million samples)
// is more than a loader may hold: the workers tally the rows as they come,
// so the picture is judged, not counted as broken.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "run/run.h"
#include "tests/run/scripted_host.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/files.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

TEST(LargePictureRun, GridBeyondWhatALoaderHoldsIsJudged) {
  const test_support::TempFolder folder("vesk-large-picture");
  const fs::path& root = folder.path();
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  constexpr int64_t kSide = 12000, kSkinCols = 4321;
  // The left columns skin-coloured, the rest grey.
  test_support::WriteTwoColourBmp(root / "in" / "large.bmp", kSide, kSide,
                                  kSkinCols, Rgb{220, 170, 140},
                                  Rgb{200, 200, 200});

  RunSettings settings;
  settings.target_folder = (root / "in").string();
  settings.destination_folder = (root / "out").string();
  settings.accuracy_level = 1;
  RunOptions env;
  env.jobs = 2;
  env.dry_run = true;
  testing::ScriptedHost host;
  const PressResult press = CheckPress(settings, host, env);
  ASSERT_TRUE(press.run);
  const RunResult r = ExecuteRun(*press.run, host, env, host.stop);

  EXPECT_EQ(r.counters.error_files, 0);
  EXPECT_EQ(r.counters.skin_files, 1);
  ASSERT_EQ(host.reports.size(), 1u);
  const EntryReport& report = host.reports[0];
  EXPECT_EQ(report.verdict, PictureVerdict::kSkin);
  EXPECT_EQ(report.samples, kSide * kSide);
  EXPECT_EQ(report.skin_samples, kSkinCols * kSide);
  EXPECT_EQ(report.share_permille, 360);
}

}  // namespace
}  // namespace vesk
