// The all-levels tally: one pass over a picture's samples must give, at
// every PermitLevel, the count and the verdict that a plain judgement at that
// level gives. It rests on the skin region only widening as the level grows,
// which is checked first, for every colour.
#include "classify/level_tally.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "picture/picture.h"
#include "run/load_and_judge.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Every colour at every level through the rule itself: once a colour passes,
// it passes at every higher level, and its lowest passing level is the one
// the tally's tables give.
TEST(LevelTallyEveryColour, SkinRegionOnlyWidensAndTablesMatchTheRule) {
  std::vector<SkinTally> at_level;
  for (int level = kLowestPermitLevel; level <= kHighestPermitLevel; ++level) {
    at_level.emplace_back(level);
  }
  int64_t narrowing = 0;
  int64_t mismatches = 0;
  int64_t passing_somewhere = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const Rgb c{static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                    static_cast<uint8_t>(b)};
        int lowest = kNeverSkin;
        bool passed_below = false;
        for (SkinTally& tally : at_level) {
          const int64_t before = tally.skin_samples();
          tally.Add({&c, 1});
          const bool skin = tally.skin_samples() != before;
          if (passed_below && !skin && ++narrowing <= 5) {
            ADD_FAILURE() << "colour " << r << ", " << g << ", " << b
                          << " passes below level " << tally.permit_level()
                          << " but not at it";
          }
          if (skin && !passed_below) lowest = tally.permit_level();
          passed_below = passed_below || skin;
        }
        passing_somewhere += passed_below ? 1 : 0;
        if (LowestSkinLevel(c) != lowest && ++mismatches <= 5) {
          ADD_FAILURE() << "colour " << r << ", " << g << ", " << b
                        << ": lowest level " << lowest << ", tables give "
                        << LowestSkinLevel(c);
        }
      }
    }
  }
  EXPECT_EQ(narrowing, 0);
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(passing_somewhere, 0);
}

// A 24-bit bottom-up BMP of the given pixels, row by row from the top.
void WriteBmp(const fs::path& path, int width, int height,
              const std::vector<Rgb>& pixels) {
  const int row_bytes = (width * 3 + 3) / 4 * 4;
  const uint32_t data_bytes = static_cast<uint32_t>(row_bytes * height);
  std::vector<uint8_t> file(54 + data_bytes, 0);
  auto put32 = [&file](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, 54 + data_bytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  file[26] = 1;
  file[28] = 24;
  put32(34, data_bytes);
  for (int y = 0; y < height; ++y) {
    uint8_t* row =
        file.data() + 54 +
        static_cast<size_t>(height - 1 - y) * static_cast<size_t>(row_bytes);
    for (int x = 0; x < width; ++x, row += 3) {
      const Rgb& c = pixels[(static_cast<size_t>(y) * width) + x];
      row[0] = c.b;
      row[1] = c.g;
      row[2] = c.r;
    }
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()),
             static_cast<std::streamsize>(file.size()));
}

class LevelTallyPictures : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("vesk-level-tally-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Warm colours around the skin region, so that the counts differ from
  // level to level, with a few cold ones between.
  fs::path Gradient(const std::string& name, int width, int height) {
    std::vector<Rgb> pixels;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int r = 120 + (x * 135) / std::max(1, width - 1);
        const int g = 60 + (y * 170) / std::max(1, height - 1);
        const int b = (x * 7 + y * 13) % 200;
        pixels.push_back((x + y) % 11 == 0
                             ? Rgb{20, 40, 220}
                             : Rgb{static_cast<uint8_t>(r),
                                   static_cast<uint8_t>(std::min(g, 255)),
                                   static_cast<uint8_t>(b)});
      }
    }
    fs::path path = folder_ / name;
    WriteBmp(path, width, height, pixels);
    return path;
  }

  fs::path folder_;
};

