/*
 * Presses the run button as a window would and checks what the scripted host was told and what is
 * left on disk. Most tests fill an input folder below a temporary root, let the fixture call
 * CheckPress and then ExecuteRun, and compare the host's recorded log, messages, reports and
 * progress with the files in the destination. Hooks in the host change the folders or raise the
 * stop flag at a known phase, so the order of the phases is part of what is tested. Smaller tests
 * call the text and name helpers directly.
 */
#include "run/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "base/error.h"
#include "classify/classify.h"
#include "picture/formats.h"
#include "run/question_file.h"
#include "run/run_pipeline.h"
#include "run/run_texts.h"
#include "tests/run/scripted_host.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/files.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedHost;
using testing::WriteBanner;
using testing::WriteBmp;
using testing::WriteNonSkin;
using testing::WriteSkin;
using testing::WriteText;
using testing::WriteThumbnail;

// The tests compare these texts with the host's log byte for byte, so a wording changed in the
// program has to be changed here as well.
constexpr char kConfigure[] = "コンフィグレーションを行ってください";
constexpr char kGiveDestination[] = "移動先フォルダを指定してください";
constexpr char kGiveTarget[] = "対象フォルダを指定してください";
constexpr char kTargetMissing[] = "対象フォルダが見つかりません";
// The line break inside the offer is CR LF, and the comparison includes it.
constexpr char kCreateOffer[] =
    "移動先フォルダが見つかりません。\r\nフォルダを作成しますか？";

// Gives each test its own root with an empty "in" and "out". GoogleTest builds a new fixture
// object for each test, so a change to options_ lasts until the end of that test and no longer,
// but it does carry over between the rounds of a loop inside it.
class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep apart tests that run at the same time in
    // several processes.
    root_ = fs::temp_directory_path() /
            ("vesk_run_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a folder left by a killed run may already have this name;
    // its files would upset the counts.
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
    fs::create_directories(root_ / "out");
    options_.jobs = 2;
  }
  // A test that mounts something below root_ must unmount it before it ends, because a mount point
  // cannot be removed.
  void TearDown() override { fs::remove_all(root_); }

  RunSettings Settings() const {
    RunSettings s;
    s.target_folder = (root_ / "in").string();
    s.destination_folder = (root_ / "out").string();
    return s;
  }

  // The whole press: checks, then the run when they pass.
  RunResult Press(const RunSettings& s, ScriptedHost& host) {
    // The checks can already act on the disk and the host: they may create the destination and
    // show messages. The tests of the checks alone call CheckPress themselves, so that no line of
    // the run gets into the log.
    const PressResult press = CheckPress(s, host, options_);
    RunResult r;
    if (!press.run) {
      // A refusal at the press is put in the same field that ExecuteRun fills for a refusal found
      // later, so Why() reads both alike. The counters stay at their defaults here.
      if (press.refusal) r.refusal = Refusal(*press.refusal);
      return r;
    }
    return ExecuteRun(*press.run, host, options_, host.stop);
  }

  // Why the run was refused, if it was.
  static std::optional<PressRefusal> Why(const RunResult& r) {
    if (!r.refusal) return std::nullopt;
    return r.refusal->reason;
  }

  // Every file below `folder`, by relative path, with its bytes.
  static std::map<std::string, std::string> Tree(const fs::path& folder) {
    // A map sorts by path, so two trees compare equal whatever order the file system lists them
    // in.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream bytes;
      // For an empty file this insertion sets the fail bit and adds nothing. The stream is new for
      // each file, so the entry is simply an empty string.
      bytes << in.rdbuf();
      files[fs::relative(e.path(), folder).string()] = bytes.str();
    }
    return files;
  }

  static std::vector<std::string> Names(const fs::path& folder) {
    // One level only, and with folders and dot files included: a temporary file left in the
    // destination would therefore show up in the comparisons.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
      names.push_back(e.path().filename().string());
    }
    // directory_iterator promises no order, and the expected lists are written sorted.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  RunOptions options_;
};

TEST_F(RunTest, RefusalsComeInOrderAndChangeNothing) {
  const std::string missing = (root_ / "new").string();
  struct Case {
    const char* what;
    RunSettings settings;
    std::vector<std::string> log;
    PressRefusal refusal;
  };
  RunSettings no_tests;
  // Both folders are empty here too, yet the refusal expected is kNoTestSelected: the tests'
  // switches are looked at before the folders. In the next case the switches keep their defaults
  // and the destination is the first thing missed, before the target.
  no_tests.skin_check = no_tests.banner_check = no_tests.thumbnail_check = 0;
  RunSettings empty;
  RunSettings declined = Settings();
  declined.destination_folder = missing;
  RunSettings no_target = Settings();
  no_target.target_folder = "";
  const std::string out = (root_ / "out").string();
  const Case cases[] = {
      {"all three tests off, both boxes empty",
       no_tests,
       {std::string("message ") + kConfigure},
       PressRefusal::kNoTestSelected},
      {"both boxes empty",
       empty,
       {std::string("message ") + kGiveDestination},
       PressRefusal::kNoDestination},
      {"No to the creation offer",
       declined,
       {std::string("ask ") + kCreateOffer,
        std::string("message ") + kGiveDestination},
       PressRefusal::kNoDestination},
      {"empty target after the destination got its separator",
       no_target,
       {"Text1 " + out + "/", "events", std::string("message ") + kGiveTarget},
       PressRefusal::kNoTarget},
  };
  for (const Case& c : cases) {
    ScriptedHost host;
    // The log is compared whole below, so it must hold the steps of the checks and nothing from a
    // run.
    const PressResult press = CheckPress(c.settings, host, options_);
    EXPECT_FALSE(press.run) << c.what;
    // An empty optional is unequal to any value, so this also fails when no refusal was given.
    EXPECT_EQ(press.refusal, c.refusal) << c.what;
    EXPECT_EQ(host.log, c.log) << c.what;
    EXPECT_FALSE(fs::exists(missing)) << c.what;
  }
}

TEST_F(RunTest, MissingTargetEndsAfterTheListingWithItsRefusal) {
  RunSettings s = Settings();
  s.target_folder = (root_ / "nowhere").string();
  ScriptedHost host;
  const RunResult r = Press(s, host);
  EXPECT_EQ(Why(r), PressRefusal::kTargetMissing);
  // The checks write lines of their own first, such as the destination with its separator, so the
  // comparison takes the last three. That the refusal stands between "state listing" and "state
  // ended" shows that it comes from the run and not from the press.
  const std::vector<std::string> tail(host.log.end() - 3, host.log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "state listing", std::string("message ") + kTargetMissing,
                      "state ended"}));
  ASSERT_TRUE(host.ended) << "a refused run gives its refusal as its result";
  EXPECT_EQ(Why(*host.ended), PressRefusal::kTargetMissing);
}

