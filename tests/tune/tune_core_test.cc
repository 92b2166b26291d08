// The tuning window's core without a window: the fewest-wrong search, the
// store written by 設定を保存 as the main window reads it back, the marks
// kept between starts, the export's lines, and what the pass keeps in the
// store of tallies.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QSettings>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "explain/marks_file.h"
#include "settings/stored_settings.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/files.h"
#include "tune/export.h"
#include "tune/judged_list.h"
#include "tune/level_search.h"
#include "tune/marks_store.h"
#include "tune/pass_store.h"

namespace vesk::tune {
namespace {

namespace fs = std::filesystem;

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vesk_tune_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config");
    // Set before the test starts its pass; each pass joins its threads when
    // it ends, so none runs here.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A judged picture of 1000 samples whose skin share in permille at
// PermitLevel 5 + k is shares[k] (a share held from a level on repeats).
TunePicture WithShares(std::vector<int> shares) {
  TunePicture p;
  p.name = "p.jpg";
  p.judged = true;
  p.data.loaded = true;
  p.data.width = 500;
  p.data.height = 200;  // 50 x 20 samples at step 10
  p.data.accuracy_level = 10;
  p.data.samples = 1000;
  for (int k = 0; k < kPermitLevelCount; ++k) {
    p.data.skin[k] = shares[std::min<size_t>(k, shares.size() - 1)];
  }
  return p;
}

ClassifySettings At(int permit, int determine) {
  ClassifySettings s;
  s.permit_level = permit;
  s.determine_level = determine;
  return s;
}

// Marked shares, the current levels and the levels the search must give.
TEST(FewestWrong, TableOfMarkedShares) {
  // Share rises with the level: 0 % up to level 9, then 3 %, then from
  // level 13 on 12 %.
  const TunePicture rising = WithShares({0, 0, 0, 0, 0, 30, 30, 30, 30, 120});
  const TunePicture flat_low = WithShares({20});    // 2 % at every level
  const TunePicture flat_high = WithShares({150});  // 15 % at every level
  struct Case {
    const char* what;
    std::vector<MarkedPicture> marked;
    ClassifySettings current;
    LevelChoice want;
  };
  const std::vector<Case> cases = {
      {"already right: the current levels stay",
       {{flat_high, Mark::kSkin}, {flat_low, Mark::kNotSkin}},
       At(15, 5),
       {15, 5, 0}},
      {"DetermineLevel must drop below 2 %: the nearest is 1",
       {{flat_low, Mark::kSkin}},
       At(15, 5),
       {15, 1, 0}},
      {"above 15 %: nothing passes; nearest is 15",
       {{flat_high, Mark::kNotSkin}},
       At(12, 8),
       {12, 15, 0}},
      // Skin from level 10 at 3 % or from level 14 at 12 %: (12, 2) and
      // (14, 4) are both two steps from (12, 4); the one that leaves
      // PermitLevel alone wins.
      {"tie in steps: fewer steps of PermitLevel wins",
       {{rising, Mark::kSkin}},
       At(12, 4),
       {12, 2, 0}},
      // 5 % marked skin and 6 % marked not skin: at DetermineLevel 5 both
      // are wrong, at 4 and at 6 one is; the lower of the two wins.
      {"tie in every step: the lower level wins",
       {{WithShares({50}), Mark::kSkin}, {WithShares({60}), Mark::kNotSkin}},
       At(15, 5),
       {15, 4, 1}},
      {"contradicting marks: one stays wrong whatever the levels",
       {{flat_high, Mark::kSkin},
        {flat_high, Mark::kNotSkin},
        {flat_low, Mark::kNotSkin}},
       At(15, 5),
       {15, 5, 1}},
      {"a picture in error is never selected: marked skin it is wrong",
       {{TunePicture{0, "e.jpg", true, PictureData{}}, Mark::kSkin},
        {flat_low, Mark::kSkin}},
       At(15, 5),
       {15, 1, 1}},
  };
  for (const Case& c : cases) {
    const LevelChoice got = FindFewestWrong(c.marked, c.current);
    EXPECT_EQ(got.permit_level, c.want.permit_level) << c.what;
    EXPECT_EQ(got.determine_level, c.want.determine_level) << c.what;
    EXPECT_EQ(got.wrong, c.want.wrong) << c.what;
    ClassifySettings chosen = c.current;
    chosen.permit_level = got.permit_level;
    chosen.determine_level = got.determine_level;
    EXPECT_EQ(WrongMarks(c.marked, chosen), got.wrong) << c.what;
  }
}

using SaveSettingsTest = TempFolder;

// The eight values of the configuration frame come back from the main
// window's loader as written; every other key, and a section of another
// program, stay as they were, and a key that was missing stays missing.
TEST(PassStore, KeepsWhatTheBytesDecideAndGivesItBackAtItsStep) {
  // A decode's data comes back from its entry as it was, at its own step
  // and with its own readers only; an error the first bytes decide holds at
  // every step; an error that may depend on the step's route, or of the
  // moment, is never kept.
  const uint32_t readers = ReaderBits(LoadLimits{}.kinds);
  PictureData loaded = WithShares({100, 300, 700}).data;
  loaded.file_bytes = 4321;
  loaded.embedded_preview = true;
  const std::optional<TallyEntry> kept = EntryOfData(loaded, readers);
  ASSERT_TRUE(kept.has_value());
  const std::optional<PictureData> back =
      DataFromEntry(*kept, 10, readers, 4321);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->loaded);
  EXPECT_TRUE(back->embedded_preview);
  EXPECT_EQ(back->file_bytes, 4321);
  EXPECT_EQ(back->width, 500);
  EXPECT_EQ(back->height, 200);
  EXPECT_EQ(back->accuracy_level, 10);
  EXPECT_EQ(back->samples, 1000);
  EXPECT_EQ(back->skin, loaded.skin);
  EXPECT_FALSE(back->load_error.has_value());
  EXPECT_FALSE(DataFromEntry(*kept, 9, readers, 4321).has_value());
  EXPECT_FALSE(DataFromEntry(*kept, 10, readers | 0x100, 4321).has_value());

