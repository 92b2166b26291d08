// Judging through the store of tallies: an entry is taken only for the
// same file unchanged, read at the same grid step by a run whose readers
// read it the same;
// what a decode gave is put back; a run judged from the store still shows
// the last picture's preview.
#include "run/stored_judge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "cache/tally_store.h"
#include "classify/classify.h"
#include "run/load_and_judge.h"
#include "run/run.h"
#include "tests/run/scripted_host.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/files.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;
using testing::ScriptedHost;
using testing::WriteBmp;
using testing::WriteNonSkin;
using testing::WriteSkin;
using testing::WriteText;

class StoredJudgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TallyStore::Opened opened = TallyStore::Open(dir_ / "tallies.sqlite");
    ASSERT_EQ(opened.status, TallyStore::OpenStatus::kOpened) << opened.reason;
    store_ = std::move(opened.store);
  }

  PictureOutcome Judge(const fs::path& path, const ClassifySettings& settings,
                       const LoadLimits& limits = {}) {
    return JudgeThroughStore(*store_, path, settings, {}, limits);
  }

  static PictureIdentity IdentityOfFile(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return IdentityOf(st);
  }

  // An entry that calls every sample of a 160 x 120 picture skin.
  static TallyEntry AllSkin(int accuracy_level) {
    TallyEntry entry;
    entry.width = 160;
    entry.height = 120;
    const int64_t samples = int64_t{(160 - 1) / accuracy_level + 1} *
                            ((120 - 1) / accuracy_level + 1);
    StepTally step{accuracy_level, samples, {}};
    step.skin_counts.fill(samples);
    entry.steps.push_back(step);
    return entry;
  }

  TempFolder dir_;
  std::unique_ptr<TallyStore> store_;
};

