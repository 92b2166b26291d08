#include "picture/jpeg/jpeg_idct.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef VESK_HAVE_AVX2_PATH  // set by the header
#include <immintrin.h>
#endif

namespace vesk::picture_internal {

namespace {

// ---------------------------------------------------------------------------
// The accurate integer inverse DCT, one output at a time.
//
// The library's 1-D transform (the Loeffler-Ligtenberg-Moschytz butterfly
// with 13-bit constants) uses only integer additions and multiplications by
// constants between its input and its final rounding, so each output is an
// exact integer combination of the inputs: out[n] = sum_k M[n][k] in[k],
// then rounded. The 2-D transform is that on the columns (rounded by 2^11)
// and then on the rows (rounded by 2^18). M is worked out here by running
// the butterfly on unit inputs.

constexpr int64_t kF0298 = 2446, kF0390 = 3196, kF0541 = 4433, kF0765 = 6270,
                  kF0899 = 7373, kF1175 = 9633, kF1501 = 12299, kF1847 = 15137,
                  kF1961 = 16069, kF2053 = 16819, kF2562 = 20995,
                  kF3072 = 25172;

constexpr std::array<int64_t, 8> Butterfly(const std::array<int64_t, 8>& in) {
  // Even part.
  const int64_t z1e = (in[2] + in[6]) * kF0541;
  const int64_t t2e = z1e - in[6] * kF1847;
  const int64_t t3e = z1e + in[2] * kF0765;
  const int64_t t0e = (in[0] + in[4]) * 8192;
  const int64_t t1e = (in[0] - in[4]) * 8192;
  const int64_t t10 = t0e + t3e, t13 = t0e - t3e;
  const int64_t t11 = t1e + t2e, t12 = t1e - t2e;
  // Odd part.
  int64_t t0 = in[7], t1 = in[5], t2 = in[3], t3 = in[1];
  int64_t z1 = t0 + t3, z2 = t1 + t2, z3 = t0 + t2, z4 = t1 + t3;
  const int64_t z5 = (z3 + z4) * kF1175;
  t0 *= kF0298;
  t1 *= kF2053;
  t2 *= kF3072;
  t3 *= kF1501;
  z1 *= -kF0899;
  z2 *= -kF2562;
  z3 = z3 * -kF1961 + z5;
  z4 = z4 * -kF0390 + z5;
  t0 += z1 + z3;
  t1 += z2 + z4;
  t2 += z2 + z3;
  t3 += z1 + z4;
  return {t10 + t3, t11 + t2, t12 + t1, t13 + t0,
          t13 - t0, t12 - t1, t11 - t2, t10 - t3};
}

struct IdctMatrix {
  int32_t m[8][8];  // m[n][k]: output n from input k
};

constexpr IdctMatrix MakeIdctMatrix() {
  IdctMatrix out{};
  for (int k = 0; k < 8; ++k) {
    std::array<int64_t, 8> unit{};
    unit[k] = 1;
    const std::array<int64_t, 8> column = Butterfly(unit);
    for (int n = 0; n < 8; ++n) out.m[n][k] = static_cast<int32_t>(column[n]);
  }
  return out;
}

constexpr IdctMatrix kIdct = MakeIdctMatrix();

// The inputs of each pass stay within +-16383 (checked below), so a row of M
// applied to them fits in 32 bits with its rounding term.
constexpr bool SumsFitIn32Bits() {
  for (const auto& row : kIdct.m) {
    int64_t sum = 0;
    for (int32_t v : row) sum += v < 0 ? -int64_t{v} : v;
    if (sum * 16383 + (int64_t{1} << 17) > INT32_MAX) return false;
  }
  return true;
}
static_assert(SumsFitIn32Bits());

// Where the library's plain and vector inverse DCTs agree: the vector code
// multiplies and adds pairs in 16 bits and saturates the first pass and the
// result, the plain code works in wide integers and wraps the result into
// the sample range through a table that is exact only for [-512, 511]. With
// every dequantized coefficient and every first-pass value within +-16383
// no 16-bit step can overflow, and with a result within [-512, 511] the two
// clamp it alike. A block outside these bounds goes to the library's own
// inverse DCT.
constexpr int32_t kMaxMagnitude = 16383;

// Bit i set when coefficient i (natural order) is not zero.
inline uint64_t NonzeroCoefficients(const JCOEF* coefs) {
#ifdef __SSE2__
  static_assert(sizeof(JCOEF) == 2);
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int i = 0; i < 64; i += 16) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + i));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + i + 8));
    const __m128i zeros =
        _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(zeros));
    mask |= uint64_t{~bits & 0xFFFFu} << i;
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= uint64_t{coefs[i] != 0} << i;
  return mask;
