// The PNG, GIF, WebP, TIFF and HEIF readers against files made to hurt
// them: random bytes behind each format's signature, good files with bytes
// flipped, and bombs whose headers declare huge pictures over little data.
// Nothing may crash or hang; what cannot be shown is error 481 (or 7, for a
// bomb declaring more than the whole memory budget); and a bomb costs no
// memory for what it only declares. Each load runs in a child process held
// to an address-space ceiling and an alarm, under a memory budget that fits
// in it, and reports how far its resident memory grew.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "format_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define VESK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_UNDER_ASAN 1
#endif
#endif

namespace vesk::testing {
namespace {

using Bytes = std::vector<uint8_t>;

enum class Outcome {
  kPicture,
  kNoPicture,
  kOutOfMemory,
  kOtherError,
  kOtherThrow,
  kCrash
};

struct ChildResult {
  Outcome outcome = Outcome::kCrash;
  int64_t grown_kb = 0;  // growth of the peak resident memory
};

std::string ToString(Outcome o) {
  switch (o) {
    case Outcome::kPicture:
      return "picture";
    case Outcome::kNoPicture:
      return "481";
    case Outcome::kOutOfMemory:
      return "7, beyond the budget";
    case Outcome::kOtherError:
      return "another error";
    case Outcome::kOtherThrow:
      return "another exception";
    case Outcome::kCrash:
      break;
  }
  return "crash or hang";
}

int64_t ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE) / 1024;
}

// Loads `bytes` with every reader at `step` in a child limited to 1 GiB of
// address space (not under AddressSanitizer, whose shadow needs more) and
// 120 seconds, under a memory budget of half that, holding the grid or
// handing it to a sink.
ChildResult LoadInChild(const Bytes& bytes, int step, bool through_sink) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(fds[0]);
#if !defined(VESK_UNDER_ASAN)
    const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    setrlimit(RLIMIT_AS, &limit);
#endif
    alarm(120);
    const int64_t before = ResidentKb();
    Outcome outcome = Outcome::kCrash;
    MemoryBudget budget(uint64_t{512} << 20);
    LoadLimits limits = EveryFormat();
    limits.memory_budget = &budget;
    try {
      const std::span<const uint8_t> data(bytes);
      if (through_sink) {
        LoadPictureFromMemory(
            data, step, [](std::span<const Rgb>) {}, limits);
      } else {
        LoadPictureFromMemory(data, step, limits);
      }
      outcome = Outcome::kPicture;
    } catch (const VeskError& e) {
      // Out of memory only as the budget refuses a picture beyond it: a
      // library's allocation failing inside the budget is a fault here.
      const bool beyond_budget =
          e.number() == err::kOutOfMemory &&
          std::string(e.what()).find("memory budget") != std::string::npos;
      outcome = e.number() == err::kNoPicture ? Outcome::kNoPicture
                : beyond_budget               ? Outcome::kOutOfMemory
                                              : Outcome::kOtherError;
    } catch (...) {
      outcome = Outcome::kOtherThrow;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const int64_t result[2] = {static_cast<int64_t>(outcome),
                               usage.ru_maxrss - before};
    if (write(fds[1], result, sizeof result) != sizeof result) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  int64_t result[2] = {static_cast<int64_t>(Outcome::kCrash), 0};
  const bool got = read(fds[0], result, sizeof result) == sizeof result;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {static_cast<Outcome>(result[0]), result[1]};
}

void Put32BE(Bytes& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i)
    v[at + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

void Append32BE(Bytes& v, uint32_t x) {
  v.resize(v.size() + 4);
  Put32BE(v, v.size() - 4, x);
}

void AppendChunk(Bytes& png, const char* type, const Bytes& data) {
  Append32BE(png, static_cast<uint32_t>(data.size()));
  const size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  Append32BE(png, static_cast<uint32_t>(
                      crc32(0, png.data() + start, png.size() - start)));
}

// A PNG declaring width x height (8-bit RGB) whose data is `rows` zero rows.
Bytes PngBomb(uint32_t width, uint32_t height, bool interlaced, int rows) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr(13);
  Put32BE(ihdr, 0, width);
  Put32BE(ihdr, 4, height);
  ihdr[8] = 8, ihdr[9] = 2, ihdr[12] = interlaced ? 1 : 0;
  AppendChunk(png, "IHDR", ihdr);
  const Bytes raw(static_cast<size_t>(rows) * (1 + 3 * size_t{width}));
  uLongf size = compressBound(raw.size());
  Bytes packed(size);
  compress(packed.data(), &size, raw.data(), raw.size());
  packed.resize(size);
  AppendChunk(png, "IDAT", packed);
  AppendChunk(png, "IEND", {});
  return png;
}

