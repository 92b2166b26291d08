// Runs and undos killed (SIGKILL) at random points: an undo after a killed
// run puts back everything the journal records, and undos killed again and
// again, then made once more, end where a single undo would have.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

  // Starts `args`, kills it after `delay` unless it ended first; true when
  // it ended by itself with status 0.
  bool RunAndKill(const std::vector<std::string>& args,
                  std::chrono::microseconds delay) {
    const pid_t pid = Start(args);
    const auto until = std::chrono::steady_clock::now() + delay;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
  // How long a whole run takes here, taken back at once.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(RunArgs()).status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - t0);
  ASSERT_EQ(Run({"undo"}).status, 0);
  ASSERT_EQ(Snapshot(root_, {"in"}), in_before);

  // Rounds go on until a few kills have come while the run was changing
  // files, the kills drawn between the latest that came before its first
  // change and the earliest that came after its end: the run changes files
  // for a few milliseconds only, at a pace that differs from machine to
  // machine and from the whole run timed above.
  int cut_mid_way = 0;
  int round = 0;
  int64_t early = 0, late = whole.count();
  for (; round < 80 && cut_mid_way < 4; ++round) {
    // A run slowed by other work can put the two bounds the wrong way
    // round: then they start again from the whole span.
    if (late <= early) {
      early = 0;
      late = 2 * whole.count();
    }
    const size_t journals_before = ListRuns(Runs()).size();
    std::uniform_int_distribution<int64_t> at(early, late);
    const std::chrono::microseconds delay(at(rng_));
    RunAndKill(RunArgs(), delay);
    const std::vector<RunEntry> runs = ListRuns(Runs());
    if (runs.size() == journals_before) early = delay.count();
    if (runs.size() > journals_before) {
      const Journal& journal = runs.back().journal;
      if (journal.end) {
        late = delay.count();
      } else if (!runs.back().Changed()) {
        early = delay.count();
      } else {
        ++cut_mid_way;
      }
      const CliRun undo = Run({"undo", journal.id});
      EXPECT_EQ(undo.status, 0)
          << "round " << round << ", killed after " << delay.count() << " us\n"
          << undo.out << undo.err;
      // The copies the journal records are gone, those it announced
      // among them: nothing the run placed stays.
      for (const auto& [rel, state] : Snapshot(root_, {"out"})) {
        EXPECT_EQ(out_before.count(rel), 1u) << rel << " was not removed";
        if (out_before.count(rel) != 0) {
          EXPECT_EQ(state, out_before.at(rel)) << rel;
        }
      }
    }
    // Every source is back, with its bytes and its time.
    ASSERT_EQ(Snapshot(root_, {"in"}), in_before)
        << "round " << round << ", killed after " << delay.count() << " us";
  }
  EXPECT_GT(cut_mid_way, 0) << "no kill came while the run was changing files";
  std::printf("%d of %d runs killed mid-way\n", cut_mid_way, round);
}

TEST_F(KilledTest, UndosKilledAtRandomPointsEndAsOneUndoWould) {
  MakeTree();
  const TreeState before = Snapshot(root_, {"in", "out"});
  // How long a whole undo takes here.
  ASSERT_EQ(Run(RunArgs()).status, 0);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Run({"undo"}).status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - t0);
  ASSERT_EQ(Snapshot(root_, {"in", "out"}), before);
  ASSERT_EQ(Run(RunArgs()).status, 0);
  const std::string id = ListRuns(Runs()).back().journal.id;

  // Each undo killed leaves less to the next: delays within a third of a
  // whole undo's time land within the work of most, a dozen or so before
  // one gets through.
  std::uniform_int_distribution<int64_t> at(0, whole.count() / 3);
  int tries = 0;
  while (tries < 40 &&
         !RunAndKill({"undo", id}, std::chrono::microseconds(at(rng_)))) {
    ++tries;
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
  EXPECT_NE(last.out.find(", left 0."), std::string::npos) << last.out;
  EXPECT_EQ(Snapshot(root_, {"in", "out"}), before) << last.out;
}

}  // namespace
}  // namespace vesk
