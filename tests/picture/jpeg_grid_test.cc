// The JPEG reader's grid route against the library's full decode: for files
// made here in every subsampling and coding, at sizes that fill no whole
// block or MCU, every grid sample and every preview pixel must be the same,
// at every step.
#include "picture/jpeg/jpeg_grid.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
// The message codes, for the library's version text.
#include <jerror.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "picture/jpeg/jpeg_library.h"
#include "picture/picture.h"
#include "picture/picture_internal.h"
#include "picture_test_support.h"

namespace vesk::testing {
namespace {

using picture_internal::JpegRoute;
using picture_internal::JpegRouteReport;
using picture_internal::LoadJpegFromMemory;

constexpr int kSteps[] = {1, 2, 3, 7, 8, 9, 10, 16, 17, 40};

// The JPEG library this is built against, as its headers name it.
std::string LibraryName() {
#ifdef LIBJPEG_TURBO_VERSION_NUMBER
  const int v = LIBJPEG_TURBO_VERSION_NUMBER;
  return "libjpeg-turbo " + std::to_string(v / 1000000) + "." +
         std::to_string(v / 1000 % 1000) + "." + std::to_string(v % 1000) +
         ", " + std::to_string(BITS_IN_JSAMPLE) + "-bit samples";
#else
  return "libjpeg " + std::to_string(JPEG_LIB_VERSION);
#endif
}

// The grid route must be on with whatever library the build finds: its
// absence (its check against the library's own decode failing) fails the
// test, so that a change of the library cannot turn the fast path off
// unseen.
bool GridRouteToTest() {
  if (picture_internal::GridRouteAvailable()) return true;
  ADD_FAILURE() << "no grid route with " << LibraryName()
                << ": its check against the library's own decode failed";
  return false;
}

struct Outcome {
  int error = 0;
  LoadedPicture picture;
  JpegRouteReport report;
};

Outcome Load(const std::vector<uint8_t>& bytes, int step, JpegRoute route) {
  Outcome out;
  try {
    out.picture =
        LoadJpegFromMemory(bytes, step, route, &out.report, nullptr, {});
  } catch (const VeskError& e) {
    out.error = e.number();
  }
  return out;
}

// Both routes give the same outcome: the same error, or the same size,
// samples and preview. `grid` says whether the grid route must have been
// taken.
::testing::AssertionResult SameThroughBothRoutes(
    const std::vector<uint8_t>& bytes, int step, bool grid) {
  const Outcome full = Load(bytes, step, JpegRoute::kFullDecode);
  const Outcome fast = Load(bytes, step, JpegRoute::kGridWherePossible);
  if (full.error != fast.error) {
    return ::testing::AssertionFailure()
           << "error " << full.error << " in full, " << fast.error
           << " through the grid";
  }
  if (full.report.grid_route) {
    return ::testing::AssertionFailure() << "the full decode took the grid";
  }
  if (fast.report.grid_route != grid) {
    return ::testing::AssertionFailure()
           << "grid route " << (fast.report.grid_route ? "" : "not ")
           << "taken";
  }
  const LoadedPicture& a = full.picture;
  const LoadedPicture& b = fast.picture;
  if (a.width != b.width || a.height != b.height ||
      a.sample_count != b.sample_count ||
      a.samples.size() != b.samples.size()) {
    return ::testing::AssertionFailure() << "sizes differ";
  }
  for (size_t i = 0; i < a.samples.size(); ++i) {
    if (a.samples[i] != b.samples[i]) {
      const int64_t cols = (a.width - 1) / step + 1;
      const Rgb p = a.samples[i], q = b.samples[i];
      return ::testing::AssertionFailure()
             << "sample " << i << " (x " << int64_t(i) % cols * step << ", y "
             << int64_t(i) / cols * step << "): full " << int(p.r) << ","
             << int(p.g) << "," << int(p.b) << ", grid " << int(q.r) << ","
             << int(q.g) << "," << int(q.b);
    }
  }
  if (a.preview.width != b.preview.width ||
      a.preview.height != b.preview.height || a.preview.rgb != b.preview.rgb) {
    return ::testing::AssertionFailure() << "previews differ";
  }
  return ::testing::AssertionSuccess();
}

struct Case {
  const char* name;
  const char* cjpeg_options;
  bool grid;  // whether the grid route serves it
};

// Every upsampling the library does: box by whole factors, the triangle
// filter across 2 x 1, 1 x 2 and 2 x 2, also on luma and on components of
// one picture that each need another; every coding the library reads.
const Case kCases[] = {
    {"s444", "-sample 1x1", true},
    {"s422", "-sample 2x1", true},
    {"s420", "-sample 2x2", true},
    {"s440", "-sample 1x2", true},
    {"s411", "-sample 4x1", true},
    {"s4x2", "-sample 4x2", true},
    {"s3x1", "-sample 3x1", true},
    {"mixed", "-sample 2x1,1x2,1x1", true},
    {"chroma_finer", "-sample 1x1,2x2,1x1", true},
    {"progressive420", "-progressive -sample 2x2", true},
    {"progressive444", "-progressive -sample 1x1", true},
    {"progressive4x2", "-progressive -sample 4x2", true},
    {"progressive_mixed", "-progressive -sample 2x1,1x2,1x1", true},
    {"restart_rows", "-restart 1 -sample 2x2", true},
    {"restart_blocks", "-restart 3B -sample 2x1", true},
    // Restart intervals that end within a row of MCUs, and one every MCU.
    {"restart_7_blocks", "-restart 7B -sample 2x2", true},
    {"restart_every_block", "-restart 1B -sample 1x1", true},
    {"restart_greyscale", "-grayscale -restart 5B", true},
    {"optimized", "-optimize -quality 95 -sample 2x2", true},
    {"quality100", "-quality 100 -sample 1x1", true},
    {"quality5", "-quality 5 -sample 2x2", true},
    {"greyscale", "-grayscale", true},
    {"greyscale_progressive", "-grayscale -progressive", true},
    {"rgb", "-rgb", true},
    {"rgb_progressive", "-rgb -progressive", true},
    // Arithmetic coding is the library's alone.
    {"arithmetic", "-arithmetic -sample 2x2", false},
    {"arithmetic_progressive", "-arithmetic -progressive -sample 2x2", false},
};

const char* const kSizes[] = {"1x1",  "2x3",   "5x3",   "8x8",
                              "9x9",  "16x16", "17x13", "13x17",
                              "33x7", "7x33",  "31x47", "613x411"};

class GridRoute : public ::testing::TestWithParam<Case> {};

TEST_P(GridRoute, EverySampleEqualsTheFullDecode) {
  if (!HaveProgram("cjpeg") || !HaveProgram("convert")) {
    GTEST_SKIP() << "cjpeg or convert missing";
  }
  if (!GridRouteToTest()) return;
  TempFolder dir;
  const auto orig = TestData() / "jpeg" / "testorig.ppm";
  for (const char* size : kSizes) {
    SCOPED_TRACE(size);
    const auto ppm = dir / "source.ppm";
    ASSERT_TRUE(RunCommand("convert " + Quote(orig) + " -resize " + size +
                           "! " + Quote(ppm)));
    const auto jpeg = dir / "picture.jpg";
    ASSERT_TRUE(RunCommand(std::string("cjpeg ") + GetParam().cjpeg_options +
                           " -outfile " + Quote(jpeg) + " " + Quote(ppm)));
    const std::vector<uint8_t> bytes = ReadBytes(jpeg);
    for (int step : kSteps) {
      EXPECT_TRUE(SameThroughBothRoutes(bytes, step, GetParam().grid))
          << "step " << step;
    }
    EXPECT_TRUE(SameThroughBothRoutes(bytes, 0, GetParam().grid)) << "step 0";
    const Outcome fast = Load(bytes, 40, JpegRoute::kGridWherePossible);
    EXPECT_FALSE(fast.report.fell_back);
  }
}

INSTANTIATE_TEST_SUITE_P(Cjpeg, GridRoute, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.name);
                         });

