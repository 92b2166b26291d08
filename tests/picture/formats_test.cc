// The extension table and format sets: what --formats accepts, which names
// a set sees as pictures, and that without a set nothing has changed (only
// jpg, jpeg and bmp are pictures, and only JPEG and BMP content is read).
// Then the memory budget every reader shares.
#include "picture/formats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "format_test_support.h"
#include "picture/memory_budget.h"
#include "picture/picture.h"

namespace vesk {
namespace {

struct ParseCase {
  const char* list;
  const char* parsed;  // FormatSet::ToString, or null when refused
};

constexpr const char* kRaw = "cr2,cr3,nef,arw,dng,orf,raf,rw2";
constexpr const char* kAll =
    "jpg,jpeg,bmp,png,gif,webp,tif,tiff,heic,heif,jxl,avif,cr2,cr3,nef,arw,"
    "dng,orf,raf,rw2";

const ParseCase kParseCases[] = {
    {"jpg,jpeg,bmp", "jpg,jpeg,bmp"},
    {"bmp,jpeg,jpg", "jpg,jpeg,bmp"},
    {"all", kAll},
    {" ALL ", kAll},
    {"raw", kRaw},
    {"jxl, RAW,avif", "jxl,avif,cr2,cr3,nef,arw,dng,orf,raf,rw2"},
    {"dng", "dng"},
    {"PNG, Tif ,webp", "png,webp,tif"},
    {"png,png", "png"},
    {"heic", "heic"},
    {"", nullptr},
    {"png,", nullptr},
    {",png", nullptr},
    {"png,,gif", nullptr},
    {"jpe", nullptr},
    {".png", nullptr},
    {"all,png", nullptr},
    {"png gif", nullptr},
};

TEST(FormatSet, ParsesListsOfTheTable) {
  for (const ParseCase& c : kParseCases) {
    std::string bad;
    const std::optional<FormatSet> set = FormatSet::Parse(c.list, &bad);
    if (c.parsed == nullptr) {
      EXPECT_FALSE(set) << '"' << c.list << '"';
    } else {
      ASSERT_TRUE(set) << '"' << c.list << "\": " << bad;
      EXPECT_EQ(set->ToString(), c.parsed) << '"' << c.list << '"';
      EXPECT_EQ(FormatSet::Parse(set->ToString()), set);
    }
  }
  std::string bad;
  EXPECT_FALSE(FormatSet::Parse("jpg, Jpe ,png", &bad));
  EXPECT_EQ(bad, "jpe");
}

TEST(FormatSet, DefaultIsTodaysThreeExtensions) {
  EXPECT_EQ(FormatSet::Default().ToString(), "jpg,jpeg,bmp");
  EXPECT_EQ(FormatSet::Default().Kinds(),
            (PictureKinds{PictureKind::kJpeg, PictureKind::kBmp}));
  EXPECT_EQ(FormatSet::Default().Kinds(), LoadLimits{}.kinds);
  EXPECT_EQ(FormatSet::All().Kinds(), PictureKinds::All());
  EXPECT_EQ(FormatSet::Parse("tif")->Kinds(), PictureKinds{PictureKind::kTiff});
  EXPECT_EQ(PictureExtensionList(),
            "jpg, jpeg, bmp, png, gif, webp, tif, tiff, heic, heif, jxl, avif, "
            "raw");
  EXPECT_EQ(RawExtensionList(), "cr2, cr3, nef, arw, dng, orf, raf, rw2");
}

TEST(FormatSet, NamesAPictureByItsExtensionInAnyCase) {
  const FormatSet png_tiff = *FormatSet::Parse("png,tiff");
  struct NameCase {
    const char* name;
    bool by_default, in_all, in_png_tiff;
  };
  const NameCase cases[] = {
      {"a.jpg", true, true, false},       {"a.JPEG", true, true, false},
      {"a.Bmp", true, true, false},       {"a.png", false, true, true},
      {"a.PNG", false, true, true},       {"a.gif", false, true, false},
      {"a.webp", false, true, false},     {"a.tif", false, true, false},
      {"a.TIFF", false, true, true},      {"a.heic", false, true, false},
      {"a.HEIF", false, true, false},     {"png", false, false, false},
      {"a.png.txt", false, false, false}, {"a.", false, false, false},
      {".png", false, true, true},        {"a.jpg.png", false, true, true},
      {"a.jxl", false, true, false},      {"a.AVIF", false, true, false},
      {"a.CR3", false, true, false},      {"a.raw", false, false, false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(IsPictureName(c.name), c.by_default) << c.name;
    EXPECT_EQ(IsPictureName(c.name, FormatSet::Default()), c.by_default)
        << c.name;
    EXPECT_EQ(IsPictureName(c.name, FormatSet::All()), c.in_all) << c.name;
    EXPECT_EQ(IsPictureName(c.name, png_tiff), c.in_png_tiff) << c.name;
  }
}

// The content of a PNG, whatever its name, is read only when the load's
// readers include PNG's: without options a PNG named .jpg stays what it was,
// a file holding no loadable picture.
TEST(FormatSet, ReadersOutsideTheSetDoNotRead) {
  // A 1 x 1 grey PNG.
  const std::vector<uint8_t> png = {
      0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
      'I',  'H',  'D',  'R',  0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
      0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00,
      0x0A, 'I',  'D',  'A',  'T',  0x78, 0x9C, 0x63, 0x68, 0x00, 0x00, 0x00,
      0x82, 0x00, 0x81, 0x77, 0xCD, 0x72, 0xB6, 0x00, 0x00, 0x00, 0x00, 'I',
      'E',  'N',  'D',  0xAE, 0x42, 0x60, 0x82};
  try {
    LoadPictureFromMemory(png, 1);
    ADD_FAILURE() << "a PNG loaded with the default readers";
  } catch (const VeskError& e) {
    EXPECT_EQ(e.number(), err::kNoPicture);
  }
  LoadLimits limits;
  limits.kinds = FormatSet::Parse("png")->Kinds();
  const LoadedPicture picture = LoadPictureFromMemory(png, 1, limits);
  ASSERT_EQ(picture.samples.size(), 1u);
  EXPECT_EQ(picture.samples[0], (Rgb{0x80, 0x80, 0x80}));
}

}  // namespace
}  // namespace vesk

namespace vesk::testing {
namespace {

struct BudgetCase {
  const char* name;
  const char* make;  // shell command making `file` from source.png
  const char* file;
  // What the reader holds grows with the area: the budget must see it.
  // (A BMP streams through its rows whatever its size.)
  bool takes_from_budget = true;
};

const BudgetCase kBudgetCases[] = {
    {"interlaced_png", "convert source.png -interlace PNG x.png", "x.png"},
    {"interlaced_gif", "convert source.png -colors 200 -interlace GIF x.gif",
     "x.gif"},
    {"lossless_webp", "cwebp -quiet -lossless source.png -o x.webp", "x.webp"},
    {"lossy_webp", "cwebp -quiet -q 70 source.png -o x.webp", "x.webp"},
    {"tiff_one_strip",
     "convert source.png -compress lzw -define tiff:rows-per-strip=1000 "
     "x.tif",
     "x.tif"},
    // One tile as large as the picture.
    {"tiff_tiles",
     "convert source.png a.tif && tiffcp -c zip -t -w 304 -l 208 a.tif x.tif",
     "x.tif"},
    {"heif", "heif-enc -q 60 source.png -o x.heic", "x.heic"},
    {"jxl", "cjxl -d 1 source.png x.jxl", "x.jxl"},
    {"avif", "avifenc -s 8 source.png x.avif", "x.avif"},
    {"bmp", "convert source.png BMP3:x.bmp", "x.bmp", false},
};

class FormatBudget : public ::testing::TestWithParam<BudgetCase> {};

// Each picture's need is measured alone under a large budget. Then two
// workers load it over and over under a budget that holds one need and a
// half: every load is judged alike (one waits for the other, none fails),
// and the budget never holds more than one need. Under one byte less than
// its need, it is error 7 with the budget's own words.
TEST_P(FormatBudget, WorkersWaitForTheBudgetAndBeyondItIsErrorSeven) {
  const BudgetCase& c = GetParam();
  if (auto missing = MissingTools(
          {"convert", "cwebp", "tiffcp", "heif-enc", "cjxl", "avifenc"});
      !missing.empty()) {
    GTEST_SKIP() << missing;
  }
  TempFolder dir;
  ASSERT_TRUE(RunTool("cd " + Quote(dir.path()) + " && " + Magick() +
                      " -size 300x200 -seed 4 xc: +noise Random -depth 8 "
                      "source.png && " +
                      c.make));
  const auto file = dir / c.file;
  LoadLimits limits = EveryFormat();
  MemoryBudget large(uint64_t{1} << 30);
  limits.memory_budget = &large;
  const LoadedPicture alone = LoadPicture(file, 1, limits);
  const uint64_t need = large.peak();
  EXPECT_EQ(large.in_use(), 0u);
  if (!c.takes_from_budget) {
    EXPECT_EQ(need, 0u);
    MemoryBudget none(1);
    limits.memory_budget = &none;
    EXPECT_EQ(LoadPicture(file, 1, limits).samples, alone.samples);
    return;
  }
  // More than the picture's own pixels in RGB: the reader holds the
  // pixels of a whole picture (or of a grid at step 1).
  ASSERT_GE(need, uint64_t{300} * 200 * 3);

  MemoryBudget budget(need + need / 2);
  limits.memory_budget = &budget;
  std::atomic<int> judged_alike{0};
  std::vector<std::thread> workers;
  workers.reserve(2);
  for (int w = 0; w < 2; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        std::vector<Rgb> samples;
        try {
          LoadPicture(
              file, 1,
              [&](std::span<const Rgb> row) {
                samples.insert(samples.end(), row.begin(), row.end());
              },
              limits);
        } catch (const VeskError&) {
          continue;
        }
        if (samples == alone.samples) ++judged_alike;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(judged_alike.load(), 8);
  EXPECT_EQ(budget.peak(), need);
  EXPECT_EQ(budget.in_use(), 0u);

  MemoryBudget small(need - 1);
  limits.memory_budget = &small;
  try {
    LoadPicture(file, 1, limits);
    ADD_FAILURE() << "decoded within a budget smaller than its need";
  } catch (const VeskError& e) {
    EXPECT_EQ(e.number(), err::kOutOfMemory);
    EXPECT_NE(std::string(e.what()).find("the memory budget for decoding is"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(small.peak(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryReader, FormatBudget,
                         ::testing::ValuesIn(kBudgetCases),
                         [](const ::testing::TestParamInfo<BudgetCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace vesk::testing
