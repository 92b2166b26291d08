// AVIF through libavif (with dav1d): the primary image, or a sequence's
// first frame, as avifdec writes it into a PNG file: the library's own
// conversion to RGB with its default chroma upsampling, the image's
// transformations not applied, alpha dropped. Pictures of more than 8 bits
// are converted at 16 bits and reduced as 16-bit PNG files are
// (Round16To8), which is what avifdec's 16-bit PNG of them gives.
//
// The codec decodes a frame whole and the library converts it whole (it has
// no other output), so what both will allocate, beside the file's coded
// data, is taken from the memory budget first and held while they work.
// The file is read through our own byte source, only where the library
// asks.
#include <avif/avif.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "picture/picture_internal.h"

namespace vesk::picture_internal {
namespace {

// No real picture is longer than this on a side (the bound of the other
// readers); the library's own default is lower still.
constexpr uint32_t kMaxSide = uint32_t{1} << 24;

// The library reads through this while the decoder lives. `io` comes first
// so that the library's pointer to it is a pointer to the whole.
struct AvifInput {
  avifIO io{};
  ByteSource* source = nullptr;
  std::vector<uint8_t> block;  // what the last read returned
  std::exception_ptr error;
};

avifResult Read(avifIO* io, uint32_t flags, uint64_t offset, size_t size,
                avifROData* out) {
  auto* in = reinterpret_cast<AvifInput*>(io);
  if (flags != 0) return AVIF_RESULT_IO_ERROR;
  const uint64_t total = in->source->Size();
  if (offset > total) return AVIF_RESULT_IO_ERROR;
  try {
    const auto n =
        static_cast<size_t>(std::min<uint64_t>(size, total - offset));
    in->block.resize(n);
    in->block.resize(in->source->ReadAt(offset, in->block.data(), n));
  } catch (...) {
    in->error = std::current_exception();
    return AVIF_RESULT_IO_ERROR;
  }
  out->data = in->block.data();
  out->size = in->block.size();
  return AVIF_RESULT_OK;
}

// The input lives on the reader's stack, not in the library's care.
void NoDestroy(avifIO*) {}

struct DecoderFree {
  void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};
struct PixelsFree {
  void operator()(avifRGBImage* rgb) const { avifRGBImageFreePixels(rgb); }
};

[[noreturn]] void Fail(const AvifInput& input, avifResult result,
                       const char* what) {
  if (input.error) std::rethrow_exception(input.error);
  if (result == AVIF_RESULT_OUT_OF_MEMORY) {
    throw VeskError(err::kOutOfMemory,
                    "Out of memory: the AVIF decoder could not allocate its "
                    "buffers");
  }
  ThrowNoPicture(std::string(what) + ": " + avifResultToString(result));
}

// What the codec and the conversion allocate for a frame: the codec's
// picture and the frames it refers to, at most three full planes each, and
// the alpha plane, at one or two bytes a sample, and the RGB copy.
uint64_t DecoderBytes(const avifImage& image, bool deep) {
  const uint64_t pixels = uint64_t{image.width} * image.height;
  const uint64_t sample = deep ? 2 : 1;
  return pixels * sample * (2 * 3 + 1) + pixels * sample * 4 +
         (uint64_t{16} << 20);
}

LoadedPicture Sample(const avifRGBImage& rgb, int step,
                     const SampleSink* sink) {
  PictureBuilder b(rgb.width, rgb.height, step, /*bottom_up=*/false, sink);
  const int64_t channels = avifRGBFormatChannelCount(rgb.format);
  for (int64_t y = 0; y < b.height(); ++y) {
    if (!b.NeedsRow(y)) continue;
    const uint8_t* row = rgb.pixels + y * rgb.rowBytes;
    if (rgb.depth > 8) {
      const auto* wide = reinterpret_cast<const uint16_t*>(row);
      b.AddRow(y, [wide, channels](int64_t x) {
        const uint16_t* p = wide + x * channels;
        return Rgb{Round16To8(p[0]), Round16To8(p[1]), Round16To8(p[2])};
      });
    } else {
      b.AddRow(y, [row, channels](int64_t x) {
        const uint8_t* p = row + x * channels;
        return Rgb{p[0], p[1], p[2]};
      });
    }
  }
  return b.Finish();
}

}  // namespace

bool IsAvifBrand(const uint8_t* ftyp, size_t n) {
  const avifROData data{ftyp, n};
  return avifPeekCompatibleFileType(&data) == AVIF_TRUE;
}

LoadedPicture LoadAvif(ByteSource& source, int step, const LoadLimits& limits,
                       const SampleSink* sink) {
  AvifInput input;
  input.source = &source;
  input.io.destroy = NoDestroy;
  input.io.read = Read;
  input.io.sizeHint = source.Size();
  input.io.persistent = AVIF_FALSE;
  const std::unique_ptr<avifDecoder, DecoderFree> decoder(avifDecoderCreate());
  if (!decoder) throw std::bad_alloc();
  decoder->maxThreads = 1;  // the run's workers are the parallelism
  decoder->ignoreExif = AVIF_TRUE;
  decoder->ignoreXMP = AVIF_TRUE;
  decoder->imageDimensionLimit = kMaxSide;
  decoder->imageSizeLimit = static_cast<uint32_t>(
      std::min<int64_t>(kMaxPixels, AVIF_DEFAULT_IMAGE_SIZE_LIMIT));
  avifDecoderSetIO(decoder.get(), &input.io);
  avifResult result = avifDecoderParse(decoder.get());
  if (result != AVIF_RESULT_OK) Fail(input, result, "AVIF file cannot be read");
  const avifImage& header = *decoder->image;
  if (header.width < 1 || header.height < 1) {
    ThrowNoPicture("empty AVIF picture");
  }
  const bool deep = header.depth > 8;
  const MemoryBudget::Hold memory = BudgetOf(limits).Take(
      DecoderBytes(header, deep) + std::min<uint64_t>(source.Size(), ~0u));
  result = avifDecoderNextImage(decoder.get());
  if (result != AVIF_RESULT_OK) {
    Fail(input, result, "AVIF picture cannot be decoded");
  }
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, decoder->image);
  rgb.depth = deep ? 16 : 8;
  // As avifdec asks for it: with alpha when the picture has alpha, which
  // may take another path through the conversion.
  rgb.format =
      decoder->alphaPresent ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
  avifRGBImageAllocatePixels(&rgb);
  const std::unique_ptr<avifRGBImage, PixelsFree> pixels(&rgb);
  if (rgb.pixels == nullptr) throw std::bad_alloc();
  result = avifImageYUVToRGB(decoder->image, &rgb);
  if (result != AVIF_RESULT_OK) {
    Fail(input, result, "AVIF colours cannot be converted");
  }
  return Sample(rgb, step, sink);
}

}  // namespace vesk::picture_internal
