// WebP through libwebp: lossy and lossless pictures with or without alpha,
// and the first frame of an animation as it shows on the canvas. The
// library's default decoding (fancy upsampling), so that each pixel is the
// one `dwebp` writes; the colours as stored, alpha dropped. Pixels of the
// canvas outside the first frame are black, the transparent black the
// library's own animation decoder starts from.
//
// The data goes to the library's incremental decoder block by block, and
// rows are sampled as soon as they are decoded; the decoder itself writes
// into a picture-sized buffer (the library has no other output), so what it
// will allocate for the picture is taken from the memory budget first and
// held while it decodes. An animation's first frame is found with the
// demuxer on as much of the file as it takes.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "picture/picture_internal.h"

namespace vesk::picture_internal {
namespace {

constexpr size_t kBlock = size_t{64} * 1024;

// What the library allocates to decode a bitstream of this size to RGB: its
// output of 3 bytes a pixel, and its working set. A lossless bitstream is
// decoded into a picture of its own, 4 bytes a pixel with 16 rows of cache
// above and below, beside the sub-sampled pictures of its transforms and
// entropy codes (each a quarter of a byte a pixel at most; a byte a pixel
// holds them all). A lossy one works in rows of macroblocks (a few
// kilobytes a column) and keeps its alpha plane whole, a byte a pixel.
uint64_t DecoderBytes(int64_t width, int64_t height, bool lossless,
                      bool alpha) {
  const uint64_t pixels =
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t columns = static_cast<uint64_t>(width);
  const uint64_t fixed = uint64_t{4} << 20;
  if (lossless) return pixels * (3 + 4 + 1) + columns * 32 * 4 + fixed;
  return pixels * (alpha ? 3 + 1 : 3) + columns * 4096 + fixed;
}

// Takes from the budget what decoding a bitstream with these features
// needs; fails as 7 when that is more than the whole budget.
MemoryBudget::Hold TakeDecoderBytes(const WebPBitstreamFeatures& f,
                                    const LoadLimits& limits) {
  if (f.width < 1 || f.height < 1) ThrowNoPicture("empty WebP picture");
  return BudgetOf(limits).Take(
      DecoderBytes(f.width, f.height, f.format == 2, f.has_alpha != 0));
}

struct DecoderDeleter {
  void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
};
struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

// Decodes one WebP bitstream (a whole still file, or an animation frame's
// data) through the incremental decoder. `more` fills a block and returns
// its length (0 at the end of the data); each row is handed to `row` as soon
// as it is decoded.
template <typename More, typename Row>
void DecodeIncrementally(More&& more, Row&& row) {
  WebPDecBuffer output;
  if (!WebPInitDecBuffer(&output)) throw std::logic_error("libwebp version");
  output.colorspace = MODE_RGB;
  struct BufferFree {
    WebPDecBuffer* b;
    ~BufferFree() { WebPFreeDecBuffer(b); }
  } free_output{&output};
  std::unique_ptr<WebPIDecoder, DecoderDeleter> decoder(
      WebPINewDecoder(&output));
  if (!decoder) throw std::bad_alloc();
  int done = 0;
  for (;;) {
    const std::span<const uint8_t> block = more();
    if (block.empty()) ThrowNoPicture("WebP data ends early");
    const VP8StatusCode status =
        WebPIAppend(decoder.get(), block.data(), block.size());
    if (status == VP8_STATUS_OUT_OF_MEMORY) {
      throw VeskError(err::kOutOfMemory,
                      "Out of memory: the WebP decoder could not allocate "
                      "its buffers");
    }
    if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) {
      ThrowNoPicture("WebP data cannot be decoded");
    }
    int last_y = 0, width = 0, height = 0, stride = 0;
    const uint8_t* rgb =
        WebPIDecGetRGB(decoder.get(), &last_y, &width, &height, &stride);
    if (rgb != nullptr) {
      for (; done < last_y; ++done) {
        row(done, rgb + static_cast<ptrdiff_t>(done) * stride);
      }
    }
    if (status == VP8_STATUS_OK) {
      if (rgb == nullptr || done != height) {
        ThrowNoPicture("WebP picture incomplete");
      }
      return;
    }
  }
}

inline Rgb PixelAt(const uint8_t* row, int64_t x) {
  const uint8_t* p = row + x * 3;
  return Rgb{p[0], p[1], p[2]};
}

LoadedPicture LoadStill(ByteSource& source, const WebPBitstreamFeatures& f,
                        int step, const LoadLimits& limits,
                        const SampleSink* sink) {
  PictureBuilder b(f.width, f.height, step, /*bottom_up=*/false, sink);
  const MemoryBudget::Hold memory = TakeDecoderBytes(f, limits);
  std::vector<uint8_t> block(kBlock);
  uint64_t offset = 0;
  DecodeIncrementally(
      [&] {
        const size_t n = source.ReadAt(offset, block.data(), block.size());
        offset += n;
        return std::span<const uint8_t>(block.data(), n);
      },
      [&](int64_t y, const uint8_t* row) {
        if (b.NeedsRow(y)) {
          b.AddRow(y, [row](int64_t x) { return PixelAt(row, x); });
        }
      });
  return b.Finish();
}

LoadedPicture LoadFirstFrame(ByteSource& source, int step,
                             const LoadLimits& limits, const SampleSink* sink) {
  // Read until the demuxer has the whole first frame, or the file ends.
  std::vector<uint8_t> data;
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux;
  WebPIterator frame;
  bool have_frame = false;
  for (size_t want = kBlock;; want *= 2) {
    const size_t old = data.size();
    data.resize(static_cast<size_t>(std::min<uint64_t>(want, source.Size())));
    data.resize(old + source.ReadAt(old, data.data() + old, data.size() - old));
    const WebPData bytes{data.data(), data.size()};
    WebPDemuxState state;
    demux.reset(WebPDemuxPartial(&bytes, &state));
    if (!demux || state == WEBP_DEMUX_PARSE_ERROR) {
      ThrowNoPicture("WebP container cannot be read");
    }
    if (state >= WEBP_DEMUX_PARSED_HEADER &&
        WebPDemuxGetFrame(demux.get(), 1, &frame)) {
      if (frame.complete) {
        have_frame = true;
        break;
      }
      WebPDemuxReleaseIterator(&frame);
    }
    if (state == WEBP_DEMUX_DONE || data.size() >= source.Size()) break;
  }
  if (!have_frame) ThrowNoPicture("WebP animation without a whole frame");
  struct Release {
    WebPIterator* it;
    ~Release() { WebPDemuxReleaseIterator(it); }
  } release{&frame};

  const int64_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const int64_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  const int64_t x0 = frame.x_offset, y0 = frame.y_offset;
  const int64_t x1 = x0 + frame.width, y1 = y0 + frame.height;
  if (x1 > width || y1 > height) ThrowNoPicture("WebP frame off the canvas");
  // The frame is decoded at its own size, as its own bitstream says.
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &features) !=
      VP8_STATUS_OK) {
    ThrowNoPicture("WebP frame header cannot be read");
  }
  PictureBuilder b(width, height, step, /*bottom_up=*/false, sink);
  const MemoryBudget::Hold memory = TakeDecoderBytes(features, limits);
  for (int64_t y = 0; y < y0; ++y) {
    if (b.NeedsRow(y)) b.AddRow(y, [](int64_t) { return Rgb{0, 0, 0}; });
  }
  bool given = false;
  DecodeIncrementally(
      [&] {
        if (given) return std::span<const uint8_t>();
        given = true;
        return std::span<const uint8_t>(frame.fragment.bytes,
                                        frame.fragment.size);
      },
      [&](int64_t fy, const uint8_t* row) {
        const int64_t y = y0 + fy;
        if (!b.NeedsRow(y)) return;
        b.AddRow(y, [&](int64_t x) {
          return x >= x0 && x < x1 ? PixelAt(row, x - x0) : Rgb{0, 0, 0};
        });
      });
  for (int64_t y = y1; y < height; ++y) {
    if (b.NeedsRow(y)) b.AddRow(y, [](int64_t) { return Rgb{0, 0, 0}; });
  }
  return b.Finish();
}

}  // namespace

LoadedPicture LoadWebp(ByteSource& source, int step, const LoadLimits& limits,
                       const SampleSink* sink) {
  uint8_t head[64];
  const size_t n = source.ReadAt(0, head, sizeof head);
  // The file must hold all the RIFF header declares, as dwebp and the
  // library's animation decoder require: the last bytes of a lossy
  // picture's data may be ones the decoder never reads, and a file cut
  // there is still a cut file.
  const uint64_t riff_size =
      n < 8 ? 0
            : uint64_t{head[4]} | uint64_t{head[5]} << 8 |
                  uint64_t{head[6]} << 16 | uint64_t{head[7]} << 24;
  if (n < 12 || source.Size() < 8 + riff_size) {
    ThrowNoPicture("WebP file shorter than its header says");
  }
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(head, n, &features) != VP8_STATUS_OK) {
    ThrowNoPicture("WebP header cannot be read");
  }
  if (features.has_animation) {
    return LoadFirstFrame(source, step, limits, sink);
  }
  return LoadStill(source, features, step, limits, sink);
}

}  // namespace vesk::picture_internal
