// Loading with a SampleSink: the rows handed over are the held grid's rows,
// each once, the preview is the same, and a tally of them judges as the held
// grid does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "classify/classify.h"
#include "picture/picture.h"
#include "picture_test_support.h"

namespace vesk::testing {
namespace {

// For a suite file, `name` is a path below the test data folder; for a made one it is the file
// name inside the temporary folder. Its stem also becomes the test's name, so stems must stay
// unique.
struct Fixture {
  const char* name;
  // A shell command that writes the fixture to $OUT from the suite's
  // photograph $ORIG, or empty for a suite file named by `name`.
  const char* make;
};

// The odd sizes are deliberate edge cases: 613 x 411 does not fill whole 16 x 16 blocks, and a
// 24-bit row of 301 pixels takes 903 bytes, which BMP pads to 904.
const Fixture kFixtures[] = {
    {"jpeg/testorig.jpg", ""},  // baseline, 4:2:0
    {"progressive.jpg", "cjpeg -progressive -sample 2x1 -outfile $OUT $ORIG"},
    {"progressive_odd.jpg",
     "convert $ORIG -resize '613x411!' ppm:- | "
     "cjpeg -progressive -sample 2x2 -outfile $OUT"},
    {"bottom_up24.bmp", "convert $ORIG -resize '301x203!' BMP3:$OUT"},
    {"rle8.bmp", "convert $ORIG -colors 200 -compress RLE BMP3:$OUT"},
    {"bmpsuite/g/pal8topdown.bmp", ""},
    {"bmpsuite/g/rgb16-565.bmp", ""},
};

std::filesystem::path MakeFixture(const TempFolder& dir, const Fixture& f) {
  if (f.make[0] == '\0') return TestData() / f.name;
  std::string command = f.make;
  auto put = [&](const std::string& key, const std::filesystem::path& p) {
    for (size_t at; (at = command.find(key)) != std::string::npos;) {
      command.replace(at, key.size(), Quote(p));
    }
  };
  auto out = dir / f.name;
  put("$OUT", out);
  put("$ORIG", TestData() / "jpeg" / "testorig.ppm");
  if (!RunCommand(command)) return {};
  return out;
}

// The held grid's row `r` (top first).
std::vector<Rgb> GridRow(const LoadedPicture& p, int64_t r) {
  // Samples lie row after row without gaps. A 613-wide picture at step 10 has 612 / 10 + 1 = 62
  // columns, so row 2 starts at index 124. The step must be above zero and the samples held.
  const int64_t cols = (p.width - 1) / p.step + 1;
  auto first = p.samples.begin() + r * cols;
  return std::vector<Rgb>(first, first + cols);
}

class SinkAgainstHeldGrid : public ::testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override { VESK_REQUIRE_TEST_DATA(); }
};

TEST_P(SinkAgainstHeldGrid, SameRowsPreviewAndVerdict) {
  if (!HaveProgram("cjpeg") || !HaveProgram("convert")) {
    GTEST_SKIP() << "cjpeg or convert missing";
  }
  TempFolder dir;
  const auto path = MakeFixture(dir, GetParam());
  ASSERT_FALSE(path.empty());
  for (int step : {1, 2, 3, 7, 10, 17, 40}) {
    SCOPED_TRACE("step " + std::to_string(step));
    const LoadedPicture held = LoadPicture(path, step);
    const int64_t rows = (held.height - 1) / step + 1;
    ASSERT_EQ(held.sample_count, static_cast<int64_t>(held.samples.size()));

    std::vector<std::vector<Rgb>> seen;
    const LoadedPicture streamed =
        LoadPicture(path, step, [&](std::span<const Rgb> row) {
          seen.emplace_back(row.begin(), row.end());
        });
    EXPECT_TRUE(streamed.samples.empty());
    EXPECT_EQ(streamed.width, held.width);
    EXPECT_EQ(streamed.height, held.height);
    EXPECT_EQ(streamed.sample_count, held.sample_count);
    EXPECT_EQ(streamed.preview.width, held.preview.width);
    EXPECT_EQ(streamed.preview.height, held.preview.height);
    EXPECT_TRUE(streamed.preview.rgb == held.preview.rgb);

    // Every grid row once, top first or (a bottom-up file) bottom first.
    ASSERT_EQ(static_cast<int64_t>(seen.size()), rows);
    const bool bottom_first = rows > 1 && seen.front() != GridRow(held, 0) &&
                              seen.front() == GridRow(held, rows - 1);
    for (int64_t i = 0; i < rows; ++i) {
      const int64_t r = bottom_first ? rows - 1 - i : i;
      ASSERT_TRUE(seen[i] == GridRow(held, r)) << "grid row " << r;
    }

    // The same rows from memory.
    int64_t memory_samples = 0;
    const auto bytes = ReadBytes(path);
    LoadPictureFromMemory(bytes, step, [&](std::span<const Rgb> row) {
      memory_samples += static_cast<int64_t>(row.size());
    });
    EXPECT_EQ(memory_samples, held.sample_count);

    for (int level : {5, 12, 15, 20}) {
      ClassifySettings s;
      s.banner_check = 0;
      s.thumbnail_check = 0;
      s.accuracy_level = step;
      s.permit_level = level;
      s.determine_level = 8;
      SkinTally tally(level);
      for (const auto& row : seen) tally.Add(row);
      const Classification a =
          ClassifyPicture(s, held.width, held.height, held.samples);
      const Classification b =
          ClassifyPicture(s, held.width, held.height, tally);
      EXPECT_EQ(a.verdict, b.verdict) << level;
      EXPECT_EQ(a.samples, b.samples) << level;
      EXPECT_EQ(a.skin_samples, b.skin_samples) << level;
      EXPECT_EQ(a.share_permille, b.share_permille) << level;
    }
  }
}

// "jpeg/testorig.jpg" -> "testorig".
std::string FixtureName(const ::testing::TestParamInfo<Fixture>& p) {
  std::string name = std::filesystem::path(p.param.name).stem();
  for (char& c : name) {
    // gtest accepts only letters, digits and underscores in parameter names, so "rgb16-565"
    // becomes "rgb16_565".
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, SinkAgainstHeldGrid,
                         ::testing::ValuesIn(kFixtures), FixtureName);

// A sink that throws ends the load with its exception.
TEST(Sink, ExceptionFromTheSinkPassesThrough) {
  VESK_REQUIRE_TEST_DATA();
  const auto path = TestData() / "jpeg" / "testorig.jpg";
  int calls = 0;
  EXPECT_THROW(LoadPicture(path, 5,
                           [&](std::span<const Rgb>) {
                             if (++calls == 3) throw std::runtime_error("stop");
                           }),
               std::runtime_error);
  EXPECT_EQ(calls, 3);
}

// The preview made from the grid is each cell's mean of its samples, also
// where a cell holds hundreds of grid rows (sums are gathered per column in
// narrow counters and moved on before they could overflow): a picture 2 x
// 40000 of light greys (whose sums over a cell pass 16 bits), stored from
// the bottom up.
TEST(PreviewFromGrid, TallCellsAreExactMeans) {
  const int32_t width = 2, height = 40000;
  std::vector<uint8_t> bmp(54 + 1024, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(v >> 8 * i);
  };
  bmp[0] = 'B', bmp[1] = 'M';
  put32(10, 54 + 1024);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  bmp[26] = 1;
  bmp[28] = 8;
  for (int i = 0; i < 256; ++i) {
    bmp[54 + 4 * i] = bmp[55 + 4 * i] = bmp[56 + 4 * i] =
        static_cast<uint8_t>(i);
  }
  // Row y from the top has grey 220 + (y * 7) % 36; rows are 4 bytes.
  for (int32_t row = height - 1; row >= 0; --row) {
    const auto v = static_cast<uint8_t>(220 + (row * 7) % 36);
    bmp.insert(bmp.end(), {v, v, 0, 0});
  }
  put32(2, static_cast<uint32_t>(bmp.size()));
  const LoadedPicture p = LoadPictureFromMemory(bmp, 1);
  ASSERT_EQ(p.preview.width, 1);
  ASSERT_EQ(p.preview.height, 128);
  for (int cell = 0; cell < 128; ++cell) {
    uint64_t sum = 0, n = 0;
    for (int64_t y = 0; y < height; ++y) {
      if (y * 128 / height != cell) continue;
      sum += 2 * static_cast<uint64_t>(220 + (y * 7) % 36);
      n += 2;
    }
    ASSERT_GT(n, 2u * 257);
    EXPECT_EQ(p.preview.rgb[static_cast<size_t>(cell) * 3], (sum + n / 2) / n)
        << "cell " << cell;
  }
}

}  // namespace
}  // namespace vesk::testing