// A grey picture the store says is skin: judged skin only where the entry
// stands for it.
TEST_F(StoredJudgeTest, EntryIsTakenOnlyWhereItStandsForTheRead) {
  const ClassifySettings settings = RunSettings().Classify();
  const fs::path grey = dir_ / "grey.bmp";
  const struct {
    const char* what;
    std::function<void(TallyEntry&)> change;
    bool taken;
  } cases[] = {
      {"as read", [](TallyEntry&) {}, true},
      {"with other readers",
       [](TallyEntry& e) { e.readers = ReaderBits(PictureKinds::All()); },
       false},
      {"at another grid step", [](TallyEntry& e) { e = AllSkin(3); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteNonSkin(grey);
    TallyEntry entry = AllSkin(settings.accuracy_level);
    c.change(entry);
    store_->Put(IdentityOfFile(grey), entry);
    store_->Flush();
    const PictureOutcome out = Judge(grey, settings);
    ASSERT_TRUE(out.classification);
    EXPECT_EQ(out.from_tallies, c.taken);
    EXPECT_EQ(out.classification->verdict,
              c.taken ? Verdict::kSkin : Verdict::kNonSkin);
    EXPECT_TRUE(out.loaded);
    EXPECT_EQ(out.width, 160);
    fs::remove(grey);
  }
  // A file written since has another identity: its entry is not its own.
  WriteNonSkin(grey);
  store_->Put(IdentityOfFile(grey), AllSkin(settings.accuracy_level));
  store_->Flush();
  WriteNonSkin(grey);
  fs::last_write_time(grey,
                      fs::last_write_time(grey) + std::chrono::seconds(1));
  EXPECT_EQ(Judge(grey, settings).classification->verdict, Verdict::kNonSkin);
}

// What a decode gives is put back and judged the same from the store; a
// decode at another step is added beside it; of the failures only those
// the first bytes decide are kept.
TEST_F(StoredJudgeTest, DecodedPicturesComeBackTheSame) {
  const ClassifySettings settings = RunSettings().Classify();
  WriteSkin(dir_ / "skin.bmp");
  WriteBmp(dir_ / "part.bmp", 90, 400, 221, 171, 141);
  WriteText(dir_ / "text.jpg");
  // A BMP header that promises more than the file holds.
  const test_support::Bytes whole = test_support::SolidBmp(64, 64, {1, 2, 3});
  test_support::WriteBytes(
      dir_ / "cut.bmp", test_support::Bytes(whole.begin(), whole.begin() + 80));
  const struct {
    const char* name;
    bool kept;
  } files[] = {{"skin.bmp", true},
               {"part.bmp", true},
               {"text.jpg", true},
               {"cut.bmp", false}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const fs::path path = dir_ / f.name;
    const PictureOutcome cold = Judge(path, settings);
    EXPECT_FALSE(cold.from_tallies);
    store_->Flush();
    const PictureOutcome warm = Judge(path, settings);
    EXPECT_EQ(warm.from_tallies, f.kept);
    EXPECT_EQ(warm.loaded, cold.loaded);
    EXPECT_EQ(warm.width, cold.width);
    EXPECT_EQ(warm.height, cold.height);
    EXPECT_EQ(warm.samples, cold.samples);
    ASSERT_EQ(warm.classification.has_value(), cold.classification.has_value());
    if (cold.classification) {
      EXPECT_EQ(warm.classification->verdict, cold.classification->verdict);
      EXPECT_EQ(warm.classification->skin_samples,
                cold.classification->skin_samples);
    }
    ASSERT_EQ(warm.error.has_value(), cold.error.has_value());
    if (cold.error) {
      EXPECT_EQ(warm.error->number, cold.error->number);
      EXPECT_EQ(warm.error->message, cold.error->message);
    }
  }
  ClassifySettings fine = settings;
  fine.accuracy_level = 3;
  EXPECT_FALSE(Judge(dir_ / "skin.bmp", fine).from_tallies);
  store_->Flush();
  EXPECT_TRUE(Judge(dir_ / "skin.bmp", fine).from_tallies);
  EXPECT_TRUE(Judge(dir_ / "skin.bmp", settings).from_tallies);
}

// A PNG: every run's loader knows it, only a run with PNG among its
// readers reads it.
void WritePng(const fs::path& path) {
  static constexpr char kPng[] =
      "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00"
      "\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00\x00\x00\xFD\xD4\x9A\x73\x00"
      "\x00\x00\x10\x49\x44\x41\x54\x78\x9C\x63\xB8\xB3\xAA\x07\x88\x18\x20"
      "\x14\x00\x3B\x46\x08\x49\xA7\x4B\x0F\x14\x00\x00\x00\x00\x49\x45\x4E"
      "\x44\xAE\x42\x60\x82";
  test_support::WriteBytes(path,
                           test_support::Bytes(kPng, kPng + sizeof kPng - 1));
}

// An entry made with one set of readers serves a run with another exactly
// where that run's decode would say the same: a picture whose reader both
// have, an error that holds for both. Each run's outcome is the one a
// decode with its readers gives.
TEST_F(StoredJudgeTest, EntryServesOtherReadersWhereTheyReadTheSame) {
  const ClassifySettings settings = RunSettings().Classify();
  const std::function<void(const fs::path&)> write[] = {
      [](const fs::path& p) { WriteSkin(p); }, WritePng,
      [](const fs::path& p) { WriteText(p); },
      [](const fs::path& p) { WriteText(p, ""); }};
  LoadLimits all;
  all.kinds = PictureKinds::All();
  const LoadLimits plain;
  const struct {
    const char* name;
    int write;  // of `write`
    const LoadLimits& first;
    const LoadLimits& then;
    bool taken;
  } cases[] = {
      {"skin.bmp", 0, all, plain, true},  {"skin.bmp", 0, plain, all, true},
      {"png.jpg", 1, all, plain, false},  {"png.jpg", 1, plain, all, false},
      {"text.jpg", 2, all, plain, true},  {"text.jpg", 2, plain, all, true},
      {"empty.bmp", 3, plain, all, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (&c.first == &all
                                            ? ": all, then plain"
                                            : ": plain, then all"));
    // A file of its own each time: an entry of another case is not its.
    const fs::path path = dir_ / (std::to_string(&c - cases) + c.name);
    write[c.write](path);
    Judge(path, settings, c.first);
    store_->Flush();
    const PictureOutcome got = Judge(path, settings, c.then);
    const PictureOutcome want = LoadAndJudge(path, settings, {}, c.then);
    EXPECT_EQ(got.from_tallies, c.taken);
    EXPECT_EQ(got.loaded, want.loaded);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.samples, want.samples);
    ASSERT_EQ(got.classification.has_value(), want.classification.has_value());
    if (want.classification) {
      EXPECT_EQ(got.classification->verdict, want.classification->verdict);
    }
    ASSERT_EQ(got.error.has_value(), want.error.has_value());
    if (want.error) {
      EXPECT_EQ(got.error->message, want.error->message);
    }
  }
}

// A file the store knows by its bytes, which a copying run read whole, is
// found again renamed or copied; one whose bytes it does not know is
// decoded.
TEST_F(StoredJudgeTest, FileIsFoundByItsBytesOnceCopied) {
  const fs::path in = dir_ / "in";
  const fs::path out = dir_ / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  WriteSkin(in / "skin.bmp");
  WriteNonSkin(in / "grey.bmp");  // the same size, never copied
  RunSettings settings;
  settings.target_folder = in.string();
  settings.destination_folder = out.string();
  RunOptions options;
  options.tallies = store_.get();
  ScriptedHost host;
  const PressResult press = CheckPress(settings, host, options);
  ASSERT_TRUE(press.run);
  EXPECT_EQ(
      ExecuteRun(*press.run, host, options, host.stop).counters.copied_files,
      1);
  store_->Flush();
  fs::rename(in / "skin.bmp", in / "renamed.bmp");
  fs::rename(in / "grey.bmp", in / "grey2.bmp");
  const ClassifySettings classify = settings.Classify();
  const struct {
    fs::path path;
    bool known;
    Verdict verdict;
  } cases[] = {{out / "skin.bmp", true, Verdict::kSkin},
               {in / "renamed.bmp", true, Verdict::kSkin},
               {in / "grey2.bmp", false, Verdict::kNonSkin}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const PictureOutcome outcome = Judge(c.path, classify);
    EXPECT_EQ(outcome.from_tallies, c.known);
    ASSERT_TRUE(outcome.classification);
    EXPECT_EQ(outcome.classification->verdict, c.verdict);
  }
  // Found by its bytes, a file is then known by its own identity too.
  store_->Flush();
  EXPECT_TRUE(store_->Lookup(IdentityOfFile(out / "skin.bmp")));
}

// The host that keeps the last preview it was given.
class PreviewHost : public ScriptedHost {
 public:
  void PreviewReady(const Preview& preview) override {
    ScriptedHost::PreviewReady(preview);
    last = preview;
  }
  Preview last;
};

// A run judged from the store still ends on the last picture's preview,
// loaded for it alone.
TEST_F(StoredJudgeTest, WarmRunShowsTheLastPicturesPreview) {
  const fs::path in = dir_ / "in";
  fs::create_directories(in);
  fs::create_directories(dir_ / "out");
  for (int i = 0; i < 20; ++i) {
    WriteBmp(in / ("p" + std::to_string(100 + i) + ".bmp"), 160, 120,
             static_cast<uint8_t>(100 + i * 5), 170, 140);
  }
  RunSettings settings;
  settings.target_folder = in.string();
  settings.destination_folder = (dir_ / "out").string();
  RunOptions options;
  options.dry_run = true;
  options.tallies = store_.get();
  std::vector<Preview> lasts;
  for (int round = 0; round < 2; ++round) {
    PreviewHost host;
    const PressResult press = CheckPress(settings, host, options);
    ASSERT_TRUE(press.run);
    ExecuteRun(*press.run, host, options, host.stop);
    store_->Flush();
    EXPECT_GE(host.previews, 1);
    lasts.push_back(host.last);
  }
  EXPECT_FALSE(lasts[1].rgb.empty());
  EXPECT_EQ(lasts[1].width, lasts[0].width);
  EXPECT_EQ(lasts[1].rgb, lasts[0].rgb);
}

}  // namespace
}  // namespace vesk
