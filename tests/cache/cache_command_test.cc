// `vesk-cli cache` as a user runs it: stats counts what the current rule
// and decoders can use, prune removes the rest, clear empties the store, and
// a store held by another program is said, not waited for without end.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "cache/shard_report.h"
#include "cache/tally_store.h"
#include "tests/cli/cli_runner.h"
#include "tests/run/scripted_host.h"

namespace vesk {
namespace {

class CacheCommandTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // The program started inherits it (CliTest keeps the rest of the
    // environment); these tests run on one thread.
    ::setenv("XDG_CACHE_HOME",  // NOLINT(concurrency-mt-unsafe): one thread
             (root_ / "cache").c_str(), 1);
  }

  fs::path Store() const { return root_ / "cache" / "vesk" / "tallies.sqlite"; }

  // `count` pictures tallied by the decoders `decoders` ("" for this
  // program's own).
  void Fill(const std::string& decoders, uint64_t first, int count) {
    TallyStore::Options options;
    if (!decoders.empty()) options.versions.decoders = decoders;
    TallyStore::Opened opened = TallyStore::Open(Store(), options);
    ASSERT_TRUE(opened.store) << opened.reason;
    for (int i = 0; i < count; ++i) {
      TallyEntry entry;
      entry.width = 300;
      entry.height = 200;
      entry.steps.push_back({10, 600, {}});
      opened.store->Put({1, first + i, 10, 20, 30}, entry);
    }
  }
};

