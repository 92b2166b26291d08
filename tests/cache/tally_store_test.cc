// The store of tallies: what is put comes back only for the same file and
// the same rule, a damaged or locked database never stops a run, several
// processes write at once, and an entry judges as the classifier does.
#include "cache/tally_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "classify/classify.h"
#include "classify/level_tally.h"
#include "picture/picture.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/files.h"
#include "tests/support/test_data.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

PictureIdentity Identity(uint64_t inode) {
  return PictureIdentity{7, inode, 1000 + static_cast<int64_t>(inode),
                         1'700'000'000'123'456'789, 1'700'000'001'000'000'001};
}

TallyEntry Entry(int64_t width, int64_t samples_base) {
  TallyEntry entry;
  entry.width = width;
  entry.height = 40;
  for (const int accuracy : {3, 10}) {
    StepTally step{accuracy, samples_base + accuracy, {}};
    for (int k = 0; k < kPermitLevelCount; ++k) step.skin_counts[k] = k / 2;
    entry.steps.push_back(step);
  }
  return entry;
}

void ExpectSame(const std::optional<TallyEntry>& got, const TallyEntry& want) {
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->hash, want.hash);
  EXPECT_EQ(got->width, want.width);
  EXPECT_EQ(got->height, want.height);
  EXPECT_EQ(got->embedded_preview, want.embedded_preview);
  EXPECT_EQ(got->readers, want.readers);
  ASSERT_EQ(got->steps.size(), want.steps.size());
  for (size_t i = 0; i < want.steps.size(); ++i) {
    EXPECT_EQ(got->steps[i].accuracy_level, want.steps[i].accuracy_level);
    EXPECT_EQ(got->steps[i].samples, want.steps[i].samples);
    EXPECT_EQ(got->steps[i].skin_counts, want.steps[i].skin_counts);
  }
  ASSERT_EQ(got->error.has_value(), want.error.has_value());
  if (want.error) {
    EXPECT_EQ(got->error->number, want.error->number);
    EXPECT_EQ(got->error->message, want.error->message);
  }
}

TallyStore::Options WithDecoders(const std::string& decoders) {
  TallyStore::Options options;
  options.versions.decoders = decoders;
  return options;
}

std::unique_ptr<TallyStore> OpenOk(const fs::path& path,
                                   TallyStore::Options options = {}) {
  TallyStore::Opened opened = TallyStore::Open(path, std::move(options));
  EXPECT_EQ(opened.status, TallyStore::OpenStatus::kOpened) << opened.reason;
  return std::move(opened.store);
}

TEST(TallyStoreTest, RoundTripByIdentityAndByHash) {
  TempFolder dir;
  const fs::path path = dir / "cache" / "vesk" / "tallies.sqlite";
  TallyEntry a = Entry(60, 100);
  a.hash = ContentHash{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  a.embedded_preview = true;
  a.readers = ReaderBits(PictureKinds::All());
  TallyEntry broken;
  broken.error = Failure{481, "Not a picture: \"x\"\n"};
  {
    const auto store = OpenOk(path);
    ASSERT_TRUE(store);
    store->Put(Identity(1), a);
    store->Put(Identity(2), broken);
  }  // written as it closes
  const auto store = OpenOk(path);
  ASSERT_TRUE(store);
  ExpectSame(store->Lookup(Identity(1)), a);
  ExpectSame(store->Lookup(Identity(2)), broken);
  // Many at once, as a run asks for a batch.
  const std::vector<PictureIdentity> batch = {Identity(1), Identity(9),
                                              Identity(2)};
  const std::vector<std::optional<TallyEntry>> found = store->Lookup(batch);
  ASSERT_EQ(found.size(), 3U);
  ExpectSame(found[0], a);
  EXPECT_FALSE(found[1]);
  ExpectSame(found[2], broken);
  ExpectSame(store->FindByHash(*a.hash, Identity(1).size), a);
  EXPECT_FALSE(store->FindByHash(*a.hash, Identity(1).size + 1));
  // Any change of the identity is another file, or the file changed.
  for (int field = 0; field < 5; ++field) {
    PictureIdentity other = Identity(1);
    switch (field) {
      case 0:
        ++other.device;
        break;
      case 1:
        ++other.inode;
        break;
      case 2:
        ++other.size;
        break;
      case 3:
        ++other.mtime_ns;
        break;
      default:
        ++other.ctime_ns;
        break;
    }
    EXPECT_FALSE(store->Lookup(other)) << "field " << field;
  }
  // The same file unchanged gains a step and keeps its hash; once changed,
  // it keeps only what was tallied after the change.
  TallyEntry more = Entry(60, 100);
  more.steps = {StepTally{17, 20, {}}};
  more.readers = a.readers;
  store->Put(Identity(1), more);
  store->Flush();
  const std::optional<TallyEntry> merged = store->Lookup(Identity(1));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->hash, a.hash);
  EXPECT_EQ(merged->steps.size(), 3U);
  // Read with other readers, the file may have tallied otherwise.
  more.readers = ReaderBits(LoadLimits{}.kinds);
  store->Put(Identity(1), more);
  store->Flush();
  EXPECT_EQ(store->Lookup(Identity(1))->steps.size(), 1U);
  PictureIdentity changed = Identity(1);
  changed.mtime_ns += 1;
  store->Put(changed, more);
  store->Flush();
  ExpectSame(store->Lookup(changed), more);
  EXPECT_FALSE(store->Lookup(Identity(1)));
  EXPECT_EQ(store->Stats().pictures, 2);
  EXPECT_EQ(store->problem(), "");
}

