/*
 * Hands one pass's packed coefficients to the next and moves single blocks between packed and
 * natural order. BeginPass turns what was written into what is read, and the chunk calls advance
 * either side. The block helpers take a mask's bits lowest first, so packing and unpacking agree
 * on the order of the values.
 */
#include "picture/jpeg/jpeg_coef_store.h"

#include <utility>

#include "picture/jpeg/jpeg_frame.h"

namespace vesk::picture_internal {

void PackedCoefficients::BeginPass() {
  reading_ = std::move(writing_);
  writing_.clear();
  read_chunk_ = 0;
  read_at_ = 0;
}

void PackedCoefficients::NextReadChunk() {
  // The freed entry stays in the vector, so read_chunk_ remains a valid index.
  reading_[read_chunk_++].values.reset();
  read_at_ = 0;
}

void PackedCoefficients::NewWriteChunk() {
  // NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays): a chunk of values
  writing_.push_back(
      {std::make_unique_for_overwrite<JCOEF[]>(kChunkValues), 0});
}

void UnpackBlock(const JCOEF* packed, uint64_t mask, JCOEF* dense) {
  // Each turn clears the lowest set bit: mask 0b10010 fills dense[1], then dense[9].
  for (; mask != 0; mask &= mask - 1) {
    dense[kNaturalOrder[__builtin_ctzll(mask)]] = *packed++;
  }
}

// (`dense` is written: each value taken is left 0.)
void PackBlock(JCOEF* dense,  // NOLINT(readability-non-const-parameter)
               uint64_t mask, JCOEF* packed) {
  for (; mask != 0; mask &= mask - 1) {
    JCOEF& value = dense[kNaturalOrder[__builtin_ctzll(mask)]];
    *packed++ = value;
    value = 0;
  }
}

void ClearBlock(JCOEF* dense, uint64_t mask) {
  for (; mask != 0; mask &= mask - 1) {
    dense[kNaturalOrder[__builtin_ctzll(mask)]] = 0;
  }
}

}  // namespace vesk::picture_internal
