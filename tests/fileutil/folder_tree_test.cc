#include "fileutil/folder_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "test_tree.h"

namespace vesk {
namespace {

using testing_support::TempTree;

std::vector<std::string> Texts(const FolderList& list) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < list.size(); ++i) out.push_back(list.Path(i));
  return out;
}

// What `body` returns when run in a child process (which may change its root
// or its user without touching the test's), or "child failed".
std::string InChild(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::alarm(20);
    const std::string out = body();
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return got;
}

std::string Joined(const FolderList& list) {
  std::string out;
  for (int64_t i = 0; i < list.size(); ++i) out += list.Path(i).native() + ";";
  return out;
}

// T builds the expected text of an entry. T() ends in a separator, as the first entry of a list
// does, while T("A") has none, like the subfolders.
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
  EXPECT_EQ(ListFolderTree(T(), list), 3);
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
  // Fills the list with two entries first, so that any entry surviving the failed calls below
  // would show up.
  ASSERT_EQ(ListFolderTree(T(), list), 1);
  for (const std::string& target :
       {T("missing/"), T("missing"), std::string(), T("A/deeper/still")}) {
    EXPECT_EQ(ListFolderTree(target, list), -1) << target;
    EXPECT_EQ(Texts(list), std::vector<std::string>{""}) << target;
  }
}

// Unlike a missing target, a file is reported by an exception. With or without a trailing
// separator, the message must name the file.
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
    // The list is filled before the error is thrown: it holds the target with its separator.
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
  // Eleven subfolders plus the target make twelve entries, so the last index is 11. "10" comes
  // before "9" because digits compare as characters and not as numbers.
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
  // A name must not come before itself; sorting relies on this.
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
  // The working folder belongs to the whole process, so it is put back before the results are
  // checked and before later tests run.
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
  // Six entries, last index 5. "up", "toA" and "D" lead to folders already visited and are left
  // out, and so are the dangling and the self-referring link. Y appears as tree/C/Y, under the
  // name of the link and not under outside.
  EXPECT_EQ(ListFolderTree(At("tree"), list), 5);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{
                             T("tree/"), T("tree/A"), T("tree/A/X"),
                             T("tree/B"), T("tree/C"), T("tree/C/Y")}));
}

// Each folder carries the device and inode the listing saw, its parent, and
// whether it lies under the target on disk. The links sit deeper than the
// listing keeps descriptors open, so going back up after them is covered.
TEST_F(FolderTreeTest, IdentityParentAndPlaceOfEachFolder) {
  Dir("tree/a/b/c/d/z");
  Dir("tree/a/y");
  Dir("outside/p/q");
  Dir("outside/back");
  Link(At("outside").native(), "tree/a/b/c/d/l");  // leads out of the tree
  Link(At("tree/a/y").native(), "outside/p/in");   // ... and back into it
  FolderList list;
  ASSERT_EQ(ListFolderTree(At("tree"), list), 10) << Joined(list);
  struct Row {
    std::string path;
    std::string parent;
    bool inside;
  };
  const std::string d = "tree/a/b/c/d";
  const Row rows[] = {
      {T("tree/"), "", true},
      {T("tree/a"), T("tree/"), true},
      {T("tree/a/b"), T("tree/a"), true},
      {T("tree/a/b/c"), T("tree/a/b"), true},
      {T(d), T("tree/a/b/c"), true},
      {T(d + "/l"), T(d), false},
      {T(d + "/l/back"), T(d + "/l"), false},
      {T(d + "/l/p"), T(d + "/l"), false},
      {T(d + "/l/p/in"), T(d + "/l/p"), true},  // tree/a/y on disk
      {T(d + "/l/p/q"), T(d + "/l/p"), false},
      {T(d + "/z"), T(d), true},
      // tree/a/y itself is not listed again: it was, through the link.
  };
  for (int64_t i = 0; i < list.size(); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(list.Path(i).native(), row.path) << i;
    EXPECT_EQ(list.Parent(i) < 0 ? "" : list.Path(list.Parent(i)).native(),
              row.parent)
        << row.path;
    EXPECT_EQ(list.InsideTarget(i), row.inside) << row.path;
    struct stat st;
    ASSERT_EQ(::stat(row.path.c_str(), &st), 0) << row.path;
    EXPECT_TRUE(list.HasIdentity(i)) << row.path;
    EXPECT_EQ(list.Identity(i), (FolderIdentity{st.st_dev, st.st_ino}))
        << row.path;
    UniqueFd fd = list.Open(i);
    ASSERT_TRUE(fd.valid()) << row.path;
    EXPECT_EQ(IdentityOf(fd.get()), list.Identity(i)) << row.path;
  }
  // An opener reaches each folder from the one before it, in any order,
  // through links too.
  FolderOpener forward(list), backward(list);
  for (int64_t i = 0; i < list.size(); ++i) {
    const int64_t j = list.size() - 1 - i;
    EXPECT_EQ(IdentityOf(forward.Open(i).get()), list.Identity(i)) << i;
    EXPECT_EQ(IdentityOf(backward.Open(j).get()), list.Identity(j)) << j;
  }
}

