#include "settings/stored_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "tests/support/files.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Points the per-user store at a folder of this test alone.
class StoredSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.path();
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }

  fs::path StoreFile() const {
    EXPECT_EQ(StoredSettingsPath(),
              (dir_ / "Tamberlo File Checker.ini").string());
    return dir_ / "Tamberlo File Checker.ini";
  }

  void WriteStore(const std::string& text) {
    std::ofstream(StoreFile(), std::ios::binary) << text;
  }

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
  SaveStoredSettings(in);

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
  SaveStoredSettings(RunSettings{});
  EXPECT_TRUE(LoadStoredSettings().reset_keys.empty());
  std::ifstream file(StoreFile());
  std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(text.find("Other"), std::string::npos);
}

}  // namespace
}  // namespace vesk