// The version text names the library loaded at run time (its own libjpeg
// interface version, from its message table) and says the route is on.
TEST(GridRouteLibrary, VersionTextNamesTheLoadedLibrary) {
  jpeg_error_mgr err;
  jpeg_std_error(&err);
  const std::string loaded = err.jpeg_message_table[JMSG_VERSION];
  const std::string text = JpegLibraryVersion();
  EXPECT_EQ(text.rfind("libjpeg", 0), 0u) << text;
  EXPECT_NE(text.find("(libjpeg API " + loaded + ")"), std::string::npos)
      << text;
  EXPECT_TRUE(JpegGridRouteOn());
}

// `rgb` written through the library as `set_up` configures the compressor
// (from jpeg_set_defaults on); a four-channel file gets its brightest
// channel as the fourth.
std::vector<uint8_t> Compress(
    const Frame& rgb, bool four,
    const std::function<void(jpeg_compress_struct&)>& set_up) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(rgb.width);
  cinfo.image_height = static_cast<JDIMENSION>(rgb.height);
  cinfo.input_components = four ? 4 : 3;
  cinfo.in_color_space = four ? JCS_CMYK : JCS_RGB;
  set_up(cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(rgb.width) * 4);
  for (int64_t y = 0; y < rgb.height; ++y) {
    for (int64_t x = 0; x < rgb.width; ++x) {
      const Rgb c = rgb.At(x, y);
      JSAMPLE* p = &row[static_cast<size_t>(x) * (four ? 4 : 3)];
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
      if (four) p[3] = std::max({c.r, c.g, c.b});
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

// Files written through the library: CMYK and YCCK (cjpeg reads no CMYK),
// and one scan per component (a multi-scan file that is not progressive).
std::vector<uint8_t> WriteJpeg(const Frame& rgb, J_COLOR_SPACE stored,
                               bool progressive, bool scan_per_component) {
  const bool four = stored == JCS_CMYK || stored == JCS_YCCK;
  std::vector<jpeg_scan_info> scans;
  return Compress(rgb, four, [&](jpeg_compress_struct& cinfo) {
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, stored);
    if (four) {
      cinfo.comp_info[0].h_samp_factor = 2;
      cinfo.comp_info[0].v_samp_factor = 2;
      cinfo.comp_info[3].h_samp_factor = 2;
      cinfo.comp_info[3].v_samp_factor = 1;
    }
    jpeg_set_quality(&cinfo, 85, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    if (scan_per_component) {
      for (int c = 0; c < cinfo.num_components; ++c) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = 1;
        scan.component_index[0] = c;
        scan.Ss = 0;
        scan.Se = 63;
        scans.push_back(scan);
      }
      cinfo.scan_info = scans.data();
      cinfo.num_scans = static_cast<int>(scans.size());
    }
  });
}

TEST(GridRouteLibrary, FourChannelsAndScanPerComponentEqualTheFullDecode) {
  if (!GridRouteToTest()) return;
  const auto source = ReadPnm(TestData() / "jpeg" / "testorig.ppm");
  ASSERT_TRUE(source);
  struct Made {
    const char* name;
    J_COLOR_SPACE stored;
    bool progressive;
    bool scan_per_component;
  };
  for (const Made& m :
       {Made{"cmyk", JCS_CMYK, false, false},
        Made{"ycck", JCS_YCCK, false, false},
        Made{"ycck_progressive", JCS_YCCK, true, false},
        Made{"ycc_scan_per_component", JCS_YCbCr, false, true},
        Made{"cmyk_scan_per_component", JCS_CMYK, false, true}}) {
    SCOPED_TRACE(m.name);
    const std::vector<uint8_t> bytes =
        WriteJpeg(*source, m.stored, m.progressive, m.scan_per_component);
    for (int step : kSteps) {
      EXPECT_TRUE(SameThroughBothRoutes(bytes, step, true)) << "step " << step;
    }
  }
}

// A progressive file that stops after a scan leaves the first coefficients
// imprecise, and the library smooths them across blocks: the grid route
// leaves such a file to the full decode, and both routes agree.
TEST(GridRouteLibrary, ProgressiveFileCutAfterAScanIsDecodedInFull) {
  if (!HaveProgram("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  if (!GridRouteToTest()) return;
  TempFolder dir;
  const auto jpeg = dir / "p.jpg";
  ASSERT_TRUE(RunCommand("cjpeg -progressive -outfile " + Quote(jpeg) + " " +
                         Quote(TestData() / "jpeg" / "testorig.ppm")));
  std::vector<uint8_t> bytes = ReadBytes(jpeg);
  // The second scan's start marker: cut there, one complete scan is left.
  size_t sos = 0;
  int seen = 0;
  for (size_t i = 2; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA && ++seen == 2) {
      sos = i;
      break;
    }
  }
  ASSERT_GT(sos, 0u);
  bytes.resize(sos);
  EXPECT_TRUE(SameThroughBothRoutes(bytes, 10, true));
  EXPECT_TRUE(Load(bytes, 10, JpegRoute::kGridWherePossible).report.fell_back);
}

// Coefficients far beyond what an encoder writes (here: every quantizer
// raised to 255 after the fact) take the inverse DCT outside the range where
// the library's own plain and vector code agree; the grid route leaves such
// a picture to the full decode, and it is still the full decode's.
TEST(GridRouteLibrary, ExtremeCoefficientsGoThroughTheLibrarysIdct) {
  if (!GridRouteToTest()) return;
  std::vector<uint8_t> bytes = ReadBytes(TestData() / "jpeg" / "testorig.jpg");
  bool patched = false;
  for (size_t i = 2; i + 4 < bytes.size(); ++i) {
    if (bytes[i] != 0xFF || bytes[i + 1] != 0xDB) continue;
    const size_t end = i + 2 + ((size_t{bytes[i + 2]} << 8) | bytes[i + 3]);
    for (size_t t = i + 4; t + 65 <= end; t += 65) {
      ASSERT_EQ(bytes[t] >> 4, 0);  // 8-bit quantizers
      std::fill_n(bytes.data() + t + 1, 64, 255);
    }
    patched = true;
    i = end - 1;
  }
  ASSERT_TRUE(patched);
  for (int step : {1, 8, 10, 40}) {
    EXPECT_TRUE(SameThroughBothRoutes(bytes, step, true)) << "step " << step;
  }
  JpegRouteReport report;
  LoadJpegFromMemory(bytes, 10, JpegRoute::kGridWherePossible, &report);
  EXPECT_TRUE(report.fell_back);
}

// The default route takes the grid route at coarse steps for pictures large
// enough to gain from it, and leaves fine steps and small pictures to the
// full decode.
TEST(GridRouteLibrary, ChosenAtCoarseStepsForLargeEnoughPicturesOnly) {
  if (!GridRouteToTest()) return;
  struct Size {
    int64_t width, height;
  };
  for (const Size size :
       {Size{227, 149}, Size{511, 512}, Size{512, 512}, Size{1200, 900}}) {
    Frame frame{size.width, size.height, {}, {}};
    for (int64_t i = 0; i < size.width * size.height; ++i) {
      frame.pixels.push_back(
          {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i / 5), 140});
    }
    const std::vector<uint8_t> bytes =
        WriteJpeg(frame, JCS_YCbCr, false, false);
    const bool large = static_cast<uint64_t>(size.width * size.height) >=
                       picture_internal::kGridRouteMinPixels;
    for (int step : {0, 1, 7, 8, 40}) {
      JpegRouteReport report;
      LoadJpegFromMemory(bytes, step, JpegRoute::kChoose, &report);
      EXPECT_EQ(
          report.grid_route,
          step == 0 || (step >= picture_internal::kGridRouteMinStep && large))
          << size.width << " x " << size.height << ", step " << step;
    }
  }
}

// Baseline files written through the library with a chosen quality,
// sampling and restart interval, for the grid route's own Huffman decoding.
struct Baseline {
  int quality = 90;
  int luma_h = 2, luma_v = 2;  // the luma's sampling factors
  unsigned restart_mcus = 0;   // restart interval in MCUs
  int restart_rows = 0;        // or in rows of MCUs
  bool grey = false;
};

std::vector<uint8_t> WriteBaseline(const Frame& rgb, const Baseline& b) {
  return Compress(rgb, false, [&](jpeg_compress_struct& cinfo) {
    jpeg_set_defaults(&cinfo);
    if (b.grey) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    cinfo.comp_info[0].h_samp_factor = b.grey ? 1 : b.luma_h;
    cinfo.comp_info[0].v_samp_factor = b.grey ? 1 : b.luma_v;
    jpeg_set_quality(&cinfo, b.quality, TRUE);
    cinfo.restart_interval = b.restart_mcus;
    cinfo.restart_in_rows = b.restart_rows;
  });
}

// A picture of the given kind: fine noise over a gradient (detailed, as a
// camera's), one colour (nothing but first coefficients), or soft bands
// (codes that end most blocks early).
enum class Texture { kNoise, kFlat, kBands };

Frame MakeFrame(int64_t width, int64_t height, Texture texture) {
  Frame f{width, height, {}, {}};
  uint32_t seed = 12345;
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const auto noise = static_cast<int>(seed >> 24);
      switch (texture) {
        case Texture::kNoise:
          f.pixels.push_back({static_cast<uint8_t>((x * 2 + noise) & 255),
                              static_cast<uint8_t>((y + noise / 2) & 255),
                              static_cast<uint8_t>(noise)});
          break;
        case Texture::kFlat:
          f.pixels.push_back({181, 122, 97});
          break;
        case Texture::kBands:
          f.pixels.push_back({static_cast<uint8_t>(128 + (y / 64 % 2) * 40),
                              static_cast<uint8_t>(x / 3), 90});
          break;
      }
    }
  }
  return f;
}

