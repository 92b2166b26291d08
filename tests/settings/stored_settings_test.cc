#include "settings/stored_settings.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "tests/support/files.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Points the per-user store at a folder of this test alone.
class StoredSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the store starts no thread
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }

  fs::path StoreFile() const {
    EXPECT_EQ(StoredSettingsPath(),
              (dir_ / "Tamberlo File Checker.ini").string());
    return dir_ / "Tamberlo File Checker.ini";
  }

  // A hand edit as a person makes it, seconds apart: the settings library
  // keeps what it read of a file for as long as its size and modification
  // time stay the same, and two edits of one length within one tick of the
  // file system's clock would otherwise read as the first.
  void WriteStore(const std::string& text) {
    std::ofstream(StoreFile(), std::ios::binary) << text;
    edited_ += std::chrono::seconds(1);
    fs::last_write_time(StoreFile(), edited_);
  }

  fs::file_time_type edited_ = fs::file_time_type::clock::now();

  test_support::TempFolder folder_{"vesk-settings"};
  fs::path dir_;
};

TEST_F(StoredSettingsTest, EmptyStoreGivesDefaults) {
  const StoredSettings s = LoadStoredSettings();
  EXPECT_TRUE(s.reset_keys.empty());
  EXPECT_EQ(s.settings.skin_check, 1);
  EXPECT_EQ(s.settings.delete_source, 0);
  EXPECT_EQ(s.settings.banner_check, 1);
  EXPECT_EQ(s.settings.thumbnail_check, 1);
  EXPECT_EQ(s.settings.confirm_overwrite, 0);
  EXPECT_EQ(s.settings.permit_level, 15);
  EXPECT_EQ(s.settings.determine_level, 5);
  EXPECT_EQ(s.settings.accuracy_level, 10);
  EXPECT_EQ(s.settings.thumbnail_level, 100);
  EXPECT_EQ(s.settings.banner_level, 30);
  EXPECT_FALSE(s.settings.move_non_skin);
  EXPECT_EQ(s.settings.destination_folder, "");
  EXPECT_EQ(s.settings.target_folder, "");
}

TEST_F(StoredSettingsTest, SaveThenLoadKeepsEveryValue) {
  RunSettings in;
  in.skin_check = 2;
  in.delete_source = 1;
  in.banner_check = 0;
  in.thumbnail_check = 2;
  in.confirm_overwrite = 1;
  in.permit_level = 12;
  in.determine_level = 20;
  in.accuracy_level = 1;
  in.thumbnail_level = 300;
  in.banner_level = 15;
  in.move_non_skin = true;
  in.destination_folder = "/tmp/out, with comma/写真/";
  in.target_folder = "";
  ASSERT_FALSE(SaveStoredSettings(in).has_value());

  std::ifstream file(StoreFile());
  std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find("[Setting]"), std::string::npos);
  EXPECT_NE(text.find("Permit%20Level=12"), std::string::npos);
  EXPECT_NE(text.find("Move%20Tamberlo=True"), std::string::npos);

  const StoredSettings out = LoadStoredSettings();
  EXPECT_TRUE(out.reset_keys.empty());
  EXPECT_EQ(out.settings.skin_check, 2);
  EXPECT_EQ(out.settings.delete_source, 1);
  EXPECT_EQ(out.settings.banner_check, 0);
  EXPECT_EQ(out.settings.thumbnail_check, 2);
  EXPECT_EQ(out.settings.confirm_overwrite, 1);
  EXPECT_EQ(out.settings.permit_level, 12);
  EXPECT_EQ(out.settings.determine_level, 20);
  EXPECT_EQ(out.settings.accuracy_level, 1);
  EXPECT_EQ(out.settings.thumbnail_level, 300);
  EXPECT_EQ(out.settings.banner_level, 15);
  EXPECT_TRUE(out.settings.move_non_skin);
  EXPECT_EQ(out.settings.destination_folder, in.destination_folder);
  EXPECT_EQ(out.settings.target_folder, "");
}

