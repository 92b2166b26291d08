// The settings store against files that are damaged, cut short or not files
// at all. Whatever lies there, start-up gets settings inside their ranges,
// the user is told once when anything was thrown away, nothing hangs, and the
// next save writes a whole, clean store.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "settings/stored_settings.h"
#include "tests/support/files.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = VESK_HARDENING_REGRESSIONS;

// The store's path is fixed at the first use of the store in a process, so
// every test process points the configuration folder at a folder of its own
// before any test runs.
fs::path& ConfigFolder() {
  static fs::path folder;
  return folder;
}

class ConfigEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    folder_.emplace("vesk-settings");
    ConfigFolder() = folder_->path();
    // NOLINTNEXTLINE(concurrency-mt-unsafe): before any test starts a thread
    setenv("XDG_CONFIG_HOME", folder_->path().c_str(), 1);
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::optional<test_support::TempFolder> folder_;
};
const auto* const kEnvironment =
    testing::AddGlobalTestEnvironment(new ConfigEnvironment);

fs::path StoreFile() { return ConfigFolder() / "Tamberlo File Checker.ini"; }

void ClearStore() {
  std::error_code ec;
  fs::remove_all(StoreFile(), ec);
}

void WriteStore(const std::string& bytes) {
  ClearStore();
  std::ofstream(StoreFile(), std::ios::binary) << bytes;
}

