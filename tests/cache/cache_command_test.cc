// `vesk-cli cache` as a user runs it: stats counts what the current rule
// and decoders can use, prune removes the rest, clear empties the store, and
// a store held by another program is said, not waited for without end.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cache/tally_store.h"
#include "tests/cli/cli_runner.h"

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
                         " DELETE FROM steps WHERE picture < 0;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const CliRun r = Run({"cache", "clear"});
  sqlite3_close(other);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("held by another program"), std::string::npos) << r.err;
  EXPECT_TRUE(TallyStore::Open(Store()).store->Lookup({1, 1, 10, 20, 30}));
}

}  // namespace
}  // namespace vesk
