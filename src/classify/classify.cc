/*
 * Decides whether a picture counts as skin-coloured, from its size and from how many of its
 * sampled pixels pass a colour rule. A SkinTally turns its permit level into bounds on the
 * channels and their differences, in whole-number form where that form agrees with the
 * single-precision rule, and adds up samples as they arrive. Counting goes through a scalar, SSSE3
 * or AVX2 loop, and these must give the same answer for the same rule. ClassifyPicture tries the
 * size checks first, then the switch for the skin check, and only after that compares the finished
 * tally with the sampling grid and takes the share. Samples must therefore be added at the same
 * permit level and step that the settings name.
 */
#include "classify/classify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "base/error.h"

namespace vesk {

namespace {

// The bounds of the colour rule at one PermitLevel. The verdicts users have
// tuned their settings against were made with a single-precision tolerance g
// and margin h, each bound worked out from those single values and rounded
// to single once before a strict comparison. Keeping every step as it was
// keeps the borderline samples (S = 80 at level 12, say) on the same side.
struct FloatRule {
  double h;
  // Exclusive lower bound on the spread S, the sum of the three absolute differences between
  // channels.
  float min_spread;
  // The channel bounds are exclusive on both sides and may fall outside 0..255, which leaves that
  // side open: at level 10 g_high is 262.
  float b_low, b_high;
  float g_low, g_high;
  float r_low, r_high;
};

FloatRule MakeFloatRule(int permit_level) {
  const float g = static_cast<float>(permit_level) / 10.0f;
  const float h = static_cast<float>(2.0 - static_cast<double>(g));
  const double gd = g;
  const double hd = h;
  FloatRule f;
  // G + 3h and B + 3h depend on the sample, so h stays whole here.
  f.h = hd;
  // The rounding matters here. At level 12, h is slightly below 0.8 in single precision and 100h
  // rounds to just under 80, so a spread of exactly 80 passes the strict test; computing with an
  // exact 0.8 would reject it.
  f.min_spread = static_cast<float>(100.0 * hd);
  f.b_low = static_cast<float>(177.0 - 97.0 * gd);
  f.b_high = static_cast<float>(177.0 + 74.0 * gd);
  f.g_low = static_cast<float>(199.0 - 117.0 * gd);
  f.g_high = static_cast<float>(199.0 + 63.0 * gd);
  f.r_low = static_cast<float>(241.0 - 129.0 * gd);
  f.r_high = static_cast<float>(241.0 + 14.0 * gd);
  return f;
}

// R > G + 3h (and G > B + 3h): G + 3h is exact in double (a byte plus three
// times a single value), then rounded to single like every other bound.
inline bool AboveByMargin(const FloatRule& f, int high, int low) {
  return static_cast<float>(high) > static_cast<float>(low + 3.0 * f.h);
}

// The reference form of the rule, which the integer form has to reproduce for every sample. It
// also serves directly for levels where no integer form could be derived.
bool PassesFloat(const FloatRule& f, Rgb c) {
  if (!AboveByMargin(f, c.r, c.g)) return false;
  if (!AboveByMargin(f, c.g, c.b)) return false;
  const int ri = c.r, gi = c.g, bi = c.b;
  const int spread = std::abs(bi - gi) + std::abs(bi - ri) + std::abs(ri - gi);
  if (!(static_cast<float>(spread) > f.min_spread)) return false;
  const int rb = ri - bi;
  // A fixed limit of 14..149 on R - B that doesn't move with the level. DeriveIntegerRule repeats
  // these numbers, so both places must change together.
  if (!(rb < 150 && rb > 13)) return false;
  const float r = c.r, g = c.g, b = c.b;
  return f.b_low < b && b < f.b_high && f.g_low < g && g < f.g_high &&
         f.r_low < r && r < f.r_high;
}

// The whole-number values of one channel strictly between two single
// bounds; false when there are none.
bool ChannelRange(float low, float high, uint8_t* first, uint8_t* last) {
  // -1 means no value found yet. The range is contiguous, so the first and last hits describe it
  // fully; when there is no hit the outputs are left unwritten.
  int a = -1, z = -1;
  for (int v = 0; v < 256; ++v) {
    const float x = static_cast<float>(v);
    if (low < x && x < high) {
      if (a < 0) a = v;
      z = v;
    }
  }
  if (a < 0) return false;
  *first = static_cast<uint8_t>(a);
  *last = static_cast<uint8_t>(z);
  return true;
}

// The rule's integer form, worked out from the rule itself.
SkinTally::IntegerRule DeriveIntegerRule(const FloatRule& f) {
  // The early returns below hand back q without setting exact, and callers then stay with
  // PassesFloat.
  SkinTally::IntegerRule q;
  // R - G > d: the least red that passes over each green must be G + d + 1
  // (or none, past 255), the same d for every green. The test is monotone in
  // the larger channel, so two values decide where it starts.
  int d = 0;
  while (d < 256 && !AboveByMargin(f, d, 0)) ++d;
  // Steps back from the first difference that passes to the last that fails. At level 10, 3h is 3,
  // so 4 is the first to pass and d becomes 3. At level 21, h is negative and 0 already passes,
  // giving -1: R > G > B no longer follows, so there is no integer form.
  --d;
  if (d < 0 || d > 255) return q;
  // Rounding to single could shift the threshold for some greens, so d is checked against each of
  // them on both sides of the edge. Edges above 255 are skipped, since no red can reach them.
  for (int low = 0; low < 256; ++low) {
    const int edge = low + d;  // passes no more; edge + 1 passes
    if (edge <= 255 && AboveByMargin(f, edge, low)) return q;
    if (edge + 1 <= 255 && !AboveByMargin(f, edge + 1, low)) return q;
  }
  q.difference = static_cast<uint8_t>(d);
  // With R > G > B (which the two differences give), S = 2 (R - B).
  int least_spread = 0;
  // Finds the smallest whole spread that passes, or 511 when none up to the maximum of 510 does.
  while (least_spread <= 510 &&
         !(static_cast<float>(least_spread) > f.min_spread)) {
    ++least_spread;
  }
  // 2 (R - B) >= least_spread means R - B is at least half of it, rounded up. At level 10 the
  // least spread is 101, so R - B must be at least 51; the fixed floor of 14 takes over once the
  // spread asks for less.
  const int rb_low = std::max(14, (least_spread + 1) / 2);
  // rb_low can be as high as 256, which would wrap to 0 in a byte; the clamp prevents that, and
  // the unclamped value still decides never below.
  q.rb_low = static_cast<uint8_t>(std::min(rb_low, 255));
  q.rb_high = 149;
  // The chain stops at the first empty range, so later bounds may stay unwritten when never is
  // true. Callers must test never before using them. Level 0 is such a case: both blue bounds are
  // 177 and nothing lies strictly between.
  q.never = rb_low > 149 ||
            !ChannelRange(f.b_low, f.b_high, &q.b_low, &q.b_high) ||
            !ChannelRange(f.g_low, f.g_high, &q.g_low, &q.g_high) ||
            !ChannelRange(f.r_low, f.r_high, &q.r_low, &q.r_high);
  q.exact = true;
  return q;
}

// Worked out once per PermitLevel a run can use.
const SkinTally::IntegerRule& RuleForLevel(int permit_level) {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads arrive at once.
  static const auto rules = [] {
    std::array<SkinTally::IntegerRule, 16> all;
    for (int level = 5; level <= 20; ++level) {
      all[static_cast<size_t>(level - 5)] =
          DeriveIntegerRule(MakeFloatRule(level));
    }
    return all;
  }();
  // The level must be within 5..20, as nothing is checked here; the SkinTally constructor tests it
  // before calling.
  return rules[static_cast<size_t>(permit_level - 5)];
}

// Sums are made in int, so G + difference can't wrap past 255. The vector loops get the same
// result with saturating bytes.
inline bool PassesInteger(const SkinTally::IntegerRule& q, Rgb c) {
  const int r = c.r, g = c.g, b = c.b;
  const int rb = r - b;
  return r > g + q.difference && g > b + q.difference && rb >= q.rb_low &&
         rb <= q.rb_high && b >= q.b_low && b <= q.b_high && g >= q.g_low &&
         g <= q.g_high && r >= q.r_low && r <= q.r_high;
}

// Counts (and with `mark`, marks) the samples that pass, one at a time.
int64_t CountScalar(const SkinTally::IntegerRule& q, const Rgb* px, size_t n,
                    uint8_t* mark) {
  // A null mark means count only. This loop also finishes the tail that the vector loops leave
  // over.
  int64_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    const bool pass = PassesInteger(q, px[i]);
    count += pass ? 1 : 0;
    if (mark != nullptr) mark[i] = pass ? 1 : 0;
  }
  return count;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VESK_SKIN_VECTOR 1

// Splits 16 packed RGB samples (48 bytes in three registers) into a register
// of reds, one of greens and one of blues. Works in each 128-bit lane.
#define VESK_DEINTERLEAVE(T, shuffle, or_, setr, a, b, c, r, g, bl)        \
  do {                                                                     \
    const T r0 =                                                           \
        setr(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);  \
    const T r1 =                                                           \
        setr(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1); \
    const T r2 =                                                           \
        setr(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13); \
    const T g0 =                                                           \
        setr(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1); \
    const T g1 =                                                           \
        setr(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);  \
    const T g2 =                                                           \
        setr(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14); \
    const T b0 =                                                           \
        setr(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1); \
    const T b1 =                                                           \
        setr(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1); \
    const T b2 =                                                           \
        setr(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);  \
    (r) = or_(or_(shuffle(a, r0), shuffle(b, r1)), shuffle(c, r2));        \
    (g) = or_(or_(shuffle(a, g0), shuffle(b, g1)), shuffle(c, g2));        \
    (bl) = or_(or_(shuffle(a, b0), shuffle(b, b1)), shuffle(c, b2));       \
  } while (0)

// Wrapped as a function taking ints so that the deinterleaving macro can use one argument list for
// both register widths. The target attribute lets it be inlined into callers built for the same
// instruction set.
__attribute__((target("ssse3"))) inline __m128i Setr128(
    int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
    int a9, int a10, int a11, int a12, int a13, int a14, int a15) {
  return _mm_setr_epi8(
      static_cast<char>(a0), static_cast<char>(a1), static_cast<char>(a2),
      static_cast<char>(a3), static_cast<char>(a4), static_cast<char>(a5),
      static_cast<char>(a6), static_cast<char>(a7), static_cast<char>(a8),
      static_cast<char>(a9), static_cast<char>(a10), static_cast<char>(a11),
      static_cast<char>(a12), static_cast<char>(a13), static_cast<char>(a14),
      static_cast<char>(a15));
}

__attribute__((target("avx2"))) inline __m256i Setr256(
    int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
    int a9, int a10, int a11, int a12, int a13, int a14, int a15) {
  const __m128i half = _mm_setr_epi8(
      static_cast<char>(a0), static_cast<char>(a1), static_cast<char>(a2),
      static_cast<char>(a3), static_cast<char>(a4), static_cast<char>(a5),
      static_cast<char>(a6), static_cast<char>(a7), static_cast<char>(a8),
      static_cast<char>(a9), static_cast<char>(a10), static_cast<char>(a11),
      static_cast<char>(a12), static_cast<char>(a13), static_cast<char>(a14),
      static_cast<char>(a15));
  // The 256-bit byte shuffle works within each 128-bit lane, so both lanes need the same 16
  // indices.
  return _mm256_broadcastsi128_si256(half);
}

// x >= low and x <= high, bytewise, as all-ones bytes.
#define VESK_WITHIN(eq, max, min, x, low, high) \
  _mm_and_si128(eq(max(x, low), x), eq(min(x, high), x))

// Needs a rule that is exact and not never, since it reads the byte bounds alone. The result must
// match PassesInteger sample for sample.
__attribute__((target("ssse3"))) int64_t CountSsse3(
    const SkinTally::IntegerRule& q, const Rgb* px, size_t n, uint8_t* mark) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(px);
  const __m128i zero = _mm_setzero_si128();
  const __m128i d = _mm_set1_epi8(static_cast<char>(q.difference));
  const __m128i rb_lo = _mm_set1_epi8(static_cast<char>(q.rb_low));
  const __m128i rb_hi = _mm_set1_epi8(static_cast<char>(q.rb_high));
  const __m128i b_lo = _mm_set1_epi8(static_cast<char>(q.b_low));
  const __m128i b_hi = _mm_set1_epi8(static_cast<char>(q.b_high));
  const __m128i g_lo = _mm_set1_epi8(static_cast<char>(q.g_low));
  const __m128i g_hi = _mm_set1_epi8(static_cast<char>(q.g_high));
  const __m128i r_lo = _mm_set1_epi8(static_cast<char>(q.r_low));
  const __m128i r_hi = _mm_set1_epi8(static_cast<char>(q.r_high));
  int64_t count = 0;
  size_t i = 0;
  // Each round reads 48 bytes, exactly 16 samples, and the condition keeps both the loads and the
  // mark store inside their n samples. Loads are unaligned because samples can start at any
  // address.
  for (; i + 16 <= n; i += 16) {
    const uint8_t* p = bytes + 3 * i;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i r, g, bl;
    // Reds lie at bytes 0, 3 .. 15 of a, 2, 5 .. 14 of b and 1, 4 .. 13 of c, which makes 6 + 5 +
    // 5 = 16. An index of -1 yields a zero byte, so the three partial results can be joined with
    // OR.
    VESK_DEINTERLEAVE(__m128i, _mm_shuffle_epi8, _mm_or_si128, Setr128, a, b, c,
                      r, g, bl);
    // R > G + d holds exactly when the saturating R - (G + d) is not zero. With d = 3 and G = 200,
    // R = 203 gives 0 and fails, while 204 gives 1. If G + d passes 255 it sticks there, the
    // difference is 0 and the sample fails, as it should.
    const __m128i bad = _mm_or_si128(
        _mm_cmpeq_epi8(_mm_subs_epu8(r, _mm_adds_epu8(g, d)), zero),
        _mm_cmpeq_epi8(_mm_subs_epu8(g, _mm_adds_epu8(bl, d)), zero));
    // Where R is below B this saturates to 0, which is under rb_low, as that is at least 14.
    const __m128i rb = _mm_subs_epu8(r, bl);
    __m128i good = VESK_WITHIN(_mm_cmpeq_epi8, _mm_max_epu8, _mm_min_epu8, rb,
                               rb_lo, rb_hi);
    good = _mm_and_si128(good, VESK_WITHIN(_mm_cmpeq_epi8, _mm_max_epu8,
                                           _mm_min_epu8, bl, b_lo, b_hi));
    good = _mm_and_si128(good, VESK_WITHIN(_mm_cmpeq_epi8, _mm_max_epu8,
                                           _mm_min_epu8, g, g_lo, g_hi));
    good = _mm_and_si128(good, VESK_WITHIN(_mm_cmpeq_epi8, _mm_max_epu8,
                                           _mm_min_epu8, r, r_lo, r_hi));
    const __m128i pass = _mm_andnot_si128(bad, good);
    // A passing byte is all ones, so the AND turns it into the flag value 1 that CountScalar
    // writes too.
    if (mark != nullptr) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(mark + i),
                       _mm_and_si128(pass, _mm_set1_epi8(1)));
    }
    // The mask has one bit per sample, so its set bits are the number that passed.
    count += __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(pass)));
  }
  return count +
         CountScalar(q, px + i, n - i, mark != nullptr ? mark + i : nullptr);
}