#endif
}

}  // namespace

// Reconstructs the samples of one block at the rows and columns whose bits
// are set, into out[row][col + column]. False (with some samples perhaps
// written) when the block is outside the range where the result is known to
// be the library's.
bool IdctAt(const JCOEF* coefs, const UINT16* quant, unsigned rows,
            unsigned cols, JSAMPARRAY out, JDIMENSION col) {
  int index[64];
  int32_t value[64];
  int n = 0;
  for (uint64_t nz = NonzeroCoefficients(coefs); nz != 0; nz &= nz - 1) {
    const int i = __builtin_ctzll(nz);
    const int32_t v = int32_t{coefs[i]} * int32_t{quant[i]};
    if (v > kMaxMagnitude || v < -kMaxMagnitude) return false;
    index[n] = i;
    value[n] = v;
    ++n;
  }
  for (; rows != 0; rows &= rows - 1) {
    const int r = __builtin_ctz(rows);
    // First pass: this row of every column.
    int32_t ws[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const int32_t* m = kIdct.m[r];
    for (int j = 0; j < n; ++j) {
      ws[index[j] & 7] += m[index[j] >> 3] * value[j];
    }
    for (int32_t& w : ws) {
      w = (w + (1 << 10)) >> 11;
      if (w > kMaxMagnitude || w < -kMaxMagnitude) return false;
    }
    // Second pass: the wanted columns of this row.
    JSAMPROW dst = out[r] + col;
    for (unsigned c = cols; c != 0; c &= c - 1) {
      const int x = __builtin_ctz(c);
      const int32_t* mx = kIdct.m[x];
      int32_t sum = 1 << 17;
      for (int k = 0; k < 8; ++k) sum += mx[k] * ws[k];
      const int32_t v = sum >> 18;
      if (v < -512 || v > 511) return false;
      dst[x] = static_cast<JSAMPLE>(std::clamp(v + 128, 0, 255));
    }
  }
  return true;
}

namespace {

#ifdef __SSE2__
// The same with SSE2, eight columns at a time. Both passes multiply 16-bit
// values in pairs into 32-bit sums (pmaddwd), exact within the bounds above:
// pass 1 takes two coefficient rows per multiply, pass 2 a row of the first
// pass against a row of M.
struct IdctVectors {
  __m128i pass1[8]
               [4];  // [output row][pair of input rows]: M[r][2p], M[r][2p+1]
  __m128i pass2[8];  // [output column]: M[x][0..7]
};

// M[r][2p] in the low and M[r][2p + 1] in the high half of a 32-bit value.
constexpr int32_t PairOfRow(ptrdiff_t r, ptrdiff_t p) {
  return static_cast<int32_t>(
      static_cast<uint16_t>(kIdct.m[r][2 * p]) |
      (static_cast<uint32_t>(static_cast<uint16_t>(kIdct.m[r][(2 * p) + 1]))
       << 16));
}

IdctVectors MakeIdctVectors() {
  IdctVectors v;
  for (ptrdiff_t r = 0; r < 8; ++r) {
    for (ptrdiff_t p = 0; p < 4; ++p) {
      v.pass1[r][p] = _mm_set1_epi32(PairOfRow(r, p));
    }
    v.pass2[r] = _mm_setr_epi16(static_cast<int16_t>(kIdct.m[r][0]),
                                static_cast<int16_t>(kIdct.m[r][1]),
                                static_cast<int16_t>(kIdct.m[r][2]),
                                static_cast<int16_t>(kIdct.m[r][3]),
                                static_cast<int16_t>(kIdct.m[r][4]),
                                static_cast<int16_t>(kIdct.m[r][5]),
                                static_cast<int16_t>(kIdct.m[r][6]),
                                static_cast<int16_t>(kIdct.m[r][7]));
  }
  return v;
}

constexpr bool MatrixFitsIn16Bits() {
  for (const auto& row : kIdct.m) {
    for (int32_t v : row) {
      if (v > INT16_MAX || v < INT16_MIN) return false;
    }
  }
  return true;
}
static_assert(MatrixFitsIn16Bits());

const IdctVectors kIdctVectors = MakeIdctVectors();

// The parts of the vector inverse DCTs below run for every block a needed
// sample lies in: they are forced inline, the AVX2 one's too, so that each
// transform is compiled as one function with its values in registers.
#define VESK_IDCT_PART inline __attribute__((always_inline))

// A block whose only coefficient that is not 0 is the first (common in
// smooth parts): every output is the same, (8192 * 4 v + 2^17) >> 18, and
// goes to the wanted rows and columns. False outside the bounds.
VESK_IDCT_PART bool StoreFlatBlock(int32_t first, int32_t quantizer,
                                   unsigned rows, unsigned cols, JSAMPARRAY out,
                                   JDIMENSION col) {
  const int32_t ws = 4 * first * quantizer;
  if (ws > kMaxMagnitude || ws < -kMaxMagnitude) return false;
  const int32_t value = (ws + 16) >> 5;
  if (value < -512 || value > 511) return false;
  const auto sample = static_cast<JSAMPLE>(std::clamp(value + 128, 0, 255));
  for (; rows != 0; rows &= rows - 1) {
    JSAMPROW dst = out[__builtin_ctz(rows)] + col;
    for (unsigned x = cols; x != 0; x &= x - 1) {
      dst[__builtin_ctz(x)] = sample;
    }
  }
  return true;
}

// Pass 2 of one output row: `ws` is the row of the first pass (saturated to
// 16 bits, so that a value beyond the bounds stays beyond them), the wanted
// columns go to dst. False when ws or an output is outside the bounds.
VESK_IDCT_PART bool StoreRow(__m128i ws, unsigned cols, JSAMPROW dst) {
  const __m128i most = _mm_set1_epi16(kMaxMagnitude);
  const __m128i least = _mm_set1_epi16(-kMaxMagnitude);
  if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(ws, most),
                                     _mm_cmplt_epi16(ws, least))) != 0) {
    return false;
  }
  for (unsigned left = cols; left != 0; left &= left - 1) {
    const int x = __builtin_ctz(left);
    __m128i s = _mm_madd_epi16(ws, kIdctVectors.pass2[x]);
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    const int32_t value = (_mm_cvtsi128_si32(s) + (1 << 17)) >> 18;
    if (value < -512 || value > 511) return false;
    dst[x] = static_cast<JSAMPLE>(std::clamp(value + 128, 0, 255));
  }
  return true;
}

