#include "picture/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "picture/picture_internal.h"

namespace vesk {
namespace picture_internal {

void ThrowNoPicture(const std::string& why) {
  throw VeskError(err::kNoPicture, "no loadable picture: " + why);
}

namespace {

thread_local bool previews_wanted = true;

// LoadLimits::preview for the length of one load (a camera RAW file's
// embedded JPEG, loaded within its file's load, follows it).
class PreviewScope {
 public:
  explicit PreviewScope(bool wanted) : saved_(previews_wanted) {
    previews_wanted = wanted;
  }
  ~PreviewScope() { previews_wanted = saved_; }
  PreviewScope(const PreviewScope&) = delete;
  PreviewScope& operator=(const PreviewScope&) = delete;

 private:
  bool saved_;
};

}  // namespace

bool PreviewsWanted() { return previews_wanted; }

size_t MemorySource::ReadAt(uint64_t offset, void* dst, size_t n) {
  if (offset >= data_.size()) return 0;
  size_t count =
      static_cast<size_t>(std::min<uint64_t>(n, data_.size() - offset));
  std::memcpy(dst, data_.data() + offset, count);
  return count;
}

size_t FileSource::ReadAt(uint64_t offset, void* dst, size_t n) {
  if (offset >= size_) return 0;
  // One system call per read, where a seek and a read would take two. The
  // stream's own position is left alone (the stream is unbuffered, so the
  // JPEG reader's reads through it see nothing of these).
  const int fd = fileno(file_);
  auto* out = static_cast<uint8_t*>(dst);
  size_t count = 0;
  while (count < n) {
    const ssize_t got =
        pread(fd, out + count, n - count, static_cast<off_t>(offset + count));
    if (got < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, name_);
    }
    if (got == 0) break;
    count += static_cast<size_t>(got);
  }
  return count;
}

PictureBuilder::PictureBuilder(int64_t width, int64_t height, int step,
                               bool bottom_up, const SampleSink* sink)
    : width_(width),
      height_(height),
      step_(step),
      bottom_up_(bottom_up),
      sink_(sink) {
  if (step < 0) throw std::invalid_argument("negative sampling step");
  if (width < 1 || height < 1) ThrowNoPicture("empty picture");
  if (width > kMaxPixels / height) ThrowNoPicture("picture too large");

  if (step > 0) {
    grid_cols_ = (width - 1) / step + 1;
    grid_rows_ = (height - 1) / step + 1;
    grid_samples_ = grid_cols_ * grid_rows_;
    if (sink_ == nullptr) {
      if (grid_samples_ > kMaxSamples) {
        ThrowNoPicture("sampling grid too large");
      }
      // Room for a usual picture's samples at once; a larger grid grows as
      // its rows really arrive, so a lying header costs nothing up front.
      samples_.reserve(static_cast<size_t>(
          std::min<int64_t>(grid_samples_, int64_t{1} << 20)));
    }
  }

  // Without a preview there are no preview rows or columns to read: a
  // preview of no rows has none.
  if (!PreviewsWanted()) return;
  int64_t long_side = std::max(width, height);
  if (long_side <= kPreviewSide) {
    preview_.width = static_cast<int>(width);
    preview_.height = static_cast<int>(height);
  } else {
    auto scaled = [&](int64_t side) {
      // side * 128 / long_side, rounded; never below one pixel.
      int64_t v = (side * kPreviewSide + long_side / 2) / long_side;
      return static_cast<int>(std::max<int64_t>(v, 1));
    };
    preview_.width = scaled(width);
    preview_.height = scaled(height);
  }
  preview_.rgb.assign(static_cast<size_t>(preview_.width) * preview_.height * 3,
                      0);

  preview_from_grid_ = step > 0 && int64_t{step} * preview_.width <= width &&
                       int64_t{step} * preview_.height <= height;
  if (preview_from_grid_) {
    cell_of_grid_col_.resize(static_cast<size_t>(grid_cols_));
    for (int64_t i = 0; i < grid_cols_; ++i) {
      cell_of_grid_col_[i] =
          static_cast<int>(i * step * preview_.width / width);
    }
    sums_.assign(static_cast<size_t>(preview_.width) * preview_.height * 4, 0);
    column_sums_.assign(static_cast<size_t>(grid_cols_) * 3, 0);
  } else {
    preview_src_cols_.resize(preview_.width);
    for (int px = 0; px < preview_.width; ++px) {
      preview_src_cols_[px] =
          (2 * int64_t{px} + 1) * width / (2 * int64_t{preview_.width});
    }
  }
}

Rgb* PictureBuilder::GridRowSpace() {
  if (sink_ != nullptr) {
    // Once, at the first grid row: a header alone costs nothing.
    if (samples_.size() != static_cast<size_t>(grid_cols_)) {
      samples_.resize(static_cast<size_t>(grid_cols_));
    }
    return samples_.data();
  }
  const size_t base = samples_.size();
  if (base + grid_cols_ > samples_.capacity()) {
    // Grow by doubling, but never past the whole grid.
    samples_.reserve(static_cast<size_t>(std::min<int64_t>(
        grid_samples_, 2 * int64_t(samples_.capacity()) + grid_cols_)));
  }
  samples_.resize(base + static_cast<size_t>(grid_cols_));
  return samples_.data() + base;
}

namespace {

// sums[i] += bytes[i] for n bytes.
void AddBytes(uint16_t* sums, const uint8_t* bytes, size_t n) {
  size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    auto* lo = reinterpret_cast<__m128i*>(sums + i);
    auto* hi = reinterpret_cast<__m128i*>(sums + i + 8);
    _mm_storeu_si128(
        lo, _mm_add_epi16(_mm_loadu_si128(lo), _mm_unpacklo_epi8(v, zero)));
    _mm_storeu_si128(
        hi, _mm_add_epi16(_mm_loadu_si128(hi), _mm_unpackhi_epi8(v, zero)));
  }
#endif
  for (; i < n; ++i) sums[i] = static_cast<uint16_t>(sums[i] + bytes[i]);
}

// Sums of 16 bits hold 257 rows of bytes (257 x 255 = 65535).
constexpr int64_t kRowsPerColumnSum = 257;

}  // namespace