#define VESK_WITHIN256(x, low, high)                              \
  _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(x, low), x), \
                   _mm256_cmpeq_epi8(_mm256_min_epu8(x, high), x))

// Fills the two 128-bit lanes from separate addresses, which keeps each lane a self-contained
// group of 16 samples.
__attribute__((target("avx2"))) inline __m256i LoadTwo(const uint8_t* low,
                                                       const uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

__attribute__((target("avx2"))) int64_t CountAvx2(
    const SkinTally::IntegerRule& q, const Rgb* px, size_t n, uint8_t* mark) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(px);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i d = _mm256_set1_epi8(static_cast<char>(q.difference));
  const __m256i rb_lo = _mm256_set1_epi8(static_cast<char>(q.rb_low));
  const __m256i rb_hi = _mm256_set1_epi8(static_cast<char>(q.rb_high));
  const __m256i b_lo = _mm256_set1_epi8(static_cast<char>(q.b_low));
  const __m256i b_hi = _mm256_set1_epi8(static_cast<char>(q.b_high));
  const __m256i g_lo = _mm256_set1_epi8(static_cast<char>(q.g_low));
  const __m256i g_hi = _mm256_set1_epi8(static_cast<char>(q.g_high));
  const __m256i r_lo = _mm256_set1_epi8(static_cast<char>(q.r_low));
  const __m256i r_hi = _mm256_set1_epi8(static_cast<char>(q.r_high));
  int64_t count = 0;
  size_t i = 0;
  // 32 samples: the first 16 in the low lanes, the next 16 in the high ones.
  for (; i + 32 <= n; i += 32) {
    const uint8_t* p = bytes + 3 * i;
    // Sample 16 starts at byte 48, so the high lanes read 48 bytes ahead of the low ones. The
    // lane-wise shuffles then leave samples 0..31 in order, and the marks can be stored without a
    // further permute.
    const __m256i a = LoadTwo(p, p + 48);
    const __m256i b = LoadTwo(p + 16, p + 64);
    const __m256i c = LoadTwo(p + 32, p + 80);
    __m256i r, g, bl;
    VESK_DEINTERLEAVE(__m256i, _mm256_shuffle_epi8, _mm256_or_si256, Setr256, a,
                      b, c, r, g, bl);
    const __m256i bad = _mm256_or_si256(
        _mm256_cmpeq_epi8(_mm256_subs_epu8(r, _mm256_adds_epu8(g, d)), zero),
        _mm256_cmpeq_epi8(_mm256_subs_epu8(g, _mm256_adds_epu8(bl, d)), zero));
    const __m256i rb = _mm256_subs_epu8(r, bl);
    __m256i good = VESK_WITHIN256(rb, rb_lo, rb_hi);
    good = _mm256_and_si256(good, VESK_WITHIN256(bl, b_lo, b_hi));
    good = _mm256_and_si256(good, VESK_WITHIN256(g, g_lo, g_hi));
    good = _mm256_and_si256(good, VESK_WITHIN256(r, r_lo, r_hi));
    const __m256i pass = _mm256_andnot_si256(bad, good);
    if (mark != nullptr) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(mark + i),
                          _mm256_and_si256(pass, _mm256_set1_epi8(1)));
    }
    count +=
        __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(pass)));
  }
  // Up to 31 samples remain; the 16-wide loop takes one more block if it can, then the scalar loop
  // finishes. For 55 samples that is 32 + 16 + 7.
  return count +
         CountSsse3(q, px + i, n - i, mark != nullptr ? mark + i : nullptr);
}

