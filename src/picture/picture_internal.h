// What the picture readers share: the byte source they read from and the
// builder that turns arriving rows into grid samples and a preview.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace vesk::picture_internal {

// The largest picture we agree to look at: 2^32 pixels, about the largest
// JPEG there can be (65,500 x 65,500). A header declaring more fails at once.
inline constexpr int64_t kMaxPixels = int64_t{1} << 32;

// The most grid samples one picture may hold (400 MB of them): a 100-megapixel
// picture at step 1 fits. A grid beyond this could not be held, so the
// picture fails like one that cannot be loaded. Rows handed to a SampleSink
// are not held, and no such limit applies to them.
inline constexpr int64_t kMaxSamples = int64_t{1} << 27;

// The long side of the preview.
inline constexpr int kPreviewSide = 128;

[[noreturn]] void ThrowNoPicture(const std::string& why);

// Whether the load in progress on the calling thread makes a preview: its
// LoadLimits::preview, set for the length of the load, so that every reader
// and the builders they make follow it without being handed it (true
// outside a load, as for a builder a test makes itself).
bool PreviewsWanted();

// A 16-bit channel reduced to 8 bits rounded to nearest, v * 255 / 65535:
// libpng's accurate scaling, which 16-bit PNG files are read with, and so
// the reduction of every reader handed 16 bits by its library.
inline uint8_t Round16To8(uint32_t v) {
  return static_cast<uint8_t>((v * 255 + 32767) / 65535);
}

// Random-access reads from a file or from memory. A short count means the
// data ended; file errors throw VeskError with the errno mapping.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  virtual size_t ReadAt(uint64_t offset, void* dst, size_t n) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> data) : data_(data) {}
  uint64_t Size() const override { return data_.size(); }
  size_t ReadAt(uint64_t offset, void* dst, size_t n) override;
  std::span<const uint8_t> data() const { return data_; }

 private:
  std::span<const uint8_t> data_;
};

class FileSource final : public ByteSource {
 public:
  // Takes a file opened for reading; does not own it.
  FileSource(FILE* file, std::string name, uint64_t size)
      : file_(file), name_(std::move(name)), size_(size) {}
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, void* dst, size_t n) override;
  const std::string& name() const { return name_; }

 private:
  FILE* file_;
  std::string name_;
  uint64_t size_;
};

// Collects the grid samples (or hands each grid row to a sink) and the
// preview while rows arrive, in either top-down or bottom-up order (one order
// per picture). Every grid row must be given exactly once; other rows may be
// given or not.
//
// The preview is made only where the load in progress on this thread wants
// one (see PreviewsWanted); without it the builder needs only the grid
// rows and columns, and hands back an empty preview.
//
// The preview is the average of the grid samples in each preview cell when
// the grid has at least one sample per cell; otherwise (a sparse grid, or
// step 0) each preview pixel is the picture's pixel at the centre of its
// cell, so the readers need only a few extra rows and columns.
class PictureBuilder {
 public:
  // Throws 481 for a size outside 1..kMaxPixels. With a sink (not owned,
  // outliving the builder) the grid rows go to it in arrival order.
  PictureBuilder(int64_t width, int64_t height, int step, bool bottom_up,
                 const SampleSink* sink = nullptr);

  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  int step() const { return step_; }

  bool IsGridRow(int64_t y) const { return step_ > 0 && y % step_ == 0; }
  bool IsPreviewRow(int64_t y) const { return PreviewRowOf(y) >= 0; }
  bool NeedsRow(int64_t y) const { return IsGridRow(y) || IsPreviewRow(y); }

  // Columns the builder will read of a needed row (for readers that fetch
  // only part of a row): the grid columns, then the preview columns.
  int64_t grid_columns() const { return grid_cols_; }
  // The columns and rows the point-sampled preview reads, in increasing
  // order; empty when the preview is made of grid samples.
  const std::vector<int64_t>& preview_columns() const {
    return preview_src_cols_;
  }
  std::vector<int64_t> PreviewRows() const;

  // Calls f(x) for each column the builder reads of the rows it needs: the
  // grid columns, and the preview's when the preview is point-sampled.
  template <typename F>
  void ForEachColumnRead(F&& f) const {
    for (int64_t i = 0; i < grid_cols_; ++i) f(i * step_);
    if (!preview_from_grid_) {
      for (int64_t x : preview_src_cols_) f(x);
    }
  }

  // Takes row y; pixel_at(x) gives the colour of column x.
  template <typename PixelAt>
  void AddRow(int64_t y, PixelAt&& pixel_at);

  // The same for a row held whole, `row` giving every column of it: the
  // grid is taken a row at a time (at step 1 a sink is handed the row
  // itself), which is what a fine grid needs to cost little beside the
  // decoding.
  void AddWholeRow(int64_t y, const Rgb* row);

  LoadedPicture Finish();

 private:
  int PreviewRowOf(int64_t y) const;
  void StartGridRow(int64_t y);
  // Room for grid row y's samples: in the held grid, or the sink's row.
  Rgb* GridRowSpace();
  // Adds a grid row to the preview's cells (when the preview is made from
  // the grid): to per-column sums first, which go to the cells when the
  // row of cells changes, so that adding is a plain sum over the row.
  void AddToPreview(int64_t y, const Rgb* grid_row);
  void FlushColumnSums();

