// vesk-cli --judge on the worker pool: the lines in the order the files are
// named whatever the number of workers, and the lists --files-from reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "cache/tally_store.h"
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

// The lines of `out`, each without its break.
std::vector<std::string> Lines(const std::string& out) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

class ShardTest : public JudgeTest {
 protected:
  void SetUp() override {
    JudgeTest::SetUp();
    // The store the judging keeps its tallies in is the test's own; the
    // program started inherits it, and these tests run on one thread.
    ::setenv("XDG_CACHE_HOME",  // NOLINT(concurrency-mt-unsafe): one thread
             (root_ / "cache").c_str(), 1);
    const fs::path in = root_ / "in";
    fs::create_directories(in / "a");
    fs::create_directories(in / "b" / "c");
    testing::WriteSkin(in / "a" / "skin.bmp");
    testing::WriteNonSkin(in / "a" / "non skin.bmp");
    testing::WriteBanner(in / "b" / "banner.bmp");
    testing::WriteSkin(in / "b" / "c" / "caf\xe9.bmp");  // not UTF-8
    testing::WriteText(in / "b" / "broken.jpg");
    for (const char* name : {"a/skin.bmp", "a/non skin.bmp", "b/banner.bmp",
                             "b/c/caf\xe9.bmp", "b/broken.jpg"}) {
      below_.emplace_back(name);
    }
    std::ofstream list(root_ / "list", std::ios::binary);
    for (const std::string& name : below_) list << (in / name).native() << '\0';
  }

  // vesk-cli --judge over the list, with `more` options.
  CliRun Judge(std::vector<std::string> more) {
    std::vector<std::string> args = {"--judge", "-0", "--files-from",
                                     (root_ / "list").string()};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }

  std::vector<std::string> below_;  // the pictures' paths below in/
};

TEST_F(ShardTest, ShardsShareTheFilesAndAddToThePlainLines) {
  // Each file lies in exactly one shard, named by its path below TARGET.
  std::map<std::string, std::string> lines;  // by path field
  int shards_used = 0;
  for (int k = 1; k <= 3; ++k) {
    const CliRun r = Judge(
        {"--target", In(), "--shard", std::to_string(k) + "/3", "--jobs", "2"});
    EXPECT_EQ(r.status, r.out.find("broken.jpg") == std::string::npos ? 0 : 1)
        << r.err;
    if (!r.out.empty()) ++shards_used;
    for (const std::string& line : Lines(r.out)) {
      const std::string path = line.substr(9, line.find(", \"") - 9);
      EXPECT_TRUE(lines.emplace(path, line).second) << path;
    }
  }
  std::set<std::string> expected;
  for (const std::string& name : below_) expected.insert(JsonString(name));
  std::set<std::string> got;
  for (const auto& [path, line] : lines) got.insert(path);
  EXPECT_EQ(got, expected);
  EXPECT_GE(shards_used, 2);  // the files are shared out, not all in one

  // The plain line of each file, its path below TARGET, is kept whole and
  // the identity and tallies follow it.
  const CliRun plain = Judge({});
  ASSERT_EQ(plain.status, 1) << plain.err;
  const std::vector<std::string> plain_lines = Lines(plain.out);
  ASSERT_EQ(plain_lines.size(), below_.size());
  for (size_t i = 0; i < below_.size(); ++i) {
    std::string want = plain_lines[i];
    const std::string in = In() + "/";  // in path and path_bytes alike
    for (size_t at; (at = want.find(in)) != std::string::npos;) {
      want.erase(at, in.size());
    }
    want.pop_back();  // its closing brace
    const std::string& line = lines[JsonString(below_[i])];
    EXPECT_EQ(line.substr(0, want.size()), want);
    EXPECT_NE(line.find(", \"size\": "), std::string::npos) << line;
    EXPECT_NE(line.find(", \"mtime_ns\": "), std::string::npos) << line;
    EXPECT_NE(line.find(", \"inode\": "), std::string::npos) << line;
    EXPECT_NE(line.find(below_[i] == "b/broken.jpg"
                            ? "\"decode_error\": {\"number\": 481"
                            : "\"tallies\": [{\"accuracy_level\": 10, "),
              std::string::npos)
        << line;
  }
  EXPECT_NE(lines[JsonString("b/c/caf\xe9.bmp")].find(
                "\"path_bytes\": \"b/c/caf%E9.bmp\""),
            std::string::npos);
}

