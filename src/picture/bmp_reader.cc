// BMP through a reader of our own. Uncompressed pictures are read only where
// the grid and the preview need rows, in blocks where those lie close; RLE
// pictures are decoded row by row from a small buffer, keeping only the rows
// needed.
//
// Accepted: 1, 2, 4, 8 bits with a palette, 16 and 32 bits with the default
// layout or bit fields (alpha bits ignored), 24 bits, RLE8 and RLE4,
// OS/2's RLE24, bottom-up and top-down, the 12-byte OS/2 1.x header, OS/2 2.x
// headers of 16 to 64 bytes, the 40-, 52-, 56-, 108- and 124-byte Windows
// headers, and the OS/2 bitmap array holding them. Channels of other widths
// than eight bits are scaled to the full 0..255 (v * 255 / max, rounded), so a
// full five-bit channel is 255, not 248.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "picture/picture_internal.h"

namespace vesk::picture_internal {
namespace {

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// No real picture is longer than this on a side; the bound keeps every loop
// over rows short whatever a header says.
constexpr int64_t kMaxSide = int64_t{1} << 24;

enum class Coding { kRgb, kRle8, kRle4, kRle24, kBitfields };

// One colour channel of a 16- or 32-bit pixel.
class Channel {
 public:
  Channel() = default;
  explicit Channel(uint32_t mask) {
    if (mask == 0) return;
    shift_ = std::countr_zero(mask);
    max_ = mask >> shift_;
    mask_ = mask;
  }
  uint8_t operator()(uint32_t pixel) const {
    if (max_ == 0) return 0;
    uint64_t v = (pixel & mask_) >> shift_;
    if (max_ == 255) return static_cast<uint8_t>(v);
    return static_cast<uint8_t>((v * 255 + max_ / 2) / max_);
  }