  int64_t width_;
  int64_t height_;
  int step_;
  bool bottom_up_;
  const SampleSink* sink_;
  int64_t grid_cols_ = 0;
  int64_t grid_rows_ = 0;
  int64_t grid_rows_seen_ = 0;
  int64_t grid_samples_ = 0;
  std::vector<Rgb> samples_;  // the grid, or the one row a sink is handed
  Preview preview_;
  bool preview_from_grid_ = false;
  // Preview from grid samples: the cell column of each grid column, and sums.
  std::vector<int> cell_of_grid_col_;
  std::vector<uint64_t> sums_;         // r, g, b, count per cell
  std::vector<uint16_t> column_sums_;  // r, g, b per grid column
  int64_t column_sums_cell_row_ = -1;
  int64_t column_sums_rows_ = 0;
  // Point-sampled preview: the picture column of each preview column.
  std::vector<int64_t> preview_src_cols_;
};

template <typename PixelAt>
void PictureBuilder::AddRow(int64_t y, PixelAt&& pixel_at) {
  if (IsGridRow(y)) {
    StartGridRow(y);
    Rgb* out = GridRowSpace();
    int64_t x = 0;
    for (int64_t i = 0; i < grid_cols_; ++i, x += step_) out[i] = pixel_at(x);
    if (preview_from_grid_) AddToPreview(y, out);
    if (sink_ != nullptr) {
      (*sink_)(std::span<const Rgb>(out, static_cast<size_t>(grid_cols_)));
    }
  }
  if (!preview_from_grid_) {
    int py = PreviewRowOf(y);
    if (py >= 0) {
      uint8_t* dst =
          preview_.rgb.data() + static_cast<size_t>(py) * preview_.width * 3;
      for (int px = 0; px < preview_.width; ++px) {
        Rgb c = pixel_at(preview_src_cols_[px]);
        dst[0] = c.r;
        dst[1] = c.g;
        dst[2] = c.b;
        dst += 3;
      }
    }
  }
}

// The budget a load takes from: the one its limits name, else the shared
// one.
MemoryBudget& BudgetOf(const LoadLimits& limits);

// At least what a NeededPixels over rows [first_row, end_row) of the
// builder's picture holds once every needed row has come: the bytes a
// reader takes from the budget before it makes one.
uint64_t NeededPixelsBytes(const PictureBuilder& b, int64_t first_row,
                           int64_t end_row);

// How the JPEG reader decodes: the grid route where it fits and pays
// (kChoose), always the library's full decode, or the grid route wherever
// the file allows it, at any step (for the tests and the fuzzer, which
// compare the two); kGridUnchecked is the last even where the check of the
// loaded library (GridRouteAvailable) failed, for that check itself.
enum class JpegRoute {
  kChoose,
  kFullDecode,
  kGridWherePossible,
  kGridUnchecked
};

// What a JPEG load did, for the same comparisons.
struct JpegRouteReport {
  bool grid_route = false;      // the grid route was taken
  bool fell_back = false;       // and left the picture to the full decode
  int64_t stopped_at_mcu = -1;  // see GridDecoder::stopped_at_mcu
};

// The readers. `source` is positioned nowhere in particular; each reads
// what it needs. `file` is non-null when the source is a file (the JPEG
// reader streams from it directly). `sink` as for PictureBuilder.
LoadedPicture LoadJpeg(ByteSource& source, FILE* file, int step,
                       const LoadLimits& limits,
                       const SampleSink* sink = nullptr,
                       JpegRoute route = JpegRoute::kChoose,
                       JpegRouteReport* report = nullptr);
LoadedPicture LoadBmp(ByteSource& source, int step,
                      const SampleSink* sink = nullptr);
LoadedPicture LoadPng(ByteSource& source, int step, const LoadLimits& limits,
                      const SampleSink* sink);
LoadedPicture LoadGif(ByteSource& source, int step, const LoadLimits& limits,
                      const SampleSink* sink);
LoadedPicture LoadWebp(ByteSource& source, int step, const LoadLimits& limits,
                       const SampleSink* sink);
LoadedPicture LoadTiff(ByteSource& source, int step, const LoadLimits& limits,
                       const SampleSink* sink);
// Whether the file type box of an ISO base media file ("....ftyp", given
// whole or its first bytes) names a brand the HEIF library may read.
bool IsHeifBrand(const uint8_t* head, size_t n);
LoadedPicture LoadHeif(ByteSource& source, int step, const LoadLimits& limits,
                       const SampleSink* sink);
// Whether the first bytes are a JPEG XL codestream or container.
bool IsJxlSignature(const uint8_t* head, size_t n);
LoadedPicture LoadJxl(ByteSource& source, int step, const LoadLimits& limits,
                      const SampleSink* sink);
// Whether a whole file type box names AVIF (an image or a sequence).
bool IsAvifBrand(const uint8_t* ftyp, size_t n);
LoadedPicture LoadAvif(ByteSource& source, int step, const LoadLimits& limits,
                       const SampleSink* sink);
// Whether the first bytes are those only camera RAW files begin with
// (Olympus, Panasonic, Fujifilm, Canon's CR3); the others begin as TIFF.
bool IsRawOnlySignature(const uint8_t* head, size_t n);
// Whether LibRaw takes the file for a camera RAW file.
bool IsCameraRaw(ByteSource& source, const LoadLimits& limits);
LoadedPicture LoadRaw(ByteSource& source, int step, const LoadLimits& limits,
                      const SampleSink* sink);

// A JPEG held in memory through the given route.
LoadedPicture LoadJpegFromMemory(std::span<const uint8_t> data, int step,
                                 JpegRoute route, JpegRouteReport* report,
                                 const SampleSink* sink = nullptr,
                                 const LoadLimits& limits = {});

}  // namespace vesk::picture_internal
