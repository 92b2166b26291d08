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

const JCOEF* PackedCoefficients::Read(size_t n) {
  if (n == 0) return nullptr;
  // The writer began a new chunk where this block did not fit.
  if (read_at_ + n > reading_[read_chunk_].used) {
    reading_[read_chunk_++].values.reset();
    read_at_ = 0;
  }
  const JCOEF* values = reading_[read_chunk_].values.get() + read_at_;
  read_at_ += n;
  return values;
}

JCOEF* PackedCoefficients::Write(size_t n) {
  if (n == 0) return nullptr;
  if (writing_.empty() || writing_.back().used + n > kChunkValues) {
    // NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays): a chunk of values
    writing_.push_back(
        {std::make_unique_for_overwrite<JCOEF[]>(kChunkValues), 0});
  }
  Chunk& chunk = writing_.back();
  JCOEF* values = chunk.values.get() + chunk.used;
  chunk.used += n;
  return values;
}

void UnpackBlock(const JCOEF* packed, uint64_t mask, JCOEF* dense) {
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

void UnpackBlockZigzag(const JCOEF* packed, uint64_t mask, JCOEF* zigzag) {
  for (; mask != 0; mask &= mask - 1) zigzag[__builtin_ctzll(mask)] = *packed++;
}

// (`zigzag` is written: each value taken is left 0.)
void PackBlockZigzag(JCOEF* zigzag,  // NOLINT(readability-non-const-parameter)
                     uint64_t mask, JCOEF* packed) {
  for (; mask != 0; mask &= mask - 1) {
    JCOEF& value = zigzag[__builtin_ctzll(mask)];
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