  PictureData broken;
  broken.accuracy_level = 10;
  broken.file_bytes = 10;
  broken.load_error =
      Failure{err::kNoPicture, "no loadable picture: not a picture format"};
  const std::optional<TallyEntry> broken_kept = EntryOfData(broken, readers);
  ASSERT_TRUE(broken_kept.has_value());
  for (const int step : {1, 10, 30}) {
    const std::optional<PictureData> again =
        DataFromEntry(*broken_kept, step, readers, 10);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(again->loaded);
    EXPECT_EQ(again->accuracy_level, step);
    ASSERT_TRUE(again->load_error.has_value());
    EXPECT_EQ(again->load_error->number, err::kNoPicture);
  }
  for (const Failure& passing :
       {Failure{err::kNoPicture, "no loadable picture: truncated scan"},
        Failure{err::kInconsistentPicture, "inconsistent picture data"},
        Failure{err::kOutOfMemory, "out of memory"},
        Failure{err::kPathFileAccess, "denied"}}) {
    PictureData failed = broken;
    failed.load_error = passing;
    EXPECT_FALSE(EntryOfData(failed, readers).has_value()) << passing.message;
    // Nor is such an error taken from an entry another program kept.
    TallyEntry foreign;
    foreign.readers = readers;
    foreign.error = passing;
    EXPECT_FALSE(DataFromEntry(foreign, 10, readers, 10).has_value())
        << passing.message;
  }
}

TEST_F(SaveSettingsTest, MainWindowLoaderReadsTheSavedLevels) {
  const std::string path = StoredSettingsPath();
  {
    std::ofstream store(path);
    store << "[Setting]\n"
             "File Delete=1\n"
             "Move Tamberlo=True\n"
             "Object Folder=/srv/pictures\n"
             "Shift Folder=/srv/sorted\n"
             "Permit Level=9\n"
             "[Other]\n"
             "kept=yes\n";
  }
  RunSettings s;
  s.skin_check = 1;
  s.banner_check = 0;
  s.thumbnail_check = 2;
  s.permit_level = 17;
  s.determine_level = 12;
  s.accuracy_level = 3;
  s.thumbnail_level = 250;
  s.banner_level = 41;
  // Not among the eight: these must not reach the store.
  s.delete_source = 0;
  s.move_non_skin = false;
  s.target_folder = "/elsewhere";
  ASSERT_FALSE(SaveStoredSettingKeys(s, kConfigurationKeys));

  const StoredSettings back = LoadStoredSettings();
  EXPECT_TRUE(back.reset_keys.empty());
  EXPECT_EQ(back.settings.skin_check, 1);
  EXPECT_EQ(back.settings.banner_check, 0);
  EXPECT_EQ(back.settings.thumbnail_check, 2);
  EXPECT_EQ(back.settings.permit_level, 17);
  EXPECT_EQ(back.settings.determine_level, 12);
  EXPECT_EQ(back.settings.accuracy_level, 3);
  EXPECT_EQ(back.settings.thumbnail_level, 250);
  EXPECT_EQ(back.settings.banner_level, 41);
  EXPECT_EQ(back.settings.delete_source, 1);
  EXPECT_TRUE(back.settings.move_non_skin);
  EXPECT_EQ(back.settings.target_folder, "/srv/pictures");
  EXPECT_EQ(back.settings.destination_folder, "/srv/sorted");

  QSettings raw(QString::fromStdString(path), QSettings::IniFormat);
  EXPECT_EQ(raw.value("Other/kept").toString(), QStringLiteral("yes"));
  EXPECT_FALSE(raw.contains("Setting/OverWrite Check"));
  EXPECT_EQ(raw.value("Setting/Permit Level").toString(), QStringLiteral("17"));
}

// No store yet: only the eight keys are written. A store the loader would
// throw away, or one that is no file, is left alone.
TEST_F(SaveSettingsTest, NewStoreAndUnusableStores) {
  RunSettings s;
  s.permit_level = 6;
  ASSERT_FALSE(SaveStoredSettingKeys(s, kConfigurationKeys));
  {
    QSettings raw(QString::fromStdString(StoredSettingsPath()),
                  QSettings::IniFormat);
    EXPECT_EQ(raw.allKeys().size(), 8);
  }
  EXPECT_EQ(LoadStoredSettings().settings.permit_level, 6);

  const std::string foreign = "not an ini file of ours\n";
  { std::ofstream(StoredSettingsPath()) << foreign; }
  EXPECT_TRUE(SaveStoredSettingKeys(s, kConfigurationKeys));
  std::stringstream left;
  left << std::ifstream(StoredSettingsPath()).rdbuf();
  EXPECT_EQ(left.str(), foreign);

  fs::remove(StoredSettingsPath());
  fs::create_directory(StoredSettingsPath());
  EXPECT_TRUE(SaveStoredSettingKeys(s, kConfigurationKeys));
  EXPECT_TRUE(fs::is_directory(StoredSettingsPath()));
}

using MarksTest = TempFolder;

// Marks come back for their own folder only, whatever bytes the names hold,
// and they live in the user's data folder.
TEST_F(MarksTest, KeptPerFolderWithAnyName) {
  const MarkMap marks = {{"a b.jpg", Mark::kSkin},
                         {"sub/line\nbreak.jpg", Mark::kNotSkin},
                         {std::string("bad\xff\xfe.bmp"), Mark::kSkin},
                         {"100%.jpg", Mark::kNotSkin}};
  ASSERT_TRUE(SaveMarks("/pictures/one/", marks));
  ASSERT_TRUE(SaveMarks("/pictures/two/", {{"x.jpg", Mark::kSkin}}));
  EXPECT_EQ(LoadMarks("/pictures/one/"), marks);
  EXPECT_EQ(LoadMarks("/pictures/two/"), (MarkMap{{"x.jpg", Mark::kSkin}}));
  EXPECT_TRUE(LoadMarks("/pictures/three/").empty());
  EXPECT_EQ(MarksFilePath("/pictures/one/")
                .toStdString()
                .rfind((dir_ / "data").string(), 0),
            0u);
  ASSERT_TRUE(SaveMarks("/pictures/one/", {}));
  EXPECT_TRUE(LoadMarks("/pictures/one/").empty());
}

// A mark keeps the identity of the file it was set on, so that vesk-cli
// --marks honours it until the file changes; marking again takes the file
// as it is then.
TEST_F(MarksTest, HonouredByARunUntilTheFileChanges) {
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree);
  test_support::WriteBytes(tree / "a.bmp",
                           test_support::SolidBmp(8, 8, {220, 170, 140}));
  const std::string key = MarksKeyOf(tree);
  ASSERT_TRUE(SaveMarks(key, {{"a.bmp", Mark::kNotSkin}}));
  EXPECT_EQ(MarkLookup(tree)(tree / "a.bmp"), std::optional<bool>(false));

