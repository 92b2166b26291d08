// `vesk-cli runs` and `vesk-cli undo` as a user runs them: a run taken back
// leaves both trees as they were (names, bytes, modes, modification times);
// what was changed since is left and named, and nothing else is touched,
// whatever a journal names; the dry run changes nothing; a journal that
// cannot be written stops the run.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "journal/journal.h"
#include "tests/cli/cli_runner.h"
#include "tests/journal/trees.h"
#include "tests/run/scripted_host.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing::Snapshot;
using testing::TreeState;

class UndoTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    base_ = root_;
  }

  // A target whose skin pictures go to the destination as a new name, as a
  // numbered name (a second a.bmp), over an identical file and over a copy
  // the run made itself, beside a picture that stays and files that are no
  // pictures.
  void MakeTree() {
    for (const char* folder : {"in", "out"}) fs::remove_all(base_ / folder);
    fs::remove_all(root_ / "state");
    fs::create_directories(base_ / "in" / "sub");
    fs::create_directories(base_ / "out");
    testing::WriteBmp(base_ / "in" / "a.bmp", 160, 120, 220, 170, 140);
    testing::WriteBmp(base_ / "in" / "sub" / "a.bmp", 161, 120, 220, 170, 140);
    testing::WriteBmp(base_ / "in" / "b.bmp", 162, 120, 220, 170, 140);
    testing::WriteNonSkin(base_ / "in" / "c.bmp");
    testing::WriteText(base_ / "in" / "notes.txt");
    testing::WriteNonSkin(base_ / "out" / "keep.bmp");
    // Times of their own, to the nanosecond, for the restore to keep.
    int64_t n = 0;
    for (const char* rel :
         {"in/a.bmp", "in/sub/a.bmp", "in/b.bmp", "in/c.bmp"}) {
      testing::SetTime(base_ / rel, 1500000000 + 1000 * n, 111111111 * (n + 1));
      ++n;
    }
    // A second a.bmp of the same bytes: it overwrites the first one's copy,
    // and both come back from it.
    fs::create_directories(base_ / "in" / "sub2");
    fs::copy_file(base_ / "in" / "a.bmp", base_ / "in" / "sub2" / "a.bmp");
    testing::SetTime(base_ / "in" / "sub2" / "a.bmp", 1600000000, 7);
    // The identical file a run made earlier: a copy keeps its source's time.
    fs::copy_file(base_ / "in" / "b.bmp", base_ / "out" / "b.bmp");
    testing::SetTime(base_ / "out" / "b.bmp", 1500000000 + 2000, 333333333);
  }

  TreeState Trees() const { return Snapshot(base_, {"in", "out"}); }

  std::string Path(const std::string& rel) const {
    return (base_ / rel).string();
  }
  std::string In() const { return (base_ / "in").string(); }
  std::string Out() const { return (base_ / "out").string(); }

  // Where the trees are: the test's folder, or a volume it mounted.
  fs::path base_;
};

