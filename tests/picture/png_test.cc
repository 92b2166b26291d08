// The PNG reader against files ImageMagick (and, for a 1-bit palette,
// Pillow) makes here: every colour type and bit depth, interlaced or not,
// with transparency, at awkward sizes. Every grid sample must equal the
// reference decode: Pillow for 8 bits and fewer, ImageMagick's 16-bit decode
// reduced to 8 bits rounded to nearest for 16 bits. Transparency is dropped,
// the colours taken as stored.
#include <gtest/gtest.h>

#include <string>

#include "format_test_support.h"

namespace vesk::testing {
namespace {

struct PngCase {
  const char* name;
  const char* size;
  const char* options;       // ImageMagick options after the random picture
  int depth;                 // what the file must hold
  int colour_type;           // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  bool transparent = false;  // a tRNS chunk
  bool interlaced = false;
};

// Random colours at every pixel, so that a wrong row or column shows.
constexpr char kNoise[] = "xc: +noise Random";
// A second grey channel as alpha, with every level from opaque to clear.
#define ALPHA                                                    \
  "\\( +clone -colorspace gray -negate \\) -alpha off -compose " \
  "copy_opacity -composite "

const PngCase kCases[] = {
    {"grey1", "57x31", "-colorspace gray -threshold 50% -depth 1", 1, 0},
    {"grey2", "33x9",
     "-colorspace gray -depth 2 -define png:bit-depth=2 "
     "-define png:color-type=0",
     2, 0},
    {"grey4", "130x129",
     "-colorspace gray -depth 4 -define png:bit-depth=4 "
     "-define png:color-type=0",
     4, 0},
    {"grey8", "1x1", "-colorspace gray -define png:color-type=0", 8, 0},
    {"grey8_tall", "3x700", "-colorspace gray -define png:color-type=0", 8, 0},
    {"grey16", "61x47", "-colorspace gray -depth 16 -define png:color-type=0",
     16, 0},
    {"grey8_key", "64x40",
     "-colorspace gray -depth 8 -fill black -draw 'rectangle 0,0 9,9' "
     "-transparent black",
     8, 0, true},
    {"rgb8", "300x7", "-define png:color-type=2", 8, 2},
    {"rgb16", "45x44", "-depth 16 -define png:color-type=2", 16, 2},
    {"rgb16_key", "40x30",
     "-depth 16 -fill '#123456' -draw 'rectangle 0,0 10,10' "
     "-transparent '#123456' -define png:color-type=2",
     16, 2, true},
    {"palette2", "50x50", "-colors 2 -type palette", 2, 3},
    {"palette4", "77x13", "-colors 12 -type palette", 4, 3},
    {"palette8", "256x3", "-colors 200 -type palette", 8, 3},
    {"palette8_trns", "57x31",
     "-colors 16 -fuzz 20% -transparent '#808080' -type palettealpha", 8, 3,
     true},
    {"grey_alpha8", "40x41",
     "-colorspace gray " ALPHA "-define png:color-type=4", 8, 4},
    {"grey_alpha16", "17x70",
     "-depth 16 -colorspace gray " ALPHA "-define png:color-type=4", 16, 4},
    {"rgba8", "129x2", ALPHA "-define png:color-type=6", 8, 6},
    {"rgba16", "31x37", "-depth 16 " ALPHA "-define png:color-type=6", 16, 6},
    {"interlaced_rgb8", "301x203", "-interlace PNG -define png:color-type=2", 8,
     2, false, true},
    {"interlaced_rgb8_tiny", "3x2", "-interlace PNG -define png:color-type=2",
     8, 2, false, true},
    {"interlaced_grey2", "9x17",
     "-interlace PNG -colorspace gray -depth 2 -define png:bit-depth=2 "
     "-define png:color-type=0",
     2, 0, false, true},
    {"interlaced_palette4", "65x33", "-interlace PNG -colors 12 -type palette",
     4, 3, false, true},
    {"interlaced_rgba16", "37x29",
     "-interlace PNG -depth 16 " ALPHA "-define png:color-type=6", 16, 6, false,
     true},
    {"interlaced_one_column", "1x30", "-interlace PNG -define png:color-type=2",
     8, 2, false, true},
};

class PngFiles : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngFiles, SamplesEqualTheReferenceDecode) {
  const PngCase& c = GetParam();
  if (auto missing = MissingTools({"convert", "python3-pil"});
      !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  const auto file = dir / "picture.png";
  ASSERT_TRUE(RunTool(Magick() + " -size " + c.size + " -seed 7 " + kNoise +
                      (c.depth == 16 ? " " : " -depth 8 ") + c.options + " " +
                      Quote(file)));
  // The file holds what the case says.
  const std::vector<uint8_t> bytes = ReadBytes(file);
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes[24], c.depth);
  EXPECT_EQ(bytes[25], c.colour_type);
  EXPECT_EQ(bytes[28], c.interlaced ? 1 : 0);
  const std::string all(bytes.begin(), bytes.end());
  EXPECT_EQ(all.find("tRNS") != std::string::npos, c.transparent);