void PictureBuilder::AddToPreview(int64_t y, const Rgb* grid_row) {
  const int64_t cell_row = y * preview_.height / height_;
  if (cell_row != column_sums_cell_row_ ||
      column_sums_rows_ == kRowsPerColumnSum) {
    FlushColumnSums();
    column_sums_cell_row_ = cell_row;
  }
  static_assert(sizeof(Rgb) == 3, "samples are packed bytes");
  AddBytes(column_sums_.data(), reinterpret_cast<const uint8_t*>(grid_row),
           column_sums_.size());
  ++column_sums_rows_;
}

void PictureBuilder::FlushColumnSums() {
  if (column_sums_rows_ == 0) return;
  uint64_t* row_sums =
      sums_.data() +
      static_cast<size_t>(column_sums_cell_row_) * preview_.width * 4;
  for (int64_t i = 0; i < grid_cols_; ++i) {
    uint64_t* s = row_sums + ptrdiff_t{cell_of_grid_col_[i]} * 4;
    uint16_t* c = column_sums_.data() + i * 3;
    s[0] += c[0];
    s[1] += c[1];
    s[2] += c[2];
    s[3] += static_cast<uint64_t>(column_sums_rows_);
    c[0] = c[1] = c[2] = 0;
  }
  column_sums_rows_ = 0;
}

