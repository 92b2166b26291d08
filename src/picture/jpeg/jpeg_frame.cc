/*
 * Keeps what the scans of a frame share: component sizes, quantisation and Huffman tables, the
 * restart interval and the precision each coefficient has reached. FromHeader must come first; it
 * copies this state from libjpeg's decompressor, after which NextScan reads the segments between
 * scans directly from the source and updates the copies. Both lead to SetUpScan, which checks a
 * scan against the earlier ones and works out its MCU layout. A false result means that the frame
 * can't be carried on here, and the state may then be partly updated.
 */
#include "picture/jpeg/jpeg_frame.h"

#include <algorithm>
#include <cstring>

namespace vesk::picture_internal {

// Maps a zigzag position to its row-by-row place in the block: position 2 gives 8, the first
// coefficient of the second row.
const int kNaturalOrder[DCTSIZE2 + 16] = {
    0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40,
    48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61,
    54, 47, 55, 62, 63,
    // A run past the end writes onto the last coefficient, as the
    // library's table makes it.
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

namespace {

// Entry [n][b] is the position of the nth set bit of byte b, counting from 0 at the low end, or 8
// if there are not that many. For b = 0x14 the entries are 2, 4 and then 8 six times.
constexpr std::array<std::array<uint8_t, 256>, 8> NthBitTable() {
  std::array<std::array<uint8_t, 256>, 8> table{};
  for (int b = 0; b < 256; ++b) {
    int n = 0;
    for (auto& row : table) row[static_cast<size_t>(b)] = 8;
    for (int bit = 0; bit < 8; ++bit) {
      if (((b >> bit) & 1) != 0) {
        table[static_cast<size_t>(n++)][static_cast<size_t>(b)] =
            static_cast<uint8_t>(bit);
      }
    }
  }
  return table;
}

// Rounds up: 17 over 16 gives 2. The 64-bit operands keep the product of an image size and a
// sampling factor from overflowing.
JDIMENSION DivUp(uint64_t a, uint64_t b) {
  return static_cast<JDIMENSION>((a + b - 1) / b);
}

}  // namespace

const std::array<std::array<uint8_t, 256>, 8> kNthBitInByte = NthBitTable();

bool JpegFrame::FromHeader(j_decompress_ptr cinfo, const bool* input_ended) {
  // Only the pointer is kept, so the flag must stay alive as long as segments are read.
  input_ended_ = input_ended;
  if (cinfo->data_precision != 8 || cinfo->arith_code ||
      cinfo->num_components < 1 || cinfo->num_components > 4 ||
      cinfo->comps_in_scan < 1 || cinfo->comps_in_scan > MAX_COMPS_IN_SCAN) {
    return false;
  }
  width_ = cinfo->image_width;
  height_ = cinfo->image_height;
  num_components_ = cinfo->num_components;
  max_h_ = max_v_ = 1;
  for (int ci = 0; ci < num_components_; ++ci) {
    const jpeg_component_info& info = cinfo->comp_info[ci];
    if (info.h_samp_factor < 1 || info.h_samp_factor > 4 ||
        info.v_samp_factor < 1 || info.v_samp_factor > 4 ||
        info.quant_tbl_no < 0 || info.quant_tbl_no >= NUM_QUANT_TBLS) {
      return false;
    }
    // The largest factors have to be known before any component's size can be computed, hence the
    // two loops.
    max_h_ = std::max(max_h_, info.h_samp_factor);
    max_v_ = std::max(max_v_, info.v_samp_factor);
  }
  for (int ci = 0; ci < num_components_; ++ci) {
    const jpeg_component_info& info = cinfo->comp_info[ci];
    FrameComponent& c = components_[static_cast<size_t>(ci)];
    c = FrameComponent{};
    c.id = info.component_id;
    c.h = info.h_samp_factor;
    c.v = info.v_samp_factor;
    c.quant_no = info.quant_tbl_no;
    // A width of 101 with h = 1 and max_h_ = 2 gives 51 samples and 7 blocks.
    c.width = DivUp(uint64_t{width_} * c.h, max_h_);
    c.height = DivUp(uint64_t{height_} * c.v, max_v_);
    c.width_in_blocks = DivUp(uint64_t{width_} * c.h, uint64_t{8} * max_h_);
    c.height_in_blocks = DivUp(uint64_t{height_} * c.v, uint64_t{8} * max_v_);
    // -1 marks a coefficient no scan has brought, as distinct from 0, which means complete.
    c.coef_bits.fill(-1);
  }
  imcu_rows_ = DivUp(height_, uint64_t{8} * max_v_);
  for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
    const JQUANT_TBL* q = cinfo->quant_tbl_ptrs[i];
    quant_defined_[i] = q != nullptr;
    if (q != nullptr) std::copy_n(q->quantval, DCTSIZE2, quant_[i].begin());
  }
  for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
    dc_defined_[i] = cinfo->dc_huff_tbl_ptrs[i] != nullptr;
    // The tables are copied by value, so ReadDht can replace them later without touching the
    // library's own.
    if (dc_defined_[i]) dc_[i] = *cinfo->dc_huff_tbl_ptrs[i];
    ac_defined_[i] = cinfo->ac_huff_tbl_ptrs[i] != nullptr;
    if (ac_defined_[i]) ac_[i] = *cinfo->ac_huff_tbl_ptrs[i];
  }
  restart_interval_ = cinfo->restart_interval;
  progressive_ = cinfo->progressive_mode != FALSE;
  single_scan_ = !progressive_ && cinfo->comps_in_scan == num_components_;
  ended_ = false;
  scans_read_ = 0;
  scan_ = ScanLayout{};
  scan_.comps = cinfo->comps_in_scan;
  for (int s = 0; s < scan_.comps; ++s) {
    const jpeg_component_info* info = cinfo->cur_comp_info[s];
    if (info == nullptr || info->component_index < 0 ||
        info->component_index >= num_components_) {
      return false;
    }
    // Scans refer to components by index into components_, so the library's pointers are not kept.
    scan_.comp[s] = info->component_index;
    scan_.dc_tbl[s] = info->dc_tbl_no;
    scan_.ac_tbl[s] = info->ac_tbl_no;
  }
  scan_.Ss = cinfo->Ss;
  scan_.Se = cinfo->Se;
  scan_.Ah = cinfo->Ah;
  scan_.Al = cinfo->Al;
  return SetUpScan();
}

