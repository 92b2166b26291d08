// HEIF and HEIC through libheif (AVIF goes to its own library): the
// primary image, with the
// transformations its file gives it (rotation, mirroring, cropping), as
// heif-convert shows it. Colours are the library's conversion to RGB, alpha
// dropped; pictures of more than 8 bits per channel are taken at their own
// depth and scaled to 0..255 rounded to nearest (v * 255 / max), the rule of
// every other reader here.
//
// The library decodes a picture whole (its codec has no other output), so
// what it will allocate for the picture's planes and its RGB copy is taken
// from the memory budget first and held while it decodes. The file is read
// through our own byte source, only where the library asks.
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "base/error.h"
#include "picture/picture_internal.h"

namespace vesk::picture_internal {
namespace {

struct HeifInput {
  // The library reads through this while the context lives, not only
  // while it opens the file.
  heif_reader reader{};
  ByteSource* source = nullptr;
  int64_t position = 0;
  std::exception_ptr error;
};

int64_t GetPosition(void* user) {
  return static_cast<HeifInput*>(user)->position;
}

int Read(void* dst, size_t n, void* user) {
  auto* in = static_cast<HeifInput*>(user);
  if (n == 0) return 0;  // the library asks for nothing, with no buffer
  try {
    const size_t got =
        in->source->ReadAt(static_cast<uint64_t>(in->position), dst, n);
    in->position += static_cast<int64_t>(got);
    return got == n ? 0 : 1;
  } catch (...) {
    in->error = std::current_exception();
    return 1;
  }
}

int Seek(int64_t position, void* user) {
  auto* in = static_cast<HeifInput*>(user);
  if (position < 0 || static_cast<uint64_t>(position) > in->source->Size()) {
    return 1;
  }
  in->position = position;
  return 0;
}

heif_reader_grow_status WaitForSize(int64_t target, void* user) {
  auto* in = static_cast<HeifInput*>(user);
  return target >= 0 && static_cast<uint64_t>(target) <= in->source->Size()
             ? heif_reader_grow_status_size_reached
             : heif_reader_grow_status_size_beyond_eof;
}

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const {
    heif_decoding_options_free(o);
  }
};

// No real picture is longer than this on a side (the bound of the BMP and
// TIFF readers).
constexpr int64_t kMaxSide = int64_t{1} << 24;

// The library loads its codecs once per process.
void InitOnce() {
  static const bool done = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)done;
}

}  // namespace

bool IsHeifBrand(const uint8_t* head, size_t n) {
  // "Maybe" is the library's answer for the plain image brand (mif1), which
  // many HEIC files name first: only reading the file tells, so it is read.
  const heif_filetype_result type =
      heif_check_filetype(head, static_cast<int>(std::min<size_t>(n, 4096)));
  return type == heif_filetype_yes_supported || type == heif_filetype_maybe;
}