using CountFunction = int64_t (*)(const SkinTally::IntegerRule&, const Rgb*,
                                  size_t, uint8_t*);

// Chosen while the program starts, maybe before the runtime's own look at
// the processor: hence the explicit one.
CountFunction ChooseCount() {
  // The widest instruction set is tested first, because a processor with AVX2 also reports SSSE3.
  // Changing the order would leave CountAvx2 unreached.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return CountAvx2;
  if (__builtin_cpu_supports("ssse3")) return CountSsse3;
  return CountScalar;
}

const CountFunction kCount = ChooseCount();
#endif

// Callers must already have handled rules that are not exact or are never; the counting loops look
// at neither flag.
int64_t CountSkin(const SkinTally::IntegerRule& q, const Rgb* px, size_t n,
                  uint8_t* mark) {
  // The vector loops address sample i at byte 3 * i, so any padding in Rgb would break them.
  static_assert(sizeof(Rgb) == 3, "samples are packed bytes");
#ifdef VESK_SKIN_VECTOR
  return kCount(q, px, n, mark);
#else
  return CountScalar(q, px, n, mark);
#endif
}

}  // namespace

SkinTally::SkinTally(int permit_level) : permit_level_(permit_level) {
  // Levels 5..20 come from the shared table. Others are derived on each construction and may end
  // up as never (level 0) or without an integer form (level 21).
  rule_ = permit_level >= 5 && permit_level <= 20
              ? RuleForLevel(permit_level)
              : DeriveIntegerRule(MakeFloatRule(permit_level));
}

