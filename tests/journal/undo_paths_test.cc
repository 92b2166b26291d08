// The undo's path table gives back every path exactly as it was put in,
// and tells apart paths that share a folder or a name.
#include "journal/undo_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::undo_detail {
namespace {

namespace fs = std::filesystem;

TEST(UndoPathsTest, EveryPathComesBackAsItWent) {
  const std::vector<std::string> paths = {"/out/IMG_0001.jpg",
                                          "/in/2020/IMG_0001.jpg",
                                          "/in/2020/IMG_0002.jpg",
                                          "/x",
                                          "relative",
                                          "a/b/",
                                          "/",
                                          "",
                                          "/in/\xff\xfe name.jpg",
                                          "/in//double.jpg",
                                          "/in/../up.jpg",
                                          "/in/2020"};
  PathTable table;
  std::vector<PathId> ids;
  ids.reserve(paths.size());
  for (const std::string& p : paths) ids.push_back(table.Id(fs::path(p)));
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(table.Path(ids[i]).native(), paths[i]);
    EXPECT_EQ(table.Id(fs::path(paths[i])), ids[i]);  // the same id again
    EXPECT_EQ(table.Find(fs::path(paths[i])), ids[i]);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]) << paths[j];
  }
  // A folder or a name never met: nothing to find. Both met, though not
  // together: the id the pair would get, and no other path's.
  EXPECT_FALSE(table.Find(fs::path("/nowhere/IMG_0001.jpg")));
  EXPECT_FALSE(table.Find(fs::path("/out/IMG_0003.jpg")));
  const std::optional<PathId> pair = table.Find(fs::path("/out/IMG_0002.jpg"));
  ASSERT_TRUE(pair);
  for (const PathId id : ids) EXPECT_NE(*pair, id);
  EXPECT_EQ(table.Id(fs::path("/out/IMG_0002.jpg")), *pair);
  EXPECT_EQ(table.Path(*pair).native(), "/out/IMG_0002.jpg");
}

TEST(UndoPathsTest, ManyNamesKeepTheirIds) {
  // Enough names that the table's storage moves several times.
  PathTable table;
  std::vector<PathId> ids;
  ids.reserve(20000);
  for (int i = 0; i < 20000; ++i) {
    ids.push_back(table.Id("/in/" + std::to_string(i % 7) + "/IMG_" +
                           std::to_string(i) + ".jpg"));
  }
  for (int i = 0; i < 20000; i += 997) {
    const std::string p =
        "/in/" + std::to_string(i % 7) + "/IMG_" + std::to_string(i) + ".jpg";
    EXPECT_EQ(table.Path(ids[i]).native(), p);
    EXPECT_EQ(table.Find(p), ids[i]);
  }
}

}  // namespace
}  // namespace vesk::undo_detail
