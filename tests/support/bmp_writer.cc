/*
 * Assembles BMP images from a header block that BmpHeaders lays out field by field through Put16
 * and Put32. MakeBmp appends ready-made pixel bytes to it, and SolidBmp prepares such bytes for
 * one colour. WriteTwoColourBmp instead writes one prepared row to disk again and again. Sizes and
 * pixel data are not compared, so a caller can declare a picture its bytes do not match.
 */
#include "tests/support/bmp_writer.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vesk::test_support {
namespace {

// Low byte first, as BMP stores its numbers; bits above the lower 16 are dropped.
void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(Bytes& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

Bytes BmpHeaders(int32_t width, int32_t height, int bits, uint32_t compression,
                 const Bytes& palette, uint64_t pixel_bytes) {
  Bytes out;
  const uint32_t offset = 14 + 40 + static_cast<uint32_t>(palette.size());
  out.push_back('B');
  out.push_back('M');
  Put32(out, static_cast<uint32_t>(offset + pixel_bytes));
  Put32(out, 0);
  Put32(out, offset);
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(width));
  // A negative height keeps its two's complement bits, which mark the rows as top-down.
  Put32(out, static_cast<uint32_t>(height));
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(bits));
  Put32(out, compression);
  Put32(out, static_cast<uint32_t>(pixel_bytes));
  Put32(out, 2835);  // 72 dots per inch
  Put32(out, 2835);
  Put32(out, static_cast<uint32_t>(palette.size() / 4));
  Put32(out, 0);
  out.insert(out.end(), palette.begin(), palette.end());
  return out;
}

Bytes MakeBmp(int32_t width, int32_t height, int bits, uint32_t compression,
              const Bytes& palette, const Bytes& pixels) {
  Bytes out =
      BmpHeaders(width, height, bits, compression, palette, pixels.size());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

Bytes GreyPalette(int bits) {
  const size_t entries = size_t{1} << bits;
  Bytes palette(entries * 4, 0);
  for (size_t i = 0; i < entries; ++i) {
    // Needs `bits` of at least 1, since a single entry would divide by zero; with 4 bits, entry 1
    // becomes 255 / 15 = 17.
    const auto grey = static_cast<uint8_t>(i * 255 / (entries - 1));
    palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = grey;
  }
  return palette;
}

Bytes SolidBmp(int width, int height, Rgb colour) {
  // Rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and takes 16.
  const size_t row = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  Bytes pixels(row * static_cast<size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &pixels[y * row + static_cast<size_t>(x) * 3];
      p[0] = colour.b, p[1] = colour.g, p[2] = colour.r;
    }
  }
  return MakeBmp(width, height, 24, 0, {}, pixels);
}

void WriteTwoColourBmp(const std::filesystem::path& path, uint32_t width,
                       uint32_t height, uint32_t left_columns, Rgb left,
                       Rgb right) {
  // Palette entry 0 is the right-hand colour, entry 1 the left-hand one.
  const Bytes palette = {right.b, right.g, right.r, 0,
                         left.b,  left.g,  left.r,  0};
  Bytes row((size_t{width} + 3) / 4 * 4, 0);
  // The clamp keeps the fill inside the row when `left_columns` exceeds the width.
  std::fill(row.begin(), row.begin() + std::min(left_columns, width), 1);
  const Bytes head =
      BmpHeaders(static_cast<int32_t>(width), static_cast<int32_t>(height), 8,
                 0, palette, uint64_t{row.size()} * height);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
  for (uint32_t y = 0; ok && y < height; ++y) {
    ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  // fclose is tested first so that the file is closed after a failed write too, and an error in
  // flushing buffered data still counts.
  if (std::fclose(f) != 0 || !ok) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace vesk::test_support
