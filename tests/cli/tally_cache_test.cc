// The store of tallies changes nothing a run gives: on a table of trees,
// the report lines, the summary and the destination of a first (cold) run,
// of runs that find every picture in the store (warm), and of warm runs at
// other settings are byte for byte those of the same runs with --no-cache.
// A store that is damaged or held by another program costs the run its
// savings, never its result, and never hangs it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/run/scripted_host.h"
#include "tests/support/test_data.h"

namespace vesk {
namespace {

using testing::WriteBanner;
using testing::WriteBmp;
using testing::WriteNonSkin;
using testing::WriteSkin;
using testing::WriteText;
using testing::WriteThumbnail;

// What a run gives that the store must not change.
struct Given {
  int status = -1;
  std::string report;
  std::string summary;  // without its last line, the time taken
  std::map<std::string, std::string> destination;  // relative path: bytes

  bool operator==(const Given&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Given& given) {
  out << "status " << given.status << "\n" << given.report << given.summary;
  for (const auto& [name, bytes] : given.destination) {
    out << name << " (" << bytes.size() << " bytes)\n";
  }
  return out;
}

std::string WithoutTime(const std::string& summary) {
  return summary.substr(0, summary.rfind("処理時間"));
}

class TallyCacheTest : public CliTest {
 protected:
  fs::path Store() const { return root_ / "cache" / "vesk" / "tallies.sqlite"; }

  // One run of `options` over the target into `destination`.
  Given RunOf(const std::vector<std::string>& options,
              const fs::path& destination, std::string* err = nullptr) {
    const std::string report = (root_ / "report.jsonl").string();
    std::vector<std::string> args = {"--jobs", "3", "--report", report};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(In());
    args.push_back(destination.string());
    const CliRun run = Run(args);
    if (err != nullptr) *err = run.err;
    Given given;
    given.status = run.status;
    given.report = ReadAll(report);
    given.summary = WithoutTime(run.out);
    std::error_code ec;
    if (fs::is_directory(destination, ec)) {
      for (const auto& e : fs::recursive_directory_iterator(destination)) {
        if (!e.is_regular_file()) continue;
        given.destination[fs::relative(e.path(), destination).string()] =
            ReadAll(e.path());
      }
    }
    return given;
  }