// Over a table of pictures and settings, the tally made in one decode gives
// at every PermitLevel the counts and the verdict (or the error) of
// LoadAndJudge at that level.
TEST_F(LevelTallyPictures, EveryLevelEqualsAPlainJudgement) {
  const fs::path data = VESK_TESTDATA_DIR;
  std::vector<fs::path> pictures = {
      data / "jpeg/testorig.jpg",        data / "jpeg/testimgint.jpg",
      data / "jpeg/testimgari.jpg",      data / "jpeg/monkey12.jpg",
      data / "jpeg/shira_bird8.bmp",     data / "jpeg/vgl_6434_0018a.bmp",
      data / "bmpsuite/g/rgb24.bmp",     data / "bmpsuite/g/pal8rle.bmp",
      data / "bmpsuite/g/rgb16-565.bmp", data / "bmpsuite/g/pal4.bmp",
  };
  pictures.push_back(Gradient("gradient.bmp", 211, 157));
  pictures.push_back(Gradient("small.bmp", 90, 64));    // a thumbnail
  pictures.push_back(Gradient("banner.bmp", 400, 40));  // a banner
  pictures.push_back(folder_ / "missing.jpg");

  struct Case {
    int accuracy;
    int determine;
    int thumbnail_check;
  };
  const Case cases[] = {{10, 5, 1}, {1, 1, 1}, {3, 12, 0}, {40, 20, 1}};
  int64_t level_dependent = 0;
  for (const fs::path& picture : pictures) {
    for (const Case& c : cases) {
      ClassifySettings settings;
      settings.accuracy_level = c.accuracy;
      settings.determine_level = c.determine;
      settings.thumbnail_check = c.thumbnail_check;
      LevelTally tally;
      std::optional<LoadedPicture> loaded;
      try {
        loaded =
            LoadPicture(picture, c.accuracy,
                        [&tally](std::span<const Rgb> row) { tally.Add(row); });
      } catch (const VeskError&) {
      }
      const LevelCounts counts = tally.SkinCounts();
      level_dependent += counts.front() != counts.back() ? 1 : 0;
      for (int level = kLowestPermitLevel; level <= kHighestPermitLevel;
           ++level) {
        SCOPED_TRACE(picture.filename().string() + " step " +
                     std::to_string(c.accuracy) + " level " +
                     std::to_string(level));
        settings.permit_level = level;
        const PictureOutcome plain = LoadAndJudge(picture, settings);
        ASSERT_EQ(loaded.has_value(), plain.loaded);
        if (!loaded) {
          ASSERT_TRUE(plain.error);
          continue;
        }
        EXPECT_EQ(tally.samples(), loaded->sample_count);
        EXPECT_EQ(tally.skin_samples(level),
                  counts[level - kLowestPermitLevel]);
        std::optional<Classification> all;
        std::optional<int> error;
        try {
          all = ClassifyPicture(settings, loaded->width, loaded->height,
                                tally.samples(), counts);
        } catch (const VeskError& e) {
          error = e.number();
        }
        ASSERT_EQ(all.has_value(), plain.classification.has_value());
        if (!all) {
          EXPECT_EQ(*error, plain.error->number);
          continue;
        }
        EXPECT_EQ(all->verdict, plain.classification->verdict);
        EXPECT_EQ(all->result, plain.classification->result);
        EXPECT_EQ(all->samples, plain.classification->samples);
        EXPECT_EQ(all->skin_samples, plain.classification->skin_samples);
        EXPECT_EQ(all->share_permille, plain.classification->share_permille);
      }
    }
  }
  // The table must hold pictures whose counts move with the level, or it
  // would show nothing.
  EXPECT_GT(level_dependent, 8);
}

// The errors of a verdict made from the counts are those of the plain one,
// and they are raised only where the plain verdict raises them.
TEST(LevelTallyVerdict, ErrorsAsThePlainVerdict) {
  LevelCounts counts{};
  counts.fill(3);
  struct Case {
    ClassifySettings settings;
    int64_t width, height, samples;
    int error;  // 0: a verdict
  };
  ClassifySettings out_of_range;
  out_of_range.permit_level = 21;
  ClassifySettings out_of_range_banner = out_of_range;
  out_of_range_banner.banner_level = 15;
  ClassifySettings defaults;
  const Case cases[] = {
      {defaults, 0, 100, 0, err::kDivisionByZero},
      {defaults, 101, 101, 5, err::kInconsistentPicture},
      {defaults, 101, 101, 121, 0},
      {out_of_range, 101, 101, 121, err::kInconsistentPicture},
      {out_of_range_banner, 400, 101, 121, 0},  // a banner needs no count
  };
  for (const Case& c : cases) {
    int error = 0;
    try {
      ClassifyPicture(c.settings, c.width, c.height, c.samples, counts);
    } catch (const VeskError& e) {
      error = e.number();
    }
    EXPECT_EQ(error, c.error) << c.width << " x " << c.height;
  }
}

}  // namespace
}  // namespace vesk