// A GIF whose screen and frame are width x height, with a few codes only.
Bytes GifBomb(uint16_t width, uint16_t height, bool interlaced) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  auto put16 = [&](uint16_t v) {
    gif.push_back(static_cast<uint8_t>(v));
    gif.push_back(static_cast<uint8_t>(v >> 8));
  };
  put16(width);
  put16(height);
  gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});  // 2 colours
  gif.push_back(',');
  put16(0);
  put16(0);
  put16(width);
  put16(height);
  gif.push_back(interlaced ? 0x40 : 0);
  gif.insert(gif.end(), {2, 3, 0x84, 0x8F, 0x01, 0, ';'});
  return gif;
}

// A file made by a tool, or empty when the tool is missing.
Bytes Made(const std::string& command, const std::string& name) {
  if (!MissingTools(
           {"convert", "cwebp", "tiffcp", "heif-enc", "cjxl", "avifenc"})
           .empty()) {
    return {};
  }
  TempFolder dir;
  if (!RunTool("cd " + Quote(dir.path()) + " && " + Magick() +
               " -size 64x48 -seed 3 xc: +noise Random -depth 8 source.png "
               "&& " +
               command)) {
    return {};
  }
  return ReadBytes(dir / name);
}

Bytes WebpLossy() {
  return Made("cwebp -quiet source.png -o x.webp", "x.webp");
}
Bytes WebpLossless() {
  return Made("cwebp -quiet -lossless source.png -o x.webp", "x.webp");
}
Bytes TiffStrips() {
  return Made(Magick() + " source.png -compress lzw x.tif", "x.tif");
}
Bytes TiffTiles() {
  return Made(Magick() +
                  " source.png a.tif && tiffcp -t -w 16 -l 16 a.tif "
                  "x.tif",
              "x.tif");
}
Bytes Heic() { return Made("heif-enc -q 50 source.png -o x.heic", "x.heic"); }
Bytes Jxl() { return Made("cjxl -d 2 source.png x.jxl", "x.jxl"); }
Bytes Avif() { return Made("avifenc -s 8 source.png x.avif", "x.avif"); }

// `tiff` (little-endian, as ImageMagick writes it) with the value of tag
// `tag` in its first directory set to `value`, as a LONG.
Bytes WithTiffTag(Bytes tiff, uint16_t tag, uint32_t value) {
  if (tiff.size() < 8) return {};
  auto u16 = [&](size_t at) { return uint16_t(tiff[at] | tiff[at + 1] << 8); };
  const size_t dir =
      tiff[4] | tiff[5] << 8 | tiff[6] << 16 | size_t{tiff[7]} << 24;
  const uint16_t count = u16(dir);
  for (size_t e = dir + 2; e < dir + 2 + 12 * size_t{count}; e += 12) {
    if (u16(e) != tag) continue;
    tiff[e + 2] = 4, tiff[e + 3] = 0;  // LONG
    tiff[e + 4] = 1, tiff[e + 5] = tiff[e + 6] = tiff[e + 7] = 0;
    for (int i = 0; i < 4; ++i) tiff[e + 8 + i] = uint8_t(value >> (8 * i));
    return tiff;
  }
  return {};
}

// A lossy WebP with the size in its frame header replaced (14 bits each).
Bytes WithVp8Size(Bytes webp, uint16_t width, uint16_t height) {
  if (webp.size() < 30 || std::memcmp(&webp[12], "VP8 ", 4) != 0) return {};
  webp[26] = uint8_t(width), webp[27] = uint8_t(width >> 8 & 0x3F);
  webp[28] = uint8_t(height), webp[29] = uint8_t(height >> 8 & 0x3F);
  return webp;
}

// A lossless WebP with the size in its header replaced.
Bytes WithVp8lSize(Bytes webp, uint32_t width, uint32_t height) {
  if (webp.size() < 30 || std::memcmp(&webp[12], "VP8L", 4) != 0) return {};
  uint32_t bits =
      webp[21] | webp[22] << 8 | webp[23] << 16 | uint32_t(webp[24]) << 24;
  bits = (bits & ~0x0FFFFFFFu) | (width - 1) | (height - 1) << 14;
  for (int i = 0; i < 4; ++i) webp[21 + i] = uint8_t(bits >> (8 * i));
  return webp;
}

