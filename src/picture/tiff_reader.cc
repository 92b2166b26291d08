// TIFF through libtiff, the first page only. Grey (black or white is zero),
// palette, RGB and CMYK pictures of 1, 2, 4, 8 and 16 bits per sample, in
// strips or tiles, with the samples interleaved or in planes, under any
// compression the library decodes; YCbCr held as JPEG is turned into RGB by
// the library. CMYK (ink: 0 is none) is turned into RGB as the JPEG reader
// turns Adobe CMYK, R = (255 - C) * (255 - K) / 255 rounded. What the strip
// path cannot take apart itself, old-style JPEG and YCbCr outside JPEG, is
// read through the library's RGBA interface, as tiff2rgba reads it, a strip
// or a row of tiles at a time.
// Extra samples (alpha) are dropped and the colours taken as stored. Samples
// of other widths than 8 bits are scaled to 0..255 rounded to nearest
// (v * 255 / max, the rule of the BMP reader; for 16 bits that is the
// reduction of ImageMagick and of libtiff's own RGBA interface). Palette
// entries, 16 bits each, give their high byte, as libtiff's RGBA interface
// and Pillow take them.
//
// Uncompressed strips are read only at the needed rows. Compressed strips
// with no needed row are never decoded; the others are decoded whole when
// small, else row by row. Tiles are read a row of tiles at a time, one tile
// in memory, keeping only the needed pixels of that row of tiles. Pictures
// with their samples in planes read whole strips, one per plane. A strip or
// a tile may be as large as the picture, so every buffer of a load (ours,
// and the library's copy of the coded data) is taken from the memory budget
// before the first is allocated.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "picture/jpeg/jpeg_grid.h"
#include "picture/needed_pixels.h"
#include "picture/picture_internal.h"

