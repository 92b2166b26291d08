#include "picture/huffman_scan.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vesk::picture_internal {

namespace {

// The value of `s` extra bits `r`, as the standard extends them: the lower
// half of the range stands for the negative values.
inline int32_t Extend(uint32_t r, int s) {
  return static_cast<int32_t>(r) < (1 << (s - 1))
             ? static_cast<int32_t>(r) - (1 << s) + 1
             : static_cast<int32_t>(r);
}

// A block made 0 before its coefficients are written. Eight plain stores:
// a memset of the size becomes a string instruction, whose start-up costs
// more than the stores on a block that holds few coefficients.
inline void ZeroBlock(JCOEF* block) {
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int i = 0; i < DCTSIZE2; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), zero);
  }
#else
  std::memset(block, 0, sizeof(JCOEF) * DCTSIZE2);
#endif
}

// Whether one of the eight bytes of a word is 0xFF (a stuffed byte or a
// marker, which the byte-wise path reads).
inline bool HasFF(uint64_t w) {
  const uint64_t x = ~w;
  return ((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) != 0;
}

}  // namespace

bool HuffmanScan::Build(const JHUFF_TBL* source, bool dc, Table& out) {
  if (source == nullptr) return false;
  // The codes, shortest first, in the canonical order: each length's codes
  // count up from the last length's next code, doubled.
  uint8_t size[257];
  uint32_t code[257];
  int n = 0;
  for (int l = 1; l <= 16; ++l) {
    const int count = source->bits[l];
    if (n + count > 256) return false;
    for (int i = 0; i < count; ++i) size[n++] = static_cast<uint8_t>(l);
  }
  size[n] = 0;
  uint32_t next = 0;
  int p = 0;
  for (int l = 1; l <= 16; ++l) {
    while (p < n && size[p] == l) code[p++] = next++;
    // No code may be all ones (the library refuses such a table too).
    if (source->bits[l] != 0 && next >= (uint32_t{1} << l)) return false;
    next <<= 1;
  }
  p = 0;
  for (int l = 1; l <= 16; ++l) {
    if (source->bits[l] != 0) {
      out.valoffset[l] = p - static_cast<int32_t>(code[p]);
      p += source->bits[l];
      out.maxcode[l] = static_cast<int32_t>(code[p - 1]);
    } else {
      out.maxcode[l] = -1;
      out.valoffset[l] = 0;
    }
  }
  out.maxcode[17] = 0xFFFFF;
  std::memcpy(out.huffval, source->huffval, sizeof out.huffval);
  for (int i = 0; i < n; ++i) {
    if (dc && source->huffval[i] > 15) return false;
  }
  const int bits = dc ? kDcBits : kAcBits;
  out.lookup.assign(size_t{1} << bits, Entry{0, 0, 0});
  for (int i = 0; i < n; ++i) {
    const int l = size[i];
    if (l > bits) break;
    const int sym = source->huffval[i];
    const int s = dc ? sym : sym & 15;
    const int r = dc ? 0 : sym >> 4;
    const int spare = bits - l;  // the bits after the code in the look-up
    const uint32_t first = code[i] << spare;
    for (uint32_t j = 0; j < (uint32_t{1} << spare); ++j) {
      Entry& e = out.lookup[first + j];
      if (s > spare) {
        e = {static_cast<uint8_t>(kPartial | l), static_cast<uint8_t>(sym), 0};
        continue;
      }
      const int32_t value =
          s == 0 ? 0 : Extend((j >> (spare - s)) & ((1u << s) - 1), s);
      uint8_t move;
      if (dc) {
        move = 0;
      } else if (s != 0) {
        move = static_cast<uint8_t>(r + 1);
      } else {
        // The library ends the block at any code of no size but a run of
        // 16 zeros.
        move = r == 15 ? 16 : 0;
      }
      e = {static_cast<uint8_t>(l + s), move, static_cast<int16_t>(value)};
    }
  }
  return true;
}