TEST_F(RunTest, TargetThatIsAFileIsRefusedWithAMessage) {
  RunSettings s = Settings();
  WriteText(root_ / "file");
  s.target_folder = (root_ / "file").string();
  ScriptedHost host;
  const RunResult r = Press(s, host);
  EXPECT_EQ(Why(r), PressRefusal::kTargetNotFolder);
  EXPECT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.log.back(), "state ended");
}

// A refusal's message is in the window's language only: apart from the
// folder it names, no word of the system's English texts.
TEST_F(RunTest, RefusalMessagesSpeakJapaneseOnly) {
  WriteText(root_ / "file");
  struct Case {
    const char* what;
    std::string destination, target;
  };
  const Case cases[] = {
      {"destination under a missing parent", (root_ / "no" / "such").string(),
       (root_ / "in").string()},
      {"destination that is a file", (root_ / "file").string(),
       (root_ / "in").string()},
      {"target that is a file", (root_ / "out").string(),
       (root_ / "file").string()},
      {"target missing", (root_ / "out").string(),
       (root_ / "nowhere").string()},
  };
  for (const Case& c : cases) {
    RunSettings s = Settings();
    s.destination_folder = c.destination;
    s.target_folder = c.target;
    ScriptedHost host;
    // Used by the first case, whose destination does not exist: the offer is accepted and then the
    // folder cannot be made, as its parent is missing too.
    host.yes_no_answers = {true};
    const RunResult r = Press(s, host);
    ASSERT_TRUE(r.refusal) << c.what;
    ASSERT_EQ(host.messages.size(), 1u) << c.what;
    std::string text = host.messages[0];
    for (const std::string& folder : {c.destination, c.target}) {
      // Erases each occurrence, since a message may name the folder more than once. A separator
      // left behind is no letter and does no harm to the count. The folder texts must not be
      // empty: an empty string is found at 0 each time and the loop would not end.
      for (size_t at; (at = text.find(folder)) != std::string::npos;) {
        text.erase(at, folder.size());
      }
    }
    // In the C locale the bytes of Japanese UTF-8 text are 0x80 and above and none counts as a
    // letter, so what is counted is ASCII letters. The cast is needed because isalpha is undefined
    // for a negative char.
    EXPECT_EQ(
        std::count_if(text.begin(), text.end(),
                      [](char ch) {
                        return std::isalpha(static_cast<unsigned char>(ch));
                      }),
        0)
        << c.what << ": " << host.messages[0];
  }
}

TEST_F(RunTest, CreationOfferMakesOnlyTheLastLevel) {
  // Yes: the folder is made, the text gets its separator.
  RunSettings s = Settings();
  s.destination_folder = (root_ / "made").string();
  ScriptedHost host;
  host.yes_no_answers = {true};
  PressResult press = CheckPress(s, host, options_);
  ASSERT_TRUE(press.run);
  EXPECT_TRUE(fs::is_directory(root_ / "made"));
  EXPECT_EQ(host.log[0], std::string("ask ") + kCreateOffer);
  EXPECT_EQ(host.log[1], "Text1 " + (root_ / "made").string() + "/");
  // Paths compare element by element, and a trailing separator adds an empty last element: "made"
  // and "made/" are different paths here, so this checks the separator as well.
  EXPECT_EQ(press.run->destination, root_ / "made/");

  // A missing parent: a clear message, nothing made, the press ends.
  s.destination_folder = (root_ / "no" / "such").string();
  ScriptedHost host2;
  host2.yes_no_answers = {true};
  press = CheckPress(s, host2, options_);
  EXPECT_FALSE(press.run);
  EXPECT_EQ(press.refusal, PressRefusal::kDestinationUnusable);
  // The single message is about the failed creation. The refusal is kDestinationUnusable, unlike
  // the kNoDestination that follows a No to the offer.
  EXPECT_EQ(host2.messages.size(), 1u);
  EXPECT_FALSE(fs::exists(root_ / "no"));

  // A dry run never makes the destination and asks nothing.
  s.destination_folder = (root_ / "dry").string();
  ScriptedHost host3;
  // The option stays set for the rest of the test, so the dry run has to come after the presses
  // that create folders.
  options_.dry_run = true;
  press = CheckPress(s, host3, options_);
  // The press passes although the destination does not exist.
  ASSERT_TRUE(press.run);
  EXPECT_FALSE(fs::exists(root_ / "dry"));
  for (const std::string& line : host3.log) {
    EXPECT_FALSE(line.starts_with("ask")) << line;
  }
}