TEST_F(UndoTest, UndoLeavesBothTreesAsTheyWereBeforeTheRun) {
  struct Case {
    std::vector<std::string> args;
    int restored;
    int removed;
  };
  const Case cases[] = {
      {{}, 0, 2},
      {{"--delete-source"}, 4, 2},
      {{"--delete-source", "--move-non-skin"}, 1, 1},
      // Three copies in the destination's own sub and sub2, which the run
      // made and the undo removes again.
      {{"--delete-source", "--keep-tree"}, 4, 5},
  };
  for (const Case& c : cases) {
    const std::string what = c.args.empty() ? "copies" : c.args.back();
    MakeTree();
    const TreeState before = Trees();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--quiet", In(), Out()});
    ASSERT_EQ(Run(args).status, 0) << what;
    ASSERT_NE(Trees(), before) << what;

    CliRun runs = Run({"runs"});
    EXPECT_EQ(runs.status, 0);
    EXPECT_NE(runs.out.find(In() + "/ -> " + Out() + "/"), std::string::npos)
        << runs.out;
    EXPECT_NE(runs.out.find("  no\n"), std::string::npos) << runs.out;

    const CliRun undo = Run({"undo"});
    EXPECT_EQ(undo.status, 0) << what << "\n" << undo.out << undo.err;
    EXPECT_NE(
        undo.out.find("Restored " + std::to_string(c.restored) + ", removed " +
                      std::to_string(c.removed) + ", left 0."),
        std::string::npos)
        << undo.out;
    EXPECT_EQ(Trees(), before) << what << "\n" << undo.out;

    runs = Run({"runs"});
    EXPECT_NE(runs.out.find("  yes\n"), std::string::npos) << runs.out;
    // Nothing is left to take back.
    const CliRun again = Run({"undo"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("nothing to undo"), std::string::npos)
        << again.out;
    EXPECT_EQ(Trees(), before);
  }
}

// A volume mounted for a case, let go however the case ends.
struct Unmount {
  fs::path at;
  ~Unmount() {
    if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
  }
};

ino_t Inode(const fs::path& path) {
  struct stat st = {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A move within one volume is a rename, and so is its undo where the copy
// is still the very file the run placed: the source comes back as the
// file it was (its inode). A copy changed, linked or taken across volumes
// since is written back, or left, as any copy is.
TEST_F(UndoTest, AMoveIsRenamedBackWhileTheCopyIsTheFileThatWasMoved) {
  enum class Back { kRenamed, kWritten, kLeft };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> interfere;  // on the trees' base
    Back back;
    std::vector<std::string> changed;  // the paths the interference touched
    const char* left = nullptr;        // the line undo prints, if any
    bool other_volume = false;         // the destination a tmpfs
  };
  const Case cases[] = {
      {"moved by rename", nullptr, Back::kRenamed, {}},
      // Goes as it goes before a source is written back.
      {"moved by rename beside what a killed undo left",
       [](const fs::path& b) {
         testing::WriteText(b / "in" / ".vesk-tmp-4194304-1099511627776");
       },
       Back::kRenamed,
       {}},
      {"the copy's time set since",
       [](const fs::path& b) {
         testing::SetTime(b / "out" / "p.bmp", 1700000000, 5);
       },
       Back::kWritten,
       {}},
      {"the copy given a second name",
       [](const fs::path& b) {
         fs::create_hard_link(b / "out" / "p.bmp", b / "out" / "link.bmp");
       },
       Back::kWritten,
       {"out/link.bmp"}},
      {"the copy edited",
       [](const fs::path& b) {
         std::ofstream(b / "out" / "p.bmp", std::ios::app) << "edited";
       },
       Back::kLeft,
       {"out/p.bmp", "in/p.bmp"},
       "left  %/in/p.bmp: the copy no longer holds the bytes the run wrote"},
      {"the source's name taken",
       [](const fs::path& b) { testing::WriteText(b / "in" / "p.bmp"); },
       Back::kLeft,
       {"out/p.bmp", "in/p.bmp"},
       "left  %/in/p.bmp: its name holds another file now"},
      // An older version's journal gave no times: not proof enough.
      {"a copy line without its times",
       [](const fs::path& b) {
         const fs::path journal =
             ListRuns(b / "state" / "vesk" / "runs").back().journal.file;
         std::string text = ReadAll(journal);
         const size_t at = text.find(",\"mtime_s\":");
         text.erase(at, text.find(",\"hash\"", at) - at);
         std::ofstream(journal, std::ios::trunc) << text;
       },
       Back::kWritten,
       {}},
      {"moved to another volume", nullptr, Back::kWritten, {}, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* folder : {"in", "out"}) fs::remove_all(base_ / folder);
    fs::remove_all(root_ / "state");
    fs::create_directories(base_ / "in");
    fs::create_directories(base_ / "out");
    Unmount unmount;
    if (c.other_volume) {
      if (::mount("tmpfs", Out().c_str(), "tmpfs", 0, "size=16m") != 0) {
        std::printf("[  SKIPPED ] %s: no tmpfs here (%s)\n", c.what,
                    ErrnoText(errno).c_str());
        continue;
      }
      unmount.at = Out();
    }
    testing::WriteBmp(base_ / "in" / "p.bmp", 160, 120, 220, 170, 140);
    testing::SetTime(base_ / "in" / "p.bmp", 1500000000, 123456789);
    const TreeState before = Trees();
    const ino_t original = Inode(base_ / "in" / "p.bmp");
    ASSERT_EQ(Run({"--delete-source", "--quiet", In(), Out()}).status, 0);
    // The run itself renamed it where it could.
    EXPECT_EQ(Inode(base_ / "out" / "p.bmp") == original, !c.other_volume);
    if (c.interfere) c.interfere(base_);
    const TreeState interfered = Trees();
    TreeState expected = before;
    for (const std::string& rel : c.changed) {
      expected.erase(rel);
      if (interfered.contains(rel)) expected[rel] = interfered.at(rel);
    }

    const CliRun undo = Run({"undo"});
    EXPECT_EQ(undo.status, c.back == Back::kLeft ? 1 : 0) << undo.out;
    if (c.left != nullptr) {
      std::string line = c.left;
      line.replace(line.find('%'), 1, base_.string());
      EXPECT_NE(undo.out.find(line + "\n"), std::string::npos) << undo.out;
    } else {
      EXPECT_NE(undo.out.find("Restored 1, removed 1, left 0."),
                std::string::npos)
          << undo.out;
    }
    EXPECT_EQ(Trees(), expected) << undo.out;
    if (c.back == Back::kRenamed) {
      EXPECT_EQ(Inode(base_ / "in" / "p.bmp"), original);
    } else if (c.back == Back::kWritten && !c.other_volume) {
      EXPECT_NE(Inode(base_ / "in" / "p.bmp"), original);
    } else if (c.back == Back::kLeft) {
      // The moved file stays under its copy's name, untouched.
      EXPECT_EQ(Inode(base_ / "out" / "p.bmp"), original);
    }
  }
}

TEST_F(UndoTest, WhatChangedSinceTheRunIsLeftNamedAndNothingElseTouched) {
  struct Case {
    const char* what;
    bool delete_source;
    std::function<void(const fs::path&)> interfere;
    std::vector<std::string> changed;  // the paths the interference touched
    std::vector<std::string> left;     // the lines undo must print
    // What the user does about it, after which a second undo finishes.
    std::function<void(const fs::path&)> mend;
  };
  const Case cases[] = {
      {"a copy edited",
       true,
       [](const fs::path& r) {
         std::ofstream(r / "out" / "a_1.bmp", std::ios::app) << "edited";
       },
       {"out/a_1.bmp", "in/sub/a.bmp"},
       {"left  %/in/sub/a.bmp: the copy no longer holds the bytes the run "
        "wrote",
        "left  %/out/a_1.bmp: kept: it holds the bytes of a source that could "
        "not be put back"},
       nullptr},
      {"a copy removed",
       true,
       [](const fs::path& r) { fs::remove(r / "out" / "a_1.bmp"); },
       {"out/a_1.bmp", "in/sub/a.bmp"},
       {"left  %/in/sub/a.bmp: the copy is gone"},
       nullptr},
      {"a source's name used again",
       true,
       [](const fs::path& r) {
         testing::WriteText(r / "in" / "sub" / "a.bmp", "another file");
       },
       {"in/sub/a.bmp", "out/a_1.bmp"},
       {"left  %/in/sub/a.bmp: its name holds another file now",
        "left  %/out/a_1.bmp: kept: it holds the bytes of a source that could "
        "not be put back"},
       [](const fs::path& r) { fs::remove(r / "in" / "sub" / "a.bmp"); }},
      {"a copy edited, sources kept",
       false,
       [](const fs::path& r) {
         std::ofstream(r / "out" / "a.bmp", std::ios::app) << "edited";
       },
       {"out/a.bmp"},
       {"left  %/out/a.bmp: the copy no longer holds the bytes the run wrote"},
       nullptr},
      // (Of a picture whose copy no other picture overwrote: out/a.bmp,
      // kept, would get back the time it had before sub2/a.bmp's
      // overwrite.)
      {"a source removed by hand, sources kept",
       false,
       [](const fs::path& r) { fs::remove(r / "in" / "sub" / "a.bmp"); },
       {"in/sub/a.bmp", "out/a_1.bmp"},
       {"left  %/out/a_1.bmp: kept: its source is not in its place"},
       nullptr},
  };
  for (const Case& c : cases) {
    MakeTree();
    const TreeState before = Trees();
    std::vector<std::string> args = {"--quiet", In(), Out()};
    if (c.delete_source) args.insert(args.begin(), "--delete-source");
    ASSERT_EQ(Run(args).status, 0) << c.what;
    c.interfere(root_);
    const TreeState interfered = Trees();
    // What undo is to reach: the tree before the run, but for what the
    // interference touched, which stays as the interference left it.
    TreeState expected = before;
    for (const std::string& rel : c.changed) {
      expected.erase(rel);
      if (interfered.contains(rel)) expected[rel] = interfered.at(rel);
    }

    const CliRun dry = Run({"undo", "--dry-run"});
    EXPECT_EQ(dry.status, 1) << c.what << "\n" << dry.out;
    EXPECT_EQ(Trees(), interfered) << c.what;

    const CliRun undo = Run({"undo"});
    EXPECT_EQ(undo.status, 1) << c.what << "\n" << undo.out;
    EXPECT_NE(undo.out.find(", left " + std::to_string(c.left.size()) + "."),
              std::string::npos)
        << c.what << "\n"
        << undo.out;
    for (std::string line : c.left) {
      line.replace(line.find('%'), 1, root_.string());
      EXPECT_NE(undo.out.find(line + "\n"), std::string::npos)
          << c.what << ": " << line << "\n"
          << undo.out;
      const std::string would = "would leave" + line.substr(4);
      EXPECT_NE(dry.out.find(would), std::string::npos)
          << c.what << ": " << would << "\n"
          << dry.out;
    }
    EXPECT_EQ(Trees(), expected) << c.what << "\n" << undo.out;
    // Made again, the undo finds the same and changes nothing.
    const CliRun again = Run({"undo"});
    EXPECT_EQ(again.status, 1) << c.what;
    EXPECT_EQ(Trees(), expected) << c.what << "\n" << again.out;
    EXPECT_NE(Run({"runs"}).out.find("  partly\n"), std::string::npos);
    if (c.mend) {
      c.mend(root_);
      const CliRun mended = Run({"undo"});
      EXPECT_EQ(mended.status, 0) << c.what << "\n" << mended.out;
      EXPECT_EQ(Trees(), before) << c.what << "\n" << mended.out;
    }
  }
}

TEST_F(UndoTest, TheDryRunSaysWhatUndoWouldDoAndChangesNothing) {
  MakeTree();
  ASSERT_EQ(Run({"--delete-source", "--quiet", In(), Out()}).status, 0);
  const TreeState after_run = Trees();
  const CliRun dry = Run({"undo", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.out << dry.err;
  for (const std::string& line :
       {"would restore  " + Path("in/a.bmp") + "  (from " + Path("out/a.bmp") +
            ")",
        "would restore  " + Path("in/sub/a.bmp") + "  (from " +
            Path("out/a_1.bmp") + ")",
        "would restore  " + Path("in/b.bmp") + "  (from " + Path("out/b.bmp") +
            ")",
        "would restore  " + Path("in/sub2/a.bmp") + "  (from " +
            Path("out/a.bmp") + ")",
        "would remove  " + Path("out/a.bmp"),
        "would remove  " + Path("out/a_1.bmp"),
        std::string("Would restore 4, remove 2, leave 0.")}) {
    EXPECT_NE(dry.out.find(line + "\n"), std::string::npos) << line << "\n"
                                                            << dry.out;
  }
  EXPECT_EQ(dry.out.find("would remove  " + Path("out/b.bmp")),
            std::string::npos);
  EXPECT_EQ(Trees(), after_run);
  // It writes no journal of its own: the run is not undone.
  EXPECT_NE(Run({"runs"}).out.find("  no\n"), std::string::npos);
  EXPECT_EQ(Run({"undo", "--dry-run", "no-such-run"}).status, 2);
  EXPECT_EQ(Run({"undo", "--bogus"}).status, 2);
}

TEST_F(UndoTest, AJournalThatCannotBeWrittenStopsTheRunBeforeItsFirstChange) {
  MakeTree();
  const TreeState before = Trees();
  testing::WriteText(root_ / "state", "the state folder's place, taken");
  const CliRun r = Run({"--delete-source", "--quiet", In(), Out()});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("処理の記録を書き込めないため、処理を開始できません"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Trees(), before);
  // A dry run changes nothing and needs no journal.
  EXPECT_EQ(Run({"--dry-run", "--quiet", In(), Out()}).status, 0);
}

TEST_F(UndoTest, OldJournalsGoAtTheStartOfARunAfterTheirKeep) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* store;  // the [Extra] section's Journal Days, or null
    int age_days;
    bool removed;
  };
  const Case cases[] = {
      {"the default keep", {}, nullptr, 91, true},
      {"within the default keep", {}, nullptr, 80, false},
      {"the store's keep", {}, "10", 11, true},
      {"the option over the store's",
       {"--journal-days", "0"},
       "10",
       400,
       false},
      {"a store's text that is no number", {}, "soon", 80, false},
  };
  for (const Case& c : cases) {
    MakeTree();
    const fs::path runs = root_ / "state" / "vesk" / "runs";
    fs::create_directories(runs);
    const fs::path old = runs / "20000101-000000.jsonl";
    testing::WriteText(old, "{}\n");
    fs::last_write_time(old, fs::file_time_type::clock::now() -
                                 std::chrono::hours(24 * c.age_days));
    fs::remove_all(root_ / "config");
    fs::create_directories(root_ / "config");
    if (c.store != nullptr) {
      testing::WriteText(root_ / "config" / "Tamberlo File Checker.ini",
                         std::string("[Setting]\nPermit Level=15\n\n[Extra]\n"
                                     "Journal Days=") +
                             c.store + "\n");
    }
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--quiet", In(), Out()});
    ASSERT_EQ(Run(args).status, 0) << c.what;
    EXPECT_EQ(fs::exists(old), !c.removed) << c.what;
  }
  EXPECT_EQ(Run({"--journal-days", "-1", In(), Out()}).status, 2);
}

// Undo in the hands of whatever a journal and the disk hold since the run:
// it never removes the only copy of a picture, never touches a path outside
// the run's two trees, puts sources back on exFAT, gives an overwritten
// file back its own mode and time, and counts only what it did itself.
class UndoSafetyTest : public UndoTest {
 public:
  // For the cases of the table, which get the fixture as a parameter.
  using CliTest::root_;
  using CliTest::Run;
  using UndoTest::base_;
  using UndoTest::Out;
  using UndoTest::Path;

 protected:
  void TearDown() override {
    if (mounted_) {
      (void)!std::system(("umount '" + card_.string() +
                          "'; losetup -d $(cat '" + (root_ / "dev").string() +
                          "')")
                             .c_str());
    }
    UndoTest::TearDown();
  }

  // An exFAT volume (a memory card's file system: no no-replace rename, no
  // hard links) for the trees; the reason when there is none here.
  std::string MountExfat() {
    if (mounted_) return {};
    if (geteuid() != 0) return "mounting an exFAT image needs root";
    if (std::system("command -v mkfs.exfat >/dev/null && "
                    "command -v mount.exfat-fuse >/dev/null && "
                    "command -v losetup >/dev/null") != 0) {
      return "mkfs.exfat, mount.exfat-fuse or losetup missing (Debian "
             "packages exfatprogs, exfat-fuse, mount)";
    }
    card_ = root_ / "card";
    fs::create_directories(card_);
    const fs::path image = root_ / "card.img";
    const std::string script =
        "truncate -s 32M '" + image.string() + "' && mkfs.exfat '" +
        image.string() + "' >/dev/null && dev=$(losetup -f --show '" +
        image.string() + "') && echo $dev > '" + (root_ / "dev").string() +
        "' && mount.exfat-fuse -o quiet $dev '" + card_.string() + "'";
    if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) {
      return "could not mount an exFAT image (no loop device or no FUSE here)";
    }
    mounted_ = true;
    return {};
  }

  fs::path Runs() const { return root_ / "state" / "vesk" / "runs"; }

 public:
  Journal LastRun() const { return ListRuns(Runs()).back().journal; }

  // The journal line of the run's copy of `source` (below the trees'
  // base), with every `from` in it made `to`: a line the run never wrote.
  std::string CopyLine(
      const std::string& source,
      const std::vector<std::pair<std::string, std::string>>& changes) const {
    std::stringstream lines(ReadAll(LastRun().file));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\"op\":\"copy\",\"source\":\"" + Path(source) + "\"") ==
          std::string::npos) {
        continue;
      }
      for (const auto& [from, to] : changes) {
        line.replace(line.find(from), from.size(), to);
      }
      return line + "\n";
    }
    ADD_FAILURE() << "no copy of " << source << " in the journal";
    return {};
  }
  void Append(const std::string& lines) const {
    std::ofstream(LastRun().file, std::ios::app) << lines;
  }

 protected:
  fs::path card_;
  bool mounted_ = false;
};