// The eight coefficient rows of a block into c. False when some product
// with its quantizer may be out of bounds: each coefficient is checked
// against its own limit only when the block's largest magnitude passes the
// limit of the largest quantizer. `flat`: no coefficient but the first is 0.
VESK_IDCT_PART bool LoadBlock(const JCOEF* coefs, const int16_t* limit,
                              int block_limit, __m128i* c, bool& flat) {
  const __m128i zero = _mm_setzero_si128();
  __m128i largest = zero;  // the largest magnitude of each column
  __m128i ac = zero;       // any coefficient but the first that is not 0
#pragma GCC unroll 8
  for (ptrdiff_t i = 0; i < 8; ++i) {
    c[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + (8 * i)));
    largest =
        _mm_max_epi16(largest, _mm_max_epi16(c[i], _mm_subs_epi16(zero, c[i])));
    ac = _mm_or_si128(ac, i == 0 ? _mm_srli_si128(c[0], 2) : c[i]);
  }
  largest = _mm_max_epi16(largest, _mm_shuffle_epi32(largest, 0x4E));
  largest = _mm_max_epi16(largest, _mm_shuffle_epi32(largest, 0xB1));
  largest = _mm_max_epi16(largest, _mm_srli_epi32(largest, 16));
  if ((_mm_cvtsi128_si32(largest) & 0xFFFF) > block_limit) {
    __m128i outside = zero;
#pragma GCC unroll 8
    for (ptrdiff_t i = 0; i < 8; ++i) {
      const __m128i lim =
          _mm_load_si128(reinterpret_cast<const __m128i*>(limit + (8 * i)));
      outside = _mm_or_si128(outside, _mm_cmpgt_epi16(c[i], lim));
      outside = _mm_or_si128(outside,
                             _mm_cmplt_epi16(c[i], _mm_sub_epi16(zero, lim)));
    }
    if (_mm_movemask_epi8(outside) != 0) return false;
  }
  flat = _mm_movemask_epi8(_mm_cmpeq_epi16(ac, zero)) == 0xFFFF;
  return true;
}