void PictureBuilder::AddWholeRow(int64_t y, const Rgb* row) {
  if (IsGridRow(y)) {
    StartGridRow(y);
    const Rgb* out = row;
    if (step_ != 1 || sink_ == nullptr) {
      Rgb* dst = GridRowSpace();
      if (step_ == 1) {
        std::memcpy(dst, row, static_cast<size_t>(grid_cols_) * sizeof(Rgb));
      } else {
        for (int64_t i = 0; i < grid_cols_; ++i) dst[i] = row[i * step_];
      }
      out = dst;
    }
    if (preview_from_grid_) AddToPreview(y, out);
    if (sink_ != nullptr) {
      (*sink_)(std::span<const Rgb>(out, static_cast<size_t>(grid_cols_)));
    }
  }
  if (!preview_from_grid_) {
    const int py = PreviewRowOf(y);
    if (py >= 0) {
      uint8_t* dst =
          preview_.rgb.data() + static_cast<size_t>(py) * preview_.width * 3;
      for (int px = 0; px < preview_.width; ++px) {
        const Rgb c = row[preview_src_cols_[px]];
        dst[0] = c.r;
        dst[1] = c.g;
        dst[2] = c.b;
        dst += 3;
      }
    }
  }
}

int PictureBuilder::PreviewRowOf(int64_t y) const {
  if (preview_from_grid_ || y < 0 || y >= height_) return -1;
  // The source row of preview row p is (2p + 1) * H / (2 * PH): the centre
  // of its cell. At most one p maps to a given y, and it is near y*PH/H.
  const int64_t ph = preview_.height;
  int64_t guess = y * ph / height_;
  for (int64_t p = std::max<int64_t>(guess - 1, 0);
       p <= std::min<int64_t>(guess + 1, ph - 1); ++p) {
    if ((2 * p + 1) * height_ / (2 * ph) == y) return static_cast<int>(p);
  }
  return -1;
}

void PictureBuilder::StartGridRow(int64_t y) {
  // Rows must come in one order, each grid row once: the samples are laid
  // out in arrival order and put right in Finish.
  int64_t expected = bottom_up_ ? (grid_rows_ - 1 - grid_rows_seen_) * step_
                                : grid_rows_seen_ * step_;
  if (y != expected) throw std::logic_error("grid rows out of order");
  ++grid_rows_seen_;
}

LoadedPicture PictureBuilder::Finish() {
  if (grid_rows_seen_ != grid_rows_) {
    throw std::logic_error("picture reader left grid rows out");
  }
  if (sink_ == nullptr && bottom_up_ && grid_rows_ > 1) {
    // Reverse the order of the rows, keeping each row as it is.
    std::reverse(samples_.begin(), samples_.end());
    for (auto it = samples_.begin(); it != samples_.end(); it += grid_cols_) {
      std::reverse(it, it + grid_cols_);
    }
  }
  if (preview_from_grid_) {
    FlushColumnSums();
    uint8_t* dst = preview_.rgb.data();
    for (size_t cell = 0; cell < sums_.size(); cell += 4) {
      uint64_t n = sums_[cell + 3];
      for (int c = 0; c < 3; ++c) {
        *dst++ = n ? static_cast<uint8_t>((sums_[cell + c] + n / 2) / n) : 0;
      }
    }
  }
  LoadedPicture out;
  out.width = width_;
  out.height = height_;
  out.step = step_;
  out.sample_count = grid_samples_;
  if (sink_ == nullptr) out.samples = std::move(samples_);
  out.preview = std::move(preview_);
  return out;
}

MemoryBudget& BudgetOf(const LoadLimits& limits) {
  return limits.memory_budget != nullptr ? *limits.memory_budget
                                         : MemoryBudget::Shared();
}

uint64_t NeededPixelsBytes(const PictureBuilder& b, int64_t first_row,
                           int64_t end_row) {
  first_row = std::max<int64_t>(first_row, 0);
  end_row = std::min(end_row, b.height());
  if (first_row >= end_row) return 0;
  uint64_t rows = 0;
  if (b.step() > 0) {
    const int64_t first_grid = (first_row + b.step() - 1) / b.step() * b.step();
    if (first_grid < end_row) {
      rows = static_cast<uint64_t>((end_row - 1 - first_grid) / b.step() + 1);
    }
  }
  for (int64_t y : b.PreviewRows()) {
    if (y >= first_row && y < end_row) ++rows;
  }
  const uint64_t columns =
      static_cast<uint64_t>(b.grid_columns()) + b.preview_columns().size();
  return rows * columns * sizeof(Rgb);
}