TEST_F(StoredSettingsTest, UnusableTextsTakeTheirDefaultAndAreNamed) {
  WriteStore(
      "[Setting]\n"
      "Tamberlo%20Check=3\n"
      "File%20Delete=1\n"
      "Permit%20Level=3\n"
      "Determine%20Level=7\n"
      "Accuracy%20Level=abc\n"
      "Sumnail%20Level=\n"
      "Banner%20Level=99999\n"
      "Move%20Tamberlo=yes\n"
      "Object%20Folder=/pics\n");
  const StoredSettings s = LoadStoredSettings();
  EXPECT_EQ(s.reset_keys,
            (std::vector<std::string>{"Tamberlo Check", "Permit Level",
                                      "Accuracy Level", "Sumnail Level",
                                      "Banner Level", "Move Tamberlo"}));
  EXPECT_EQ(s.settings.skin_check, 1);
  EXPECT_EQ(s.settings.delete_source, 1);
  EXPECT_EQ(s.settings.permit_level, 15);
  EXPECT_EQ(s.settings.determine_level, 7);
  EXPECT_EQ(s.settings.accuracy_level, 10);
  EXPECT_EQ(s.settings.thumbnail_level, 100);
  EXPECT_EQ(s.settings.banner_level, 30);
  EXPECT_FALSE(s.settings.move_non_skin);
  EXPECT_EQ(s.settings.target_folder, "/pics");
}