// Progressive files of chosen scan scripts, written through the library:
// bands without successive approximation, several rounds of it on the
// first coefficients and the others, the first coefficients of each
// component in a scan of its own, restart intervals in progressive scans,
// over pictures of fine detail, of one colour (long runs of ended blocks)
// and of soft bands, in every colour space.
enum class Script { kBands, kDeepRefinement, kDcApart, kStandard };

std::vector<jpeg_scan_info> ScanScript(Script script, int components) {
  std::vector<jpeg_scan_info> scans;
  const auto add = [&scans](std::vector<int> comps, int ss, int se, int ah,
                            int al) {
    jpeg_scan_info s{};
    s.comps_in_scan = static_cast<int>(comps.size());
    for (size_t i = 0; i < comps.size(); ++i) s.component_index[i] = comps[i];
    s.Ss = ss, s.Se = se, s.Ah = ah, s.Al = al;
    scans.push_back(s);
  };
  std::vector<int> all;
  all.reserve(static_cast<size_t>(components));
  for (int c = 0; c < components; ++c) all.push_back(c);
  switch (script) {
    case Script::kBands:
      add(all, 0, 0, 0, 0);
      for (int c = 0; c < components; ++c) {
        add({c}, 1, 5, 0, 0);
        add({c}, 6, 63, 0, 0);
      }
      break;
    case Script::kDeepRefinement:
      add(all, 0, 0, 0, 3);
      for (int c = 0; c < components; ++c) add({c}, 1, 63, 0, 2);
      add(all, 0, 0, 3, 2);
      add(all, 0, 0, 2, 1);
      for (int c = 0; c < components; ++c) {
        add({c}, 1, 9, 2, 1);
        add({c}, 10, 63, 2, 1);
      }
      add(all, 0, 0, 1, 0);
      for (int c = 0; c < components; ++c) add({c}, 1, 63, 1, 0);
      break;
    case Script::kDcApart:
      for (int c = 0; c < components; ++c) add({c}, 0, 0, 0, 1);
      for (int c = components - 1; c >= 0; --c) add({c}, 1, 63, 0, 0);
      for (int c = 0; c < components; ++c) add({c}, 0, 0, 1, 0);
      break;
    case Script::kStandard:
      break;
  }
  return scans;
}