namespace vesk::picture_internal {
namespace {

// No real picture is longer than this on a side (the bound of the BMP
// reader); it keeps one row of the grid small whatever a header says.
constexpr int64_t kMaxSide = int64_t{1} << 24;

// The most planes a picture has that is read: CMYK and its alpha.
constexpr int kMaxPlanes = 5;

struct TiffInput {
  ByteSource* source = nullptr;
  uint64_t position = 0;
  std::exception_ptr error;
  std::string failure;  // the library's last error: the one that decided
};

tmsize_t ReadProc(thandle_t handle, void* dst, tmsize_t n) {
  auto* in = static_cast<TiffInput*>(handle);
  if (n < 0) return -1;
  try {
    const size_t got =
        in->source->ReadAt(in->position, dst, static_cast<size_t>(n));
    in->position += got;
    return static_cast<tmsize_t>(got);
  } catch (...) {
    in->error = std::current_exception();
    return -1;
  }
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* in = static_cast<TiffInput*>(handle);
  switch (whence) {
    case SEEK_SET:
      in->position = offset;
      break;
    case SEEK_CUR:
      in->position += offset;
      break;
    case SEEK_END:
      in->position = in->source->Size() + offset;
      break;
    default:
      return static_cast<toff_t>(-1);
  }
  return in->position;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) {
  return static_cast<TiffInput*>(handle)->source->Size();
}
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

int OnError(TIFF*, void* user, const char* module, const char* format,
            va_list args) {
  // The last error is the one the failing call met; earlier ones are often
  // complaints about a tag the picture does not need.
  auto* in = static_cast<TiffInput*>(user);
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  in->failure = std::string(module ? module : "TIFF") + ": " + text;
  return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// How one pixel's colour is made from its samples.
struct Layout {
  enum class Colour { kGrey, kGreyInverted, kPalette, kRgb, kCmyk } colour;
  int bits = 8;
  int samples = 1;      // per pixel, in a row of interleaved samples
  bool planes = false;  // one plane per sample
  int channels = 1;     // 1 for grey and palette, 3 for RGB, 4 for CMYK
  // Colours premultiplied by the alpha sample that follows them: divided
  // back, as the reference decoders do, so that the colours are those the
  // file means whichever way it stores them.
  bool associated_alpha = false;
  std::vector<uint8_t> palette_r, palette_g, palette_b;
};

// v * 255 / max rounded, for max = 2^bits - 1. Exact multiples for fewer
// than 8 bits, and a division by a constant for 16, which the compiler
// turns into a multiplication.
inline uint8_t Scale(uint32_t v, uint32_t max) {
  switch (max) {
    case 1:
      return static_cast<uint8_t>(v * 255);
    case 3:
      return static_cast<uint8_t>(v * 85);
    case 15:
      return static_cast<uint8_t>(v * 17);
    case 255:
      return static_cast<uint8_t>(v);
    case 65535:
      return Round16To8(v);
    default:
      return static_cast<uint8_t>((v * uint64_t{255} + max / 2) / max);
  }
}

// The value of sample `index` of a row of packed samples of `bits` bits.
inline uint32_t SampleAt(const uint8_t* row, int bits, int64_t index) {
  switch (bits) {
    case 8:
      return row[index];
    case 16:
      return reinterpret_cast<const uint16_t*>(row)[index];
    default: {
      const int64_t bit = index * bits;
      const int shift = 8 - bits - static_cast<int>(bit % 8);
      return (row[bit / 8] >> shift) & ((1u << bits) - 1);
    }
  }
}

// Makes colours from rows of samples: one row of interleaved samples, or one
// row per plane.
class Colours {
 public:
  explicit Colours(const Layout& layout)
      : layout_(layout), max_((uint32_t{1} << layout.bits) - 1) {}

  Rgb operator()(const uint8_t* const* rows, int64_t x) const {
    const int bits = layout_.bits;
    auto raw = [&](int s) {
      return layout_.planes ? SampleAt(rows[s], bits, x)
                            : SampleAt(rows[0], bits, x * layout_.samples + s);
    };
    uint32_t alpha = max_;
    if (layout_.associated_alpha) alpha = raw(layout_.channels);
    auto sample = [&](int s) {
      const uint32_t v = raw(s);
      if (alpha == max_) return v;
      if (alpha == 0) return uint32_t{0};
      return static_cast<uint32_t>(
          std::min<uint64_t>(max_, uint64_t{v} * max_ / alpha));
    };
    switch (layout_.colour) {
      case Layout::Colour::kGrey: {
        const uint8_t v = Scale(sample(0), max_);
        return Rgb{v, v, v};
      }
      case Layout::Colour::kGreyInverted: {
        const uint8_t v = Scale(max_ - sample(0), max_);
        return Rgb{v, v, v};
      }
      case Layout::Colour::kPalette: {
        const uint32_t i = sample(0);
        return Rgb{layout_.palette_r[i], layout_.palette_g[i],
                   layout_.palette_b[i]};
      }
      case Layout::Colour::kCmyk: {
        const unsigned k = 255u - Scale(sample(3), max_);
        return Rgb{InkTimesKey(255u - Scale(sample(0), max_), k),
                   InkTimesKey(255u - Scale(sample(1), max_), k),
                   InkTimesKey(255u - Scale(sample(2), max_), k)};
      }
      case Layout::Colour::kRgb:
        break;
    }
    return Rgb{Scale(sample(0), max_), Scale(sample(1), max_),
               Scale(sample(2), max_)};
  }

 private:
  const Layout& layout_;
  uint32_t max_;
};

Layout ReadLayout(TIFF* tif) {
  uint16_t bits = 1, samples = 1, photometric = 0, planar = 1, format = 1,
           compression = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
    ThrowNoPicture("TIFF without a photometric interpretation");
  }
  if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) {
    ThrowNoPicture("TIFF samples that are not unsigned integers");
  }
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    ThrowNoPicture("unsupported TIFF bits per sample");
  }
  Layout layout;
  layout.bits = bits;
  layout.samples = samples;
  layout.planes = planar == PLANARCONFIG_SEPARATE && samples > 1;
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
    // The JPEG codec gives RGB, as any JPEG reader would show it.
    if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
      ThrowNoPicture("TIFF JPEG colour conversion refused");
    }
    photometric = PHOTOMETRIC_RGB;
  }
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
      layout.colour = Layout::Colour::kGrey;
      break;
    case PHOTOMETRIC_MINISWHITE:
      layout.colour = Layout::Colour::kGreyInverted;
      break;
    case PHOTOMETRIC_RGB:
      layout.colour = Layout::Colour::kRgb;
      layout.channels = 3;
      if (bits < 8) ThrowNoPicture("unsupported TIFF RGB bits per sample");
      break;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inks = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
      if (inks != INKSET_CMYK) ThrowNoPicture("TIFF inks other than CMYK");
      layout.colour = Layout::Colour::kCmyk;
      layout.channels = 4;
      if (bits < 8) ThrowNoPicture("unsupported TIFF CMYK bits per sample");
      break;
    }
    case PHOTOMETRIC_PALETTE: {
      layout.colour = Layout::Colour::kPalette;
      uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
      if (bits > 8 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
        ThrowNoPicture("TIFF palette missing");
      }
      const size_t n = size_t{1} << bits;
      for (size_t i = 0; i < n; ++i) {
        layout.palette_r.push_back(static_cast<uint8_t>(r[i] >> 8));
        layout.palette_g.push_back(static_cast<uint8_t>(g[i] >> 8));
        layout.palette_b.push_back(static_cast<uint8_t>(b[i] >> 8));
      }
      break;
    }
    default:
      ThrowNoPicture("unsupported TIFF photometric interpretation");
  }
  if (samples < layout.channels) ThrowNoPicture("TIFF samples missing");
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  if (samples > layout.channels &&
      TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) &&
      extra_count > 0 && extra[0] == EXTRASAMPLE_ASSOCALPHA &&
      layout.colour != Layout::Colour::kPalette) {
    layout.associated_alpha = true;
  }
  return layout;
}