// A store of another layout, as an older program made it, is made anew.
TEST(TallyStoreTest, StoreOfAnotherLayoutIsMadeAnew) {
  TempFolder dir;
  const fs::path path = dir / "tallies.sqlite";
  OpenOk(path)->Put(Identity(1), Entry(60, 100));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(
      sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  const auto store = OpenOk(path);
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->Lookup(Identity(1)));
  EXPECT_EQ(store->Stats().pictures, 0);
  store->Put(Identity(2), Entry(60, 100));
  store->Flush();
  ExpectSame(store->Lookup(Identity(2)), Entry(60, 100));
}

TEST(TallyStoreTest, OtherVersionsMakeRowsUnusableUntilPruned) {
  TempFolder dir;
  const fs::path path = dir / "tallies.sqlite";
  const TallyEntry entry = Entry(60, 100);
  OpenOk(path, WithDecoders("jpeg 1"))->Put(Identity(1), entry);
  OpenOk(path, WithDecoders("jpeg 1"))->Put(Identity(2), entry);
  {
    const auto newer = OpenOk(path, WithDecoders("jpeg 2"));
    EXPECT_FALSE(newer->Lookup(Identity(1)));
    const TallyStoreStats stats = newer->Stats();
    EXPECT_EQ(stats.pictures, 2);
    EXPECT_EQ(stats.usable, 0);
    newer->Put(Identity(3), entry);
  }
  TallyStore::Options rule = WithDecoders("jpeg 1");
  rule.versions.rule = kTallyRuleVersion + 1;
  EXPECT_FALSE(OpenOk(path, rule)->Lookup(Identity(1)));
  // Untouched until pruned: the old program still finds its rows.
  ExpectSame(OpenOk(path, WithDecoders("jpeg 1"))->Lookup(Identity(1)), entry);
  const auto newer = OpenOk(path, WithDecoders("jpeg 2"));
  EXPECT_EQ(newer->Prune(), 2);
  EXPECT_EQ(newer->Stats().pictures, 1);
  ExpectSame(newer->Lookup(Identity(3)), entry);
  EXPECT_FALSE(OpenOk(path, WithDecoders("jpeg 1"))->Lookup(Identity(1)));
  newer->Clear();
  EXPECT_EQ(newer->Stats().pictures, 0);
}

TEST(TallyStoreTest, DamagedFileIsSetAsideAndTheNextOpenWorks) {
  TempFolder dir;
  const fs::path path = dir / "tallies.sqlite";
  const test_support::Bytes garbage(8192, 0x5a);
  test_support::WriteBytes(path, garbage);
  TallyStore::Opened opened = TallyStore::Open(path);
  EXPECT_EQ(opened.status, TallyStore::OpenStatus::kSetAside);
  EXPECT_EQ(opened.set_aside, dir / "tallies.sqlite.damaged-1");
  EXPECT_EQ(test_support::ReadBytes(opened.set_aside), garbage);
  ASSERT_TRUE(opened.store);
  opened.store->Put(Identity(1), Entry(60, 100));
  opened.store.reset();
  ExpectSame(OpenOk(path)->Lookup(Identity(1)), Entry(60, 100));
  // A second damaged file takes the next free name.
  test_support::WriteBytes(path, garbage);
  EXPECT_EQ(TallyStore::Open(path).set_aside, dir / "tallies.sqlite.damaged-2");
}

