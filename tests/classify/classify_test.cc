#include "classify/classify.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "tests/support/error_capture.h"

namespace vesk {
namespace {

constexpr Rgb kSkin{220, 170, 140};  // a skin sample at every level 5..20
constexpr Rgb kGrey{200, 200, 200};  // never a skin sample

// Only the skin test on, so the size alone never decides.
ClassifySettings SkinOnly() {
  ClassifySettings s;
  s.banner_check = 0;
  s.thumbnail_check = 0;
  return s;
}

int64_t GridCount(int64_t w, int64_t h, int64_t step) {
  return ((w - 1) / step + 1) * ((h - 1) / step + 1);
}

// `count` samples of which the first `skin` are skin-coloured.
std::vector<Rgb> Samples(int64_t count, int64_t skin) {
  std::vector<Rgb> v(static_cast<size_t>(count), kGrey);
  for (int64_t i = 0; i < skin; ++i) v[static_cast<size_t>(i)] = kSkin;
  return v;
}

// The number of the error judging ends in, 0 for none.
int ErrorNumberOf(const ClassifySettings& s, int64_t w, int64_t h,
                  const std::vector<Rgb>& samples) {
  return test_support::ErrorOf([&] { ClassifyPicture(s, w, h, samples); })
      .value_or(0);
}

TEST(SkinSample, WorkedSamples) {
  struct Case {
    Rgb c;
    int level;
    bool skin;
  };
  const Case cases[] = {
      {{220, 170, 140}, 15, true},
      {{200, 200, 200}, 15, false},  // R is not above G + 1.5
      {{255, 100, 50}, 15, false},   // R - B = 205
      {{60, 40, 30}, 15, false},     // B = 30 is not above 31.5
      {{120, 110, 100}, 15, false},  // S = 40
      {{150, 130, 110}, 12, true},   // S = 80 passes: 100h rounds below 80
      {{255, 200, 150}, 10, false},  // R must stay below 255
      {{254, 200, 150}, 10, true},
      {{255, 255, 255}, 15, false},  // an unreadable point reads as white
      // The margin narrows with the level: R - G = 2 needs level 14.
      {{100, 98, 50}, 13, false},
      {{100, 98, 50}, 14, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSkinSample(c.c, c.level), c.skin)
        << int{c.c.r} << ", " << int{c.c.g} << ", " << int{c.c.b}
        << " at level " << c.level;
  }
}

TEST(ClassifyPicture, VerdictExamples) {
  struct Case {
    int64_t w, h;
    int step;
    int64_t skin;
    int64_t samples;
    int64_t share;
    Verdict verdict;
  };
  const Case cases[] = {
      {400, 300, 10, 61, 1200, 51, Verdict::kSkin},     // P = 5.1
      {400, 300, 10, 60, 1200, 50, Verdict::kNonSkin},  // exactly 5 %
      {4, 4, 1, 1, 16, 62, Verdict::kSkin},             // 62.5 -> 62
      {4, 4, 1, 3, 16, 188, Verdict::kSkin},            // 187.5 -> 188
      {4, 4, 1, 5, 16, 312, Verdict::kSkin},            // 312.5 -> 312
      {4, 4, 1, 0, 16, 0, Verdict::kNonSkin},
      {101, 1, 10, 11, 11, 1000, Verdict::kSkin},  // x = 0, 10, ..., 100
      {1, 1, 40, 1, 1, 1000, Verdict::kSkin},
      // Wider than 32,767 pixels is judged like any other picture.
      {40000, 3, 10, 2000, 4000, 500, Verdict::kSkin},
  };
  for (const Case& c : cases) {
    ClassifySettings s = SkinOnly();
    s.accuracy_level = c.step;
    ASSERT_EQ(GridCount(c.w, c.h, c.step), c.samples);
    const Classification r =
        ClassifyPicture(s, c.w, c.h, Samples(c.samples, c.skin));
    EXPECT_EQ(r.verdict, c.verdict) << c.w << " x " << c.h;
    EXPECT_EQ(r.result, c.verdict == Verdict::kSkin);
    EXPECT_EQ(r.samples, c.samples);
    EXPECT_EQ(r.skin_samples, c.skin);
    EXPECT_EQ(r.share_permille, c.share) << c.skin << " / " << c.samples;
  }
}

// The share is rounded half to even, and the picture is skin-coloured when
// the rounded share in thousandths exceeds ten times DetermineLevel. Checked
// against integer arithmetic for every skin count out of 1,200 and 16, with
// the one count where the double-precision quotient, multiplied by 1,000,
// lands just below an odd half: 609 / 1200 gives 507.49999999999994 and
// rounds down to 507, as it always has, where an exact or reordered
// computation would give 508.
TEST(ClassifyPicture, ShareRoundingAndThresholdAtEveryLevel) {
  for (const int64_t total : {int64_t{1200}, int64_t{16}}) {
    const int64_t w = total == 16 ? 4 : 400;
    const int64_t h = total == 16 ? 4 : 300;
    ClassifySettings s = SkinOnly();
    s.accuracy_level = total == 16 ? 1 : 10;
    for (int64_t skin = 0; skin <= total; ++skin) {
      const int64_t num = 1000 * skin;
      int64_t m = num / total;
      const int64_t twice_rest = 2 * (num % total);
      if (twice_rest > total || (twice_rest == total && m % 2 == 1)) ++m;
      if (total == 1200 && skin == 609) --m;
      const std::vector<Rgb> samples = Samples(total, skin);
      for (int level = 1; level <= 20; ++level) {
        s.determine_level = level;
        const Classification r = ClassifyPicture(s, w, h, samples);
        ASSERT_EQ(r.share_permille, m) << skin << " / " << total;
        ASSERT_EQ(r.verdict == Verdict::kSkin, m > int64_t{10} * level)
            << skin << " / " << total << " at level " << level;
      }
    }
  }
}

TEST(ClassifyPicture, BannerAndThumbnailEdges) {
  struct Case {
    int64_t w, h;
    int banner_level, thumbnail_level;  // banner level 0: banner test off
    Verdict verdict;
  };
  const Case cases[] = {
      {300, 100, 30, 1, Verdict::kBanner},  // 3.0 reaches the limit 3.0
      {100, 300, 30, 1, Verdict::kBanner},
      {299, 100, 30, 1, Verdict::kNonSkin},
      {500, 500, 15, 1, Verdict::kNonSkin},  // square: never a banner
      {100, 500, 0, 100, Verdict::kThumbnail},
      {101, 101, 30, 100, Verdict::kNonSkin},
      {50, 400, 30, 100, Verdict::kBanner},  // banner first, never both
      {1, 1, 15, 1, Verdict::kThumbnail},    // ratios of 1; 1 <= 1
      {1, 1, 15, 0, Verdict::kNonSkin},
      // Past 32,767 pixels: judged, not an overflow.
      {100000, 10000, 50, 100, Verdict::kBanner},
      {40000, 30000, 15, 100, Verdict::kNonSkin},
  };
  for (const Case& c : cases) {
    ClassifySettings s;
    s.banner_check = c.banner_level == 0 ? 0 : 1;
    s.banner_level = c.banner_level;
    s.thumbnail_level = c.thumbnail_level;
    s.accuracy_level = 40;
    const int64_t n = GridCount(c.w, c.h, 40);
    const Classification r = ClassifyPicture(s, c.w, c.h, Samples(n, 0));
    EXPECT_EQ(r.verdict, c.verdict) << c.w << " x " << c.h;
    EXPECT_FALSE(r.result);
    if (c.verdict != Verdict::kNonSkin) {
      EXPECT_EQ(r.samples, 0);
      EXPECT_EQ(r.skin_samples, 0);
      EXPECT_EQ(r.share_permille, 0);
    }
  }
}

// The single-precision ratios against their limit give exactly the integer
// test 10 W >= level H (or the other way round) for sizes up to 32,767.
TEST(ClassifyPicture, BannerTestEqualsIntegerForm) {
  ClassifySettings s;
  s.thumbnail_check = 0;
  s.skin_check = 0;
  auto expect_same = [&](int64_t w, int64_t h) {
    const bool banner =
        ClassifyPicture(s, w, h, {}).verdict == Verdict::kBanner;
    const bool integer =
        10 * w >= s.banner_level * h || 10 * h >= s.banner_level * w;
    ASSERT_EQ(banner, integer) << w << " x " << h << " at " << s.banner_level;
  };
  for (int level = 15; level <= 50; ++level) {
    s.banner_level = level;
    for (int64_t w = 1; w <= 200; ++w) {
      for (int64_t h = 1; h <= 200; ++h) expect_same(w, h);
    }
    // Near the limit for large sizes, where the quotients are closest.
    for (int64_t h = 1; h <= 32767; h += (h < 1000 ? 1 : 37)) {
      const int64_t edge = level * h / 10;
      for (int64_t w = edge - 1; w <= edge + 1 && w <= 32767; ++w) {
        if (w < 1) continue;
        expect_same(w, h);
        expect_same(h, w);
      }
    }
    expect_same(32767, 32767 * 10 / level);
  }
}

// The banner and thumbnail tests act only on exactly 1; the skin test on
// every value but 0 (2 is a greyed check box a stored setting can bring).
TEST(ClassifyPicture, CheckBoxValues) {
  struct Case {
    int banner, thumbnail, skin;
    int64_t w, h;
    Verdict verdict;
    bool result;
  };
  const Case cases[] = {
      {1, 0, 1, 400, 100, Verdict::kBanner, false},
      {2, 0, 1, 400, 100, Verdict::kSkin, true},
      {0, 1, 1, 80, 200, Verdict::kThumbnail, false},
      {0, 2, 1, 80, 200, Verdict::kSkin, true},
      {0, 0, 2, 200, 200, Verdict::kSkin, true},
      {1, 1, 0, 200, 200, Verdict::kUnchecked, true},
      {1, 1, 0, 400, 100, Verdict::kBanner, false},
      {1, 1, 0, 80, 200, Verdict::kThumbnail, false},
  };
  for (const Case& c : cases) {
    ClassifySettings s;
    s.banner_check = c.banner;
    s.thumbnail_check = c.thumbnail;
    s.skin_check = c.skin;
    const int64_t n = GridCount(c.w, c.h, s.accuracy_level);
    const Classification r = ClassifyPicture(s, c.w, c.h, Samples(n, n));
    EXPECT_EQ(r.verdict, c.verdict)
        << c.banner << c.thumbnail << c.skin << " " << c.w << " x " << c.h;
    EXPECT_EQ(r.result, c.result);
    if (c.verdict == Verdict::kUnchecked) {
      EXPECT_EQ(r.samples, 0);
    }
  }
}

TEST(ClassifyPicture, ZeroSizes) {
  ClassifySettings banner_on;
  banner_on.thumbnail_check = 0;
  ClassifySettings thumbnail_on = SkinOnly();
  thumbnail_on.thumbnail_check = 1;
  ClassifySettings nothing_on = SkinOnly();
  nothing_on.skin_check = 0;
  // A zero divisor in the ratios, or 0 / 0 in the share.
  EXPECT_EQ(ErrorNumberOf(banner_on, 0, 100, {}), err::kDivisionByZero);
  EXPECT_EQ(ErrorNumberOf(banner_on, 100, 0, {}), err::kDivisionByZero);
  EXPECT_EQ(ErrorNumberOf(SkinOnly(), 0, 100, {}), err::kDivisionByZero);
  EXPECT_EQ(ErrorNumberOf(SkinOnly(), 0, 0, {}), err::kDivisionByZero);
  // Nothing divides when the size decides first or nothing is tested.
  EXPECT_EQ(ClassifyPicture(thumbnail_on, 0, 100, {}).verdict,
            Verdict::kThumbnail);
  EXPECT_EQ(ClassifyPicture(nothing_on, 0, 0, {}).verdict, Verdict::kUnchecked);
}

TEST(ClassifyPicture, SamplesNotMatchingTheGridAreRejected) {
  ClassifySettings s = SkinOnly();
  s.accuracy_level = 10;
  EXPECT_EQ(ErrorNumberOf(s, 101, 1, Samples(10, 0)),
            err::kInconsistentPicture);
  EXPECT_EQ(ErrorNumberOf(s, 101, 1, Samples(12, 0)),
            err::kInconsistentPicture);
  EXPECT_EQ(ErrorNumberOf(s, -5, 10, {}), err::kInconsistentPicture);
}

// A tally fed in pieces of any size, in any order, counts what the colour
// rule says of each sample, and judges as the whole grid does.
TEST(SkinTally, PiecesAddUpToTheWholeGrid) {
  std::vector<Rgb> grid;
  grid.reserve(size_t{256} * 64);
  for (int v = 0; v < 256 * 64; ++v) {
    // Colours around the rule's borders and far from them.
    grid.push_back(Rgb{static_cast<uint8_t>(v % 256),
                       static_cast<uint8_t>(130 + (v / 256) % 64),
                       static_cast<uint8_t>(90 + (v * 7) % 80)});
  }
  const int64_t w = 256, h = 64;
  for (int level : {5, 12, 15, 20}) {
    int64_t skin = 0;
    for (const Rgb& c : grid) skin += IsSkinSample(c, level) ? 1 : 0;
    ASSERT_GT(skin, 0) << level;
    ASSERT_LT(skin, static_cast<int64_t>(grid.size())) << level;

    SkinTally tally(level);
    // Rows bottom-up, each in two uneven pieces.
    for (int64_t y = h - 1; y >= 0; --y) {
      std::span<const Rgb> row(grid.data() + y * w, static_cast<size_t>(w));
      tally.Add(row.first(37));
      tally.Add(row.subspan(37));
    }
    EXPECT_EQ(tally.samples(), w * h);
    EXPECT_EQ(tally.skin_samples(), skin) << level;

    ClassifySettings s = SkinOnly();
    s.accuracy_level = 1;
    s.permit_level = level;
    const Classification from_tally = ClassifyPicture(s, w, h, tally);
    const Classification from_grid = ClassifyPicture(s, w, h, grid);
    EXPECT_EQ(from_tally.verdict, from_grid.verdict);
    EXPECT_EQ(from_tally.samples, from_grid.samples);
    EXPECT_EQ(from_tally.skin_samples, skin);
    EXPECT_EQ(from_tally.share_permille, from_grid.share_permille);
  }
}

TEST(SkinTally, TallyNotMatchingTheSettingsIsRejected) {
  ClassifySettings s = SkinOnly();
  s.accuracy_level = 10;
  auto error_of = [&](const SkinTally& tally, int64_t w, int64_t h) {
    return test_support::ErrorOf([&] { ClassifyPicture(s, w, h, tally); })
        .value_or(0);
  };
  SkinTally eleven(s.permit_level);
  eleven.Add(Samples(11, 3));
  EXPECT_EQ(error_of(eleven, 101, 1), 0);
  EXPECT_EQ(error_of(eleven, 111, 1), err::kInconsistentPicture);
  SkinTally other_level(s.permit_level + 1);
  other_level.Add(Samples(11, 3));
  EXPECT_EQ(error_of(other_level, 101, 1), err::kInconsistentPicture);
  // No samples of a picture with no size: 0 / 0, as with the grid.
  EXPECT_EQ(error_of(SkinTally(s.permit_level), 0, 0), err::kDivisionByZero);
}

}  // namespace
}  // namespace vesk
