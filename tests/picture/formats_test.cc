// The extension table and format sets: what --formats accepts, which names
// a set sees as pictures, and that without a set nothing has changed (only
// jpg, jpeg and bmp are pictures, and only JPEG and BMP content is read).
#include "picture/formats.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/error.h"
#include "picture/picture.h"

namespace vesk {
namespace {

struct ParseCase {
  const char* list;
  const char* parsed;  // FormatSet::ToString, or null when refused
};

const ParseCase kParseCases[] = {
    {"jpg,jpeg,bmp", "jpg,jpeg,bmp"},
    {"bmp,jpeg,jpg", "jpg,jpeg,bmp"},
    {"all", "jpg,jpeg,bmp,png,gif,webp,tif,tiff,heic,heif"},
    {" ALL ", "jpg,jpeg,bmp,png,gif,webp,tif,tiff,heic,heif"},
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
            "jpg, jpeg, bmp, png, gif, webp, tif, tiff, heic, heif");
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