struct Progressive {
  const char* name;
  Script script;
  J_COLOR_SPACE stored;
  int luma_h, luma_v;
  unsigned restart_mcus;
};

std::vector<uint8_t> WriteProgressive(const Frame& rgb, const Progressive& p) {
  const bool four = p.stored == JCS_CMYK || p.stored == JCS_YCCK;
  std::vector<jpeg_scan_info> scans;
  return Compress(rgb, four, [&](jpeg_compress_struct& cinfo) {
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, p.stored);
    cinfo.comp_info[0].h_samp_factor = p.luma_h;
    cinfo.comp_info[0].v_samp_factor = p.luma_v;
    jpeg_set_quality(&cinfo, 88, TRUE);
    cinfo.restart_interval = p.restart_mcus;
    jpeg_simple_progression(&cinfo);
    scans = ScanScript(p.script, cinfo.num_components);
    if (!scans.empty()) {
      cinfo.scan_info = scans.data();
      cinfo.num_scans = static_cast<int>(scans.size());
    }
  });
}

TEST(GridRouteProgressive, EveryScriptEqualsTheFullDecode) {
  if (!GridRouteToTest()) return;
  const Progressive kMade[] = {
      {"bands_420", Script::kBands, JCS_YCbCr, 2, 2, 0},
      {"bands_444_restart_5", Script::kBands, JCS_YCbCr, 1, 1, 5},
      {"deep_420", Script::kDeepRefinement, JCS_YCbCr, 2, 2, 0},
      {"deep_422_restart_1", Script::kDeepRefinement, JCS_YCbCr, 2, 1, 1},
      {"deep_440", Script::kDeepRefinement, JCS_YCbCr, 1, 2, 0},
      {"dc_apart_411", Script::kDcApart, JCS_YCbCr, 4, 1, 0},
      {"dc_apart_4x2_restart_3", Script::kDcApart, JCS_YCbCr, 4, 2, 3},
      {"standard_420_restart_2", Script::kStandard, JCS_YCbCr, 2, 2, 2},
      {"standard_grey", Script::kStandard, JCS_GRAYSCALE, 1, 1, 0},
      {"deep_grey_restart_7", Script::kDeepRefinement, JCS_GRAYSCALE, 1, 1, 7},
      {"standard_rgb", Script::kStandard, JCS_RGB, 1, 1, 0},
      {"deep_cmyk", Script::kDeepRefinement, JCS_CMYK, 2, 2, 0},
      {"bands_ycck_restart_4", Script::kBands, JCS_YCCK, 2, 1, 4},
  };
  struct Picture {
    int64_t width, height;
    Texture texture;
  };
  const Picture kPictures[] = {{1, 1, Texture::kNoise},
                               {37, 29, Texture::kNoise},
                               {301, 203, Texture::kFlat},
                               {301, 203, Texture::kBands},
                               {613, 411, Texture::kNoise}};
  for (const Progressive& m : kMade) {
    SCOPED_TRACE(m.name);
    for (const Picture& p : kPictures) {
      SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height));
      const std::vector<uint8_t> bytes =
          WriteProgressive(MakeFrame(p.width, p.height, p.texture), m);
      // Every step on the largest in YCbCr; a spread of them otherwise.
      const bool every = p.width == 613 && m.stored == JCS_YCbCr;
      for (int step = 0; step <= 40; ++step) {
        if (!every && std::find(std::begin(kSteps), std::end(kSteps), step) ==
                          std::end(kSteps)) {
          continue;
        }
        EXPECT_TRUE(SameThroughBothRoutes(bytes, step, true))
            << "step " << step;
      }
      EXPECT_FALSE(
          Load(bytes, 16, JpegRoute::kGridWherePossible).report.fell_back);
    }
  }
}

