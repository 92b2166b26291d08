// The JPEG reader against djpeg: every grid sample must be the pixel djpeg
// writes for the same file, for files made here with cjpeg in every chroma
// subsampling and coding mode.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "picture/picture.h"
#include "picture_test_support.h"

namespace vesk::testing {
namespace {

constexpr int kSteps[] = {1, 2, 3, 7, 10, 16, 17, 40};

// Pictures to compress: the suite's photograph, and scaled copies of it in
// sizes that fill no whole MCU.
enum class Source { kOrig, kBig, kTiny, kWide, kTall };

std::filesystem::path MakeSource(const TempFolder& dir, Source source) {
  auto orig = TestData() / "jpeg" / "testorig.ppm";
  const char* geometry = nullptr;
  switch (source) {
    case Source::kOrig:
      return orig;
    case Source::kBig:
      geometry = "613x411!";
      break;
    case Source::kTiny:
      geometry = "5x3!";
      break;
    case Source::kWide:
      geometry = "517x9!";
      break;
    case Source::kTall:
      geometry = "1x67!";
      break;
  }
  auto out = dir / "source.ppm";
  if (!RunCommand("convert " + Quote(orig) + " -resize " + geometry + " " +
                  Quote(out))) {
    return {};
  }
  return out;
}

struct JpegCase {
  const char* name;
  Source source;
  const char* cjpeg_options;
};

const JpegCase kCases[] = {
    {"s444", Source::kOrig, "-sample 1x1"},
    {"s422", Source::kOrig, "-sample 2x1"},
    {"s420", Source::kOrig, "-sample 2x2"},
    {"s440", Source::kOrig, "-sample 1x2"},
    {"s411", Source::kOrig, "-sample 4x1"},
    {"s4x2", Source::kOrig, "-sample 4x2"},
    {"s420big", Source::kBig, "-sample 2x2 -quality 92"},
    {"s422big", Source::kBig, "-sample 2x1 -quality 80"},
    {"s440big", Source::kBig, "-sample 1x2"},
    {"s411big", Source::kBig, "-sample 4x1"},
    {"s4x2big", Source::kBig, "-sample 4x2"},
    {"progressive420", Source::kBig, "-progressive -sample 2x2"},
    {"progressive444", Source::kOrig, "-progressive -sample 1x1"},
    {"progressive4x2", Source::kBig, "-progressive -sample 4x2"},
    {"restart_rows", Source::kBig, "-restart 1 -sample 2x2"},
    {"restart_blocks", Source::kOrig, "-restart 3B -sample 2x1"},
    {"optimized", Source::kOrig, "-optimize -quality 95"},
    {"arithmetic", Source::kOrig, "-arithmetic -sample 2x2"},
    {"greyscale", Source::kBig, "-grayscale"},
    {"greyscale_progressive", Source::kOrig, "-grayscale -progressive"},
    {"tiny", Source::kTiny, "-sample 2x2"},
    {"wide", Source::kWide, "-sample 2x2"},
    {"tall_progressive", Source::kTall, "-progressive -sample 2x2"},
    {"rgb_no_transform", Source::kOrig, "-rgb"},
};

class JpegAgainstDjpeg : public ::testing::TestWithParam<JpegCase> {
 protected:
  void SetUp() override { VESK_REQUIRE_TEST_DATA(); }
};

void ExpectEqualsDjpeg(const std::filesystem::path& jpeg,
                       const TempFolder& dir) {
  auto ref_path = dir / "reference.pnm";
  ASSERT_TRUE(
      RunCommand("djpeg -ppm -outfile " + Quote(ref_path) + " " + Quote(jpeg)));
  std::optional<Frame> reference = ReadPnm(ref_path);
  ASSERT_TRUE(reference);
  for (int step : kSteps) {
    SCOPED_TRACE("step " + std::to_string(step));
    EXPECT_TRUE(MatchesFrame(LoadPicture(jpeg, step), *reference, step));
  }
  // The same bytes from memory give the same picture.
  std::vector<uint8_t> bytes = ReadBytes(jpeg);
  EXPECT_TRUE(MatchesFrame(LoadPictureFromMemory(bytes, 3), *reference, 3));
  // Preview only.
  EXPECT_TRUE(MatchesFrame(LoadPicture(jpeg, 0), *reference, 0));
}

TEST_P(JpegAgainstDjpeg, EverySampleEqualsDjpeg) {
  if (!HaveProgram("cjpeg") || !HaveProgram("djpeg") ||
      !HaveProgram("convert")) {
    GTEST_SKIP() << "cjpeg, djpeg or convert missing";
  }
  TempFolder dir;
  auto source = MakeSource(dir, GetParam().source);
  ASSERT_FALSE(source.empty());
  auto jpeg = dir / "picture.jpg";
  ASSERT_TRUE(RunCommand(std::string("cjpeg ") + GetParam().cjpeg_options +
                         " -outfile " + Quote(jpeg) + " " + Quote(source)));
  ExpectEqualsDjpeg(jpeg, dir);
}

INSTANTIATE_TEST_SUITE_P(Cjpeg, JpegAgainstDjpeg, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<JpegCase>& p) {
                           return std::string(p.param.name);
                         });

// Four-channel files, written here through the library (cjpeg reads no
// CMYK), stored as plain CMYK or as YCCK, both with the Adobe marker that
// says the inks are inverted.
void WriteFourChannelJpeg(const std::filesystem::path& path, const Frame& rgb,
                          J_COLOR_SPACE stored, bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  FILE* out = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = static_cast<JDIMENSION>(rgb.width);
  cinfo.image_height = static_cast<JDIMENSION>(rgb.height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, stored);
  jpeg_set_quality(&cinfo, 85, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(rgb.width) * 4);
  for (int64_t y = 0; y < rgb.height; ++y) {
    for (int64_t x = 0; x < rgb.width; ++x) {
      Rgb c = rgb.At(x, y);
      uint8_t k = static_cast<uint8_t>(std::max({c.r, c.g, c.b}));
      JSAMPLE* p = &row[x * 4];
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = k;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(out);
}

struct FourChannelCase {
  const char* name;
  J_COLOR_SPACE stored;
  bool progressive;
};

class FourChannelJpeg : public ::testing::TestWithParam<FourChannelCase> {
 protected:
  void SetUp() override { VESK_REQUIRE_TEST_DATA(); }
};

// djpeg writes a CMYK picture into a PPM file as R = C * K / 255 (rounded),
// and so on for G and B; the reader gives the same colours.
TEST_P(FourChannelJpeg, EqualsDjpegRgb) {
  if (!HaveProgram("djpeg")) GTEST_SKIP() << "djpeg missing";
  TempFolder dir;
  auto source = ReadPnm(TestData() / "jpeg" / "testorig.ppm");
  ASSERT_TRUE(source);
  auto jpeg = dir / "four.jpg";
  WriteFourChannelJpeg(jpeg, *source, GetParam().stored,
                       GetParam().progressive);
  ExpectEqualsDjpeg(jpeg, dir);
}

INSTANTIATE_TEST_SUITE_P(
    Library, FourChannelJpeg,
    ::testing::Values(FourChannelCase{"cmyk", JCS_CMYK, false},
                      FourChannelCase{"ycck", JCS_YCCK, false},
                      FourChannelCase{"ycck_progressive", JCS_YCCK, true}),
    [](const ::testing::TestParamInfo<FourChannelCase>& p) {
      return std::string(p.param.name);
    });

TEST(FourChannelJpeg, ImageMagickCmykEqualsDjpeg) {
  VESK_REQUIRE_TEST_DATA();
  if (!HaveProgram("djpeg") || !HaveProgram("convert")) {
    GTEST_SKIP() << "djpeg or convert missing";
  }
  TempFolder dir;
  auto jpeg = dir / "cmyk.jpg";
  ASSERT_TRUE(RunCommand("convert " +
                         Quote(TestData() / "jpeg" / "testorig.ppm") +
                         " -colorspace CMYK " + Quote(jpeg)));
  ExpectEqualsDjpeg(jpeg, dir);
}

// The library's own test pictures. testorig.ppm is the picture testorig.jpg
// was compressed from, so it is near the decode, not equal to it.
TEST(SuiteJpeg, TestOrigIsNearItsSource) {
  VESK_REQUIRE_TEST_DATA();
  auto source = ReadPnm(TestData() / "jpeg" / "testorig.ppm");
  ASSERT_TRUE(source);
  LoadedPicture picture = LoadPicture(TestData() / "jpeg" / "testorig.jpg", 1);
  ASSERT_EQ(picture.width, source->width);
  ASSERT_EQ(picture.height, source->height);
  ASSERT_EQ(picture.samples.size(), source->pixels.size());
  double diff = 0;
  for (size_t i = 0; i < source->pixels.size(); ++i) {
    const Rgb a = picture.samples[i], b = source->pixels[i];
    diff += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
  }
  EXPECT_LT(diff / (3.0 * source->pixels.size()), 4.0);
}

TEST(SuiteJpeg, IntegerAndArithmeticFilesEqualDjpeg) {
  VESK_REQUIRE_TEST_DATA();
  if (!HaveProgram("djpeg")) GTEST_SKIP() << "djpeg missing";
  for (const char* name :
       {"testorig.jpg", "testimgint.jpg", "testimgari.jpg"}) {
    SCOPED_TRACE(name);
    TempFolder dir;
    ExpectEqualsDjpeg(TestData() / "jpeg" / name, dir);
  }
}

TEST(SuiteJpeg, TwelveBitFileIsNoPicture) {
  VESK_REQUIRE_TEST_DATA();
  EXPECT_EQ(
      ErrorOf([] { LoadPicture(TestData() / "jpeg" / "monkey12.jpg", 10); }),
      err::kNoPicture)
      << "a 12-bit JPEG";
}

// Where the data of each scan ends: the offset of the marker that follows
// it (tables for the next scan, the next scan, or the end marker).
std::vector<size_t> ScanEnds(const std::vector<uint8_t>& v) {
  std::vector<size_t> ends;
  size_t i = 2;
  while (i + 3 < v.size() && v[i] == 0xFF) {
    const uint8_t marker = v[i + 1];
    if (marker == 0xD9) break;
    i += 2 + ((size_t{v[i + 2]} << 8) | v[i + 3]);
    if (marker != 0xDA) continue;
    // Entropy-coded data: stuffed bytes and restart markers belong to it.
    while (i + 1 < v.size() && !(v[i] == 0xFF && v[i + 1] != 0x00 &&
                                 !(v[i + 1] >= 0xD0 && v[i + 1] <= 0xD7))) {
      ++i;
    }
    ends.push_back(i);
  }
  return ends;
}

// The first `n` bytes of `v`.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& v, size_t n) {
  return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n)};
}

