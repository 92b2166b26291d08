/*
 * Runs external tools and reference decoders for the format tests and compares their pictures with
 * what the loader gives. The decode helpers write a PPM beside the input, so that folder must be
 * writable, and all go through one PPM reader that returns 8-bit channels. The resulting frame is
 * then held against the loader at several grid steps, both held and streamed. The refusal checks
 * load with the same limits and accept a single error number, and the cut test feeds them ever
 * longer prefixes of a good file.
 */
#include "format_test_support.h"

#include <cstdio>
#include <set>
#include <span>

#include "base/error.h"

namespace vesk::testing {

LoadLimits EveryFormat() {
  LoadLimits limits;
  limits.kinds = PictureKinds::All();
  return limits;
}

std::string MissingTools(std::initializer_list<const char*> programs) {
  std::string missing;
  for (const char* program : programs) {
    const std::string name = program;
    // The Pillow and convert checks use fixed paths because the decode helpers run those same
    // paths; a copy elsewhere on PATH would not count. With cwebp and tiffcp absent the result is
    // "needs cwebp, tiffcp (scripts/deps.sh)".
    const bool found =
        name == "python3-pil"
            ? RunCommand("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1")
        : name == "convert" ? std::filesystem::exists("/usr/bin/convert")
                            : HaveProgram(name);
    if (!found) missing += (missing.empty() ? "" : ", ") + name;
  }
  return missing.empty() ? "" : "needs " + missing + " (scripts/deps.sh)";
}

std::string Magick() { return "/usr/bin/convert"; }

::testing::AssertionResult RunTool(const std::string& command) {
  const std::string full = command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return ::testing::AssertionFailure() << "popen failed";
  std::string output;
  char buffer[512];
  // Reading until the pipe is empty comes before pclose, so a tool with much output cannot block
  // on a full pipe while we wait for it.
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
    output.append(buffer, n);
  }
  // This is a wait status, not a plain exit code: a tool that exits with 1 shows as 256 in the
  // message.
  const int status = pclose(pipe);
  if (status != 0) {
    return ::testing::AssertionFailure()
           << "`" << command << "` failed (" << status << "): " << output;
  }
  return ::testing::AssertionSuccess();
}

