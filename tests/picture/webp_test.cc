// The WebP reader against files cwebp, gif2webp and img2webp make here from
// pictures ImageMagick makes: lossy and lossless, with and without alpha, at
// awkward sizes, and the first frame of animations whose first frame does or
// does not cover the canvas. Every grid sample must equal the reference
// decode: dwebp's for still pictures, Pillow's (the library's animation
// decoder) for animations. Alpha is dropped, the colours taken as stored.
#include <gtest/gtest.h>

#include <string>

#include "format_test_support.h"

namespace vesk::testing {
namespace {

struct WebpCase {
  const char* name;
  const char* size;
  bool alpha;           // the source picture has an alpha channel
  const char* command;  // makes picture.webp from source.png (or source.gif)
};

#define ALPHA                                                    \
  "\\( +clone -colorspace gray -negate \\) -alpha off -compose " \
  "copy_opacity -composite "

const WebpCase kStill[] = {
    {"lossy", "129x130", false,
     "cwebp -quiet -q 75 source.png -o picture.webp"},
    {"lossy_tiny", "1x1", false,
     "cwebp -quiet -q 90 source.png -o picture.webp"},
    {"lossy_tall", "3x700", false,
     "cwebp -quiet -q 50 -sns 0 source.png -o picture.webp"},
    {"lossy_wide_sharp_yuv", "500x7", false,
     "cwebp -quiet -sharp_yuv source.png -o picture.webp"},
    {"lossy_alpha", "77x51", true,
     "cwebp -quiet -q 80 source.png -o picture.webp"},
    {"lossless", "300x201", false,
     "cwebp -quiet -lossless source.png -o picture.webp"},
    {"lossless_tiny", "2x1", false,
     "cwebp -quiet -lossless source.png -o picture.webp"},
    {"lossless_alpha_exact", "64x65", true,
     "cwebp -quiet -lossless -exact source.png -o picture.webp"},
    {"lossless_alpha", "40x33", true,
     "cwebp -quiet -lossless -z 9 source.png -o picture.webp"},
};

class WebpStill : public ::testing::TestWithParam<WebpCase> {};

TEST_P(WebpStill, SamplesEqualDwebp) {
  const WebpCase& c = GetParam();
  if (auto missing = MissingTools({"convert", "cwebp", "dwebp"});
      !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  ASSERT_TRUE(RunTool(Magick() + " -size " + c.size +
                      " -seed 7 xc: +noise Random -depth 8 " +
                      (c.alpha ? ALPHA : "") + Quote(dir / "source.png")));
  ASSERT_TRUE(RunTool("cd " + Quote(dir.path()) + " && " + c.command));
  ASSERT_TRUE(RunTool("dwebp -quiet -ppm " + Quote(dir / "picture.webp") +
                      " -o " + Quote(dir / "reference.ppm")));
  const std::optional<Frame> reference = ReadPpmAnyDepth(dir / "reference.ppm");
  ASSERT_TRUE(reference);
  ExpectMatchesAtSteps(dir / "picture.webp", *reference, {1, 2, 7, 40, 0});
}

INSTANTIATE_TEST_SUITE_P(Webp, WebpStill, ::testing::ValuesIn(kStill),
                         [](const ::testing::TestParamInfo<WebpCase>& param) {
                           return std::string(param.param.name);
                         });

// Two frames: a small one at an offset (so the canvas shows around it),
// then one over the whole canvas.
constexpr char kOffsetFirstFrame[] =
    " -size 20x10 -seed 1 xc: +noise Random -depth 8 -set page 40x30+5+3 "
    "\\( -size 40x30 -seed 2 xc: +noise Random -depth 8 -set page "
    "40x30+0+0 \\) -loop 0 -delay 10 source.gif";
constexpr char kWholeFirstFrame[] =
    " -size 61x37 -seed 3 xc: +noise Random -depth 8 "
    "\\( -size 61x37 -seed 4 xc: +noise Random -depth 8 \\) -loop 0 "
    "-delay 10 source.gif";

struct AnimationCase {
  const char* name;
  const char* frames;   // ImageMagick options making source.gif
  const char* command;  // makes picture.webp from it
};

const AnimationCase kAnimations[] = {
    {"lossless_frame_at_offset", kOffsetFirstFrame,
     "gif2webp -quiet source.gif -o picture.webp"},
    {"lossy_frame_at_offset", kOffsetFirstFrame,
     "gif2webp -quiet -lossy source.gif -o picture.webp"},
    {"lossless_whole_frame", kWholeFirstFrame,
     "gif2webp -quiet source.gif -o picture.webp"},
    {"lossy_frames_of_img2webp", kWholeFirstFrame,
     "convert source.gif frame-%d.png && img2webp -lossy frame-0.png "
     "frame-1.png -o picture.webp"},
};

class WebpAnimation : public ::testing::TestWithParam<AnimationCase> {};

TEST_P(WebpAnimation, FirstFrameEqualsPillow) {
  const AnimationCase& c = GetParam();
  if (auto missing =
          MissingTools({"convert", "gif2webp", "img2webp", "python3-pil"});
      !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  ASSERT_TRUE(RunTool("cd " + Quote(dir.path()) + " && " + Magick() + c.frames +
                      " && " + c.command));
  const std::optional<Frame> reference = PillowDecode(dir / "picture.webp");
  ASSERT_TRUE(reference);
  ExpectMatchesAtSteps(dir / "picture.webp", *reference, {1, 2, 7, 0});
}

INSTANTIATE_TEST_SUITE_P(
    Webp, WebpAnimation, ::testing::ValuesIn(kAnimations),
    [](const ::testing::TestParamInfo<AnimationCase>& param) {
      return std::string(param.param.name);
    });

// Cut anywhere, a WebP is no picture; nor is one whose lossless data is
// garbled.
TEST(WebpFiles, CutAndCorruptFilesAreNoPicture) {
  if (auto missing = MissingTools({"convert", "cwebp", "gif2webp"});
      !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  ASSERT_TRUE(RunTool(Magick() +
                      " -size 90x60 -seed 2 xc: +noise Random -depth 8 " +
                      Quote(dir / "source.png")));
  ASSERT_TRUE(RunTool("cd " + Quote(dir.path()) + " && " + Magick() +
                      kWholeFirstFrame));
  for (const char* command :
       {"cwebp -quiet -q 80 source.png -o picture.webp",
        "cwebp -quiet -lossless source.png -o picture.webp",
        "gif2webp -quiet source.gif -o picture.webp"}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(RunTool("cd " + Quote(dir.path()) + " && " + command));
    // Also where only bytes the decoder would not read are missing, or
    // only frames after the first: dwebp and the animation decoder refuse a
    // file shorter than its RIFF header says.
    ExpectCutsAreNoPicture(dir / "picture.webp", 64);
  }
  ASSERT_TRUE(RunTool("cd " + Quote(dir.path()) +
                      " && cwebp -quiet -lossless source.png -o l.webp"));
  std::vector<uint8_t> bytes = ReadBytes(dir / "l.webp");
  for (size_t i = 40; i < bytes.size(); i += 3) bytes[i] ^= 0xA5;
  EXPECT_TRUE(IsNoPicture(bytes));
}

}  // namespace
}  // namespace vesk::testing