// djpeg writes what it decoded and warns (exit status 2) when a file ends
// early; anything else from it is a failure.
void ExpectEqualsDjpegOfCut(const std::filesystem::path& jpeg,
                            const TempFolder& dir) {
  auto ref_path = dir / "reference.pnm";
  ASSERT_TRUE(RunCommand("djpeg -ppm -outfile " + Quote(ref_path) + " " +
                         Quote(jpeg) + " 2>/dev/null; test $? -ne 1"));
  std::optional<Frame> reference = ReadPnm(ref_path);
  ASSERT_TRUE(reference);
  for (int step : {1, 10}) {
    SCOPED_TRACE("step " + std::to_string(step));
    EXPECT_TRUE(MatchesFrame(LoadPicture(jpeg, step), *reference, step));
  }
}

// A file that lacks only its end marker is the whole picture; so is a
// progressive file that stops after any complete scan (it shows the scans
// it holds, as djpeg does). A file cut inside a scan's data is no picture.
TEST(JpegEnd, MissingEndMarkerOrLaterScansIsAPicture) {
  if (!HaveProgram("cjpeg") || !HaveProgram("djpeg")) {
    GTEST_SKIP() << "cjpeg or djpeg missing";
  }
  TempFolder dir;
  const auto source = TestData() / "jpeg" / "testorig.ppm";
  for (const char* options :
       {"-sample 2x2", "-restart 1 -sample 2x1", "-progressive -sample 2x2",
        "-progressive -optimize -sample 1x1", "-grayscale -progressive"}) {
    SCOPED_TRACE(options);
    const auto jpeg = dir / "whole.jpg";
    ASSERT_TRUE(RunCommand(std::string("cjpeg ") + options + " -outfile " +
                           Quote(jpeg) + " " + Quote(source)));
    const std::vector<uint8_t> whole = ReadBytes(jpeg);
    const std::vector<size_t> ends = ScanEnds(whole);
    ASSERT_FALSE(ends.empty());
    ASSERT_EQ(ends.back(), whole.size() - 2);  // the end marker
    for (size_t end : ends) {
      SCOPED_TRACE("cut at " + std::to_string(end));
      const std::vector<uint8_t> cut = Prefix(whole, end);
      const auto cut_path = dir / "cut.jpg";
      WriteBytes(cut_path, cut);
      ExpectEqualsDjpegOfCut(cut_path, dir);
      // The scans' data cut short: a few bytes less is no picture.
      for (size_t less : {size_t{1}, size_t{7}}) {
        const std::vector<uint8_t> shorter = Prefix(whole, end - less);
        int number = 0;
        try {
          LoadPictureFromMemory(shorter, 10);
        } catch (const VeskError& e) {
          number = e.number();
        }
        EXPECT_EQ(number, err::kNoPicture) << less << " bytes less";
      }
    }
  }
}