// The rows dequantized and paired for pass 1: lo[p] holds columns 0-3 and
// hi[p] columns 4-7 of rows 2p and 2p + 1, interleaved.
VESK_IDCT_PART void PairRows(const __m128i* c, const int16_t* quant,
                             __m128i* lo, __m128i* hi) {
#pragma GCC unroll 4
  for (ptrdiff_t p = 0; p < 4; ++p) {
    const __m128i v0 = _mm_mullo_epi16(
        c[2 * p],
        _mm_load_si128(reinterpret_cast<const __m128i*>(quant + (16 * p))));
    const __m128i v1 = _mm_mullo_epi16(
        c[(2 * p) + 1],
        _mm_load_si128(reinterpret_cast<const __m128i*>(quant + (16 * p) + 8)));
    lo[p] = _mm_unpacklo_epi16(v0, v1);
    hi[p] = _mm_unpackhi_epi16(v0, v1);
  }
}

// Pass 1 of output row r for all eight columns, rounded and saturated to
// 16 bits.
VESK_IDCT_PART __m128i FirstPassRow(const __m128i* lo, const __m128i* hi,
                                    int r) {
  const __m128i* m = kIdctVectors.pass1[r];
  __m128i a = _mm_madd_epi16(lo[0], m[0]);
  __m128i b = _mm_madd_epi16(hi[0], m[0]);
#pragma GCC unroll 3
  for (ptrdiff_t p = 1; p < 4; ++p) {
    a = _mm_add_epi32(a, _mm_madd_epi16(lo[p], m[p]));
    b = _mm_add_epi32(b, _mm_madd_epi16(hi[p], m[p]));
  }
  const __m128i round1 = _mm_set1_epi32(1 << 10);
  a = _mm_srai_epi32(_mm_add_epi32(a, round1), 11);
  b = _mm_srai_epi32(_mm_add_epi32(b, round1), 11);
  return _mm_packs_epi32(a, b);
}

}  // namespace

bool IdctAtVector(const JCOEF* coefs, const int16_t* quant,
                  const int16_t* limit, int block_limit, unsigned rows,
                  unsigned cols, JSAMPARRAY out, JDIMENSION col) {
  __m128i c[8];
  bool flat = false;
  if (!LoadBlock(coefs, limit, block_limit, c, flat)) return false;
  if (flat) {
    return StoreFlatBlock(static_cast<int16_t>(_mm_cvtsi128_si32(c[0])),
                          quant[0], rows, cols, out, col);
  }
  __m128i lo[4], hi[4];
  PairRows(c, quant, lo, hi);
  for (; rows != 0; rows &= rows - 1) {
    const int r = __builtin_ctz(rows);
    if (!StoreRow(FirstPassRow(lo, hi, r), cols, out[r] + col)) return false;
  }
  return true;
}

namespace {
#endif

#ifdef VESK_HAVE_AVX2_PATH
// The same with AVX2 where the processor has it: two coefficient rows to a
// register, and pass 1 for all eight columns in one register.
struct IdctVectorsAvx2 {
  __m256i pass1[8][4];
};

__attribute__((target("avx2"))) IdctVectorsAvx2 MakeIdctVectorsAvx2() {
  IdctVectorsAvx2 v;
  for (ptrdiff_t r = 0; r < 8; ++r) {
    for (ptrdiff_t p = 0; p < 4; ++p) {
      v.pass1[r][p] = _mm256_set1_epi32(PairOfRow(r, p));
    }
  }
  return v;
}

#define VESK_IDCT_PART_AVX2 \
  inline __attribute__((always_inline, target("avx2")))

// LoadBlock with rows 2p and 2p + 1 of the block in c[p].
VESK_IDCT_PART_AVX2 bool LoadBlockAvx2(const JCOEF* coefs, const int16_t* limit,
                                       int block_limit, __m256i* c,
                                       bool& flat) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i largest = zero;
  __m256i ac = zero;
  const __m256i not_first = _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1,
                                              -1, -1, -1, -1, -1, -1, -1);