// Why a strip or tile failed in plain words: the picture data ends early
// when the strip or tile reaches past the end of the file, or the library
// met the end of its data; else it cannot be decoded. The library's own
// words follow (see LoadTiff).
[[noreturn]] void FailData(TIFF* tif, uint32_t strile) {
  const auto* in = static_cast<const TiffInput*>(TIFFClientdata(tif));
  const uint64_t file_size = in->source->Size();
  const std::string& library_text = in->failure;
  int error = 0;
  const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, strile, &error);
  const uint64_t count =
      error != 0 ? 0 : TIFFGetStrileByteCountWithErr(tif, strile, &error);
  const bool past_end =
      error == 0 && (offset > file_size || count > file_size - offset);
  const bool library_ran_out =
      library_text.find("Read error") != std::string::npos ||
      library_text.find("Not enough data") != std::string::npos ||
      library_text.find("Premature end") != std::string::npos;
  std::string why = past_end || library_ran_out
                        ? "the picture data ends early"
                        : "the picture data cannot be decoded";
  if (!library_text.empty()) why += ": " + library_text;
  ThrowNoPicture(why);
}

// The size of a row, strip or tile, refused when the library could not
// work it out (it overflowed, or the fields make no sense).
uint64_t BufferSize(tmsize_t size) {
  if (size <= 0) ThrowNoPicture("TIFF strip or tile too large");
  return static_cast<uint64_t>(size);
}

// The most the library holds of one strip's or tile's coded data, which it
// reads whole into a buffer of its own: the largest byte count, never more
// than the file holds.
uint64_t LargestCodedChunk(TIFF* tif, uint64_t file_size) {
  const uint32_t n =
      TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t most = 0;
  for (uint32_t i = 0; i < n && most < file_size; ++i) {
    int error = 0;
    const uint64_t count = TIFFGetStrileByteCountWithErr(tif, i, &error);
    // Past the end of the file's table: those are never read either.
    if (error != 0) break;
    most = std::max(most, count);
  }
  return std::min(most, file_size);
}