TEST_F(CacheCommandTest, StatsPruneAndClear) {
  CliRun r = Run({"cache", "stats"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("pictures: 0\n"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(Store()));  // nothing made just to say so

  Fill("an older decoder", 1, 2);
  Fill("", 100, 1);
  r = Run({"cache", "stats"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("pictures: 3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("usable by this program: 1\n"), std::string::npos);
  r = Run({"cache", "prune"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("removed 2 "), std::string::npos) << r.out;
  EXPECT_TRUE(TallyStore::Open(Store()).store->Lookup({1, 100, 10, 20, 30}));
  r = Run({"cache", "clear"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Run({"cache", "stats"});
  EXPECT_NE(r.out.find("pictures: 0\n"), std::string::npos) << r.out;

  for (const auto& bad : {std::vector<std::string>{"cache"},
                          std::vector<std::string>{"cache", "drop"},
                          std::vector<std::string>{"cache", "stats", "x"}}) {
    EXPECT_EQ(Run(bad).status, 2);
  }
}

TEST_F(CacheCommandTest, StoreHeldByAnotherProgramIsSaid) {
  Fill("", 1, 1);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(Store().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other,
                         "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
                         " DELETE FROM pictures WHERE size < 0;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const CliRun r = Run({"cache", "clear"});
  sqlite3_close(other);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("held by another program"), std::string::npos) << r.err;
  EXPECT_TRUE(TallyStore::Open(Store()).store->Lookup({1, 1, 10, 20, 30}));
}

// A shard is a hash of the path's bytes that no machine or later version
// may compute otherwise: shards judged by two versions of the program
// would leave files out and judge others twice.
TEST(ShardOfTest, IsTheSameEverywhereAndSharesEvenly) {
  const struct {
    const char* path;
    int of_4, of_7, of_1000;
  } pinned[] = {{"a/skin.bmp", 2, 3, 862},
                {"2024/08/IMG_0001.JPG", 4, 2, 288},
                {"caf\xe9.jpg", 1, 2, 233}};
  for (const auto& p : pinned) {
    EXPECT_EQ(ShardOf(p.path, 4), p.of_4) << p.path;
    EXPECT_EQ(ShardOf(p.path, 7), p.of_7) << p.path;
    EXPECT_EQ(ShardOf(p.path, 1000), p.of_1000) << p.path;
    EXPECT_EQ(ShardOf(p.path, 1), 1);
  }
  // Names that differ in a digit only still spread over the shards.
  int counts[5] = {};
  for (int i = 0; i < 5000; ++i) {
    ++counts[ShardOf("photos/IMG_" + std::to_string(i) + ".jpg", 5) - 1];
  }
  for (const int count : counts) EXPECT_NEAR(count, 1000, 150);
}

// Shard reports made with vesk-cli --judge --target on a "judging machine"
// (a store of its own) and imported here below another mount point.
class CacheImportTest : public CacheCommandTest {
 protected:
  void SetUp() override {
    CacheCommandTest::SetUp();
    const fs::path in = root_ / "in";
    fs::create_directories(in / "b");
    testing::WriteSkin(in / "skin.bmp");
    testing::WriteNonSkin(in / "b" / "non skin.bmp");
    testing::WriteBanner(in / "b" / "banner.bmp");
    testing::WriteSkin(in / "b" / "caf\xe9.bmp");  // not UTF-8
    testing::WriteText(in / "b" / "broken.jpg");
    for (const char* name : {"gone.bmp", "rewritten.bmp", "touched.bmp"}) {
      testing::WriteSkin(in / "b" / name);
    }
  }

  // Judges every file below in/ as another machine would, with a store
  // of its own, and returns the report's path.
  fs::path JudgeElsewhere() {
    std::vector<std::string> args = {"--judge", "--target", In()};
    for (const auto& e : fs::recursive_directory_iterator(root_ / "in")) {
      if (e.is_regular_file()) args.push_back(e.path().string());
    }
    const CliRun r = Run(args);
    EXPECT_EQ(r.status, 1) << r.err;  // broken.jpg
    // That machine's store goes with it: this one starts without.
    EXPECT_TRUE(fs::exists(Store()));
    fs::rename(root_ / "cache", root_ / "judging-cache");
    fs::path report = root_ / "report.jsonl";
    std::ofstream(report, std::ios::binary) << r.out;
    return report;
  }

  // The library as another machine mounts it: other inodes, the same
  // sizes and modification times.
  fs::path Mounted() {
    fs::path mounted = root_ / "mnt" / "library";
    fs::create_directories(mounted);
    fs::copy(root_ / "in", mounted, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(root_ / "in")) {
      const fs::path copy = mounted / e.path().lexically_relative(In());
      fs::last_write_time(copy, fs::last_write_time(e.path()));
    }
    return mounted;
  }
};

TEST_F(CacheImportTest, PicturesAreFoundBelowTheLocalTarget) {
  const fs::path report = JudgeElsewhere();
  // Other lines in a report are passed over: a plain --judge line, a line
  // cut short, an empty line.
  const std::string plain = Run({"--judge", In() + "/skin.bmp"}).out;
  std::ofstream(report, std::ios::binary | std::ios::app)
      << plain << "{\"path\": \"skin.bmp\", \"size\": 1\n\n";
  const fs::path mounted = Mounted();
  fs::remove(mounted / "b" / "gone.bmp");
  testing::WriteBanner(mounted / "b" / "rewritten.bmp");  // another size
  fs::last_write_time(mounted / "b" / "touched.bmp",
                      fs::last_write_time(mounted / "b" / "touched.bmp") +
                          std::chrono::seconds(1));

  CliRun r =
      Run({"cache", "import", "--target", mounted.string(), report.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "imported 5 pictures; not imported: 2 changed since they were "
            "judged, 1 missing below the target, 0 of other versions; 2 lines "
            "without tallies\n");

  // Judged here, the pictures imported come from the store, under this
  // machine's identity; the changed ones are decoded.
  std::vector<std::string> args = {"--judge", "--target", mounted.string()};
  for (const auto& e : fs::recursive_directory_iterator(mounted)) {
    if (e.is_regular_file()) args.push_back(e.path().string());
  }
  r = Run(args);
  int from_store = 0;
  for (size_t at = 0; at < r.out.size();) {
    const size_t end = r.out.find('\n', at);
    const std::string line = r.out.substr(at, end - at);
    const bool changed = line.find("rewritten") != std::string::npos ||
                         line.find("touched") != std::string::npos;
    EXPECT_EQ(line.find("\"tally_from\": \"store\"") != std::string::npos,
              !changed)
        << line;
    from_store += changed ? 0 : 1;
    at = end + 1;
  }
  EXPECT_EQ(from_store, 5);
  EXPECT_NE(r.out.find("\"path_bytes\": \"b/caf%E9.bmp\""), std::string::npos);
}

// The errors a store keeps for a file say nothing of where it lay: judged
// at one path and imported for the library found at another, a run there
// reports each of them byte for byte as a run without the store does.
TEST_F(CacheCommandTest, ImportedErrorsAreThoseOfTheLocalFiles) {
  const fs::path judged = root_ / "judging" / "library";
  fs::create_directories(judged / "b");
  testing::WriteSkin(judged / "skin.bmp");
  testing::WriteText(judged / "empty.jpg", "");
  testing::WriteText(judged / "b" / "empty.bmp", "");
  testing::WriteText(judged / "b" / "page.jpg", "<html></html>\n");
  testing::WriteText(judged / "b" / "moving.jpg",
                     std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14));
  // Damaged data: no store keeps its error, the run decodes it.
  testing::WriteText(judged / "b" / "cut.jpg", std::string("\xFF\xD8\xFF", 3));
  std::vector<std::string> args = {"--judge", "--target", judged.string()};
  for (const auto& e : fs::recursive_directory_iterator(judged)) {
    if (e.is_regular_file()) args.push_back(e.path().string());
  }
  const CliRun judging = Run(args);
  ASSERT_EQ(judging.status, 1) << judging.err;
  fs::remove_all(root_ / "cache");  // that machine's store stays there
  // A line whose error names the judging machine's path, as an error of
  // the moment there would: no store takes it.
  std::string lines = judging.out;
  const std::string kept =
      "\"decode_error\": {\"number\": 481, \"message\": \"no loadable "
      "picture: empty file\"}";
  const size_t spoiled = lines.find(kept, lines.find("b/empty.bmp"));
  ASSERT_NE(spoiled, std::string::npos) << lines;
  lines.replace(spoiled, kept.size(),
                "\"decode_error\": {\"number\": 57, \"message\": " +
                    JsonString((judged / "b" / "empty.bmp").string() +
                               ": Input/output error") +
                    "}");
  const fs::path report = root_ / "report.jsonl";
  std::ofstream(report, std::ios::binary) << lines;
  // Here the library lies elsewhere.
  fs::remove_all(root_ / "in");
  fs::rename(judged, root_ / "in");
  const CliRun imported =
      Run({"cache", "import", "--target", In(), report.string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_NE(imported.out.find("imported 4 pictures;"), std::string::npos)
      << imported.out;
  EXPECT_NE(imported.out.find("; 2 lines without tallies"), std::string::npos)
      << imported.out;
  {
    TallyStore::Opened opened = TallyStore::Open(Store());
    ASSERT_TRUE(opened.store) << opened.reason;
    for (const char* name : {"empty.jpg", "b/page.jpg", "b/moving.jpg"}) {
      struct stat st {};
      ASSERT_EQ(::stat((root_ / "in" / name).c_str(), &st), 0);
      const std::optional<TallyEntry> entry =
          opened.store->Lookup(IdentityOf(st));
      ASSERT_TRUE(entry && entry->error) << name;
      EXPECT_EQ(entry->error->message.find(root_.string()), std::string::npos)
          << entry->error->message;
    }
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "in" / "b" / "empty.bmp").c_str(), &st), 0);
    EXPECT_FALSE(opened.store->Lookup(IdentityOf(st)));
  }
  const auto run = [&](const std::vector<std::string>& more) {
    const fs::path run_report = root_ / "run.jsonl";
    std::vector<std::string> a = {"--dry-run", "--report", run_report.string()};
    a.insert(a.end(), more.begin(), more.end());
    a.push_back(In());
    a.push_back(Out());
    const CliRun r = Run(a);
    EXPECT_EQ(r.status, 1) << r.err;
    return ReadAll(run_report);
  };
  const std::string warm = run({});
  EXPECT_EQ(warm, run({"--no-cache"}));
  for (const char* field : {"empty file", "not a picture format",
                            "a format this run does not read"}) {
    EXPECT_NE(warm.find(field), std::string::npos) << warm;
  }
}

TEST_F(CacheImportTest, AReportOfAnotherVersionIsRefusedWhole) {
  const fs::path report = JudgeElsewhere();
  const std::string text = ReadAll(report);
  const std::string digest = "\"tally_decoders\": \"";
  const struct {
    std::string from, to, said;
  } cases[] = {
      {"\"tally_rule\": 1,", "\"tally_rule\": 99,",
       "the rule's version is 99 there and 1 here"},
      {digest, digest + "0", "the decoding libraries differ (0"},
  };
  for (const auto& c : cases) {
    std::string changed = text;
    for (size_t at; (at = changed.find(c.from)) != std::string::npos;) {
      changed.replace(at, c.from.size(), c.to);
      if (c.from == digest) break;  // the first line speaks for the report
    }
    std::ofstream(report, std::ios::binary) << changed;
    const CliRun r =
        Run({"cache", "import", "--target", In(), report.string()});
    EXPECT_EQ(r.status, 2) << c.said;
    EXPECT_NE(r.err.find("was judged by another version of the program"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Store()));
  }
}

TEST_F(CacheImportTest, ImportsThatCannotBeMade) {
  const std::string report = JudgeElsewhere().string();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string said;
  } cases[] = {
      {{"cache", "import", report}, 2, "wants --target TARGET"},
      {{"cache", "import", "--target", In()}, 2, "wants --target TARGET"},
      {{"cache", "import", "--target", In(), "--jobs", report},
       2,
       "not '--jobs'"},
      {{"cache", "import", "--target", report, report},
       3,
       "is not a folder here"},
      {{"cache", "import", "--target=" + In(), report, In() + "/absent"},
       1,
       "cannot read the report " + In() + "/absent: No such file"},
  };
  for (const auto& c : cases) {
    const CliRun r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.said;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vesk