// A scan names tables it does not use as it likes (a refinement of the
// first coefficients uses none): the library reads on, and so does the
// route.
TEST(GridRouteProgressive, TablesAScanDoesNotUseMayHaveAnyNumber) {
  if (!GridRouteToTest()) return;
  std::vector<uint8_t> bytes =
      WriteProgressive(MakeFrame(301, 203, Texture::kNoise),
                       {"", Script::kDeepRefinement, JCS_YCbCr, 2, 2, 0});
  int patched = 0;
  for (size_t i = 2; i + 4 < bytes.size(); ++i) {
    if (bytes[i] != 0xFF || bytes[i + 1] != 0xDA) continue;
    const size_t n = bytes[i + 4];
    const size_t ss = i + 5 + (2 * n);
    if (bytes[ss] != 0 || (bytes[ss + 2] >> 4) == 0) continue;
    for (size_t c = 0; c < n; ++c) bytes[i + 6 + (2 * c)] = 0xAA;
    ++patched;
  }
  ASSERT_GT(patched, 0);
  for (int step : {1, 10, 40}) {
    EXPECT_TRUE(SameThroughBothRoutes(bytes, step, true)) << "step " << step;
  }
  EXPECT_FALSE(Load(bytes, 10, JpegRoute::kGridWherePossible).report.fell_back);
}