// The largest Deflate strip decoded whole into a buffer of its own: libtiff
// hands whole strips to libdeflate, several times faster than zlib's row
// by row. Other strips, and larger ones, are decoded row by row through one
// row of memory, which stops at the strip's last needed row.
constexpr tmsize_t kWholeStrip = tmsize_t{4} << 20;

int64_t RowsPerStrip(TIFF* tif, int64_t height) {
  uint32_t rows_per_strip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  return std::clamp<int64_t>(rows_per_strip, 1, height);
}

// The last needed row of rows [y0, y1), or -1.
int64_t LastNeededRow(const PictureBuilder& b, int64_t y0, int64_t y1) {
  for (int64_t y = y1 - 1; y >= y0; --y) {
    if (b.NeedsRow(y)) return y;
  }
  return -1;
}

// Uncompressed strips: only the needed rows are read, straight from the
// file, as the library would copy them.
void ReadRawRows(TIFF* tif, ByteSource& source, const Layout& layout,
                 PictureBuilder& b, const Colours& colours,
                 MemoryBudget& budget) {
  const int64_t strip_rows = RowsPerStrip(tif, b.height());
  const tmsize_t size = TIFFScanlineSize(tif);
  const MemoryBudget::Hold memory = budget.Take(BufferSize(size) + 8);
  uint16_t fill_order = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill_order);
  const bool swap = layout.bits == 16 && TIFFIsByteSwapped(tif);
  std::vector<uint8_t> row(static_cast<size_t>(size) + 8);
  const uint8_t* rows[1] = {row.data()};
  for (int64_t y = 0; y < b.height(); ++y) {
    if (!b.NeedsRow(y)) continue;
    const auto strip = static_cast<uint32_t>(y / strip_rows);
    int error = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, strip, &error);
    const uint64_t count =
        error ? 0 : TIFFGetStrileByteCountWithErr(tif, strip, &error);
    const uint64_t within = static_cast<uint64_t>(y % strip_rows) * size;
    if (error || within + size > count ||
        source.ReadAt(offset + within, row.data(), static_cast<size_t>(size)) <
            static_cast<size_t>(size)) {
      ThrowNoPicture("the picture data ends early");
    }
    if (fill_order == FILLORDER_LSB2MSB) TIFFReverseBits(row.data(), size);
    if (swap) {
      TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(row.data()), size / 2);
    }
    b.AddRow(y, [&](int64_t x) { return colours(rows, x); });
  }
}

// Compressed strips: those holding a needed row are decoded, small Deflate
// ones whole, others row by row up to the last needed one (most codecs
// cannot skip rows inside a strip). Strips with no needed row are passed
// over.
void ReadStrips(TIFF* tif, PictureBuilder& b, const Colours& colours,
                MemoryBudget& budget, uint64_t file_size) {
  const int64_t strip_rows = RowsPerStrip(tif, b.height());
  const tmsize_t row_size = TIFFScanlineSize(tif);
  const tmsize_t strip_size = TIFFStripSize(tif);
  BufferSize(row_size);
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const bool deflate = compression == COMPRESSION_ADOBE_DEFLATE ||
                       compression == COMPRESSION_DEFLATE;
  const bool whole = deflate && strip_size > 0 && strip_size <= kWholeStrip;
  const MemoryBudget::Hold memory =
      budget.Take(BufferSize(whole ? strip_size : row_size) + 8 +
                  LargestCodedChunk(tif, file_size));
  std::vector<uint8_t> buffer(
      static_cast<size_t>(whole ? strip_size : row_size) + 8);
  const uint8_t* rows[1] = {buffer.data()};
  for (int64_t y0 = 0; y0 < b.height(); y0 += strip_rows) {
    const int64_t y1 = std::min(y0 + strip_rows, b.height());
    const int64_t last = LastNeededRow(b, y0, y1);
    if (last < 0) continue;
    if (whole) {
      const auto strip = static_cast<uint32_t>(y0 / strip_rows);
      const tmsize_t got = TIFFReadEncodedStrip(tif, strip, buffer.data(), -1);
      if (got < (y1 - y0) * row_size) FailData(tif, strip);
    }
    for (int64_t y = y0; y <= last; ++y) {
      if (whole) {
        rows[0] = buffer.data() + (y - y0) * row_size;
      } else if (TIFFReadScanline(tif, buffer.data(), static_cast<uint32_t>(y),
                                  0) < 0) {
        FailData(tif, static_cast<uint32_t>(y / strip_rows));
      }
      if (b.NeedsRow(y)) {
        b.AddRow(y, [&](int64_t x) { return colours(rows, x); });
      }
    }
  }
}

