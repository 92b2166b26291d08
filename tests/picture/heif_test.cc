// The HEIF reader against files heif-enc makes here from pictures
// ImageMagick makes: lossy and lossless HEIC, 4:2:0 and 4:4:4, with alpha,
// 10 bits per channel, at awkward sizes (AVIF goes to libavif: see
// reference_table_test.cc). Every grid sample must equal
// heif-convert's decode of the primary image (colours as stored, alpha
// dropped; more than 8 bits scaled to 0..255 rounded to nearest).
#include <gtest/gtest.h>

#include <string>

#include "format_test_support.h"

namespace vesk::testing {
namespace {

struct HeifCase {
  const char* name;
  const char* size;
  const char* magick;    // options for source.png after the random picture
  const char* heif_enc;  // options making picture.heic from it
  int bits = 8;          // per channel in the file
};

#define ALPHA                                                    \
  "\\( +clone -colorspace gray -negate \\) -alpha off -compose " \
  "copy_opacity -composite "

const HeifCase kCases[] = {
    {"lossy", "129x130", "-depth 8", "-q 80"},
    {"lossy_small_odd", "17x9", "-depth 8", "-q 60"},
    {"lossy_wide", "600x8", "-depth 8", "-q 90"},
    {"lossy_444", "64x48", "-depth 8", "-q 90 -p chroma=444"},
    {"lossless", "70x41", "-depth 8", "-L"},
    {"alpha", "50x40", "-depth 8 " ALPHA, "-q 85"},
    {"ten_bits", "48x32", "-depth 16", "-q 90 -b 10", 10},
};

class HeifFiles : public ::testing::TestWithParam<HeifCase> {};

TEST_P(HeifFiles, SamplesEqualHeifConvert) {
  const HeifCase& c = GetParam();
  if (auto missing = MissingTools({"convert", "heif-enc", "heif-convert"});
      !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  const auto file = dir / "picture.heic";
  ASSERT_TRUE(RunTool(Magick() + " -size " + c.size +
                      " -seed 7 xc: +noise Random " + c.magick + " " +
                      Quote(dir / "source.png")));
  ASSERT_TRUE(RunTool(std::string("heif-enc ") + c.heif_enc + " " +
                      Quote(dir / "source.png") + " -o " + Quote(file)));
  ASSERT_TRUE(RunTool("heif-convert " + Quote(file) + " " +
                      Quote(dir / "reference.png")));
  // heif-convert writes deep pictures as 16-bit PNG files holding the
  // values shifted up.
  const std::optional<Frame> reference =
      MagickDecode16(dir / "reference.png", c.bits > 8 ? c.bits : 16);
  ASSERT_TRUE(reference);
  ExpectMatchesAtSteps(file, *reference, {1, 2, 7, 40, 0});
}

INSTANTIATE_TEST_SUITE_P(Heif, HeifFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HeifCase>& param) {
                           return std::string(param.param.name);
                         });

// Cut anywhere, a HEIF is no picture; nor is one whose boxes are garbled.
TEST(HeifFiles, CutAndCorruptFilesAreNoPicture) {
  if (auto missing = MissingTools({"convert", "heif-enc"}); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  const auto file = dir / "whole.heic";
  ASSERT_TRUE(RunTool(Magick() +
                      " -size 64x40 -seed 2 xc: +noise Random -depth 8 " +
                      Quote(dir / "source.png")));
  ASSERT_TRUE(RunTool("heif-enc -q 50 " + Quote(dir / "source.png") + " -o " +
                      Quote(file)));
  ExpectCutsAreNoPicture(file, 600);
  std::vector<uint8_t> bytes = ReadBytes(file);
  ASSERT_GT(bytes.size(), 200u);
  for (size_t i = 40; i < 120; ++i) bytes[i] = 0xFF;
  EXPECT_TRUE(IsNoPicture(bytes));
}

}  // namespace
}  // namespace vesk::testing
