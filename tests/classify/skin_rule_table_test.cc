// Every colour at every PermitLevel against the table of bounds that the
// colour rule comes to for whole-number channels. The table is what users
// read when they tune the tolerance, so the rule must match it exactly,
// including the single-precision borderline cases of S (at levels 12, 16 and
// 17 the rounded 100h lies just below 80, 40 and 30, so those values pass).
// A bound that no passing colour can reach (B up to 213 at level 5, where
// R - G and G - B already cut B) cannot be told apart by behaviour; the
// comparison is over all 2^24 colours, so every bound that matters counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "classify/classify.h"

namespace vesk {
namespace {

struct BoundsRow {
  int level;
  int min_difference;  // R - G and G - B at least
  int min_spread;      // S at least
  int b_low, b_high, g_low, g_high, r_low, r_high;
};

constexpr BoundsRow kTable[] = {
    {5, 5, 151, 129, 213, 141, 230, 177, 247},
    {6, 5, 141, 119, 221, 129, 236, 164, 249},
    {7, 4, 131, 110, 228, 118, 243, 151, 250},
    {8, 4, 121, 100, 236, 106, 249, 138, 252},
    {9, 4, 111, 90, 243, 94, 255, 125, 253},
    {10, 4, 101, 81, 250, 83, 255, 113, 254},
    {11, 3, 91, 71, 255, 71, 255, 100, 255},
    {12, 3, 80, 61, 255, 59, 255, 87, 255},
    {13, 3, 71, 51, 255, 47, 255, 74, 255},
    {14, 2, 61, 42, 255, 36, 255, 61, 255},
    {15, 2, 51, 32, 255, 24, 255, 48, 255},
    {16, 2, 40, 22, 255, 12, 255, 35, 255},
    {17, 1, 30, 13, 255, 1, 255, 22, 255},
    {18, 1, 21, 3, 255, 0, 255, 9, 255},
    {19, 1, 11, 0, 255, 0, 255, 0, 255},
    {20, 1, 1, 0, 255, 0, 255, 0, 255},
};

void PrintTo(const BoundsRow& row, std::ostream* os) {
  *os << "PermitLevel " << row.level;
}

bool InTable(const BoundsRow& row, int r, int g, int b) {
  const int s = std::abs(b - g) + std::abs(b - r) + std::abs(r - g);
  return r - g >= row.min_difference && g - b >= row.min_difference &&
         s >= row.min_spread && r - b >= 14 && r - b <= 149 && b >= row.b_low &&
         b <= row.b_high && g >= row.g_low && g <= row.g_high &&
         r >= row.r_low && r <= row.r_high;
}

class SkinRuleTable : public testing::TestWithParam<BoundsRow> {};

TEST_P(SkinRuleTable, EveryColourMatchesTheTable) {
  const BoundsRow& row = GetParam();
  int mismatches = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const Rgb c{static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                    static_cast<uint8_t>(b)};
        const bool skin = IsSkinSample(c, row.level);
        if (skin != InTable(row, r, g, b) && ++mismatches <= 5) {
          ADD_FAILURE() << "level " << row.level << " colour " << r << ", " << g
                        << ", " << b << ": rule says " << skin;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A tally judges whole rows by the rule's integer form, with vector
// instructions; every colour, at every level, must come out as the rule's
// definition says, through each of the code paths a row meets: the widest
// vectors, the narrower ones, and one sample at a time (rows of 15 and 31
// samples end there).
TEST_P(SkinRuleTable, TallyMatchesTheDefinitionForEveryColour) {
  const int level = GetParam().level;
  std::vector<Rgb> all(size_t{1} << 24);
  for (size_t i = 0; i < all.size(); ++i) {
    all[i] = Rgb{static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                 static_cast<uint8_t>(i)};
  }
  std::vector<uint8_t> expected(all.size());
  int64_t expected_count = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    expected[i] = IsSkinSample(all[i], level) ? 1 : 0;
    expected_count += expected[i];
  }
  const SkinTally tally(level);
  for (size_t piece : {all.size(), size_t{31}, size_t{15}}) {
    std::vector<uint8_t> marks(all.size(), 2);
    for (size_t at = 0; at < all.size(); at += piece) {
      const size_t n = std::min(piece, all.size() - at);
      tally.MarkSkin(std::span<const Rgb>(all).subspan(at, n),
                     std::span<uint8_t>(marks).subspan(at, n));
    }
    int mismatches = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      if (marks[i] != expected[i] && ++mismatches <= 5) {
        ADD_FAILURE() << "level " << level << ", rows of " << piece
                      << ": colour " << int(all[i].r) << ", " << int(all[i].g)
                      << ", " << int(all[i].b) << " marked " << int(marks[i]);
      }
    }
    EXPECT_EQ(mismatches, 0);

    SkinTally counted(level);
    for (size_t at = 0; at < all.size(); at += piece) {
      counted.Add(std::span<const Rgb>(all).subspan(
          at, std::min(piece, all.size() - at)));
    }
    EXPECT_EQ(counted.samples(), int64_t{1} << 24);
    EXPECT_EQ(counted.skin_samples(), expected_count) << "rows of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(AllPermitLevels, SkinRuleTable,
                         testing::ValuesIn(kTable),
                         [](const testing::TestParamInfo<BoundsRow>& param) {
                           return "Level" + std::to_string(param.param.level);
                         });

}  // namespace
}  // namespace vesk
