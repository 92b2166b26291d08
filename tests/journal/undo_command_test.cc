// `vesk-cli runs` and `vesk-cli undo` as a terminal sees them: names that
// hold control bytes or bytes outside UTF-8 are written escaped, a run
// still going is said to be going and not taken back, output that nobody
// reads any more does not cut an undo short, and the listing shows the
// last runs or those of one target or destination.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "tests/cli/cli_runner.h"
#include "tests/journal/trees.h"
#include "tests/run/scripted_host.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing::Snapshot;
using testing::TreeState;

class UndoCommandTest : public CliTest {
 protected:
  fs::path Journals() const { return root_ / "state" / "vesk" / "runs"; }

  // A journal as a run writes it: its first line and, when `end`, an end
  // that counts `copies` copies.
  void WriteJournal(const std::string& id, int64_t started,
                    const std::string& target, const std::string& destination,
                    bool end, int copies = 0) {
    fs::create_directories(Journals());
    std::ofstream out(Journals() / (id + ".jsonl"));
    out << "{\"vesk_journal\":1,\"op\":\"start\",\"kind\":\"run\","
           "\"started\":\"2027-01-02T00:00:00+00:00\",\"started_unix\":"
        << started << ",\"target\":\"" << target << "\",\"destination\":\""
        << destination << "\"}\n";
    for (int i = 0; i < copies; ++i) {
      out << "{\"op\":\"copy\",\"source\":\"" << target << i
          << "\",\"target\":\"" << destination << i
          << "\",\"hash\":\"000102030405060708090a0b0c0d0e0f\",\"size\":1}\n";
    }
    if (end) {
      out << "{\"op\":\"end\",\"counters\":{},\"recorded\":{\"copy\":" << copies
          << ",\"overwrite\":0,\"delete\":0,\"trash\":0}}\n";
    }
  }

  // The ids `runs` lists, in its order.
  std::vector<std::string> Listed(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"runs"};
    all.insert(all.end(), args.begin(), args.end());
    const CliRun r = Run(all);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> ids;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == ' ' || line.starts_with("RUN ")) continue;
      if (line.starts_with("no run journal")) break;
      ids.push_back(line.substr(0, line.find(' ')));
    }
    return ids;
  }
};

// Whether `text` may go to a terminal as it is: valid UTF-8, and no
// control byte but the line break.
bool Tame(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n') || byte == 0x7F) return false;
  }
  return IsValidUtf8(text) && text.find("\xc2\x9b") == std::string::npos;
}

TEST_F(UndoCommandTest, NamesAreWrittenEscaped) {
  struct Case {
    const char* what;
    std::string folder;
    std::string shown;
  };
  const Case cases[] = {
      {"an OSC sequence (the terminal's title)", "t\x1b]0;owned\x07",
       "t\\x1B]0;owned\\x07"},
      {"a CSI sequence", "t\x1b[2J", "t\\x1B[2J"},
      {"a carriage return", "t\rfake", "t\\x0Dfake"},
      {"a line break", "t\nfake", "t\\x0Afake"},
      {"bytes outside UTF-8", "t\xff\xfe", "t\\xFF\\xFE"},
      {"a C1 control",
       "t\xc2\x9b"
       "2J",
       "t\\xC2\\x9B2J"},
  };
  for (const Case& c : cases) {
    for (const char* folder : {"state", "out"}) fs::remove_all(root_ / folder);
    const fs::path target = root_ / c.folder;
    fs::create_directories(target);
    testing::WriteBmp(target / "a.bmp", 160, 120, 220, 170, 140);
    ASSERT_EQ(
        Run({"--delete-source", "--quiet", target.string(), Out()}).status, 0)
        << c.what;
    const std::string shown = root_.string() + "/" + c.shown;
    const CliRun runs = Run({"runs"});
    EXPECT_TRUE(Tame(runs.out)) << c.what << "\n" << runs.out;
    EXPECT_NE(runs.out.find(shown + "/ -> "), std::string::npos)
        << c.what << "\n"
        << runs.out;
    const CliRun undo = Run({"undo"});
    EXPECT_EQ(undo.status, 0) << c.what << "\n" << undo.out << undo.err;
    EXPECT_TRUE(Tame(undo.out)) << c.what << "\n" << undo.out;
    EXPECT_NE(undo.out.find("restored  " + shown + "/a.bmp  (from "),
              std::string::npos)
        << c.what << "\n"
        << undo.out;
    EXPECT_TRUE(fs::exists(target / "a.bmp")) << c.what;
    fs::remove_all(target);
  }
}

