// The check that the grid route reproduces the loaded library's default
// decode. The route is the library's accurate integer inverse DCT, fancy
// upsampling and colour conversion reproduced; a library that does any of
// them otherwise (another series, another build) would give other pixels.
// So before the first picture takes the route, small pictures of every
// sampling, colour space and coding the route takes are made with the
// loaded library and decoded both ways; only when every sample and preview
// pixel agrees is the route used.
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// After jpeglib.h: which message codes jerror.h numbers depends on the
// interface version jpeglib.h defines (the jpeg8 and jpeg9 interfaces have
// more), so included first it would name other messages there.
#include <jerror.h>

#include "base/error.h"
#include "picture/jpeg/jpeg_grid.h"
#include "picture/jpeg/jpeg_library.h"
#include "picture/picture_internal.h"

namespace vesk::picture_internal {
namespace {

struct Made {
  J_COLOR_SPACE stored;
  int h0, v0;  // the first component's sampling factors
  bool progressive;
  unsigned restart_mcus;
};

// Every upsampling the library does on 4:4:4, 4:2:2, 4:2:0, 4:4:0, 4:1:1
// and 4 x 2, grey, RGB, CMYK and YCCK, sequential and progressive.
constexpr Made kMade[] = {
    {JCS_YCbCr, 1, 1, false, 0},     {JCS_YCbCr, 2, 1, false, 3},
    {JCS_YCbCr, 2, 2, false, 0},     {JCS_YCbCr, 1, 2, false, 0},
    {JCS_YCbCr, 4, 1, false, 0},     {JCS_YCbCr, 4, 2, false, 0},
    {JCS_YCbCr, 1, 1, true, 0},      {JCS_YCbCr, 2, 1, true, 0},
    {JCS_YCbCr, 2, 2, true, 2},      {JCS_YCbCr, 1, 2, true, 0},
    {JCS_GRAYSCALE, 1, 1, false, 0}, {JCS_GRAYSCALE, 1, 1, true, 0},
    {JCS_RGB, 1, 1, false, 0},       {JCS_CMYK, 2, 2, false, 0},
    {JCS_YCCK, 2, 1, true, 0},
};

constexpr int kWidth = 45;  // neither a whole block nor a whole MCU
constexpr int kHeight = 37;

struct CompressError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void CompressErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<CompressError*>(cinfo->err)->jump, 1);
}

// The picture: a gradient under fine noise, so that the blocks hold
// coefficients of every frequency.
std::vector<JSAMPLE> Pixels(int channels) {
  std::vector<JSAMPLE> p(size_t{kWidth} * kHeight *
                         static_cast<size_t>(channels));
  uint32_t seed = 2463534242u;
  for (size_t i = 0; i < p.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const auto x = static_cast<int>(i / static_cast<size_t>(channels) % kWidth);
    p[i] = static_cast<JSAMPLE>(
        (x * 5 + static_cast<int>(i % 7) * 20 + static_cast<int>(seed >> 26)) &
        255);
  }
  return p;
}

// The steps between the compressor's set-up and its end, apart so that
// nothing that allocates lives in the function setjmp returns to.
void SetUp(jpeg_compress_struct& cinfo, const Made& m) {
  const bool four = m.stored == JCS_CMYK || m.stored == JCS_YCCK;
  const bool grey = m.stored == JCS_GRAYSCALE;
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = four ? 4 : grey ? 1 : 3;
  cinfo.in_color_space = four ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, m.stored);
  cinfo.comp_info[0].h_samp_factor = m.h0;
  cinfo.comp_info[0].v_samp_factor = m.v0;
  jpeg_set_quality(&cinfo, 90, TRUE);
  cinfo.restart_interval = m.restart_mcus;
  if (m.progressive) jpeg_simple_progression(&cinfo);
}

