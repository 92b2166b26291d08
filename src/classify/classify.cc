#include "classify/classify.h"

#include <cmath>
#include <string>

#include "fileutil/error.h"

namespace vesk {
namespace {

// The bounds of the colour rule at one PermitLevel. The verdicts users have
// tuned their settings against were made with a single-precision tolerance g
// and margin h, each bound worked out from those single values and rounded
// to single once before a strict comparison. Keeping every step as it was
// keeps the borderline samples (S = 80 at level 12, say) on the same side.
struct SkinRule {
  double h;  // G + 3h and B + 3h depend on the sample, rounded per sample
  float min_spread;
  float b_low, b_high;
  float g_low, g_high;
  float r_low, r_high;
};

SkinRule MakeSkinRule(int permit_level) {
  const float g = static_cast<float>(permit_level) / 10.0f;
  const float h = static_cast<float>(2.0 - static_cast<double>(g));
  const double gd = g;
  const double hd = h;
  SkinRule rule;
  rule.h = hd;
  rule.min_spread = static_cast<float>(100.0 * hd);
  rule.b_low = static_cast<float>(177.0 - 97.0 * gd);
  rule.b_high = static_cast<float>(177.0 + 74.0 * gd);
  rule.g_low = static_cast<float>(199.0 - 117.0 * gd);
  rule.g_high = static_cast<float>(199.0 + 63.0 * gd);
  rule.r_low = static_cast<float>(241.0 - 129.0 * gd);
  rule.r_high = static_cast<float>(241.0 + 14.0 * gd);
  return rule;
}

bool Passes(const SkinRule& rule, Rgb c) {
  const float r = c.r;
  const float g = c.g;
  const float b = c.b;
  // G + 3h and B + 3h are exact in double (a byte plus three times a single
  // value), then rounded to single like every other bound.
  if (!(r > static_cast<float>(g + 3.0 * rule.h))) return false;
  if (!(g > static_cast<float>(b + 3.0 * rule.h))) return false;
  const int ri = c.r, gi = c.g, bi = c.b;
  const int spread = std::abs(bi - gi) + std::abs(bi - ri) + std::abs(ri - gi);
  if (!(static_cast<float>(spread) > rule.min_spread)) return false;
  const int rb = ri - bi;
  if (!(rb < 150 && rb > 13)) return false;
  return rule.b_low < b && b < rule.b_high && rule.g_low < g &&
         g < rule.g_high && rule.r_low < r && r < rule.r_high;
}

}  // namespace

bool IsSkinSample(Rgb c, int permit_level) {
  return Passes(MakeSkinRule(permit_level), c);
}

Classification ClassifyPicture(const ClassifySettings& settings, int64_t width,
                               int64_t height, std::span<const Rgb> samples) {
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
  if (static_cast<int64_t>(samples.size()) != expected) {
    throw VeskError(err::kInconsistentPicture,
                    "Picture of " + std::to_string(width) + " x " +
                        std::to_string(height) + " at step " +
                        std::to_string(step) + " has " +
                        std::to_string(samples.size()) + " samples, not " +
                        std::to_string(expected));
  }

  const SkinRule rule = MakeSkinRule(settings.permit_level);
  int64_t skin = 0;
  for (const Rgb& c : samples) skin += Passes(rule, c) ? 1 : 0;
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

}  // namespace vesk
