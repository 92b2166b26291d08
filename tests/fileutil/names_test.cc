/*
 * Table tests that pin how names are split and probed: two check pure string functions with no
 * disk access, and the last lays out a temporary folder and asks FileExists about paths in it.
 */
#include "fileutil/names.h"

#include <sys/stat.h>

#include <string>

#include "test_tree.h"

namespace vesk {
namespace {

// The extension is what follows the last dot, with its case kept, so "archive.tar.gz" gives "gz".
// A name without a dot and one ending in a dot both give an empty string.
TEST(GetExtension, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"photo.jpg", "jpg"},
      {"photo.JPG", "JPG"},
      {"archive.tar.gz", "gz"},
      {".jpg", "jpg"},
      {"README", ""},
      {"name.", ""},
      {"", ""},
      {"\xff.Jpeg", "Jpeg"},
  };
  for (const auto& [name, ext] : cases) {
    EXPECT_EQ(GetExtension(name), ext) << name;
  }
}

// The cut falls at the last dot and an underscore is added, so "a.b.jpg" becomes "a.b_".
TEST(RenameStem, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"photo.jpg", "photo_"}, {"a.b.jpg", "a.b_"}, {"IMG.JPEG", "IMG_"},
      {"name.", "name_"},      {".jpg", "_"},
  };
  for (const auto& [name, stem] : cases) {
    EXPECT_EQ(RenameStem(name), stem) << name;
  }
}

class FileExistsTest : public testing_support::TempTree {};

// A name is taken by anything that stands under it, readable or not.
TEST_F(FileExistsTest, Table) {
  Dir("folder");
  File("file.jpg");
  File("locked.jpg");
  ::chmod(At("locked.jpg").c_str(), 0);
  // The target is not created, so a check that followed the link would report this name as free.
  Link("gone.jpg", "dangling.jpg");
  const std::string base = root_.native() + "/";
  const std::pair<std::string, bool> cases[] = {
      {base + "file.jpg", true},
      {base + "file.jpg/", true},  // one trailing separator is dropped
      {base + "folder", true},
      {base + "folder/", true},
      {base + "dangling.jpg", true},
      {base + "locked.jpg", true},
      {base + "missing.jpg", false},
      {base + "missing.jpg/", false},
      {base + "file.jpg/inside", false},
      {"", false},
      {"/", true},
  };
  for (const auto& [path, exists] : cases) {
    EXPECT_EQ(FileExists(path), exists) << path;
  }
}

}  // namespace
}  // namespace vesk
