// A picture whose grid is too large to hold is still judged through a
// SampleSink, in the memory of a few rows.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "base/error.h"
#include "classify/classify.h"
#include "picture/picture.h"
#include "picture_test_support.h"

namespace vesk::testing {
namespace {

// 12000 x 12000 at step 1 is 144 million samples, more than a held grid may
// have: held, it is 481; through a sink it is judged. The picture is an
// 8-bit bottom-up BMP whose left `skin_cols` columns are skin-coloured, so
// the counts are known exactly.
TEST(Sink, GridTooLargeToHoldIsJudged) {
  const int64_t side = 12000, skin_cols = 4321;
  const Rgb skin{220, 170, 140};
  const Rgb grey{200, 200, 200};
  TempFolder dir;
  const auto path = dir / "large.bmp";
  test_support::WriteTwoColourBmp(path, side, side, skin_cols, skin, grey);

  EXPECT_EQ(ErrorOf([&] { LoadPicture(path, 1); }), err::kNoPicture)
      << "a held grid of 144 million samples";

  ClassifySettings s;
  s.accuracy_level = 1;
  SkinTally tally(s.permit_level);
  int64_t rows = 0;
  const LoadedPicture p =
      LoadPicture(path, 1, [&](std::span<const Rgb> grid_row) {
        ++rows;
        tally.Add(grid_row);
      });
  EXPECT_EQ(p.width, side);
  EXPECT_EQ(p.height, side);
  EXPECT_EQ(rows, side);
  EXPECT_EQ(p.sample_count, side * side);
  EXPECT_TRUE(p.samples.empty());
  // The preview is the average of the grid in each cell: the left cells
  // skin-coloured, the right ones grey.
  ASSERT_EQ(p.preview.width, 128);
  ASSERT_EQ(p.preview.height, 128);
  EXPECT_EQ(p.preview.rgb[0], skin.r);
  EXPECT_EQ(p.preview.rgb[127 * 3 + 2], grey.b);

  const Classification c = ClassifyPicture(s, side, side, tally);
  EXPECT_EQ(c.samples, side * side);
  EXPECT_EQ(c.skin_samples, skin_cols * side);
  EXPECT_EQ(c.share_permille, 360);  // 4321 / 12000 = 360.08 thousandths
  EXPECT_EQ(c.verdict, Verdict::kSkin);
}

// A progressive 4:4:4 JPEG of 100 megapixels needs about 600 MB for the
// library's coefficient buffer: more than any fixed per-picture cap a
// decoder could be given, well within a budget shared by all decoders. It
// is decoded in full at step 1, its buffer held in the budget while it is;
// with a budget smaller than its need it is out of memory (7), not "no
// picture". At step 40 the grid route keeps the coefficients of the needed
// blocks only, a small part of that.
TEST(Sink, ProgressiveHundredMegapixelsDecodeWithinTheBudget) {
  constexpr JDIMENSION kSide = 10000;
  TempFolder dir;
  const auto path = dir / "large.jpg";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = kSide;
    cinfo.image_height = kSide;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    for (int c = 0; c < 3; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t{kSide} * 3);
    for (JDIMENSION y = 0; y < kSide; ++y) {
      for (JDIMENSION x = 0; x < kSide; ++x) {
        JSAMPLE* px = &row[size_t{x} * 3];
        px[0] = static_cast<JSAMPLE>(x >> 5);
        px[1] = static_cast<JSAMPLE>(y >> 5);
        px[2] = static_cast<JSAMPLE>((x ^ y) & 0xFF);
      }
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    ASSERT_EQ(std::fclose(f), 0);
  }

  MemoryBudget budget(uint64_t{1} << 30);
  LoadLimits limits;
  limits.memory_budget = &budget;
  const auto held_at = [&](int step, int64_t grid_rows) {
    uint64_t held = 0;
    int64_t rows = 0;
    const LoadedPicture p = LoadPicture(
        path, step,
        [&](std::span<const Rgb>) {
          ++rows;
          held = budget.in_use();
        },
        limits);
    EXPECT_EQ(p.width, kSide);
    EXPECT_EQ(p.height, kSide);
    EXPECT_EQ(rows, grid_rows);
    EXPECT_EQ(budget.in_use(), 0u);
    return held;
  };
  EXPECT_GT(held_at(1, kSide), uint64_t{576} << 20);
  EXPECT_LT(held_at(40, 250), uint64_t{576} << 20 >> 3);

  MemoryBudget small(uint64_t{512} << 20);
  limits.memory_budget = &small;
  try {
    LoadPicture(
        path, 1, [](std::span<const Rgb>) {}, limits);
    ADD_FAILURE() << "decoded in less memory than its coefficients take";
  } catch (const VeskError& e) {
    EXPECT_EQ(e.number(), err::kOutOfMemory);
  }
  int64_t rows = 0;
  LoadPicture(
      path, 40, [&rows](std::span<const Rgb>) { ++rows; }, limits);
  EXPECT_EQ(rows, 250);
}

}  // namespace
}  // namespace vesk::testing
