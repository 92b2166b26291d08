// Feeds arbitrary bytes to the picture loader, with every reader allowed.
// Built once per reader: as fuzz_jpeg the input is made to start like a
// JPEG, as fuzz_bmp like a BMP, as fuzz_png like a PNG and so on, so that
// each fuzzer spends its time inside one decoder. Any outcome but a picture,
// error 481 or, for a picture too large for the memory a load may take,
// error 7 is a finding, and so is a picture that breaks the loader's own
// promises about its shape. A JPEG is also decoded through both of the
// reader's routes, the grid route and the library's full decode, which must
// give the same outcome and the same samples and preview.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "base/error.h"
#include "picture/picture.h"
#include "picture/picture_internal.h"

namespace {

// The signature written over the input's first bytes, from `kMagicAt` on
// (a WebP file's size field and an ISO box's length stay the fuzzer's).
#if defined(VESK_FUZZ_JPEG)
constexpr std::array<uint8_t, 2> kMagic = {0xFF, 0xD8};
constexpr size_t kMagicAt = 0;
#elif defined(VESK_FUZZ_BMP)
constexpr std::array<uint8_t, 2> kMagic = {'B', 'M'};
constexpr size_t kMagicAt = 0;
#elif defined(VESK_FUZZ_PNG)
constexpr std::array<uint8_t, 8> kMagic = {0x89, 'P',  'N',  'G',
                                           0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kMagicAt = 0;
#elif defined(VESK_FUZZ_GIF)
constexpr std::array<uint8_t, 4> kMagic = {'G', 'I', 'F', '8'};
constexpr size_t kMagicAt = 0;
#elif defined(VESK_FUZZ_WEBP)
constexpr std::array<uint8_t, 4> kMagic = {'W', 'E', 'B', 'P'};
constexpr size_t kMagicAt = 8;
#elif defined(VESK_FUZZ_TIFF)
constexpr std::array<uint8_t, 4> kMagic = {'I', 'I', '*', 0};
constexpr size_t kMagicAt = 0;
#elif defined(VESK_FUZZ_HEIF)
constexpr std::array<uint8_t, 4> kMagic = {'f', 't', 'y', 'p'};
constexpr size_t kMagicAt = 4;
#elif defined(VESK_FUZZ_JXL)
constexpr std::array<uint8_t, 2> kMagic = {0xFF, 0x0A};
constexpr size_t kMagicAt = 0;
#elif defined(VESK_FUZZ_AVIF)
constexpr std::array<uint8_t, 8> kMagic = {'f', 't', 'y', 'p',
                                           'a', 'v', 'i', 'f'};
constexpr size_t kMagicAt = 4;
#elif defined(VESK_FUZZ_RAW)
// Most camera RAW files are TIFF; with every reader allowed, LibRaw is
// asked first.
constexpr std::array<uint8_t, 4> kMagic = {'I', 'I', '*', 0};
constexpr size_t kMagicAt = 0;
#else
#error \
    "build as fuzz_jpeg, fuzz_bmp, fuzz_png, fuzz_gif, fuzz_webp, " \
    "fuzz_tiff, fuzz_heif, fuzz_jxl, fuzz_avif or fuzz_raw"
#endif

vesk::LoadLimits EveryReader() {
  vesk::LoadLimits limits;
  limits.kinds = vesk::PictureKinds::All();
  return limits;
}

const vesk::LoadLimits kLimits = EveryReader();

// The grid steps a run can use reach from 1 to 40; these cover every pixel,
// a coarse grid that misses the edges, and the default.
constexpr int kSteps[] = {1, 3, 10, 40};

int64_t GridCount(int64_t extent, int step) {
  return (extent + step - 1) / step;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The loader's two ways of turning bytes down: no picture in them, or a
// picture larger than the memory a load may take.
bool Refusal(int error) {
  return error == vesk::err::kNoPicture || error == vesk::err::kOutOfMemory;
}

constexpr int64_t kMaxFuzzSamples = int64_t{1} << 22;

uint64_t ColourSum(std::span<const vesk::Rgb> samples) {
  uint64_t sum = 0;
  for (const vesk::Rgb& c : samples) sum += c.r + 3u * c.g + 7u * c.b;
  return sum;
}

// Loads at `step` both ways, holding the grid and handing it to a sink, and
// checks what the loader promises of a picture: the grid's shape, the same
// samples either way, a small preview.
void LoadAndCheck(std::span<const uint8_t> bytes, int step) {
  const vesk::LoadedPicture picture =
      vesk::LoadPictureFromMemory(bytes, step, kLimits);
  Check(picture.width > 0 && picture.height > 0);
  Check(picture.step == step);
  const int64_t columns = GridCount(picture.width, step);
  const int64_t rows = GridCount(picture.height, step);
  Check(static_cast<int64_t>(picture.samples.size()) == columns * rows);
  Check(picture.sample_count == columns * rows);
  const vesk::Preview& preview = picture.preview;
  Check(preview.width > 0 && preview.height > 0);
  Check(preview.width <= 256 && preview.height <= 256);
  Check(preview.rgb.size() ==
        static_cast<size_t>(preview.width) * preview.height * 3);

  // Once the grid loaded, the sink must get the same picture: a failure now
  // would be the two ways disagreeing.
  int64_t rows_seen = 0;
  uint64_t sum = 0;
  vesk::LoadedPicture streamed;
  try {
    streamed = vesk::LoadPictureFromMemory(
        bytes, step,
        [&](std::span<const vesk::Rgb> row) {
          Check(static_cast<int64_t>(row.size()) == columns);
          ++rows_seen;
          sum += ColourSum(row);
        },
        kLimits);
  } catch (...) {
    Check(false);
  }
  Check(streamed.samples.empty());
  Check(streamed.width == picture.width && streamed.height == picture.height);
  Check(rows_seen == rows && streamed.sample_count == columns * rows);
  Check(sum == ColourSum(picture.samples));
  Check(streamed.preview.rgb == preview.rgb);
}

#if defined(VESK_FUZZ_JPEG)
struct RouteOutcome {
  int error = 0;
  vesk::LoadedPicture picture;
};

RouteOutcome LoadThrough(std::span<const uint8_t> bytes, int step,
                         vesk::picture_internal::JpegRoute route) {
  RouteOutcome out;
  try {
    out.picture =
        vesk::picture_internal::LoadJpegFromMemory(bytes, step, route, nullptr);
  } catch (const vesk::VeskError& e) {
    out.error = e.number();
  }
  return out;
}

void CompareRoutes(std::span<const uint8_t> bytes, int step) {
  using vesk::picture_internal::JpegRoute;
  const RouteOutcome full = LoadThrough(bytes, step, JpegRoute::kFullDecode);
  const RouteOutcome grid =
      LoadThrough(bytes, step, JpegRoute::kGridWherePossible);
  Check(full.error == grid.error);
  Check(full.error == 0 || Refusal(full.error));
  if (full.error != 0) return;
  Check(full.picture.width == grid.picture.width &&
        full.picture.height == grid.picture.height);
  Check(full.picture.samples == grid.picture.samples);
  Check(full.picture.preview.width == grid.picture.preview.width &&
        full.picture.preview.height == grid.picture.preview.height &&
        full.picture.preview.rgb == grid.picture.preview.rgb);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() > kMagicAt) {
    std::copy_n(kMagic.begin(),
                std::min(bytes.size() - kMagicAt, kMagic.size()),
                bytes.begin() + kMagicAt);
  }
  int step = kSteps[size % std::size(kSteps)];
  try {
    // First the size and the preview alone. A grid of more than a few
    // million samples is then taken at the coarsest step only: filling a
    // huge grid is bounded work (the loader caps the grid) that would only
    // slow the search, and the sampling code is the same at every step.
    const vesk::LoadedPicture probe = vesk::LoadPictureFromMemory(
        std::span<const uint8_t>(bytes), 0, kLimits);
    if (GridCount(probe.width, step) * GridCount(probe.height, step) >
        kMaxFuzzSamples) {
      step = 40;
    }
    if (GridCount(probe.width, step) * GridCount(probe.height, step) <=
        kMaxFuzzSamples) {
      LoadAndCheck(bytes, step);
#if defined(VESK_FUZZ_JPEG)
      CompareRoutes(bytes, step);
#endif
    }
  } catch (const vesk::VeskError& e) {
    Check(Refusal(e.number()));
#if defined(VESK_FUZZ_JPEG)
    // No picture: through either route.
    CompareRoutes(bytes, step);
#endif
  }
  return 0;
}
