// The TIFF reader against files ImageMagick makes here, re-laid by tiffcp
// into strips of other heights, tiles, planes and compressions. Every grid
// sample must equal the reference decode: Pillow for 8 bits and fewer,
// ImageMagick's 16-bit decode reduced to 8 bits rounded to nearest for 16
// bits. Alpha is dropped, the colours taken as stored; only the first page
// is read.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <memory>
#include <string>

#include "format_test_support.h"

namespace vesk::testing {
namespace {

struct TiffCase {
  const char* name;
  const char* size;
  const char* magick;  // ImageMagick options after the random picture
  const char* tiffcp;  // tiffcp options to re-lay the file, or ""
  // What the file must hold.
  int bits;
  int photometric;
  bool tiled;
  bool planes;
  int compression = COMPRESSION_NONE;
};

#define ALPHA                                                    \
  "\\( +clone -colorspace gray -negate \\) -alpha off -compose " \
  "copy_opacity -composite "

constexpr int kGrey = PHOTOMETRIC_MINISBLACK;
constexpr int kRgb = PHOTOMETRIC_RGB;

const TiffCase kCases[] = {
    {"rgb8", "57x31", "-depth 8", "", 8, kRgb, false, false},
    {"rgb8_lzw_strips_of_5", "130x129",
     "-depth 8 -compress lzw -define tiff:rows-per-strip=5", "", 8, kRgb, false,
     false, COMPRESSION_LZW},
    {"rgb8_zip_predictor_tiles", "70x50", "-depth 8", "-c zip:2 -t -w 32 -l 48",
     8, kRgb, true, false, COMPRESSION_ADOBE_DEFLATE},
    {"rgb8_planes", "45x33", "-depth 8 -interlace plane", "", 8, kRgb, false,
     true},
    {"rgb8_planes_in_tiles", "40x70", "-depth 8 -interlace plane",
     "-t -w 16 -l 32 -c packbits", 8, kRgb, true, true, COMPRESSION_PACKBITS},
    {"rgb16", "61x47", "-depth 16 -compress zip", "", 16, kRgb, false, false,
     COMPRESSION_ADOBE_DEFLATE},
    {"rgb16_tiles", "50x40", "-depth 16", "-t -w 16 -l 16", 16, kRgb, true,
     false},
    {"rgb16_planes_strips_of_3", "33x20", "-depth 16 -interlace plane",
     "-s -r 3 -c lzw:2", 16, kRgb, false, true, COMPRESSION_LZW},
    {"rgba8_unassociated", "40x41",
     "-depth 8 " ALPHA "-define tiff:alpha=unassociated", "", 8, kRgb, false,
     false},
    {"rgba16_unassociated_tiles", "31x37",
     "-depth 16 " ALPHA "-define tiff:alpha=unassociated", "-t -w 16 -l 16", 16,
     kRgb, true, false},
    // Premultiplied colours are divided back, as Pillow does.
    {"rgba8_associated", "31x37",
     "-depth 8 " ALPHA "-define tiff:alpha=associated", "", 8, kRgb, false,
     false},
    {"grey1", "57x31", "-depth 8 -colorspace gray -threshold 50% -depth 1", "",
     1, kGrey, false, false},
    {"grey1_min_is_white", "99x20",
     "-depth 8 -colorspace gray -threshold 50% -depth 1 "
     "-define quantum:polarity=min-is-white",
     "", 1, PHOTOMETRIC_MINISWHITE, false, false},
    {"grey4", "33x9", "-depth 8 -colorspace gray -depth 4", "", 4, kGrey, false,
     false},
    {"grey8_tall", "3x700", "-depth 8 -colorspace gray", "-r 64", 8, kGrey,
     false, false},
    {"grey16_tiles", "64x64", "-depth 16 -colorspace gray", "-t -w 32 -l 16",
     16, kGrey, true, false},
    {"palette4", "77x13", "-depth 8 -colors 12 -type palette", "", 4,
     PHOTOMETRIC_PALETTE, false, false},
    {"palette8_lzw", "256x3", "-depth 8 -colors 200 -type palette", "-c lzw", 8,
     PHOTOMETRIC_PALETTE, false, false, COMPRESSION_LZW},
    {"ycbcr_jpeg", "64x48", "-depth 8", "-p contig -r 16 -c jpeg:90", 8,
     PHOTOMETRIC_YCBCR, false, false, COMPRESSION_JPEG},
    {"one_pixel", "1x1", "-depth 8", "", 8, kRgb, false, false},
    // Uncompressed rows are read straight from the file: the byte order of
    // 16-bit samples and the bit order of bytes are then ours to undo.
    {"rgb16_big_endian", "37x29", "-depth 16", "-B -c none -r 4", 16, kRgb,
     false, false},
    {"grey1_bits_reversed", "45x10",
     "-depth 8 -colorspace gray -threshold 50% -depth 1", "-f lsb2msb -r 3", 1,
     kGrey, false, false},
    {"grey16_big_endian_zip", "30x20", "-depth 16 -colorspace gray",
     "-B -c zip -r 7", 16, kGrey, false, false, COMPRESSION_ADOBE_DEFLATE},
};

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

class TiffFiles : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffFiles, SamplesEqualTheReferenceDecode) {
  const TiffCase& c = GetParam();
  if (auto missing = MissingTools({"convert", "tiffcp", "python3-pil"});
      !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  const auto made = dir / "made.tif";
  const auto file = dir / "picture.tif";
  ASSERT_TRUE(RunTool(Magick() + " -size " + c.size + " -seed 7 " +
                      "xc: +noise Random " + c.magick + " " + Quote(made)));
  if (*c.tiffcp != 0) {
    ASSERT_TRUE(RunTool(std::string("tiffcp ") + c.tiffcp + " " + Quote(made) +
                        " " + Quote(file)));
  } else {
    std::filesystem::rename(made, file);
  }
  {  // The file holds what the case says.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(file.c_str(), "r"));
    ASSERT_TRUE(tif);
    uint16_t bits = 0, photometric = 0, planar = 0, compression = 0;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(photometric, c.photometric);
    EXPECT_EQ(TIFFIsTiled(tif.get()) != 0, c.tiled);
    EXPECT_EQ(planar == PLANARCONFIG_SEPARATE, c.planes);
    EXPECT_EQ(compression, c.compression);
  }
  const std::optional<Frame> reference =
      c.bits == 16 ? MagickDecode16(file) : PillowDecode(file);
  ASSERT_TRUE(reference);
  ExpectMatchesAtSteps(file, *reference, {1, 2, 7, 40, 0});
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TiffCase>& param) {
                           return std::string(param.param.name);
                         });

// Of a file of two pages, the first is the picture.
TEST(TiffFiles, FirstPageOnly) {
  if (auto missing = MissingTools({"convert", "python3-pil"});
      !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  const auto file = dir / "pages.tif";
  ASSERT_TRUE(RunTool(Magick() +
                      " -depth 8 -size 30x20 -seed 1 xc: +noise Random "
                      "-size 50x10 -seed 2 xc: +noise Random " +
                      Quote(file)));
  const std::optional<Frame> reference = PillowDecode(file);
  ASSERT_TRUE(reference);
  ASSERT_EQ(reference->width, 30);
  ExpectMatchesAtSteps(file, *reference, {1, 5});
}

// Premultiplied colours held in planes, which Pillow does not read, give the
// same samples as when interleaved, where Pillow agrees.
TEST(TiffFiles, AssociatedAlphaInPlanes) {
  if (auto missing = MissingTools({"convert", "tiffcp"}); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  const auto contig = dir / "contig.tif";
  const auto planes = dir / "planes.tif";
  ASSERT_TRUE(RunTool(Magick() +
                      " -size 33x21 -seed 4 xc: +noise Random -depth 8 " ALPHA
                      "-define tiff:alpha=associated " +
                      Quote(contig)));
  ASSERT_TRUE(
      RunTool("tiffcp -p separate " + Quote(contig) + " " + Quote(planes)));
  for (int step : {1, 4}) {
    const LoadedPicture a = LoadPicture(contig, step, EveryFormat());
    const LoadedPicture b = LoadPicture(planes, step, EveryFormat());
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(a.preview.rgb, b.preview.rgb);
  }
}

// Cut anywhere through its pixel data or its directory (which tiffcp writes
// after the data), a TIFF is no picture: strips or tiles cut short fail to
// decode. A file whose strips lie past its end is none either.
TEST(TiffFiles, CutAndCorruptFilesAreNoPicture) {
  if (auto missing = MissingTools({"convert", "tiffcp"}); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  const auto made = dir / "made.tif";
  ASSERT_TRUE(RunTool(Magick() +
                      " -depth 8 -size 90x60 -seed 2 xc: +noise Random " +
                      Quote(made)));
  for (const char* layout : {"-s -r 8 -c lzw", "-t -w 32 -l 32 -c zip"}) {
    SCOPED_TRACE(layout);
    const auto file = dir / "whole.tif";
    ASSERT_TRUE(RunTool(std::string("tiffcp ") + layout + " " + Quote(made) +
                        " " + Quote(file)));
    const std::vector<uint8_t> bytes = ReadBytes(file);
    const auto u32 = [&](size_t at) {
      return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 |
             uint32_t{bytes[at + 2]} << 16 | uint32_t{bytes[at + 3]} << 24;
    };
    ASSERT_EQ(bytes[0], 'I');
    const size_t directory = u32(4);
    ASSERT_GT(directory, 90u * 60u / 2);  // after the pixel data
    const size_t entries = bytes[directory] | bytes[directory + 1] << 8;
    ExpectCutsAreNoPicture(file, 200, directory + 2 + 12 * entries);
  }
  // Strip offsets moved far past the end of the data.
  const auto file = dir / "offsets.tif";
  ASSERT_TRUE(RunTool("tiffcp -s -r 60 " + Quote(made) + " " + Quote(file)));
  std::vector<uint8_t> bytes = ReadBytes(file);
  // Uncompressed, one strip: its offset is the only value 8 in the file's
  // directory of type LONG under tag 273 (StripOffsets).
  bool moved = false;
  for (size_t i = 8; i + 12 <= bytes.size(); ++i) {
    if (bytes[i] == 0x11 && bytes[i + 1] == 0x01 && bytes[i + 2] == 4) {
      bytes[i + 8] = 0xF0;
      bytes[i + 9] = 0xFF;
      bytes[i + 10] = 0xFF;
      bytes[i + 11] = 0x0F;
      moved = true;
      break;
    }
  }
  ASSERT_TRUE(moved);
  EXPECT_TRUE(IsNoPicture(bytes));
}

}  // namespace
}  // namespace vesk::testing
