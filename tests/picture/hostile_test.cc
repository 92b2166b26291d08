// Files that hold no loadable picture, made here: each is error 481, and
// none may crash, hang, read out of bounds or allocate what a header claims.
// Also the grid and preview on pictures of awkward shapes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "picture/picture.h"
#include "picture_test_support.h"

namespace vesk::testing {
namespace {

// A BMP with a 40-byte header and, up to 8 bits, a palette of greys; the
// pixel data is given as stored (rows bottom-up unless height < 0).
std::vector<uint8_t> GreyBmp(int32_t width, int32_t height, int bits,
                             uint32_t compression,
                             const std::vector<uint8_t>& data) {
  return test_support::MakeBmp(
      width, height, bits, compression,
      bits <= 8 ? test_support::GreyPalette(bits) : test_support::Bytes{},
      data);
}

std::vector<uint8_t> FileBytes(const char* relative) {
  return ReadBytes(TestData() / relative);
}

std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t keep) {
  v.resize(std::min(keep, v.size()));
  return v;
}

struct HostileCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  bool from_public_file = false;  // a public test picture, damaged
};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed, bool jpeg_start) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  if (jpeg_start) v[0] = 0xFF, v[1] = 0xD8;
  return v;
}

// testorig.jpg with its frame header saying 65,000 x 65,000 pixels: the
// data stops at the end marker long before the picture is complete.
std::vector<uint8_t> HugeJpegWithAllItsData() {
  std::vector<uint8_t> v = FileBytes("jpeg/testorig.jpg");
  for (size_t i = 2; i + 9 < v.size(); ++i) {
    if (v[i] == 0xFF && v[i + 1] == 0xC0) {
      v[i + 5] = 0xFD, v[i + 6] = 0xE8, v[i + 7] = 0xFD, v[i + 8] = 0xE8;
      return v;
    }
  }
  return {};
}

// A baseline JPEG header declaring 65,000 x 65,000 pixels, then nothing.
std::vector<uint8_t> HugeJpegHeader() {
  std::vector<uint8_t> v = FileBytes("jpeg/testorig.jpg");
  for (size_t i = 2; i + 9 < v.size(); ++i) {
    if (v[i] == 0xFF && (v[i + 1] == 0xC0 || v[i + 1] == 0xC2)) {
      // big-endian 65000 = FD E8
      v[i + 5] = 0xFD, v[i + 6] = 0xE8, v[i + 7] = 0xFD, v[i + 8] = 0xE8;
      v.resize(i + 2 + (v[i + 2] << 8 | v[i + 3]) + 200);
      return v;
    }
  }
  return {};
}

const HostileCase kHostile[] = {
    {"empty", [] { return std::vector<uint8_t>{}; }},
    {"one_byte", [] { return std::vector<uint8_t>{0xFF}; }},
    {"text",
     [] {
       std::string s = "BM is not a bitmap, just a line of text.\n";
       return std::vector<uint8_t>(s.begin(), s.end());
     }},
    {"random", [] { return RandomBytes(5000, 1, false); }},
    {"random_after_jpeg_start", [] { return RandomBytes(5000, 2, true); }},
    {"jpeg_soi_only",
     [] {
       return std::vector<uint8_t>{0xFF, 0xD8};
     }},
    {"jpeg_headers_only",
     [] {
       auto v = FileBytes("jpeg/testorig.jpg");
       for (size_t i = 2; i + 1 < v.size(); ++i) {
         if (v[i] == 0xFF && v[i + 1] == 0xDA) return Cut(v, i + 2);
       }
       return v;
     },
     true},
    {"jpeg_cut_in_half",
     [] {
       auto v = FileBytes("jpeg/testorig.jpg");
       return Cut(v, v.size() / 2);
     },
     true},
    {"jpeg_cut_before_end",
     [] {
       auto v = FileBytes("jpeg/testorig.jpg");
       return Cut(v, v.size() - 40);
     },
     true},
    {"progressive_jpeg_cut",
     [] {
       auto v = FileBytes("jpeg/testimgint.jpg");
       return Cut(v, v.size() * 3 / 4);
     },
     true},
    {"jpeg_huge_declared_size", HugeJpegHeader, true},
    {"jpeg_huge_declared_size_with_end_marker", HugeJpegWithAllItsData, true},
    {"bmp_magic_only",
     [] {
       return std::vector<uint8_t>{'B', 'M'};
     }},
    {"bmp_file_header_only",
     [] { return Cut(FileBytes("bmpsuite/g/rgb24.bmp"), 14); }, true},
    {"bmp_headers_only",
     [] { return Cut(FileBytes("bmpsuite/g/pal8.bmp"), 54 + 1024); }, true},
    {"bmp_palette_cut",
     [] { return Cut(FileBytes("bmpsuite/g/pal8.bmp"), 54 + 100); }, true},
    {"bmp_rows_cut",
     [] {
       auto v = FileBytes("bmpsuite/g/rgb24.bmp");
       return Cut(v, v.size() - 400);
     },
     true},
    {"bmp_rle_cut",
     [] {
       auto v = FileBytes("bmpsuite/g/pal8rle.bmp");
       return Cut(v, v.size() / 2);
     },
     true},
    {"bmp_rle4_cut",
     [] {
       auto v = FileBytes("bmpsuite/g/pal4rle.bmp");
       return Cut(v, v.size() - 10);
     },
     true},
    // A stream of runs that never reaches the end of the picture.
    {"bmp_rle_without_end",
     [] {
       std::vector<uint8_t> runs;
       for (int i = 0; i < 20000; ++i) {
         runs.insert(runs.end(), {0, 2, 0, 0});  // delta by nothing
       }
       return GreyBmp(1000, 1000, 8, 1, runs);
     }},
    {"bmp_rle_absolute_run_past_data",
     [] {
       return GreyBmp(10, 10, 8, 1, {0, 200, 1, 2, 3});
     }},
    {"bmp_rle_on_24_bits",
     [] {
       return GreyBmp(4, 4, 24, 1, {4, 1, 0, 1});
     }},
    {"bmp_huge_declared_size",
     [] {
       return GreyBmp(2000000000, 2000000000, 24, 0, {1, 2, 3});
     }},
    {"bmp_huge_rle_declared_size",
     [] {
       return GreyBmp(2000000000, 2000000000, 8, 1, {0, 1});
     }},
    {"bmp_long_side_beyond_limit",
     [] {
       return GreyBmp(1, 100000000, 8, 1, {0, 1});
     }},
    {"bmp_big_declared_size_little_data",
     [] { return GreyBmp(60000, 60000, 24, 0, std::vector<uint8_t>(4000)); }},
    {"bmp_zero_width", [] { return GreyBmp(0, 10, 24, 0, {}); }},
    {"bmp_zero_height", [] { return GreyBmp(10, 0, 24, 0, {}); }},
    {"bmp_bit_count_3",
     [] { return GreyBmp(4, 4, 3, 0, std::vector<uint8_t>(64)); }},
    {"bmp_unknown_compression",
     [] { return GreyBmp(4, 4, 24, 9, std::vector<uint8_t>(64)); }},
};