TEST_F(UndoSafetyTest, NothingIsLostOrTouchedOutsideTheRun) {
  using Self = UndoSafetyTest;
  struct Case {
    const char* what;
    bool exfat = false;
    std::vector<std::string> run;  // the run's options
    // What happens between the run and the undo (on disk, or to its
    // journal).
    std::function<void(Self&)> after_run;
    std::vector<std::string> changed;  // paths the above changed on purpose
    int status = 0;
    std::vector<std::string> lines;  // `%` stands for the trees' base
    std::string summary;
    bool by_id = false;  // `undo RUN`, not a plain undo
  };
  const Case cases[] = {
      {"a copy's source name reused for another file",
       false,
       {},
       [](Self& t) {
         testing::WriteText(t.base_ / "in" / "sub" / "a.bmp", "another file");
       },
       {"in/sub/a.bmp", "out/a_1.bmp"},
       1,
       {"left  %/out/a_1.bmp: its source name holds another file now"},
       "Restored 0, removed 1, left 1."},
      {"copies named outside the destination, and through ..",
       false,
       {},
       [](Self& t) {
         for (const char* name : {"x.bmp", "y.bmp"}) {
           fs::copy_file(t.base_ / "in" / "sub" / "a.bmp",
                         t.root_ / "victim" / name);
         }
         const std::string a_1 = t.Path("out/a_1.bmp");
         t.Append(t.CopyLine("in/sub/a.bmp",
                             {{a_1, (t.root_ / "victim" / "x.bmp").string()}}) +
                  t.CopyLine("in/sub/a.bmp",
                             {{a_1, t.Path("out/../victim/y.bmp")}}));
       },
       {},
       1,
       {"left  %/victim/x.bmp: outside the run's folders, or reached through a "
        "link; refused",
        "left  %/out/../victim/y.bmp: outside the run's folders, or reached "
        "through a link; refused"},
       "Restored 0, removed 2, left 2."},
      {"a copy's folder made a link to another folder",
       false,
       {},
       [](Self& t) {
         fs::copy_file(t.base_ / "in" / "sub" / "a.bmp",
                       t.root_ / "victim" / "x.bmp");
         fs::create_directory_symlink(t.root_ / "victim",
                                      t.base_ / "out" / "link");
         t.Append(t.CopyLine("in/sub/a.bmp", {{t.Path("out/a_1.bmp"),
                                               t.Path("out/link/x.bmp")}}));
       },
       {"out/link"},
       1,
       {"left  %/out/link/x.bmp: outside the run's folders, or reached through "
        "a link; refused"},
       "Restored 0, removed 2, left 1."},
      {"a deleted source outside the target, through ..",
       false,
       {"--delete-source"},
       [](Self& t) {
         const std::string z = t.Path("in/../victim/z.bmp");
         t.Append(t.CopyLine("in/sub/a.bmp", {{t.Path("in/sub/a.bmp"), z}}) +
                  "{\"op\":\"delete\",\"source\":\"" + z + "\",\"copy\":\"" +
                  t.Path("out/a_1.bmp") + "\"}\n");
       },
       {"out/a_1.bmp"},
       1,
       {"left  %/in/../victim/z.bmp: outside the run's folders, or reached "
        "through a link; refused",
        "left  %/out/a_1.bmp: kept: it holds the bytes of a source that could "
        "not be put back"},
       "Restored 4, removed 1, left 2."},
      {"a deleted source's folder made a link to another folder",
       false,
       {"--delete-source"},
       [](Self& t) {
         fs::remove(t.base_ / "in" / "sub");
         fs::create_directory_symlink(t.root_ / "victim",
                                      t.base_ / "in" / "sub");
       },
       {"in/sub", "in/sub/a.bmp", "out/a_1.bmp"},
       1,
       {"left  %/in/sub/a.bmp: outside the run's folders, or reached through a "
        "link; refused",
        "left  %/out/a_1.bmp: kept: it holds the bytes of a source that could "
        "not be put back"},
       "Restored 3, removed 1, left 2."},
      {"sources deleted on exFAT",
       true,
       {"--delete-source"},
       nullptr,
       {},
       0,
       {},
       "Restored 4, removed 2, left 0."},
      {"an identical file overwritten",
       false,
       {},
       nullptr,
       {},
       0,
       {},
       "Restored 0, removed 2, left 0."},
      {"an identical file overwritten, sources deleted",
       false,
       {"--delete-source"},
       nullptr,
       {},
       0,
       {},
       "Restored 4, removed 2, left 0."},
      {"a second undo of the same run",
       false,
       {"--delete-source"},
       [](Self& t) { ASSERT_EQ(t.Run({"undo"}).status, 0); },
       {},
       0,
       {"already back  %/in/a.bmp", "already removed  %/out/a_1.bmp"},
       "Restored 0, removed 0, left 0; already back 6.",
       true},
      {"a journal whose first line lacks the destination",
       false,
       {},
       [](Self& t) {
         std::string text = ReadAll(t.LastRun().file);
         const std::string key = "\"destination\":\"" + t.Out() + "/\",";
         text.replace(text.find(key), key.size(), "");
         std::ofstream(t.LastRun().file, std::ios::trunc) << text;
       },
       {"out/a.bmp", "out/a_1.bmp", "out/b.bmp"},
       3,
       {},
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.exfat) {
      const std::string why = MountExfat();
      if (!why.empty()) {
        std::printf("[  SKIPPED ] %s: %s\n", c.what, why.c_str());
        continue;
      }
    }
    base_ = c.exfat ? card_ : root_;
    MakeTree();
    fs::remove_all(root_ / "victim");
    fs::create_directories(root_ / "victim");
    // The file the run overwrites has a mode and time of its own.
    testing::SetTime(base_ / "out" / "b.bmp", 1400000000, 123456789);
    ::chmod(Path("out/b.bmp").c_str(), 0600);  // exFAT keeps no modes
    const TreeState before = Trees();
    std::vector<std::string> args = c.run;
    args.insert(args.end(), {"--quiet", In(), Out()});
    ASSERT_EQ(Run(args).status, 0);
    const std::string id = LastRun().id;
    if (c.after_run) c.after_run(*this);
    const TreeState interfered = Trees();
    const TreeState victims = Snapshot(root_, {"victim"});
    TreeState expected = before;
    for (const std::string& rel : c.changed) {
      expected.erase(rel);
      if (interfered.contains(rel)) expected[rel] = interfered.at(rel);
    }
    std::vector<std::string> undo = {"undo"};
    if (c.by_id) undo.push_back(id);
    std::vector<std::string> dry_undo = undo;
    dry_undo.insert(dry_undo.begin() + 1, "--dry-run");

    const CliRun dry = Run(dry_undo);
    EXPECT_EQ(dry.status, c.status) << dry.out << dry.err;
    EXPECT_EQ(Trees(), interfered) << dry.out;
    const CliRun done = Run(undo);
    EXPECT_EQ(done.status, c.status) << done.out << done.err;
    for (std::string line : c.lines) {
      line.replace(line.find('%'), 1, base_.string());
      EXPECT_NE(done.out.find(line + "\n"), std::string::npos) << line << "\n"
                                                               << done.out;
      if (line.starts_with("left")) {
        const std::string would = "would leave" + line.substr(4);
        EXPECT_NE(dry.out.find(would + "\n"), std::string::npos)
            << would << "\n"
            << dry.out;
      }
    }
    if (!c.summary.empty()) {
      EXPECT_NE(done.out.find(c.summary + "\n"), std::string::npos) << done.out;
    } else {
      EXPECT_NE(done.err.find("cannot undo"), std::string::npos) << done.err;
    }
    EXPECT_EQ(Trees(), expected) << done.out;
    EXPECT_EQ(Snapshot(root_, {"victim"}), victims) << done.out;
  }
}

}  // namespace
}  // namespace vesk