 private:
  uint32_t mask_ = 0;
  int shift_ = 0;
  uint64_t max_ = 0;
};

struct BmpInfo {
  int64_t width = 0;
  int64_t height = 0;
  bool top_down = false;
  int bits = 0;
  Coding coding = Coding::kRgb;
  std::array<Channel, 3> channels;
  std::array<Rgb, 256> palette{};  // indexes past the palette give black
  uint64_t data_offset = 0;
};

// The coding and the channels from the compression field, and the bit
// masks that may follow a 40-byte header (`h` holds the info header and
// what followed it, `got` bytes); `after_header` moves past those masks.
void ReadCoding(BmpInfo& info, uint32_t compression, uint32_t size,
                bool windows, const uint8_t* h, size_t got,
                uint64_t& after_header) {
  const int bits = info.bits;
  uint32_t masks[3] = {0, 0, 0};
  switch (compression) {
    case 0:
      info.coding = Coding::kRgb;
      break;
    case 1:
      info.coding = Coding::kRle8;
      break;
    case 2:
      info.coding = Coding::kRle4;
      break;
    case 3:
    case 4:
    case 6:
      // On OS/2 2.x, 3 is Huffman 1D (for fax pictures; not read here) and
      // 4 is RLE24.
      if (!windows) {
        if (compression != 4) ThrowNoPicture("unsupported OS/2 compression");
        info.coding = Coding::kRle24;
        break;
      }
      if (compression == 4) ThrowNoPicture("JPEG inside a BMP");
      info.coding = Coding::kBitfields;
      if (size == 40) {
        const size_t mask_bytes = compression == 6 ? 16 : 12;
        if (got < size + mask_bytes) ThrowNoPicture("BMP bit fields cut");
        after_header += mask_bytes;
      }
      for (size_t c = 0; c < 3; ++c) masks[c] = U32(h + 40 + 4 * c);
      break;
    default:
      ThrowNoPicture("unsupported BMP compression");
  }

  const bool valid_bits = (bits == 1 || bits == 2 || bits == 4 || bits == 8) ||
                          bits == 16 || bits == 24 || bits == 32;
  if (!valid_bits) ThrowNoPicture("unsupported BMP bit count");
  if ((info.coding == Coding::kRle8 && bits != 8) ||
      (info.coding == Coding::kRle4 && bits != 4) ||
      (info.coding == Coding::kRle24 && bits != 24) ||
      (info.coding == Coding::kBitfields && bits != 16 && bits != 32)) {
    ThrowNoPicture("BMP compression does not fit its bit count");
  }
  const bool rle = info.coding == Coding::kRle8 ||
                   info.coding == Coding::kRle4 ||
                   info.coding == Coding::kRle24;
  if (info.top_down && rle) ThrowNoPicture("top-down RLE BMP");
  if (info.coding != Coding::kBitfields) {
    if (bits == 16) {
      masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bits == 32) {
      masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
  }
  for (int c = 0; c < 3; ++c) info.channels[c] = Channel(masks[c]);
}

// The palette of a picture of 8 bits or fewer, which starts at
// `after_header`; returns where it ends.
uint64_t ReadPalette(ByteSource& src, BmpInfo& info, bool os2v1,
                     uint32_t colours_used, uint64_t bits_offset,
                     uint64_t after_header) {
  if (info.bits > 8) return after_header;
  const size_t entry = os2v1 ? 3 : 4;
  uint64_t count = uint64_t{1} << info.bits;
  if (colours_used != 0) count = std::min<uint64_t>(count, colours_used);
  // Some writers store a shorter palette than the bit count calls for;
  // the data offset tells.
  if (bits_offset > after_header) {
    count = std::min<uint64_t>(count, (bits_offset - after_header) / entry);
  }
  uint8_t raw[256 * 4];
  if (src.ReadAt(after_header, raw, count * entry) < count * entry) {
    ThrowNoPicture("BMP palette cut");
  }
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* p = raw + i * entry;
    info.palette[i] = Rgb{p[2], p[1], p[0]};
  }
  return after_header + count * entry;
}

BmpInfo ReadHeaders(ByteSource& src) {
  BmpInfo info;
  uint8_t fh[14];
  uint64_t base = 0;
  if (src.ReadAt(0, fh, 14) < 14) ThrowNoPicture("BMP file header cut");
  if (fh[1] == 'A') {
    // An OS/2 bitmap array: the first picture's headers follow its entry;
    // offsets count from the start of the file.
    base = 14;
    if (src.ReadAt(base, fh, 14) < 14 || fh[0] != 'B' || fh[1] != 'M') {
      ThrowNoPicture("unsupported bitmap array");
    }
  }
  const uint64_t bits_offset = U32(fh + 10);
  const uint64_t ih = base + 14;

  // The info header, and room for the bit masks that may follow a 40-byte
  // header.
  uint8_t h[124 + 16] = {};
  if (src.ReadAt(ih, h, 4) < 4) ThrowNoPicture("BMP header cut");
  const uint32_t size = U32(h);
  const bool windows =
      size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
  const bool os2v1 = size == 12;
  const bool os2v2 = !windows && size >= 16 && size <= 64 && size % 2 == 0;
  if (!windows && !os2v1 && !os2v2) ThrowNoPicture("unknown BMP header size");
  const size_t want = size + (size == 40 ? 16 : 0);
  const size_t got = src.ReadAt(ih, h, want);
  if (got < size) ThrowNoPicture("BMP header cut");

  uint32_t planes, compression = 0, colours_used = 0;
  if (os2v1) {
    info.width = U16(h + 4);
    info.height = U16(h + 6);
    planes = U16(h + 8);
    info.bits = U16(h + 10);
  } else {
    info.width = I32(h + 4);
    const int64_t height = I32(h + 8);
    info.top_down = height < 0;
    info.height = height < 0 ? -height : height;
    planes = U16(h + 12);
    info.bits = U16(h + 14);
    if (size >= 20) compression = U32(h + 16);
    if (size >= 36) colours_used = U32(h + 32);
  }
  if (planes != 1) ThrowNoPicture("BMP with more than one plane");
  if (info.width < 1 || info.height < 1 || info.width > kMaxSide ||
      info.height > kMaxSide || info.width > kMaxPixels / info.height) {
    ThrowNoPicture("BMP size out of range");
  }

  uint64_t after_header = ih + size;
  ReadCoding(info, compression, size, windows, h, got, after_header);
  const uint64_t palette_end =
      ReadPalette(src, info, os2v1, colours_used, bits_offset, after_header);
  // A data offset inside the headers is a writer's slip; the data then
  // follows the palette.
  info.data_offset = bits_offset >= palette_end ? bits_offset : palette_end;
  return info;
}

// Pixels of one stored row, fetched in blocks from the source as the
// builder asks for them (left to right, once for the grid and once for the
// preview), so a very wide row needs no buffer of its own size.
class RowWindow {
 public:
  static constexpr int64_t kBlockBytes = int64_t{256} * 1024;

  RowWindow(ByteSource& src, const BmpInfo& info)
      : src_(src), bits_(info.bits), width_(info.width) {
    // Blocks start on multiples of eight pixels, so they start on a byte.
    block_px_ = std::max<int64_t>(8, (kBlockBytes * 8 / bits_) & ~int64_t{7});
  }