// Can be called repeatedly with pieces of a picture; the counts accumulate. The sample total grows
// even when the rule can't pass anything, because ClassifyPicture checks it against the grid.
void SkinTally::Add(std::span<const Rgb> samples) {
  int64_t skin = 0;
  if (!rule_.exact) {
    const FloatRule f = MakeFloatRule(permit_level_);
    for (const Rgb& c : samples) skin += PassesFloat(f, c) ? 1 : 0;
  } else if (!rule_.never) {
    skin = CountSkin(rule_, samples.data(), samples.size(), nullptr);
  }
  samples_ += static_cast<int64_t>(samples.size());
  skin_samples_ += skin;
}

// Writes one 0 or 1 per sample and leaves the tally's counts alone. Flags beyond the number of
// samples are not touched, and too short a span throws before anything is written.
void SkinTally::MarkSkin(std::span<const Rgb> samples,
                         std::span<uint8_t> is_skin) const {
  if (is_skin.size() < samples.size()) {
    throw std::invalid_argument("MarkSkin: too few flags");
  }
  if (!rule_.exact) {
    const FloatRule f = MakeFloatRule(permit_level_);
    for (size_t i = 0; i < samples.size(); ++i) {
      is_skin[i] = PassesFloat(f, samples[i]) ? 1 : 0;
    }
  } else if (rule_.never) {
    std::ranges::fill(is_skin.first(samples.size()), 0);
  } else {
    CountSkin(rule_, samples.data(), samples.size(), is_skin.data());
  }
}

