// GIF through giflib: the first frame, line by line, on the logical screen.
// The screen grows to hold a frame that reaches past it (as Pillow shows
// such a frame whole); pixels the frame does not cover take the screen's
// background colour from the global colour table (black without one), as
// the format defines them. Colours are the palette's as stored: the
// transparent index shows its palette colour, like every other reader here
// takes colours without their transparency.
//
// A frame that is not interlaced streams through one line; an interlaced one
// keeps the needed pixels of each pass, the size of the grid, taken from the
// memory budget first. Only the first
// frame is read: a file cut after it still holds it whole.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "picture/needed_pixels.h"
#include "picture/picture_internal.h"
#include "picture/stream_input.h"

namespace vesk::picture_internal {
namespace {

int ReadInput(GifFileType* gif, GifByteType* dst, int n) {
  auto* input = static_cast<StreamInput*>(gif->UserData);
  return n <= 0 ? 0
                : static_cast<int>(input->Read(dst, static_cast<size_t>(n)));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

using Palette = std::array<Rgb, 256>;  // entries past a map are black

Palette PaletteOf(const ColorMapObject* map) {
  Palette palette{};
  if (map == nullptr || map->Colors == nullptr) return palette;
  const int n = std::min(map->ColorCount, 256);
  for (int i = 0; i < n; ++i) {
    const GifColorType& c = map->Colors[i];
    palette[i] = Rgb{c.Red, c.Green, c.Blue};
  }
  return palette;
}

[[noreturn]] void Fail(const StreamInput& input, const char* why) {
  input.RethrowError();
  ThrowNoPicture(why);
}

// Reads past the extensions to the first frame's descriptor.
void ReadToFirstFrame(GifFileType* gif, const StreamInput& input) {
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
      Fail(input, "GIF data ends before its first frame");
    }
    if (record == IMAGE_DESC_RECORD_TYPE) break;
    if (record == TERMINATE_RECORD_TYPE) Fail(input, "GIF without a frame");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
        Fail(input, "GIF extension cut");
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
          Fail(input, "GIF extension cut");
        }
      }
    }
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) Fail(input, "GIF frame cut");
}

// The screen's background colour, from the global colour table.
Rgb BackgroundOf(const GifFileType& gif) {
  if (gif.SColorMap == nullptr || gif.SBackGroundColor < 0 ||
      gif.SBackGroundColor >= gif.SColorMap->ColorCount) {
    return Rgb{0, 0, 0};
  }
  return PaletteOf(gif.SColorMap)[gif.SBackGroundColor & 255];
}

}  // namespace

LoadedPicture LoadGif(ByteSource& source, int step, const LoadLimits& limits,
                      const SampleSink* sink) {
  StreamInput input(source);
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(
      DGifOpen(&input, ReadInput, &error));
  if (!gif) Fail(input, "GIF header cannot be read");
  ReadToFirstFrame(gif.get(), input);

  const GifImageDesc& frame = gif->Image;
  const int64_t x0 = frame.Left, y0 = frame.Top;
  const int64_t x1 = x0 + frame.Width, y1 = y0 + frame.Height;
  const int64_t width = std::max<int64_t>(gif->SWidth, x1);
  const int64_t height = std::max<int64_t>(gif->SHeight, y1);
  const Palette palette =
      PaletteOf(frame.ColorMap ? frame.ColorMap : gif->SColorMap);
  const Rgb background = BackgroundOf(*gif);
  PictureBuilder b(width, height, step, /*bottom_up=*/false, sink);
  if (frame.Width < 1 || frame.Height < 1) ThrowNoPicture("empty GIF frame");

  auto background_rows = [&](int64_t from, int64_t to) {
    for (int64_t y = from; y < to; ++y) {
      if (b.NeedsRow(y)) b.AddRow(y, [&](int64_t) { return background; });
    }
  };
  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  auto colour = [&](int64_t x) {
    return x >= x0 && x < x1 ? palette[line[x - x0]] : background;
  };
  auto read_line = [&] {
    if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
      Fail(input, "GIF frame data cannot be decoded");
    }
  };

  background_rows(0, y0);
  if (!frame.Interlace) {
    for (int64_t y = y0; y < y1; ++y) {
      read_line();
      if (b.NeedsRow(y)) b.AddRow(y, colour);
    }
  } else {
    // Four passes: every 8th row from 0, every 8th from 4, every 4th from
    // 2, every 2nd from 1. The needed pixels are held until the last.
    const MemoryBudget::Hold memory =
        BudgetOf(limits).Take(NeededPixelsBytes(b, y0, y1));
    NeededPixels needed(b, y0, y1, memory.bytes());
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
      for (int64_t fy = kStart[pass]; fy < frame.Height; fy += kStep[pass]) {
        read_line();
        Rgb* out = needed.Row(y0 + fy);
        if (out == nullptr) continue;
        needed.ForColumnsIn(
            0, width, [&](size_t slot, int64_t x) { out[slot] = colour(x); });
      }
    }
    needed.AddRowsTo(b);
  }
  background_rows(y1, height);
  return b.Finish();
}

}  // namespace vesk::picture_internal
