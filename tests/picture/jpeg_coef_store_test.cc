// The packed store of a progressive file's coefficients: what one pass
// writes the next reads back unchanged, block by block, however the blocks
// fall across chunks; and a pass holds little more than the larger of the
// two stores it reads and writes. And the blocks' masks are counted and
// searched as a loop over their bits would.
#include "picture/jpeg/jpeg_coef_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/jpeg/jpeg_frame.h"

namespace vesk::testing {
namespace {

using picture_internal::ClearBlock;
using picture_internal::kNaturalOrder;
using picture_internal::PackBlock;
using picture_internal::PackBlockZigzag;
using picture_internal::PackedCoefficients;
using picture_internal::UnpackBlock;
using picture_internal::UnpackBlockZigzag;

// Block b's count in pass p: 0 to 63, so that blocks of up to 63 values
// meet a chunk's end at every offset, and many blocks hold none.
size_t CountOf(size_t b, int p) { return (b * 7 + size_t(p) * 13) % 64; }
JCOEF ValueOf(size_t b, int p, size_t i) {
  return static_cast<JCOEF>(int(b * 31 + i * 3 + size_t(p)) % 2001 - 1000);
}

TEST(PackedCoefficients, PassesReadBackWhatThePassBeforeWrote) {
  constexpr size_t kBlocks = 5 * PackedCoefficients::kChunkValues / 32;
  PackedCoefficients store;
  uint64_t largest = 0;
  for (int p = 0; p < 3; ++p) {
    store.BeginPass();
    uint64_t written = 0;
    for (size_t b = 0; b < kBlocks; ++b) {
      if (p > 0) {
        const size_t n = CountOf(b, p - 1);
        const JCOEF* v = store.Read(n);
        ASSERT_EQ(v == nullptr, n == 0) << "pass " << p << " block " << b;
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(v[i], ValueOf(b, p - 1, i))
              << "pass " << p << " block " << b;
        }
      }
      const size_t n = CountOf(b, p);
      JCOEF* w = store.Write(n);
      for (size_t i = 0; i < n; ++i) w[i] = ValueOf(b, p, i);
      written += n * sizeof(JCOEF);
      largest = std::max(largest, store.bytes());
    }
    store.EndPass();
    // What was read is freed as the pass goes: never both stores whole.
    const uint64_t chunk = PackedCoefficients::kChunkValues * sizeof(JCOEF);
    EXPECT_LE(largest, written + written / 16 + 2 * chunk) << "pass " << p;
  }
}

TEST(PackedCoefficients, BlocksPackAndUnpackByTheirZigzagMask) {
  const uint64_t masks[] = {0,
                            uint64_t{1} << 1,
                            uint64_t{1} << 63,
                            0x8000'0000'0000'0002,
                            ~uint64_t{1},
                            0x0123'4567'89AB'CDEE};
  for (const uint64_t mask : masks) {
    JBLOCK dense = {};
    for (int k = 1; k < DCTSIZE2; ++k) {
      if ((mask >> k) & 1u)
        dense[kNaturalOrder[k]] = static_cast<JCOEF>(k - 40);
    }
    std::vector<JCOEF> packed(64, 0);
    PackBlock(dense, mask, packed.data());
    EXPECT_TRUE(
        std::all_of(dense, dense + DCTSIZE2, [](JCOEF c) { return c == 0; }))
        << std::hex << mask;
    // In zigzag order, lowest first.
    size_t i = 0;
    for (int k = 1; k < DCTSIZE2; ++k) {
      if ((mask >> k) & 1u) {
        EXPECT_EQ(packed[i++], k - 40) << std::hex << mask;
      }
    }
    UnpackBlock(packed.data(), mask, dense);
    for (int k = 1; k < DCTSIZE2; ++k) {
      EXPECT_EQ(dense[kNaturalOrder[k]], ((mask >> k) & 1u) ? k - 40 : 0)
          << std::hex << mask << " at " << k;
    }
    ClearBlock(dense, mask);
    EXPECT_TRUE(
        std::all_of(dense, dense + DCTSIZE2, [](JCOEF c) { return c == 0; }));
    // A block in zigzag order, as a scan holds it, packs to the same values.
    JBLOCK zigzag = {};
    UnpackBlockZigzag(packed.data(), mask, zigzag);
    for (int k = 1; k < DCTSIZE2; ++k) {
      EXPECT_EQ(zigzag[k], ((mask >> k) & 1u) ? k - 40 : 0)
          << std::hex << mask << " at " << k;
    }
    std::vector<JCOEF> again(64, 0);
    PackBlockZigzag(zigzag, mask, again.data());
    EXPECT_EQ(again, packed) << std::hex << mask;
    EXPECT_TRUE(
        std::all_of(zigzag, zigzag + DCTSIZE2, [](JCOEF c) { return c == 0; }));
  }
}

// The masks' own counting and search, against the plain loop over the
// bits: masks with bits in every byte, in the top byte only, one byte
// empty between others, all bits, none.
TEST(BlockMasks, CountAndNthSetBitMatchALoopOverTheBits) {
  const uint64_t masks[] = {0,
                            1,
                            uint64_t{1} << 63,
                            ~uint64_t{0},
                            ~uint64_t{1},
                            0xFF00'0000'0000'0000,
                            0x8000'0000'0000'0001,
                            0x00FF'00FF'00FF'00FF,
                            0x0123'4567'89AB'CDEE,
                            0xF0F0'0000'0F0F'0001,
                            0x0000'0000'8000'0000};
  for (const uint64_t mask : masks) {
    int count = 0;
    for (int k = 0; k < 64; ++k) {
      if (((mask >> k) & 1u) == 0) continue;
      EXPECT_EQ(picture_internal::NthSetBit(mask, count), k)
          << std::hex << mask << std::dec << " bit " << count;
      ++count;
    }
    EXPECT_EQ(picture_internal::BitCount(mask), count) << std::hex << mask;
    // Past the last set bit: none.
    for (int n = count; n < 64; n += 7) {
      EXPECT_EQ(picture_internal::NthSetBit(mask, n), 64)
          << std::hex << mask << std::dec << " bit " << n;
    }
  }
}

}  // namespace
}  // namespace vesk::testing