bool HuffmanScan::Prepare(j_decompress_ptr cinfo, const int* natural_order) {
  if (cinfo->arith_code || cinfo->progressive_mode ||
      cinfo->comps_in_scan != cinfo->num_components ||
      cinfo->comps_in_scan < 1 || cinfo->comps_in_scan > MAX_COMPS_IN_SCAN ||
      cinfo->blocks_in_MCU < 1 || cinfo->blocks_in_MCU > D_MAX_BLOCKS_IN_MCU ||
      cinfo->src == nullptr || cinfo->unread_marker != 0 ||
      natural_order == nullptr) {
    return false;
  }
  // One Table per table number in use, DC and AC apart.
  int dc_slot[NUM_HUFF_TBLS];
  int ac_slot[NUM_HUFF_TBLS];
  std::fill(std::begin(dc_slot), std::end(dc_slot), -1);
  std::fill(std::begin(ac_slot), std::end(ac_slot), -1);
  tables_.clear();
  tables_.reserve(size_t{2} * NUM_HUFF_TBLS);  // the pointers below stay valid
  for (int s = 0; s < cinfo->comps_in_scan; ++s) {
    const jpeg_component_info* c = cinfo->cur_comp_info[s];
    const int d = c->dc_tbl_no;
    const int a = c->ac_tbl_no;
    if (d < 0 || d >= NUM_HUFF_TBLS || a < 0 || a >= NUM_HUFF_TBLS) {
      return false;
    }
    if (dc_slot[d] < 0) {
      tables_.emplace_back();
      if (!Build(cinfo->dc_huff_tbl_ptrs[d], true, tables_.back())) {
        return false;
      }
      dc_slot[d] = static_cast<int>(tables_.size()) - 1;
    }
    if (ac_slot[a] < 0) {
      tables_.emplace_back();
      if (!Build(cinfo->ac_huff_tbl_ptrs[a], false, tables_.back())) {
        return false;
      }
      ac_slot[a] = static_cast<int>(tables_.size()) - 1;
    }
  }
  blocks_in_mcu_ = cinfo->blocks_in_MCU;
  for (int b = 0; b < blocks_in_mcu_; ++b) {
    const int m = cinfo->MCU_membership[b];
    if (m < 0 || m >= cinfo->comps_in_scan) return false;
    const jpeg_component_info* c = cinfo->cur_comp_info[m];
    member_[b] = m;
    dc_[b] = &tables_[static_cast<size_t>(dc_slot[c->dc_tbl_no])];
    ac_[b] = &tables_[static_cast<size_t>(ac_slot[c->ac_tbl_no])];
  }
  natural_order_ = natural_order;
  in_.buffer = 0;
  in_.bits = 0;
  in_.next = cinfo->src->next_input_byte;
  in_.end = in_.next + cinfo->src->bytes_in_buffer;
  end_after_marker_ = in_.end;
  at_marker_ = false;
  marker_ = 0;
  fake_bits_ = 0;
  std::fill(std::begin(last_dc_), std::end(last_dc_), 0u);
  restart_interval_ = cinfo->restart_interval;
  restarts_to_go_ = restart_interval_;
  next_restart_ = 0;
  return true;
}

bool HuffmanScan::FillSource(j_decompress_ptr cinfo) {
  jpeg_source_mgr* src = cinfo->src;
  src->next_input_byte = in_.end;
  src->bytes_in_buffer = 0;
  if (!(*src->fill_input_buffer)(cinfo) || src->bytes_in_buffer == 0) {
    return false;
  }
  in_.next = src->next_input_byte;
  in_.end = in_.next + src->bytes_in_buffer;
  return true;
}

void HuffmanScan::MeetMarker(int code) {
  at_marker_ = true;
  marker_ = code;
  // The word-wise fill reads no further.
  end_after_marker_ = in_.end;
  in_.end = in_.next;
}