TEST_F(ShardTest, AShardJudgedBeforeIsTakenFromTheStore) {
  // --no-cache leaves the store alone, and changes no line.
  const CliRun uncached =
      Judge({"--target", In(), "--accuracy", "4", "--no-cache"});
  EXPECT_FALSE(fs::exists(root_ / "cache" / "vesk" / "tallies.sqlite"));
  const CliRun first = Judge({"--target", In() + "/", "--accuracy", "4"});
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_EQ(first.out.find("tally_from"), std::string::npos);
  EXPECT_EQ(first.out, uncached.out);
  // Every file again, now from the store: the same lines, each marked.
  const CliRun again = Judge({"--target", In(), "--accuracy", "4"});
  EXPECT_EQ(again.status, first.status);
  std::string unmarked = again.out;
  for (size_t at; (at = unmarked.find(", \"tally_from\": \"store\"")) !=
                  std::string::npos;) {
    unmarked.erase(at, 23);
  }
  EXPECT_EQ(unmarked, first.out);
  for (const std::string& line : Lines(again.out)) {
    EXPECT_NE(line.find("\"tally_from\": \"store\"}"), std::string::npos)
        << line;
  }
  // A tally at another AccuracyLevel cannot say whether a picture is skin
  // coloured: that picture is decoded.
  const CliRun other = Judge({"--target", In(), "--accuracy", "6"});
  int decoded = 0;
  for (const std::string& line : Lines(other.out)) {
    if (line.find("skin\"") == std::string::npos) continue;
    EXPECT_EQ(line.find("tally_from"), std::string::npos) << line;
    ++decoded;
  }
  EXPECT_EQ(decoded, 3);
  // Entries serve other formats where those read each file the same way:
  // here BMPs and a file of no format, each taken with the same line.
  const CliRun more_readers =
      Judge({"--target", In(), "--accuracy", "4", "--formats", "all"});
  EXPECT_EQ(more_readers.out, Judge({"--target", In(), "--accuracy", "4"}).out);
  // A changed file is decoded anew.
  testing::WriteNonSkin(root_ / "in" / "a" / "skin.bmp");
  const CliRun changed = Judge({"--target", In(), "--accuracy", "4"});
  const std::string line = Lines(changed.out)[0];
  EXPECT_EQ(line.find("tally_from"), std::string::npos) << line;
  EXPECT_NE(line.find("\"verdict\": \"nonskin\""), std::string::npos);
}

// Plain --judge looks pictures up and keeps them as --target does, and
// its lines are those of a judging without the store.
TEST_F(ShardTest, PlainJudgeUsesTheStoreAndPrintsTheSame) {
  const fs::path store = root_ / "cache" / "vesk" / "tallies.sqlite";
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{}, {"--all-permit-levels", "--permit", "9"}}) {
    fs::remove_all(root_ / "cache");
    std::vector<std::string> no_cache = more;
    no_cache.emplace_back("--no-cache");
    const CliRun uncached = Judge(no_cache);
    EXPECT_FALSE(fs::exists(store));
    const CliRun cold = Judge(more);
    EXPECT_TRUE(fs::exists(store));
    const CliRun warm = Judge(more);
    EXPECT_EQ(cold.out, uncached.out);
    EXPECT_EQ(warm.out, uncached.out);
    EXPECT_EQ(warm.status, uncached.status);
  }
  // What plain --judge kept, --target finds: every picture, and the error
  // a file's first bytes decide.
  for (const std::string& line : Lines(Judge({"--target", In()}).out)) {
    EXPECT_NE(line.find("\"tally_from\": \"store\""), std::string::npos)
        << line;
  }
  // And plain --judge gives what the store says of an unchanged file: an
  // entry that calls every sample of the grey picture skin coloured.
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "in" / "a" / "non skin.bmp").c_str(), &st), 0);
  {
    TallyStore::Opened opened = TallyStore::Open(store);
    ASSERT_TRUE(opened.store) << opened.reason;
    std::optional<TallyEntry> entry = opened.store->Lookup(IdentityOf(st));
    ASSERT_TRUE(entry && !entry->steps.empty());
    for (StepTally& step : entry->steps) step.skin_counts.fill(step.samples);
    opened.store->Put(IdentityOf(st), *entry);
  }
  const std::string grey = (root_ / "in" / "a" / "non skin.bmp").string();
  EXPECT_NE(Run({"--judge", grey}).out.find("\"verdict\": \"skin\""),
            std::string::npos);
  EXPECT_NE(
      Run({"--judge", "--no-cache", grey}).out.find("\"verdict\": \"nonskin\""),
      std::string::npos);
}

TEST_F(ShardTest, ShardsThatCannotBeMade) {
  const std::pair<std::vector<std::string>, std::string> usage[] = {
      {{"--judge", "--shard", "1/2", "x.bmp"}, "--shard goes with --target"},
      {{"--target", In(), In(), Out()}, "--target and --shard go with --judge"},
      {{"--judge", "--target", "", "x.bmp"}, "--target needs a folder"},
  };
  for (const auto& [args, message] : usage) {
    const CliRun r = Run(args);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  for (const char* shard :
       {"0/2", "3/2", "2", "a/b", "1/0", "-1/2", "1/2x", "1/1000001"}) {
    const CliRun r = Run({"--judge", "--target", In(), "--shard", shard, "x"});
    EXPECT_EQ(r.status, 2) << shard;
    EXPECT_NE(r.err.find("--shard takes K/N"), std::string::npos) << r.err;
  }
  // A file outside the target is in no shard: it is said, and judged not.
  // One the run does not read is passed over, as the run passes it over.
  const fs::path outside = root_ / "outside.bmp";
  testing::WriteSkin(outside);
  testing::WriteText(root_ / "in" / "notes.txt");
  const CliRun r =
      Run({"--judge", "--target", In(), "--shard", "1/1", outside.string(),
           In() + "/notes.txt", In() + "/a/skin.bmp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("outside.bmp: does not lie below the target"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Paths(r.out), std::vector<std::string>{JsonString("a/skin.bmp")});
}

}  // namespace
}  // namespace vesk
