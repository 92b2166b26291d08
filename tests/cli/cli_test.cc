// vesk-cli as a user runs it: exit statuses, the report, the dry run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/run/scripted_host.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--permit", "3", In(), Out()},
      {"--bogus", In(), Out()},
      {In()},
      {"--jobs", "many", In(), Out()},
  };
  for (const auto& args : cases) {
    const CliRun r = Run(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("vesk-cli: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // All three tests off: the window's message, a settings error.
  const CliRun r = Run({"--no-skin-check", "--no-banner-check",
                        "--no-thumbnail-check", In(), Out()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("コンフィグレーションを行ってください"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(Out()));
  // An empty folder operand: the window's refusal for that box.
  const std::pair<std::vector<std::string>, std::string> empty_operands[] = {
      {{"", In()}, "対象フォルダを指定してください"},
      {{In(), ""}, "移動先フォルダを指定してください"},
  };
  for (const auto& [args, message] : empty_operands) {
    const CliRun e = Run(args);
    EXPECT_EQ(e.status, 2) << message;
    EXPECT_EQ(e.err, "vesk-cli: " + message + "\n");
  }
  EXPECT_EQ(Run({"--help"}).status, 0);
}

TEST_F(CliTest, FolderProblemsExitWithThree) {
  // One form: "vesk-cli: PATH: what, why".
  const std::string nowhere = (root_ / "nowhere").string();
  CliRun r = Run({nowhere, Out()});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(
      r.err.find("vesk-cli: " + nowhere + ": 対象フォルダが見つかりません\n"),
      std::string::npos)
      << r.err;
  const std::string such = (root_ / "no" / "such").string();
  r = Run({In(), such});
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(fs::exists(root_ / "no"));
  EXPECT_NE(r.err.find("vesk-cli: " + such +
                       ": 移動先フォルダを作成できません: No such file or "
                       "directory (only the last level is created, and " +
                       (root_ / "no").string() + " does not exist)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("フォルダを作成しますか"), std::string::npos) << r.err;
}

// One skin picture, one non-skin picture and one text file: all three count towards the total, but
// c.txt appears in neither picture count and is no error.
TEST_F(CliTest, BatchCreatesTheDestinationCopiesAndSummarises) {
  testing::WriteSkin(root_ / "in" / "a.bmp");
  testing::WriteNonSkin(root_ / "in" / "b.bmp");
  testing::WriteText(root_ / "in" / "c.txt");
  const CliRun r = Run({"--jobs", "2", In(), Out()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(root_ / "out" / "a.bmp"));
  EXPECT_FALSE(fs::exists(root_ / "out" / "b.bmp"));
  EXPECT_NE(r.err.find("creating"), std::string::npos) << r.err;
  // The expected text stops just before the processing time, which differs from run to run; only
  // its "(s)" ending is checked.
  const std::string head =
      "処理が終了しました。\n\nファイル総数\t3\nコピーしたファイル数\t1\n"
      "上書き数\t\t0\nエラー数\t\t0\n\n肌色ファイル\t1\n非肌色ファイル\t1\n"
      "サムネイル\t\t0\nバナー\t\t0\n処理時間\t\t";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_TRUE(r.out.ends_with("(s)\n")) << r.out;

  // A broken picture: done with file errors.
  testing::WriteText(root_ / "in" / "d.jpg");
  // The same kind of text content was harmless in c.txt; under a .jpg name it is taken for a
  // picture, and failing to read it turns the status into 1.
  EXPECT_EQ(Run({In(), Out()}).status, 1);
}

// Compares the whole report, so field order and spacing count too. The 192 samples of the 160 by
// 120 picture fit one in every 10 pixels each way: 16 * 12 = 192, all of them skin, hence 1000
// permille. The banner line has no sample fields at all.
TEST_F(CliTest, DryRunChangesNothingAndReportsEveryPicture) {
  testing::WriteSkin(root_ / "in" / "a.bmp");
  testing::WriteBanner(root_ / "in" / "b.bmp");
  const CliRun r = Run({"--dry-run", "--report", "-", In(), Out()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(Out()));
  const std::string in = In();
  EXPECT_EQ(
      r.out,
      "{\"path\": \"" + in +
          "/a.bmp\", \"verdict\": \"skin\", "
          "\"width\": 160, \"height\": 120, \"samples\": 192, "
          "\"skin_samples\": 192, \"share_permille\": 1000, \"selected\": "
          "true, \"action\": \"would-copy\", \"target\": \"" +
          Out() +
          "/a.bmp\"}\n"
          "{\"path\": \"" +
          in +
          "/b.bmp\", \"verdict\": \"banner\", "
          "\"width\": 480, \"height\": 120, \"selected\": false, "
          "\"action\": \"not-selected\"}\n");
}

TEST_F(CliTest, JudgePrintsOneLinePerFile) {
  testing::WriteNonSkin(root_ / "in" / "g.bmp");
  testing::WriteText(root_ / "in" / "t.jpg");
  const std::string g = (root_ / "in" / "g.bmp").string();
  const std::string t = (root_ / "in" / "t.jpg").string();
  // Accuracy 40 takes one pixel in 40 each way: 160 / 40 = 4 by 120 / 40 = 3 gives the 12 samples
  // expected below. The status is 1 because t.jpg holds no picture.
  const CliRun r = Run({"--judge", "--accuracy", "40", g, t});
  EXPECT_EQ(r.status, 1);
  const std::string first =
      "{\"path\": \"" + g +
      "\", \"verdict\": \"nonskin\", \"width\": 160, "
      "\"height\": 120, \"samples\": 12, \"skin_samples\": 0, "
      "\"share_permille\": 0}\n";
  ASSERT_EQ(r.out.substr(0, first.size()), first);
  EXPECT_NE(r.out.find("\"verdict\": \"error\", \"error_number\": 481"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "in"),
                          fs::directory_iterator()),
            2)
      << "nothing is written";
}

// --version names the JPEG library and whether its grid route is on;
// --verbose says the same on standard error before a run or a judging, and
// changes nothing else.
TEST_F(CliTest, VersionAndVerboseNameTheJpegLibrary) {
  const CliRun version = Run({"--version"});
  ASSERT_EQ(version.status, 0) << version.err;
  const size_t first_end = version.out.find('\n');
  ASSERT_NE(first_end, std::string::npos) << version.out;
  const std::string line = version.out.substr(first_end + 1);
  EXPECT_EQ(line.rfind("JPEG: libjpeg", 0), 0u) << line;
  EXPECT_TRUE(line.ends_with(", grid route on\n") ||
              line.ends_with(", grid route off\n"))
      << line;
  testing::WriteSkin(root_ / "in" / "a.bmp");
  const std::string a = (root_ / "in" / "a.bmp").string();
  const std::vector<std::vector<std::string>> commands = {
      {"--dry-run", "--report", "-", In(), Out()}, {"--judge", a}};
  for (const std::vector<std::string>& args : commands) {
    std::vector<std::string> verbose = {"--verbose"};
    verbose.insert(verbose.end(), args.begin(), args.end());
    const CliRun plain = Run(args);
    const CliRun said = Run(verbose);
    EXPECT_EQ(said.status, plain.status) << args[0];
    EXPECT_EQ(said.out, plain.out) << args[0];
    EXPECT_EQ(said.err, "vesk-cli: " + line + plain.err) << args[0];
  }
}

TEST_F(CliTest, StoredSettingsAreUsedAndBadOnesRefused) {
  testing::WriteSkin(root_ / "in" / "a.bmp");
  // Spaces in the key names are written as %20. The stream is a temporary, so the file is flushed
  // and closed at the end of this statement, before the program reads it.
  std::ofstream(root_ / "config" / "Tamberlo File Checker.ini")
      << "[Setting]\nObject%20Folder=" << In() << "\nShift%20Folder=" << Out()
      << "\nMove%20Tamberlo=True\n";
  CliRun r = Run({"--settings", "--report", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"action\": \"not-selected\""), std::string::npos)
      << "Move Tamberlo=True copies the non-skin pictures: " << r.out;
  // Opening the file again truncates it, so the stored folders are gone and the next run has to
  // name them. Level 99 lies outside the accepted 5 to 20, and the error must name the offending
  // key.
  std::ofstream(root_ / "config" / "Tamberlo File Checker.ini")
      << "[Setting]\nPermit%20Level=99\n";
  r = Run({"--settings", In(), Out()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Permit Level"), std::string::npos) << r.err;
}

// The first run puts a.bmp in place, so the second one meets an existing target. Standard input is
// /dev/null, so nobody can answer the question: the program overwrites and says why on standard
// error.
TEST_F(CliTest, ConfirmOverwriteWithoutATerminalOverwritesAndSaysSo) {
  testing::WriteSkin(root_ / "in" / "a.bmp");
  ASSERT_EQ(Run({In(), Out()}).status, 0);
  const CliRun r = Run({"--confirm-overwrite", "--report", "-", In(), Out()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"action\": \"overwritten\""), std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("not a terminal"), std::string::npos) << r.err;
  EXPECT_EQ(
      std::distance(fs::directory_iterator(Out()), fs::directory_iterator()),
      1);
}

TEST_F(CliTest, InterruptStopsAtTheNextPictureAndStillSummarises) {
  // Many names for one large picture, judged at every pixel: slow enough
  // that the run is still going when the interrupt comes.
  testing::WriteBmp(root_ / "big.bmp", 1500, 1500, 220, 170, 140);
  constexpr int kPictures = 2000;
  for (int i = 0; i < kPictures; ++i) {
    fs::create_symlink(root_ / "big.bmp",
                       root_ / "in" / ("p" + std::to_string(i) + ".bmp"));
  }
  const fs::path report = root_ / "report.jsonl";
  const pid_t pid = Start({"--dry-run", "--accuracy", "1", "--jobs", "2",
                           "--report", report.string(), In(), Out()});
  // Wait until the first pictures are committed.
  const auto written = [&] {
    std::error_code ec;
    const auto n = fs::file_size(report, ec);
    return ec ? 0 : n;
  };
  for (int i = 0; i < 600 && written() == 0; ++i) {
    ::usleep(50 * 1000);
  }
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  const CliRun r = Wait(pid);
  EXPECT_EQ(r.status, 130) << r.err;
  // A dry run says so before the summary's lines.
  EXPECT_TRUE(
      r.out.starts_with("試しの実行です (--dry-run)。ディスク上は何も"
                        "変更していません。\n処理が終了しました。\n"))
      << r.out;
  const std::string lines = ReadAll(report);
  const auto count = std::count(lines.begin(), lines.end(), '\n');
  EXPECT_GT(count, 0);
  EXPECT_LT(count, kPictures);
}

TEST_F(CliTest, SkippedFilesAreListedAndNamesEscapedOnTheTerminal) {
  // A broken picture is only counted by the window; the command line names
  // it on standard error, with the escape sequence in its name made
  // harmless. --quiet leaves the list out, and so the creation question.
  testing::WriteSkin(root_ / "in" / "a.bmp");
  testing::WriteText(root_ / "in" / "evil\x1b[31mred.jpg");
  CliRun r = Run({"--dry-run", In(), Out()});
  EXPECT_EQ(r.status, 1);
  // The reason in words, then its number.
  EXPECT_NE(r.err.find("vesk-cli: " + In() +
                       "/evil\\x1B[31mred.jpg: no loadable picture"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" (error 481); the file is skipped\n"),
            std::string::npos)
      << r.err;

  r = Run({"--quiet", In(), Out()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("skipped"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("フォルダを作成しますか"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("creating the destination folder"), std::string::npos);
}

TEST_F(CliTest, AReportThatCannotBeWrittenFailsTheRun) {
  testing::WriteSkin(root_ / "in" / "a.bmp");
  const CliRun r = Run({"--dry-run", "--report", "/dev/full", In(), Out()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write the report /dev/full"), std::string::npos)
      << r.err;
}

TEST_F(CliTest, ALowDescriptorLimitCostsNoPicture) {
  // 300 pictures with many workers asked for, under limits of open files
  // from a handful to a few hundred (where the workers, the staged copies
  // and the copies made ahead share them): every picture is judged and
  // copied, none turns into a file error. One folder of BMPs under the
  // tightest limit; JPEGs in three folders under the others (they take
  // long enough to decode that many workers hold their files at once, and
  // the folders of earlier pictures stay open until their batch is
  // placed), each a distinct file, its number after the end marker.
  fs::create_directories(root_ / "bmp");
  for (int i = 0; i < 300; ++i) {
    testing::WriteSkin(root_ / "bmp" / ("p" + std::to_string(i) + ".bmp"));
  }
  const fs::path base = root_ / "base.jpg";
  ASSERT_EQ(std::system(("convert -size 240x180 'xc:rgb(220,170,140)' "
                         "-attenuate 0.3 +noise Gaussian -quality 85 '" +
                         base.string() + "'")
                            .c_str()),
            0)
      << "ImageMagick's convert is needed";
  const std::string bytes = ReadAll(base);
  for (int i = 0; i < 300; ++i) {
    const fs::path folder = root_ / "jpeg" / ("f" + std::to_string(i % 3));
    fs::create_directories(folder);
    std::ofstream(folder / ("p" + std::to_string(i) + ".jpg"), std::ios::binary)
        << bytes << i;
  }
  const struct {
    const char* tree;
    const char* jobs;
    int limit;
  } cases[] = {{"bmp", "15", 16},
               // Again: the store of tallies knows every picture now, and
               // its connections must leave the copies their descriptors.
               {"bmp", "15", 16},
               {"jpeg", "15", 32},
               {"jpeg", "256", 64},
               {"jpeg", "256", 128},
               {"jpeg", "256", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tree) + ", --jobs " + c.jobs + ", " +
                 std::to_string(c.limit) + " descriptors, case " +
                 std::to_string(&c - cases));
    fs::remove_all(root_ / "out");
    const CliRun r = Wait(
        Start({"--jobs", c.jobs, (root_ / c.tree).string(), Out()}, c.limit));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("コピーしたファイル数\t300"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("エラー数\t\t0"), std::string::npos) << r.out;
  }
  // The tree kept, each source deleted: 30 folders of four pictures, each
  // folder with a place of its own in the destination. A place that could
  // not be opened once made every later name look taken there, and the run
  // searched for a free name for ever; the places of folders done with
  // held their descriptors to the end.
  for (const int limit : {24, 26}) {
    SCOPED_TRACE("--keep-tree --delete-source, " + std::to_string(limit) +
                 " descriptors");
    fs::remove_all(root_ / "tree");
    fs::remove_all(root_ / "out");
    for (int i = 0; i < 120; ++i) {
      const fs::path folder = root_ / "tree" / ("f" + std::to_string(i / 4));
      fs::create_directories(folder);
      std::ofstream(folder / ("p" + std::to_string(i) + ".jpg"),
                    std::ios::binary)
          << bytes << i;
    }
    const CliRun r = Wait(Start(
        {"--keep-tree", "--delete-source", (root_ / "tree").string(), Out()},
        static_cast<rlim_t>(limit)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("コピーしたファイル数\t120"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("エラー数\t\t0"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(root_ / "out" / "f29" / "p119.jpg"));
    EXPECT_FALSE(fs::exists(root_ / "tree" / "f29" / "p119.jpg"));
  }
  // Under a limit that leaves a run next to nothing it is refused at the
  // press, before the destination is made, and says why.
  fs::remove_all(root_ / "out");
  const CliRun refused =
      Wait(Start({(root_ / "bmp").string(), Out()}, kFewestRunDescriptors));
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("開くことのできるファイル数の上限が低すぎる"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(root_ / "out"));
}

TEST_F(CliTest, APictureBeyondTheWholeMemoryBudgetIsErrorSevenShown) {
  // A progressive 4:4:4 picture of 9 megapixels needs about 54 MB of
  // coefficients: past a budget of 16 MB it is error 7, said, not 481.
  const fs::path ppm = root_ / "big.ppm";
  ASSERT_EQ(
      std::system(
          ("convert -size 3000x3000 gradient:tan-white '" + ppm.string() +
           "' && cjpeg -progressive -sample 1x1 "
           "-outfile '" +
           (root_ / "in" / "big.jpg").string() + "' '" + ppm.string() + "'")
              .c_str()),
      0);
  const CliRun tight = Run({"--memory-budget", "16", "--dry-run", In(), Out()});
  EXPECT_EQ(tight.status, 1);
  EXPECT_NE(tight.err.find("(error 7); the file is skipped"), std::string::npos)
      << tight.err;
  const CliRun roomy =
      Run({"--memory-budget", "256", "--dry-run", In(), Out()});
  EXPECT_EQ(roomy.status, 0) << roomy.err;
}

// The overwrite question on a real terminal.
class TerminalTest : public CliTest {
 protected:
  struct Session {
    pid_t pid = -1;
    int terminal = -1;
    std::string seen;
  };

  Session StartOnTerminal(const std::vector<std::string>& args) {
    Session s;
    std::vector<std::string> arguments = CliArguments(args);
    std::vector<std::string> environment = ChildEnvironment(
        {"XDG_CONFIG_HOME=" + (root_ / "config").string(),
         // The texts checked here are the Japanese ones, whatever the locale.
         "LC_ALL=C.UTF-8"},
        {"LANGUAGE"});
    const std::vector<char*> argv = ExecArray(arguments);
    const std::vector<char*> envp = ExecArray(environment);
    s.pid = forkpty(&s.terminal, nullptr, nullptr, nullptr);
    if (s.pid == 0) {
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return s;
  }

  // Reads what the program writes until `text` has appeared (true) or ten
  // seconds have gone (false).
  static bool WaitFor(Session& s, const std::string& text, size_t after = 0) {
    for (int i = 0; i < 1000; ++i) {
      if (s.seen.find(text, after) != std::string::npos) return true;
      pollfd p{s.terminal, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(s.terminal, buffer, sizeof buffer);
        if (n <= 0) return s.seen.find(text, after) != std::string::npos;
        s.seen.append(buffer, static_cast<size_t>(n));
      }
    }
    return false;
  }

  static int Finish(Session& s) {
    WaitFor(s, "\x04never");  // drain until the program closes the terminal
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    ::close(s.terminal);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// The names in `folder`, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each answer to the question about a.bmp and b.bmp, both identical to the
// files already there (a_1.bmp holds another picture): what was asked and
// what is on disk after.
TEST_F(TerminalTest, EachAnswerToTheOverwriteQuestion) {
  testing::WriteSkin(root_ / "in" / "a.bmp");
  testing::WriteSkin(root_ / "in" / "b.bmp");
  ASSERT_EQ(Run({In(), Out()}).status, 0);
  testing::WriteNonSkin(root_ / "out" / "a_1.bmp");
  const std::vector<std::string> before = NamesIn(Out());
  const std::string question =
      "[a]以降もすべてはい, [o]以降もすべていいえ, [q]中止";
  struct Case {
    std::vector<std::string> typed;  // "^C": an interrupt
    int status;
    std::vector<std::string> after;  // the destination's names
    int questions;
  };
  const Case cases[] = {
      {{"y", "Y"}, 0, before, 2},
      {{"n", "no"}, 0, {"a.bmp", "a_1.bmp", "a_2.bmp", "b.bmp", "b_1.bmp"}, 2},
      {{"a"}, 0, before, 1},
      {{"o"}, 0, {"a.bmp", "a_1.bmp", "a_2.bmp", "b.bmp", "b_1.bmp"}, 1},
      {{"maybe", "q"}, 130, before, 2},
      {{"n", "^C"}, 130, {"a.bmp", "a_1.bmp", "a_2.bmp", "b.bmp"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.front() + " ... " + c.typed.back());
    for (const std::string& name : NamesIn(Out())) {
      if (std::find(before.begin(), before.end(), name) == before.end()) {
        fs::remove(fs::path(Out()) / name);
      }
    }
    Session s =
        StartOnTerminal({"--confirm-overwrite", "--jobs", "1", In(), Out()});
    size_t from = 0;  // past the question answered last
    for (const std::string& typed : c.typed) {
      ASSERT_TRUE(WaitFor(s, question, from)) << s.seen;
      from = s.seen.find(question, from) + question.size();
      if (typed == "^C") {
        ASSERT_EQ(::kill(s.pid, SIGINT), 0);
      } else {
        const std::string line = typed + "\n";
        ASSERT_EQ(::write(s.terminal, line.data(), line.size()),
                  static_cast<ssize_t>(line.size()));
      }
      if (typed == "maybe") {
        EXPECT_TRUE(
            WaitFor(s, "y, n, a, o, q のいずれかで答えてください", from));
      }
    }
    EXPECT_EQ(Finish(s), c.status) << s.seen;
    EXPECT_NE(s.seen.find("処理が終了しました。"), std::string::npos) << s.seen;
    size_t questions = 0;
    for (size_t at = 0; (at = s.seen.find(question, at)) != std::string::npos;
         ++at) {
      ++questions;
    }
    EXPECT_EQ(questions, static_cast<size_t>(c.questions)) << s.seen;
    EXPECT_EQ(NamesIn(Out()), c.after) << s.seen;
  }
}

// The question names both files and the name "no" copies under: the next
// numbered name no file holds.
TEST_F(TerminalTest, TheQuestionSaysWhichIsWhichAndTheNameOfNo) {
  testing::WriteSkin(root_ / "in" / "a.bmp");
  ASSERT_EQ(Run({In(), Out()}).status, 0);
  testing::WriteNonSkin(root_ / "out" / "a_1.bmp");
  Session s = StartOnTerminal({"--confirm-overwrite", In(), Out()});
  ASSERT_TRUE(WaitFor(s, "[q]中止")) << s.seen;
  EXPECT_NE(s.seen.find(
                "\"\u2026/out/a.bmp\" を \"\u2026/in/a.bmp\" で上書きしますか "
                "(同一のファイル)? [y]はい, [n]いいえ: a_2.bmp としてコピー"),
            std::string::npos)
      << s.seen;
  ASSERT_EQ(::write(s.terminal, "n\n", 2), 2);
  EXPECT_EQ(Finish(s), 0) << s.seen;
  EXPECT_EQ(ReadAll(root_ / "in" / "a.bmp"),
            ReadAll(root_ / "out" / "a_2.bmp"));
}

}  // namespace
}  // namespace vesk