  void SetRow(uint64_t offset) {
    row_offset_ = offset;
    first_ = end_ = 0;
  }

  // The bytes where pixel x starts.
  const uint8_t* At(int64_t x) {
    if (x < first_ || x >= end_) Load(x);
    return buffer_.data() + ((x - first_) * bits_ >> 3);
  }

 private:
  void Load(int64_t x) {
    if (buffer_.empty())
      buffer_.resize(static_cast<size_t>(block_px_ * bits_ / 8));
    first_ = x - x % block_px_;
    end_ = std::min(width_, first_ + block_px_);
    const size_t bytes = static_cast<size_t>(((end_ - first_) * bits_ + 7) / 8);
    const uint64_t at = row_offset_ + static_cast<uint64_t>(first_ * bits_ / 8);
    if (src_.ReadAt(at, buffer_.data(), bytes) < bytes) {
      ThrowNoPicture("BMP data ends early");
    }
  }

  ByteSource& src_;
  int bits_;
  int64_t width_;
  int64_t block_px_;
  std::vector<uint8_t> buffer_;
  uint64_t row_offset_ = 0;
  int64_t first_ = 0;
  int64_t end_ = 0;
};

// The stored rows of an uncompressed picture, in stored order. A call per
// needed row costs a system call, which for a small picture costs more than
// the pixels it brings; so rows that lie close together are read in one
// block of up to RowWindow::kBlockBytes, the rows between them included.
// Rows far apart (a large step over a large picture) are still read one by
// one, and rows wider than a block through a RowWindow.
class RowReader {
 public:
  RowReader(ByteSource& src, const BmpInfo& info, uint64_t stride)
      : src_(src),
        window_(src, info),
        bits_(info.bits),
        height_(info.height),
        data_offset_(info.data_offset),
        stride_(stride),
        row_bytes_(static_cast<uint64_t>((info.width * info.bits + 7) / 8)),
        blocks_(stride <= static_cast<uint64_t>(RowWindow::kBlockBytes)) {}

  // Makes stored row r the current one; needed(r2) says whether a later
  // stored row r2 will be asked for.
  template <typename Needed>
  void SetRow(int64_t r, Needed&& needed) {
    if (!blocks_) {
      row_ = nullptr;
      window_.SetRow(data_offset_ + stride_ * static_cast<uint64_t>(r));
      return;
    }
    if (r < block_first_ || r >= block_end_) Load(r, needed);
    row_ = block_.data() + stride_ * static_cast<uint64_t>(r - block_first_);
  }

  // The current row when it is held whole, else null.
  const uint8_t* row() const { return row_; }

  // The bytes where pixel x of the current row starts.
  const uint8_t* At(int64_t x) {
    if (row_ != nullptr) return row_ + (x * bits_ >> 3);
    return window_.At(x);
  }

 private:
  // Unneeded bytes worth reading to save a system call: about what a
  // call costs in copying from the page cache.
  static constexpr uint64_t kMaxGap = uint64_t{16} * 1024;

  template <typename Needed>
  void Load(int64_t r, Needed&& needed) {
    const uint64_t rows_per_block =
        static_cast<uint64_t>(RowWindow::kBlockBytes) / stride_;
    const int64_t limit = static_cast<int64_t>(
        std::min<uint64_t>(static_cast<uint64_t>(height_),
                           static_cast<uint64_t>(r) + rows_per_block));
    int64_t last = r;
    for (int64_t next = r + 1; next < limit; ++next) {
      if (stride_ * static_cast<uint64_t>(next - last - 1) > kMaxGap) break;
      if (needed(next)) last = next;
    }
    const uint64_t bytes =
        stride_ * static_cast<uint64_t>(last - r) + row_bytes_;
    if (block_.size() < bytes) block_.resize(static_cast<size_t>(bytes));
    const uint64_t at = data_offset_ + stride_ * static_cast<uint64_t>(r);
    if (src_.ReadAt(at, block_.data(), static_cast<size_t>(bytes)) < bytes) {
      ThrowNoPicture("BMP data ends early");
    }
    block_first_ = r;
    block_end_ = last + 1;
  }