TEST_F(RunTest, DestinationMadeMeanwhileByAnotherRunWillDo) {
  // Two runs offered to create the same destination: the one that finds it
  // made by the other goes on.
  struct RacingHost : ScriptedHost {
    fs::path folder;
    // Calls the base so that the offer is still logged, then makes the folder before saying yes.
    // The program's own attempt to create it therefore meets a folder that is already there.
    bool OfferToCreateDestination(const std::string& text) override {
      ScriptedHost::OfferToCreateDestination(text);
      fs::create_directory(folder);  // the other run is quicker
      return true;
    }
  } host;
  host.folder = root_ / "shared";
  RunSettings s = Settings();
  s.destination_folder = host.folder.string();
  const PressResult press = CheckPress(s, host, options_);
  ASSERT_TRUE(press.run);
  // An existing folder must count as success at this point; an error for "already exists" would
  // have shown a message.
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(RunTest, RelativeFolderTextsBecomeAbsoluteAgainstTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  RunSettings s = Settings();
  s.destination_folder = "rel";
  // The dot parts have to vanish: "./in/." is expected back as the root's "in" with one separator
  // at the end.
  s.target_folder = "./in/.";
  ScriptedHost host;
  host.yes_no_answers = {true};
  const PressResult press = CheckPress(s, host, options_);
  // The working directory belongs to the whole process. It is put back before the first assertion,
  // so that a failure cannot leave later tests standing in a folder that TearDown removes.
  fs::current_path(before);
  ASSERT_TRUE(press.run);
  EXPECT_TRUE(fs::is_directory(root_ / "rel"));
  EXPECT_EQ(press.run->settings.destination_folder,
            (root_ / "rel").string() + "/");
  EXPECT_EQ(press.run->settings.target_folder, (root_ / "in").string() + "/");
}

TEST_F(RunTest, TildeMeansTheHomeFolder) {
  // No other thread runs while the test reads and sets the environment:
  // each run joins its threads before it returns.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs
  const char* saved = std::getenv("HOME");
  // Copied at once, because setenv may invalidate the string that getenv returned.
  const std::string home_before = saved != nullptr ? saved : "";
  // HOME ends in a slash here, and the slash must not be doubled: "~/made" is expected as the
  // root's "made/", and "~" alone as the root with one separator.
  const std::string home = root_.string() + "/";
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs
  setenv("HOME", home.c_str(), 1);
  RunSettings s = Settings();
  s.destination_folder = "~/made";
  s.target_folder = "~";
  ScriptedHost host;
  host.yes_no_answers = {true};
  const PressResult press = CheckPress(s, host, options_);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the run's threads have ended
  setenv("HOME", home_before.c_str(), 1);
  ASSERT_TRUE(press.run);
  EXPECT_TRUE(fs::is_directory(root_ / "made"));
  // A tilde taken literally would have made a folder of that name in the working directory.
  EXPECT_FALSE(fs::exists(fs::current_path() / "~"));
  EXPECT_EQ(press.run->settings.destination_folder,
            (root_ / "made").string() + "/");
  EXPECT_EQ(press.run->settings.target_folder, root_.string() + "/");
}

TEST_F(RunTest, TenFilesFourPicturesEndWithFourOfTenAndTheLastName) {
  const fs::path in = root_ / "in";
  WriteSkin(in / "b.bmp");
  WriteNonSkin(in / "d.jpg");  // a BMP under a JPEG name still loads
  WriteSkin(in / "f.jpeg");
  WriteSkin(in / "h.BMP");
  // Six files that are no pictures, next to the four above. Together they make the ten; the hidden
  // file and the folder below must not raise that number.
  for (const char* name : {"a.txt", "c", "e.gif", "g.doc", "i.", "j.txt"}) {
    WriteText(in / name);
  }
  WriteText(in / ".hidden.bmp");         // not an ordinary file
  fs::create_directories(in / "k.bmp");  // a folder is no file
  ScriptedHost host;
  const RunResult r = Press(Settings(), host);
  ASSERT_FALSE(r.refusal);
  // The first number counts pictures and the second counts all files, so a complete run ends at
  // 4/10 and not at 10/10.
  EXPECT_EQ(host.progress,
            (std::vector<std::string>{"1/10", "2/10", "3/10", "4/10"}));
  // The text files are announced by name as well, although they bring no progress and no report.
  EXPECT_EQ(host.entry_names.size(), 10u);
  EXPECT_EQ(host.entry_names.back(), "j.txt");
  EXPECT_EQ(r.counters.total_files, 10);
  EXPECT_EQ(r.counters.skin_files, 3);
  EXPECT_EQ(r.counters.non_skin_files, 1);
  EXPECT_EQ(r.counters.copied_files, 3);
  EXPECT_EQ(Names(root_ / "out"),
            (std::vector<std::string>{"b.bmp", "f.jpeg", "h.BMP"}));
  ASSERT_EQ(host.reports.size(), 4u);
  // Reports come for pictures alone and in name order: b.bmp, d.jpg, f.jpeg, h.BMP. The one
  // non-skin picture is therefore at index 1.
  EXPECT_EQ(host.reports[1].path, in / "d.jpg");
  EXPECT_EQ(host.reports[1].verdict, PictureVerdict::kNonSkin);
  EXPECT_EQ(host.reports[1].action, PictureAction::kNotSelected);
  EXPECT_EQ(host.reports[0].action, PictureAction::kCopied);
  EXPECT_EQ(host.reports[0].width, 160);

  // The phases in order, the summary last.
  std::vector<std::string> states;
  for (const std::string& line : host.log) {
    if (line.starts_with("state")) states.push_back(line);
  }
  EXPECT_EQ(states,
            (std::vector<std::string>{"state listing", "state counting",
                                      "state processing", "state ended"}));
  EXPECT_TRUE(host.log.back().starts_with("message 処理が終了しました。"));
}

TEST_F(RunTest, PictureExtensions) {
  const std::pair<const char*, bool> cases[] = {
      {"photo.JPG", true},      {"scan.Bmp", true},   {"a.jpeg", true},
      {"photo.jpg.txt", false}, {"photo.gif", false}, {"README", false},
      {"photo.", false},        {"x.jpe", false},     {"jpg", false}};
  // The table says that only the last extension counts, in any case of letters, and that a bare
  // "jpg" without a dot has none. It is used twice, for the rule alone and then for a run over
  // files of these names.
  for (const auto& [name, picture] : cases) {
    EXPECT_EQ(IsPictureName(name), picture) << name;
  }
  // Through a run: the non-pictures are shown and counted, never loaded.
  for (const auto& [name, picture] : cases) {
    if (picture) {
      WriteSkin(root_ / "in" / name);
    } else {
      WriteText(root_ / "in" / name);
    }
  }
  ScriptedHost host;
  const RunResult r = Press(Settings(), host);
  EXPECT_EQ(r.counters.total_files, 9);
  EXPECT_EQ(host.entry_names.size(), 9u);
  // Three of the nine names are pictures.
  EXPECT_EQ(host.progress.back(), "3/9");
  // The other six hold plain text, so loading one would have counted as an error.
  EXPECT_EQ(r.counters.error_files, 0);
  EXPECT_EQ(Names(root_ / "out"),
            (std::vector<std::string>{"a.jpeg", "photo.JPG", "scan.Bmp"}));
}

TEST_F(RunTest, BrokenPictureIsCountedSilently) {
  WriteSkin(root_ / "in" / "a.bmp");
  WriteText(root_ / "in" / "broken.jpg", "this is no JPEG");
  ScriptedHost host;
  const RunResult r = Press(Settings(), host);
  EXPECT_EQ(r.counters.error_files, 1);
  EXPECT_EQ(host.messages.size(), 1u) << "only the summary";
  EXPECT_EQ(host.previews, 1) << "the preview keeps the previous picture";
  // A picture that cannot be loaded still moves the progress on.
  EXPECT_EQ(host.progress.back(), "2/2");
  EXPECT_EQ(Names(root_ / "out"), (std::vector<std::string>{"a.bmp"}));
  ASSERT_EQ(host.reports.size(), 2u);
  EXPECT_EQ(host.reports[1].verdict, PictureVerdict::kError);
  // This number belongs to the silent errors: it is counted and reported, but no box is shown. The
  // next test has the other kind.
  EXPECT_EQ(host.reports[1].error_number, err::kNoPicture);
}

TEST_F(RunTest, UnexpectedErrorIsReportedAndTheNextEntryHandled) {
  WriteSkin(root_ / "in" / "a.bmp");
  WriteSkin(root_ / "in" / "b.bmp");
  ScriptedHost host;
  // The destination vanishes once the run holds it open: every copy fails.
  host.on_processing = [&] { fs::remove_all(root_ / "out"); };
  const RunResult r = Press(Settings(), host);
  EXPECT_EQ(r.counters.error_files, 2);
  EXPECT_EQ(r.counters.copied_files, 0);
  // Two problem boxes and the summary. The assertion stops the test here if one is missing, since
  // the messages are read by index below.
  ASSERT_EQ(host.messages.size(), 3u);
  const std::string folder = (root_ / "in").string() + "/";
  for (int i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? "a.bmp" : "b.bmp";
    ASSERT_TRUE(host.reports[i].error_number);
    const int number = *host.reports[i].error_number;
    // Whether an error opens a box is decided by its number, so a failed copy must not come under
    // a silent one.
    EXPECT_FALSE(IsSilentError(number));
    EXPECT_EQ(host.messages[i],
              folder + name + "にて未対応のエラーが発生しました。\r\n" +
                  "このファイルを無視して処理を続行します。Error №" +
                  std::to_string(number));
    EXPECT_EQ(host.problems[i].kind, RunProblem::Kind::kPictureFailed);
    // The picture was judged before its copy failed: the verdict stays, and the failure shows in
    // the action.
    EXPECT_EQ(host.reports[i].verdict, PictureVerdict::kSkin);
    EXPECT_EQ(host.reports[i].action, PictureAction::kError);
  }
  EXPECT_TRUE(host.messages[2].starts_with("処理が終了しました。"));
}

TEST_F(RunTest, DestinationGoneBeforeTheRunEndsItWithOneMessage) {
  WriteSkin(root_ / "in" / "a.bmp");
  ScriptedHost host;
  // This hook comes earlier than on_processing in the test above, before the run has opened the
  // destination. So the whole run is refused, where there each copy failed by itself.
  host.on_listed = [&] { fs::remove_all(root_ / "out"); };
  const RunResult r = Press(Settings(), host);
  EXPECT_EQ(Why(r), PressRefusal::kDestinationUnopenable);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_TRUE(host.messages[0].starts_with("移動先フォルダを開けません。"))
      << host.messages[0];
  EXPECT_TRUE(host.reports.empty());
  // The run must not make the folder again by itself.
  EXPECT_FALSE(fs::exists(root_ / "out"));
}

TEST_F(RunTest, ReadOnlyDestinationIsRefusedOnceAtThePress) {
  const fs::path ro = root_ / "ro";
  fs::create_directories(ro);
  WriteSkin(root_ / "in" / "a.bmp");
  WriteSkin(root_ / "in" / "b.bmp");
  // Permission bits do not hold back root, so the folder is made read-only by a bind mount of
  // "out" that is then remounted. The second step can fail after the first has worked, which is
  // why an unmount is tried before the test is skipped.
  if (geteuid() != 0 ||
      std::system(("mount --bind '" + (root_ / "out").string() + "' '" +
                   ro.string() + "' 2>/dev/null && mount -o remount,bind,ro '" +
                   ro.string() + "' 2>/dev/null")
                      .c_str()) != 0) {
    (void)!std::system(("umount '" + ro.string() + "' 2>/dev/null").c_str());
    GTEST_SKIP() << "a read-only bind mount needs root and mount";
  }
  RunSettings s = Settings();
  s.destination_folder = ro.string();
  ScriptedHost host;
  const RunResult r = Press(s, host);
  // Unmounted before the assertions that may leave the test early, so that TearDown finds no mount
  // point.
  EXPECT_EQ(std::system(("umount '" + ro.string() + "'").c_str()), 0);
  EXPECT_EQ(Why(r), PressRefusal::kDestinationReadOnly);
  // Two pictures wait in the target, but the refusal comes once for the run and not once for each
  // file.
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_TRUE(host.messages[0].starts_with("移動先フォルダに書き込めません。"))
      << host.messages[0];
  EXPECT_TRUE(host.reports.empty());
}

TEST_F(RunTest, CopyWhoseSourceCannotBeDeletedStaysReportedAsCopied) {
  // The sources lie on a read-only view of their folder: the copy is made
  // and counted, the deletion fails, and the report says both.
  const fs::path ro = root_ / "ro";
  fs::create_directories(ro);
  WriteSkin(root_ / "in" / "a.bmp");
  if (geteuid() != 0 ||
      std::system(("mount --bind '" + (root_ / "in").string() + "' '" +
                   ro.string() + "' 2>/dev/null && mount -o remount,bind,ro '" +
                   ro.string() + "' 2>/dev/null")
                      .c_str()) != 0) {
    (void)!std::system(("umount '" + ro.string() + "' 2>/dev/null").c_str());
    GTEST_SKIP() << "a read-only bind mount needs root and mount";
  }
  RunSettings s = Settings();
  // The target is the read-only view and the destination is an ordinary folder, so reading and
  // copying work and only the deletion fails.
  s.target_folder = ro.string();
  s.delete_source = 1;
  ScriptedHost host;
  const RunResult r = Press(s, host);
  EXPECT_EQ(std::system(("umount '" + ro.string() + "'").c_str()), 0);
  // The one picture is counted twice, as copied and as an error. In its report the action tells of
  // the copy and the error number of the deletion.
  EXPECT_EQ(r.counters.copied_files, 1);
  EXPECT_EQ(r.counters.error_files, 1);
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].action, PictureAction::kCopied);
  EXPECT_EQ(host.reports[0].target, root_ / "out" / "a.bmp");
  EXPECT_EQ(host.reports[0].error_number, err::kPermissionDenied);
  EXPECT_TRUE(fs::exists(root_ / "in" / "a.bmp"));
  EXPECT_TRUE(fs::exists(root_ / "out" / "a.bmp"));
}