  test_support::WriteBytes(tree / "a.bmp",
                           test_support::SolidBmp(9, 8, {220, 170, 140}));
  // Saved again unchanged (another picture marked): still the old file's.
  ASSERT_TRUE(SaveMarks(key, {{"a.bmp", Mark::kNotSkin}}));
  MarkLookup stale(tree);
  EXPECT_EQ(stale(tree / "a.bmp"), std::nullopt);
  ASSERT_EQ(stale.ignored().size(), 1u);
  EXPECT_EQ(stale.ignored()[0].path, tree / "a.bmp");

  ASSERT_TRUE(SaveMarks(key, {{"a.bmp", Mark::kSkin}}));
  EXPECT_EQ(MarkLookup(tree)(tree / "a.bmp"), std::optional<bool>(true));
}

// Each exported line holds the report line's fields, the counts at every
// level and the mark; pictures not judged are left out.
TEST(Export, ReportFieldsCountsAndMarks) {
  TreeListing listing;
  listing.folders.Append("/t/");
  listing.pictures.push_back(WithShares({10, 40}));
  listing.pictures.back().name = "skin \"quoted\".jpg";
  TunePicture small = WithShares({500});
  small.name = "small.jpg";
  small.data.width = 80;
  small.data.height = 60;
  listing.pictures.push_back(small);
  TunePicture broken;
  broken.name = "broken.jpg";
  broken.judged = true;
  broken.data.load_error = Failure{481, "no loadable picture"};
  listing.pictures.push_back(broken);
  TunePicture pending;
  pending.name = "later.jpg";
  listing.pictures.push_back(pending);
  JudgedList list(std::move(listing));
  list.Rejudge(At(6, 3));
  list.SetMark(0, Mark::kSkin);
  const std::vector<int32_t> order =
      list.ViewOrder(SortKey::kName, Filter::kAll);

  const std::string jsonl = ExportJsonLines(list, order, false);
  EXPECT_EQ(
      jsonl,
      "{\"path\": \"/t/skin \\\"quoted\\\".jpg\", \"verdict\": \"skin\", "
      "\"width\": 500, \"height\": 200, \"samples\": 1000, "
      "\"skin_samples\": 40, \"share_permille\": 40, \"selected\": true, "
      "\"skin_samples_by_permit_level\": [10, 40, 40, 40, 40, 40, 40, 40, "
      "40, 40, 40, 40, 40, 40, 40, 40], \"mark\": \"skin\"}\n"
      "{\"path\": \"/t/small.jpg\", \"verdict\": \"thumbnail\", "
      "\"width\": 80, \"height\": 60, \"selected\": false}\n"
      "{\"path\": \"/t/broken.jpg\", \"verdict\": \"error\", "
      "\"error_number\": 481, \"error_message\": \"no loadable picture\"}\n");

  const std::string csv = ExportCsv(list, order, true);
  std::istringstream lines(csv);
  std::string header, first;
  std::getline(lines, header);
  std::getline(lines, first);
  EXPECT_EQ(header.rfind("path,verdict,width,height,samples,skin_samples,"
                         "share_permille,selected,error_number,error_message,"
                         "mark,skin_samples_at_permit_5,",
                         0),
            0u);
  EXPECT_EQ(first,
            "\"/t/skin \"\"quoted\"\".jpg\",skin,500,200,1000,40,40,"
            "false,,,skin,10,40,40,40,40,40,40,40,40,40,40,40,40,40,"
            "40,40\r");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);  // header + 3
}

// The window lists a tree as vesk-cli's options say: the formats chosen
// and nothing of what the excludes leave out.
TEST_F(TempFolder, ListingFollowsTheFormatsAndExcludes) {
  fs::create_directories(dir_ / "tree" / "@eaDir");
  for (const char* name : {"a.jpg", "b.png", "c.bmp", "@eaDir/t.jpg"}) {
    std::ofstream(dir_ / "tree" / name) << "x";
  }
  const auto names = [&] {
    std::vector<std::string> found;
    for (const TunePicture& p : ListTree(dir_ / "tree").pictures) {
      found.push_back(p.name);
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "c.bmp", "t.jpg"}));
  Collection collection;
  collection.formats = *FormatSet::Parse("png,jpg");
  collection.excludes.AddJunk();
  UseCollection(collection);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.jpg", "b.png"}));
  UseCollection({});
}

}  // namespace
}  // namespace vesk::tune
