#include "classify/level_tally.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vesk {
namespace {

// The colour rule, taken apart by the channels each of its tests reads. At
// PermitLevel L, with g = L / 10 and h = 2 - g in single precision and every
// bound rounded to single once (as classify.cc keeps them):
//   R > G + 3h,  G > B + 3h,  S > 100h,  13 < R - B < 150,
//   177 - 97g < B < 177 + 74g,  199 - 117g < G < 199 + 63g,
//   241 - 129g < R < 241 + 14g.
// Each test on its own only widens as L grows (h falls, every low bound
// falls, every high bound rises), so each has a lowest passing level, and a
// colour's lowest level is the highest of those of its tests. Three tables
// hold them, merged by the pairs of channels they read:
//   red_green[R][G]   R > G + 3h, and the bounds of R and G;
//   green_blue[G][B]  G > B + 3h, and the bounds of B;
//   red_blue[R - B]   13 < R - B < 150, and S > 100h: a colour that passes
//                     both tests above has R > G > B, so S = 2 (R - B).
// The tests check this against IsSkinSample for every colour at every level.
struct LevelTables {
  std::vector<uint8_t> red_green = std::vector<uint8_t>(size_t{256} * 256);
  std::vector<uint8_t> green_blue = std::vector<uint8_t>(size_t{256} * 256);
  std::array<uint8_t, 511> red_blue{};  // index R - B + 255
};

struct Bounds {
  double h;
  float min_spread;
  float b_low, b_high, g_low, g_high, r_low, r_high;
};

Bounds BoundsAt(int level) {
  const float g = static_cast<float>(level) / 10.0f;
  const float h = static_cast<float>(2.0 - static_cast<double>(g));
  const double gd = g;
  const double hd = h;
  return {hd,
          static_cast<float>(100.0 * hd),
          static_cast<float>(177.0 - 97.0 * gd),
          static_cast<float>(177.0 + 74.0 * gd),
          static_cast<float>(199.0 - 117.0 * gd),
          static_cast<float>(199.0 + 63.0 * gd),
          static_cast<float>(241.0 - 129.0 * gd),
          static_cast<float>(241.0 + 14.0 * gd)};
}

// The lowest level in 5..20 at which `passes(level)` holds, or kNeverSkin;
// `passes` only ever turns from false to true as the level grows.
template <typename Test>
uint8_t LowestPassing(const Test& passes) {
  for (int level = kLowestPermitLevel; level <= kHighestPermitLevel; ++level) {
    if (passes(level)) return static_cast<uint8_t>(level);
  }
  return kNeverSkin;
}

LevelTables MakeTables() {
  std::array<Bounds, kPermitLevelCount> bounds;
  for (int level = kLowestPermitLevel; level <= kHighestPermitLevel; ++level) {
    bounds[level - kLowestPermitLevel] = BoundsAt(level);
  }
  auto at = [&bounds](int level) -> const Bounds& {
    return bounds[level - kLowestPermitLevel];
  };
  auto inside = [](float low, int v, float high) {
    const float f = static_cast<float>(v);
    return low < f && f < high;
  };
  // x > y + 3h, with y + 3h worked out in double and rounded to single.
  auto above = [&at](int x, int y, int level) {
    return static_cast<float>(x) >
           static_cast<float>(static_cast<double>(static_cast<float>(y)) +
                              3.0 * at(level).h);
  };

  std::array<uint8_t, 256> red, green, blue;
  for (int v = 0; v < 256; ++v) {
    red[v] = LowestPassing(
        [&](int l) { return inside(at(l).r_low, v, at(l).r_high); });
    green[v] = LowestPassing(
        [&](int l) { return inside(at(l).g_low, v, at(l).g_high); });
    blue[v] = LowestPassing(
        [&](int l) { return inside(at(l).b_low, v, at(l).b_high); });
  }

  LevelTables t;
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      const uint8_t pair = LowestPassing([&](int l) { return above(x, y, l); });
      t.red_green[x * 256 + y] = std::max({pair, red[x], green[y]});
      t.green_blue[x * 256 + y] = std::max(pair, blue[y]);
    }
  }
  for (int d = -255; d <= 255; ++d) {
    uint8_t lowest = kNeverSkin;
    if (d > 13 && d < 150) {
      lowest = LowestPassing(
          [&](int l) { return static_cast<float>(2 * d) > at(l).min_spread; });
    }
    t.red_blue[d + 255] = lowest;
  }
  return t;
}

const LevelTables& Tables() {
  static const LevelTables tables = MakeTables();
  return tables;
}

inline int Lowest(const LevelTables& t, Rgb c) {
  const int rg = t.red_green[c.r * 256 + c.g];
  const int gb = t.green_blue[c.g * 256 + c.b];
  const int rb = t.red_blue[c.r - c.b + 255];
  return std::max(std::max(rg, gb), rb);
}

}  // namespace

int LowestSkinLevel(Rgb c) { return Lowest(Tables(), c); }

LevelTally::LevelTally() { Tables(); }

void LevelTally::Add(std::span<const Rgb> samples) {
  const LevelTables& t = Tables();
  // Two sets of counters, so that runs of one colour do not make each
  // increment wait for the one before.
  std::array<int64_t, kPermitLevelCount + 1> even{}, odd{};
  size_t i = 0;
  for (; i + 1 < samples.size(); i += 2) {
    ++even[Lowest(t, samples[i]) - kLowestPermitLevel];
    ++odd[Lowest(t, samples[i + 1]) - kLowestPermitLevel];
  }
  if (i < samples.size()) ++even[Lowest(t, samples[i]) - kLowestPermitLevel];
  for (size_t k = 0; k < by_lowest_level_.size(); ++k) {
    by_lowest_level_[k] += even[k] + odd[k];
  }
  samples_ += static_cast<int64_t>(samples.size());
}

int64_t LevelTally::skin_samples(int permit_level) const {
  int64_t skin = 0;
  for (int level = kLowestPermitLevel;
       level <= std::min(permit_level, kHighestPermitLevel); ++level) {
    skin += by_lowest_level_[level - kLowestPermitLevel];
  }
  return skin;
}

LevelCounts LevelTally::SkinCounts() const {
  LevelCounts counts;
  int64_t skin = 0;
  for (int k = 0; k < kPermitLevelCount; ++k) {
    skin += by_lowest_level_[k];
    counts[k] = skin;
  }
  return counts;
}

Classification ClassifyPicture(const ClassifySettings& settings, int64_t width,
                               int64_t height, int64_t samples,
                               const LevelCounts& skin_counts) {
  const int level = settings.permit_level;
  if (level < kLowestPermitLevel || level > kHighestPermitLevel) {
    // No count exists at such a level: a tally of another level makes the
    // verdict fail as 5003 where it would read the count, and only there.
    SkinTally tally(kLowestPermitLevel);
    tally.SetCounts(samples, 0);
    return ClassifyPicture(settings, width, height, tally);
  }
  SkinTally tally(level);
  tally.SetCounts(samples, skin_counts[level - kLowestPermitLevel]);
  return ClassifyPicture(settings, width, height, tally);
}

}  // namespace vesk
