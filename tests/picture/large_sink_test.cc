// A picture whose grid is too large to hold is still judged through a
// SampleSink, in the memory of a few rows.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vesk::testing
