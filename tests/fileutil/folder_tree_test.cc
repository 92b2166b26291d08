#include "fileutil/folder_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "base/error.h"
#include "test_tree.h"

namespace vesk {
namespace {

using testing_support::TempTree;

std::vector<std::string> Texts(const FolderList& list) {
  std::vector<std::string> out;
  for (const auto& p : list.entries()) out.push_back(p.native());
  return out;
}

class FolderTreeTest : public TempTree {
 protected:
  std::string T(const std::string& rel = "") const {
    return rel.empty() ? root_.native() + "/" : root_.native() + "/" + rel;
  }
};

TEST_F(FolderTreeTest, DepthFirstEachFolderBeforeItsSubfolders) {
  Dir("A/X");
  Dir("B");
  File("A/picture.jpg");
  File("C");  // a file never appears, whatever its name
  File("B/D.dir");
  for (const std::string& target : {T(), root_.native(), T() + "/"}) {
    FolderList list;
    EXPECT_EQ(ListFolderTree(target, list), 3) << target;
    EXPECT_EQ(Texts(list),
              (std::vector<std::string>{T(), T("A"), T("A/X"), T("B")}))
        << target;
  }
  FolderList list;
  EXPECT_EQ(CountFolders(T(), list), 3);
}

TEST_F(FolderTreeTest, FolderWithoutSubfoldersGivesOneEntry) {
  File("only.jpg");
  FolderList list;
  EXPECT_EQ(ListFolderTree(T(), list), 0);
  EXPECT_EQ(Texts(list), std::vector<std::string>{T()});
}

TEST_F(FolderTreeTest, MissingTargetGivesMinusOneAndOneEmptyEntry) {
  Dir("A");
  FolderList list;
  ASSERT_EQ(ListFolderTree(T(), list), 1);
  for (const std::string& target :
       {T("missing/"), T("missing"), std::string(), T("A/deeper/still")}) {
    EXPECT_EQ(ListFolderTree(target, list), -1) << target;
    EXPECT_EQ(Texts(list), std::vector<std::string>{""}) << target;
  }
}

TEST_F(FolderTreeTest, TargetThatIsAFileIsAnError) {
  File("photo.jpg");
  for (const std::string& target : {T("photo.jpg"), T("photo.jpg/")}) {
    FolderList list;
    try {
      ListFolderTree(target, list);
      ADD_FAILURE() << "no error for " << target;
    } catch (const VeskError& e) {
      EXPECT_EQ(e.number(), err::kPathNotFound);
      EXPECT_NE(std::string(e.what()).find(T("photo.jpg")), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(Texts(list), std::vector<std::string>{T("photo.jpg/")});
  }
}

TEST_F(FolderTreeTest, HiddenFoldersAreListedInNameOrder) {
  // Letters compare without case, then by byte; "_" sorts after letters;
  // names that are not UTF-8 are listed like any other.
  for (const char* name : {"b", "A", "a", "B", "_x", "Z", "a0", ".hidden",
                           "\xff\xfe", "10", "9"}) {
    Dir(name);
  }
  FolderList list;
  ASSERT_EQ(ListFolderTree(T(), list), 11);
  EXPECT_EQ(Texts(list),
            (std::vector<std::string>{T(), T(".hidden"), T("10"), T("9"),
                                      T("A"), T("a"), T("a0"), T("B"), T("b"),
                                      T("Z"), T("_x"), T("\xff\xfe")}));
}

TEST_F(FolderTreeTest, NameOrder) {
  struct Case {
    const char* a;
    const char* b;
  };
  // Each pair in strict order: a before b, never b before a.
  const Case ordered[] = {
      {"A", "a"},          {"a", "B"},         {"abc", "ABD"}, {"a", "a0"},
      {"Z", "_"},          {"z", "_"},         {"_", "\x80"},  {"", "a"},
      {"photo", "Photo1"}, {"IMG_1", "img_2"},
  };
  for (const Case& c : ordered) {
    EXPECT_TRUE(NameLess(c.a, c.b)) << c.a << " < " << c.b;
    EXPECT_FALSE(NameLess(c.b, c.a)) << c.b << " < " << c.a;
  }
  EXPECT_FALSE(NameLess("same", "same"));
}

TEST_F(FolderTreeTest, RelativeTargetIsMadeAbsoluteAndWorkingFolderKept) {
  Dir("work/tree/A");
  Dir("elsewhere");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(At("work"));
  FolderList list;
  const int64_t last = ListFolderTree("tree/", list);
  const std::filesystem::path after = std::filesystem::current_path();
  std::filesystem::current_path(before);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(after, At("work"));
  EXPECT_EQ(Texts(list),
            (std::vector<std::string>{T("work/tree/"), T("work/tree/A")}));
}

TEST_F(FolderTreeTest, LinksToFoldersAreFollowedOnce) {
  Dir("tree/A/X");
  Dir("tree/B");
  Dir("outside/Y");
  Link(At("tree").native(), "tree/A/X/up");  // back to an ancestor
  Link("../A", "tree/B/toA");                // a folder already listed
  Link(At("outside").native(), "tree/C");    // a tree outside: followed
  Link(At("outside").native(), "tree/D");    // ... but only once
  Link(At("gone").native(), "tree/E");       // dangling: not a folder
  Link("self", "tree/self");                 // a link to itself
  FolderList list;
  EXPECT_EQ(ListFolderTree(At("tree"), list), 5);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{
                             T("tree/"), T("tree/A"), T("tree/A/X"),
                             T("tree/B"), T("tree/C"), T("tree/C/Y")}));
}

TEST_F(FolderTreeTest, TargetGivenThroughALink) {
  Dir("real/A");
  Link(At("real").native(), "alias");
  FolderList list;
  EXPECT_EQ(ListFolderTree(T("alias/"), list), 1);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{T("alias/"), T("alias/A")}));
}

