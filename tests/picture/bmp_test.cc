// The BMP reader on BMP Suite: good files equal their reference renderings,
// questionable and bad files give a correct picture or error 481, and never
// a crash. Every file of the suite is listed here with what we expect of it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/error.h"
#include "picture/picture.h"
#include "picture_test_support.h"

namespace vesk::testing {
namespace {

enum class Expect {
  kEquals,            // loads, and equals the reference
  kNear,              // loads, within `tolerance` of a coarser reference
  kNoPicture,         // error 481
  kLoadsOrNoPicture,  // no reference: a 127 x 64 picture or error 481
  kLoads,             // loads as a 127 x 64 picture; colours not checked
};

struct SuiteFile {
  const char* file;  // under bmpsuite/
  Expect expect;
  const char* reference;  // under bmpsuite/html/, for kEquals and kNear
  int tolerance = 0;      // levels per channel, for kNear
};

const SuiteFile kSuite[] = {
    // Good files.
    {"g/pal1.bmp", Expect::kEquals, "pal1.png"},
    {"g/pal1bg.bmp", Expect::kEquals, "pal1bg.png"},
    {"g/pal1wb.bmp", Expect::kEquals, "pal1.png"},
    {"g/pal4.bmp", Expect::kEquals, "pal4.png"},
    {"g/pal4gs.bmp", Expect::kEquals, "pal4gs.png"},
    {"g/pal4rle.bmp", Expect::kEquals, "pal4.png"},
    {"g/pal8-0.bmp", Expect::kEquals, "pal8.png"},
    {"g/pal8.bmp", Expect::kEquals, "pal8.png"},
    {"g/pal8gs.bmp", Expect::kEquals, "pal8gs.png"},
    // Pixels as stored; the pixel aspect is not applied.
    {"g/pal8nonsquare.bmp", Expect::kEquals, "pal8nonsquare-e.png"},
    {"g/pal8os2.bmp", Expect::kEquals, "pal8.png"},
    {"g/pal8rle.bmp", Expect::kEquals, "pal8.png"},
    {"g/pal8topdown.bmp", Expect::kEquals, "pal8.png"},
    {"g/pal8v4.bmp", Expect::kEquals, "pal8.png"},
    {"g/pal8v5.bmp", Expect::kEquals, "pal8.png"},
    {"g/pal8w124.bmp", Expect::kEquals, "pal8w124.png"},
    {"g/pal8w125.bmp", Expect::kEquals, "pal8w125.png"},
    {"g/pal8w126.bmp", Expect::kEquals, "pal8w126.png"},
    {"g/rgb16-565.bmp", Expect::kEquals, "rgb16-565.png"},
    {"g/rgb16-565pal.bmp", Expect::kEquals, "rgb16-565.png"},
    {"g/rgb16.bmp", Expect::kEquals, "rgb16.png"},
    {"g/rgb16bfdef.bmp", Expect::kEquals, "rgb16.png"},
    {"g/rgb24.bmp", Expect::kEquals, "rgb24.png"},
    {"g/rgb24pal.bmp", Expect::kEquals, "rgb24.png"},
    {"g/rgb32.bmp", Expect::kEquals, "rgb24.png"},
    {"g/rgb32bf.bmp", Expect::kEquals, "rgb24.png"},
    {"g/rgb32bfdef.bmp", Expect::kEquals, "rgb24.png"},

    // Questionable files that real writers make; we read them.
    {"q/pal1p1.bmp", Expect::kEquals, "pal1p1.png"},
    {"q/pal2.bmp", Expect::kEquals, "pal2.png"},
    {"q/pal2color.bmp", Expect::kEquals, "pal2color.png"},
    // Pixels an RLE stream skips take palette colour 0.
    {"q/pal4rletrns.bmp", Expect::kEquals, "pal4rletrns-0.png"},
    {"q/pal4rlecut.bmp", Expect::kEquals, "pal4rlecut-0.png"},
    {"q/pal8rletrns.bmp", Expect::kEquals, "pal8rletrns-0.png"},
    {"q/pal8rlecut.bmp", Expect::kEquals, "pal8rlecut-0.png"},
    {"q/pal8offs.bmp", Expect::kEquals, "pal8.png"},
    {"q/pal8oversizepal.bmp", Expect::kEquals, "pal8.png"},
    {"q/pal8os2-sz.bmp", Expect::kEquals, "pal8.png"},
    {"q/pal8os2-hs.bmp", Expect::kEquals, "pal8.png"},
    {"q/pal8os2sp.bmp", Expect::kEquals, "pal8.png"},
    {"q/pal8os2v2.bmp", Expect::kEquals, "pal8.png"},
    {"q/pal8os2v2-16.bmp", Expect::kEquals, "pal8.png"},
    {"q/pal8os2v2-sz.bmp", Expect::kEquals, "pal8.png"},
    {"q/pal8os2v2-40sz.bmp", Expect::kEquals, "pal8.png"},
    {"q/rgb16faketrns.bmp", Expect::kEquals, "rgb16.png"},
    {"q/rgb16-231.bmp", Expect::kEquals, "rgb16-231.png"},
    {"q/rgb16-3103.bmp", Expect::kEquals, "rgb16-3103.png"},
    {"q/rgba16-4444.bmp", Expect::kEquals, "rgba16-4444.png"},
    {"q/rgba16-5551.bmp", Expect::kEquals, "rgba16-5551.png"},
    {"q/rgba16-1924.bmp", Expect::kEquals, "rgba16-1924.png"},
    {"q/rgb24largepal.bmp", Expect::kEquals, "rgb24.png"},
    {"q/rgb24prof.bmp", Expect::kEquals, "rgb24.png"},
    {"q/rgb24lprof.bmp", Expect::kEquals, "rgb24.png"},
    // Colour profiles are not applied: the stored colours come out.
    {"q/rgb24prof2.bmp", Expect::kLoads, nullptr},
    // Stored with fewer colours than its reference has: only the layout
    // and the rough colours can be checked.
    {"q/rgb24rle24.bmp", Expect::kNear, "rgb24.png", 64},
    {"q/rgb32h52.bmp", Expect::kEquals, "rgb24.png"},
    {"q/rgb32-xbgr.bmp", Expect::kEquals, "rgb24.png"},
    {"q/rgb32fakealpha.bmp", Expect::kEquals, "rgb24.png"},
    // Eleven bits a channel against an 8-bit reference: rounding the finer
    // value may land one level away.
    {"q/rgb32-111110.bmp", Expect::kNear, "rgb24.png", 1},
    {"q/rgb32-7187.bmp", Expect::kEquals, "rgb32-7187.png"},
    // Alpha is dropped: the colour channels as stored.
    {"q/rgba32-1.bmp", Expect::kEquals, "rgba32.png"},
    {"q/rgba32-2.bmp", Expect::kEquals, "rgba32.png"},
    {"q/rgba32-1010102.bmp", Expect::kEquals, "rgba32-1010102.png"},
    {"q/rgba32-81284.bmp", Expect::kEquals, "rgba32-81284.png"},
    {"q/rgba32-61754.bmp", Expect::kEquals, "rgba32-61754.png"},
    {"q/rgba32abf.bmp", Expect::kEquals, "rgba32.png"},
    {"q/rgba32h56.bmp", Expect::kEquals, "rgba32.png"},
    // Codings for printers and OS/2 that no camera or editor writes.
    {"q/pal1huffmsb.bmp", Expect::kNoPicture, nullptr},
    {"q/rgb24jpeg.bmp", Expect::kNoPicture, nullptr},
    {"q/rgb24png.bmp", Expect::kNoPicture, nullptr},
    {"q/rgba64.bmp", Expect::kNoPicture, nullptr},

    // Outside the format proper: the OS/2 bitmap array.
    {"x/ba-bm.bmp", Expect::kEquals, "pal8.png"},

    // Bad files.
    {"b/badbitcount.bmp", Expect::kNoPicture, nullptr},
    {"b/badbitssize.bmp", Expect::kLoads, nullptr},
    {"b/baddens1.bmp", Expect::kLoads, nullptr},
    {"b/baddens2.bmp", Expect::kLoads, nullptr},
    {"b/badfilesize.bmp", Expect::kLoads, nullptr},
    {"b/badheadersize.bmp", Expect::kNoPicture, nullptr},
    {"b/badpalettesize.bmp", Expect::kLoadsOrNoPicture, nullptr},
    {"b/badplanes.bmp", Expect::kNoPicture, nullptr},
    {"b/badrle.bmp", Expect::kLoadsOrNoPicture, nullptr},
    {"b/badrle4.bmp", Expect::kLoadsOrNoPicture, nullptr},
    {"b/badrle4bis.bmp", Expect::kLoadsOrNoPicture, nullptr},
    {"b/badrle4ter.bmp", Expect::kLoadsOrNoPicture, nullptr},
    {"b/badrlebis.bmp", Expect::kLoadsOrNoPicture, nullptr},
    {"b/badrleter.bmp", Expect::kLoadsOrNoPicture, nullptr},
    {"b/badwidth.bmp", Expect::kNoPicture, nullptr},
    {"b/pal8badindex.bmp", Expect::kLoads, nullptr},
    {"b/reallybig.bmp", Expect::kNoPicture, nullptr},
    {"b/rgb16-880.bmp", Expect::kEquals, "rgb16-880.png"},
    {"b/rletopdown.bmp", Expect::kNoPicture, nullptr},
    {"b/shortfile.bmp", Expect::kNoPicture, nullptr},
};

std::filesystem::path Suite() { return TestData() / "bmpsuite"; }

// Every BMP of the suite's folders has a line in the table.
TEST(BmpSuite, TableListsEveryFile) {
  VESK_REQUIRE_TEST_DATA();
  std::set<std::string> listed;
  for (const SuiteFile& f : kSuite) listed.insert(f.file);
  for (const char* folder : {"g", "q", "b", "x"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(Suite() / folder)) {
      if (entry.path().extension() != ".bmp") continue;
      std::string name =
          std::string(folder) + "/" + entry.path().filename().string();
      EXPECT_TRUE(listed.count(name)) << name << " is not in the table";
    }
  }
}

class BmpSuiteFile : public ::testing::TestWithParam<SuiteFile> {
 protected:
  void SetUp() override { VESK_REQUIRE_TEST_DATA(); }
};

TEST_P(BmpSuiteFile, GivesWhatTheTableSays) {
  const SuiteFile& f = GetParam();
  const auto path = Suite() / f.file;
  const std::vector<uint8_t> bytes = ReadBytes(path);
  ASSERT_FALSE(bytes.empty());
  switch (f.expect) {
    case Expect::kEquals:
    case Expect::kNear: {
      const int tolerance = f.tolerance;
      auto reference = ReadReference(Suite() / "html" / f.reference);
      ASSERT_TRUE(reference);
      for (int step : {1, 2, 3, 17, 0}) {
        SCOPED_TRACE("step " + std::to_string(step));
        EXPECT_TRUE(
            MatchesFrame(LoadPicture(path, step), *reference, step, tolerance));
        EXPECT_TRUE(MatchesFrame(LoadPictureFromMemory(bytes, step), *reference,
                                 step, tolerance));
      }
      break;
    }
    case Expect::kNoPicture:
      EXPECT_EQ(ErrorOf([&] { LoadPicture(path, 1); }), err::kNoPicture);
      EXPECT_EQ(ErrorOf([&] { LoadPictureFromMemory(bytes, 1); }),
                err::kNoPicture);
      break;
    case Expect::kLoads:
    case Expect::kLoadsOrNoPicture: {
      LoadedPicture picture;
      auto error = ErrorOf([&] { picture = LoadPicture(path, 1); });
      if (f.expect == Expect::kLoads) {
        ASSERT_EQ(error, std::nullopt);
      }
      if (error) {
        EXPECT_EQ(*error, err::kNoPicture);
      } else {
        EXPECT_EQ(picture.width, 127);
        EXPECT_EQ(picture.height, 64);
        EXPECT_EQ(picture.samples.size(), 127u * 64u);
      }
      // The same answer from memory.
      auto memory_error = ErrorOf([&] { LoadPictureFromMemory(bytes, 1); });
      EXPECT_EQ(error, memory_error);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, BmpSuiteFile, ::testing::ValuesIn(kSuite),
                         [](const ::testing::TestParamInfo<SuiteFile>& p) {
                           std::string name = p.param.file;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           }
                           return name;
                         });

// The BMP files of the JPEG library's test set, against ImageMagick's
// reading of them.
TEST(SuiteBmp, LibraryTestBmpsEqualImageMagick) {
  VESK_REQUIRE_TEST_DATA();
  if (!HaveProgram("convert")) GTEST_SKIP() << "convert missing";
  for (const char* name :
       {"shira_bird8.bmp", "vgl_6434_0018a.bmp", "vgl_6548_0026a.bmp"}) {
    SCOPED_TRACE(name);
    TempFolder dir;
    const auto path = TestData() / "jpeg" / name;
    ASSERT_TRUE(RunCommand("convert " + Quote(path) + " -depth 8 " +
                           Quote(dir / "ref.ppm")));
    auto reference = ReadPnm(dir / "ref.ppm");
    ASSERT_TRUE(reference);
    for (int step : {1, 7, 40}) {
      EXPECT_TRUE(MatchesFrame(LoadPicture(path, step), *reference, step));
    }
  }
}

// Larger files in the layouts ImageMagick writes, against its own decode.
struct MadeBmp {
  const char* name;
  const char* options;  // convert options before the output name
};

class MadeBmpFile : public ::testing::TestWithParam<MadeBmp> {};

TEST_P(MadeBmpFile, EqualsImageMagick) {
  VESK_REQUIRE_TEST_DATA();
  if (!HaveProgram("convert")) GTEST_SKIP() << "convert missing";
  TempFolder dir;
  const auto source = TestData() / "jpeg" / "testorig.ppm";
  const auto bmp = dir / "made.bmp";
  ASSERT_TRUE(RunCommand("convert " + Quote(source) + " -resize 613x411! " +
                         GetParam().options + Quote(bmp)));
  ASSERT_TRUE(RunCommand("convert " + Quote(bmp) + " -depth 8 " +
                         Quote(dir / "ref.ppm")));
  auto reference = ReadPnm(dir / "ref.ppm");
  ASSERT_TRUE(reference);
  for (int step : {1, 10, 40, 0}) {
    SCOPED_TRACE("step " + std::to_string(step));
    EXPECT_TRUE(MatchesFrame(LoadPicture(bmp, step), *reference, step));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Convert, MadeBmpFile,
    ::testing::Values(
        MadeBmp{"rgb24", "-type TrueColor bmp3:"},
        MadeBmp{"rgb32", "-alpha set -channel A -evaluate set 50% bmp:"},
        MadeBmp{"pal8", "-colors 200 -type Palette bmp3:"},
        MadeBmp{"rle8", "-colors 200 -type Palette -compress RLE bmp3:"},
        MadeBmp{"pal4", "-colors 16 -type Palette bmp3:"},
        MadeBmp{"pal1", "-monochrome bmp3:"}),
    [](const ::testing::TestParamInfo<MadeBmp>& p) {
      return std::string(p.param.name);
    });

}  // namespace
}  // namespace vesk::testing
