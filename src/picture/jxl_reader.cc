// JPEG XL through libjxl: the first frame as djxl shows it (the file's
// orientation applied, colours as the library gives them, alpha dropped).
// Pictures of more than 8 bits per channel are taken at 16 bits and reduced
// as 16-bit PNG files are (Round16To8), which is what djxl's 16-bit PNG of
// them gives.
//
// The file goes to the library a block at a time, and the library hands
// its pixels over as it decodes them, in groups, not in row order: only the
// needed pixels of the picture (the grid's and the preview's) are kept, the
// size of the grid. The library's own working frame grows with the picture,
// so that is taken from the memory budget before the first pixel.
#include <jxl/decode.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "picture/needed_pixels.h"
#include "picture/picture_internal.h"

namespace vesk::picture_internal {
namespace {

constexpr size_t kBlock = size_t{64} * 1024;

// No real picture is longer than this on a side (the bound of the BMP,
// TIFF and HEIF readers).
constexpr int64_t kMaxSide = int64_t{1} << 24;

struct DecoderFree {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};

// What the library holds while it decodes a frame of this size: its frame
// in floating point, four channels of four bytes, beside the decoded
// groups and its tables.
uint64_t DecoderBytes(int64_t width, int64_t height) {
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 16 +
         (uint64_t{16} << 20);
}

// The state the pixel callback writes into.
struct Output {
  std::optional<PictureBuilder> builder;
  std::optional<NeededPixels> needed;
  bool deep = false;
  std::exception_ptr error;
};

void TakePixels(void* opaque, size_t x, size_t y, size_t count,
                const void* pixels) {
  auto* out = static_cast<Output*>(opaque);
  if (out->error) return;
  try {
    Rgb* row = out->needed->Row(static_cast<int64_t>(y));
    if (row == nullptr) return;
    const auto x0 = static_cast<int64_t>(x);
    const int64_t x1 = x0 + static_cast<int64_t>(count);
    if (out->deep) {
      const auto* p = static_cast<const uint16_t*>(pixels);
      out->needed->ForColumnsIn(x0, x1, [&](size_t slot, int64_t column) {
        const uint16_t* c = p + (column - x0) * 3;
        row[slot] = Rgb{Round16To8(c[0]), Round16To8(c[1]), Round16To8(c[2])};
      });
    } else {
      const auto* p = static_cast<const uint8_t*>(pixels);
      out->needed->ForColumnsIn(x0, x1, [&](size_t slot, int64_t column) {
        const uint8_t* c = p + (column - x0) * 3;
        row[slot] = Rgb{c[0], c[1], c[2]};
      });
    }
  } catch (...) {
    out->error = std::current_exception();
  }
}

// Starts the picture once its header is read: the builder, the needed
// pixels and the budget's share.
MemoryBudget::Hold Start(JxlDecoder* decoder, int step,
                         const LoadLimits& limits, const SampleSink* sink,
                         Output& out) {
  JxlBasicInfo info;
  if (JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS) {
    ThrowNoPicture("JPEG XL header cannot be read");
  }
  int64_t width = info.xsize, height = info.ysize;
  // Orientations 5 to 8 turn the picture on its side.
  if (info.orientation > JXL_ORIENT_ROTATE_180) std::swap(width, height);
  if (width > kMaxSide || height > kMaxSide) {
    ThrowNoPicture("JPEG XL size out of range");
  }
  out.deep = info.bits_per_sample > 8;
  out.builder.emplace(width, height, step, /*bottom_up=*/false, sink);
  const uint64_t needed = NeededPixelsBytes(*out.builder, 0, height);
  MemoryBudget::Hold hold =
      BudgetOf(limits).Take(needed + DecoderBytes(width, height));
  out.needed.emplace(*out.builder, 0, height, static_cast<size_t>(needed));
  return hold;
}

// Gives the library the next block of the file, after what it has not
// consumed yet; closes the input at the end of the file.
bool Feed(JxlDecoder* decoder, ByteSource& source, std::vector<uint8_t>& buffer,
          uint64_t& offset) {
  const size_t kept = JxlDecoderReleaseInput(decoder);
  if (offset >= source.Size()) return false;
  if (kept > 0) {
    std::memmove(buffer.data(), buffer.data() + (buffer.size() - kept), kept);
  }
  buffer.resize(kept + kBlock);
  const size_t got = source.ReadAt(offset, buffer.data() + kept, kBlock);
  offset += got;
  buffer.resize(kept + got);
  if (JxlDecoderSetInput(decoder, buffer.data(), buffer.size()) !=
      JXL_DEC_SUCCESS) {
    throw std::logic_error("JPEG XL input refused");
  }
  if (offset >= source.Size()) JxlDecoderCloseInput(decoder);
  return got > 0;
}

}  // namespace

bool IsJxlSignature(const uint8_t* head, size_t n) {
  const JxlSignature s = JxlSignatureCheck(head, n);
  return s == JXL_SIG_CODESTREAM || s == JXL_SIG_CONTAINER;
}

LoadedPicture LoadJxl(ByteSource& source, int step, const LoadLimits& limits,
                      const SampleSink* sink) {
  const std::unique_ptr<JxlDecoder, DecoderFree> decoder(
      JxlDecoderCreate(nullptr));
  if (!decoder) throw std::bad_alloc();
  if (JxlDecoderSubscribeEvents(decoder.get(),
                                JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
      JXL_DEC_SUCCESS) {
    throw std::logic_error("libjxl refused its events");
  }
  Output out;
  MemoryBudget::Hold memory;
  std::vector<uint8_t> buffer;
  uint64_t offset = 0;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
    if (out.error) std::rethrow_exception(out.error);
    switch (status) {
      case JXL_DEC_NEED_MORE_INPUT:
        if (!Feed(decoder.get(), source, buffer, offset)) {
          ThrowNoPicture("JPEG XL data ends early");
        }
        break;
      case JXL_DEC_BASIC_INFO:
        memory = Start(decoder.get(), step, limits, sink, out);
        break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        const JxlPixelFormat format{3,
                                    out.deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                    JXL_NATIVE_ENDIAN, 0};
        if (JxlDecoderSetImageOutCallback(decoder.get(), &format, TakePixels,
                                          &out) != JXL_DEC_SUCCESS) {
          ThrowNoPicture("JPEG XL pixels cannot be had as RGB");
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        // The first frame is the picture.
        out.needed->AddRowsTo(*out.builder);
        return out.builder->Finish();
      case JXL_DEC_SUCCESS:
        ThrowNoPicture("JPEG XL without a frame");
      case JXL_DEC_ERROR:
        ThrowNoPicture("JPEG XL data cannot be decoded");
      default:
        break;
    }
  }
}

}  // namespace vesk::picture_internal
