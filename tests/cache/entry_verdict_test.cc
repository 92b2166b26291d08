// An entry of the store judges as the classifier judges the picture itself:
// real pictures and made ones, tallied at some steps, stored and read back,
// then judged over a table of settings against ClassifyPicture on the
// picture's own grid.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cache/kept_error.h"
#include "cache/tally_store.h"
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

// The steps the entries hold, and one they lack.
constexpr int kStoredSteps[] = {3, 10};
constexpr int kMissingStep = 7;

struct Picture {
  std::string name;
  int64_t width = 0;
  int64_t height = 0;
  std::map<int, std::vector<Rgb>> grid;  // by step
};

Picture Load(const fs::path& path) {
  Picture p{path.filename().string(), 0, 0, {}};
  for (const int step : {3, 7, 10}) {
    LoadedPicture loaded = LoadPicture(path, step);
    p.width = loaded.width;
    p.height = loaded.height;
    p.grid[step] = std::move(loaded.samples);
  }
  return p;
}

TallyEntry EntryOf(const Picture& p) {
  TallyEntry entry;
  entry.width = p.width;
  entry.height = p.height;
  for (const int step : kStoredSteps) {
    LevelTally tally;
    tally.Add(p.grid.at(step));
    entry.steps.push_back({step, tally.samples(), tally.SkinCounts()});
  }
  return entry;
}

std::vector<ClassifySettings> SettingsTable() {
  std::vector<ClassifySettings> table;
  for (const int accuracy : {3, 10, kMissingStep}) {
    for (const int permit : {5, 14, 15, 20}) {
      for (const int determine : {1, 5, 20}) {
        for (const int checks : {0, 1, 2, 3, 7}) {
          ClassifySettings s;
          s.accuracy_level = accuracy;
          s.permit_level = permit;
          s.determine_level = determine;
          s.banner_check = checks & 1;
          s.thumbnail_check = (checks >> 1) & 1;
          s.skin_check = checks == 7 ? 0 : 1;
          s.thumbnail_level = permit == 5 ? 200 : 100;
          table.push_back(s);
        }
      }
    }
  }
  return table;
}

std::string Shown(const std::optional<Classification>& c,
                  const std::optional<Failure>& e) {
  if (e) return "error " + std::to_string(e->number) + " " + e->message;
  return std::string(VerdictName(c->verdict)) + " " +
         std::to_string(c->result) + " " + std::to_string(c->samples) + " " +
         std::to_string(c->skin_samples) + " " +
         std::to_string(c->share_permille);
}

TEST(EntryVerdictTest, EqualsTheClassifierOnATableOfPicturesAndSettings) {
  VESK_REQUIRE_TEST_DATA();
  TempFolder dir;
  const fs::path data = test_support::TestData();
  std::vector<Picture> pictures;
  for (const char* name :
       {"jpeg/testorig.jpg", "jpeg/testimgint.jpg", "jpeg/shira_bird8.bmp"}) {
    pictures.push_back(Load(data / name));
  }
  // Made ones: skin-coloured, a banner, a thumbnail at one level only.
  const std::pair<int, int> sizes[] = {{250, 180}, {40, 300}, {150, 120}};
  for (const auto& [w, h] : sizes) {
    const fs::path file = dir / ("made" + std::to_string(w) + ".bmp");
    test_support::WriteBytes(file,
                             test_support::SolidBmp(w, h, Rgb{225, 170, 140}));
    pictures.push_back(Load(file));
  }
  // No picture decodes to a zero size, but an entry may say one: the rule
  // must fail on it as on the picture.
  pictures.push_back(Picture{"zero", 0, 12, {{3, {}}, {7, {}}, {10, {}}}});

  const auto opened = TallyStore::Open(dir / "tallies.sqlite");
  ASSERT_TRUE(opened.store) << opened.reason;
  int derived = 0, left_to_decode = 0, from_missing_step = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    const PictureIdentity id{1, i + 1, 100, 5, 6};
    opened.store->Put(id, EntryOf(p));
    opened.store->Flush();
    const std::optional<TallyEntry> entry = opened.store->Lookup(id);
    ASSERT_TRUE(entry) << p.name;
    for (const ClassifySettings& s : SettingsTable()) {
      std::optional<Classification> want;
      std::optional<Failure> want_error;
      try {
        want =
            ClassifyPicture(s, p.width, p.height, p.grid.at(s.accuracy_level));
      } catch (...) {
        want_error = CurrentFailure();
      }
      const std::optional<EntryVerdict> got = VerdictFromEntry(*entry, s);
      const std::string where = p.name + " step " +
                                std::to_string(s.accuracy_level) + " permit " +
                                std::to_string(s.permit_level);
      if (!got) {
        // Only the step the entry lacks may send the picture to a decode.
        EXPECT_EQ(s.accuracy_level, kMissingStep) << where;
        ++left_to_decode;
        continue;
      }
      ++derived;
      if (s.accuracy_level == kMissingStep) ++from_missing_step;
      EXPECT_EQ(Shown(got->classification, got->error), Shown(want, want_error))
          << where;
    }
  }
  EXPECT_GT(derived, 0);
  EXPECT_GT(left_to_decode, 0);
  EXPECT_GT(from_missing_step, 0);
}

