// Trees too large for the old limits: more folders than a 16-bit count can
// hold, and folders deeper than the longest path the system accepts.
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fileutil/folder_tree.h"
#include "test_tree.h"

namespace vesk {
namespace {

// Bytes the allocator hands out, small blocks and mapped ones together.
size_t HeapInUse() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

class LargeTreeTest : public testing_support::TempTree {
 protected:
  // A chain of `depth` folders named `name` below `top`, each holding one
  // picture, made through descriptors since most of it lies past PATH_MAX.
  void MakeChain(const std::string& top, int depth, const std::string& name) {
    Dir(top);
    int fd = ::open(At(top).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < depth; ++level) {
      ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << level;
      const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      ASSERT_GE(child, 0) << level;
      fd = child;
      const int file = ::openat(fd, "p.jpg", O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(file, 0) << level;
      ::close(file);
    }
    ::close(fd);
  }
};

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

// Every folder of a chain far deeper than PATH_MAX is listed, opened and
// its picture counted, and what the list holds grows with the number of
// folders, not with the square of the depth (a list of full paths held
// 124 MB at depth 2,000).
TEST_F(LargeTreeTest, TreeDeeperThanThePathLimitIsCountedWhole) {
  const std::string name = "level";
  size_t held[2] = {0, 0};
  const int depths[2] = {1000, 2000};
  for (int d = 0; d < 2; ++d) {
    const int depth = depths[d];
    const std::string top = "chain" + std::to_string(depth);
    MakeChain(top, depth, name);
    const size_t before = HeapInUse();
    FolderList list;
    ASSERT_EQ(ListFolderTree(At(top), list), depth);
    held[d] = HeapInUse() - before;
    ASSERT_GT(list.Path(depth).native().size(), size_t{PATH_MAX});
    FolderOpener opener(list);
    int64_t pictures = 0;
    for (int64_t i = 0; i <= depth; ++i) {
      ASSERT_EQ(
          list.Path(i).native().size(),
          At(top).native().size() + 1 + (name.size() + 1) * i - (i > 0 ? 1 : 0))
          << i;
      UniqueFd fd = opener.Open(i);
      EXPECT_EQ(IdentityOf(fd.get()), list.Identity(i)) << i;
      EXPECT_TRUE(list.InsideTarget(i)) << i;
      pictures += static_cast<int64_t>(
          ListOrdinaryFiles(fd.get(), list.Path(i).native()).size());
    }
    EXPECT_EQ(pictures, depth);
    // From the target, without the folders opened before it, as well.
    EXPECT_EQ(IdentityOf(list.Open(depth).get()), list.Identity(depth));
  }
  if (held[0] == 0) GTEST_SKIP() << "the allocator does not report its use";
  EXPECT_LT(held[1], 3 * held[0])
      << held[0] << " bytes at depth 1000, " << held[1] << " at depth 2000";
}

}  // namespace
}  // namespace vesk
