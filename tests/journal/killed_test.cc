// Runs and undos killed (SIGKILL) at random points: an undo after a killed
// run puts back everything the journal records, and undos killed again and
// again, then made once more, end where a single undo would have.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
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

class KilledTest : public CliTest {
 protected:
  // 210 distinct skin pictures in three folders, beside a file of the
  // destination's own: enough for several batches, so that a run changes
  // files over much of its time, not only at its very end.
  void MakeTree() {
    for (int f = 0; f < 3; ++f) {
      const fs::path folder = root_ / "in" / ("f" + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < 70; ++i) {
        testing::WriteBmp(folder / ("p" + std::to_string(i) + ".bmp"),
                          160 + f * 70 + i, 120, 220, 170, 140);
      }
    }
    fs::create_directories(root_ / "out");
    testing::WriteNonSkin(root_ / "out" / "own.bmp");
  }

  fs::path Runs() const { return root_ / "state" / "vesk" / "runs"; }

  std::vector<std::string> RunArgs() const {
    return {"--delete-source", "--quiet", "--jobs", "1", In(), Out()};
  }

  // The journals the runs folder holds.
  std::set<fs::path> Journals() const {
    std::set<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Runs(), ec)) {
      if (e.path().extension() == ".jsonl") files.insert(e.path());
    }
    return files;
  }

  // The journal that is not among `before`, or an empty path.
  fs::path NewJournal(const std::set<fs::path>& before) const {
    for (const fs::path& file : Journals()) {
      if (!before.contains(file)) return file;
    }
    return {};
  }

  // The whole lines `file` holds.
  static size_t WholeLines(const fs::path& file) {
    const std::string text = ReadAll(file);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // Starts `args`, and kills it once the journal it writes holds `lines`
  // whole lines (at once for none), unless it ended first: the kill lands
  // where the work has got to, whatever the pace of the machine. True when
  // it ended by itself with status 0.
  bool RunAndKill(const std::vector<std::string>& args, size_t lines) {
    const std::set<fs::path> before = Journals();
    const pid_t pid = Start(args);
    fs::path journal;
    int status = 0;
    while (lines > 0) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      if (journal.empty()) journal = NewJournal(before);
      if (!journal.empty() && WholeLines(journal) >= lines) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The inode of every file under `folder`, by path: a source renamed back
  // is the very file it was, one written back from its copy is not.
  static std::map<fs::path, ino_t> Inodes(const fs::path& folder) {
    std::map<fs::path, ino_t> inodes;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      struct stat st = {};
      if (e.is_regular_file() && ::lstat(e.path().c_str(), &st) == 0) {
        inodes[e.path()] = st.st_ino;
      }
    }
    return inodes;
  }

  // VESK_KILL_SEED picks other points to kill at.
  std::mt19937 rng_{static_cast<unsigned>(
      std::getenv("VESK_KILL_SEED") ? std::atoi(std::getenv("VESK_KILL_SEED"))
                                    : 20240611)};
};

