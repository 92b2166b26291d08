// The grid route's own reading of a JPEG's Huffman-coded data: a
// sequential scan a whole MCU at a time, and the four kinds of progressive
// scan (first coefficients and their refinement, a band of the others and
// its refinement, with runs of blocks ended at once). At a coarse grid nearly
// every block holds no point anyone looks at; the library's decoder still works
// out and stores each of its coefficients in natural order. This reader
// decodes such a block's first coefficient (the next blocks' DC values
// depend on it) and only steps over the rest: one table look-up gives a
// code's length together with its extra bits and how far it moves along the
// block. The blocks that are wanted get their coefficients exactly as the
// library gives them for a valid stream.
//
// It reads only well-formed data. Anything else (a code no table holds, a
// coefficient past the block's end, data that stops where more is needed,
// a marker where a restart marker should be, or bytes before it) is
// reported, not guessed at: the caller then has the library decode the
// picture, with its own handling of corrupt data. Nothing of the library
// is used but its source manager, whose buffer this reads and refills.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "picture/jpeg/jpeg_frame.h"

namespace vesk::picture_internal {

class HuffmanScan {
 public:
  // At the start of the frame's current scan's data, where the source
  // stands. False when the scan's tables are none the library would take.
  bool Prepare(j_decompress_ptr cinfo, const JpegFrame& frame);

  // Decodes the next MCU of a sequential scan. The blocks whose bit is set
  // in `wanted` are zeroed and given their coefficients; the others are
  // passed over. False on anything a well-formed stream does not hold.
  bool DecodeMcu(j_decompress_ptr cinfo, JBLOCKROW* blocks, uint32_t wanted);

  // The next MCU of a progressive scan of first coefficients (or their
  // refinement): blocks[b] null for a block no point needs.
  bool DecodeDcMcu(j_decompress_ptr cinfo, JCOEF* const* blocks);
  // The next block of a progressive scan of a band of the other
  // coefficients, or its refinement. `nz`: which coefficients of the block
  // (in zigzag order) are not 0 so far, kept for every block, since a
  // refinement reads a bit for each of them; `block` (in zigzag order, as
  // `nz`, so that neither its store nor the decoding looks the order up)
  // null for a block no point needs.
  bool DecodeAcBlock(j_decompress_ptr cinfo, JCOEF* block, uint64_t& nz);

  // After a scan's last MCU: the marker that must follow its data (after
  // the last byte's padding and any fill bytes), read, and the source left
  // just after it. False when anything else is there.
  bool EndScan(j_decompress_ptr cinfo, int& marker);

 private:
  // The stream: the next bits, most significant first, of which `bits`
  // are valid; the bits below them are 0 or the stream's next ones. Kept
  // in locals while a block is decoded.
  struct Reader {
    uint64_t buffer = 0;
    int bits = 0;
    const JOCTET* next = nullptr;
    const JOCTET* end = nullptr;
  };

  // The look-up over the next kAcBits (kDcBits) bits of the stream. `len`:
  // the bits a code and its extra bits take when both are within the
  // look-up; kPartial | the code's length when only the code is; 0 when the
  // code is longer. `sym`: for a whole entry of an AC table, how far the
  // code moves along the block (the run and the coefficient itself; 16 for a
  // run of 16 zeros; 0 for the block's end), otherwise the code's symbol.
  struct Entry {
    uint8_t len;
    uint8_t sym;
    int16_t value;  // the coefficient (or DC difference) of a whole entry
  };
  static constexpr int kAcBits = 11;
  static constexpr int kDcBits = 9;
  static constexpr uint8_t kPartial = 0x80;

  // A Huffman table as the library derives it for its slow path: the
  // largest code of each length and where its symbols start.
  struct Table {
    int32_t maxcode[18];
    int32_t valoffset[18];
    uint8_t huffval[256];
    std::vector<Entry> lookup;
  };
  static bool Build(const JHUFF_TBL* source, bool dc, Table& out);

  bool Restart(j_decompress_ptr cinfo);
  bool StartMcu(j_decompress_ptr cinfo);
  bool McuWhole() const;
  bool NextByte(j_decompress_ptr cinfo, unsigned& byte);
  bool FillSource(j_decompress_ptr cinfo);
  void MeetMarker(int code);
  void RefillSlow(j_decompress_ptr cinfo);
  template <bool kWant>
  bool DecodeBlock(j_decompress_ptr cinfo, int b, JCOEF* block);
  // The parts of DecodeBlock, on its copy `r` of the stream: at least 32
  // bits in the buffer (unless the data ends), `n` bits passed over, the
  // next `s` (1 to 15) bits as a coefficient; the block's first coefficient
  // as a difference from the component's last one, and the others. The
  // decoders are false on a code no table holds or a run past the block.
  // Defined where DecodeBlock is, and used only there.
  inline void Fill(j_decompress_ptr cinfo, Reader& r);
  static inline void Skip(Reader& r, int n);
  static inline int32_t TakeValue(Reader& r, int s);
  inline bool DecodeDc(j_decompress_ptr cinfo, int b, Reader& r, int32_t& diff);
  template <bool kWant>
  inline bool DecodeAc(j_decompress_ptr cinfo, int b, Reader& r, JCOEF* block);
  // The symbol of a code longer than the look-up, at the top of `buffer`,
  // and its length; 0 when no code matches.
  static int LongCode(const Table& t, int first_len, uint64_t buffer,
                      int& symbol);
  // The next AC code of the scan's table: its symbol (run and size) and,
  // when its size is not 0, its coefficient. False when no code matches.
  inline bool DecodeAcSymbol(j_decompress_ptr cinfo, Reader& r, int& run,
                             int& size, int32_t& value);
  inline void TakeEobRun(Reader& r, int run);
  template <bool kWant>
  bool AcFirst(j_decompress_ptr cinfo, JCOEF* block, uint64_t& nz);
  template <bool kWant>
  bool AcRefine(j_decompress_ptr cinfo, JCOEF* block, uint64_t& nz);
  // Reads a correction bit for each coefficient of `mask` (zigzag order,
  // `count` of them), lowest first, and applies them to the block.
  template <bool kWant>
  inline void Correct(j_decompress_ptr cinfo, Reader& r, JCOEF* block,
                      uint64_t mask, int count);

  std::vector<Table> tables_;  // the DC tables in use, then the AC ones
  const Table* dc_[D_MAX_BLOCKS_IN_MCU] = {};
  const Table* ac_[D_MAX_BLOCKS_IN_MCU] = {};
  int member_[D_MAX_BLOCKS_IN_MCU] = {};  // the block's component in the scan
  int blocks_in_mcu_ = 0;

  Reader in_;
  // Once a marker is met no more bytes are read: the buffer is filled with
  // 0 bits, `fake_bits_` of them, and a valid MCU uses none of them.
  bool at_marker_ = false;
  int marker_ = 0;  // its code; -1 when the source had no more data
  int fake_bits_ = 0;
  const JOCTET* end_after_marker_ = nullptr;  // the source's, past a marker

  uint32_t last_dc_[MAX_COMPS_IN_SCAN] = {};
  unsigned restart_interval_ = 0;
  unsigned restarts_to_go_ = 0;
  int next_restart_ = 0;
  // The progressive scan's band, point transform and run of ended blocks.
  bool progressive_ = false;
  int ss_ = 0;
  int se_ = 63;
  int ah_ = 0;
  int al_ = 0;
  uint32_t eobrun_ = 0;
};

}  // namespace vesk::picture_internal