// Arithmetic coding is the exception: its decoder fills in zeros, without a
// word, where the data stops, and an encoder may leave out its last zero
// bytes, so a file ending without its end marker cannot be told whole from
// one cut short, anywhere in its last rows. Such a file is no picture; with
// its end marker it is.
TEST(JpegEnd, ArithmeticFileWithoutItsEndMarkerIsNoPicture) {
  if (!HaveProgram("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  TempFolder dir;
  for (const char* options : {"-arithmetic", "-arithmetic -progressive"}) {
    SCOPED_TRACE(options);
    const auto jpeg = dir / "a.jpg";
    ASSERT_TRUE(RunCommand(std::string("cjpeg ") + options + " -outfile " +
                           Quote(jpeg) + " " +
                           Quote(TestData() / "jpeg" / "testorig.ppm")));
    const std::vector<uint8_t> whole = ReadBytes(jpeg);
    EXPECT_NO_THROW(LoadPictureFromMemory(whole, 10));
    for (size_t less : {size_t{2}, size_t{3}, size_t{20}, whole.size() / 3}) {
      int number = 0;
      try {
        LoadPictureFromMemory(Prefix(whole, whole.size() - less), 10);
      } catch (const VeskError& e) {
        number = e.number();
      }
      EXPECT_EQ(number, err::kNoPicture) << less << " bytes less";
    }
  }
}

// A progressive file keeps its coefficients in the library's memory, taken
// from the memory budget: a picture that needs more than the whole budget
// is out of memory (7), not a silent 481; too many scans are no picture.
TEST(JpegLimits, DecoderMemoryAndScanCountAreCapped) {
  VESK_REQUIRE_TEST_DATA();
  if (!HaveProgram("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  TempFolder dir;
  auto jpeg = dir / "progressive.jpg";
  ASSERT_TRUE(RunCommand("cjpeg -progressive -outfile " + Quote(jpeg) + " " +
                         Quote(TestData() / "jpeg" / "testorig.ppm")));
  auto number = [&](LoadLimits limits) {
    return ErrorOf([&] { LoadPicture(jpeg, 10, limits); });
  };
  MemoryBudget small(uint64_t{64} * 1024);
  LoadLimits small_memory;
  small_memory.memory_budget = &small;
  EXPECT_EQ(number(small_memory), err::kOutOfMemory);
  LoadLimits few_scans;
  few_scans.max_scans = 3;  // cjpeg's progression has ten
  EXPECT_EQ(number(few_scans), err::kNoPicture);
  EXPECT_EQ(number(LoadLimits{}), std::nullopt);
  MemoryBudget enough(64 << 20);
  LoadLimits enough_memory;
  enough_memory.memory_budget = &enough;
  EXPECT_EQ(number(enough_memory), std::nullopt);
  EXPECT_EQ(number(enough_memory),
            std::nullopt);  // given back after each picture
}

}  // namespace
}  // namespace vesk::testing