TEST_F(KilledTest, AnUndoAfterAKilledRunPutsBackAllItsJournalRecords) {
  MakeTree();
  const TreeState in_before = Snapshot(root_, {"in"});
  const TreeState out_before = Snapshot(root_, {"out"});
  // A whole run, taken back at once: its journal's length here.
  ASSERT_EQ(Run(RunArgs()).status, 0);
  const size_t whole = WholeLines(ListRuns(Runs()).back().journal.file);
  ASSERT_EQ(Run({"undo"}).status, 0);
  ASSERT_EQ(Snapshot(root_, {"in"}), in_before);

  // Rounds go on until a few kills have come while the run was changing
  // files. Each kill waits for a line of the run's journal drawn from the
  // whole of it: none (killed at once), the first (before the first
  // change), any of the changes, the last (at the end).
  int cut_mid_way = 0;
  int round = 0;
  std::uniform_int_distribution<size_t> at(0, whole);
  for (; round < 80 && cut_mid_way < 4; ++round) {
    const size_t journals_before = ListRuns(Runs()).size();
    const size_t lines = at(rng_);
    RunAndKill(RunArgs(), lines);
    const std::vector<RunEntry> runs = ListRuns(Runs());
    if (runs.size() > journals_before) {
      const std::optional<Journal> read = ReadJournal(runs.back().journal.file);
      ASSERT_TRUE(read.has_value()) << runs.back().journal.file;
      const Journal& journal = *read;
      if (!journal.end && !journal.actions.empty()) ++cut_mid_way;
      const CliRun undo = Run({"undo", journal.id});
      EXPECT_EQ(undo.status, 0)
          << "round " << round << ", killed at line " << lines << "\n"
          << undo.out << undo.err;
      // The copies the journal records are gone, those it announced
      // among them: nothing the run placed stays.
      for (const auto& [rel, state] : Snapshot(root_, {"out"})) {
        EXPECT_EQ(out_before.count(rel), 1u) << rel << " was not removed";
        if (out_before.contains(rel)) {
          EXPECT_EQ(state, out_before.at(rel)) << rel;
        }
      }
    }
    // Every source is back, with its bytes and its time.
    ASSERT_EQ(Snapshot(root_, {"in"}), in_before)
        << "round " << round << ", killed at line " << lines;
  }
  EXPECT_EQ(cut_mid_way, 4) << "too few kills came while the run was changing "
                               "files";
  std::printf("%d of %d runs killed mid-way\n", cut_mid_way, round);
}

TEST_F(KilledTest, UndosKilledAtRandomPointsEndAsOneUndoWould) {
  MakeTree();
  const TreeState before = Snapshot(root_, {"in", "out"});
  // A whole undo: its journal's length here.
  ASSERT_EQ(Run(RunArgs()).status, 0);
  const std::set<fs::path> before_undo = Journals();
  ASSERT_EQ(Run({"undo"}).status, 0);
  const size_t whole = WholeLines(NewJournal(before_undo));
  ASSERT_EQ(Snapshot(root_, {"in", "out"}), before);
  const std::map<fs::path, ino_t> inodes = Inodes(root_ / "in");
  ASSERT_EQ(Run(RunArgs()).status, 0);
  const std::string id = ListRuns(Runs()).back().journal.id;

  // Each undo killed leaves less to the next: each is killed past the
  // line of its journal where the last one was killed, by up to a third of
  // a whole undo's journal, so that every kill lands in work not yet done
  // and several go before one gets through.
  std::uniform_int_distribution<size_t> further(1,
                                                std::max<size_t>(1, whole / 3));
  size_t reached = 0;
  int tries = 0;
  for (; tries < 40; ++tries) {
    const std::set<fs::path> journals = Journals();
    if (RunAndKill({"undo", id}, reached + further(rng_))) break;
    reached = WholeLines(NewJournal(journals));
  }
  int killed_mid_way = 0;
  for (const auto& entry : fs::directory_iterator(Runs())) {
    const std::optional<Journal> j = ReadJournal(entry.path());
    if (j && j->header.kind == JournalHeader::Kind::kUndo && !j->end &&
        !j->actions.empty()) {
      ++killed_mid_way;
    }
  }
  EXPECT_GT(killed_mid_way, 0) << "no kill came while an undo was working";
  std::printf("%d undos killed, %d of them mid-way\n", tries, killed_mid_way);
  const CliRun last = Run({"undo", id});
  EXPECT_EQ(last.status, 0) << last.out << last.err;
  // What the killed undos did is found done ("already back"), not counted
  // again.
  EXPECT_TRUE(last.out.find(", left 0.") != std::string::npos ||
              last.out.find(", left 0; already back ") != std::string::npos)
      << last.out;
  EXPECT_EQ(Snapshot(root_, {"in", "out"}), before) << last.out;
  // Each move was a rename, and each undo of one too, killed or not.
  EXPECT_EQ(Inodes(root_ / "in"), inodes);
}

}  // namespace
}  // namespace vesk
