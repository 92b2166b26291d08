// `vesk-cli runs` and `vesk-cli undo` as a user runs them: a run taken back
// leaves both trees as they were (names, bytes, modification times); what
// was changed since is left and named, and nothing else is touched; the dry
// run changes nothing; a journal that cannot be written stops the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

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
  // A target whose skin pictures go to the destination as a new name, as a
  // numbered name (a second a.bmp), over an identical file and over a copy
  // the run made itself, beside a picture that stays and files that are no
  // pictures.
  void MakeTree() {
    for (const char* folder : {"in", "out", "state"})
      fs::remove_all(root_ / folder);
    fs::create_directories(root_ / "in" / "sub");
    fs::create_directories(root_ / "out");
    testing::WriteBmp(root_ / "in" / "a.bmp", 160, 120, 220, 170, 140);
    testing::WriteBmp(root_ / "in" / "sub" / "a.bmp", 161, 120, 220, 170, 140);
    testing::WriteBmp(root_ / "in" / "b.bmp", 162, 120, 220, 170, 140);
    testing::WriteNonSkin(root_ / "in" / "c.bmp");
    testing::WriteText(root_ / "in" / "notes.txt");
    testing::WriteNonSkin(root_ / "out" / "keep.bmp");
    // Times of their own, to the nanosecond, for the restore to keep.
    int64_t n = 0;
    for (const char* rel :
         {"in/a.bmp", "in/sub/a.bmp", "in/b.bmp", "in/c.bmp"}) {
      testing::SetTime(root_ / rel, 1500000000 + 1000 * n, 111111111 * (n + 1));
      ++n;
    }
    // A second a.bmp of the same bytes: it overwrites the first one's copy,
    // and both come back from it.
    fs::create_directories(root_ / "in" / "sub2");
    fs::copy_file(root_ / "in" / "a.bmp", root_ / "in" / "sub2" / "a.bmp");
    testing::SetTime(root_ / "in" / "sub2" / "a.bmp", 1600000000, 7);
    // The identical file a run made earlier: a copy keeps its source's time.
    fs::copy_file(root_ / "in" / "b.bmp", root_ / "out" / "b.bmp");
    testing::SetTime(root_ / "out" / "b.bmp", 1500000000 + 2000, 333333333);
  }

  TreeState Trees() const { return Snapshot(root_, {"in", "out"}); }

  std::string Path(const std::string& rel) const {
    return (root_ / rel).string();
  }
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
      {"a source removed by hand, sources kept",
       false,
       [](const fs::path& r) { fs::remove(r / "in" / "a.bmp"); },
       {"in/a.bmp", "out/a.bmp"},
       {"left  %/out/a.bmp: kept: its source is not in its place"},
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
      if (interfered.count(rel) != 0) expected[rel] = interfered.at(rel);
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
  EXPECT_NE(r.err.find("処理の記録を書き込めないため、処理を開始できません。"),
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

}  // namespace
}  // namespace vesk