  ByteSource& src_;
  RowWindow window_;
  int bits_;
  int64_t height_;
  uint64_t data_offset_;
  uint64_t stride_;
  uint64_t row_bytes_;
  bool blocks_;
  std::vector<uint8_t> block_;
  int64_t block_first_ = 0;
  int64_t block_end_ = 0;
  const uint8_t* row_ = nullptr;
};

LoadedPicture ReadUncompressed(ByteSource& src, const BmpInfo& info, int step,
                               const SampleSink* sink) {
  const int64_t w = info.width, h = info.height;
  const uint64_t stride = static_cast<uint64_t>((w * info.bits + 31) / 32) * 4;
  const uint64_t last_row = static_cast<uint64_t>((w * info.bits + 7) / 8);
  // Check the file holds every row before anything is allocated.
  if (info.data_offset + stride * static_cast<uint64_t>(h - 1) + last_row >
      src.Size()) {
    ThrowNoPicture("BMP data ends early");
  }
  PictureBuilder builder(w, h, step, !info.top_down, sink);
  RowReader window(src, info, stride);
  auto y_of = [&](int64_t r) { return info.top_down ? r : h - 1 - r; };
  auto needed = [&](int64_t r) { return builder.NeedsRow(y_of(r)); };

  // decode(p, x) gives the colour of pixel x, whose bytes start at p. A row
  // held whole is read through its pointer, with nothing to check per pixel.
  const int bits = info.bits;
  auto for_row = [&](auto&& decode) {
    for (int64_t r = 0; r < h; ++r) {
      const int64_t y = y_of(r);
      if (!builder.NeedsRow(y)) continue;
      window.SetRow(r, needed);
      if (const uint8_t* row = window.row()) {
        builder.AddRow(
            y, [&](int64_t x) { return decode(row + (x * bits >> 3), x); });
      } else {
        builder.AddRow(y, [&](int64_t x) { return decode(window.At(x), x); });
      }
    }
  };
  const auto& pal = info.palette;
  const auto& ch = info.channels;
  switch (info.bits) {
    case 1:
    case 2:
    case 4: {
      const unsigned mask = (1u << bits) - 1;
      for_row([&](const uint8_t* p, int64_t x) {
        const int shift = 8 - bits - static_cast<int>((x * bits) & 7);
        return pal[(*p >> shift) & mask];
      });
      break;
    }
    case 8:
      for_row([&](const uint8_t* p, int64_t) { return pal[*p]; });
      break;
    case 16:
      for_row([&](const uint8_t* p, int64_t) {
        const uint32_t v = U16(p);
        return Rgb{ch[0](v), ch[1](v), ch[2](v)};
      });
      break;
    case 24:
      for_row([&](const uint8_t* p, int64_t) { return Rgb{p[2], p[1], p[0]}; });
      break;
    default:  // 32
      for_row([&](const uint8_t* p, int64_t) {
        const uint32_t v = U32(p);
        return Rgb{ch[0](v), ch[1](v), ch[2](v)};
      });
      break;
  }
  return builder.Finish();
}

// Sequential bytes of the RLE stream through a small buffer.
class ByteStream {
 public:
  ByteStream(ByteSource& src, uint64_t offset) : src_(src), next_(offset) {}
  // The next byte, or -1 at the end of the data.
  int Next() {
    if (pos_ == fill_) {
      fill_ = src_.ReadAt(next_, buffer_.data(), buffer_.size());
      next_ += fill_;
      pos_ = 0;
      if (fill_ == 0) return -1;
    }
    return buffer_[pos_++];
  }

 private:
  ByteSource& src_;
  uint64_t next_;
  std::array<uint8_t, size_t{64} * 1024> buffer_;
  size_t pos_ = 0;
  size_t fill_ = 0;
};

// The next byte of an RLE stream, which must not end before the picture.
int NextByte(ByteStream& in) {
  const int b = in.Next();
  if (b < 0) ThrowNoPicture("BMP RLE data ends early");
  return b;
}

// The next RGB pixel of an RLE24 stream, stored blue, green, red; the blue
// byte already read.
Rgb NextRgb(ByteStream& in, int blue) {
  const int green = NextByte(in);
  const int red = NextByte(in);
  return Rgb{static_cast<uint8_t>(red), static_cast<uint8_t>(green),
             static_cast<uint8_t>(blue)};
}

// The rows of an RLE picture as its stream fills them, bottom row first:
// each needed row is held (palette colour 0 where the stream leaves it out)
// and handed to the builder when the stream leaves it.
class RleRows {
 public:
  RleRows(PictureBuilder& builder, const BmpInfo& info)
      : builder_(builder),
        width_(info.width),
        height_(info.height),
        blank_(info.palette[0]) {
    BeginRow();
  }

