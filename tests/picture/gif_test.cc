// The GIF reader against files ImageMagick and gifsicle make here: palettes
// of 2 to 256 colours, grey, interlaced or not, with a transparent colour,
// animations, frames at an offset on the screen or reaching past it. Every
// grid sample must equal Pillow's decode of the first frame, colours as
// stored (a transparent pixel shows its palette colour), except where the
// first frame leaves the screen uncovered: there the screen's background
// colour shows.
#include <gtest/gtest.h>

#include <string>

#include "format_test_support.h"

namespace vesk::testing {
namespace {

struct GifCase {
  const char* name;
  const char* size;
  const char* magick;    // ImageMagick options after the random picture
  const char* gifsicle;  // gifsicle options applied after, or ""
};

const GifCase kCases[] = {
    {"colours256", "129x130", "-colors 256", ""},
    {"colours2", "57x31", "-colors 2", ""},
    {"colours16_tall", "3x700", "-colors 16", ""},
    {"grey", "300x7", "-colorspace gray -colors 64", ""},
    {"one_pixel", "1x1", "-colors 4", ""},
    {"interlaced", "131x97", "-colors 100 -interlace GIF", ""},
    {"interlaced_few_rows", "17x3", "-colors 8", "--interlace"},
    {"transparent_colour", "64x40",
     "-colors 32 -fill '#123456' -draw 'rectangle 0,0 20,20' "
     "-transparent '#123456'",
     ""},
    {"two_frames", "61x37",
     "-colors 64 \\( -size 61x37 -seed 9 xc: +noise Random -colors 64 \\) "
     "-loop 0",
     ""},
    // The frame grows the screen it reaches past.
    {"frame_past_screen", "40x30", "-colors 64", "--logical-screen 10x10"},
};

class GifFiles : public ::testing::TestWithParam<GifCase> {};

TEST_P(GifFiles, SamplesEqualPillow) {
  const GifCase& c = GetParam();
  if (auto missing = MissingTools({"convert", "gifsicle", "python3-pil"});
      !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  const auto file = dir / "picture.gif";
  ASSERT_TRUE(RunTool(Magick() + " -size " + c.size +
                      " -seed 7 xc: +noise Random -depth 8 " + c.magick + " " +
                      Quote(file)));
  if (*c.gifsicle != 0) {
    ASSERT_TRUE(
        RunTool(std::string("gifsicle -b ") + c.gifsicle + " " + Quote(file)));
  }
  const std::optional<Frame> reference = PillowDecode(file);
  ASSERT_TRUE(reference);
  ExpectMatchesAtSteps(file, *reference, {1, 2, 7, 40, 0});
}

INSTANTIATE_TEST_SUITE_P(Gif, GifFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GifCase>& param) {
                           return std::string(param.param.name);
                         });

// A first frame smaller than the screen, at an offset: inside it Pillow's
// colours, around it the screen's background colour, here not palette entry
// 0 (which Pillow shows there).
TEST(GifFiles, ScreenAroundTheFirstFrameIsBackground) {
  if (auto missing = MissingTools({"convert", "gifsicle", "python3-pil"});
      !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  const auto file = dir / "offset.gif";
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
    ASSERT_TRUE(RunTool(Magick() +
                        " -size 21x11 -seed 5 xc: +noise Random -depth 8 "
                        "-colors 30 -fill '#FF0000' -draw 'point 0,0' " +
                        Quote(file)));
    ASSERT_TRUE(RunTool(std::string("gifsicle -b --logical-screen 43x31 ") +
                        "--position 6,5 --background '#FF0000' " +
                        (interlaced ? "--interlace " : "") + Quote(file)));
    std::optional<Frame> reference = PillowDecode(file);
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->width, 43);
    for (int64_t y = 0; y < reference->height; ++y) {
      for (int64_t x = 0; x < reference->width; ++x) {
        if (x < 6 || x >= 27 || y < 5 || y >= 16) {
          reference->pixels[y * 43 + x] = Rgb{255, 0, 0};
        }
      }
    }
    ExpectMatchesAtSteps(file, *reference, {1, 3, 0});
  }
}

// Cut anywhere before the end of its first frame's data, a GIF is no
// picture; nor is one whose frame data is garbled.
TEST(GifFiles, CutAndCorruptFilesAreNoPicture) {
  if (auto missing = MissingTools({"convert"}); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  for (const char* interlace : {"None", "GIF"}) {
    SCOPED_TRACE(interlace);
    const auto file = dir / "whole.gif";
    ASSERT_TRUE(RunTool(Magick() +
                        " -size 90x60 -seed 2 xc: +noise Random -depth 8 "
                        "-colors 200 -interlace " +
                        interlace + " " + Quote(file)));
    // One frame, then the one-byte trailer, which the reader need not see.
    const size_t size = ReadBytes(file).size();
    ExpectCutsAreNoPicture(file, 900, size - 1);

    std::vector<uint8_t> bytes = ReadBytes(file);
    for (size_t i = bytes.size() / 2; i + 1 < bytes.size(); i += 5) {
      bytes[i] = 0xFF;
    }
    EXPECT_TRUE(IsNoPicture(bytes));
  }
}

}  // namespace
}  // namespace vesk::testing