TEST_F(StoredSettingsTest, TruthValues) {
  struct Case {
    const char* text;
    bool ok;
    bool value;
  } cases[] = {{"True", true, true}, {"false", true, false},
               {"TRUE", true, true}, {"0", true, false},
               {"-1", true, true},   {"2.5", true, true},
               {"", false, false},   {"yes", false, false}};
  for (const Case& c : cases) {
    bool value = !c.value;
    EXPECT_EQ(StoredTextToBool(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST_F(StoredSettingsTest, Integers) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {{"15", true, 15},         {" 7 ", true, 7},
               {"-32768", true, -32768}, {"32767", true, 32767},
               {"32768", false, 0},      {"", false, 0},
               {"1.5", false, 0},        {"abc", false, 0}};
  for (const Case& c : cases) {
    int value = -1;
    EXPECT_EQ(StoredTextToInt(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST_F(StoredSettingsTest, UnusableStoreGivesDefaultsWithOneNote) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"a folder", [&] { fs::create_directories(StoreFile()); }},
      {"a named pipe",
       [&] { ASSERT_EQ(::mkfifo(StoreFile().c_str(), 0600), 0); }},
      {"no INI at all", [&] { WriteStore(std::string(300, '\0') + "junk"); }},
      {"another program's INI",
       [&] { WriteStore("[Other]\nPermit%20Level=7\n"); }},
  };
  for (const auto& [what, make] : cases) {
    fs::remove_all(StoreFile());
    make();
    const StoredSettings s = LoadStoredSettings();
    EXPECT_EQ(s.reset_keys, std::vector<std::string>{StoreFile().string()})
        << what;
    EXPECT_EQ(s.settings.permit_level, 15) << what;
  }
  // A save replaces a damaged file with a whole store.
  EXPECT_FALSE(SaveStoredSettings(RunSettings{}).has_value());
  EXPECT_TRUE(LoadStoredSettings().reset_keys.empty());
  std::ifstream file(StoreFile());
  std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(text.find("Other"), std::string::npos);
}

// A folder text edited by hand is used only when the store reads it back as
// it was written; one that the INI reader would alter (backslashes, quotes,
// commas, ";") is reset and named instead of silently becoming another
// folder. The program's own escaped forms read back as they were meant.
TEST_F(StoredSettingsTest, HandEditedFolderTextsAreUsedOnlyAsWritten) {
  struct Case {
    const char* line;  // the text after "Shift Folder="
    const char* kept;  // nullptr: reset and named
  };
  const Case cases[] = {
      {"/srv/写真/", "/srv/写真/"},
      {"  /srv/out/  ", "/srv/out/"},  // blanks around "=" are the INI's own
      {"/a=b/", "/a=b/"},
      {"", ""},
      {R"(C:\photos\new)", nullptr},
      {"/a,b/", nullptr},
      {R"("/quoted/")", nullptr},
      {R"(/a"b/)", nullptr},
      {"/a;b/", nullptr},
      {"@Invalid()", nullptr},
      {R"(/trailing\)", nullptr},
      // As the program writes them.
      {R"("/a, b/")", "/a, b/"},
      {R"(/x\\y/)", R"(/x\y/)"},
  };
  for (const Case& c : cases) {
    WriteStore(std::string("[Setting]\nPermit Level=12\nObject Folder=/in/\n"
                           "Shift Folder=") +
               c.line + "\n");
    const StoredSettings s = LoadStoredSettings();
    EXPECT_EQ(s.settings.permit_level, 12) << c.line;
    EXPECT_EQ(s.settings.target_folder, "/in/") << c.line;
    if (c.kept != nullptr) {
      EXPECT_TRUE(s.reset_keys.empty()) << c.line;
      EXPECT_EQ(s.settings.destination_folder, c.kept) << c.line;
    } else {
      EXPECT_EQ(s.reset_keys, std::vector<std::string>{"Shift Folder"})
          << c.line;
      EXPECT_EQ(s.settings.destination_folder, "") << c.line;
    }
  }
  // Both folder texts, named in row order after the other keys.
  WriteStore(
      "[Setting]\nObject Folder=/a,b\nPermit Level=99\n"
      "Shift Folder=C:\\out\n");
  EXPECT_EQ(LoadStoredSettings().reset_keys,
            (std::vector<std::string>{"Permit Level", "Shift Folder",
                                      "Object Folder"}));
}

// Whatever a folder text holds, the program's own store gives it back.
TEST_F(StoredSettingsTest, EveryFolderTextSurvivesASave) {
  const char* texts[] = {
      R"(C:\photos\new)",
      "/a,b/",
      "/a;b/",
      R"("/quoted/")",
      R"(/a"b/)",
      "/a=b/",
      " /lead/",
      "/end/ ",
      "@Invalid()",
      "/tab\tx/",
      "/line\nfeed/",
      "/写真/#1",
      "%20/",
      "[Setting]",
      "/a\\",
  };
  for (const char* text : texts) {
    RunSettings in;
    in.destination_folder = text;
    in.target_folder = std::string(text) + "in";
    ASSERT_FALSE(SaveStoredSettings(in).has_value()) << text;
    const StoredSettings out = LoadStoredSettings();
    EXPECT_TRUE(out.reset_keys.empty()) << text;
    EXPECT_EQ(out.settings.destination_folder, in.destination_folder) << text;
    EXPECT_EQ(out.settings.target_folder, in.target_folder) << text;
  }
}

// A save that cannot be made reports why, and leaves the store that was
// there as it was. Each case runs in a child, which may take a file size
// limit or a mount namespace of its own; a child that cannot make its case
// exits with kCannotMake.
constexpr int kCannotMake = 200;
constexpr int kStoreChanged = 201;

TEST_F(StoredSettingsTest, SaveThatFailsIsReported) {
  const std::string old_store = "[Setting]\nPermit%20Level=7\n";
  RunSettings changed;
  changed.permit_level = 12;
  // Mounts a small file system of its own over the store's folder.
  auto own_mount = [&](const char* options) {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options) == 0;
  };
  struct Case {
    const char* what;
    std::function<bool()> make;  // in the child, after the old store
    int number;
  };
  const Case cases[] = {
      {"a folder holding a file in the store's place",
       [&] {
         fs::remove(StoreFile());
         fs::create_directories(StoreFile() / "inside");
         return true;
       },
       err::kPathFileAccess},
      {"a file size limit",
       [&] {
         const rlimit limit{0, 0};
         return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR &&
                ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
       },
       err::kPathFileAccess},
      {"a full disk",
       [&] {
         if (!own_mount("size=64k")) return false;
         WriteStore(old_store);
         std::ofstream filler(dir_ / "filler", std::ios::binary);
         const std::string block(4096, 'x');
         const auto size = static_cast<std::streamsize>(block.size());
         for (int i = 0; i < 64 && filler.write(block.data(), size); ++i) {
           filler.flush();
         }
         return true;
       },
       err::kDiskFull},
      {"a read-only file system",
       [&] {
         if (!own_mount("size=64k")) return false;
         WriteStore(old_store);
         return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                        nullptr) == 0;
       },
       err::kPermissionDenied},
      {"a configuration folder that is a file",
       [&] {
         std::ofstream(dir_ / "file") << "x";
         // NOLINTNEXTLINE(concurrency-mt-unsafe): the store starts no thread
         ::setenv("XDG_CONFIG_HOME", (dir_ / "file").c_str(), 1);
         return true;
       },
       err::kPathNotFound},
  };
  for (const Case& c : cases) {
    fs::remove_all(StoreFile());
    WriteStore(old_store);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(20);
      if (!c.make()) ::_exit(kCannotMake);
      const fs::path store = StoredSettingsPath();
      auto contents = [&] {
        std::error_code ec;
        if (!fs::is_regular_file(store, ec)) return std::string("not a file");
        std::ifstream in(store, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      };
      const std::string before = contents();
      const std::optional<Failure> failure = SaveStoredSettings(changed);
      if (!failure) ::_exit(0);
      const std::string after = contents();
      if (after != before) ::_exit(kStoreChanged);
      if (SaveFailureText(*failure).find("設定を保存できませんでした") ==
          std::string::npos) {
        ::_exit(kStoreChanged + 1);
      }
      ::_exit(failure->number);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.what << ": crashed or hung";
    if (WEXITSTATUS(status) == kCannotMake) {
      std::cout << "[ SKIPPED  ] " << c.what
                << ": no file system of its own can be mounted here\n";
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), c.number) << c.what;
  }
}

}  // namespace
}  // namespace vesk