bool Compress(const Made& m, const std::vector<JSAMPLE>& pixels,
              unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct cinfo;
  CompressError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = CompressErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buffer, size);
  SetUp(cinfo, m);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride =
      size_t{kWidth} * static_cast<size_t>(cinfo.input_components);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row[1] = {const_cast<JSAMPLE*>(pixels.data()) +
                       stride * cinfo.next_scanline};
    jpeg_write_scanlines(&cinfo, row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

bool SameBothWays(const std::vector<uint8_t>& bytes) {
  try {
    JpegRouteReport report;
    const LoadedPicture full =
        LoadJpegFromMemory(bytes, 1, JpegRoute::kFullDecode, nullptr);
    const LoadedPicture grid =
        LoadJpegFromMemory(bytes, 1, JpegRoute::kGridUnchecked, &report);
    return report.grid_route && !report.fell_back &&
           full.samples == grid.samples && full.preview.rgb == grid.preview.rgb;
  } catch (const VeskError&) {
    return false;
  }
}

bool RouteMatchesTheLibrary() {
  for (const Made& m : kMade) {
    const bool four = m.stored == JCS_CMYK || m.stored == JCS_YCCK;
    const int channels = four ? 4 : m.stored == JCS_GRAYSCALE ? 1 : 3;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool made = Compress(m, Pixels(channels), &buffer, &size);
    std::vector<uint8_t> bytes;
    if (made) bytes.assign(buffer, buffer + size);
    std::free(buffer);
    if (!made || !SameBothWays(bytes)) return false;
  }
  return true;
}

}  // namespace

bool GridRouteAvailable() {
  static const bool available = RouteMatchesTheLibrary();
  return available;
}

}  // namespace vesk::picture_internal

namespace vesk {
namespace {

// The version libjpeg-turbo names in its own file, "libjpeg-turbo version
// 2.1.5 (build ...)": the library loaded may be another release than the
// headers built against (the same soname), and the store of tallies keys on
// this text. Empty where the file or the text is not found.
std::string LoadedTurboVersion() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&jpeg_std_error), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  // The library's file is a few hundred KB; a program linked statically
  // names itself here, which may be far larger: read no more than this
  // (there the headers' version is the library's anyway).
  constexpr std::streamoff kMostRead = std::streamoff{32} << 20;
  std::ifstream file(info.dli_fname, std::ios::binary | std::ios::ate);
  const std::streamoff size = file ? std::streamoff(file.tellg()) : 0;
  if (size <= 0) return {};
  std::string bytes(static_cast<size_t>(std::min(size, kMostRead)), '\0');
  file.seekg(0);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(file.gcount()));
  constexpr std::string_view kLead = "libjpeg-turbo version ";
  for (size_t at = bytes.find(kLead); at != std::string::npos;
       at = bytes.find(kLead, at + 1)) {
    const size_t from = at + kLead.size();
    size_t end = from;
    while (end < bytes.size() && end - from < 16 &&
           (std::isdigit(static_cast<unsigned char>(bytes[end])) != 0 ||
            bytes[end] == '.')) {
      ++end;
    }
    if (end > from && end < bytes.size() && bytes[end] == ' ') {
      return bytes.substr(from, end - from);
    }
  }
  return {};
}

}  // namespace

std::string JpegLibraryVersion() {
  jpeg_error_mgr err;
  jpeg_std_error(&err);
  const auto message = [&err](int code) -> std::string {
    if (code < 0 || code > err.last_jpeg_message) return {};
    const char* text = err.jpeg_message_table[code];
    return text != nullptr ? text : "";
  };
  const std::string copyright = message(JMSG_COPYRIGHT);
  std::string name = copyright.find("libjpeg-turbo") != std::string::npos
                         ? "libjpeg-turbo"
                         : "libjpeg";
  if (name == "libjpeg-turbo") {
    std::string version = LoadedTurboVersion();
#ifdef LIBJPEG_TURBO_VERSION
#define VESK_JPEG_STRINGIFY2(x) #x
#define VESK_JPEG_STRINGIFY(x) VESK_JPEG_STRINGIFY2(x)
    if (version.empty()) version = VESK_JPEG_STRINGIFY(LIBJPEG_TURBO_VERSION);
#endif
    if (!version.empty()) name += " " + version;
  }
  return name + " (libjpeg API " + message(JMSG_VERSION) + ")";
}

bool JpegGridRouteOn() { return picture_internal::GridRouteAvailable(); }

std::string JpegLibraryLine() {
  return "JPEG: " + JpegLibraryVersion() + ", grid route " +
         (JpegGridRouteOn() ? "on" : "off");
}

}  // namespace vesk
