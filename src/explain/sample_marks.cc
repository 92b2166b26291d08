/*
 * Reduces a picture's samples to the lowest level at which each counts as skin, then counts, draws
 * and saves them. Because GridOf does the colour work once, SkinPoints and DrawSampleMarks need
 * only a comparison per point, and can be called again for another level on the same grid.
 * CellSideFor picks the cell size for DrawSampleMarks, whose raster WritePng stores.
 */
#include "explain/sample_marks.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/error.h"
#include "classify/level_tally.h"

namespace vesk {

SampleGrid GridOf(const LoadedPicture& picture, bool keep_colours) {
  SampleGrid grid;
  grid.width = picture.width;
  grid.height = picture.height;
  grid.step = std::max(1, picture.step);
  // Counts the points at 0, step, 2 step and so on below the width: a width of 10 and a step of 4
  // give 9 / 4 + 1 = 3, at x = 0, 4 and 8.
  grid.cols = picture.width > 0 ? (picture.width - 1) / grid.step + 1 : 0;
  grid.rows = picture.height > 0 ? (picture.height - 1) / grid.step + 1 : 0;
  grid.lowest.reserve(picture.samples.size());
  for (const Rgb& c : picture.samples) {
    grid.lowest.push_back(static_cast<uint8_t>(LowestSkinLevel(c)));
  }
  if (keep_colours) grid.colours = picture.samples;
  return grid;
}

int64_t SkinPoints(const SampleGrid& grid, int permit_level) {
  return std::count_if(grid.lowest.begin(), grid.lowest.end(),
                       [permit_level](uint8_t l) { return l <= permit_level; });
}

int CellSideFor(const SampleGrid& grid, int longest_side, int largest_cell) {
  // The 1 in the list keeps an empty grid from dividing by zero. A side of 900 over 200 points
  // gives 4 pixels; 100 over 300 gives 0, raised to 1, so the drawing is then larger than asked.
  const int64_t longer = std::max<int64_t>({grid.cols, grid.rows, 1});
  return static_cast<int>(
      std::clamp<int64_t>(longest_side / longer, 1, std::max(1, largest_cell)));
}

namespace {

// Does not check its bounds: x and y must lie within the raster.
void Put(MarkedRaster& raster, int64_t x, int64_t y, Rgb c, uint8_t alpha) {
  uint8_t* p = &raster.rgba[static_cast<size_t>((y * raster.width + x) * 4)];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = alpha;
}

// `over` at `alpha` laid on `under` (opaque).
Rgb Blend(Rgb under, Rgb over, int alpha) {
  auto mix = [alpha](int u, int o) {
    // Adding 127 rounds to the nearest value. Under 100, over 255 and alpha 150 give (38250 +
    // 10500 + 127) / 255 = 191.
    return static_cast<uint8_t>((o * alpha + u * (255 - alpha) + 127) / 255);
  };
  return {mix(under.r, over.r), mix(under.g, over.g), mix(under.b, over.b)};
}

}  // namespace

MarkedRaster DrawSampleMarks(const SampleGrid& grid, int permit_level,
                             int cell) {
  MarkedRaster raster;
  cell = std::max(1, cell);
  // A grid with fewer levels than points gives an empty raster, since the loops below index by row
  // and column.
  if (grid.cols <= 0 || grid.rows <= 0 ||
      static_cast<int64_t>(grid.lowest.size()) < grid.cols * grid.rows) {
    return raster;
  }
  raster.width = static_cast<int>(grid.cols * cell);
  raster.height = static_cast<int>(grid.rows * cell);
  raster.rgba.assign(static_cast<size_t>(raster.width) * raster.height * 4, 0);
  // Colours are used only when there is one for each level; otherwise cells stay transparent, and
  // skin is the tint at its own alpha.
  const bool coloured = grid.colours.size() == grid.lowest.size();
  // The dot: about a quarter of the cell, around its middle pixel.
  const int dot = cell >= kLeastDottedCell ? std::max(1, cell / 4) : 0;
  // A cell of 8 has a dot of 2 from pixel 3, covering 3 and 4; a cell of 3 has a dot of 1 at pixel
  // 1.
  const int dot_from = cell / 2 - dot / 2;
  for (int64_t r = 0; r < grid.rows; ++r) {
    for (int64_t c = 0; c < grid.cols; ++c) {
      const size_t i = static_cast<size_t>(r * grid.cols + c);
      const bool skin = grid.lowest[i] <= permit_level;
      Rgb fill = coloured ? grid.colours[i] : Rgb{};
      uint8_t alpha = coloured ? 255 : 0;
      if (skin) {
        fill = coloured ? Blend(fill, kSkinTint, kSkinTintAlpha) : kSkinTint;
        alpha = coloured ? 255 : kSkinTintAlpha;
      }
      for (int y = 0; y < cell; ++y) {
        for (int x = 0; x < cell; ++x) {
          const bool in_dot = dot > 0 && x >= dot_from && x < dot_from + dot &&
                              y >= dot_from && y < dot_from + dot;
          if (in_dot) {
            Put(raster, c * cell + x, r * cell + y, skin ? kSkinDot : kOtherDot,
                255);
          } else {
            Put(raster, c * cell + x, r * cell + y, fill, alpha);
          }
        }
      }
    }
  }
  return raster;
}

void WritePng(const MarkedRaster& raster, const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) ThrowErrno(errno, "cannot write " + path.string());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(raster.width);
  image.height = static_cast<png_uint_32>(raster.height);
  image.format = PNG_FORMAT_RGBA;
  const int written = png_image_write_to_stdio(
      &image, file, 0, raster.rgba.data(), raster.width * 4, nullptr);
  const std::string message = image.message;
  png_image_free(&image);
  const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
  const int error = errno;
  // The file is closed before either throw below, so no error path leaks the handle.
  const bool closed = std::fclose(file) == 0;
  if (written == 0) {
    throw VeskError(err::kDeviceIo,
                    "cannot write " + path.string() + ": " + message);
  }
  if (!flushed || !closed) ThrowErrno(error, "cannot write " + path.string());
}

}  // namespace vesk