// Byte by byte: near the end of the source's buffer, at a 0xFF, and past a
// marker (0 bits from there on, as the library pads).
void HuffmanScan::RefillSlow(j_decompress_ptr cinfo) {
  while (in_.bits <= 56) {
    if (at_marker_) {
      in_.bits += 8;
      fake_bits_ += 8;
      continue;
    }
    if (in_.next == in_.end && !FillSource(cinfo)) {
      MeetMarker(-1);
      continue;
    }
    unsigned c = *in_.next++;
    if (c == 0xFF) {
      if (in_.next == in_.end && !FillSource(cinfo)) {
        MeetMarker(-1);
        continue;
      }
      const unsigned following = *in_.next++;
      if (following != 0) {
        // A marker (or a run of 0xFF fill bytes, which a restart does not
        // take either).
        MeetMarker(static_cast<int>(following));
        continue;
      }
    }
    in_.buffer |= uint64_t{c} << (56 - in_.bits);
    in_.bits += 8;
  }
}

namespace {

// The word-wise fill, where the next eight bytes hold no 0xFF: whole bytes
// as far as they fit; the bits of the next byte that fit as well are its
// own, which the next fill writes again. False when the byte-wise fill must
// serve.
inline bool FastRefill(uint64_t& buffer, int& bits, const JOCTET*& next,
                       const JOCTET* end) {
  if (end - next < 8) return false;
  uint64_t w;
  std::memcpy(&w, next, 8);
  if (HasFF(w)) return false;
  buffer |= __builtin_bswap64(w) >> bits;
  const int n = (63 - bits) >> 3;
  next += n;
  bits += 8 * n;
  return true;
}

}  // namespace

int HuffmanScan::LongCode(const Table& t, int first_len, uint64_t buffer,
                          int& symbol) {
  const auto top = static_cast<uint32_t>(buffer >> 48);
  for (int l = first_len; l <= 16; ++l) {
    const auto code = static_cast<int32_t>(top >> (16 - l));
    if (code <= t.maxcode[l]) {
      symbol = t.huffval[(code + t.valoffset[l]) & 0xFF];
      return l;
    }
  }
  return 0;
}

// At the end of a restart interval: the rest of the byte is padding, then
// the restart marker next in turn must follow at once. The library would
// take more than that (bytes of data before the marker, another marker,
// one out of turn), with warnings and its resynchronisation: that is left
// to it.
bool HuffmanScan::Restart(j_decompress_ptr cinfo) {
  const int real = in_.bits - (at_marker_ ? fake_bits_ : 0);
  if (real >= 8 || real < 0) return false;
  int marker;
  if (at_marker_) {
    marker = marker_;
    in_.end = end_after_marker_;
  } else {
    // The bits below the buffer's are the next bytes' own: they are read
    // again from the source here.
    if (in_.next == in_.end && !FillSource(cinfo)) return false;
    if (*in_.next++ != 0xFF) return false;
    if (in_.next == in_.end && !FillSource(cinfo)) return false;
    marker = *in_.next++;
  }
  if (marker != JPEG_RST0 + next_restart_) return false;
  in_.buffer = 0;
  in_.bits = 0;
  at_marker_ = false;
  marker_ = 0;
  fake_bits_ = 0;
  std::fill(std::begin(last_dc_), std::end(last_dc_), 0u);
  restarts_to_go_ = restart_interval_;
  next_restart_ = (next_restart_ + 1) & 7;
  return true;
}

// The parts of DecodeBlock, forced inline into it: they work on its copy of
// the stream, which stays in registers.
#define VESK_SCAN_PART inline __attribute__((always_inline))

VESK_SCAN_PART void HuffmanScan::Fill(j_decompress_ptr cinfo, Reader& r) {
  if (r.bits >= 32 || FastRefill(r.buffer, r.bits, r.next, r.end)) return;
  in_ = r;
  RefillSlow(cinfo);
  r = in_;
}

VESK_SCAN_PART void HuffmanScan::Skip(Reader& r, int n) {
  r.buffer <<= n;
  r.bits -= n;
}

VESK_SCAN_PART int32_t HuffmanScan::TakeValue(Reader& r, int s) {
  const int32_t v = Extend(static_cast<uint32_t>(r.buffer >> (64 - s)), s);
  Skip(r, s);
  return v;
}