// Samples in planes: each strip of rows is one strip per plane.
void ReadStripsOfPlanes(TIFF* tif, const Layout& layout, PictureBuilder& b,
                        const Colours& colours, MemoryBudget& budget,
                        uint64_t file_size) {
  uint32_t rows_per_strip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  rows_per_strip = std::max<uint32_t>(
      1, static_cast<uint32_t>(std::min<int64_t>(rows_per_strip, b.height())));
  const tmsize_t size = TIFFStripSize(tif);
  const uint32_t strips_per_plane =
      static_cast<uint32_t>((b.height() + rows_per_strip - 1) / rows_per_strip);
  const int plane_count = layout.channels + (layout.associated_alpha ? 1 : 0);
  const MemoryBudget::Hold memory =
      budget.Take((BufferSize(size) + 8) * static_cast<uint64_t>(plane_count) +
                  LargestCodedChunk(tif, file_size));
  std::vector<std::vector<uint8_t>> planes(plane_count);
  const uint8_t* rows[kMaxPlanes] = {};
  const tmsize_t row_bytes = TIFFScanlineSize(tif);
  for (uint32_t strip = 0; strip < strips_per_plane; ++strip) {
    const int64_t y0 = int64_t{strip} * rows_per_strip;
    const int64_t y1 = std::min<int64_t>(y0 + rows_per_strip, b.height());
    bool needed = false;
    for (int64_t y = y0; y < y1 && !needed; ++y) needed = b.NeedsRow(y);
    if (!needed) continue;
    for (int s = 0; s < plane_count; ++s) {
      planes[s].resize(static_cast<size_t>(size) + 8);
      const uint32_t strile = strip + s * strips_per_plane;
      if (TIFFReadEncodedStrip(tif, strile, planes[s].data(), size) < 0) {
        FailData(tif, strile);
      }
    }
    for (int64_t y = y0; y < y1; ++y) {
      if (!b.NeedsRow(y)) continue;
      for (int s = 0; s < plane_count; ++s) {
        rows[s] = planes[s].data() + (y - y0) * row_bytes;
      }
      b.AddRow(y, [&](int64_t x) { return colours(rows, x); });
    }
  }
}

// The most the needed pixels of one row of tiles hold.
uint64_t LargestBand(const PictureBuilder& b, int64_t tile_height) {
  uint64_t most = 0;
  for (int64_t y0 = 0; y0 < b.height(); y0 += tile_height) {
    most = std::max(most, NeededPixelsBytes(b, y0, y0 + tile_height));
  }
  return most;
}

