// The verdict on one picture: banner, thumbnail, skin-coloured or not.
// A pure function of the settings, the picture's size and its grid samples
// (or only their two counts, tallied as the samples arrive).
#pragma once

#include <cstdint>
#include <span>

#include "base/rgb.h"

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

// Counts grid samples, and those of skin colour at one PermitLevel, as they
// arrive in any order and in pieces of any size: the verdict needs only the
// two counts, so a picture of any size is judged without holding its grid.
//
// The rule is defined in floating point (IsSkinSample), but for whole-number
// channels every one of its bounds falls between two integers, so it has an
// exact integer form: byte comparisons, applied here to whole rows with
// vector instructions. The integer bounds are worked out from the floating-
// point rule itself, value by value; a level where that does not give a
// plain integer form is counted through the floating-point rule.
class SkinTally {
 public:
  explicit SkinTally(int permit_level);

  void Add(std::span<const Rgb> samples);

  // Sets is_skin[i] to 1 when samples[i] is of skin colour and to 0 when it
  // is not, by the same code as Add (for the test that compares it with the
  // rule's definition). is_skin must be as long as samples.
  void MarkSkin(std::span<const Rgb> samples, std::span<uint8_t> is_skin) const;

  int permit_level() const { return permit_level_; }
  int64_t samples() const { return samples_; }
  int64_t skin_samples() const { return skin_samples_; }

  // Takes the counts of another tally of the same rule at this PermitLevel
  // (the all-levels tally of level_tally.h), so that a verdict needs no
  // second pass over the samples.
  void SetCounts(int64_t samples, int64_t skin_samples) {
    samples_ = samples;
    skin_samples_ = skin_samples;
  }

  // The rule's bounds in whole numbers: R - G > d and G - B > d (saturating
  // byte sums), rb_low <= R - B <= rb_high, and each channel within its
  // closed range. `exact` is false where the rule has no such form.
  struct IntegerRule {
    bool exact = false;
    uint8_t difference = 0;
    uint8_t rb_low = 0, rb_high = 0;
    uint8_t b_low = 0, b_high = 0;
    uint8_t g_low = 0, g_high = 0;
    uint8_t r_low = 0, r_high = 0;
    bool never = false;  // some range is empty: no colour passes
  };

 private:
  int permit_level_;
  IntegerRule rule_;
  int64_t samples_ = 0;
  int64_t skin_samples_ = 0;
};

// The verdict from the counts of a tally made at settings.permit_level of
// the grid at step settings.accuracy_level. Throws as the overload below;
// a tally of another PermitLevel is VeskError 5003 too.
Classification ClassifyPicture(const ClassifySettings& settings, int64_t width,
                               int64_t height, const SkinTally& tally);

// `samples` are the grid samples at step settings.accuracy_level, as
// LoadedPicture holds them. Throws VeskError 11 for a zero size where the
// rule divides by it (banner test on, or 0 / 0 when only the skin test
// runs), and VeskError 5003 when the samples do not fill exactly that grid
// or a size is negative.
Classification ClassifyPicture(const ClassifySettings& settings, int64_t width,
                               int64_t height, std::span<const Rgb> samples);

// The colour rule for one sample at the given PermitLevel, as defined: in
// single precision, each bound worked out as the verdicts users have tuned
// their settings against were made.
bool IsSkinSample(Rgb c, int permit_level);

// The verdict's name in reports: "banner", "thumbnail", "unchecked", "skin",
// "nonskin".
const char* VerdictName(Verdict verdict);

}  // namespace vesk
