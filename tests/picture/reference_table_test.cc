// Each format read anew or mended, against its own library's command-line
// decoder: HEIF named by its plain image brand, CMYK and old-style JPEG
// TIFF, JPEG XL and AVIF at 8 bits and deeper, and the JPEG preview of a
// camera RAW file. Every grid sample must equal the reference decode (more
// than 8 bits reduced to 8 rounded to nearest, as 16-bit PNG is read), and
// the rule must give the same verdict and skin count on both at every
// permit level tried.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "classify/classify.h"
#include "format_test_support.h"

namespace vesk::testing {
namespace {

// How a reference decode is read back.
enum class Reference {
  kPng16,   // a PNG of 8 or 16 bits, through ImageMagick at 16 bits
  kPillow,  // through Pillow (CMYK as Pillow turns it into RGB)
  kPpm,     // a binary PPM of 8 bits
};

struct TableCase {
  const char* name;
  const char* tools;      // programs the case needs, separated by blanks
  const char* make;       // shell command in the folder making `file`
  const char* file;       // the file Vesk reads
  const char* reference;  // shell command making `decoded`
  const char* decoded;
  Reference how;
};

// A smooth picture around skin colours, so that the rule has samples on
// both sides of its bounds: source.png at 8 bits, deep.png at 16.
constexpr const char* kSources =
    "/usr/bin/convert -size 97x81 -seed 3 plasma:#f0b090-#a05030 -depth 8 "
    "source.png && /usr/bin/convert -size 97x81 -seed 5 "
    "plasma:#f0b090-#a05030 -depth 16 deep.png";

// The brand of an ISO base media file, bytes 8 to 11, rewritten.
#define BRAND(from, to, brand)                                  \
  "/usr/bin/python3 -c \"import sys; d = bytearray(open('" from \
  "', 'rb').read()); "                                          \
  "d[8:12] = b'" brand "'; open('" to "', 'wb').write(d)\""

#define CMYK(to)                                  \
  "/usr/bin/python3 -c \"from PIL import Image; " \
  "Image.open('source.png').convert('CMYK').save('" to "')\""

// A DNG of a tiny sensor (16-bit CFA in a SubIFD) whose IFD0 is the full-
// size JPEG preview made from source.png; without "preview.jpg" in the
// folder, IFD0 is a grey thumbnail-less stand-in of the raw data alone.
constexpr const char* kDngScript = R"(
import os, struct
preview = open('preview.jpg', 'rb').read() if os.path.exists('preview.jpg') else None
W, H = 64, 48
raw = bytes(2 * W * H)
def ifd(entries, next_at, base):
    # entries: (tag, type, count, value bytes); data past 4 bytes goes after
    entries = sorted(entries)
    head = struct.pack('<H', len(entries))
    data = b''
    data_at = base + 2 + 12 * len(entries) + 4
    for tag, typ, count, value in entries:
        if len(value) <= 4:
            head += struct.pack('<HHI', tag, typ, count) + value.ljust(4, b'\0')
        else:
            head += struct.pack('<HHII', tag, typ, count, data_at + len(data))
            data += value + (b'\0' if len(value) % 2 else b'')
    return head + struct.pack('<I', next_at) + data
S = lambda v: struct.pack('<H', v)
L = lambda v: struct.pack('<I', v)
raw_at = 8
after_raw = raw_at + len(raw)
jpeg_at = after_raw
after_jpeg = jpeg_at + (len(preview) if preview else 0)
sub_at = after_jpeg + (after_jpeg % 2)
sub = ifd([(254, 4, 1, L(0)), (256, 4, 1, L(W)), (257, 4, 1, L(H)),
           (258, 3, 1, S(16)), (259, 3, 1, S(1)), (262, 3, 1, S(32803)),
           (273, 4, 1, L(raw_at)), (277, 3, 1, S(1)), (278, 4, 1, L(H)),
           (279, 4, 1, L(len(raw))), (33421, 3, 2, S(2) + S(2)),
           (33422, 1, 4, bytes([0, 1, 1, 2])), (50717, 4, 1, L(65535))],
          0, sub_at)
ifd0_at = sub_at + len(sub)
ifd0_at += ifd0_at % 2
common = [(271, 2, 6, b'Vesk\0\0'), (272, 2, 6, b'Test\0\0'),
          (330, 4, 1, L(sub_at)), (50706, 1, 4, bytes([1, 4, 0, 0])),
          (50708, 2, 10, b'Vesk Test\0')]
if preview:
    with_img = [(254, 4, 1, L(1)), (256, 4, 1, L(97)), (257, 4, 1, L(81)),
                (258, 3, 3, S(8) * 3), (259, 3, 1, S(7)), (262, 3, 1, S(6)),
                (273, 4, 1, L(jpeg_at)), (277, 3, 1, S(3)), (278, 4, 1, L(81)),
                (279, 4, 1, L(len(preview)))]
else:
    with_img = [(254, 4, 1, L(1)), (256, 4, 1, L(1)), (257, 4, 1, L(1)),
                (258, 3, 1, S(8)), (259, 3, 1, S(1)), (262, 3, 1, S(1)),
                (273, 4, 1, L(raw_at)), (277, 3, 1, S(1)), (278, 4, 1, L(1)),
                (279, 4, 1, L(1))]
ifd0 = ifd(common + with_img, 0, ifd0_at)
out = b'II*\0' + L(ifd0_at) + raw + (preview or b'')
out = out.ljust(sub_at, b'\0') + sub
out = out.ljust(ifd0_at, b'\0') + ifd0
open('x.dng', 'wb').write(out)
)";

// Runs the script above in `dir`.
::testing::AssertionResult MakeDng(const TempFolder& dir) {
  const std::string script = kDngScript;
  WriteBytes(dir / "make_dng.py",
             std::vector<uint8_t>(script.begin(), script.end()));
  return RunTool("cd " + Quote(dir.path()) +
                 " && /usr/bin/python3 make_dng.py");
}

const TableCase kCases[] = {
    {"heif_brand_mif1", "heif-enc heif-convert",
     "heif-enc -q 80 source.png -o h.heic && " BRAND("h.heic", "x.heic",
                                                     "mif1"),
     "x.heic", "heif-convert h.heic decoded.png", "decoded.png",
     Reference::kPng16},
    {"tiff_cmyk", "python3-pil", CMYK("x.tif"), "x.tif", "true", "x.tif",
     Reference::kPillow},
    {"tiff_cmyk_planes_lzw_tiles", "python3-pil tiffcp",
     CMYK("c.tif") " && tiffcp -p separate -c lzw -t -w 32 -l 16 c.tif x.tif",
     "x.tif", "true", "c.tif", Reference::kPillow},
    {"tiff_jpeg_new_style", "tiffcp tiff2rgba",
     "/usr/bin/convert source.png s.tif && tiffcp -c jpeg:90 -r 16 s.tif "
     "x.tif",
     "x.tif", "tiff2rgba -n x.tif decoded.tif", "decoded.tif",
     Reference::kPillow},
    {"tiff_ojpeg_subsampled_21_strips", "tiff2rgba",
     "cp " VESK_TESTDATA_DIR "/tiff/ojpeg_chewey_subsamp21_multi_strip.tiff "
     "x.tif",
     "x.tif", "tiff2rgba -n x.tif decoded.tif", "decoded.tif",
     Reference::kPillow},
    {"tiff_ojpeg_subsampled_22_no_rows_per_strip", "tiff2rgba",
     "cp " VESK_TESTDATA_DIR
     "/tiff/ojpeg_single_strip_no_rowsperstrip.tiff x.tif",
     "x.tif", "tiff2rgba -n x.tif decoded.tif", "decoded.tif",
     Reference::kPillow},
    {"jxl_lossy", "cjxl djxl", "cjxl -q 80 source.png x.jxl", "x.jxl",
     "djxl x.jxl decoded.png", "decoded.png", Reference::kPng16},
    {"jxl_lossless", "cjxl djxl", "cjxl -d 0 source.png x.jxl", "x.jxl",
     "djxl x.jxl decoded.png", "decoded.png", Reference::kPng16},
    {"jxl_16_bits", "cjxl djxl", "cjxl -d 1 deep.png x.jxl", "x.jxl",
     "djxl x.jxl decoded.png", "decoded.png", Reference::kPng16},
    {"avif_420", "avifenc avifdec", "avifenc -s 8 -y 420 source.png x.avif",
     "x.avif", "avifdec x.avif decoded.png", "decoded.png", Reference::kPng16},
    {"avif_444_lossless_alpha", "avifenc avifdec",
     "/usr/bin/convert source.png \\( +clone -colorspace gray \\) -alpha off "
     "-compose copy_opacity -composite a.png && avifenc -s 8 -y 444 a.png "
     "x.avif",
     "x.avif", "avifdec x.avif decoded.png", "decoded.png", Reference::kPng16},
    {"avif_10_bits", "avifenc avifdec",
     "avifenc -s 8 -d 10 -y 420 deep.png x.avif", "x.avif",
     "avifdec x.avif decoded.png", "decoded.png", Reference::kPng16},
    {"avif_12_bits_422", "avifenc avifdec",
     "avifenc -s 8 -d 12 -y 422 deep.png x.avif", "x.avif",
     "avifdec x.avif decoded.png", "decoded.png", Reference::kPng16},
    {"raw_dng_preview_in_ifd0", "cjpeg djpeg",
     "/usr/bin/convert source.png ppm:- | cjpeg -quality 85 > preview.jpg",
     "x.dng", "djpeg -ppm preview.jpg > decoded.ppm", "decoded.ppm",
     Reference::kPpm},
};

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text;; ++p) {
    if (*p == ' ' || *p == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') return words;
    } else {
      word += *p;
    }
  }
}