// The place of byte i, for the edits below.
std::vector<uint8_t>::iterator Place(std::vector<uint8_t>& bytes, size_t i) {
  return bytes.begin() + static_cast<std::ptrdiff_t>(i);
}

// Where the entropy-coded data of a single-scan file begins (after its
// start-of-scan segment) and ends (at its end marker).
struct ScanData {
  size_t begin = 0;
  size_t end = 0;
};

ScanData FindScanData(const std::vector<uint8_t>& bytes) {
  ScanData d;
  for (size_t i = 2; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
      d.begin = i + 2 + ((size_t{bytes[i + 2]} << 8) | bytes[i + 3]);
      break;
    }
  }
  d.end = bytes.size() - 2;  // the end marker
  return d;
}

// The offsets of the restart markers, in order.
std::vector<size_t> RestartMarkers(const std::vector<uint8_t>& bytes) {
  const ScanData d = FindScanData(bytes);
  std::vector<size_t> at;
  for (size_t i = d.begin; i + 1 < d.end; ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] >= 0xD0 && bytes[i + 1] <= 0xD7) {
      at.push_back(i);
    }
  }
  return at;
}

// Streams a valid decoder reads through to the end, each with codes of its
// own kind: long codes with many extra bits (noise at quality 100, every
// coefficient up to the largest a baseline file holds), blocks of nothing
// but their first coefficient, blocks ended early, pictures tall enough
// that most rows of MCUs hold no point at a coarse grid, and restart
// intervals of every sort.
TEST(GridRouteOwnScan, ReadsValidStreamsToTheEndAsTheLibrary) {
  if (!GridRouteToTest()) return;
  struct Made {
    const char* name;
    int64_t width, height;
    Texture texture;
    Baseline options;
  };
  const Made kMade[] = {
      {"noise_q100_444", 203, 117, Texture::kNoise, {100, 1, 1, 0, 0, false}},
      {"noise_q100_420", 203, 117, Texture::kNoise, {100, 2, 2, 0, 0, false}},
      {"noise_q100_grey", 203, 117, Texture::kNoise, {100, 1, 1, 0, 0, true}},
      {"flat", 300, 200, Texture::kFlat, {90, 2, 2, 0, 0, false}},
      {"flat_restart_every_mcu",
       300,
       200,
       Texture::kFlat,
       {90, 2, 2, 1, 0, false}},
      {"bands_q20", 300, 200, Texture::kBands, {20, 2, 1, 0, 0, false}},
      {"tall_noise", 72, 4100, Texture::kNoise, {92, 2, 2, 0, 0, false}},
      {"tall_restart_rows", 72, 4100, Texture::kNoise, {92, 2, 2, 0, 1, false}},
      {"tall_restart_3", 72, 4100, Texture::kNoise, {92, 2, 1, 3, 0, false}},
      {"restart_11_q100", 203, 117, Texture::kNoise, {100, 1, 2, 11, 0, false}},
  };
  for (const Made& m : kMade) {
    SCOPED_TRACE(m.name);
    const std::vector<uint8_t> bytes =
        WriteBaseline(MakeFrame(m.width, m.height, m.texture), m.options);
    for (int step : kSteps) {
      EXPECT_TRUE(SameThroughBothRoutes(bytes, step, true)) << "step " << step;
    }
    const Outcome fast = Load(bytes, 40, JpegRoute::kGridWherePossible);
    EXPECT_FALSE(fast.report.fell_back);
    EXPECT_EQ(fast.report.stopped_at_mcu, -1);
  }
}