  const std::optional<Frame> reference =
      c.depth == 16 ? MagickDecode16(file) : PillowDecode(file);
  ASSERT_TRUE(reference);
  ExpectMatchesAtSteps(file, *reference, {1, 2, 7, 40, 0});
}

INSTANTIATE_TEST_SUITE_P(Png, PngFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PngCase>& param) {
                           return std::string(param.param.name);
                         });

// A 1-bit palette, which ImageMagick does not write.
TEST(PngFiles, OneBitPalette) {
  if (auto missing = MissingTools({"python3-pil"}); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  const auto file = dir / "p1.png";
  ASSERT_TRUE(
      RunTool("/usr/bin/python3 -c \"import random; from PIL import Image; "
              "random.seed(3); im = Image.new('P', (45, 23)); "
              "im.putpalette([200, 10, 30, 5, 150, 250]); "
              "im.putdata([random.randrange(2) for _ in range(45 * 23)]); "
              "im.save('" +
              file.string() + "', bits=1)\""));
  const std::vector<uint8_t> bytes = ReadBytes(file);
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes[24], 1);
  EXPECT_EQ(bytes[25], 3);
  const std::optional<Frame> reference = PillowDecode(file);
  ASSERT_TRUE(reference);
  ExpectMatchesAtSteps(file, *reference, {1, 3, 0});
}

// Cut anywhere, even only its end chunk, a PNG is no picture; so is one whose
// compressed data fails its checksum, and one whose pixel data is short.
TEST(PngFiles, CutAndCorruptFilesAreNoPicture) {
  if (auto missing = MissingTools({"convert"}); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  for (const char* interlace : {"None", "PNG"}) {
    SCOPED_TRACE(interlace);
    const auto file = dir / "whole.png";
    ASSERT_TRUE(RunTool(Magick() + " -size 90x60 -seed 2 " + kNoise +
                        " -interlace " + interlace + " " + Quote(file)));
    ExpectCutsAreNoPicture(file, 200);

    std::vector<uint8_t> bytes = ReadBytes(file);
    const std::string all(bytes.begin(), bytes.end());
    const size_t idat = all.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    std::vector<uint8_t> flipped = bytes;
    flipped[idat + 40] ^= 0x55;
    EXPECT_TRUE(IsNoPicture(flipped));
  }
  // A header declaring more rows than the data holds.
  const auto file = dir / "short.png";
  ASSERT_TRUE(
      RunTool(Magick() + " -size 20x20 -seed 2 " + kNoise + " " + Quote(file)));
  std::vector<uint8_t> bytes = ReadBytes(file);
  bytes[22] = 0x01;  // height 20 -> 276; the IHDR checksum then fails too,
  EXPECT_TRUE(IsNoPicture(bytes));
}

}  // namespace
}  // namespace vesk::testing
