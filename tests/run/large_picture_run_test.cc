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

namespace vesk {
namespace {

namespace fs = std::filesystem;

// An 8-bit bottom-up BMP of side x side whose left `skin_cols` columns are
// skin-coloured and the rest grey, written row by row.
bool WriteHalfSkinBmp(const fs::path& path, uint32_t side, uint32_t skin_cols) {
  std::vector<uint8_t> head(54 + 256 * 4);
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      head[at + i] = static_cast<uint8_t>(v >> 8 * i);
  };
  head[0] = 'B', head[1] = 'M';
  put(2, static_cast<uint32_t>(head.size()) + side * side, 4);
  put(10, static_cast<uint32_t>(head.size()), 4);
  put(14, 40, 4);
  put(18, side, 4);
  put(22, side, 4);
  put(26, 1, 2);
  put(28, 8, 2);
  // Palette entries are blue, green, red: 0 grey, 1 skin.
  head[54] = head[55] = head[56] = 200;
  head[58] = 140, head[59] = 170, head[60] = 220;
  std::vector<uint8_t> row((side + 3) / 4 * 4, 0);
  std::fill(row.begin(), row.begin() + skin_cols, 1);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  for (uint32_t y = 0; ok && y < side; ++y) {
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  return std::fclose(f) == 0 && ok;
}

TEST(LargePictureRun, GridBeyondWhatALoaderHoldsIsJudged) {
  const fs::path root = fs::temp_directory_path() /
                        ("vesk_large_picture_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  constexpr int64_t kSide = 12000, kSkinCols = 4321;
  ASSERT_TRUE(WriteHalfSkinBmp(root / "in" / "large.bmp", kSide, kSkinCols));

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
  EXPECT_EQ(report.verdict, "skin");
  EXPECT_EQ(report.samples, kSide * kSide);
  EXPECT_EQ(report.skin_samples, kSkinCols * kSide);
  EXPECT_EQ(report.share_permille, 360);
  fs::remove_all(root);
}

}  // namespace
}  // namespace vesk
