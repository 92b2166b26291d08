// Loading picture files (JPEG and BMP, and on request PNG, GIF, WebP, TIFF,
// HEIF, JPEG XL, AVIF and the JPEG preview of a camera RAW file) into what the
// rest of the program needs of a picture: its size, the colours on a sampling
// grid, and a small preview. Pictures stream through a few rows of memory
// wherever the format allows it; with a SampleSink not even the grid is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "base/rgb.h"
#include "picture/memory_budget.h"

namespace vesk {

// A small picture for the window (at most about 128 x 128, proportions kept).
struct Preview {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes, row by row
};

enum class PictureKind;

struct LoadedPicture {
  int64_t width = 0;
  int64_t height = 0;
  int step = 0;
  // The grid samples: rows y = 0, step, 2 step, ... < height, and in each the
  // columns x = 0, step, 2 step, ... < width, row by row. Empty for step 0,
  // and when the rows went to a SampleSink.
  std::vector<Rgb> samples;
  // The number of grid samples, held or handed to the sink.
  int64_t sample_count = 0;
  Preview preview;
  // Whether what was judged is the full-size JPEG preview a camera RAW file
  // embeds, not the file's own sensor data.
  bool embedded_preview = false;
  // The reader that decoded the file, as its first bytes chose it.
  std::optional<PictureKind> reader;
};

// The readers, one per file format. A file's first bytes decide which one
// reads it, whatever its name says.
enum class PictureKind {
  kJpeg,
  kBmp,
  kPng,
  kGif,
  kWebp,
  kTiff,
  kHeif,
  kJxl,
  kAvif,
  kRaw
};

// A set of readers.
class PictureKinds {
 public:
  constexpr PictureKinds() = default;
  constexpr PictureKinds(std::initializer_list<PictureKind> kinds) {
    for (PictureKind k : kinds) Add(k);
  }
  static constexpr PictureKinds All() {
    return {PictureKind::kJpeg, PictureKind::kBmp,  PictureKind::kPng,
            PictureKind::kGif,  PictureKind::kWebp, PictureKind::kTiff,
            PictureKind::kHeif, PictureKind::kJxl,  PictureKind::kAvif,
            PictureKind::kRaw};
  }
  constexpr void Add(PictureKind k) { bits_ |= Bit(k); }
  constexpr bool Has(PictureKind k) const { return (bits_ & Bit(k)) != 0; }
  constexpr bool operator==(const PictureKinds&) const = default;

 private:
  static constexpr uint32_t Bit(PictureKind k) {
    return uint32_t{1} << static_cast<int>(k);
  }
  uint32_t bits_ = 0;
};

struct LoadLimits {
  // Where a decoder takes the memory that grows with the picture's area
  // from (a multi-scan JPEG's coefficients, the needed pixels of an
  // interlaced PNG or GIF or of a row of TIFF tiles, a WebP, HEIF or AVIF
  // picture decoded whole, a TIFF strip or tile, a JPEG XL decoder's frame,
  // a camera RAW file and its preview); null: MemoryBudget::Shared(). A
  // picture that needs more than is free waits; one that needs more than
  // the whole budget fails as error 7.
  MemoryBudget* memory_budget = nullptr;
  // A progressive JPEG with more scans than this fails as error 481.
  int max_scans = 1000;
  // The readers that may read the file. A file that only another reader
  // knows fails as error 481. The default is the two formats every run has
  // always read.
  PictureKinds kinds = {PictureKind::kJpeg, PictureKind::kBmp};
  // The folder a relative path is opened in (openat's descriptor): a run
  // opens its pictures through the folder it holds open, whatever the
  // folder's depth. AT_FDCWD (-100): the working directory.
  int folder_fd = -100;
  // Whether the load makes the preview. Where nobody shows it (the command
  // line) it is left out: the result's preview is then empty, and the
  // readers skip the rows and columns only the preview reads, which on a
  // small picture is most of its pixels at a coarse grid. The grid samples
  // are the same either way.
  bool preview = true;
};

// Loads the picture file at `path` (recognised by content, not by name)
// and samples it every `step` pixels (step 0: no samples, preview only).
// Throws VeskError: 481 when the file holds no loadable picture, 7 when it
// cannot be decoded within the whole memory budget (see LoadLimits), or a file
// error number when it cannot be read. The grid is held whole, so one of
// more than 2^27 samples (400 MB) is refused as 481 too; a SampleSink, below,
// takes a grid of any size.
LoadedPicture LoadPicture(const std::filesystem::path& path, int step,
                          const LoadLimits& limits = {});

// The same for a picture held in memory.
LoadedPicture LoadPictureFromMemory(std::span<const uint8_t> data, int step,
                                    const LoadLimits& limits = {});

// Receives the grid samples one grid row at a time: the columns x = 0, step,
// 2 step, ... of one row y. The span is valid only during the call.
using SampleSink = std::function<void(std::span<const Rgb> grid_row)>;

// The same, handing each grid row to `sink` as it is decoded instead of
// holding it: the result's samples stay empty, and the memory used does not
// grow with the picture. The sink sees every grid row exactly once, in the
// order the file stores them (bottom row first in a bottom-up BMP). An
// exception thrown by the sink ends the load and passes through.
LoadedPicture LoadPicture(const std::filesystem::path& path, int step,
                          const SampleSink& sink,
                          const LoadLimits& limits = {});
LoadedPicture LoadPictureFromMemory(std::span<const uint8_t> data, int step,
                                    const SampleSink& sink,
                                    const LoadLimits& limits = {});

}  // namespace vesk
