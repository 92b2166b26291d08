// vesk-cli as a user runs it: exit statuses, the report, the dry run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/run/scripted_host.h"
#include "tests/support/files.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    fs::create_directories(root_ / "in");
    fs::create_directories(root_ / "config");
  }

  // Runs the program with no terminal: standard input empty, output to
  // files, the configuration folder the test's own.
  CliRun Run(const std::vector<std::string>& args) { return Wait(Start(args)); }

  pid_t Start(const std::vector<std::string>& args) {
    const fs::path out = root_ / "stdout";
    const fs::path err = root_ / "stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      const int in_fd = ::open("/dev/null", O_RDONLY);
      const int out_fd =
          ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd =
          ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
      std::vector<char*> argv;
      std::string program = VESK_CLI;
      argv.push_back(program.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      _exit(127);
    }
    return pid;
  }

  CliRun Wait(pid_t pid) {
    const fs::path out = root_ / "stdout";
    const fs::path err = root_ / "stderr";
    int status = 0;
    ::waitpid(pid, &status, 0);
    CliRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
  }

  std::string In() const { return (root_ / "in").string(); }
  std::string Out() const { return (root_ / "out").string(); }

  test_support::TempFolder folder_{"vesk-cli"};
  fs::path root_;
};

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
    EXPECT_EQ(e.err, message + "\n");
  }
  EXPECT_EQ(Run({"--help"}).status, 0);
}

TEST_F(CliTest, FolderProblemsExitWithThree) {
  CliRun r = Run({(root_ / "nowhere").string(), Out()});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("対象フォルダが見つかりません"), std::string::npos);
  r = Run({In(), (root_ / "no" / "such").string()});
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(fs::exists(root_ / "no"));
}

TEST_F(CliTest, BatchCreatesTheDestinationCopiesAndSummarises) {
  testing::WriteSkin(root_ / "in" / "a.bmp");
  testing::WriteNonSkin(root_ / "in" / "b.bmp");
  testing::WriteText(root_ / "in" / "c.txt");
  const CliRun r = Run({"--jobs", "2", In(), Out()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(root_ / "out" / "a.bmp"));
  EXPECT_FALSE(fs::exists(root_ / "out" / "b.bmp"));
  EXPECT_NE(r.err.find("creating"), std::string::npos) << r.err;
  const std::string head =
      "処理が終了しました。\n\nファイル総数\t3\nコピーしたファイル数\t1\n"
      "上書き数\t\t0\nエラー数\t\t0\n\n肌色ファイル\t1\n非肌色ファイル\t1\n"
      "サムネイル\t\t0\nバナー\t\t0\n処理時間\t\t";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  EXPECT_TRUE(r.out.ends_with("(s)\n")) << r.out;

  // A broken picture: done with file errors.
  testing::WriteText(root_ / "in" / "d.jpg");
  EXPECT_EQ(Run({In(), Out()}).status, 1);
}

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

TEST_F(CliTest, StoredSettingsAreUsedAndBadOnesRefused) {
  testing::WriteSkin(root_ / "in" / "a.bmp");
  std::ofstream(root_ / "config" / "Tamberlo File Checker.ini")
      << "[Setting]\nObject%20Folder=" << In() << "\nShift%20Folder=" << Out()
      << "\nMove%20Tamberlo=True\n";
  CliRun r = Run({"--settings", "--report", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"action\": \"not-selected\""), std::string::npos)
      << "Move Tamberlo=True copies the non-skin pictures: " << r.out;
  std::ofstream(root_ / "config" / "Tamberlo File Checker.ini")
      << "[Setting]\nPermit%20Level=99\n";
  r = Run({"--settings", In(), Out()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Permit Level"), std::string::npos) << r.err;
}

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
  EXPECT_TRUE(r.out.starts_with("処理が終了しました。\n")) << r.out;
  const std::string lines = ReadAll(report);
  const auto count = std::count(lines.begin(), lines.end(), '\n');
  EXPECT_GT(count, 0);
  EXPECT_LT(count, kPictures);
}

}  // namespace
}  // namespace vesk