std::optional<Frame> ReadPpmAnyDepth(const std::filesystem::path& file,
                                     int bits) {
  const std::vector<uint8_t> data = ReadBytes(file);
  size_t pos = 0;
  // Skips leading whitespace and # comments, then takes exactly one whitespace byte after the
  // token. After maxval, `pos` is therefore on the first sample, even if that sample has the value
  // of a space.
  auto token = [&]() -> std::string {
    std::string t;
    while (pos < data.size()) {
      const char c = static_cast<char>(data[pos]);
      if (c == '#' && t.empty()) {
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
  if (token() != "P6") return std::nullopt;
  Frame f;
  f.width = std::stoll(token());
  f.height = std::stoll(token());
  const std::string maxval = token();
  if (maxval != "255" && maxval != "65535") return std::nullopt;
  const size_t bytes = maxval == "255" ? 1 : 2;
  const size_t count = static_cast<size_t>(f.width * f.height);
  // `pos` never passes the end, so the subtraction cannot wrap. Bytes after the last pixel are
  // ignored.
  if (data.size() - pos < count * 3 * bytes) return std::nullopt;
  f.pixels.resize(count);
  const uint8_t* p = data.data() + pos;
  auto channel = [&](size_t i) -> uint8_t {
    if (bytes == 1) return p[i];
    // Samples are big-endian. `bits` must be 1 to 16 and has no effect on 8-bit files. With 10
    // bits, 0x8000 shifts down to 512, and (512 * 255 + 511) / 1023 gives 128; adding half of
    // `max` rounds to nearest.
    const unsigned v = (unsigned{p[2 * i]} << 8 | p[2 * i + 1]) >> (16 - bits);
    const unsigned max = (1u << bits) - 1;
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  };
  for (size_t i = 0; i < count; ++i) {
    f.pixels[i] = Rgb{channel(3 * i), channel(3 * i + 1), channel(3 * i + 2)};
  }
  return f;
}

std::optional<Frame> PillowDecode(const std::filesystem::path& file) {
  const std::filesystem::path out = file.string() + ".pillow.ppm";
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "im.seek(0)\n"
      "if im.mode.startswith('I') or im.mode.startswith('F'): sys.exit(3)\n"
      "im.convert('RGBA' if im.mode in ('P', 'PA') else im.mode)"
      ".convert('RGB').save(sys.argv[2], 'PPM')\n";
  const std::filesystem::path py = file.string() + ".pillow.py";
  WriteBytes(py, std::vector<uint8_t>(script.begin(), script.end()));
  if (!RunCommand("/usr/bin/python3 " + Quote(py) + " " + Quote(file) + " " +
                  Quote(out) + " 2>/dev/null")) {
    return std::nullopt;
  }
  return ReadPpmAnyDepth(out);
}

std::optional<Frame> MagickDecode16(const std::filesystem::path& file,
                                    int bits) {
  const std::filesystem::path out = file.string() + ".magick.ppm";
  // The "[0]" picks the first frame; it is quoted with the name so that the shell does not take it
  // as a pattern.
  if (!RunCommand(Magick() + " " + Quote(file.string() + "[0]") +
                  " -depth 16 " + Quote(out) + " 2>/dev/null")) {
    return std::nullopt;
  }
  return ReadPpmAnyDepth(out, bits);
}

void ExpectMatchesAtSteps(const std::filesystem::path& file, const Frame& frame,
                          std::initializer_list<int> steps) {
  const LoadLimits limits = EveryFormat();
  for (int step : steps) {
    SCOPED_TRACE("step " + std::to_string(step));
    LoadedPicture held;
    try {
      held = LoadPicture(file, step, limits);
    } catch (const VeskError& e) {
      ADD_FAILURE() << "error " << e.number() << ": " << e.what();
      return;
    }
    EXPECT_TRUE(MatchesFrame(held, frame, step));
    // Step 0 is checked only as a held grid.
    if (step == 0) continue;
    std::vector<Rgb> streamed;
    const LoadedPicture through_sink = LoadPicture(
        file, step,
        [&](std::span<const Rgb> row) {
          streamed.insert(streamed.end(), row.begin(), row.end());
        },
        limits);
    // The rows handed to the sink, joined in order, must be the held samples exactly.
    EXPECT_EQ(streamed, held.samples);
    EXPECT_EQ(through_sink.preview.rgb, held.preview.rgb);
  }
}

::testing::AssertionResult IsNoPicture(const std::vector<uint8_t>& bytes) {
  // Exceptions other than VeskError are not caught here and reach the test itself.
  try {
    const LoadedPicture p = LoadPictureFromMemory(bytes, 3, EveryFormat());
    return ::testing::AssertionFailure()
           << "loaded a " << p.width << "x" << p.height << " picture";
  } catch (const VeskError& e) {
    if (e.number() == err::kNoPicture) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "error " << e.number();
  }
}

::testing::AssertionResult IsNoPicture(const std::filesystem::path& file) {
  try {
    const LoadedPicture p = LoadPicture(file, 3, EveryFormat());
    return ::testing::AssertionFailure()
           << "loaded a " << p.width << "x" << p.height << " picture";
  } catch (const VeskError& e) {
    if (e.number() == err::kNoPicture) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "error " << e.number();
  }
}

void ExpectCutsAreNoPicture(const std::filesystem::path& file, size_t header,
                            size_t complete_at) {
  const std::vector<uint8_t> whole = ReadBytes(file);
  if (complete_at == 0 || complete_at > whole.size()) {
    complete_at = whole.size();
  }
  std::set<size_t> cuts;
  for (size_t n = 0; n < std::min(header, complete_at); ++n) cuts.insert(n);
  // For 4000 bytes and a header of 100, this cuts at 0 to 99, then 100, 200 and so on to 3900, and
  // finally at 3999. The minimum of 1 keeps the loop moving for files under 40 bytes.
  const size_t stride = std::max<size_t>(1, complete_at / 40);
  for (size_t n = header; n < complete_at; n += stride) cuts.insert(n);
  cuts.insert(complete_at - 1);
  for (size_t n : cuts) {
    const std::vector<uint8_t> cut(
        whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_TRUE(IsNoPicture(cut)) << file.filename() << " cut at " << n;
  }
}

}  // namespace vesk::testing