  bool done() const { return r_ >= height_; }
  bool need() const { return need_; }

  void Put(Rgb c) {
    if (need_ && x_ < width_) row_[static_cast<size_t>(x_)] = c;
    ++x_;
  }
  void Skip(int count) { x_ += count; }

  void EndRow() {
    if (need_) {
      builder_.AddRow(height_ - 1 - r_, [&](int64_t col) {
        return row_[static_cast<size_t>(col)];
      });
    }
    ++r_;
    BeginRow();
  }
  void EndPicture() {
    while (!done()) EndRow();
  }
  // A delta move: dy rows up, then dx pixels right of where it was.
  void Move(int dx, int dy) {
    const int64_t keep_x = x_ + dx;
    for (int i = 0; i < dy && !done(); ++i) EndRow();
    x_ = keep_x;
  }

 private:
  void BeginRow() {
    x_ = 0;
    need_ = r_ < height_ && builder_.NeedsRow(height_ - 1 - r_);
    if (need_) {
      if (row_.empty()) row_.resize(static_cast<size_t>(width_));
      std::fill(row_.begin(), row_.end(), blank_);
    }
  }

  PictureBuilder& builder_;
  int64_t width_;
  int64_t height_;
  Rgb blank_;
  std::vector<Rgb> row_;
  int64_t r_ = 0;  // stored row, 0 at the bottom
  int64_t x_ = 0;
  bool need_ = false;
};

// An absolute run of `count` pixels, padded to a 16-bit boundary.
void ReadAbsoluteRun(ByteStream& in, const BmpInfo& info, int count,
                     RleRows& rows) {
  const auto& pal = info.palette;
  int bytes;
  if (info.coding == Coding::kRle24) {
    bytes = count * 3;
    for (int i = 0; i < count; ++i) rows.Put(NextRgb(in, NextByte(in)));
  } else if (info.coding == Coding::kRle4) {
    bytes = (count + 1) / 2;
    for (int i = 0; i < bytes; ++i) {
      const int b = NextByte(in);
      rows.Put(pal[b >> 4]);
      if (2 * i + 1 < count) rows.Put(pal[b & 15]);
    }
  } else {
    bytes = count;
    for (int i = 0; i < bytes; ++i) rows.Put(pal[NextByte(in)]);
  }
  if (bytes & 1) NextByte(in);
}

// RLE8, RLE4 and OS/2's RLE24. The stream is read once, bottom row first;
// pixels it leaves out (delta moves, early ends of line or of the picture)
// take palette colour 0 (black for RLE24). Runs past the right edge are
// clipped. Every code takes at least two bytes of the stream, so a broken
// stream ends with its data.
LoadedPicture ReadRle(ByteSource& src, const BmpInfo& info, int step,
                      const SampleSink* sink) {
  const auto& pal = info.palette;
  PictureBuilder builder(info.width, info.height, step, /*bottom_up=*/true,
                         sink);
  auto in = std::make_unique<ByteStream>(src, info.data_offset);
  RleRows rows(builder, info);
  while (!rows.done()) {
    const int count = NextByte(*in);
    const int code = NextByte(*in);
    if (count > 0) {
      if (info.coding == Coding::kRle24) {
        const Rgb c = NextRgb(*in, code);
        for (int i = 0; i < count; ++i) rows.Put(c);
      } else if (!rows.need()) {
        rows.Skip(count);
      } else if (info.coding == Coding::kRle4) {
        for (int i = 0; i < count; ++i) {
          rows.Put(pal[i & 1 ? code & 15 : code >> 4]);
        }
      } else {
        for (int i = 0; i < count; ++i) rows.Put(pal[code]);
      }
    } else if (code == 0) {
      rows.EndRow();
    } else if (code == 1) {
      rows.EndPicture();
    } else if (code == 2) {
      const int dx = NextByte(*in);
      const int dy = NextByte(*in);
      rows.Move(dx, dy);
    } else {
      ReadAbsoluteRun(*in, info, code, rows);
    }
  }
  return builder.Finish();
}

}  // namespace

LoadedPicture LoadBmp(ByteSource& source, int step, const SampleSink* sink) {
  const BmpInfo info = ReadHeaders(source);
  if (info.coding == Coding::kRle8 || info.coding == Coding::kRle4 ||
      info.coding == Coding::kRle24) {
    return ReadRle(source, info, step, sink);
  }
  return ReadUncompressed(source, info, step, sink);
}

}  // namespace vesk::picture_internal
