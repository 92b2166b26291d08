// vesk-cli --judge on the worker pool: the lines in the order the files are
// named whatever the number of workers, and the lists --files-from reads.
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
#include "tests/run/scripted_host.h"
#include "tests/support/bmp_writer.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

class JudgeTest : public CliTest {
 protected:
  // Runs the program with `input` as its standard input.
  CliRun RunWithInput(const std::vector<std::string>& args,
                      const fs::path& input) {
    std::vector<std::string> arguments = CliArguments(args);
    const std::vector<char*> argv = ExecArray(arguments);
    const fs::path out = root_ / "stdout";
    const fs::path err = root_ / "stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      ::dup2(::open(input.c_str(), O_RDONLY), 0);
      ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    return Wait(pid);
  }

  // The report lines' paths, in order.
  static std::vector<std::string> Paths(const std::string& out) {
    std::vector<std::string> paths;
    for (size_t at = 0; at < out.size();) {
      const size_t end = out.find('\n', at);
      const std::string line = out.substr(at, end - at);
      const size_t from = line.find("{\"path\": ");
      paths.push_back(from == 0 ? line.substr(9, line.find(", \"") - 9)
                                : "(no path) " + line);
      at = end == std::string::npos ? out.size() : end + 1;
    }
    return paths;
  }
};

TEST_F(JudgeTest, TheOutputIsTheSameAtEveryNumberOfWorkers) {
  // A few large pictures judged at every pixel first, so that with several
  // workers the small ones after them are done long before them; a broken
  // file and a folder among them, whose messages keep their place too.
  std::vector<std::string> args = {"--judge", "--accuracy", "1"};
  std::vector<std::string> expected;
  const fs::path in = root_ / "in";
  for (int i = 0; i < 3; ++i) {
    const fs::path big = in / ("big" + std::to_string(i) + ".bmp");
    test_support::WriteTwoColourBmp(big, 1500, 1200, 700, {220, 170, 140},
                                    {90, 90, 90});
    args.push_back(big.string());
  }
  fs::create_directories(in / "folder");
  args.push_back((in / "folder").string());
  for (int i = 0; i < 40; ++i) {
    const fs::path p = in / ("p" + std::to_string(i) + ".bmp");
    if (i % 3 == 0) testing::WriteSkin(p);
    if (i % 3 == 1) testing::WriteNonSkin(p);
    if (i % 3 == 2) testing::WriteBanner(p);
    args.push_back(p.string());
  }
  testing::WriteText(in / "broken.jpg");
  args.insert(args.begin() + 10, (in / "broken.jpg").string());
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] != (in / "folder").string()) {
      expected.push_back(JsonString(args[i]));
    }
  }

  std::vector<std::string> one = args, eight = args;
  one.insert(one.begin() + 1, {"--jobs", "1"});
  eight.insert(eight.begin() + 1, {"--jobs", "8"});
  const CliRun serial = Run(one);
  const CliRun pooled = Run(eight);
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(Paths(serial.out), expected);
  EXPECT_NE(serial.out.find("\"error_number\": 481"), std::string::npos);
  EXPECT_NE(serial.err.find("folder: is a folder"), std::string::npos)
      << serial.err;
  EXPECT_EQ(pooled.status, serial.status);
  EXPECT_EQ(pooled.out, serial.out);
  EXPECT_EQ(pooled.err, serial.err);
}

TEST_F(JudgeTest, FilesFromReadsNewlineAndNulEndedLists) {
  const fs::path in = root_ / "in";
  const std::string spaced = (in / "a b.bmp").string();
  const std::string broken = (in / "two\nlines.bmp").string();
  const std::string plain = (in / "c.bmp").string();
  testing::WriteSkin(spaced);
  testing::WriteNonSkin(broken);
  testing::WriteBanner(plain);
  // A blank line names nothing; the last name needs no end.
  const fs::path lines = root_ / "lines";
  std::ofstream(lines, std::ios::binary) << spaced << "\n\n" << plain;
  const fs::path nuls = root_ / "nuls";
  std::ofstream(nuls, std::ios::binary)
      << spaced << '\0' << broken << '\0' << plain << '\0';

  // The operands come first, then the list.
  CliRun r =
      Run({"--judge", "--jobs", "4", "--files-from", lines.string(), plain});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Paths(r.out),
            (std::vector<std::string>{JsonString(plain), JsonString(spaced),
                                      JsonString(plain)}));
  r = RunWithInput({"--judge", "-0", "--files-from", "-"}, nuls);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Paths(r.out),
            (std::vector<std::string>{JsonString(spaced), JsonString(broken),
                                      JsonString(plain)}));
  EXPECT_NE(r.out.find("\"verdict\": \"nonskin\""), std::string::npos);
}

TEST_F(JudgeTest, ListsThatCannotBeUsed) {
  const std::string list = (root_ / "absent").string();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--judge", "--files-from", list},
       "cannot read the list " + list + ": No such file or directory"},
      {{"--judge", "-0", "x.bmp"}, "--null goes with --files-from"},
      {{"--files-from", list, In(), Out()},
       "--files-from and --null go with --judge"},
      {{"--judge", "--files-from", ""}, "--files-from needs a file name"},
  };
  for (const auto& [args, message] : cases) {
    const CliRun r = Run(args);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // A folder given as the list cannot be read as one.
  const CliRun r = Run({"--judge", "--files-from", In()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read the list " + In() + ": Is a directory"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace vesk