const JHUFF_TBL* JpegFrame::dc_table(int n) const {
  // The range test is needed because a scan header's four-bit table number can be as high as 15,
  // beyond the arrays.
  if (n < 0 || n >= NUM_HUFF_TBLS || !dc_defined_[n]) return nullptr;
  return &dc_[n];
}

const JHUFF_TBL* JpegFrame::ac_table(int n) const {
  if (n < 0 || n >= NUM_HUFF_TBLS || !ac_defined_[n]) return nullptr;
  return &ac_[n];
}

// The checks the library makes of a scan, those that end the picture and
// those it only warns about alike, and the tables and bits it brings.
bool JpegFrame::SetUpScan() {
  ScanLayout& s = scan_;
  const bool dc_band = s.Ss == 0;
  if (progressive_) {
    // A progressive scan holds either DC alone, possibly for several components, or an AC band of
    // exactly one component.
    if (dc_band ? s.Se != 0
                : (s.Ss > s.Se || s.Se >= DCTSIZE2 || s.comps != 1)) {
      return false;
    }
    // A refinement scan adds one bit: Ah = 2 must come with Al = 1.
    if ((s.Ah != 0 && s.Al != s.Ah - 1) || s.Al > 13) return false;
  } else if (s.Ss != 0 || s.Se != DCTSIZE2 - 1 || s.Ah != 0 || s.Al != 0) {
    return false;
  }
  // DC refinement sends plain bits and needs no Huffman table, while AC scans need theirs in
  // refinement too.
  const bool needs_dc = !progressive_ || (dc_band && s.Ah == 0);
  const bool needs_ac = !progressive_ || !dc_band;
  s.blocks_in_mcu = 0;
  for (int i = 0; i < s.comps; ++i) {
    FrameComponent& c = components_[static_cast<size_t>(s.comp[i])];
    if ((needs_dc && dc_table(s.dc_tbl[i]) == nullptr) ||
        (needs_ac && ac_table(s.ac_tbl[i]) == nullptr)) {
      return false;
    }
    // A component takes its quantisation table at its first scan and keeps that copy for the rest
    // of the picture.
    if (!c.quant_latched) {
      if (!quant_defined_[static_cast<size_t>(c.quant_no)]) return false;
      c.quant = quant_[static_cast<size_t>(c.quant_no)];
      c.quant_latched = true;
    }
    if (progressive_) {
      // A component's DC must arrive before any of its AC bands.
      if (!dc_band && c.coef_bits[0] < 0) return false;
      for (int k = s.Ss; k <= s.Se; ++k) {
        // Ah must equal the Al the previous scan left, with "not seen" counting as 0. A first scan
        // with Ah = 0, Al = 2 leaves 2, so the next must have Ah = 2, and with Al = 1 it leaves 1.
        const int expected = std::max(c.coef_bits[static_cast<size_t>(k)], 0);
        if (s.Ah != expected) return false;
        c.coef_bits[static_cast<size_t>(k)] = s.Al;
      }
    } else {
      // One scan per component: a second would decode it again.
      if (c.coef_bits[0] == 0) return false;
      c.coef_bits.fill(0);
    }
    // Alone in a scan, a component has MCUs of one block, whatever its sampling factors.
    s.mcu_width[i] = s.comps == 1 ? 1 : c.h;
    s.mcu_height[i] = s.comps == 1 ? 1 : c.v;
    const int blocks = s.mcu_width[i] * s.mcu_height[i];
    // Tested before the loop below fills member, which would otherwise run past its end.
    if (s.blocks_in_mcu + blocks > D_MAX_BLOCKS_IN_MCU) return false;
    // Records which of the scan's components each block belongs to: 2x2, 1x1 and 1x1 give 0, 0, 0,
    // 0, 1, 2.
    for (int b = 0; b < blocks; ++b) s.member[s.blocks_in_mcu++] = i;
  }
  if (s.comps == 1) {
    const FrameComponent& c = components_[static_cast<size_t>(s.comp[0])];
    s.mcus_per_row = c.width_in_blocks;
    s.mcu_rows = c.height_in_blocks;
  } else {
    // Interleaved MCUs are rounded up to whole ones. A width of 40 with h = max_h_ = 2 is 5 blocks
    // alone but 3 MCUs, or 6 blocks, here.
    s.mcus_per_row = DivUp(width_, uint64_t{8} * max_h_);
    s.mcu_rows = DivUp(height_, uint64_t{8} * max_v_);
  }
  ++scans_read_;
  return true;
}