// A run's journal is locked by its writer for the run's whole life (here
// the test holds the lock, as a run just started would, before its first
// change): a plain undo says the run is still going and takes back
// nothing, neither it nor the run before it.
TEST_F(UndoCommandTest, ARunStillGoingIsSaidToBeGoingAndNotTakenBack) {
  testing::WriteBmp(root_ / "in" / "a.bmp", 160, 120, 220, 170, 140);
  ASSERT_EQ(Run({"--delete-source", "--quiet", In(), Out()}).status, 0);
  const TreeState after_run = Snapshot(root_, {"in", "out"});
  WriteJournal("99990101-000000", 253370764800, In() + "/", Out() + "/", false);
  const int fd = ::open((Journals() / "99990101-000000.jsonl").c_str(),
                        O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);

  const CliRun undo = Run({"undo"});
  EXPECT_EQ(undo.status, 3) << undo.out << undo.err;
  EXPECT_NE(undo.err.find("the run 99990101-000000 is still going"),
            std::string::npos)
      << undo.err;
  EXPECT_EQ(undo.out.find("nothing to undo"), std::string::npos) << undo.out;
  EXPECT_EQ(Run({"undo", "99990101-000000"}).status, 3);
  EXPECT_EQ(Snapshot(root_, {"in", "out"}), after_run);
  const CliRun going = Run({"runs"});
  EXPECT_NE(going.out.find("  no  (still going)\n"), std::string::npos)
      << going.out;

  // Killed (the lock gone with its process, no end written): it is no
  // longer going, and the run before it is taken back.
  ::close(fd);
  EXPECT_NE(Run({"runs"}).out.find("(cut short: killed)"), std::string::npos);
  const CliRun after = Run({"undo"});
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  EXPECT_TRUE(fs::exists(root_ / "in" / "a.bmp"));
}

// `vesk-cli undo | head -1`: the reader goes after its line, and every
// later write of the undo meets a closed pipe. The undo goes on to its
// end (here the pipe is closed before the first write, so that no write
// finds room in it): every source is back and the status is the undo's.
TEST_F(UndoCommandTest, OutputNobodyReadsDoesNotCutTheUndoShort) {
  fs::create_directories(root_ / "out");
  for (int i = 0; i < 40; ++i) {
    testing::WriteBmp(root_ / "in" / ("p" + std::to_string(i) + ".bmp"),
                      160 + i, 120, 220, 170, 140);
  }
  const TreeState before = Snapshot(root_, {"in", "out"});
  ASSERT_EQ(Run({"--delete-source", "--quiet", In(), Out()}).status, 0);
  ASSERT_NE(Snapshot(root_, {"in", "out"}), before);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);  // the reader gone before the first line
  const pid_t pid = fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    // The child of the fork has one thread.
    ::setenv("XDG_STATE_HOME",  // NOLINT(concurrency-mt-unsafe)
             (root_ / "state").c_str(), 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);  // NOLINT(concurrency-mt-unsafe)
    std::string program = VESK_CLI;
    std::string undo = "undo";
    char* argv[] = {program.data(), undo.data(), nullptr};
    ::execv(program.c_str(), argv);
    _exit(127);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Snapshot(root_, {"in", "out"}), before);
}

TEST_F(UndoCommandTest, TheListingShowsTheLastRunsOrThoseOfAFolder) {
  WriteJournal("a", 100, "/p/a/", "/q/x/", true, 5);
  WriteJournal("b", 200, "/p/b/", "/q/x/", true, 1);
  WriteJournal("c", 300, "/p/a/", "/q/y/", true, 2);
  using Ids = std::vector<std::string>;
  EXPECT_EQ(Listed({}), (Ids{"a", "b", "c"}));
  EXPECT_EQ(Listed({"--limit", "2"}), (Ids{"b", "c"}));
  EXPECT_EQ(Listed({"--limit", "9"}), (Ids{"a", "b", "c"}));
  EXPECT_EQ(Listed({"--target", "/p/a"}), (Ids{"a", "c"}));
  EXPECT_EQ(Listed({"--target", "/p/./b/"}), (Ids{"b"}));
  EXPECT_EQ(Listed({"--destination", "/q/x"}), (Ids{"a", "b"}));
  EXPECT_EQ(Listed({"--target", "/p/a", "--destination", "/q/x"}), (Ids{"a"}));
  EXPECT_EQ(Listed({"--target", "/p/a", "--limit", "1"}), (Ids{"c"}));
  EXPECT_EQ(Listed({"--target", "/p/none"}), Ids{});
  // The counts come from the end's line.
  EXPECT_NE(Run({"runs", "--limit", "1"}).out.find("       2           0"),
            std::string::npos);
  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{"runs", "--limit", "0"},
                                             {"runs", "--limit", "x"},
                                             {"runs", "--limit", "-1"},
                                             {"runs", "--limit"},
                                             {"runs", "--target"},
                                             {"runs", "extra"}}) {
    EXPECT_EQ(Run(wrong).status, 2) << wrong.back();
  }
}

}  // namespace
}  // namespace vesk