TEST_F(RunTest, WorkersTheSystemRefusesAreDoneWithout) {
  // An address-space limit leaves room for few thread stacks, or none: the
  // run goes on with the workers it got, or on its own thread, and ends
  // with every picture judged.
  for (int i = 0; i < 12; ++i) {
    WriteSkin(root_ / "in" / ("s" + std::to_string(i) + ".bmp"));
  }
  // A few megabytes beyond what the process holds: no room for a thread's
  // stack (8 MB), room for the run's own work.
  for (const long headroom_mb : {4L, 12L, 40L}) {
    SCOPED_TRACE(headroom_mb);
    // Each round starts with an empty destination, so that the copies of the round before cannot
    // change names or counts.
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    // A process that has lowered its hard limit cannot raise it again without privilege. In a
    // child the limit ends with the child.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Whatever happens here ends here: the child must not go on into
      // the test's own end and remove its folder.
      int code = 2;
      try {
        long pages = 0;
        // The first number in statm is the size of the address space in pages. Times the page size
        // it gives the bytes already in use, to which the headroom is added: for 4 that is 4 x
        // 1,048,576 = 4,194,304 bytes.
        std::ifstream("/proc/self/statm") >> pages;
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max =
            static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) +
            static_cast<rlim_t>(headroom_mb) * (1 << 20);
        setrlimit(RLIMIT_AS, &limit);
        // More workers than the limit leaves stacks for: even 40 MB hold no more than five stacks
        // of 8 MB.
        options_.jobs = 16;
        ScriptedHost host;
        const RunResult r = Press(Settings(), host);
        // Holds 1 for a good run at first and is turned into an exit status on the next line. The
        // child then ends with 0 for the right counts, 1 for wrong ones, and 2 when an exception
        // left the block early.
        code = r.counters.copied_files == 12 && r.counters.error_files == 0;
        code = code ? 0 : 1;
      } catch (...) {
      }
      // Unlike exit, this runs no exit handlers and flushes no buffers, both of which the child
      // has copied from the test process.
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(RunTest, TreeDeeperThanAPathMayBeLongIsRunWhole) {
  // 300 folders of 20-letter names, a path of 6,300 bytes at the bottom,
  // past the 4,096 a path may have: every picture at every depth is
  // counted, judged, copied and its source deleted.
  constexpr int kDepth = 300, kEvery = 50;
  const std::string name(20, 'd');
  const test_support::Bytes picture =
      test_support::SolidBmp(160, 120, Rgb{220, 170, 140});
  // The tree is built downwards through descriptors, each step naming only one level, because the
  // whole path would be too long for a call from depth 195 or so onwards.
  int fd = open((root_ / "in").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int pictures = 0;
  for (int depth = 1; depth <= kDepth; ++depth) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    // The parent is closed as soon as its child is open, so at most two levels are held at a time
    // and the depth costs no descriptors.
    close(fd);
    ASSERT_GE(below, 0);
    fd = below;
    // Pictures at depths 50, 100 and so on to 300, which makes six. Each has its depth in its
    // name, so no two meet under one name in the destination.
    if (depth % kEvery == 0) {
      const std::string file = "p" + std::to_string(depth) + ".bmp";
      const int out = openat(fd, file.c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_EQ(write(out, picture.data(), picture.size()),
                static_cast<ssize_t>(picture.size()));
      close(out);
      ++pictures;
    }
  }
  close(fd);
  RunSettings s = Settings();
  s.delete_source = 1;
  ScriptedHost host;
  const RunResult r = Press(s, host);
  EXPECT_EQ(r.counters.total_files, pictures);
  EXPECT_EQ(r.counters.copied_files, pictures);
  EXPECT_EQ(r.counters.error_files, 0)
      << (host.messages.empty() ? std::string() : host.messages[0]);
  EXPECT_EQ(Names(root_ / "out").size(), static_cast<size_t>(pictures));
  // The sources went, at every depth, through their folders.
  for (const EntryReport& report : host.reports) {
    EXPECT_EQ(report.action, PictureAction::kCopied) << report.path.filename();
    EXPECT_FALSE(report.error_number) << report.error_message;
  }
}

TEST_F(RunTest, FolderThatCannotBeListedCountsOneErrorAndTheRunGoesOn) {
  fs::create_directories(root_ / "in" / "a");
  fs::create_directories(root_ / "in" / "b");
  WriteSkin(root_ / "in" / "a" / "x.bmp");
  WriteSkin(root_ / "in" / "b" / "y.bmp");
  ScriptedHost host;
  // Removed after the tree was listed, before the passes.
  host.on_listed = [&] { fs::remove_all(root_ / "in" / "a"); };
  const RunResult r = Press(Settings(), host);
  // One error for the folder as a whole, however many passes go over it and whatever it held. The
  // total is y.bmp alone.
  EXPECT_EQ(r.counters.error_files, 1);
  EXPECT_EQ(r.counters.total_files, 1);
  // The box for the folder and the summary.
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_TRUE(host.messages[0].starts_with(
      (root_ / "in" / "a").string() + "/にて未対応のエラーが発生しました。"))
      << host.messages[0];
  ASSERT_EQ(host.problems.size(), 1u);
  EXPECT_EQ(host.problems[0].kind, RunProblem::Kind::kFolderUnlistable);
  EXPECT_FALSE(host.problems[0].Silent());
  EXPECT_EQ(Names(root_ / "out"), (std::vector<std::string>{"y.bmp"}));
}

TEST_F(RunTest, SelectionTable) {
  struct Case {
    bool move_non_skin;
    int skin_check;
    std::vector<std::string> copied;
    RunCounters counts;  // only the verdict counters are compared
  };
  RunCounters all;
  all.skin_files = 1;
  all.non_skin_files = 1;
  all.banners = 1;
  all.thumbnails = 1;
  RunCounters no_skin_test;
  // With the skin test off, pictures that are neither banner nor thumbnail are counted under
  // neither skin heading, so those two stay at 0.
  no_skin_test.banners = 1;
  no_skin_test.thumbnails = 1;
  // With move_non_skin off the run copies what no test sorted out: skin.bmp, and nonskin.bmp too
  // once nobody tests for skin. With it on the choice is the complement, so in each pair of rows
  // with the same skin_check the four files are divided between the two.
  const Case cases[] = {
      {false, 1, {"skin.bmp"}, all},
      {true, 1, {"banner.bmp", "nonskin.bmp", "thumb.bmp"}, all},
      {false, 0, {"nonskin.bmp", "skin.bmp"}, no_skin_test},
      {true, 0, {"banner.bmp", "thumb.bmp"}, no_skin_test},
  };
  // Checks first that the two colours used for pictures in this file lie on different sides of the
  // skin rule at 15; otherwise the table would mean nothing.
  ASSERT_TRUE(IsSkinSample({220, 170, 140}, 15));
  ASSERT_FALSE(IsSkinSample({200, 200, 200}, 15));
  for (const Case& c : cases) {
    // Copies from the case before would meet the new ones under the same names.
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "out");
    WriteSkin(root_ / "in" / "skin.bmp");
    WriteNonSkin(root_ / "in" / "nonskin.bmp");
    WriteBanner(root_ / "in" / "banner.bmp");
    WriteThumbnail(root_ / "in" / "thumb.bmp");
    RunSettings s = Settings();
    s.move_non_skin = c.move_non_skin;
    s.skin_check = c.skin_check;
    ScriptedHost host;
    const RunResult r = Press(s, host);
    const std::string what =
        std::string(c.move_non_skin ? "Option1" : "Option2") +
        (c.skin_check ? " skin test on" : " skin test off");
    EXPECT_EQ(Names(root_ / "out"), c.copied) << what;
    EXPECT_EQ(r.counters.skin_files, c.counts.skin_files) << what;
    EXPECT_EQ(r.counters.non_skin_files, c.counts.non_skin_files) << what;
    EXPECT_EQ(r.counters.banners, c.counts.banners) << what;
    EXPECT_EQ(r.counters.thumbnails, c.counts.thumbnails) << what;
    EXPECT_EQ(r.counters.copied_files, static_cast<int64_t>(c.copied.size()))
        << what;
  }
}

TEST_F(RunTest, StopInAFolderOfTextFilesTakesEffectAtTheNextPicture) {
  fs::create_directories(root_ / "in" / "a");
  fs::create_directories(root_ / "in" / "b");
  WriteSkin(root_ / "in" / "0.bmp");
  WriteText(root_ / "in" / "a" / "1.txt");
  WriteText(root_ / "in" / "a" / "2.txt");
  WriteText(root_ / "in" / "a" / "3.txt");
  for (int i = 0; i < 20; ++i) {
    // The numbers start at 10 so that all have two digits and the order by name is also the order
    // by number; 10.bmp is the first picture after the text files.
    WriteSkin(root_ / "in" / "b" / (std::to_string(i + 10) + ".bmp"));
  }
  options_.jobs = 8;  // the workers have judged pictures ahead of the stop
  ScriptedHost host;
  // The stop falls in the middle of folder "a". The names still to come there are shown, as the
  // flag takes effect only when a picture's turn comes.
  host.on_entry = [&](const std::string& name) {
    if (name == "2.txt") host.stop = true;
  };
  const RunResult r = Press(Settings(), host);
  EXPECT_TRUE(r.stopped);
  // The total is 1 + 3 + 20 = 24. The name 10.bmp is still announced, but the stop comes before
  // its progress, its report and its copy.
  EXPECT_EQ(host.progress, (std::vector<std::string>{"1/24"}));
  EXPECT_EQ(
      host.entry_names,
      (std::vector<std::string>{"0.bmp", "1.txt", "2.txt", "3.txt", "10.bmp"}));
  EXPECT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(r.counters.skin_files, 1);
  EXPECT_EQ(r.counters.copied_files, 1);
  EXPECT_EQ(Names(root_ / "out"), (std::vector<std::string>{"0.bmp"}));
  EXPECT_TRUE(host.log.back().starts_with("message 処理が終了しました。"));
}

TEST_F(RunTest, EmptyTargetGivesASummaryOfZeros) {
  ScriptedHost host;
  const RunResult r = Press(Settings(), host);
  EXPECT_FALSE(r.refusal);
  EXPECT_EQ(r.counters.total_files, 0);
  const std::string summary = SummaryText(r.counters, r.elapsed_seconds);
  // The last line holds the time taken, which differs from run to run, so both texts are cut where
  // its label begins.
  EXPECT_EQ(summary.substr(0, summary.rfind("処理時間")),
            SummaryText(RunCounters{}, 0)
                .substr(0, SummaryText(RunCounters{}, 0).rfind("処理時間")));
}

TEST(SummaryText, ExampleCountsByteForByte) {
  RunCounters c;
  c.total_files = 7;
  c.copied_files = 3;
  c.overwritten_files = 1;
  c.error_files = 0;
  c.skin_files = 3;
  c.non_skin_files = 2;
  c.thumbnails = 1;
  c.banners = 1;
  const std::string expected =
      "処理が終了しました。\r\n"
      "\r\n"
      "ファイル総数\t7\r\n"
      "コピーしたファイル数\t3\r\n"
      "上書き数\t\t1\r\n"
      "エラー数\t\t0\r\n"
      "\r\n"
      "肌色ファイル\t3\r\n"
      "非肌色ファイル\t2\r\n"
      "サムネイル\t\t1\r\n"
      "バナー\t\t1\r\n"
      "処理時間\t\t2.5(s)";
  EXPECT_EQ(SummaryText(c, 2.5f), expected);
  // Nine lines carry a number, four with one tab and five with two: 4 + 10 = 14. This guards the
  // expected text itself, where a lost tab is hard to see.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\t'), 14);
}

TEST(FormatGeneral, SinglePrecisionGeneralFormat) {
  // Seven significant digits with trailing zeros dropped. 1234567 still fits, while 12345678 has
  // eight digits and is rounded to 1.234568E+07; 0.00001 goes to the exponent form as well. The
  // exponent has a sign and at least two digits. 2.3f is really a little below 2.3, and rounding
  // to seven digits hides that.
  const std::pair<float, const char*> cases[] = {{2.5f, "2.5"},
                                                 {3.0f, "3"},
                                                 {12.5f, "12.5"},
                                                 {0.0f, "0"},
                                                 {1.0f / 128, "0.0078125"},
                                                 {0.1f, "0.1"},
                                                 {86399.99f, "86399.99"},
                                                 {1234567.0f, "1234567"},
                                                 {12345678.0f, "1.234568E+07"},
                                                 {0.00001f, "1E-05"},
                                                 {2.3f, "2.3"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(FormatGeneral(value), text) << value;
  }
}

// A tree where order matters: the destination lies inside it, between the
// folders that feed it and a folder after it; identical files give
// overwrites; broken files give errors.
void MakeMixedTree(const fs::path& in) {
  const char* folders[] = {"a", "a/deep", "m", "z", "z/more"};
  for (const char* f : folders) fs::create_directories(in / f);
  // Runs on through all folders and is not reset. With seven files a folder and six kinds, the
  // kinds shift by one each time: p0 is a skin picture in "a" and a non-skin one in "a/deep".
  int n = 0;
  // Grows by one after each folder, so the files named dup.bmp are 150 to 154 pixels wide and no
  // two are identical.
  int size = 150;
  for (const char* f : folders) {
    const fs::path dir = in / f;
    for (int i = 0; i < 7; ++i, ++n) {
      const std::string stem = "p" + std::to_string(i);
      switch (n % 6) {
        case 0:
          WriteSkin(dir / (stem + ".bmp"));
          break;
        case 1:
          WriteNonSkin(dir / (stem + ".jpg"));
          break;
        case 2:
          WriteBanner(dir / (stem + ".jpeg"));
          break;
        case 3:
          WriteThumbnail(dir / (stem + ".bmp"));
          break;
        case 4:
          // Text under a picture's name. The case comes up for n = 4, 10, 16, 22, 28 and 34, so
          // the tree holds six broken pictures.
          WriteText(dir / (stem + ".jpg"));  // broken
          break;
        default:
          WriteText(dir / (stem + ".txt"));
      }
    }
    // The same pictures under the same names in every folder: the later
    // ones find an identical file in the destination.
    WriteBmp(dir / "same.bmp", 150, 150, 220, 170, 140);
    WriteBmp(dir / "grey.bmp", 150, 150, 200, 200, 200);
    // A taken name with other content: numbered names.
    WriteBmp(dir / "dup.bmp", size, 150, 220, 170, 140);
    WriteBmp(dir / "dupgrey.bmp", size++, 150, 200, 200, 200);
  }
}

TEST_F(RunTest, OneWorkerAndEightGiveTheSameRun) {
  // What two runs must have in common, taken as plain text, numbers and bytes so that a difference
  // is printed readably.
  struct Outcome {
    std::vector<std::string> report_lines;
    RunCounters counters;
    std::map<std::string, std::string> tree;
    std::vector<std::string> messages;
    // The pictures of the destination inside the target, left in place.
    int in_destination = 0;
  };
  auto run_with = [&](int jobs, bool move_non_skin) {
    // The destination lies inside the target and the run fills it, so each run needs the tree
    // built afresh.
    fs::remove_all(root_ / "in");
    MakeMixedTree(root_ / "in");
    // Past the look-ahead of two workers (96 pictures), large pictures at
    // the end of the listing, which the workers start first and hold
    // until their turn: their reports, copies and names stay in order.
    fs::create_directories(root_ / "in" / "y");
    for (int i = 0; i < 110; ++i) {
      WriteThumbnail(root_ / "in" / "y" / ("t" + std::to_string(i) + ".bmp"));
    }
    fs::create_directories(root_ / "in" / "zz");
    WriteBmp(root_ / "in" / "zz" / "big.bmp", 900, 700, 220, 170, 140);
    WriteBmp(root_ / "in" / "zz" / "same.bmp", 150, 150, 220, 170, 140);
    WriteBmp(root_ / "in" / "zz" / "wide.bmp", 1200, 500, 200, 200, 200);
    RunSettings s = Settings();
    // "m" is listed after "a" and "a/deep" but before "y", "z" and "zz". The copies from the first
    // two are already there when the run comes to "m", and the later folders still add to it
    // afterwards.
    s.destination_folder = (root_ / "in" / "m").string();
    s.move_non_skin = move_non_skin;
    options_.jobs = jobs;
    ScriptedHost host;
    const RunResult r = Press(s, host);
    Outcome o;
    for (const EntryReport& e : host.reports) {
      const std::string path = fs::relative(e.path, root_).string();
      // The enumerators go in as numbers; the lines are compared with each other and never with a
      // fixed text.
      std::string line = path + " " +
                         std::to_string(static_cast<int>(e.verdict)) + " " +
                         std::to_string(static_cast<int>(e.action));
      // A picture already lying in the destination folder is judged and reported, but there is
      // nothing to copy.
      if (path.starts_with("in/m/") && e.action == PictureAction::kSameFolder) {
        ++o.in_destination;
      }
      if (e.target) line += " " + fs::relative(*e.target, root_).string();
      if (e.error_number) line += " " + std::to_string(*e.error_number);
      o.report_lines.push_back(line);
    }
    o.counters = r.counters;
    o.tree = Tree(root_ / "in");
    o.messages = host.messages;
    // The summary's last line holds the time, which differs.
    o.messages.back() =
        o.messages.back().substr(0, o.messages.back().rfind('\t'));
    return o;
  };
  for (bool move_non_skin : {false, true}) {
    // The run with one worker is the standard that the others are held against.
    const Outcome one = run_with(1, move_non_skin);
    for (int jobs : {2, 8}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs));
      const Outcome many = run_with(jobs, move_non_skin);
      EXPECT_EQ(one.report_lines, many.report_lines);
      // Compares the bytes as well as the names: if workers changed the order of the copies, the
      // numbered names of dup.bmp would hold other contents.
      EXPECT_EQ(one.tree, many.tree);
      EXPECT_EQ(one.messages, many.messages);
      const RunCounters& a = one.counters;
      const RunCounters& b = many.counters;
      EXPECT_EQ(
          std::vector<int64_t>({a.thumbnails, a.banners, a.skin_files,
                                a.non_skin_files, a.copied_files, a.total_files,
                                a.error_files, a.overwritten_files}),
          std::vector<int64_t>({b.thumbnails, b.banners, b.skin_files,
                                b.non_skin_files, b.copied_files, b.total_files,
                                b.error_files, b.overwritten_files}));
    }
    const RunCounters& a = one.counters;
    // The copies made before the run reached the destination were seen
    // there: judged, reported, left in place.
    EXPECT_GT(one.in_destination, 0);
    // Makes sure that the tree really led to overwrites and errors. Without them the runs could
    // agree without having tested those paths.
    EXPECT_GT(a.overwritten_files, 0);
    EXPECT_GT(a.error_files, 0);
  }
}