std::string NeededTools(const TableCase& c) {
  std::string missing;
  for (const std::string& tool : Words(c.tools)) {
    const std::string m = MissingTools({tool.c_str()});
    if (!m.empty()) missing += m + " ";
  }
  const std::string base = MissingTools({"convert", "python3-pil"});
  return missing + base;
}

std::optional<Frame> ReadDecoded(const std::filesystem::path& file,
                                 Reference how) {
  switch (how) {
    case Reference::kPng16:
      return MagickDecode16(file);
    case Reference::kPillow:
      return PillowDecode(file);
    case Reference::kPpm:
      return ReadPnm(file);
  }
  return std::nullopt;
}

// The reference frame's samples on the grid of `step`.
std::vector<Rgb> GridOf(const Frame& frame, int step) {
  std::vector<Rgb> grid;
  for (int64_t y = 0; y < frame.height; y += step) {
    for (int64_t x = 0; x < frame.width; x += step) {
      grid.push_back(frame.At(x, y));
    }
  }
  return grid;
}

class ReferenceTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(ReferenceTable, SamplesAndVerdictsEqualTheReferenceDecoder) {
  const TableCase& c = GetParam();
  if (const std::string missing = NeededTools(c); !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  const std::string in = "cd " + Quote(dir.path()) + " && ";
  ASSERT_TRUE(RunTool(in + kSources));
  ASSERT_TRUE(RunTool(in + c.make));
  if (std::string(c.file) == "x.dng") {
    ASSERT_TRUE(MakeDng(dir));
  }
  ASSERT_TRUE(RunTool(in + c.reference));
  const std::optional<Frame> reference = ReadDecoded(dir / c.decoded, c.how);
  ASSERT_TRUE(reference);
  ExpectMatchesAtSteps(dir / c.file, *reference, {1, 3, 10, 0});

  for (const int step : {1, 4}) {
    const LoadedPicture picture =
        LoadPicture(dir / c.file, step, EveryFormat());
    EXPECT_EQ(picture.embedded_preview, std::string(c.file) == "x.dng");
    for (const int level : {5, 15, 20}) {
      ClassifySettings settings;
      settings.banner_check = 0;
      settings.thumbnail_check = 0;
      settings.accuracy_level = step;
      settings.permit_level = level;
      const Classification ours = ClassifyPicture(
          settings, picture.width, picture.height, picture.samples);
      const Classification theirs =
          ClassifyPicture(settings, reference->width, reference->height,
                          GridOf(*reference, step));
      EXPECT_EQ(ours.verdict, theirs.verdict) << "step " << step;
      EXPECT_EQ(ours.skin_samples, theirs.skin_samples) << "step " << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ReferenceTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TableCase>& p) {
                           return std::string(p.param.name);
                         });

// A 16 x 16 grey TIFF of one Deflate strip, with an entry of tag 0 (which
// the library complains of, harmlessly) and the file cut in the middle of
// the strip.
std::vector<uint8_t> TiffCutInItsStrip() {
  std::vector<uint8_t> pixels(256);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<uint8_t>(i * 7);
  }
  uLongf packed_size = compressBound(pixels.size());
  std::vector<uint8_t> packed(packed_size);
  EXPECT_EQ(compress(packed.data(), &packed_size, pixels.data(), pixels.size()),
            Z_OK);
  packed.resize(packed_size);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const uint32_t entries = 10;
  const uint32_t strip_at = 8 + 2 + entries * 12 + 4;
  const Entry ifd[entries] = {
      {0, 0, 0, 0},          {256, 3, 1, 16},
      {257, 3, 1, 16},       {258, 3, 1, 8},
      {259, 3, 1, 8},        {262, 3, 1, 1},
      {273, 4, 1, strip_at}, {277, 3, 1, 1},
      {278, 3, 1, 16},       {279, 4, 1, static_cast<uint32_t>(packed.size())}};
  std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0, entries, 0};
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (const Entry& e : ifd) {
    put(e.tag, 2);
    put(e.type, 2);
    put(e.count, 4);
    put(e.value, 4);
  }
  put(0, 4);
  file.insert(file.end(), packed.begin(),
              packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  return file;
}

// What is not read says why: a TIFF whose strip ends early after a
// harmless tag complaint, and a RAW file with no preview.
TEST(ReferenceTable, FailuresNameTheirCause) {
  try {
    LoadPictureFromMemory(TiffCutInItsStrip(), 4, EveryFormat());
    ADD_FAILURE() << "a cut TIFF loaded";
  } catch (const VeskError& e) {
    const std::string what = e.what();
    EXPECT_EQ(e.number(), err::kNoPicture);
    EXPECT_NE(what.find("the picture data ends early: "), std::string::npos)
        << what;
    EXPECT_EQ(what.find("tag 0"), std::string::npos) << what;
  }
  if (const std::string missing = MissingTools({"python3-pil"});
      !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  ASSERT_TRUE(MakeDng(dir));
  try {
    LoadPicture(dir / "x.dng", 4, EveryFormat());
    ADD_FAILURE() << "a RAW file without a preview loaded";
  } catch (const VeskError& e) {
    EXPECT_EQ(e.number(), err::kNoPicture);
    EXPECT_NE(std::string(e.what()).find("without a usable preview"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace vesk::testing
