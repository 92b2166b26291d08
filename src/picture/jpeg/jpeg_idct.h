// The grid route's inverse DCT: the library's accurate integer transform
// (the one its default decode uses), worked out only for the rows and
// columns of a block that a needed sample depends on, each output equal
// bit for bit to the library's for the coefficients the route takes.
#pragma once

#include <cstdint>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace vesk::picture_internal {

// A component's quantizers as the vector inverse DCT takes them.
struct IdctQuantizers {
  alignas(32) int16_t value[DCTSIZE2];
  // The largest coefficient magnitude whose product with the quantizer
  // stays within the bounds of the transform.
  alignas(32) int16_t limit[DCTSIZE2];
  // A magnitude no coefficient may pass for the check to be skipped.
  int block_limit = 0;
  bool vector = false;  // every quantizer fits in 14 bits
};

void SetIdctQuantizers(const UINT16* q, IdctQuantizers& quant);

// The transforms, each for the blocks it takes: the plain one for every
// block, the vector ones where every quantizer fits in 14 bits.
bool IdctAt(const JCOEF* coefs, const UINT16* quant, unsigned rows,
            unsigned cols, JSAMPARRAY out, JDIMENSION col);
#ifdef __SSE2__
bool IdctAtVector(const JCOEF* coefs, const int16_t* quant,
                  const int16_t* limit, int block_limit, unsigned rows,
                  unsigned cols, JSAMPARRAY out, JDIMENSION col);
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define VESK_HAVE_AVX2_PATH 1
__attribute__((target("avx2"))) bool IdctAtAvx2(const JCOEF* coefs,
                                                const int16_t* quant,
                                                const int16_t* limit,
                                                int block_limit, unsigned rows,
                                                unsigned cols, JSAMPARRAY out,
                                                JDIMENSION col);
extern const bool kHaveAvx2;  // the processor has AVX2
#endif

// Reconstructs the samples of one block (natural order coefficients,
// `table` its quantizers as the frame holds them) at the rows and columns
// whose bits are set, into out[row][col + column]. False (with some
// samples perhaps written) when the block is outside the range where the
// result is known to be the library's: the full decode takes it then.
// Inline: it runs for every needed block, and is only the choice of
// transform.
inline bool IdctBlock(const JCOEF* coefs, const UINT16* table,
                      const IdctQuantizers& quant, unsigned rows, unsigned cols,
                      JSAMPARRAY out, JDIMENSION col) {
#ifdef __SSE2__
  if (!quant.vector) return IdctAt(coefs, table, rows, cols, out, col);
#ifdef VESK_HAVE_AVX2_PATH
  if (kHaveAvx2) {
    return IdctAtAvx2(coefs, quant.value, quant.limit, quant.block_limit, rows,
                      cols, out, col);
  }
#endif
  return IdctAtVector(coefs, quant.value, quant.limit, quant.block_limit, rows,
                      cols, out, col);
#else
  return IdctAt(coefs, table, rows, cols, out, col);
#endif
}

}  // namespace vesk::picture_internal