using Bytes = std::vector<uint8_t>;

struct Damage {
  const char* name;
  bool restart_file;
  int falls_back;
  void (*apply)(Bytes&);
};

// A point part way through the data, and never inside a 0xFF pair or a
// marker.
size_t PointIn(const Bytes& b, double share) {
  const ScanData d = FindScanData(b);
  size_t i = d.begin + static_cast<size_t>(share * double(d.end - d.begin));
  while (b[i] == 0xFF || b[i - 1] == 0xFF) ++i;
  return i;
}

std::vector<Damage> Damages() {
  constexpr auto kAt = PointIn;
  return {
      // 24 one bits: no table holds such a code.
      {"no_such_code", false, 1,
       [](Bytes& b) {
         const size_t i = kAt(b, 0.4);
         const uint8_t ones[] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
         std::copy(std::begin(ones), std::end(ones), Place(b, i));
       }},
      {"bits_flipped", false, -1,
       [](Bytes& b) {
         for (double share : {0.2, 0.5, 0.8}) b[kAt(b, share)] ^= 0x5A;
       }},
      {"zeros_in_a_row_no_point_reads", false, -1,
       [](Bytes& b) {
         const size_t i = kAt(b, 0.6);
         std::fill(Place(b, i), Place(b, i + 40), 0);
       }},
      {"cut_half_way", false, 1, [](Bytes& b) { b.resize(kAt(b, 0.5)); }},
      {"cut_in_the_last_mcu", false, 1,
       [](Bytes& b) { b.resize(FindScanData(b).end - 3); }},
      {"no_end_marker", false, 0, [](Bytes& b) { b.resize(b.size() - 2); }},
      {"end_marker_half_way", false, 1,
       [](Bytes& b) {
         const size_t i = kAt(b, 0.5);
         b.insert(Place(b, i), {0xFF, 0xD9});
       }},
      {"stray_restart_marker", false, 1,
       [](Bytes& b) {
         const size_t i = kAt(b, 0.3);
         b.insert(Place(b, i), {0xFF, 0xD0});
       }},
      {"stray_app_marker", false, 1,
       [](Bytes& b) {
         const size_t i = kAt(b, 0.7);
         b.insert(Place(b, i), {0xFF, 0xE1, 0x00, 0x02});
       }},
      {"restart_out_of_turn", true, 1,
       [](Bytes& b) {
         const size_t at = RestartMarkers(b)[40];
         b[at + 1] = static_cast<uint8_t>(0xD0 + (b[at + 1] - 0xD0 + 3) % 8);
       }},
      {"restart_missing", true, 1,
       [](Bytes& b) {
         const size_t at = RestartMarkers(b)[70];
         b.erase(Place(b, at), Place(b, at + 2));
       }},
      {"byte_before_a_restart", true, 1,
       [](Bytes& b) {
         const size_t at = RestartMarkers(b)[90];
         b.insert(Place(b, at), 0x3C);
       }},
      {"fill_byte_before_a_restart", true, 1,
       [](Bytes& b) {
         const size_t at = RestartMarkers(b)[100];
         b.insert(Place(b, at), 0xFF);
       }},
      {"restart_cut_short", true, 1,
       [](Bytes& b) { b.resize(RestartMarkers(b)[120] + 1); }},
      {"restart_no_end_marker", true, 0,
       [](Bytes& b) { b.resize(b.size() - 2); }},
  };
}