// A HEIF file whose image spatial extents (every one: the coded image's and
// any other) say width x height.
Bytes WithHeifSize(Bytes heif, uint32_t width, uint32_t height) {
  const std::string all(heif.begin(), heif.end());
  size_t found = 0;
  for (size_t ispe = all.find("ispe"); ispe != std::string::npos;
       ispe = all.find("ispe", ispe + 4), ++found) {
    Put32BE(heif, ispe + 8, width);
    Put32BE(heif, ispe + 12, height);
  }
  return found > 0 ? heif : Bytes{};
}

struct Bomb {
  const char* name;
  std::function<Bytes()> make;
  // The library decodes what the coded data holds whatever the header
  // declares, so the file may load as its real, small picture.
  bool may_load = false;
};

const Bomb kBombs[] = {
    {"Png1000000x1000000", [] { return PngBomb(1000000, 1000000, false, 2); }},
    {"InterlacedPng1000000x1000000",
     [] { return PngBomb(1000000, 1000000, true, 2); }},
    {"PngBeyondTheLibrarysWidth",
     [] { return PngBomb(0x7FFFFFFF, 2, false, 0); }},
    {"InterlacedPng60000x60000", [] { return PngBomb(60000, 60000, true, 3); }},
    {"Gif65535x65535", [] { return GifBomb(65535, 65535, false); }},
    {"InterlacedGif65535x65535", [] { return GifBomb(65535, 65535, true); }},
    {"LossyWebp16383x16383",
     [] { return WithVp8Size(WebpLossy(), 16383, 16383); }},
    {"LossyWebp12000x12000",
     [] { return WithVp8Size(WebpLossy(), 12000, 12000); }},
    {"LosslessWebp16384x16384",
     [] { return WithVp8lSize(WebpLossless(), 16384, 16384); }},
    {"LosslessWebp8000x8000",
     [] { return WithVp8lSize(WebpLossless(), 8000, 8000); }},
    {"TiffStrips4000000000x1",
     [] {
       return WithTiffTag(WithTiffTag(TiffStrips(), 256, 4000000000u), 257, 1);
     }},
    {"TiffStrips60000x60000",
     [] {
       return WithTiffTag(WithTiffTag(TiffStrips(), 256, 60000), 257, 60000);
     }},
    {"TiffOneStripOf60000Rows",
     [] {
       return WithTiffTag(
           WithTiffTag(WithTiffTag(TiffStrips(), 256, 60000), 257, 60000), 278,
           60000);
     }},
    {"TiffTiles60000x60000",
     [] {
       return WithTiffTag(WithTiffTag(TiffTiles(), 256, 60000), 257, 60000);
     }},
    {"TiffTileOf65536x65536",
     [] {
       return WithTiffTag(WithTiffTag(TiffTiles(), 322, 65536), 323, 65536);
     }},
    {"Heif30000x30000", [] { return WithHeifSize(Heic(), 30000, 30000); }},
    {"Heif8000x8000", [] { return WithHeifSize(Heic(), 8000, 8000); }, true},
};

class FormatBombs : public ::testing::TestWithParam<Bomb> {};

