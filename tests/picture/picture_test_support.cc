/*
 * Runs shell commands for the tests, reads reference pictures into a Frame, and checks a loaded
 * picture against such a Frame. ReadPnm and ReadReference are two ways to the same row-by-row
 * Frame; both return nullopt for a file they cannot take. MatchesFrame compares size, step and
 * sample count first, then the colours, and ends with the preview. Its early checks keep the later
 * indexing in range, so their order matters.
 */
#include "picture_test_support.h"

#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vesk::testing {

bool HaveProgram(const std::string& program) {
  // The shell's own lookup gives the answer through its exit status; its output is discarded to
  // keep the test log quiet.
  return RunCommand("command -v " + program + " >/dev/null 2>&1");
}

bool RunCommand(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

std::string Quote(const std::filesystem::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
      // quote added, and the string reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::optional<Frame> ReadPnm(const std::filesystem::path& path) {
  std::vector<uint8_t> data = ReadBytes(path);
  size_t pos = 0;
  // Returns the next header word, skipping comments up to their newline. It consumes exactly one
  // whitespace character after the word, so after the maxval `pos` stands on the first pixel byte,
  // even if that byte looks like a space.
  auto token = [&]() -> std::string {
    std::string t;
    while (pos < data.size()) {
      char c = static_cast<char>(data[pos]);
      if (c == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos;
        if (!t.empty()) return t;
      } else {
        t += c;
        ++pos;
      }
    }
    return t;
  };
  std::string magic = token();
  if (magic != "P5" && magic != "P6") return std::nullopt;
  Frame f;
  f.width = std::stoll(token());
  f.height = std::stoll(token());
  if (token() != "255") return std::nullopt;
  const int channels = magic == "P6" ? 3 : 1;
  const size_t need = static_cast<size_t>(f.width * f.height * channels);
  // Too few pixel bytes is a failed read; bytes after the last pixel are ignored.
  if (data.size() - pos < need) return std::nullopt;
  f.pixels.resize(static_cast<size_t>(f.width * f.height));
  for (size_t i = 0; i < f.pixels.size(); ++i) {
    const uint8_t* p = data.data() + pos + i * channels;
    // A grey value is repeated in all three channels, so P5 and P6 files compare alike.
    f.pixels[i] = channels == 3 ? Rgb{p[0], p[1], p[2]} : Rgb{p[0], p[0], p[0]};
  }
  return f;
}

std::optional<Frame> ReadReference(const std::filesystem::path& path) {
  QImage image(QString::fromStdString(path.string()));
  if (image.isNull()) return std::nullopt;
  // This format fixes the byte order as R, G, B, A on every platform, which the indexing below
  // relies on.
  image = image.convertToFormat(QImage::Format_RGBA8888);
  Frame f;
  f.width = image.width();
  f.height = image.height();
  f.pixels.reserve(static_cast<size_t>(f.width * f.height));
  for (int y = 0; y < image.height(); ++y) {
    const uchar* row = image.constScanLine(y);
    for (int x = 0; x < image.width(); ++x) {
      const uchar* pixel = row + ptrdiff_t{4} * x;
      f.pixels.push_back(Rgb{pixel[0], pixel[1], pixel[2]});
      // Kept beside the colour so that MatchesFrame can pass over fully transparent pixels.
      if (image.hasAlphaChannel()) f.alpha.push_back(pixel[3]);
    }
  }
  return f;
}

namespace {

std::string Show(Rgb c) {
  std::ostringstream s;
  // Widened to int so that the channels print as numbers, not characters.
  s << "(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << ")";
  return s.str();
}

// The preview: the long side is 128 (or the picture's own when smaller), the
// proportions are kept, and each pixel is near the average of the picture
// over its cell.
::testing::AssertionResult MatchesPreview(const Preview& p,
                                          const Frame& frame) {
  const int64_t long_side = std::max(frame.width, frame.height);
  const int64_t want_long = std::min<int64_t>(long_side, 128);
  // Also guards what follows: the buffer size makes the reads below valid, and an empty frame
  // fails here, before the division by its long side.
  if (std::max(p.width, p.height) != want_long || p.width < 1 || p.height < 1 ||
      p.rgb.size() != static_cast<size_t>(p.width) * p.height * 3) {
    return ::testing::AssertionFailure()
           << "preview " << p.width << "x" << p.height;
  }
  const double want_w = double(frame.width) * want_long / long_side;
  const double want_h = double(frame.height) * want_long / long_side;
  // One pixel of slack allows for rounding and for very thin pictures: 3x700 scales to a width of
  // 0.55, yet the preview must be at least 1 wide.
  if (std::abs(p.width - want_w) > 1 || std::abs(p.height - want_h) > 1) {
    return ::testing::AssertionFailure()
           << "preview " << p.width << "x" << p.height << " for a "
           << frame.width << "x" << frame.height << " picture";
  }
  // Compared in tiles of 16 x 16 preview pixels, so that a preview of
  // point samples passes on a busy picture while a flipped, shifted or
  // garbled one does not.
  constexpr int kTile = 16;
  double diff = 0;
  int tiles = 0;
  for (int ty = 0; ty < p.height; ty += kTile) {
    for (int tx = 0; tx < p.width; tx += kTile) {
      const int tx1 = std::min(tx + kTile, p.width);
      const int ty1 = std::min(ty + kTile, p.height);
      double got[3] = {0, 0, 0}, want[3] = {0, 0, 0};
      for (int py = ty; py < ty1; ++py) {
        for (int px = tx; px < tx1; ++px) {
          const uint8_t* q = p.rgb.data() + (ptrdiff_t{py} * p.width + px) * 3;
          for (int c = 0; c < 3; ++c) got[c] += q[c];
        }
      }
      // The tile's edges mapped back to the picture, rounding down. With a 300 wide picture and a
      // 128 wide preview, the tile from 16 to 32 covers columns 37 to 74. The end is at least one
      // past the start, so the average never divides by zero.
      const int64_t x0 = tx * frame.width / p.width;
      const int64_t x1 = std::max(x0 + 1, tx1 * frame.width / p.width);
      const int64_t y0 = ty * frame.height / p.height;
      const int64_t y1 = std::max(y0 + 1, ty1 * frame.height / p.height);
      for (int64_t y = y0; y < y1; ++y) {
        for (int64_t x = x0; x < x1; ++x) {
          const Rgb c = frame.At(x, y);
          want[0] += c.r, want[1] += c.g, want[2] += c.b;
        }
      }
      const double n_got = double(tx1 - tx) * (ty1 - ty);
      const double n_want = double(x1 - x0) * double(y1 - y0);
      for (int c = 0; c < 3; ++c) {
        diff += std::abs(got[c] / n_got - want[c] / n_want);
      }
      ++tiles;
    }
  }
  // The mean difference per channel and tile; a narrow tile at the edge weighs as much as a full
  // one.
  diff /= 3.0 * tiles;
  if (diff > 24) {
    return ::testing::AssertionFailure()
           << "preview differs from the picture by " << diff
           << " levels on average";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult MatchesFrame(const LoadedPicture& picture,
                                        const Frame& frame, int step,
                                        int tolerance) {
  if (picture.width != frame.width || picture.height != frame.height) {
    return ::testing::AssertionFailure()
           << "size " << picture.width << "x" << picture.height << ", expected "
           << frame.width << "x" << frame.height;
  }
  if (picture.step != step) {
    return ::testing::AssertionFailure() << "step " << picture.step;
  }
  size_t expected_count = 0;
  // Step 0 has no grid: no samples are expected and only the preview is compared. Otherwise the
  // grid starts at 0, so a width of 97 at step 10 gives 96 / 10 + 1 = 10 columns, 0 to 90.
  if (step > 0) {
    expected_count = static_cast<size_t>(((frame.width - 1) / step + 1) *
                                         ((frame.height - 1) / step + 1));
  }
  if (picture.samples.size() != expected_count) {
    return ::testing::AssertionFailure()
           << picture.samples.size() << " samples, expected " << expected_count;
  }
  size_t i = 0;
  // The test of `step` is needed here too, as a step of 0 would never advance.
  for (int64_t y = 0; step > 0 && y < frame.height; y += step) {
    for (int64_t x = 0; x < frame.width; x += step, ++i) {
      const Rgb got = picture.samples[i], want = frame.At(x, y);
      // The loop header advances `i`, so a skipped pixel still uses up its sample.
      if (frame.Transparent(x, y)) continue;
      if (std::abs(got.r - want.r) > tolerance ||
          std::abs(got.g - want.g) > tolerance ||
          std::abs(got.b - want.b) > tolerance) {
        return ::testing::AssertionFailure()
               << "sample at x=" << x << " y=" << y << " is "
               << Show(picture.samples[i]) << ", expected "
               << Show(frame.At(x, y));
      }
    }
  }

  return MatchesPreview(picture.preview, frame);
}

}  // namespace vesk::testing