#pragma GCC unroll 4
  for (ptrdiff_t p = 0; p < 4; ++p) {
    c[p] =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coefs + (16 * p)));
    largest = _mm256_max_epi16(
        largest, _mm256_max_epi16(c[p], _mm256_subs_epi16(zero, c[p])));
    ac = _mm256_or_si256(ac, p == 0 ? _mm256_and_si256(c[0], not_first) : c[p]);
  }
  __m128i m = _mm_max_epi16(_mm256_castsi256_si128(largest),
                            _mm256_extracti128_si256(largest, 1));
  m = _mm_max_epi16(m, _mm_shuffle_epi32(m, 0x4E));
  m = _mm_max_epi16(m, _mm_shuffle_epi32(m, 0xB1));
  m = _mm_max_epi16(m, _mm_srli_epi32(m, 16));
  if ((_mm_cvtsi128_si32(m) & 0xFFFF) > block_limit) {
    __m256i outside = zero;
#pragma GCC unroll 4
    for (ptrdiff_t p = 0; p < 4; ++p) {
      const __m256i lim =
          _mm256_load_si256(reinterpret_cast<const __m256i*>(limit + (16 * p)));
      outside = _mm256_or_si256(outside, _mm256_cmpgt_epi16(c[p], lim));
      outside = _mm256_or_si256(
          outside, _mm256_cmpgt_epi16(_mm256_sub_epi16(zero, lim), c[p]));
    }
    if (!_mm256_testz_si256(outside, outside)) return false;
  }
  flat = _mm256_testz_si256(ac, ac) != 0;
  return true;
}

// The rows dequantized, each register made into the pairs (row 2p, row
// 2p + 1) of columns 0-3 in its low half and 4-7 in its high half.
VESK_IDCT_PART_AVX2 void PairRowsAvx2(const __m256i* c, const int16_t* quant,
                                      __m256i* pairs) {
  const __m256i interleave =
      _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                       0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
#pragma GCC unroll 4
  for (ptrdiff_t p = 0; p < 4; ++p) {
    const __m256i v = _mm256_mullo_epi16(
        c[p],
        _mm256_load_si256(reinterpret_cast<const __m256i*>(quant + (16 * p))));
    pairs[p] =
        _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, 0xD8), interleave);
  }
}

// Pass 1 of output row r for all eight columns, rounded and saturated to
// 16 bits.
VESK_IDCT_PART_AVX2 __m128i FirstPassRowAvx2(const IdctVectorsAvx2& k,
                                             const __m256i* pairs, int r) {
  __m256i a = _mm256_madd_epi16(pairs[0], k.pass1[r][0]);
  a = _mm256_add_epi32(a, _mm256_madd_epi16(pairs[1], k.pass1[r][1]));
  a = _mm256_add_epi32(a, _mm256_madd_epi16(pairs[2], k.pass1[r][2]));
  a = _mm256_add_epi32(a, _mm256_madd_epi16(pairs[3], k.pass1[r][3]));
  a = _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(1 << 10)), 11);
  return _mm_packs_epi32(_mm256_castsi256_si128(a),
                         _mm256_extracti128_si256(a, 1));
}

}  // namespace

__attribute__((target("avx2"))) bool IdctAtAvx2(const JCOEF* coefs,
                                                const int16_t* quant,
                                                const int16_t* limit,
                                                int block_limit, unsigned rows,
                                                unsigned cols, JSAMPARRAY out,
                                                JDIMENSION col) {
  static const IdctVectorsAvx2 k = MakeIdctVectorsAvx2();
  __m256i c[4];
  bool flat = false;
  if (!LoadBlockAvx2(coefs, limit, block_limit, c, flat)) return false;
  if (flat) {
    return StoreFlatBlock(coefs[0], quant[0], rows, cols, out, col);
  }
  __m256i pairs[4];
  PairRowsAvx2(c, quant, pairs);
  for (; rows != 0; rows &= rows - 1) {
    const int r = __builtin_ctz(rows);
    if (!StoreRow(FirstPassRowAvx2(k, pairs, r), cols, out[r] + col)) {
      return false;
    }
  }
  return true;
}

// Worked out while the program starts, maybe before the runtime's own
// look at the processor: hence the explicit one.
bool HaveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool kHaveAvx2 = HaveAvx2();

namespace {
#endif

}  // namespace

void SetIdctQuantizers(const UINT16* q, IdctQuantizers& quant) {
  quant.vector = true;
  int largest_quantizer = 1;
  for (int i = 0; i < DCTSIZE2; ++i) {
    if (q[i] > kMaxMagnitude) quant.vector = false;
    largest_quantizer = std::max<int>(largest_quantizer, q[i]);
    quant.value[i] = static_cast<int16_t>(std::min<int>(q[i], INT16_MAX));
    quant.limit[i] = static_cast<int16_t>(
        q[i] == 0 ? INT16_MAX : kMaxMagnitude / static_cast<int>(q[i]));
  }
  quant.block_limit = kMaxMagnitude / largest_quantizer;
}

}  // namespace vesk::picture_internal