class HostileFile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, IsNoPicture) {
  if (GetParam().from_public_file) VESK_REQUIRE_TEST_DATA();
  const std::vector<uint8_t> bytes = GetParam().make();
  EXPECT_EQ(ErrorOf([&] { LoadPictureFromMemory(bytes, 1); }), err::kNoPicture);
  EXPECT_EQ(ErrorOf([&] { LoadPictureFromMemory(bytes, 10); }),
            err::kNoPicture);
  TempFolder dir;
  WriteBytes(dir / "hostile.jpg", bytes);
  EXPECT_EQ(ErrorOf([&] { LoadPicture(dir / "hostile.jpg", 10); }),
            err::kNoPicture);
}

INSTANTIATE_TEST_SUITE_P(Made, HostileFile, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase>& p) {
                           return std::string(p.param.name);
                         });

// Flipping bytes of real files: never a crash; errors are 481.
TEST(HostileFile, CorruptedBytesAreHandled) {
  VESK_REQUIRE_TEST_DATA();
  std::mt19937 rng(7);
  for (const char* name :
       {"jpeg/testorig.jpg", "jpeg/testimgint.jpg", "bmpsuite/g/pal8rle.bmp",
        "bmpsuite/g/pal4rle.bmp", "bmpsuite/g/rgb32bf.bmp"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> whole = FileBytes(name);
    for (int round = 0; round < 150; ++round) {
      std::vector<uint8_t> v = whole;
      for (int i = 0; i < 4; ++i)
        v[rng() % v.size()] = static_cast<uint8_t>(rng());
      auto error = ErrorOf([&] { LoadPictureFromMemory(v, 2); });
      if (error) {
        EXPECT_EQ(*error, err::kNoPicture);
      }
    }
  }
}

// A progressive file keeps the library's coefficients for the whole picture:
// one declaring 65,000 x 65,000 pixels must fail at once rather than ask for
// 12 GB, and a cut one fails like a cut baseline file.
TEST(HostileFile, ProgressiveJpegWithHugeSizeOrCut) {
  VESK_REQUIRE_TEST_DATA();
  if (!HaveProgram("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  TempFolder dir;
  ASSERT_TRUE(RunCommand("cjpeg -progressive -outfile " + Quote(dir / "p.jpg") +
                         " " + Quote(TestData() / "jpeg" / "testorig.ppm")));
  const std::vector<uint8_t> whole = ReadBytes(dir / "p.jpg");
  std::vector<uint8_t> huge = whole;
  bool patched = false;
  for (size_t i = 2; i + 9 < huge.size() && !patched; ++i) {
    if (huge[i] == 0xFF && huge[i + 1] == 0xC2) {
      huge[i + 5] = 0xFD, huge[i + 6] = 0xE8, huge[i + 7] = 0xFD,
               huge[i + 8] = 0xE8;
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  EXPECT_EQ(ErrorOf([&] { LoadPictureFromMemory(huge, 10); }), err::kNoPicture);
  for (size_t keep : {whole.size() / 5, whole.size() / 2, whole.size() - 3}) {
    EXPECT_EQ(ErrorOf([&] { LoadPictureFromMemory(Cut(whole, keep), 10); }),
              err::kNoPicture)
        << keep;
  }
}

// An RLE picture of a billion pixels in a few bytes (it ends at once, which
// RLE allows): at a coarse grid a picture, at step 1 more samples than can
// be held, so 481 before anything is allocated for them.
TEST(HostileFile, GridTooLargeToHoldIsNoPicture) {
  const auto bmp = GreyBmp(16000000, 64, 8, 1, {0, 1});
  EXPECT_EQ(ErrorOf([&] { LoadPictureFromMemory(bmp, 1); }), err::kNoPicture);
  LoadedPicture picture = LoadPictureFromMemory(bmp, 40);
  EXPECT_EQ(picture.width, 16000000);
  EXPECT_EQ(picture.samples.size(), 400000u * 2u);
}

TEST(FileErrors, MissingFileAndFolderGiveFileErrors) {
  TempFolder dir;
  EXPECT_EQ(ErrorOf([&] { LoadPicture(dir / "absent.jpg", 10); }),
            err::kFileNotFound);
  EXPECT_EQ(ErrorOf([&] { LoadPicture(dir.path(), 10); }),
            err::kPathFileAccess);
}

// A 24-bit top-down picture whose rows are longer than the reader's block,
// with colours that tell every column apart.
TEST(BmpShapes, WideTopDownRowsAreReadInBlocks) {
  const int32_t w = 100003, h = 5;
  const size_t stride = (size_t{w} * 3 + 3) / 4 * 4;
  std::vector<uint8_t> data(stride * h);
  Frame frame;
  frame.width = w;
  frame.height = h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgb c{static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8),
            static_cast<uint8_t>(y * 40 + (x >> 16))};
      frame.pixels.push_back(c);
      uint8_t* p = &data[(y * stride) + (static_cast<size_t>(x) * 3)];
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  }
  TempFolder dir;
  WriteBytes(dir / "wide.bmp", GreyBmp(w, -h, 24, 0, data));
  for (int step : {1, 7, 40, 0}) {
    SCOPED_TRACE(step);
    EXPECT_TRUE(MatchesFrame(LoadPicture(dir / "wide.bmp", step), frame, step));
  }
}

// A bottom-up picture read from a file, with rows of 10,000 bytes: at small
// steps the reader takes several rows per read, at larger ones rows one by
// one, and blocks end at every place (mid-picture, at the top row). Every
// row and column has colours of its own.
TEST(BmpShapes, NearbyRowsAreReadTogether) {
  const int32_t w = 3333, h = 301;
  const size_t stride = (size_t{w} * 3 + 3) / 4 * 4;
  std::vector<uint8_t> data(stride * h);
  Frame frame;
  frame.width = w;
  frame.height = h;
  frame.pixels.resize(size_t{w} * h);
  for (int r = 0; r < h; ++r) {  // stored row r is picture row h - 1 - r
    const int y = h - 1 - r;
    for (int x = 0; x < w; ++x) {
      Rgb c{static_cast<uint8_t>(x), static_cast<uint8_t>(y),
            static_cast<uint8_t>((x >> 8) | (y >> 8) << 4)};
      frame.pixels[size_t{w} * y + x] = c;
      uint8_t* p = &data[(r * stride) + (static_cast<size_t>(x) * 3)];
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
  }
  TempFolder dir;
  WriteBytes(dir / "rows.bmp", GreyBmp(w, h, 24, 0, data));
  for (int step : {1, 2, 3, 5, 7, 40, 0}) {
    SCOPED_TRACE(step);
    EXPECT_TRUE(MatchesFrame(LoadPicture(dir / "rows.bmp", step), frame, step));
  }
}

// A one-pixel-wide, tall RLE picture: rows arrive bottom first, the grid
// comes out top first, and the preview keeps its 1-pixel width.
TEST(BmpShapes, TallRlePictureKeepsRowOrder) {
  const int h = 1000;
  std::vector<uint8_t> runs;
  Frame frame;
  frame.width = 1;
  frame.height = h;
  for (int r = 0; r < h; ++r) {  // stored row r is picture row h - 1 - r
    runs.insert(runs.end(), {1, static_cast<uint8_t>(r % 256), 0, 0});
  }
  runs.insert(runs.end(), {0, 1});
  for (int y = 0; y < h; ++y) {
    uint8_t g = static_cast<uint8_t>((h - 1 - y) % 256);
    frame.pixels.push_back(Rgb{g, g, g});
  }
  const auto bmp = GreyBmp(1, h, 8, 1, runs);
  for (int step : {1, 3, 40, 0}) {
    SCOPED_TRACE(step);
    EXPECT_TRUE(MatchesFrame(LoadPictureFromMemory(bmp, step), frame, step));
  }
}

TEST(BmpShapes, NegativeStepIsRejected) {
  VESK_REQUIRE_TEST_DATA();
  const auto bytes = FileBytes("bmpsuite/g/pal8.bmp");
  EXPECT_THROW(LoadPictureFromMemory(bytes, -1), std::invalid_argument);
}

}  // namespace
}  // namespace vesk::testing