std::vector<int64_t> PictureBuilder::PreviewRows() const {
  std::vector<int64_t> rows;
  if (preview_from_grid_) return rows;
  const int64_t ph = preview_.height;
  for (int64_t p = 0; p < ph; ++p) {
    rows.push_back((2 * p + 1) * height_ / (2 * ph));
  }
  return rows;
}

namespace {

// The file type box of an ISO base media file whose first bytes are
// `head`, whole (as far as the file and a sane size allow): its brands
// decide the reader.
std::vector<uint8_t> FileTypeBox(ByteSource& source, const uint8_t* head,
                                 size_t n) {
  // Real boxes list a few brands; none comes near this.
  constexpr uint64_t kMaxBox = 4096;
  const uint64_t declared = n < 4 ? 0
                                  : uint64_t{head[0]} << 24 |
                                        uint64_t{head[1]} << 16 |
                                        uint64_t{head[2]} << 8 | head[3];
  std::vector<uint8_t> box(static_cast<size_t>(
      std::clamp<uint64_t>(declared, std::min<uint64_t>(n, 8), kMaxBox)));
  box.resize(source.ReadAt(0, box.data(), box.size()));
  return box;
}

// The reader a file's first bytes call for, if any; `source` for an ISO
// base media file's brands, and, when the load may read camera RAW, to ask
// whether a TIFF is one.
std::optional<PictureKind> KindOf(ByteSource& source, const uint8_t* head,
                                  size_t n, const LoadLimits& limits) {
  auto starts = [&](size_t at, std::string_view magic) {
    return n >= at + magic.size() &&
           std::memcmp(head + at, magic.data(), magic.size()) == 0;
  };
  if (n >= 2 && head[0] == 0xFF && head[1] == 0xD8) return PictureKind::kJpeg;
  if (n >= 2 && head[0] == 'B' && (head[1] == 'M' || head[1] == 'A')) {
    return PictureKind::kBmp;
  }
  if (starts(0, "\x89PNG\r\n\x1A\n")) return PictureKind::kPng;
  if (starts(0, "GIF87a") || starts(0, "GIF89a")) return PictureKind::kGif;
  if (starts(0, "RIFF") && starts(8, "WEBP")) return PictureKind::kWebp;
  if (IsJxlSignature(head, n)) return PictureKind::kJxl;
  if (IsRawOnlySignature(head, n)) return PictureKind::kRaw;
  // Classic and big TIFF, in either byte order; most camera RAW files are
  // TIFF too, and are read as RAW where the load reads RAW.
  if (starts(0, std::string_view("II*\0", 4)) ||
      starts(0, std::string_view("MM\0*", 4)) ||
      starts(0, std::string_view("II+\0", 4)) ||
      starts(0, std::string_view("MM\0+", 4))) {
    if (limits.kinds.Has(PictureKind::kRaw) && IsCameraRaw(source, limits)) {
      return PictureKind::kRaw;
    }
    return PictureKind::kTiff;
  }
  // An ISO base media file: AVIF to its own library, other brands the HEIF
  // library may read to that.
  if (starts(4, "ftyp")) {
    const std::vector<uint8_t> box = FileTypeBox(source, head, n);
    if (IsAvifBrand(box.data(), box.size())) return PictureKind::kAvif;
    if (IsHeifBrand(box.data(), box.size())) return PictureKind::kHeif;
  }
  return std::nullopt;
}

LoadedPicture LoadByKind(PictureKind kind, ByteSource& source, FILE* file,
                         int step, const LoadLimits& limits,
                         const SampleSink* sink) {
  switch (kind) {
    case PictureKind::kJpeg:
      return LoadJpeg(source, file, step, limits, sink);
    case PictureKind::kBmp:
      return LoadBmp(source, step, sink);
    case PictureKind::kPng:
      return LoadPng(source, step, limits, sink);
    case PictureKind::kGif:
      return LoadGif(source, step, limits, sink);
    case PictureKind::kWebp:
      return LoadWebp(source, step, limits, sink);
    case PictureKind::kTiff:
      return LoadTiff(source, step, limits, sink);
    case PictureKind::kHeif:
      return LoadHeif(source, step, limits, sink);
    case PictureKind::kJxl:
      return LoadJxl(source, step, limits, sink);
    case PictureKind::kAvif:
      return LoadAvif(source, step, limits, sink);
    case PictureKind::kRaw:
      return LoadRaw(source, step, limits, sink);
  }
  ThrowNoPicture("not a picture format");
}

LoadedPicture LoadFromSource(ByteSource& source, FILE* file, int step,
                             const LoadLimits& limits, const SampleSink* sink) {
  if (step < 0) throw std::invalid_argument("negative sampling step");
  const PreviewScope previews(limits.preview);
  uint8_t head[32];
  size_t n = source.ReadAt(0, head, sizeof head);
  const std::optional<PictureKind> kind = KindOf(source, head, n, limits);
  if (!kind || !limits.kinds.Has(*kind)) {
    ThrowNoPicture(n == 0 ? "empty file"
                   : kind ? "a format this run does not read"
                          : "not a picture format");
  }
  LoadedPicture loaded = LoadByKind(*kind, source, file, step, limits, sink);
  loaded.reader = *kind;
  return loaded;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace
}  // namespace picture_internal

namespace {

LoadedPicture LoadFile(const std::filesystem::path& path, int step,
                       const LoadLimits& limits, const SampleSink* sink) {
  using namespace picture_internal;
  const std::string name = path.string();
  // A picture is only ever a regular file. Opened without O_NONBLOCK, a named
  // pipe would wait for a writer for ever, and a device may block or never
  // end, so the name is opened without blocking and anything but a regular
  // file is refused before a byte is read.
  const int fd = ::openat(limits.folder_fd, path.c_str(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) ThrowErrno(errno, name);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    ThrowErrno(saved, name);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) ThrowErrno(EISDIR, name);
    throw VeskError(err::kPathFileAccess, name + ": not a regular file");
  }
  // The flag stays: reads of a regular file never wait, with it or without.
  std::unique_ptr<FILE, FileCloser> file(::fdopen(fd, "rb"));
  if (!file) {
    const int saved = errno;
    ::close(fd);
    ThrowErrno(saved, name);
  }
  // Reads go in large blocks of our own; the stream's buffer would only
  // copy them once more.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  FileSource source(file.get(), name, static_cast<uint64_t>(st.st_size));
  return LoadFromSource(source, file.get(), step, limits, sink);
}

const SampleSink* Callable(const SampleSink& sink) {
  if (!sink) throw std::invalid_argument("empty sample sink");
  return &sink;
}

}  // namespace

LoadedPicture LoadPicture(const std::filesystem::path& path, int step,
                          const LoadLimits& limits) {
  return LoadFile(path, step, limits, nullptr);
}

LoadedPicture LoadPicture(const std::filesystem::path& path, int step,
                          const SampleSink& sink, const LoadLimits& limits) {
  return LoadFile(path, step, limits, Callable(sink));
}

LoadedPicture LoadPictureFromMemory(std::span<const uint8_t> data, int step,
                                    const LoadLimits& limits) {
  picture_internal::MemorySource source(data);
  return picture_internal::LoadFromSource(source, nullptr, step, limits,
                                          nullptr);
}

LoadedPicture LoadPictureFromMemory(std::span<const uint8_t> data, int step,
                                    const SampleSink& sink,
                                    const LoadLimits& limits) {
  picture_internal::MemorySource source(data);
  return picture_internal::LoadFromSource(source, nullptr, step, limits,
                                          Callable(sink));
}

}  // namespace vesk