bool JpegFrame::ReadByte(j_decompress_ptr cinfo, unsigned& byte) {
  jpeg_source_mgr* src = cinfo->src;
  // A source that refuses to refill, or reports success and delivers nothing, counts as a failure.
  if (src->bytes_in_buffer == 0 &&
      (!(*src->fill_input_buffer)(cinfo) || src->bytes_in_buffer == 0)) {
    return false;
  }
  byte = *src->next_input_byte++;
  --src->bytes_in_buffer;
  return true;
}

bool JpegFrame::ReadWord(j_decompress_ptr cinfo, unsigned& word) {
  unsigned hi = 0;
  unsigned lo = 0;
  if (!ReadByte(cinfo, hi) || !ReadByte(cinfo, lo)) return false;
  word = (hi << 8) | lo;
  return true;
}

bool JpegFrame::Skip(j_decompress_ptr cinfo, unsigned n) {
  unsigned byte = 0;
  for (unsigned i = 0; i < n; ++i) {
    // The flag is tested after each byte, so a long skip stops at once when the input ends even if
    // the source still supplies bytes.
    if (!ReadByte(cinfo, byte) || *input_ended_) return false;
  }
  return true;
}

bool JpegFrame::ReadSos(j_decompress_ptr cinfo) {
  unsigned length = 0;
  unsigned n = 0;
  // The length counts itself, the component count, two bytes per component and three closing
  // bytes: 3 components make 12.
  if (!ReadWord(cinfo, length) || !ReadByte(cinfo, n) || n < 1 ||
      n > MAX_COMPS_IN_SCAN || length != n * 2 + 6) {
    return false;
  }
  scan_ = ScanLayout{};
  scan_.comps = static_cast<int>(n);
  for (int i = 0; i < scan_.comps; ++i) {
    unsigned id = 0;
    unsigned tables = 0;
    if (!ReadByte(cinfo, id) || !ReadByte(cinfo, tables)) return false;
    int found = -1;
    for (int ci = 0; ci < num_components_; ++ci) {
      if (components_[static_cast<size_t>(ci)].id == static_cast<int>(id)) {
        found = ci;
      }
    }
    // Refuses an unknown component and one already listed in this scan.
    if (found < 0 ||
        std::find(scan_.comp, scan_.comp + i, found) != scan_.comp + i) {
      return false;
    }
    scan_.comp[i] = found;
    // The high four bits choose the DC table and the low four the AC table.
    scan_.dc_tbl[i] = static_cast<int>(tables >> 4);
    scan_.ac_tbl[i] = static_cast<int>(tables & 15);
  }
  unsigned ss = 0;
  unsigned se = 0;
  unsigned a = 0;
  if (!ReadByte(cinfo, ss) || !ReadByte(cinfo, se) || !ReadByte(cinfo, a) ||
      *input_ended_) {
    return false;
  }
  scan_.Ss = static_cast<int>(ss);
  scan_.Se = static_cast<int>(se);
  scan_.Ah = static_cast<int>(a >> 4);
  scan_.Al = static_cast<int>(a & 15);
  return true;
}