void ReadTiles(TIFF* tif, const Layout& layout, PictureBuilder& b,
               const Colours& colours, MemoryBudget& budget,
               uint64_t file_size) {
  uint32_t tile_width = 0, tile_height = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
  if (tile_width == 0 || tile_height == 0) ThrowNoPicture("TIFF tile empty");
  const tmsize_t size = TIFFTileSize(tif);
  const tmsize_t row_bytes = TIFFTileRowSize(tif);
  const int planes =
      layout.planes ? layout.channels + (layout.associated_alpha ? 1 : 0) : 1;
  const uint64_t band_bytes = LargestBand(b, tile_height);
  const MemoryBudget::Hold memory =
      budget.Take((BufferSize(size) + 8) * static_cast<uint64_t>(planes) +
                  LargestCodedChunk(tif, file_size) + band_bytes);
  std::vector<std::vector<uint8_t>> tiles(planes);
  for (auto& t : tiles) t.resize(static_cast<size_t>(size) + 8);
  const uint8_t* rows[kMaxPlanes] = {};
  for (int64_t y0 = 0; y0 < b.height(); y0 += tile_height) {
    const int64_t y1 = std::min<int64_t>(y0 + tile_height, b.height());
    bool needed = false;
    for (int64_t y = y0; y < y1 && !needed; ++y) needed = b.NeedsRow(y);
    if (!needed) continue;
    NeededPixels band(b, y0, y1, band_bytes);
    for (int64_t x0 = 0; x0 < b.width(); x0 += tile_width) {
      const int64_t x1 = std::min<int64_t>(x0 + tile_width, b.width());
      bool any_column = false;
      band.ForColumnsIn(x0, x1, [&](size_t, int64_t) { any_column = true; });
      if (!any_column) continue;
      for (int s = 0; s < planes; ++s) {
        const auto tx = static_cast<uint32_t>(x0);
        const auto ty = static_cast<uint32_t>(y0);
        const auto plane = static_cast<uint16_t>(s);
        if (TIFFReadTile(tif, tiles[s].data(), tx, ty, 0, plane) < 0) {
          FailData(tif, TIFFComputeTile(tif, tx, ty, 0, plane));
        }
      }
      for (int64_t y = y0; y < y1; ++y) {
        Rgb* out = band.Row(y);
        if (out == nullptr) continue;
        for (int s = 0; s < planes; ++s) {
          rows[s] = tiles[s].data() + (y - y0) * row_bytes;
        }
        band.ForColumnsIn(x0, x1, [&](size_t slot, int64_t x) {
          out[slot] = colours(rows, x - x0);
        });
      }
    }
    band.AddRowsTo(b);
  }
}

// Whether the strip path cannot take the samples apart and the library's
// RGBA interface is to: old-style JPEG, whose codec gives no rows of its
// own layout, and YCbCr outside JPEG, stored in sub-sampled blocks.
bool NeedsRgbaInterface(TIFF* tif) {
  uint16_t compression = COMPRESSION_NONE, photometric = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_OJPEG) return true;
  return TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) &&
         photometric == PHOTOMETRIC_YCBCR && compression != COMPRESSION_JPEG;
}

struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// Through the RGBA interface, as tiff2rgba reads the file, the rows as
// stored: a strip, or a row of tiles, at a time, only those holding a
// needed row.
void ReadThroughRgba(TIFF* tif, PictureBuilder& b, MemoryBudget& budget,
                     uint64_t file_size) {
  char message[1024] = "";
  TIFFRGBAImage image{};
  if (!TIFFRGBAImageOK(tif, message) ||
      !TIFFRGBAImageBegin(&image, tif, /*stop=*/0, message)) {
    ThrowNoPicture(std::string("unsupported TIFF: ") + message);
  }
  const std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&image);
  // No turning: every reader takes the rows as the file stores them.
  image.req_orientation = image.orientation;
  const bool tiled = TIFFIsTiled(tif) != 0;
  uint32_t band = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    if (band == 0) ThrowNoPicture("TIFF tile empty");
  } else {
    band = static_cast<uint32_t>(RowsPerStrip(tif, b.height()));
  }
  const int64_t rows = std::min<int64_t>(band, b.height());
  // The band in RGBA, and the library's decoded strip or row of tiles and
  // its coded data.
  const uint64_t band_bytes = static_cast<uint64_t>(b.width()) *
                              static_cast<uint64_t>(rows) * sizeof(uint32_t);
  const uint64_t chunk =
      BufferSize(tiled ? TIFFTileSize(tif) : TIFFStripSize(tif));
  const MemoryBudget::Hold memory =
      budget.Take(2 * band_bytes + chunk + LargestCodedChunk(tif, file_size));
  std::vector<uint32_t> raster(static_cast<size_t>(b.width() * rows));
  for (int64_t y0 = 0; y0 < b.height(); y0 += rows) {
    const int64_t y1 = std::min(y0 + rows, b.height());
    const int64_t last = LastNeededRow(b, y0, y1);
    if (last < 0) continue;
    image.row_offset = static_cast<int>(y0);
    image.col_offset = 0;
    if (!TIFFRGBAImageGet(&image, raster.data(),
                          static_cast<uint32_t>(b.width()),
                          static_cast<uint32_t>(y1 - y0))) {
      FailData(tif,
               tiled ? TIFFComputeTile(tif, 0, static_cast<uint32_t>(y0), 0, 0)
                     : TIFFComputeStrip(tif, static_cast<uint32_t>(y0), 0));
    }
    for (int64_t y = y0; y <= last; ++y) {
      if (!b.NeedsRow(y)) continue;
      const uint32_t* row = raster.data() + (y - y0) * b.width();
      b.AddRow(y, [row](int64_t x) {
        const uint32_t p = row[x];
        return Rgb{static_cast<uint8_t>(TIFFGetR(p)),
                   static_cast<uint8_t>(TIFFGetG(p)),
                   static_cast<uint8_t>(TIFFGetB(p))};
      });
    }
  }
}

}  // namespace

LoadedPicture LoadTiff(ByteSource& source, int step, const LoadLimits& limits,
                       const SampleSink* sink) {
  TiffInput input;
  input.source = &source;
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(
      TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &input);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &input);
  // No single buffer of the library may pass the whole memory budget: a
  // header that declares huge strips fails instead of allocating them.
  MemoryBudget& budget = BudgetOf(limits);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                      static_cast<tmsize_t>(std::min<uint64_t>(
                                          budget.bytes(), uint64_t{1} << 62)));
  // "m": no memory mapping, so the file is read only where it is needed.
  std::unique_ptr<TIFF, TiffCloser> tif(
      TIFFClientOpenExt("TIFF", "rm", &input, ReadProc, WriteProc, SeekProc,
                        CloseProc, SizeProc, NoMap, NoUnmap, options.get()));
  if (!tif) {
    if (input.error) std::rethrow_exception(input.error);
    ThrowNoPicture("TIFF cannot be opened" +
                   (input.failure.empty() ? "" : ": " + input.failure));
  }
  try {
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height)) {
      ThrowNoPicture("TIFF without a size");
    }
    if (width > kMaxSide || height > kMaxSide) {
      ThrowNoPicture("TIFF size out of range");
    }
    const uint64_t file_size = source.Size();
    if (NeedsRgbaInterface(tif.get())) {
      PictureBuilder b(width, height, step, /*bottom_up=*/false, sink);
      ReadThroughRgba(tif.get(), b, budget, file_size);
      return b.Finish();
    }
    const Layout layout = ReadLayout(tif.get());
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    const Colours colours(layout);
    PictureBuilder b(width, height, step, /*bottom_up=*/false, sink);
    if (TIFFIsTiled(tif.get())) {
      ReadTiles(tif.get(), layout, b, colours, budget, file_size);
    } else if (layout.planes) {
      ReadStripsOfPlanes(tif.get(), layout, b, colours, budget, file_size);
    } else if (compression == COMPRESSION_NONE) {
      ReadRawRows(tif.get(), source, layout, b, colours, budget);
    } else {
      ReadStrips(tif.get(), b, colours, budget, file_size);
    }
    return b.Finish();
  } catch (const VeskError&) {
    // A file error met by the library comes before what it made of it.
    if (input.error) std::rethrow_exception(input.error);
    throw;
  }
}

}  // namespace vesk::picture_internal
