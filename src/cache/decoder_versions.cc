// The decoding libraries' versions, as the loaded libraries report them: a
// library upgraded under the program may decode some picture otherwise, and
// then no row tallied with the old one may be trusted.
#include <avif/avif.h>
#include <gif_lib.h>
#include <jxl/decode.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <array>
#include <cstdint>
#include <string>

#include "cache/tally_store.h"
#include "picture/jpeg/jpeg_library.h"

namespace vesk {

namespace {

// "major.minor.patch" from the libraries that pack a version into a number.
std::string Dotted(uint32_t major, uint32_t minor, uint32_t patch) {
  return std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(patch);
}

std::string FirstLine(const char* text) {
  if (text == nullptr) return {};
  std::string line(text);
  return line.substr(0, line.find('\n'));
}

}  // namespace

TallyVersions CurrentTallyVersions() {
  static const std::string decoders = [] {
    const auto webp = static_cast<uint32_t>(WebPGetDecoderVersion());
    const uint32_t jxl = JxlDecoderVersion();
    std::array<char, 256> avif_codecs{};
    avifCodecVersions(avif_codecs.data());
    avif_codecs.back() = '\0';
    std::string text = "jpeg " + JpegLibraryVersion();
    text += "; png " + std::string(png_get_libpng_ver(nullptr));
    // giflib has no version call: the one built against.
    text += "; gif " + Dotted(GIFLIB_MAJOR, GIFLIB_MINOR, GIFLIB_RELEASE);
    text += "; webp " + Dotted(webp >> 16, (webp >> 8) & 0xff, webp & 0xff);
    text += "; tiff " + FirstLine(TIFFGetVersion());
    text += "; heif " + std::string(heif_get_version());
    text += "; jxl " + Dotted(jxl / 1000000, jxl / 1000 % 1000, jxl % 1000);
    text += "; avif " + std::string(avifVersion()) + " (" + avif_codecs.data() +
            ")";
    text += "; raw " + std::string(libraw_version());
    return text;
  }();
  TallyVersions versions;
  versions.decoders = decoders;
  return versions;
}

}  // namespace vesk