namespace {

// The context and the primary image's handle of a file read through `input`.
struct Primary {
  std::unique_ptr<heif_context, ContextFree> context;
  std::unique_ptr<heif_image_handle, HandleRelease> handle;
};

[[noreturn]] void Fail(const HeifInput& input, const heif_error& e,
                       const char* what) {
  if (input.error) std::rethrow_exception(input.error);
  ThrowNoPicture(std::string(what) + ": " +
                 (e.message ? e.message : "HEIF error"));
}

// `input` outlives what this returns.
Primary OpenPrimary(HeifInput& input) {
  heif_reader& reader = input.reader;
  reader.reader_api_version = 1;
  reader.get_position = GetPosition;
  reader.read = Read;
  reader.seek = Seek;
  reader.wait_for_file_size = WaitForSize;
  Primary p;
  p.context.reset(heif_context_alloc());
  if (!p.context) throw std::bad_alloc();
  heif_error e =
      heif_context_read_from_reader(p.context.get(), &reader, &input, nullptr);
  if (e.code != heif_error_Ok) Fail(input, e, "HEIF file cannot be read");
  heif_image_handle* raw_handle = nullptr;
  e = heif_context_get_primary_image_handle(p.context.get(), &raw_handle);
  p.handle.reset(raw_handle);
  if (e.code != heif_error_Ok) Fail(input, e, "HEIF without a primary image");
  return p;
}

// Hands the rows of the decoded picture to a builder.
LoadedPicture Sample(const heif_image* image, bool deep, int step,
                     const SampleSink* sink) {
  int stride = 0;
  const uint8_t* plane =
      heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  const int64_t w = heif_image_get_width(image, heif_channel_interleaved);
  const int64_t h = heif_image_get_height(image, heif_channel_interleaved);
  if (plane == nullptr || w < 1 || h < 1) {
    ThrowNoPicture("HEIF picture without pixels");
  }
  PictureBuilder b(w, h, step, /*bottom_up=*/false, sink);
  if (!deep) {
    for (int64_t y = 0; y < h; ++y) {
      if (!b.NeedsRow(y)) continue;
      const uint8_t* row = plane + y * stride;
      b.AddRow(y, [row](int64_t x) {
        const uint8_t* p = row + x * 3;
        return Rgb{p[0], p[1], p[2]};
      });
    }
    return b.Finish();
  }
  const int range =
      heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
  const uint32_t max = (uint32_t{1} << std::clamp(range, 9, 16)) - 1;
  auto scale = [max](const uint8_t* p) {
    uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8;
    v = std::min(v, max);
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  };
  for (int64_t y = 0; y < h; ++y) {
    if (!b.NeedsRow(y)) continue;
    const uint8_t* row = plane + y * stride;
    b.AddRow(y, [&, row](int64_t x) {
      const uint8_t* p = row + x * 6;
      return Rgb{scale(p), scale(p + 2), scale(p + 4)};
    });
  }
  return b.Finish();
}

}  // namespace

LoadedPicture LoadHeif(ByteSource& source, int step, const LoadLimits& limits,
                       const SampleSink* sink) {
  InitOnce();
  HeifInput input;
  input.source = &source;
  const Primary primary = OpenPrimary(input);
  heif_image_handle* handle = primary.handle.get();

  const int64_t width = heif_image_handle_get_width(handle);
  const int64_t height = heif_image_handle_get_height(handle);
  const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
  if (width < 1 || height < 1) ThrowNoPicture("empty HEIF picture");
  // The size coded, before the file's cropping and rotation.
  const int64_t coded_width = std::max<int64_t>(
      {width, height, heif_image_handle_get_ispe_width(handle)});
  const int64_t coded_height = std::max<int64_t>(
      {width, height, heif_image_handle_get_ispe_height(handle)});
  const int64_t longest = std::max(coded_width, coded_height);
  if (longest > kMaxSide) ThrowNoPicture("HEIF size out of range");
  // The codec works in blocks of up to 64 pixels, and the tiles of a grid
  // may reach past the picture by as much: no side the library puts
  // together may pass the longest coded one by more, whatever a grid says.
  const int64_t kOverhang = 64;
  heif_context_set_maximum_image_size_limit(
      primary.context.get(), static_cast<int>(longest + kOverhang + 1));
  // The codec's picture and its filtered copy, the library's planes, those
  // at full chroma and the RGB copy: about nine bytes a pixel at 8 bits
  // (measured: 141 MB for 16 megapixels at 4:2:0), twice as many deeper,
  // beside the codec's own state.
  const uint64_t bytes_per_pixel = deep ? 18 : 9;
  const MemoryBudget::Hold memory = BudgetOf(limits).Take(
      static_cast<uint64_t>(coded_width + kOverhang) *
          static_cast<uint64_t>(coded_height + kOverhang) * bytes_per_pixel +
      (uint64_t{16} << 20));

  std::unique_ptr<heif_decoding_options, OptionsFree> options(
      heif_decoding_options_alloc());
  if (!options) throw std::bad_alloc();
  heif_image* raw_image = nullptr;
  const heif_error e = heif_decode_image(
      handle, &raw_image, heif_colorspace_RGB,
      deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB,
      options.get());
  std::unique_ptr<heif_image, ImageRelease> image(raw_image);
  if (e.code == heif_error_Memory_allocation_error &&
      e.subcode != heif_suberror_Security_limit_exceeded) {
    throw VeskError(err::kOutOfMemory,
                    "Out of memory: the HEIF decoder could not allocate its "
                    "buffers");
  }
  if (e.code != heif_error_Ok) Fail(input, e, "HEIF picture cannot be decoded");
  return Sample(image.get(), deep, step, sink);
}

}  // namespace vesk::picture_internal
