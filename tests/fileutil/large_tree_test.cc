// A tree of more folders than a 16-bit count can hold.
#include <sys/stat.h>

#include <string>

#include "fileutil/folder_tree.h"
#include "test_tree.h"

namespace vesk {
namespace {

class LargeTreeTest : public testing_support::TempTree {};

TEST_F(LargeTreeTest, MoreThan32768Folders) {
  constexpr int kFolders = 32770;
  for (int i = 0; i < kFolders; ++i) {
    ASSERT_EQ(::mkdir(At(std::to_string(i)).c_str(), 0755), 0);
  }
  FolderList list;
  EXPECT_EQ(ListFolderTree(root_, list), kFolders);
  ASSERT_EQ(list.size(), kFolders + 1);
  // Name order is byte order for digits: "0", "1", "10", "100", ...
  EXPECT_EQ(list[1], At("0"));
  EXPECT_EQ(list[2], At("1"));
  EXPECT_EQ(list[3], At("10"));
  EXPECT_EQ(list[kFolders], At("9999"));
}

}  // namespace
}  // namespace vesk
