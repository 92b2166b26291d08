// The verdict on one picture: banner, thumbnail, skin-coloured or not.
// A pure function of the settings, the picture's size and its grid samples.
#pragma once

#include <cstdint>
#include <span>

#include "picture/picture.h"

namespace vesk {

struct ClassifySettings {
  int skin_check = 1;         // 0 off; 1 and 2 (greyed) run the skin test
  int banner_check = 1;       // the banner test runs only on exactly 1
  int thumbnail_check = 1;    // the thumbnail test runs only on exactly 1
  int permit_level = 15;      // 5..20, tolerance g = level / 10
  int determine_level = 5;    // 1..20, percent
  int accuracy_level = 10;    // 1..40, grid step
  int thumbnail_level = 100;  // 1..300 pixels
  int banner_level = 30;      // 15..50, ratio limit = level / 10
};

enum class Verdict { kBanner, kThumbnail, kUnchecked, kSkin, kNonSkin };

struct Classification {
  Verdict verdict = Verdict::kUnchecked;
  bool result = false;  // true for kUnchecked and kSkin
  int64_t samples = 0;
  int64_t skin_samples = 0;
  int64_t share_permille = 0;  // m, rounded half to even; 0 when not sampled
};

// `samples` are the grid samples at step settings.accuracy_level, as
// LoadedPicture holds them. Throws VeskError 11 for a zero size where the
// rule divides by it (banner test on, or 0 / 0 when only the skin test
// runs), and VeskError 5003 when the samples do not fill exactly that grid
// or a size is negative.
Classification ClassifyPicture(const ClassifySettings& settings, int64_t width,
                               int64_t height, std::span<const Rgb> samples);

// The colour rule for one sample at the given PermitLevel.
bool IsSkinSample(Rgb c, int permit_level);

}  // namespace vesk