// Rebuilds the bounds on each call and uses the single-precision rule, so it suits single samples;
// SkinTally does the setup once for many.
bool IsSkinSample(Rgb c, int permit_level) {
  return PassesFloat(MakeFloatRule(permit_level), c);
}

namespace {

// The verdicts the picture's size alone gives (a banner, a thumbnail), when
// their checks are on.
std::optional<Verdict> SizeVerdict(const ClassifySettings& settings,
                                   int64_t width, int64_t height) {
  // Runs before the thumbnail check, so a picture that meets both is a banner. A zero side throws
  // here only while this check is on.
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
    // The limit itself counts as a banner. At level 25 the limit is 2.5, and 500 x 200 gives
    // exactly 2.5.
    if (wide >= limit || tall >= limit) return Verdict::kBanner;
  }
  // One side at or under the level is enough: at level 100, 100 x 130 is a thumbnail.
  if (settings.thumbnail_check == 1 && (width <= settings.thumbnail_level ||
                                        height <= settings.thumbnail_level)) {
    return Verdict::kThumbnail;
  }
  return std::nullopt;
}

// The number of grid samples of the picture at the settings' step, checked
// against what the tally holds; never 0.
int64_t CheckedSampleCount(const ClassifySettings& settings, int64_t width,
                           int64_t height, const SkinTally& tally) {
  const int64_t step = settings.accuracy_level;
  if (step < 1) {
    throw VeskError(err::kInconsistentPicture,
                    "Sampling step " + std::to_string(step) + " below 1");
  }
  // The grid takes the first pixel and then each step-th one: a width of 10 at step 3 gives
  // columns 0, 3, 6 and 9, so 9 / 3 + 1 = 4. Empty sides need their own case, because (0 - 1) / 3
  // truncates to 0 and would count one column.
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
  // The skin count depends on the level it was made with, so a tally from another level can't be
  // reused even if its sample count fits.
  if (tally.permit_level() != settings.permit_level) {
    throw VeskError(err::kInconsistentPicture,
                    "Samples tallied at PermitLevel " +
                        std::to_string(tally.permit_level()) + ", not " +
                        std::to_string(settings.permit_level));
  }
  // Tested last, so a tally that holds samples for an empty picture is reported as a mismatch, not
  // as a division by zero.
  if (expected == 0) {
    throw VeskError(err::kDivisionByZero,
                    "Division by zero: no samples in a picture of size " +
                        std::to_string(width) + " x " + std::to_string(height));
  }
  return expected;
}

}  // namespace