TEST(EntryVerdictTest, DecodeErrorIsTheVerdictAtEverySetting) {
  TallyEntry entry;
  entry.error = Failure{481, "no loadable picture: empty file"};
  // One no run keeps (a damaged file's) says nothing: the file is decoded.
  TallyEntry damaged;
  damaged.error = Failure{481, "no loadable picture: truncated scan"};
  for (const ClassifySettings& s : SettingsTable()) {
    const std::optional<EntryVerdict> got = VerdictFromEntry(entry, s);
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->error);
    EXPECT_EQ(got->error->number, 481);
    EXPECT_FALSE(got->classification);
    EXPECT_FALSE(VerdictFromEntry(damaged, s));
  }
}

// The errors an entry may hold, from real loads of files at a path: only
// those the first bytes and the readers decide, and none names the path.
TEST(FileDecidesErrorTest, KeepsOnlyWhatTheFirstBytesDecide) {
  TempFolder dir;
  const std::string gif("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
  const test_support::Bytes solid =
      test_support::SolidBmp(8, 8, Rgb{225, 170, 140});
  const std::string bmp(solid.begin(), solid.end());
  const struct {
    const char* what;
    std::string bytes;  // the file's; none for a file that is not there
    bool kept;
  } cases[] = {
      {"empty file", "", true},
      {"not a picture", "<html></html>\n", true},
      {"a format not read", gif, true},
      {"a JPEG cut after its start", "\xFF\xD8\xFF", false},
      {"a BMP cut in its header", bmp.substr(0, 20), false},
      {"a BMP cut in its data", bmp.substr(0, bmp.size() - 9), false},
      {"no such file", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / "lies" / "here" / "picture.jpg";
    fs::remove_all(dir / "lies");
    if (!c.bytes.empty() || c.kept) {
      fs::create_directories(file.parent_path());
      test_support::WriteBytes(
          file, test_support::Bytes(c.bytes.begin(), c.bytes.end()));
    }
    std::optional<Failure> failure;
    try {
      LoadPicture(file, 10);
    } catch (...) {
      failure = CurrentFailure();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(FileDecidesError(*failure), c.kept) << failure->message;
    if (c.kept) {
      EXPECT_EQ(failure->message.find("here"), std::string::npos)
          << failure->message;
    }
  }
  // Errors of the moment, whatever their number, and a kept text under
  // another number.
  for (const Failure& f :
       {Failure{err::kOutOfMemory, "out of memory"},
        Failure{err::kTooManyFiles, "/x.jpg: Too many open files"},
        Failure{err::kDeviceIo, "/x.jpg: Input/output error"},
        Failure{err::kInternalError, "given up: the run stopped"},
        Failure{err::kPathFileAccess, "no loadable picture: empty file"}}) {
    EXPECT_FALSE(FileDecidesError(f)) << f.number << " " << f.message;
  }
}

// Which runs an entry serves: a reader its first bytes fix serves every
// run with that reader; the readers a TIFF goes to depend on whether RAW is
// read, so it keeps the exact set; each kept error where it still holds.
TEST(EntryServesTest, OnlyRunsThatWouldReadTheFileTheSame) {
  const PictureKinds plain = LoadLimits{}.kinds;
  const PictureKinds all = PictureKinds::All();
  const PictureKinds png_only = {PictureKind::kPng};
  const PictureKinds with_tiff = {PictureKind::kJpeg, PictureKind::kBmp,
                                  PictureKind::kTiff};
  const std::string jpeg("\xFF\xD8\xFF\xE0", 4);
  const std::string png("\x89PNG\r\n\x1A\n", 8);
  const std::string tiff("II*\0\x08\0\0\0", 8);
  auto error = [](const char* what) {
    return Failure{err::kNoPicture,
                   std::string("no loadable picture: ") + what};
  };
  const struct {
    const char* what;
    std::string head;
    PictureKinds made_with;
    std::optional<Failure> error;
    PictureKinds run;
    bool serves;
  } cases[] = {
      {"JPEG made with all, plain run", jpeg, all, {}, plain, true},
      {"JPEG, run without JPEG", jpeg, all, {}, png_only, false},
      {"PNG made with all, plain run", png, all, {}, plain, false},
      {"PNG made with all, PNG run", png, all, {}, png_only, true},
      {"TIFF, same set", tiff, with_tiff, {}, with_tiff, true},
      {"TIFF, RAW now read", tiff, with_tiff, {}, all, false},
      {"unread format, a run that reads it", jpeg, png_only,
       error("a format this run does not read"), plain, false},
      {"unread format, within", png, plain,
       error("a format this run does not read"), PictureKinds{}, true},
      {"unread format, larger set", png, plain,
       error("a format this run does not read"), all, false},
      {"no format, any set", "<html>", plain, error("not a picture format"),
       all, true},
      {"empty, any set", "", all, error("empty file"), png_only, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TallyEntry entry;
    entry.error = c.error;
    entry.readers =
        ReadersToKeep(c.made_with, !c.error,
                      std::span(reinterpret_cast<const uint8_t*>(c.head.data()),
                                c.head.size()));
    EXPECT_EQ(EntryServes(entry, ReaderBits(c.run)), c.serves);
    // Whatever it was made with, it serves its own set's runs.
    EXPECT_TRUE(EntryServes(entry, ReaderBits(c.made_with)));
  }
}

}  // namespace
}  // namespace vesk