std::string ReadStore() {
  std::ifstream in(StoreFile(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void ExpectInRange(const RunSettings& s, const std::string& what) {
  for (int v : {s.skin_check, s.delete_source, s.banner_check,
                s.thumbnail_check, s.confirm_overwrite}) {
    EXPECT_TRUE(v >= 0 && v <= 2) << what;
  }
  EXPECT_TRUE(s.permit_level >= 5 && s.permit_level <= 20) << what;
  EXPECT_TRUE(s.determine_level >= 1 && s.determine_level <= 20) << what;
  EXPECT_TRUE(s.accuracy_level >= 1 && s.accuracy_level <= 40) << what;
  EXPECT_TRUE(s.thumbnail_level >= 1 && s.thumbnail_level <= 300) << what;
  EXPECT_TRUE(s.banner_level >= 15 && s.banner_level <= 50) << what;
}

bool IsDefault(const RunSettings& s) {
  const RunSettings d;
  return s.skin_check == d.skin_check && s.delete_source == d.delete_source &&
         s.banner_check == d.banner_check &&
         s.thumbnail_check == d.thumbnail_check &&
         s.confirm_overwrite == d.confirm_overwrite &&
         s.permit_level == d.permit_level &&
         s.determine_level == d.determine_level &&
         s.accuracy_level == d.accuracy_level &&
         s.thumbnail_level == d.thumbnail_level &&
         s.banner_level == d.banner_level &&
         s.move_non_skin == d.move_non_skin && s.destination_folder.empty() &&
         s.target_folder.empty();
}

// A full store as the program writes it, with values away from the defaults.
const char kGoodStore[] =
    "[Setting]\n"
    "Tamberlo Check=1\nFile Delete=1\nBanner Check=0\nSumnail Check=1\n"
    "OverWrite Check=0\nPermit Level=12\nDetermine Level=7\n"
    "Accuracy Level=20\nSumnail Level=150\nBanner Level=40\n"
    "Move Tamberlo=True\nShift Folder=/srv/out/\nObject Folder=/srv/in/\n";

// After any load, a save must leave a store that reads back the same
// settings, with every key present and nothing reset.
void ExpectSaveRewritesWhole(const StoredSettings& loaded,
                             const std::string& what) {
  ASSERT_FALSE(SaveStoredSettings(loaded.settings).has_value()) << what;
  ASSERT_TRUE(fs::is_regular_file(StoreFile())) << what;
  const std::string text = ReadStore();
  for (const char* key : kStoredSettingKeys) {
    // The INI writer escapes the blanks inside key names.
    std::string written;
    for (const char* c = key; *c; ++c)
      written += *c == ' ' ? "%20" : std::string(1, *c);
    EXPECT_NE(text.find("\n" + written + "="), std::string::npos)
        << what << ": " << key << " missing after the save";
  }
  const StoredSettings again = LoadStoredSettings();
  EXPECT_TRUE(again.reset_keys.empty()) << what;
  EXPECT_EQ(again.settings.permit_level, loaded.settings.permit_level) << what;
  EXPECT_EQ(again.settings.accuracy_level, loaded.settings.accuracy_level)
      << what;
  EXPECT_EQ(again.settings.move_non_skin, loaded.settings.move_non_skin)
      << what;
  EXPECT_EQ(again.settings.destination_folder,
            loaded.settings.destination_folder)
      << what;
}

std::string RandomBytes(unsigned seed, size_t n) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Files that hold no usable store at all: every setting takes its default
// and the user hears of it once.
TEST(SettingsStore, GarbageGivesDefaultsAndOneMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"random bytes", RandomBytes(1, 4096)},
      {"random bytes, small", RandomBytes(2, 40)},
      {"zeros", std::string(1000, '\0')},
      {"a picture",
       std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + RandomBytes(3, 500)},
      {"one endless line", std::string(1 << 20, 'x')},
  };
  for (const auto& [what, bytes] : cases) {
    WriteStore(bytes);
    const StoredSettings loaded = LoadStoredSettings();
    EXPECT_TRUE(IsDefault(loaded.settings)) << what;
    EXPECT_FALSE(loaded.reset_keys.empty()) << what << ": nobody was told";
    ExpectSaveRewritesWhole(loaded, what);
  }
}

// A store cut short anywhere: whatever survived is used if it is valid, the
// rest takes its defaults, and the store is whole again after the save.
TEST(SettingsStore, TruncatedStoreStaysInRange) {
  const std::string whole = kGoodStore;
  for (size_t n = 0; n <= whole.size(); ++n) {
    const std::string what = "cut at " + std::to_string(n);
    WriteStore(whole.substr(0, n));
    const StoredSettings loaded = LoadStoredSettings();
    ExpectInRange(loaded.settings, what);
    ExpectSaveRewritesWhole(loaded, what);
  }
  // A value cut to a shorter number that its control refuses is reset and
  // named: "Sumnail Level=150" cut to "Sumnail Level=" or "...=1" is either
  // reset or 1, never anything outside 1..300.
  WriteStore("[Setting]\nPermit Level=1");
  const StoredSettings cut = LoadStoredSettings();
  EXPECT_EQ(cut.settings.permit_level, 15);
  ASSERT_EQ(cut.reset_keys.size(), 1u);
  EXPECT_EQ(cut.reset_keys[0], "Permit Level");
}

// A store far larger than any the program writes is not read at all (one of
// 4 GB took 8.4 GB of memory): defaults and the message naming the store,
// even when it begins like a good store.
TEST(SettingsStore, HugeStoreIsNotRead) {
  const std::string good = kGoodStore;
  const std::pair<const char*, size_t> cases[] = {
      {"100 MB", size_t{100} << 20},
      {"just past the cap", (size_t{1} << 20) + 1},
  };
  for (const auto& [what, size] : cases) {
    WriteStore(good + std::string(size - good.size(), '\n'));
    ASSERT_EQ(fs::file_size(StoreFile()), size) << what;
    const StoredSettings loaded = LoadStoredSettings();
    EXPECT_TRUE(IsDefault(loaded.settings)) << what;
    EXPECT_EQ(loaded.reset_keys, std::vector<std::string>{StoreFile().string()})
        << what;
    ExpectSaveRewritesWhole(loaded, what);
  }
  // At the cap a store is still read.
  WriteStore(good + std::string((size_t{1} << 20) - good.size(), '\n'));
  const StoredSettings loaded = LoadStoredSettings();
  EXPECT_TRUE(loaded.reset_keys.empty());
  EXPECT_EQ(loaded.settings.permit_level, 12);
}

// Values that do not convert or lie outside their controls' ranges: those
// keys reset and named in row order, the others kept.
TEST(SettingsStore, BadValuesResetByName) {
  WriteStore(
      "[Setting]\nTamberlo Check=3\nPermit Level=abc\nDetermine Level=7\n"
      "Accuracy Level=99999999999999999999\nSumnail Level=-0\n"
      "Banner Level=\xFF\xFE\nMove Tamberlo=maybe\nShift Folder=/x/\n");
  const StoredSettings loaded = LoadStoredSettings();
  EXPECT_EQ(loaded.settings.determine_level, 7);
  EXPECT_EQ(loaded.settings.destination_folder, "/x/");
  ExpectInRange(loaded.settings, "bad values");
  const std::vector<std::string> expected = {"Tamberlo Check", "Permit Level",
                                             "Accuracy Level", "Sumnail Level",
                                             "Banner Level",   "Move Tamberlo"};
  EXPECT_EQ(loaded.reset_keys, expected);
  ExpectSaveRewritesWhole(loaded, "bad values");
}

// Runs LoadStoredSettings in a child under an alarm: a store that blocks the
// reader must not freeze the program's start.
enum class LoadResult { kDefaultsWithMessage, kOther, kHang, kCrash };

void PrintTo(LoadResult r, std::ostream* os) {
  const char* names[] = {"defaults with a message",
                         "no message or not defaults", "hang", "crash"};
  *os << names[static_cast<int>(r)];
}

LoadResult LoadInChild() {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    const StoredSettings loaded = LoadStoredSettings();
    _exit(IsDefault(loaded.settings) && !loaded.reset_keys.empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) {
    return WTERMSIG(status) == SIGALRM ? LoadResult::kHang : LoadResult::kCrash;
  }
  return WEXITSTATUS(status) == 0 ? LoadResult::kDefaultsWithMessage
                                  : LoadResult::kOther;
}

// Stores that cannot be read as a file. Permission bits stop nothing for
// root, so the unreadable stores are things that no open can read.
TEST(SettingsStore, UnreadableStoreGivesDefaultsAndOneMessage) {
  struct Case {
    const char* what;
    void (*make)();
  };
  const Case cases[] = {
      {"a folder", [] { fs::create_directory(StoreFile()); }},
      {"a folder holding files",
       [] {
         fs::create_directories(StoreFile() / "sub");
         std::ofstream(StoreFile() / "x") << "[Setting]\n";
       }},
      {"a named pipe", [] { ASSERT_EQ(mkfifo(StoreFile().c_str(), 0600), 0); }},
      {"a link to itself",
       [] { fs::create_symlink(StoreFile().filename(), StoreFile()); }},
  };
  for (const Case& c : cases) {
    ClearStore();
    c.make();
    EXPECT_EQ(LoadInChild(), LoadResult::kDefaultsWithMessage) << c.what;
    // The save must not crash whatever lies there.
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(20);
      SaveStoredSettings(RunSettings{});
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << c.what << ": the save crashed or hung";
  }
  ClearStore();
}

// Inputs the fuzzer found; each must load in range and save cleanly.
TEST(SettingsStore, RegressionFiles) {
  const fs::path folder = kRegressions / "settings";
  if (!fs::is_directory(folder)) return;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() == "README.md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    WriteStore(std::string(std::istreambuf_iterator<char>(in), {}));
    const StoredSettings loaded = LoadStoredSettings();
    ExpectInRange(loaded.settings, entry.path().string());
    ExpectSaveRewritesWhole(loaded, entry.path().string());
  }
}

}  // namespace
}  // namespace vesk