  static std::vector<std::string> With(std::vector<std::string> options,
                                       const std::string& more) {
    options.push_back(more);
    return options;
  }
};

using TreeMaker =
    std::function<fs::path(const fs::path& in, const fs::path& root)>;

// A tree of every verdict: pictures of every kind the rule tells apart,
// photographs whose skin share moves with the levels, and files that fail
// in every way a store keeps or does not keep.
fs::path MixedTree(const fs::path& in, const fs::path& root) {
  fs::create_directories(in / "a");
  fs::create_directories(in / "b");
  WriteSkin(in / "a" / "skin.bmp");
  WriteNonSkin(in / "a" / "grey.bmp");
  WriteBanner(in / "a" / "banner.bmp");
  WriteThumbnail(in / "a" / "small.bmp");
  WriteBmp(in / "a" / "tall.bmp", 60, 400, 220, 170, 140);
  const fs::path data = test_support::TestData();
  for (const char* name :
       {"testorig.jpg", "testimgint.jpg", "testimgari.jpg", "monkey12.jpg"}) {
    fs::copy_file(data / "jpeg" / name, in / "b" / name);
  }
  // Cut short, named as another format, not a picture, empty.
  const std::string whole = ReadAll(data / "jpeg" / "testorig.jpg");
  WriteText(in / "b" / "cut.jpg", whole.substr(0, whole.size() / 2));
  fs::copy_file(data / "jpeg" / "shira_bird8.bmp", in / "b" / "bird.bmp");
  for (const auto& e : fs::directory_iterator(data / "tiff")) {
    if (e.path().extension() == ".tiff") {
      fs::copy_file(e.path(), in / "b" / "tiff_named.jpg");
      break;
    }
  }
  WriteText(in / "b" / "page.jpg", "<html></html>\n");
  WriteText(in / "b" / "empty.bmp", "");
  return root / "out";
}

// The destination inside the target, after a folder it is listed behind:
// a real run meets its own copies there, a dry run the pictures it would
// have placed.
fs::path InsideTree(const fs::path& in, const fs::path& root) {
  (void)root;
  fs::create_directories(in / "a");
  fs::create_directories(in / "m");
  WriteSkin(in / "a" / "one.bmp");
  WriteBmp(in / "a" / "two.bmp", 170, 120, 220, 170, 140);
  WriteNonSkin(in / "a" / "three.bmp");
  WriteSkin(in / "m" / "one.bmp");  // identical to a's: in place already
  return in / "m";
}

TEST_F(TallyCacheTest, WarmRunsGiveWhatRunsWithoutTheStoreGive) {
  VESK_REQUIRE_TEST_DATA();
  const std::vector<std::vector<std::string>> settings = {
      {},
      {"--permit", "8"},
      {"--permit", "20"},
      {"--determine", "15"},
      {"--accuracy", "3"},
      {"--thumbnail", "200"},
      {"--banner", "15"},
      {"--no-banner-check", "--no-thumbnail-check"},
      {"--no-skin-check"},
      {"--move-non-skin"},
      {"--formats", "all"},
  };
  const struct {
    const char* what;
    TreeMaker make;
  } trees[] = {{"mixed", MixedTree}, {"destination inside", InsideTree}};
  for (const auto& tree : trees) {
    SCOPED_TRACE(tree.what);
    fs::remove_all(root_ / "in");
    fs::remove_all(root_ / "cache");
    fs::create_directories(root_ / "in");
    const fs::path out = tree.make(root_ / "in", root_);
    std::vector<Given> plain;
    plain.reserve(settings.size());
    for (const std::vector<std::string>& s : settings) {
      plain.push_back(RunOf(With(With(s, "--dry-run"), "--no-cache"), out));
    }
    EXPECT_FALSE(fs::exists(Store())) << "--no-cache made the store";
    // Cold, warm, then each setting twice: the first of an AccuracyLevel
    // not read before decodes, the second finds it too.
    for (const int round : {0, 1, 2}) {
      for (size_t i = 0; i < settings.size(); ++i) {
        if (round == 0 && i > 0) break;
        SCOPED_TRACE("round " + std::to_string(round) + ", setting " +
                     std::to_string(i));
        EXPECT_EQ(RunOf(With(settings[i], "--dry-run"), out), plain[i]);
      }
    }
    EXPECT_TRUE(fs::exists(Store()));
    // A real run from a warm store against one without it, each on the
    // tree as made: the same lines, summary and destination.
    const Given warm = RunOf({}, out);
    fs::remove_all(root_ / "in");
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "in");
    tree.make(root_ / "in", root_);
    EXPECT_EQ(warm, RunOf({"--no-cache"}, out));
    EXPECT_FALSE(warm.destination.empty());
    fs::remove_all(root_ / "out");
  }
}

// Keeps in the store's own file the inode of every row a run rewrites, as
// a watcher beside it: a row taken from the store is never rewritten.
void WatchRewrites(const fs::path& store) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "CREATE TABLE rewritten(inode INTEGER);"
                         "CREATE TRIGGER watch AFTER UPDATE ON pictures"
                         " BEGIN INSERT INTO rewritten VALUES(new.inode); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The names in `in` of the rows rewritten since the last call.
std::vector<std::string> TakeRewrites(const fs::path& store,
                                      const fs::path& in) {
  std::map<int64_t, std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(in)) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0) {
      names[static_cast<int64_t>(st.st_ino)] = e.path().filename().string();
    }
  }
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* rows = nullptr;
  sqlite3_prepare_v2(db, "SELECT DISTINCT inode FROM rewritten", -1, &rows,
                     nullptr);
  std::vector<std::string> out;
  while (rows != nullptr && sqlite3_step(rows) == SQLITE_ROW) {
    out.push_back(names[sqlite3_column_int64(rows, 0)]);
  }
  sqlite3_finalize(rows);
  sqlite3_exec(db, "DELETE FROM rewritten", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::sort(out.begin(), out.end());
  return out;
}

// A PNG, which only a run with PNG among its formats reads.
void WritePng(const fs::path& path) {
  static constexpr char kPng[] =
      "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00"
      "\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00\x00\x00\xFD\xD4\x9A\x73\x00"
      "\x00\x00\x10\x49\x44\x41\x54\x78\x9C\x63\xB8\xB3\xAA\x07\x88\x18\x20"
      "\x14\x00\x3B\x46\x08\x49\xA7\x4B\x0F\x14\x00\x00\x00\x00\x49\x45\x4E"
      "\x44\xAE\x42\x60\x82";
  WriteText(path, std::string(kPng, sizeof kPng - 1));
}