// Each is 481, or 7 when what it declares needs more than the whole budget
// (or its real picture, where said), at a fine and a coarse grid, either way
// of taking the grid, and grows the child's memory by no more than a few
// rows would.
TEST_P(FormatBombs, AreRefusedAndCostNoMemory) {
  const Bytes bytes = GetParam().make();
  if (bytes.empty())
    GTEST_SKIP() << MissingTools({"convert", "cwebp", "tiffcp", "heif-enc"});
  for (bool sink : {false, true}) {
    for (int step : {1, 10}) {
      const ChildResult r = LoadInChild(bytes, step, sink);
      EXPECT_TRUE(r.outcome == Outcome::kNoPicture ||
                  r.outcome == Outcome::kOutOfMemory ||
                  (GetParam().may_load && r.outcome == Outcome::kPicture))
          << "at step " << step << (sink ? " through a sink" : "") << ": "
          << ToString(r.outcome);
#if !defined(VESK_UNDER_ASAN)
      EXPECT_LT(r.grown_kb, 48 * 1024)
          << "at step " << step << (sink ? " through a sink" : "");
#endif
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, FormatBombs, ::testing::ValuesIn(kBombs),
                         [](const ::testing::TestParamInfo<Bomb>& param) {
                           return std::string(param.param.name);
                         });

// Random bytes behind each signature: 481, never anything else.
TEST(FormatHostile, RandomBytesBehindEachSignatureAre481) {
  const std::vector<std::string> signatures = {
      std::string("\x89PNG\r\n\x1A\n", 8),
      "GIF89a",
      "GIF87a",
      std::string("RIFF\x10\x27\0\0WEBPVP8 ", 16),
      std::string("RIFF\x10\x27\0\0WEBPVP8L", 16),
      std::string("RIFF\x10\x27\0\0WEBPVP8X", 16),
      std::string("II*\0", 4),
      std::string("MM\0*", 4),
      std::string("II+\0", 4),
      std::string("\0\0\0\x18"
                  "ftypheic\0\0\0\0mif1heic",
                  24),
      std::string("\0\0\0\x18"
                  "ftypmif1\0\0\0\0mif1miaf",
                  24),
      std::string("\0\0\0\x18"
                  "ftypavif\0\0\0\0avifmif1",
                  24),
      std::string("\xFF\x0A", 2),
      std::string("\0\0\0\x0CJXL \r\n\x87\n", 12),
      "IIRO",
      std::string("IIU\0", 4),
      "FUJIFILMCCD-RAW ",
      std::string("\0\0\0\x18"
                  "ftypcrx \0\0\0\x01"
                  "crx isom",
                  24)};
  std::mt19937 rng(5);
  for (const std::string& signature : signatures) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{30}, size_t{10000}}) {
      Bytes bytes(signature.begin(), signature.end());
      for (size_t i = 0; i < size; ++i) bytes.push_back(uint8_t(rng()));
      EXPECT_TRUE(IsNoPicture(bytes))
          << "signature of " << signature.size() << " bytes, " << size
          << " random bytes after it";
    }
  }
}

// Good files with bytes flipped at random: a picture or 481, never another
// outcome; under the sanitizers, never a bad read.
TEST(FormatHostile, FlippedBytesGiveAPictureOr481) {
  if (auto missing = MissingTools({"convert", "cwebp", "gif2webp", "tiffcp",
                                   "heif-enc", "cjxl", "avifenc"});
      !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  const Bytes files[] = {
      Made(Magick() + " source.png x.png", "x.png"),
      Made(Magick() + " source.png -interlace PNG x.png", "x.png"),
      Made(Magick() + " source.png -colors 60 -interlace GIF x.gif", "x.gif"),
      WebpLossy(),
      WebpLossless(),
      Made(Magick() + " source.png -colors 60 a.gif && " + Magick() +
               " a.gif \\( a.gif -negate \\) b.gif && gif2webp -quiet b.gif "
               "-o x.webp",
           "x.webp"),
      TiffStrips(),
      TiffTiles(),
      Heic(),
      Jxl(),
      Avif(),
  };
  std::mt19937 rng(11);
  for (const Bytes& good : files) {
    ASSERT_FALSE(good.empty());
    for (int round = 0; round < 60; ++round) {
      Bytes bad = good;
      const int flips = 1 + round % 4;
      for (int i = 0; i < flips; ++i) {
        bad[12 + rng() % (bad.size() - 12)] ^= uint8_t(1 + rng() % 255);
      }
      try {
        const LoadedPicture p = LoadPictureFromMemory(bad, 3, EveryFormat());
        EXPECT_GT(p.width, 0);
      } catch (const VeskError& e) {
        EXPECT_EQ(e.number(), err::kNoPicture) << e.what();
      }
    }
  }
}

// Every input the fuzzers once found misbehaving: a picture or 481, at a
// fine and a coarse grid, either way of taking the grid.
TEST(FormatHostile, FuzzFindingsLoadOr481) {
  int checked = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(VESK_FORMAT_REGRESSIONS)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") {
      continue;
    }
    const Bytes bytes = ReadBytes(entry.path());
    for (bool sink : {false, true}) {
      for (int step : {1, 10}) {
        const ChildResult r = LoadInChild(bytes, step, sink);
        EXPECT_TRUE(r.outcome == Outcome::kPicture ||
                    r.outcome == Outcome::kNoPicture)
            << entry.path() << " at step " << step << ": "
            << ToString(r.outcome);
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace vesk::testing
