#include "classify/classify.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "base/error.h"

namespace vesk {

// The bounds of the colour rule at one PermitLevel. The verdicts users have
// tuned their settings against were made with a single-precision tolerance g
// and margin h, each bound worked out from those single values and rounded
// to single once before a strict comparison. Keeping every step as it was
// keeps the borderline samples (S = 80 at level 12, say) on the same side.
SkinTally::SkinTally(int permit_level) : permit_level_(permit_level) {
  const float g = static_cast<float>(permit_level) / 10.0f;
  const float h = static_cast<float>(2.0 - static_cast<double>(g));
  const double gd = g;
  const double hd = h;
  // G + 3h and B + 3h depend on the sample, so h stays whole here.
  h_ = hd;
  min_spread_ = static_cast<float>(100.0 * hd);
  b_low_ = static_cast<float>(177.0 - 97.0 * gd);
  b_high_ = static_cast<float>(177.0 + 74.0 * gd);
  g_low_ = static_cast<float>(199.0 - 117.0 * gd);
  g_high_ = static_cast<float>(199.0 + 63.0 * gd);
  r_low_ = static_cast<float>(241.0 - 129.0 * gd);
  r_high_ = static_cast<float>(241.0 + 14.0 * gd);
}

inline bool SkinTally::Passes(Rgb c) const {
  const float r = c.r;
  const float g = c.g;
  const float b = c.b;
  // G + 3h and B + 3h are exact in double (a byte plus three times a single
  // value), then rounded to single like every other bound.
  if (!(r > static_cast<float>(g + 3.0 * h_))) return false;
  if (!(g > static_cast<float>(b + 3.0 * h_))) return false;
  const int ri = c.r, gi = c.g, bi = c.b;
  const int spread = std::abs(bi - gi) + std::abs(bi - ri) + std::abs(ri - gi);
  if (!(static_cast<float>(spread) > min_spread_)) return false;
  const int rb = ri - bi;
  if (!(rb < 150 && rb > 13)) return false;
  return b_low_ < b && b < b_high_ && g_low_ < g && g < g_high_ && r_low_ < r &&
         r < r_high_;
}

void SkinTally::Add(std::span<const Rgb> samples) {
  int64_t skin = 0;
  for (const Rgb& c : samples) skin += Passes(c) ? 1 : 0;
  samples_ += static_cast<int64_t>(samples.size());
  skin_samples_ += skin;
}

bool IsSkinSample(Rgb c, int permit_level) {
  SkinTally tally(permit_level);
  tally.Add({&c, 1});
  return tally.skin_samples() == 1;
}

Classification ClassifyPicture(const ClassifySettings& settings, int64_t width,
                               int64_t height, const SkinTally& tally) {
  if (width < 0 || height < 0) {
    throw VeskError(err::kInconsistentPicture,
                    "Negative picture size " + std::to_string(width) + " x " +
                        std::to_string(height));
  }
  Classification out;

  if (settings.banner_check == 1) {
    if (width == 0 || height == 0) {
      throw VeskError(err::kDivisionByZero,
                      "Division by zero: picture of size " +
                          std::to_string(width) + " x " +
                          std::to_string(height));
    }
    // Both ratios are stored in single precision before either is compared,
    // and the limit is the single-precision level / 10: equality then falls
    // exactly where the integer test 10 W >= level H puts it.
    const float wide = static_cast<float>(static_cast<double>(width) /
                                          static_cast<double>(height));
    const float tall = static_cast<float>(static_cast<double>(height) /
                                          static_cast<double>(width));
    const float limit = static_cast<float>(settings.banner_level / 10.0);
    if (wide >= limit || tall >= limit) {
      out.verdict = Verdict::kBanner;
      return out;
    }
  }

  if (settings.thumbnail_check == 1) {
    if (width <= settings.thumbnail_level ||
        height <= settings.thumbnail_level) {
      out.verdict = Verdict::kThumbnail;
      return out;
    }
  }

  if (settings.skin_check == 0) {
    out.verdict = Verdict::kUnchecked;
    out.result = true;
    return out;
  }

  const int64_t step = settings.accuracy_level;
  if (step < 1) {
    throw VeskError(err::kInconsistentPicture,
                    "Sampling step " + std::to_string(step) + " below 1");
  }
  const int64_t expected =
      (width == 0 || height == 0)
          ? 0
          : ((width - 1) / step + 1) * ((height - 1) / step + 1);
  if (tally.samples() != expected) {
    throw VeskError(err::kInconsistentPicture,
                    "Picture of " + std::to_string(width) + " x " +
                        std::to_string(height) + " at step " +
                        std::to_string(step) + " has " +
                        std::to_string(tally.samples()) + " samples, not " +
                        std::to_string(expected));
  }
  if (tally.permit_level() != settings.permit_level) {
    throw VeskError(err::kInconsistentPicture,
                    "Samples tallied at PermitLevel " +
                        std::to_string(tally.permit_level()) + ", not " +
                        std::to_string(settings.permit_level));
  }

  const int64_t skin = tally.skin_samples();
  const int64_t sampled = expected;
  if (sampled == 0) {
    throw VeskError(err::kDivisionByZero,
                    "Division by zero: no samples in a picture of size " +
                        std::to_string(width) + " x " + std::to_string(height));
  }

  // The share in thousandths, rounded half to even (62.5 -> 62, 187.5 ->
  // 188); the comparison is made on the single-precision percentage.
  const double share =
      (static_cast<double>(skin) / static_cast<double>(sampled)) * 1000.0;
  const double m = std::nearbyint(share);
  const float percent = static_cast<float>(m / 10.0);
  out.samples = sampled;
  out.skin_samples = skin;
  out.share_permille = static_cast<int64_t>(m);
  if (percent > static_cast<float>(settings.determine_level)) {
    out.verdict = Verdict::kSkin;
    out.result = true;
  } else {
    out.verdict = Verdict::kNonSkin;
  }
  return out;
}

Classification ClassifyPicture(const ClassifySettings& settings, int64_t width,
                               int64_t height, std::span<const Rgb> samples) {
  SkinTally tally(settings.permit_level);
  tally.Add(samples);
  return ClassifyPicture(settings, width, height, tally);
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kBanner:
      return "banner";
    case Verdict::kThumbnail:
      return "thumbnail";
    case Verdict::kUnchecked:
      return "unchecked";
    case Verdict::kSkin:
      return "skin";
    case Verdict::kNonSkin:
      return "nonskin";
  }
  return "?";
}

}  // namespace vesk