bool JpegFrame::ReadDht(j_decompress_ptr cinfo) {
  unsigned length = 0;
  if (!ReadWord(cinfo, length) || length < 2) return false;
  length -= 2;
  // One segment may define several tables. Each takes at least 17 bytes, so more than 16 left
  // means that the subtraction below can't wrap.
  while (length > 16) {
    unsigned index = 0;
    if (!ReadByte(cinfo, index)) return false;
    JHUFF_TBL table{};
    unsigned count = 0;
    for (int i = 1; i <= 16; ++i) {
      unsigned b = 0;
      if (!ReadByte(cinfo, b)) return false;
      table.bits[i] = static_cast<UINT8>(b);
      count += b;
    }
    length -= 17;
    // The first limit protects huffval, which has room for 256 symbols; the second keeps length
    // from wrapping when count is taken off.
    if (count > 256 || count > length) return false;
    for (unsigned i = 0; i < count; ++i) {
      unsigned b = 0;
      if (!ReadByte(cinfo, b)) return false;
      table.huffval[i] = static_cast<UINT8>(b);
    }
    length -= count;
    // Bit 4 tells AC from DC and the rest is the table's number: 0x11 is AC table 1.
    const bool ac = (index & 0x10) != 0;
    index &= ~0x10u;
    if (index >= NUM_HUFF_TBLS || *input_ended_) return false;
    (ac ? ac_ : dc_)[index] = table;
    (ac ? ac_defined_ : dc_defined_)[index] = true;
  }
  // Bytes left over, too few for another table, make the segment invalid.
  return length == 0;
}

bool JpegFrame::ReadDri(j_decompress_ptr cinfo) {
  unsigned length = 0;
  unsigned interval = 0;
  if (!ReadWord(cinfo, length) || length != 4 || !ReadWord(cinfo, interval) ||
      *input_ended_) {
    return false;
  }
  // Takes effect from the next scan set up; an interval of 0 means no restart markers.
  restart_interval_ = interval;
  return true;
}

// Expects the marker code that ended the previous scan, with its 0xFF already consumed. Handles
// segments until a scan header has been read and checked or the end of the image sets ended_; both
// return true, so callers must test ended() before decoding.
bool JpegFrame::NextScan(j_decompress_ptr cinfo, int marker) {
  for (;;) {
    if (marker == JPEG_EOI) {
      ended_ = true;
      return true;
    }
    if (marker == 0xDA) return ReadSos(cinfo) && SetUpScan();
    if (marker == 0xC4) {
      if (!ReadDht(cinfo)) return false;
    } else if (marker == 0xDD) {
      if (!ReadDri(cinfo)) return false;
    } else if ((marker >= JPEG_APP0 && marker <= JPEG_APP0 + 15) ||
               marker == JPEG_COM) {
      unsigned length = 0;
      // The length includes its own two bytes, so a value below 2 is refused before the
      // subtraction could wrap.
      if (!ReadWord(cinfo, length) || length < 2 || !Skip(cinfo, length - 2)) {
        return false;
      }
    } else {
      // Quantisation tables between scans, a line count, a frame header
      // or a restart marker out of place: the library's business.
      return false;
    }
    // The next marker follows at once, after any 0xFF fill bytes.
    unsigned byte = 0;
    if (!ReadByte(cinfo, byte) || byte != 0xFF) return false;
    do {
      if (!ReadByte(cinfo, byte)) return false;
    } while (byte == 0xFF);
    // 0xFF followed by 0 is a stuffed data byte, not a marker.
    if (byte == 0) return false;
    marker = static_cast<int>(byte);
  }
}

}  // namespace vesk::picture_internal