VESK_SCAN_PART bool HuffmanScan::DecodeDc(j_decompress_ptr cinfo, int b,
                                          Reader& r, int32_t& diff) {
  Fill(cinfo, r);
  const Table& dc = *dc_[b];
  const Entry e = dc.lookup[r.buffer >> (64 - kDcBits)];
  if (static_cast<uint8_t>(e.len - 1) < kPartial - 1) {
    Skip(r, e.len);
    diff = e.value;
    return true;
  }
  int s;
  if (e.len != 0) {
    Skip(r, e.len & ~kPartial);
    s = e.sym;
  } else {
    const int l = LongCode(dc, kDcBits + 1, r.buffer, s);
    if (l == 0) return false;
    Skip(r, l);
  }
  diff = s == 0 ? 0 : TakeValue(r, s);
  return true;
}

template <bool kWant>
VESK_SCAN_PART bool HuffmanScan::DecodeAc(j_decompress_ptr cinfo, int b,
                                          Reader& r, JCOEF* block) {
  const Table& ac = *ac_[b];
  const Entry* lookup = ac.lookup.data();
  int k = 1;
  while (k < DCTSIZE2) {
    Fill(cinfo, r);
    const Entry e = lookup[r.buffer >> (64 - kAcBits)];
    int move;
    int32_t value = 0;
    if (static_cast<uint8_t>(e.len - 1) < kPartial - 1) {
      Skip(r, e.len);
      move = e.sym;
      if (kWant) value = e.value;
    } else {
      int sym;
      if (e.len != 0) {
        Skip(r, e.len & ~kPartial);
        sym = e.sym;
      } else {
        const int l = LongCode(ac, kAcBits + 1, r.buffer, sym);
        if (l == 0) return false;
        Skip(r, l);
      }
      const int run = sym >> 4;
      const int s = sym & 15;
      if (s != 0) {
        value = TakeValue(r, s);
        move = run + 1;
      } else {
        move = run == 15 ? 16 : 0;
      }
    }
    if (move == 0) break;
    k += move;
    // A coefficient (or a run) past the block's end: the library writes it
    // onto the last coefficient, which no encoder means.
    if (k > DCTSIZE2) return false;
    // (A run of 16 zeros writes a 0 over a 0.)
    if (kWant) block[natural_order_[k - 1]] = static_cast<JCOEF>(value);
  }
  return true;
}

template <bool kWant>
inline bool HuffmanScan::DecodeBlock(j_decompress_ptr cinfo, int b,
                                     JCOEF* block) {
  // The stream in a local, which stays in registers; back in in_ around the
  // byte-wise fill and at the end.
  Reader r = in_;
  if (kWant) ZeroBlock(block);
  int32_t diff = 0;
  if (!DecodeDc(cinfo, b, r, diff)) {
    in_ = r;
    return false;
  }
  // As the library keeps it: an int that may pass 16 bits, of which the
  // block takes the low 16.
  uint32_t& last = last_dc_[member_[b]];
  last += static_cast<uint32_t>(diff);
  if (kWant) block[0] = static_cast<JCOEF>(static_cast<int16_t>(last));
  const bool ok = DecodeAc<kWant>(cinfo, b, r, block);
  in_ = r;
  return ok;
}

bool HuffmanScan::DecodeMcu(j_decompress_ptr cinfo, JBLOCKROW* blocks,
                            uint32_t wanted) {
  if (restart_interval_ != 0) {
    if (restarts_to_go_ == 0 && !Restart(cinfo)) return false;
    --restarts_to_go_;
  }
  for (int b = 0; b < blocks_in_mcu_; ++b) {
    const bool ok = ((wanted >> b) & 1u) != 0
                        ? DecodeBlock<true>(cinfo, b, blocks[b][0])
                        : DecodeBlock<false>(cinfo, b, nullptr);
    if (!ok) return false;
  }
  // A valid MCU ends before any 0 bit made up past a marker.
  return !at_marker_ || in_.bits >= fake_bits_;
}

}  // namespace vesk::picture_internal
