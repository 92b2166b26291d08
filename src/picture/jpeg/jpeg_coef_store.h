// The AC coefficients of a progressive file's needed blocks, packed: of each
// block only the coefficients its mask marks as not 0 (zigzag order, the
// mask kept by the caller), the blocks one after another in the one order
// every scan and the reconstruction visit them, a component's blocks row by
// row. Most of a block's 63 AC coefficients are 0 in a photograph (a tenth
// to a fifth of them are not), so this holds a few times less than whole
// blocks would.
//
// A scan's band can make any coefficient of a block not 0, so a scan reads
// the store as the earlier scans left it and writes it anew, block after
// block; what has been read is freed a chunk at a time, and the two stores
// together hold little more than the larger of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <cstdio>

namespace vesk::picture_internal {

class PackedCoefficients {
 public:
  // A block's values are never split between chunks; a chunk is large
  // enough that the room this leaves unused is small.
  static constexpr size_t kChunkValues = size_t{1} << 15;

  // Starts a pass over the blocks: Read gives the values the previous pass
  // wrote, Write takes those of this pass.
  void BeginPass();
  // The next block's `n` values as the previous pass wrote them (null for
  // n = 0). Every block of the pass is read, in order, with the count it
  // was written with.
  // (Inline, as the two block helpers below: a scan calls them for every
  // kept block.)
  const JCOEF* Read(size_t n) {
    if (n == 0) return nullptr;
    // The writer began a new chunk where this block did not fit.
    if (read_at_ + n > reading_[read_chunk_].used) NextReadChunk();
    const JCOEF* values = reading_[read_chunk_].values.get() + read_at_;
    read_at_ += n;
    return values;
  }
  // Room for this pass's next block's `n` values (null for n = 0).
  JCOEF* Write(size_t n) {
    if (n == 0) return nullptr;
    if (writing_.empty() || writing_.back().used + n > kChunkValues) {
      NewWriteChunk();
    }
    Chunk& chunk = writing_.back();
    JCOEF* values = chunk.values.get() + chunk.used;
    chunk.used += n;
    return values;
  }
  // Frees what the pass did not read.
  void EndPass() {
    reading_.clear();
    read_chunk_ = 0;
  }

  // What the chunks take now, for the figures of a test.
  uint64_t bytes() const {
    return (reading_.size() - read_chunk_ + writing_.size()) * kChunkValues *
           sizeof(JCOEF);
  }

 private:
  void NextReadChunk();
  void NewWriteChunk();

  struct Chunk {
    std::unique_ptr<JCOEF[]> values;
    size_t used = 0;
  };
  std::vector<Chunk> reading_;
  std::vector<Chunk> writing_;
  size_t read_chunk_ = 0;  // the chunks before it are freed
  size_t read_at_ = 0;
};

// A block's packed values into `dense` (natural order), which must hold
// 0 wherever `mask` (zigzag order) has no bit.
void UnpackBlock(const JCOEF* packed, uint64_t mask, JCOEF* dense);
// The values at the bits of `mask` from `dense` into `packed`, each left
// 0 in `dense`.
void PackBlock(JCOEF* dense, uint64_t mask, JCOEF* packed);
// The same for a block held in zigzag order, as a scan decodes it.
inline void UnpackBlockZigzag(const JCOEF* packed, uint64_t mask,
                              JCOEF* zigzag) {
  for (; mask != 0; mask &= mask - 1) zigzag[__builtin_ctzll(mask)] = *packed++;
}
// (`zigzag` is written: each value taken is left 0.)
inline void PackBlockZigzag(
    JCOEF* zigzag,  // NOLINT(readability-non-const-parameter)
    uint64_t mask, JCOEF* packed) {
  for (; mask != 0; mask &= mask - 1) {
    JCOEF& value = zigzag[__builtin_ctzll(mask)];
    *packed++ = value;
    value = 0;
  }
}
// Zeroes the values at the bits of `mask`.
void ClearBlock(JCOEF* dense, uint64_t mask);

}  // namespace vesk::picture_internal
