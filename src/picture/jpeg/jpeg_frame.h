// The layout of a JPEG file as the grid route reads it: the frame (size,
// components, sampling factors, quantisation and Huffman tables, restart
// interval) and each scan in turn. The first scan's header comes from the
// library's jpeg_read_header, through the public fields of
// jpeg_decompress_struct only; the markers between later scans are read
// here, from the same source manager, so that nothing depends on how one
// version of the library arranges its insides.
//
// Only what a well-formed file holds is taken: anything else (a marker this
// does not read, a table redefined where the library would latch the old
// one, a progression the library would warn about) is reported as false,
// and the picture is then the library's full decode.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace vesk::picture_internal {

// The positions of the zigzag order in a block (natural order), with spare
// entries past the end as the library has them.
extern const int kNaturalOrder[DCTSIZE2 + 16];

// The bit masks of a progressive file's blocks are counted and searched for
// every block of every scan. A build for plain x86-64 has no popcnt
// instruction, and __builtin_popcountll becomes a call; these stay inline.

// The number of set bits of each byte of `x`, in that byte.
inline uint64_t ByteBitCounts(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555u;
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
}

inline int BitCount(uint64_t x) {
#ifdef __POPCNT__
  return __builtin_popcountll(x);
#else
  return static_cast<int>((ByteBitCounts(x) * 0x0101010101010101u) >> 56);
#endif
}

// kNthBitInByte[n][b]: the position of the set bit n (0 the lowest) of the
// byte b; 8 when b has no more than n.
extern const std::array<std::array<uint8_t, 256>, 8> kNthBitInByte;

// The position of the set bit n (0 the lowest, n below 64) of `x`; 64 when
// `x` has no more than n. Without a branch on n: a refinement scan's runs
// of zeros are of any length, and a loop over them mispredicts.
inline int NthSetBit(uint64_t x, int n) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  // Byte i: the set bits of bytes 0 to i (at most 64, so no carry).
  const uint64_t upto = ByteBitCounts(x) * kOnes;
  if (static_cast<int>(upto >> 56) <= n) return 64;
  // The high bit of byte i set where byte i's sum is at most n: those
  // bytes come before the one holding the bit.
  const uint64_t at_most =
      ((static_cast<uint64_t>(n) + 0x80) * kOnes - upto) & (0x80 * kOnes);
  const int byte = static_cast<int>(((at_most >> 7) * kOnes) >> 56);
  const int before = static_cast<int>(((upto << 8) >> (8 * byte)) & 0xFF);
  return 8 * byte + kNthBitInByte[static_cast<size_t>(n - before)]
                                 [(x >> (8 * byte)) & 0xFF];
}

struct FrameComponent {
  int id = 0;
  int h = 1;  // sampling factors
  int v = 1;
  int quant_no = 0;
  // The quantizers in natural order, as the component's first scan found
  // them (the library keeps a component's table from then on).
  std::array<UINT16, DCTSIZE2> quant{};
  bool quant_latched = false;
  int64_t width = 0;  // samples of the component (downsampled)
  int64_t height = 0;
  JDIMENSION width_in_blocks = 0;
  JDIMENSION height_in_blocks = 0;
  // Which coefficients the scans so far brought, and to which bit (the
  // point transform of the last scan), -1 for none: a progressive file
  // whose scans leave any of the first ten short is smoothed by the
  // library across blocks.
  std::array<int, DCTSIZE2> coef_bits{};
};

// One scan: its components (indices into the frame's), their tables, the
// band of coefficients and the successive approximation bits, and how its
// MCUs are made.
struct ScanLayout {
  int comps = 0;
  int comp[MAX_COMPS_IN_SCAN] = {};
  int dc_tbl[MAX_COMPS_IN_SCAN] = {};
  int ac_tbl[MAX_COMPS_IN_SCAN] = {};
  int Ss = 0, Se = 63, Ah = 0, Al = 0;
  // Per scan component, its blocks across and down in one MCU.
  int mcu_width[MAX_COMPS_IN_SCAN] = {};
  int mcu_height[MAX_COMPS_IN_SCAN] = {};
  int blocks_in_mcu = 0;
  int member[D_MAX_BLOCKS_IN_MCU] = {};  // each block's scan component
  JDIMENSION mcus_per_row = 0;
  JDIMENSION mcu_rows = 0;
};

class JpegFrame {
 public:
  // After jpeg_read_header (default decoding parameters): false when the
  // file is none the route takes (not 8-bit Huffman-coded data, more than
  // four components, sampling factors the library's upsampler does not
  // take). `input_ended` tells when the source handed out its made-up end
  // marker.
  bool FromHeader(j_decompress_ptr cinfo, const bool* input_ended);

  // After a scan's data, at the marker `marker` that ended it: reads the
  // markers up to the next scan's start (true, with scan() that scan's) or
  // to the end of the picture (true, with ended()). False on anything else.
  bool NextScan(j_decompress_ptr cinfo, int marker);

  // Whether the picture is single-scan (sequential, every component in its
  // one scan), as the library decides it.
  bool single_scan() const { return single_scan_; }
  bool progressive() const { return progressive_; }
  bool ended() const { return ended_; }
  int scans_read() const { return scans_read_; }

  int num_components() const { return num_components_; }
  FrameComponent& component(int i) {
    return components_[static_cast<size_t>(i)];
  }
  const FrameComponent& component(int i) const {
    return components_[static_cast<size_t>(i)];
  }
  int max_h() const { return max_h_; }
  int max_v() const { return max_v_; }
  JDIMENSION imcu_rows() const { return imcu_rows_; }
  unsigned restart_interval() const { return restart_interval_; }
  const ScanLayout& scan() const { return scan_; }
  // The table of a scan, null when the file defines none there.
  const JHUFF_TBL* dc_table(int n) const;
  const JHUFF_TBL* ac_table(int n) const;

 private:
  bool SetUpScan();
  bool ReadByte(j_decompress_ptr cinfo, unsigned& byte);
  bool ReadWord(j_decompress_ptr cinfo, unsigned& word);
  bool Skip(j_decompress_ptr cinfo, unsigned n);
  bool ReadSos(j_decompress_ptr cinfo);
  bool ReadDht(j_decompress_ptr cinfo);
  bool ReadDri(j_decompress_ptr cinfo);

  const bool* input_ended_ = nullptr;
  JDIMENSION width_ = 0;
  JDIMENSION height_ = 0;
  int num_components_ = 0;
  std::array<FrameComponent, 4> components_;
  std::array<JHUFF_TBL, NUM_HUFF_TBLS> dc_{};
  std::array<JHUFF_TBL, NUM_HUFF_TBLS> ac_{};
  std::array<bool, NUM_HUFF_TBLS> dc_defined_{};
  std::array<bool, NUM_HUFF_TBLS> ac_defined_{};
  std::array<std::array<UINT16, DCTSIZE2>, NUM_QUANT_TBLS> quant_{};
  std::array<bool, NUM_QUANT_TBLS> quant_defined_{};
  int max_h_ = 1;
  int max_v_ = 1;
  JDIMENSION imcu_rows_ = 0;
  unsigned restart_interval_ = 0;
  bool single_scan_ = false;
  bool progressive_ = false;
  bool ended_ = false;
  int scans_read_ = 0;
  ScanLayout scan_;
};

}  // namespace vesk::picture_internal