// Runs with all formats and default runs take turns on one store: each
// gives what it gives without the store, and neither rewrites what the
// other kept of a picture both read with the same reader (the JPEGs and
// BMPs); only the files whose reading the formats change are decoded again.
TEST_F(TallyCacheTest, RunsWithOtherFormatsKeepEachOthersEntries) {
  VESK_REQUIRE_TEST_DATA();
  const fs::path out = MixedTree(root_ / "in", root_);
  WritePng(root_ / "in" / "b" / "png_named.jpg");
  const std::vector<std::string> all = {"--formats", "all", "--dry-run"};
  const std::vector<std::string> plain = {"--dry-run"};
  const Given all_alone = RunOf(With(all, "--no-cache"), out);
  const Given plain_alone = RunOf(With(plain, "--no-cache"), out);
  EXPECT_EQ(RunOf(all, out), all_alone);
  WatchRewrites(Store());
  const std::vector<std::string> changed = {"png_named.jpg", "tiff_named.jpg"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(RunOf(plain, out), plain_alone);
    EXPECT_EQ(TakeRewrites(Store(), root_ / "in"), changed);
    EXPECT_EQ(RunOf(all, out), all_alone);
    EXPECT_EQ(TakeRewrites(Store(), root_ / "in"), changed);
  }
}

// The stored setting turns the store off as --no-cache does.
TEST_F(TallyCacheTest, StoredSettingTurnsTheStoreOff) {
  WriteSkin(root_ / "in" / "a.bmp");
  fs::create_directories(root_ / "config");
  WriteText(root_ / "config" / "Tamberlo File Checker.ini",
            "[Extra]\nTally Cache=0\n");
  EXPECT_EQ(RunOf({"--dry-run"}, root_ / "out").status, 0);
  EXPECT_FALSE(fs::exists(Store()));
  WriteText(root_ / "config" / "Tamberlo File Checker.ini",
            "[Extra]\nTally Cache=1\n");
  EXPECT_EQ(RunOf({"--dry-run"}, root_ / "out").status, 0);
  EXPECT_TRUE(fs::exists(Store()));
}

// Holds the store with `sql` from a connection of its own until it goes,
// as another program would.
class Holder {
 public:
  Holder(const fs::path& path, const char* sql) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(TallyCacheTest, UnusableStoreIsSaidAndTheRunGoesOn) {
  WriteSkin(root_ / "in" / "a.bmp");
  WriteNonSkin(root_ / "in" / "b.bmp");
  WriteText(root_ / "in" / "c.jpg");
  const fs::path out = root_ / "out";
  const Given plain = RunOf({"--dry-run", "--no-cache"}, out);
  const struct {
    const char* what;
    // Makes the store unusable and holds it so while the run goes on.
    std::function<std::unique_ptr<Holder>(const fs::path&)> spoil;
    const char* said;
  } cases[] = {
      {"damaged",
       [](const fs::path& store) {
         WriteText(store, std::string(8192, 'x'));
         return nullptr;
       },
       "was damaged"},
      {"locked against every reader",
       [](const fs::path& store) {
         return std::make_unique<Holder>(
             store,
             "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
             " DELETE FROM pictures WHERE size < 0;");
       },
       "running without the tally store"},
      {"locked against writers",
       [](const fs::path& store) {
         return std::make_unique<Holder>(store, "BEGIN IMMEDIATE");
       },
       "was given up on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_ / "cache");
    // A store there, with the pictures in it once more.
    ASSERT_EQ(RunOf({"--dry-run"}, out), plain);
    // The pictures changed since: the run must write what it decodes.
    for (const char* name : {"a.bmp", "b.bmp"}) {
      fs::last_write_time(
          root_ / "in" / name,
          fs::last_write_time(root_ / "in" / name) + std::chrono::seconds(1));
    }
    const std::unique_ptr<Holder> holder = c.spoil(Store());
    std::string err;
    EXPECT_EQ(RunOf({"--dry-run"}, out, &err), plain);
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    // Only a damaged file is moved out of the way, for the next run.
    EXPECT_EQ(fs::exists(Store().string() + ".damaged-1"),
              std::string(c.what) == "damaged");
  }
}

}  // namespace
}  // namespace vesk
