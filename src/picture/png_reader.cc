// PNG through libpng, row by row: every colour type and bit depth is turned
// into 8-bit RGB by the library's own transformations. Palettes and grey
// levels below 8 bits are expanded to full range; 16-bit channels are scaled
// to 8 bits rounded to nearest (v * 255 / 65535, libpng's accurate scaling,
// as ImageMagick and libtiff's RGBA interface reduce them); transparency is
// dropped and the colour channels are taken as stored, never composited
// (as the BMP reader takes a 32-bit pixel's colour without its alpha). Gamma
// and colour profiles are not applied, as no other reader applies them.
//
// A picture that is not interlaced streams through one row; an interlaced
// one keeps the needed pixels of each pass, the size of the grid, taken from
// the memory budget first. The whole
// file is read to its end chunk, so a file cut anywhere is no picture.
//
// libpng reports errors through a callback that must not return; it leaves
// by longjmp to the one function that drives the library, which holds
// nothing that needs destroying.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/needed_pixels.h"
#include "picture/picture_internal.h"
#include "picture/stream_input.h"

namespace vesk::picture_internal {
namespace {

struct PngJob {
  explicit PngJob(ByteSource& source) : input(source) {}
  png_structp png = nullptr;
  png_infop info = nullptr;
  StreamInput input;
  std::string failure;
  std::vector<png_byte> row;
  std::optional<PictureBuilder> builder;
  std::optional<NeededPixels> needed;
  // Held in the job, not in Decode: a longjmp out of the library skips the
  // destructors of what Decode holds.
  MemoryBudget::Hold memory;
  // For one pass of an interlaced picture: the slots it fills and the
  // column of the pass row each comes from.
  std::vector<std::pair<size_t, int64_t>> pass_slots;
  int step = 0;
  const LoadLimits* limits = nullptr;
  const SampleSink* sink = nullptr;
};

void ErrorExit(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
  job->failure = message;
  png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep out, size_t n) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (job->input.Read(out, n) < n) {
    png_error(png, job->input.failed() ? "read error" : "PNG data ends early");
  }
}

// Chunks that change nothing of the pixels we take: skipped unread.
constexpr png_byte kIgnoredChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0"
    "sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";

Rgb PixelAt(const png_byte* row, int64_t x) {
  const png_byte* p = row + x * 3;
  return Rgb{p[0], p[1], p[2]};
}

// Drives the library; false when it reported an error (job.failure).
bool Decode(PngJob& job) {
  if (setjmp(png_jmpbuf(job.png))) return false;
  png_structp png = job.png;
  png_infop info = job.info;
  png_set_read_fn(png, &job, ReadData);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                              static_cast<int>(sizeof kIgnoredChunks / 5));
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const bool interlaced =
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_strip_alpha(png);
  png_read_update_info(png, info);
  if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != 3) {
    job.failure = "unexpected PNG output layout";
    return false;
  }
  job.builder.emplace(int64_t{width}, int64_t{height}, job.step,
                      /*bottom_up=*/false, job.sink);
  PictureBuilder& b = *job.builder;
  job.row.resize(png_get_rowbytes(png, info));
  png_bytep row = job.row.data();

  if (!interlaced) {
    for (int64_t y = 0; y < height; ++y) {
      png_read_row(png, row, nullptr);
      if (b.NeedsRow(y)) {
        b.AddRow(y, [row](int64_t x) { return PixelAt(row, x); });
      }
    }
  } else {
    // Seven passes, each a smaller picture of every 8th, 4th or 2nd pixel;
    // every pixel comes in exactly one of them. Empty passes are not in the
    // file.
    job.memory =
        BudgetOf(*job.limits).Take(NeededPixelsBytes(b, 0, int64_t{height}));
    job.needed.emplace(b, 0, height, job.memory.bytes());
    NeededPixels& needed = *job.needed;
    for (int pass = 0; pass < 7; ++pass) {
      const int64_t pass_width = PNG_PASS_COLS(int64_t{width}, pass);
      const int64_t pass_height = PNG_PASS_ROWS(int64_t{height}, pass);
      if (pass_width == 0 || pass_height == 0) continue;
      const int64_t col0 = PNG_PASS_START_COL(pass);
      const int64_t col_step = PNG_PASS_COL_OFFSET(pass);
      job.pass_slots.clear();
      needed.ForColumnsIn(0, width, [&](size_t slot, int64_t x) {
        if (x >= col0 && (x - col0) % col_step == 0) {
          job.pass_slots.emplace_back(slot, (x - col0) / col_step);
        }
      });
      for (int64_t r = 0; r < pass_height; ++r) {
        png_read_row(png, row, nullptr);
        Rgb* out = needed.Row(PNG_ROW_FROM_PASS_ROW(r, pass));
        if (out == nullptr) continue;
        for (const auto& [slot, column] : job.pass_slots) {
          out[slot] = PixelAt(row, column);
        }
      }
    }
    needed.AddRowsTo(b);
  }
  // The rest of the data, to its end chunk: the compressed stream must end
  // where it should, with its checksum.
  png_read_end(png, nullptr);
  return true;
}

struct PngCleanup {
  PngJob& job;
  ~PngCleanup() {
    if (job.png != nullptr) {
      png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr,
                              nullptr);
    }
  }
};

}  // namespace

LoadedPicture LoadPng(ByteSource& source, int step, const LoadLimits& limits,
                      const SampleSink* sink) {
  auto job = std::make_unique<PngJob>(source);
  job->step = step;
  job->limits = &limits;
  job->sink = sink;
  PngCleanup cleanup{*job};
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job.get(), ErrorExit,
                                    IgnoreWarning);
  if (job->png == nullptr) throw std::bad_alloc();
  job->info = png_create_info_struct(job->png);
  if (job->info == nullptr) throw std::bad_alloc();
  if (!Decode(*job)) {
    job->input.RethrowError();
    ThrowNoPicture(job->failure);
  }
  return job->builder->Finish();
}

}  // namespace vesk::picture_internal