// Damaged and unusual streams: wherever the grid route's own decoding meets
// something a valid stream does not hold, the library decodes the picture
// again, with its own warnings, padding and resynchronisation, and the
// outcome (picture or error) is the full decode's. `falls_back`: whether
// that must happen (0: it must not, 1: it must, -1: either).
TEST(GridRouteOwnScan, LeavesAnythingUnusualToTheLibrary) {
  if (!GridRouteToTest()) return;
  const Frame frame = MakeFrame(72, 4100, Texture::kNoise);
  const Bytes plain = WriteBaseline(frame, {92, 2, 2, 0, 0});
  const Bytes restarts = WriteBaseline(frame, {92, 2, 2, 0, 1});
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.name);
    Bytes bytes = d.restart_file ? restarts : plain;
    d.apply(bytes);
    for (int step : {1, 8, 10, 40}) {
      EXPECT_TRUE(SameThroughBothRoutes(bytes, step, true)) << "step " << step;
    }
    const Outcome fast = Load(bytes, 40, JpegRoute::kGridWherePossible);
    if (d.falls_back == 0) {
      EXPECT_FALSE(fast.report.fell_back);
    }
    if (d.falls_back == 1) {
      EXPECT_TRUE(fast.report.fell_back);
      // Not before the damage: the MCUs up to it are whole.
      EXPECT_GT(fast.report.stopped_at_mcu, 40);
    }
  }
}

// From a file, the full decode of a stream the grid route gave up on reads
// the file again from its start, across the reader's blocks of the file, to
// the same outcome as the full decode from memory; a sink is handed each
// grid row once, though the grid route had handed it the first rows.
TEST(GridRouteOwnScan, ReadsAFileAgainFromItsStart) {
  if (!GridRouteToTest()) return;
  std::vector<uint8_t> bytes =
      WriteBaseline(MakeFrame(160, 4100, Texture::kNoise), {95, 2, 2, 0, 0});
  const ScanData d = FindScanData(bytes);
  ASSERT_GT(d.end - d.begin, size_t{4} << 16);  // several blocks of the file
  size_t i = d.begin + (d.end - d.begin) * 3 / 4;
  while (bytes[i] == 0xFF || bytes[i - 1] == 0xFF) ++i;
  const uint8_t ones[] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
  std::copy(std::begin(ones), std::end(ones), Place(bytes, i));
  TempFolder dir;
  const auto path = dir / "damaged.jpg";
  WriteBytes(path, bytes);
  const Outcome full = Load(bytes, 40, JpegRoute::kFullDecode);
  ASSERT_EQ(full.error, 0);
  for (int step : {8, 40}) {
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    picture_internal::FileSource source(file, path.string(), bytes.size());
    JpegRouteReport report;
    std::vector<Rgb> rows;
    const SampleSink sink = [&rows](std::span<const Rgb> row) {
      rows.insert(rows.end(), row.begin(), row.end());
    };
    const LoadedPicture fast = picture_internal::LoadJpeg(
        source, file, step, {}, &sink, JpegRoute::kGridWherePossible, &report);
    std::fclose(file);
    EXPECT_TRUE(report.fell_back);
    EXPECT_GT(report.stopped_at_mcu, 0);
    const Outcome reference = Load(bytes, step, JpegRoute::kFullDecode);
    EXPECT_EQ(rows, reference.picture.samples) << "step " << step;
    EXPECT_EQ(fast.preview.rgb, reference.picture.preview.rgb);
  }
}

}  // namespace
}  // namespace vesk::testing