// A folder that cannot be opened stays in the list and yields no
// subfolders. Root may open every folder whatever its mode, so the case is
// made by a path longer than the system accepts, which nobody can open.
TEST_F(FolderTreeTest, FolderThatCannotBeSearchedStaysWithoutSubfolders) {
  const std::string long_name(200, 'n');
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::string expected_last = root_.native();
  std::vector<std::string> expected = {T()};
  // Folders down to a full path just past PATH_MAX, and one more below it.
  while (expected_last.size() <= PATH_MAX) {
    ASSERT_EQ(::mkdirat(fd, long_name.c_str(), 0755), 0);
    const int child = ::openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(child, 0);
    fd = child;
    expected_last += "/" + long_name;
    expected.push_back(expected_last);
  }
  ASSERT_EQ(::mkdirat(fd, "below", 0755), 0);
  ::close(fd);
  FolderList list;
  EXPECT_EQ(ListFolderTree(T(), list),
            static_cast<int64_t>(expected.size()) - 1);
  EXPECT_EQ(Texts(list), expected);
}

TEST_F(FolderTreeTest, FolderWithoutPermissionStaysWithoutSubfolders) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permission bits do not stop root; the long-path case "
                    "covers an unsearchable folder";
  }
  Dir("locked/inner");
  Dir("open");
  std::filesystem::permissions(At("locked"), std::filesystem::perms::none);
  FolderList list;
  EXPECT_EQ(ListFolderTree(T(), list), 2);
  EXPECT_EQ(Texts(list),
            (std::vector<std::string>{T(), T("locked"), T("open")}));
}

// The root of the file system ends in its one separator, and its folders are
// "/A", never "//A". Listing the real root would walk the whole machine, so
// a child process sees the temporary folder as its root.
TEST_F(FolderTreeTest, RootGivesNoDoubledSeparator) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the root folder";
  Dir("A/X");
  Dir("B");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    if (::chroot(root_.c_str()) == 0 && ::chdir("/") == 0) {
      for (const char* target : {"/", "//"}) {
        FolderList list;
        out += std::to_string(ListFolderTree(target, list));
        for (const auto& p : list.entries()) out += " " + p.native();
        out += ";";
      }
    }
    const ssize_t written = ::write(pipe_fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) {
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "3 / /A /A/X /B;3 / /A /A/X /B;");
}

TEST_F(FolderTreeTest, ListSubfoldersAppends) {
  Dir("A/X");
  Dir("B");
  FolderList list;
  list.Append("kept");
  ListSubfolders(root_, list);
  EXPECT_EQ(Texts(list),
            (std::vector<std::string>{"kept", T("A"), T("A/X"), T("B")}));
}

TEST_F(FolderTreeTest, OrdinaryFiles) {
  Dir("sub");
  File("b.jpg");
  File("A.JPG");
  File("a.bmp");
  File(".hidden.jpg");
  File("\xff.jpg");
  Link("b.jpg", "link.jpg");
  Link("gone.jpg", "dangling.jpg");
  Link("sub", "folder.jpg");
  ASSERT_EQ(::mkfifo(At("pipe.jpg").c_str(), 0600), 0);
  for (const std::string& folder : {T(), root_.native()}) {
    EXPECT_EQ(ListOrdinaryFiles(folder),
              (std::vector<std::string>{"a.bmp", "A.JPG", "b.jpg", "link.jpg",
                                        "\xff.jpg"}));
  }
  EXPECT_TRUE(ListOrdinaryFiles(At("sub")).empty());
}

TEST_F(FolderTreeTest, OrdinaryFilesOfAFolderThatCannotBeOpened) {
  File("file");
  struct Case {
    std::string folder;
    int number;
  };
  const Case cases[] = {
      {T("missing"), err::kFileNotFound},
      {T("file"), err::kPathNotFound},
  };
  for (const Case& c : cases) {
    try {
      ListOrdinaryFiles(c.folder);
      ADD_FAILURE() << "no error for " << c.folder;
    } catch (const VeskError& e) {
      EXPECT_EQ(e.number(), c.number) << c.folder;
    }
  }
}

TEST(WithTrailingSeparator, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"/a", "/a/"}, {"/a/", "/a/"}, {"/a//", "/a/"}, {"/", "/"},
      {"//", "/"},   {"", ""},       {"a", "a/"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(WithTrailingSeparator(in).native(), out) << in;
  }
}

}  // namespace
}  // namespace vesk
