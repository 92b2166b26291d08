// A picture's sampling grid drawn so that a user sees why it was judged as
// it was: every grid point marked skin or not skin at one PermitLevel. The
// tuning window's large view draws its marks with it, and vesk-cli --explain
// and the tuning window's export write it as a small PNG.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/rgb.h"
#include "picture/picture.h"

namespace vesk {

// The grid points of one picture: rows y = 0, step, 2 step, ... and in each
// the columns x = 0, step, ..., row by row, as LoadPicture holds them.
struct SampleGrid {
  int64_t width = 0;  // of the picture
  int64_t height = 0;
  int step = 1;
  int64_t cols = 0;
  int64_t rows = 0;
  // LowestSkinLevel of each point: it counts as skin at every PermitLevel
  // from that one up.
  std::vector<uint8_t> lowest;
  // The colour sampled at each point; may be empty (only the marks drawn).
  std::vector<Rgb> colours;
};

// The grid of `picture`, its colours kept when `keep_colours`.
SampleGrid GridOf(const LoadedPicture& picture, bool keep_colours);

// The points counted as skin at `permit_level`.
int64_t SkinPoints(const SampleGrid& grid, int permit_level);

// Straight (not premultiplied) RGBA, row by row.
struct MarkedRaster {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// The colours of the marks. A point's cell is tinted when it counts as skin;
// from 3 pixels a cell up, the point itself is a dot: white on skin, black
// elsewhere, so that both kinds can be told apart and counted.
inline constexpr Rgb kSkinTint{255, 0, 200};
inline constexpr uint8_t kSkinTintAlpha = 150;
inline constexpr Rgb kSkinDot{255, 255, 255};
inline constexpr Rgb kOtherDot{0, 0, 0};
inline constexpr int kLeastDottedCell = 3;

// The pixels a side of one grid cell takes so that the grid's longer side
// fits in about `longest_side` pixels: from 1 up to `largest_cell`.
int CellSideFor(const SampleGrid& grid, int longest_side, int largest_cell);

// The grid at `cell` pixels a point, the point in the middle of its cell:
// each cell the point's colour (transparent where the grid holds none),
// tinted when it counts as skin at `permit_level`, and its dot. Point (c, r)
// has its dot's middle pixel at (c * cell + cell / 2, r * cell + cell / 2).
MarkedRaster DrawSampleMarks(const SampleGrid& grid, int permit_level,
                             int cell);

// Writes `raster` as an 8-bit RGBA PNG at `path` (replacing what is there).
// Throws VeskError with the file's error when it cannot.
void WritePng(const MarkedRaster& raster, const std::filesystem::path& path);

}  // namespace vesk
