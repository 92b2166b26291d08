// BMP files made by the tests themselves: whatever the headers declare, so
// that hostile files can be made as well as good ones.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/rgb.h"
#include "tests/support/files.h"

namespace vesk::test_support {

// The 14-byte file header and the 40-byte info header of a BMP whose
// `palette` (4 bytes per entry: blue, green, red, unused) follows them and
// whose `pixel_bytes` bytes of pixel data follow the palette.
Bytes BmpHeaders(int32_t width, int32_t height, int bits, uint32_t compression,
                 const Bytes& palette, uint64_t pixel_bytes);

// A whole BMP file: the headers above, `palette`, and `pixels` as stored
// (rows bottom-up unless the height is negative).
Bytes MakeBmp(int32_t width, int32_t height, int bits, uint32_t compression,
              const Bytes& palette, const Bytes& pixels);

// The palette of 2^bits greys from black to white.
Bytes GreyPalette(int bits);

// A 24-bit bottom-up BMP of one colour.
Bytes SolidBmp(int width, int height, Rgb colour);

// An 8-bit bottom-up BMP of `width` x `height` whose left `left_columns`
// columns are `left` and the others `right`, written a row at a time, so that
// a picture of any size costs one row of memory. Throws std::runtime_error
// when the file cannot be written.
void WriteTwoColourBmp(const std::filesystem::path& path, uint32_t width,
                       uint32_t height, uint32_t left_columns, Rgb left,
                       Rgb right);

}  // namespace vesk::test_support
