#include "picture/jpeg/huffman_scan.h"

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
    // A run of ended blocks (a progressive scan's) is left to the slow
    // path, which has its length; a sequential scan ends the block there.
    const bool eob_run = !dc && s == 0 && r != 0 && r != 15;
    for (uint32_t j = 0; j < (uint32_t{1} << spare); ++j) {
      Entry& e = out.lookup[first + j];
      if (s > spare || eob_run) {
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

bool HuffmanScan::Prepare(j_decompress_ptr cinfo, const JpegFrame& frame) {
  const ScanLayout& scan = frame.scan();
  if (scan.blocks_in_mcu < 1 || scan.blocks_in_mcu > D_MAX_BLOCKS_IN_MCU ||
      cinfo->src == nullptr) {
    return false;
  }
  progressive_ = frame.progressive();
  ss_ = scan.Ss;
  se_ = scan.Se;
  ah_ = scan.Ah;
  al_ = scan.Al;
  const bool needs_dc = !progressive_ || (ss_ == 0 && ah_ == 0);
  const bool needs_ac = !progressive_ || ss_ != 0;
  // One Table per table number in use, DC and AC apart.
  int dc_slot[NUM_HUFF_TBLS];
  int ac_slot[NUM_HUFF_TBLS];
  std::fill(std::begin(dc_slot), std::end(dc_slot), -1);
  std::fill(std::begin(ac_slot), std::end(ac_slot), -1);
  tables_.clear();
  tables_.reserve(size_t{2} * NUM_HUFF_TBLS);  // the pointers below stay valid
  for (int s = 0; s < scan.comps; ++s) {
    const int d = scan.dc_tbl[s];
    const int a = scan.ac_tbl[s];
    if (needs_dc && dc_slot[d] < 0) {
      tables_.emplace_back();
      if (!Build(frame.dc_table(d), true, tables_.back())) return false;
      dc_slot[d] = static_cast<int>(tables_.size()) - 1;
    }
    if (needs_ac && ac_slot[a] < 0) {
      tables_.emplace_back();
      if (!Build(frame.ac_table(a), false, tables_.back())) return false;
      ac_slot[a] = static_cast<int>(tables_.size()) - 1;
    }
  }
  blocks_in_mcu_ = scan.blocks_in_mcu;
  for (int b = 0; b < blocks_in_mcu_; ++b) {
    const int m = scan.member[b];
    member_[b] = m;
    // A table the scan does not use may have any number.
    const int d = needs_dc ? dc_slot[scan.dc_tbl[m]] : -1;
    const int a = needs_ac ? ac_slot[scan.ac_tbl[m]] : -1;
    dc_[b] = d < 0 ? nullptr : &tables_[static_cast<size_t>(d)];
    ac_[b] = a < 0 ? nullptr : &tables_[static_cast<size_t>(a)];
  }
  in_.buffer = 0;
  in_.bits = 0;
  in_.next = cinfo->src->next_input_byte;
  in_.end = in_.next + cinfo->src->bytes_in_buffer;
  end_after_marker_ = in_.end;
  at_marker_ = false;
  marker_ = 0;
  fake_bits_ = 0;
  std::fill(std::begin(last_dc_), std::end(last_dc_), 0u);
  restart_interval_ = frame.restart_interval();
  restarts_to_go_ = restart_interval_;
  next_restart_ = 0;
  eobrun_ = 0;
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
  eobrun_ = 0;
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
    if (kWant) block[kNaturalOrder[k - 1]] = static_cast<JCOEF>(value);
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

bool HuffmanScan::StartMcu(j_decompress_ptr cinfo) {
  if (restart_interval_ != 0) {
    if (restarts_to_go_ == 0 && !Restart(cinfo)) return false;
    --restarts_to_go_;
  }
  return true;
}

// A valid MCU ends before any 0 bit made up past a marker.
bool HuffmanScan::McuWhole() const {
  return !at_marker_ || in_.bits >= fake_bits_;
}

bool HuffmanScan::DecodeMcu(j_decompress_ptr cinfo, JBLOCKROW* blocks,
                            uint32_t wanted) {
  if (!StartMcu(cinfo)) return false;
  for (int b = 0; b < blocks_in_mcu_; ++b) {
    const bool ok = ((wanted >> b) & 1u) != 0
                        ? DecodeBlock<true>(cinfo, b, blocks[b][0])
                        : DecodeBlock<false>(cinfo, b, nullptr);
    if (!ok) return false;
  }
  return McuWhole();
}

// ---------------------------------------------------------------------------
// Progressive scans, as the library decodes them from a valid stream.

bool HuffmanScan::DecodeDcMcu(j_decompress_ptr cinfo, JCOEF* const* blocks) {
  if (!StartMcu(cinfo)) return false;
  Reader r = in_;
  for (int b = 0; b < blocks_in_mcu_; ++b) {
    JCOEF* block = blocks[b];
    if (ah_ != 0) {
      // A refinement: one bit of each block's first coefficient.
      Fill(cinfo, r);
      const bool set = (r.buffer >> 63) != 0;
      Skip(r, 1);
      if (set && block != nullptr) {
        block[0] = static_cast<JCOEF>(block[0] | (1 << al_));
      }
      continue;
    }
    int32_t diff = 0;
    if (!DecodeDc(cinfo, b, r, diff)) {
      in_ = r;
      return false;
    }
    uint32_t& last = last_dc_[member_[b]];
    last += static_cast<uint32_t>(diff);
    if (block != nullptr) {
      block[0] = static_cast<JCOEF>(static_cast<int16_t>(last << al_));
    }
  }
  in_ = r;
  return McuWhole();
}

VESK_SCAN_PART bool HuffmanScan::DecodeAcSymbol(j_decompress_ptr cinfo,
                                                Reader& r, int& run, int& size,
                                                int32_t& value) {
  Fill(cinfo, r);
  const Table& ac = *ac_[0];
  const Entry e = ac.lookup[r.buffer >> (64 - kAcBits)];
  if (static_cast<uint8_t>(e.len - 1) < kPartial - 1) {
    Skip(r, e.len);
    // A whole entry: a coefficient (its run and the value, whose size is
    // told by its magnitude), a run of 16 zeros, or the block's end.
    value = e.value;
    if (e.sym == 0) {
      run = 0;
      size = 0;
    } else if (e.sym == 16 && value == 0) {
      run = 15;
      size = 0;
    } else {
      run = e.sym - 1;
      size = value == 1 || value == -1 ? 1 : 2;
    }
    return true;
  }
  int sym;
  if (e.len != 0) {
    Skip(r, e.len & ~kPartial);
    sym = e.sym;
  } else {
    const int l = LongCode(ac, kAcBits + 1, r.buffer, sym);
    if (l == 0) return false;
    Skip(r, l);
  }
  run = sym >> 4;
  size = sym & 15;
  value = size == 0 ? 0 : TakeValue(r, size);
  return true;
}

// A run of 2^run + (run more bits) blocks ended, this one counted.
VESK_SCAN_PART void HuffmanScan::TakeEobRun(Reader& r, int run) {
  eobrun_ = uint32_t{1} << run;
  if (run != 0) {
    eobrun_ += static_cast<uint32_t>(r.buffer >> (64 - run));
    Skip(r, run);
  }
  --eobrun_;
}

template <bool kWant>
bool HuffmanScan::AcFirst(j_decompress_ptr cinfo, JCOEF* block, uint64_t& nz) {
  if (eobrun_ > 0) {
    --eobrun_;
    return true;
  }
  Reader r = in_;
  bool ok = true;
  for (int k = ss_; k <= se_;) {
    int run = 0;
    int size = 0;
    int32_t value = 0;
    if (!DecodeAcSymbol(cinfo, r, run, size, value)) {
      ok = false;
      break;
    }
    if (size == 0) {
      if (run == 15) {
        k += 16;
        continue;
      }
      TakeEobRun(r, run);
      break;
    }
    k += run;
    // Past the band: the library writes it elsewhere, which no encoder
    // means.
    if (k > se_) {
      ok = false;
      break;
    }
    nz |= uint64_t{1} << k;
    if (kWant) {
      block[k] = static_cast<JCOEF>(
          static_cast<int16_t>(static_cast<uint32_t>(value) << al_));
    }
    ++k;
  }
  in_ = r;
  return ok;
}

template <bool kWant>
// (`block` is written where kWant holds.)
VESK_SCAN_PART void HuffmanScan::Correct(
    j_decompress_ptr cinfo, Reader& r,
    JCOEF* block,  // NOLINT(readability-non-const-parameter)
    uint64_t mask, int count) {
  if (!kWant) {
    // A block no point needs: its bits are only passed over.
    for (; count > 0; count -= 32) {
      Fill(cinfo, r);
      Skip(r, std::min(count, 32));
    }
    return;
  }
  const int p1 = 1 << al_;
  for (; count > 0; count -= 32) {
    Fill(cinfo, r);
    const int n = std::min(count, 32);
    auto bits = static_cast<uint32_t>(r.buffer >> 32);
    Skip(r, n);
    // Without a branch on the bit, which is as often 1 as 0: a set bit
    // moves a coefficient whose bit p1 is still clear one step away from 0.
    for (int i = 0; i < n; ++i, mask &= mask - 1, bits <<= 1) {
      JCOEF& c = block[__builtin_ctzll(mask)];
      const int v = c;
      const int on = static_cast<int>(bits >> 31) & ~(v >> al_) & 1;
      const int sign = v >> 31;
      c = static_cast<JCOEF>(v + (((p1 ^ sign) - sign) & -on));
    }
  }
}

template <bool kWant>
bool HuffmanScan::AcRefine(j_decompress_ptr cinfo, JCOEF* block, uint64_t& nz) {
  Reader r = in_;
  const uint64_t band =
      (se_ == 63 ? ~uint64_t{0} : (uint64_t{1} << (se_ + 1)) - 1) &
      (~uint64_t{0} << ss_);
  int k = ss_;
  bool ok = true;
  // In registers while the block is read (a byte-wise fill, not inlined,
  // would have members read again); the run of ended blocks changes only
  // where the loop ends.
  uint64_t mask = nz;
  const int se = se_;
  const bool in_run = eobrun_ != 0;
  while (!in_run && k <= se) {
    int run = 0;
    int size = 0;
    int32_t value = 0;
    if (!DecodeAcSymbol(cinfo, r, run, size, value) || size > 1) {
      ok = false;
      break;
    }
    if (size == 0 && run != 15) {
      TakeEobRun(r, run);
      eobrun_ += 1;  // this block's own end comes below
      break;
    }
    const uint64_t ahead = band & (~uint64_t{0} << k);
    // The zero the run ends at: the (run + 1)th still 0 from k on.
    const int t = NthSetBit(~mask & ahead, run);
    if (t == 64) {
      if (size != 0) {
        ok = false;
        break;
      }
      Correct<kWant>(cinfo, r, block, mask & ahead, BitCount(mask & ahead));
      k = se_ + 1;
      break;
    }
    // Of the coefficients from k to t, `run` are still 0; the others take
    // a correction bit each.
    Correct<kWant>(cinfo, r, block, mask & ahead & ((uint64_t{1} << t) - 1),
                   t - k - run);
    if (size != 0) {
      mask |= uint64_t{1} << t;
      if (kWant) block[t] = static_cast<JCOEF>(value << al_);
    }
    k = t + 1;
  }
  if (ok && eobrun_ > 0) {
    if (k <= se_) {
      const uint64_t rest = mask & band & (~uint64_t{0} << k);
      Correct<kWant>(cinfo, r, block, rest, BitCount(rest));
    }
    --eobrun_;
  }
  nz = mask;
  in_ = r;
  return ok;
}

bool HuffmanScan::DecodeAcBlock(j_decompress_ptr cinfo, JCOEF* block,
                                uint64_t& nz) {
  if (!StartMcu(cinfo)) return false;
  bool ok;
  if (ah_ == 0) {
    ok = block != nullptr ? AcFirst<true>(cinfo, block, nz)
                          : AcFirst<false>(cinfo, nullptr, nz);
  } else {
    ok = block != nullptr ? AcRefine<true>(cinfo, block, nz)
                          : AcRefine<false>(cinfo, nullptr, nz);
  }
  return ok && McuWhole();
}

bool HuffmanScan::NextByte(j_decompress_ptr cinfo, unsigned& byte) {
  if (in_.next == in_.end && !FillSource(cinfo)) return false;
  byte = *in_.next++;
  return true;
}

bool HuffmanScan::EndScan(j_decompress_ptr cinfo, int& marker) {
  const int real = in_.bits - (at_marker_ ? fake_bits_ : 0);
  // More than the last byte's padding left: data the scan does not hold.
  if (real >= 8 || real < 0) return false;
  unsigned byte = 0;
  if (at_marker_) {
    in_.end = end_after_marker_;
    byte = static_cast<unsigned>(marker_);
  } else if (!NextByte(cinfo, byte) || byte != 0xFF || !NextByte(cinfo, byte)) {
    return false;
  }
  // Fill bytes before the marker's code.
  while (byte == 0xFF) {
    if (!NextByte(cinfo, byte)) return false;
  }
  if (byte == 0) return false;
  marker = static_cast<int>(byte);
  cinfo->src->next_input_byte = in_.next;
  cinfo->src->bytes_in_buffer = static_cast<size_t>(in_.end - in_.next);
  at_marker_ = false;
  return true;
}

}  // namespace vesk::picture_internal
