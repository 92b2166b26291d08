// The loader against files made to hurt it: the regression files that
// fuzzing found, the public suites' questionable and bad files, truncations
// of good files, and bombs that declare far more than they hold. Nothing may
// crash, hang or allocate without bound; what cannot be shown is error 481.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "hostile_files.h"
#include "picture/picture.h"
#include "tests/support/error_capture.h"
#include "tests/support/test_data.h"

namespace vesk::hardening {
namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = VESK_HARDENING_REGRESSIONS;
using test_support::ErrorOf;
using test_support::TestData;

// Loads in this process (so that the sanitizers watch every byte read) and
// says what came of it.
std::string LoadOutcome(const fs::path& file, int step) {
  try {
    const LoadedPicture picture = LoadPicture(file, step);
    if (picture.width <= 0 || picture.height <= 0) return "empty picture";
    return "picture";
  } catch (const VeskError& e) {
    return e.number() == err::kNoPicture
               ? "481"
               : "error " + std::to_string(e.number());
  }
}

std::vector<fs::path> FilesUnder(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename() != "README.md") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> RegressionFiles() {
  std::vector<fs::path> files = FilesUnder(kRegressions / "jpeg");
  for (const fs::path& f : FilesUnder(kRegressions / "bmp")) files.push_back(f);
  return files;
}

class LoaderRegressions : public testing::TestWithParam<fs::path> {};

// Every input that once crashed, hung, leaked or ran out of memory gives a
// picture or 481, at a fine and a coarse grid, in a child held to 1 GiB and
// an alarm. The child runs the same instrumented code, so under the
// sanitizers a bad read there is a crash here.
TEST_P(LoaderRegressions, LoadsOrIs481) {
  const Bytes bytes = ReadBytes(GetParam());
  for (bool sink : {false, true}) {
    for (int step : {1, 10, 40}) {
      // Through a sink nothing caps the grid: a file that claims a billion
      // pixels costs a billion samples at step 1, seconds of honest work
      // (minutes under the sanitizers), so the sink is tried on the
      // coarser grids only.
      if (sink && step == 1) continue;
      const ChildOutcome outcome =
          LoadInChild(bytes, step, uint64_t{1} << 30, 120, sink);
      EXPECT_TRUE(outcome == ChildOutcome::kPicture ||
                  outcome == ChildOutcome::kNoPicture)
          << "at step " << step << (sink ? " through a sink" : "") << ": "
          << ToString(outcome);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LoaderRegressions,
                         testing::ValuesIn(RegressionFiles()),
                         [](const testing::TestParamInfo<fs::path>& param) {
                           std::string name =
                               param.param.parent_path().filename().string() +
                               "_" + param.param.stem().string();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           }
                           return name;
                         });

// One table over the whole public folder, by what its README says of each
// part of it.
TEST(PublicSuites, EveryFileAsItsReadmeSays) {
  VESK_REQUIRE_TEST_DATA();
  int checked = 0;
  for (const fs::path& file : FilesUnder(TestData())) {
    const std::string ext = file.extension().string();
    if (ext != ".bmp" && ext != ".jpg") continue;
    const std::string part = file.parent_path().filename().string();
    const std::string name = file.filename().string();
    const std::string outcome = LoadOutcome(file, 1);
    ++checked;
    if (name == "monkey12.jpg") {
      EXPECT_EQ(outcome, "481") << file;  // 12-bit samples: not this build's
    } else if (part == "g" || part == "jpeg") {
      EXPECT_EQ(outcome, "picture") << file;
    } else {
      EXPECT_TRUE(outcome == "picture" || outcome == "481")
          << file << ": " << outcome;
    }
  }
  EXPECT_GT(checked, 90);
}

// A file cut anywhere before its end holds no complete picture: 481, read
// from a file and from memory. Every cut of the header and a spread of cuts
// through the data are tried. Without only its last byte or two a file may
// still hold the whole picture (a JPEG without its end marker, a BMP without
// its last row's padding), so there a picture is allowed too, and still
// nothing but 481 as an error.
TEST(Truncation, CutFilesAre481) {
  VESK_REQUIRE_TEST_DATA();
  const TempFolder tmp("vesk-truncation");
  const fs::path cut_file = tmp / "cut";
  for (const char* name : {"jpeg/testorig.jpg", "jpeg/testimgint.jpg",
                           "bmpsuite/g/rgb24.bmp", "bmpsuite/g/pal8rle.bmp",
                           "bmpsuite/g/pal4rle.bmp", "bmpsuite/g/rgb16-565.bmp",
                           "bmpsuite/g/pal1.bmp", "bmpsuite/g/pal8os2.bmp"}) {
    SCOPED_TRACE(name);
    const Bytes whole = ReadBytes(TestData() / name);
    std::set<size_t> cuts;
    for (size_t n = 0; n < std::min<size_t>(whole.size(), 700); ++n) {
      cuts.insert(n);
    }
    for (size_t n = 700; n < whole.size(); n += 97) cuts.insert(n);
    const size_t stride = std::max<size_t>(1, whole.size() / 300);
    for (size_t n = 0; n < whole.size(); n += stride) cuts.insert(n);
    for (size_t n = whole.size() - 2; n < whole.size(); ++n) cuts.insert(n);
    for (size_t n : cuts) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
      WriteBytes(cut_file, cut);
      const std::optional<int> error =
          ErrorOf([&] { LoadPictureFromMemory(cut, 3); });
      if (n + 2 < whole.size()) {
        EXPECT_EQ(LoadOutcome(cut_file, 3), "481") << "cut at " << n;
        EXPECT_EQ(error, err::kNoPicture) << "cut at " << n << ", in memory";
      } else {
        const std::string outcome = LoadOutcome(cut_file, 3);
        EXPECT_TRUE(outcome == "picture" || outcome == "481")
            << "cut at " << n << ": " << outcome;
        if (error) {
          EXPECT_EQ(*error, err::kNoPicture) << "cut at " << n;
        }
      }
    }
  }
}

struct Bomb {
  const char* name;
  Bytes (*make)();
};

Bytes Palette(int entries) {
  return Bytes(static_cast<size_t>(entries) * 4, 0x80);
}

// Files that declare huge pictures or endless work.
const Bomb kBombs[] = {
    {"BaselineJpeg65500x65500",
     [] { return WithJpegSize(EncodeJpeg(16, 16, false), 65500, 65500); }},
    {"ProgressiveJpeg65500x65500",
     [] { return WithJpegSize(EncodeJpeg(16, 16, true), 65500, 65500); }},
    // Each repeated scan is a pass over the whole coefficient buffer.
    {"ProgressiveJpeg5000Scans",
     [] { return WithRepeatedScans(EncodeJpeg(1024, 1024, true), 5000); }},
    {"GreyProgressiveJpeg20000Scans",
     [] { return WithRepeatedScans(EncodeJpeg(512, 512, true, true), 20000); }},
    {"Bmp3000000x2000000",
     [] { return MakeBmp(3000000, 2000000, 24, 0, {}, Bytes(48)); }},
    {"TopDownBmp2000000x2000000",
     [] { return MakeBmp(2000000, -2000000, 32, 0, {}, Bytes(48)); }},
    // A delta that moves nowhere, repeated, and no end marker: the stream is
    // all escapes and never covers a pixel.
    {"Rle8ZeroDeltasWithoutEnd",
     [] {
       Bytes stream;
       for (int i = 0; i < 1 << 19; ++i)
         stream.insert(stream.end(), {0, 2, 0, 0});
       return MakeBmp(64, 64, 8, 1, Palette(256), stream);
     }},
    // Runs of one pixel over a millionth of a huge picture, and no end.
    {"Rle8Of30000x30000StoppingEarly",
     [] {
       Bytes stream;
       for (int i = 0; i < 1 << 19; ++i) stream.insert(stream.end(), {1, 7});
       return MakeBmp(30000, 30000, 8, 1, Palette(256), stream);
     }},
    {"Rle4StoppingHalfWayWithoutEnd",
     [] {
       Bytes stream;
       for (int i = 0; i < 1 << 19; ++i) stream.insert(stream.end(), {1, 0x11});
       return MakeBmp(1000, 1000, 4, 2, Palette(16), stream);
     }},
};

void PrintTo(const Bomb& bomb, std::ostream* os) { *os << bomb.name; }

class Bombs : public testing::TestWithParam<Bomb> {};

// Each fails as 481 inside a child limited to 1 GiB and a generous alarm.
TEST_P(Bombs, FailAs481WithinBoundedTimeAndMemory) {
  const Bytes bytes = GetParam().make();
  for (bool sink : {false, true}) {
    for (int step : {1, 10}) {
      const ChildOutcome outcome =
          LoadInChild(bytes, step, uint64_t{1} << 30, 120, sink);
      EXPECT_EQ(outcome, ChildOutcome::kNoPicture)
          << "at step " << step << (sink ? " through a sink" : "") << ": "
          << ToString(outcome);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, Bombs, testing::ValuesIn(kBombs),
                         [](const testing::TestParamInfo<Bomb>& param) {
                           return std::string(param.param.name);
                         });

// An RLE8 stream whose deltas leave a huge picture through its top without
// an end marker: a picture (the rows skipped are background) or 481, but at
// a coarse grid within bounded time and memory either way.
TEST(BombsQuestionable, DeltasPastTheEndAreBounded) {
  Bytes stream;
  for (int i = 0; i < 1 << 18; ++i) {
    stream.insert(stream.end(), {0, 0, 0, 2, 255, 255});
  }
  const Bytes bomb =
      MakeBmp(30000, 30000, 8, 1, Bytes(size_t{256} * 4, 0x80), stream);
  const ChildOutcome outcome = LoadInChild(bomb, 10);
  EXPECT_TRUE(outcome == ChildOutcome::kPicture ||
              outcome == ChildOutcome::kNoPicture)
      << ToString(outcome);
}

}  // namespace
}  // namespace vesk::hardening