// A connection of another process that holds `sql`'s lock until it goes.
class OtherConnection {
 public:
  OtherConnection(const fs::path& path, const char* sql) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  OtherConnection(const OtherConnection&) = delete;
  OtherConnection& operator=(const OtherConnection&) = delete;
  ~OtherConnection() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(TallyStoreTest, LockedDatabaseIsGivenUpWithinTheBusyTimeout) {
  TempFolder dir;
  const fs::path path = dir / "tallies.sqlite";
  TallyStore::Options options;
  options.busy_timeout_ms = 50;
  OpenOk(path, options)->Put(Identity(1), Entry(60, 100));
  {
    // Not even a reader gets past this lock.
    const OtherConnection other(
        path,
        "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
        " DELETE FROM pictures WHERE size < 0;");
    const TallyStore::Opened opened = TallyStore::Open(path, options);
    EXPECT_EQ(opened.status, TallyStore::OpenStatus::kLocked);
    EXPECT_FALSE(opened.store);
    EXPECT_NE(opened.reason, "");
  }
  // A store already open gives up on a writer that outlasts the timeout,
  // and from then on answers nothing; the file stays for the next run.
  const auto store = OpenOk(path, options);
  {
    const OtherConnection writer(path, "BEGIN IMMEDIATE");
    store->Put(Identity(2), Entry(60, 100));
    store->Flush();
  }
  EXPECT_NE(store->problem(), "");
  EXPECT_FALSE(store->Lookup(Identity(1)));
  ExpectSame(OpenOk(path, options)->Lookup(Identity(1)), Entry(60, 100));
}

// The children race to make the store, then on their rows and on shared ones.
TEST(TallyStoreTest, ProcessesWritingAtOnceLoseNothing) {
  TempFolder dir;
  const fs::path path = dir / "tallies.sqlite";
  constexpr int kChildren = 3;
  constexpr uint64_t kEach = 400;
  std::vector<pid_t> children;
  for (int child = 0; child < kChildren; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TallyStore::Options options;
      options.batch = 16;
      TallyStore::Opened opened = TallyStore::Open(path, options);
      if (!opened.store) {
        std::fprintf(stderr, "child: %s\n", opened.reason.c_str());
        _exit(2);
      }
      for (uint64_t i = 0; i < kEach; ++i) {
        // Each its own rows, and every child the shared ones 0..49.
        const uint64_t inode = i < 50 ? i : child * kEach + i;
        opened.store->Put(Identity(inode), Entry(60, 100));
      }
      opened.store->Flush();
      _exit(opened.store->problem().empty() ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const auto store = OpenOk(path);
  EXPECT_EQ(store->Stats().pictures, 50 + kChildren * (kEach - 50));
  EXPECT_EQ(store->Stats().steps, 2 * (50 + kChildren * (kEach - 50)));
  ExpectSame(store->Lookup(Identity(kEach * (kChildren - 1) + 77)),
             Entry(60, 100));
}

// Sets or, for nullptr, unsets a variable of the environment; returns what
// it was. The tests of this file run on one thread.
std::optional<std::string> SetEnvironment(const char* name, const char* value) {
  const char* old = std::getenv(name);
  std::optional<std::string> was;
  if (old != nullptr) was = old;
  if (value != nullptr) {
    ::setenv(name, value, 1);  // NOLINT(concurrency-mt-unsafe): one thread
  } else {
    ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
  }
  return was;
}

// The XDG rules: an absolute XDG_CACHE_HOME is the cache; an unset, empty
// or relative one is ignored for ~/.cache.
TEST(TallyStoreTest, PathFollowsTheXdgRules) {
  const std::optional<std::string> home =
      SetEnvironment("HOME", "/home/someone");
  const std::optional<std::string> xdg = SetEnvironment("XDG_CACHE_HOME", "");
  const struct {
    const char* xdg;
    const char* want;
  } cases[] = {
      {"/var/cache/me", "/var/cache/me/vesk/tallies.sqlite"},
      {"relative/cache", "/home/someone/.cache/vesk/tallies.sqlite"},
      {"", "/home/someone/.cache/vesk/tallies.sqlite"},
      {nullptr, "/home/someone/.cache/vesk/tallies.sqlite"},
  };
  for (const auto& c : cases) {
    SetEnvironment("XDG_CACHE_HOME", c.xdg);
    EXPECT_EQ(TallyStorePath(), fs::path(c.want)) << (c.xdg ? c.xdg : "unset");
  }
  SetEnvironment("HOME", home ? home->c_str() : nullptr);
  SetEnvironment("XDG_CACHE_HOME", xdg ? xdg->c_str() : nullptr);
}

}  // namespace
}  // namespace vesk