// A run that deletes its sources renames each one with a single name into
// the destination: the very file, not a copy, ends under the new name. A
// source with a second name is copied, and both names go as copies of
// theirs are placed.
TEST_F(RunTest, ASourceWithOneNameIsRenamedIntoPlace) {
  WriteSkin(root_ / "in" / "a.bmp");
  WriteSkin(root_ / "in" / "b.bmp");
  // One more byte at the end makes this file differ from a.bmp, so it is not taken for an
  // identical one, and the picture still loads.
  std::ofstream(root_ / "in" / "b.bmp", std::ios::binary | std::ios::app)
      << 'b';
  fs::create_hard_link(root_ / "in" / "b.bmp", root_ / "in" / "c.bmp");
  // The inode number tells a moved file from a copied one: a rename within a file system keeps it,
  // a copy is a new file. A missing file gives 0.
  const auto inode = [](const fs::path& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const ino_t a = inode(root_ / "in" / "a.bmp");
  const ino_t b = inode(root_ / "in" / "b.bmp");
  RunSettings s = Settings();
  s.delete_source = 1;
  ScriptedHost host;
  const RunResult r = Press(s, host);
  // The renamed file counts as copied, like the two real copies.
  EXPECT_EQ(r.counters.copied_files, 3);
  EXPECT_EQ(r.counters.error_files, 0);
  EXPECT_TRUE(fs::is_empty(root_ / "in"));
  EXPECT_EQ(inode(root_ / "out" / "a.bmp"), a);
  EXPECT_NE(inode(root_ / "out" / "b.bmp"), b);
  EXPECT_NE(inode(root_ / "out" / "c.bmp"), b);
  EXPECT_EQ(test_support::ReadBytes(root_ / "out" / "b.bmp"),
            test_support::ReadBytes(root_ / "out" / "c.bmp"));
}

TEST_F(RunTest, HardLinkedSourcesAreAllDeleted) {
  // Many names of a few files, as backup tools leave them: deleting one
  // name moves the change time of all the others, and every source after
  // the first of each file was kept as changed while it was copied.
  constexpr int kFiles = 2;
  constexpr int kNames = 150;
  for (int f = 0; f < kFiles; ++f) {
    const fs::path first = root_ / "in" / ("f" + std::to_string(f) + ".bmp");
    WriteSkin(first);
    // Appends the digit 0 or 1, so that the two files differ in content while all names of one
    // file share it.
    std::ofstream(first, std::ios::binary | std::ios::app) << f;  // its own
    for (int n = 1; n < kNames; ++n) {
      fs::create_hard_link(first, root_ / "in" /
                                      ("f" + std::to_string(f) + "_" +
                                       std::to_string(n) + ".bmp"));
    }
  }
  options_.jobs = 4;
  RunSettings s = Settings();
  s.delete_source = 1;
  ScriptedHost host;
  const RunResult r = Press(s, host);
  // 2 files x 150 names = 300; each name counts as a source of its own and gets its own file in
  // the destination.
  EXPECT_EQ(r.counters.copied_files, kFiles * kNames);
  EXPECT_EQ(r.counters.error_files, 0);
  // The message after << is built only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(host.problems.empty()) << host.problems.front().failure.message;
  EXPECT_TRUE(fs::is_empty(root_ / "in"));
  EXPECT_EQ(Names(root_ / "out").size(), size_t{kFiles} * kNames);
}

// A problem shown holds the run: the box for picture 2 of 80 comes before
// any later picture has its name or loses its source, and a stop pressed
// after it ends the run there. Picture 1 lies in the target, picture 2 in
// folder a, the other 78 in folder b.
TEST_F(RunTest, ProblemBoxHoldsTheRunAndAStopAfterItEndsThere) {
  struct Case {
    const char* what;
    bool read_only_a;   // picture 2's source cannot be deleted
    int copies_at_box;  // named copies while the box is open
  };
  const Case cases[] = {
      // The tree kept, and a file where picture 2's folder would go: its
      // copy fails at its turn.
      {"picture 2 without a place", false, 1},
      {"picture 2 on a read-only view", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The unmount at the end of a round has to come before this, or the folder could not be
    // removed.
    fs::remove_all(root_ / "in");
    fs::remove_all(root_ / "out");
    fs::create_directories(root_ / "in" / "a");
    fs::create_directories(root_ / "in" / "b");
    fs::create_directories(root_ / "out");
    WriteSkin(root_ / "in" / "01.bmp");
    WriteSkin(root_ / "in" / "a" / "02.bmp");
    for (int i = 3; i <= 80; ++i) {
      WriteSkin(root_ / "in" / "b" / (std::to_string(i) + ".bmp"));
    }
    const std::string a = (root_ / "in" / "a").string();
    // Binds "a" onto itself and remounts it read-only. The path stays the same for the run, but
    // picture 2 can no longer be deleted.
    std::string mount = "mount --bind '";
    mount.append(a).append("' '").append(a).append(
        "' 2>/dev/null && mount -o remount,bind,ro '");
    mount.append(a).append("' 2>/dev/null");
    if (c.read_only_a && (geteuid() != 0 || std::system(mount.c_str()) != 0)) {
      (void)!std::system(("umount '" + a + "' 2>/dev/null").c_str());
      std::cout << "skipped: a read-only bind mount needs root and mount\n";
      // Goes to the next case instead of skipping the test, so the case that needs no mount still
      // counts.
      continue;
    }
    // The kept tree needs a folder "a" in the destination, and a file of that name is in its way.
    if (!c.read_only_a) WriteText(root_ / "out" / "a");
    // The copies under their names, and the hidden ones.
    auto copies = [&](bool hidden) {
      int n = 0;
      for (const auto& e : fs::recursive_directory_iterator(root_ / "out")) {
        const std::string name = e.path().filename().string();
        n += (hidden ? name.starts_with(".vesk-tmp") : name.ends_with(".bmp"))
                 ? 1
                 : 0;
      }
      return n;
    };
    RunSettings s = Settings();
    s.delete_source = 1;
    options_.keep_tree = !c.read_only_a;
    options_.jobs = 4;
    ScriptedHost host;
    int boxes = 0;
    // Runs while the box is open, so what it finds on disk is what the user would find. Workers
    // may have made copies ahead by then, but those must still have their hidden names.
    host.on_problem = [&](const RunProblem& problem) {
      ++boxes;
      EXPECT_EQ(problem.path, root_ / "in" / "a" / "02.bmp");
      EXPECT_EQ(host.progress.back(), "2/80");
      // One when picture 2 could not be placed, two when it was placed and only its source stayed.
      EXPECT_EQ(copies(false), c.copies_at_box);
      // 80 less the first picture. The source of picture 2 remains in both cases, and nothing from
      // "b" may have gone yet.
      EXPECT_EQ(Tree(root_ / "in").size(), 79u);  // only picture 1 gone
      host.stop = true;                           // OK, then 中止 at once
    };
    const RunResult r = Press(s, host);
    if (c.read_only_a) {
      EXPECT_EQ(std::system(("umount '" + a + "'").c_str()), 0);
    }
    EXPECT_EQ(boxes, 1);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.counters.copied_files, c.copies_at_box);
    EXPECT_EQ(copies(false), c.copies_at_box);
    // The stop has to clear away the copies that were made ahead and never got their names.
    EXPECT_EQ(copies(true), 0) << "a copy made ahead was left behind";
    EXPECT_EQ(Names(root_ / "in" / "b").size(), 78u);
    EXPECT_FALSE(fs::exists(root_ / "in" / "01.bmp"));
  }
  options_.keep_tree = false;
}

// The overwrite question comes with both files loaded by the run: the
// front end shows them and reads nothing itself. A file that holds no
// picture fails there (481), so the run counts an error and asks nothing.
TEST_F(RunTest, OverwriteQuestionCarriesBothFilesLoaded) {
  WriteSkin(root_ / "in" / "a.bmp");
  // The two files are identical, and with confirm_overwrite on the question is still asked.
  fs::copy_file(root_ / "in" / "a.bmp", root_ / "out" / "a.bmp");
  RunSettings s = Settings();
  s.confirm_overwrite = 1;
  ScriptedHost host;
  host.overwrite_answer = false;  // いいえ: the next numbered name
  const RunResult r = Press(s, host);
  ASSERT_EQ(host.requests.size(), 1u);
  const OverwriteRequest& asked = host.requests[0];
  EXPECT_EQ(asked.rename_as, "a_1.bmp");
  // Both sides must come complete, with size, preview, length and time, as the front end has only
  // this request to show.
  for (const QuestionFile* file : {&asked.incoming, &asked.existing}) {
    EXPECT_EQ(file->width, 160);
    EXPECT_EQ(file->height, 120);
    EXPECT_GT(file->preview.width, 0);
    EXPECT_FALSE(file->preview.rgb.empty());
    EXPECT_EQ(file->bytes, static_cast<int64_t>(fs::file_size(file->path)));
    EXPECT_TRUE(file->modified_ms);
  }
  EXPECT_EQ(asked.incoming.path, root_ / "in" / "a.bmp");
  EXPECT_EQ(asked.existing.path, root_ / "out" / "a.bmp");
  // The answer No does not drop the picture: it is copied under the name that the request had
  // proposed.
  EXPECT_EQ(r.counters.copied_files, 1);
  EXPECT_TRUE(fs::exists(root_ / "out" / "a_1.bmp"));

  WriteText(root_ / "junk.jpg");
  try {
    // Called directly, as the run would do it before asking. It has to throw; returning at all is
    // the failure.
    LoadQuestionFile(root_ / "junk.jpg");
    ADD_FAILURE() << "a file without a picture was loaded for the question";
  } catch (const VeskError& e) {
    EXPECT_EQ(e.number(), err::kNoPicture);
  }
}

TEST_F(RunTest, WantOfDescriptorsIsSaidAsSuch) {
  // Builds the problem by hand, so no descriptors need to run out. The text must name the cause in
  // Japanese and not fall back on the general wording for an unexpected error.
  const std::string text = ProblemText(
      {RunProblem::Kind::kPictureFailed, root_ / "in" / "a.jpg",
       Failure{err::kTooManyFiles, "cannot open: Too many open files"}});
  EXPECT_NE(text.find("開いているファイルが多すぎます"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("未対応"), std::string::npos) << text;
}

}  // namespace
}  // namespace vesk