Classification ClassifyPicture(const ClassifySettings& settings, int64_t width,
                               int64_t height, const SkinTally& tally) {
  if (width < 0 || height < 0) {
    throw VeskError(err::kInconsistentPicture,
                    "Negative picture size " + std::to_string(width) + " x " +
                        std::to_string(height));
  }
  Classification out;
  // The tally isn't consulted on this path or the unchecked one below, so its sample count and
  // level are not verified there.
  if (const std::optional<Verdict> by_size =
          SizeVerdict(settings, width, height)) {
    out.verdict = *by_size;
    return out;
  }
  // With the check off, the picture gets a true result, the same as a skin verdict; the two differ
  // only in the verdict field.
  if (settings.skin_check == 0) {
    out.verdict = Verdict::kUnchecked;
    out.result = true;
    return out;
  }
  const int64_t sampled = CheckedSampleCount(settings, width, height, tally);
  const int64_t skin = tally.skin_samples();

  // The share in thousandths, rounded half to even (62.5 -> 62, 187.5 ->
  // 188); the comparison is made on the single-precision percentage.
  const double share =
      (static_cast<double>(skin) / static_cast<double>(sampled)) * 1000.0;
  const double m = std::nearbyint(share);
  const float percent = static_cast<float>(m / 10.0);
  out.samples = sampled;
  out.skin_samples = skin;
  out.share_permille = static_cast<int64_t>(m);
  // Strictly above, and after rounding to a tenth of a percent: 5004 skin samples of 10000 give
  // 500.4, rounded to 500, so 50.0 percent, which doesn't exceed a level of 50.
  if (percent > static_cast<float>(settings.determine_level)) {
    out.verdict = Verdict::kSkin;
    out.result = true;
  } else {
    out.verdict = Verdict::kNonSkin;
  }
  return out;
}

// Tallies all samples before the size checks run, even when the size then settles the verdict. The
// span must hold the grid samples at the settings' step, not the full picture, unless the step is
// 1.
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
  // Reached only by a value outside the listed enumerators. Without a default case, compilers can
  // warn when a new verdict isn't handled.
  return "?";
}

}  // namespace vesk