// A folder is opened only as the folder the listing saw: by its path, one
// removed, renamed, exchanged or replaced by a link to another folder is
// refused. An opener that holds its parent open follows the folder itself
// wherever it was moved, and refuses one that is gone.
TEST_F(FolderTreeTest, OpenRefusesAFolderThatIsNoLongerTheOneListed) {
  struct Case {
    const char* what;
    std::function<void()> change;
    int number;         // by path; 0: opens
    int opener_number;  // from its parent's descriptor
  };
  auto move_away = [&](const char* from, const char* to) {
    std::filesystem::rename(At(from), At(to));
  };
  const Case cases[] = {
      {"unchanged", [] {}, 0, 0},
      {"removed", [&] { std::filesystem::remove_all(At("t/A")); },
       err::kFileNotFound, err::kFileNotFound},
      {"replaced by another folder",
       [&] {
         move_away("t/A", "A.old");
         Dir("t/A/X");
       },
       err::kPathNotFound, 0},
      {"replaced by a link to a folder elsewhere",
       [&] {
         move_away("t/A", "A.old");
         Link(At("elsewhere").native(), "t/A");
       },
       err::kPathNotFound, 0},
      {"its parent exchanged with another folder",
       [&] {
         move_away("t", "t.old");
         Dir("t/A/X");
       },
       err::kPathNotFound, 0},
      {"replaced by a file",
       [&] {
         move_away("t/A", "A.old");
         File("t/A");
       },
       err::kPathNotFound, 0},
  };
  auto number_of = [](const std::function<UniqueFd()>& open,
                      const FolderIdentity& expected) {
    try {
      UniqueFd fd = open();
      return IdentityOf(fd.get()) == expected ? 0 : -1;
    } catch (const VeskError& e) {
      return e.number();
    }
  };
  for (const Case& c : cases) {
    for (const char* gone : {"t", "t.old", "A.old", "elsewhere"}) {
      std::filesystem::remove_all(At(gone));
    }
    Dir("t/A/X");
    Dir("elsewhere/X");
    FolderList list;
    ASSERT_EQ(ListFolderTree(At("t"), list), 2) << c.what;
    FolderOpener opener(list);
    opener.Open(1);
    c.change();
    EXPECT_EQ(number_of([&] { return list.Open(2); }, list.Identity(2)),
              c.number)
        << c.what;
    EXPECT_EQ(number_of([&] { return opener.Open(2); }, list.Identity(2)),
              c.opener_number)
        << c.what;
  }
}

TEST_F(FolderTreeTest, TargetGivenThroughALink) {
  Dir("real/A");
  Link(At("real").native(), "alias");
  FolderList list;
  // The entries keep the name the caller gave and are not resolved to "real".
  EXPECT_EQ(ListFolderTree(T("alias/"), list), 1);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{T("alias/"), T("alias/A")}));
}

// A folder that cannot be opened stays in the list and yields no
// subfolders. Root opens every folder whatever its mode, so as root the
// listing runs in a child that has given up root.
TEST_F(FolderTreeTest, FolderWithoutPermissionStaysWithoutSubfolders) {
  Dir("locked/inner");
  Dir("open/inner");
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(At("open").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(At("open/inner").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(At("locked").c_str(), 0), 0);
  const std::string got = InChild([&] {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return std::string("cannot give up root");
    }
    FolderList list;
    ListFolderTree(T(), list);
    return Joined(list);
  });
  EXPECT_EQ(got, T() + ";" + T("locked") + ";" + T("open") + ";" +
                     T("open/inner") + ";");
}

// The root of the file system ends in its one separator, and its folders are
// "/A", never "//A". Listing the real root would walk the whole machine, so
// a child process sees the temporary folder as its root.
TEST_F(FolderTreeTest, RootGivesNoDoubledSeparator) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change the root folder";
  Dir("A/X");
  Dir("B");
  const std::string got = InChild([&] {
    std::string out;
    if (::chroot(root_.c_str()) == 0 && ::chdir("/") == 0) {
      for (const char* target : {"/", "//"}) {
        FolderList list;
        const int64_t last = ListFolderTree(target, list);
        out += std::to_string(last) + " " + Joined(list);
        UniqueFd fd = list.Open(2);
        out += (fd.valid() && IdentityOf(fd.get()) == list.Identity(2))
                   ? "opened;"
                   : "not opened;";
      }
    }
    return out;
  });
  EXPECT_EQ(got, "3 /;/A;/A/X;/B;opened;3 /;/A;/A/X;/B;opened;");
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
  // Through a descriptor: the same names, as often as asked, and the
  // descriptor stays the caller's.
  UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(fd.valid());
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ListOrdinaryFiles(fd.get(), T()), ListOrdinaryFiles(root_));
  }
  EXPECT_EQ(::fcntl(fd.get(), F_GETFD), 0);
}

TEST_F(FolderTreeTest, OrdinaryFilesOfAFolderThatCannotBeOpened) {
  File("file");
  struct Case {
    std::string folder;
    int number;
  };
  // A missing folder throws here, where ListFolderTree returns -1, and it has a different error
  // number from a path that is a file.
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

// Several separators at the end shrink to one. Empty text stays empty, since adding a separator
// would turn it into the root folder.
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
