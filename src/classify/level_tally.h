// The skin counts of one picture at every PermitLevel from a single pass over
// its grid samples. The skin region only widens as PermitLevel grows (a
// colour that passes at one level passes at every higher one), so each
// sample has a lowest level from which it counts, and the count at any level
// is the number of samples whose lowest level is at most that level. Every
// verdict at any PermitLevel is then a lookup: the tuning window moves the
// levels without reading a file again.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/rgb.h"
#include "classify/classify.h"

namespace vesk {

inline constexpr int kLowestPermitLevel = 5;
inline constexpr int kHighestPermitLevel = 20;
inline constexpr int kPermitLevelCount =
    kHighestPermitLevel - kLowestPermitLevel + 1;
// What LowestSkinLevel gives for a colour that no PermitLevel counts as skin.
inline constexpr int kNeverSkin = kHighestPermitLevel + 1;

// The lowest PermitLevel (5..20) at which `c` counts as skin, or kNeverSkin.
// IsSkinSample(c, level) holds exactly for level >= LowestSkinLevel(c).
int LowestSkinLevel(Rgb c);

// Skin counts at PermitLevel 5..20, index level - kLowestPermitLevel.
using LevelCounts = std::array<int64_t, kPermitLevelCount>;

// Counts grid samples and, for every PermitLevel at once, those of skin
// colour, as they arrive in any order and in pieces of any size.
class LevelTally {
 public:
  LevelTally();

  void Add(std::span<const Rgb> samples);

  int64_t samples() const { return samples_; }
  // The skin count at `permit_level` (5..20); what SkinTally(permit_level)
  // would have counted over the same samples.
  int64_t skin_samples(int permit_level) const;
  LevelCounts SkinCounts() const;

 private:
  // Samples by their lowest skin level, index level - kLowestPermitLevel;
  // the last entry holds those that never count.
  std::array<int64_t, kPermitLevelCount + 1> by_lowest_level_{};
  int64_t samples_ = 0;
};

// The verdict at `settings` for a picture whose grid at step
// settings.accuracy_level gave `samples` samples and the skin counts
// `skin_counts`: the same Classification, and the same errors, as
// ClassifyPicture on a SkinTally at settings.permit_level over that grid.
Classification ClassifyPicture(const ClassifySettings& settings, int64_t width,
                               int64_t height, int64_t samples,
                               const LevelCounts& skin_counts);

}  // namespace vesk
