#include "transfer/transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "transfer/content_hash.h"
#include "transfer_test_util.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using testing_support::Answer;
using testing_support::ReadFile;
using testing_support::RunStep;
using testing_support::ScriptedHost;
using testing_support::Slash;
using testing_support::TempFolderTest;
using testing_support::Temporaries;
using testing_support::TransferAsRun;
using testing_support::WriteFile;

// The two texts are 22 and 26 characters long, so length alone tells them apart. Pictures of equal
// length have a test of their own further down.
constexpr char kIncoming[] = "incoming picture bytes";
constexpr char kOther[] = "another picture, same name";

struct Existing {
  std::string name;
  bool same;  // holds the incoming picture's bytes
};

// One row of the placement table: the state of the destination and the options on one side, the
// expected name, action and questions on the other.
struct PlacementCase {
  const char* label;
  std::string name;
  std::vector<Existing> existing;
  // 0 overwrites an identical file without asking, 1 asks first, and 2, the greyed state, asks
  // nothing either.
  int confirm_overwrite;
  // Only 1 deletes the source; 0 and the greyed state 2 keep it.
  int delete_source;
  // Replies in the order in which the names are asked about. Empty where no question is expected.
  std::vector<Answer> answers;
  std::string expected_name;
  TransferAction action;
  std::vector<std::string> asked_about;  // targets the dialog was shown for
};

// GoogleTest finds this by argument lookup and prints the label in failure messages; without it
// the struct would appear as a dump of bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.label; }

class PlacementTest : public TempFolderTest,
                      public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, PlacesThePictureAsTheWorkedExampleSays) {
  const PlacementCase& c = GetParam();
  const fs::path source = in_ / c.name;
  WriteFile(source, kIncoming);
  // An old modification time shows that the copy keeps the source's.
  const struct timespec old_times[2] = {{1000000000, 0}, {1234567890, 5000}};
  ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), old_times, 0), 0);
  for (const Existing& e : c.existing) {
    WriteFile(out_ / e.name, e.same ? kIncoming : kOther);
  }

  ScriptedHost host(c.answers);
  RunStep options;
  options.confirm_overwrite = c.confirm_overwrite;
  options.delete_source = c.delete_source;
  const TransferOutcome outcome =
      TransferAsRun(c.name, Slash(in_), Slash(out_), options, host);

  const fs::path expected = out_ / c.expected_name;
  EXPECT_EQ(outcome.action, c.action);
  EXPECT_EQ(outcome.target, expected);
  EXPECT_EQ(ReadFile(expected), kIncoming);
  struct stat st;
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, old_times[1].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, old_times[1].tv_nsec);

  EXPECT_EQ(host.copied, 1);
  EXPECT_EQ(host.overwritten, c.action == TransferAction::kOverwritten ? 1 : 0);
  std::vector<std::string> asked;
  for (const auto& [asked_source, asked_target] : host.asked) {
    EXPECT_EQ(asked_source, source);
    asked.push_back(asked_target.filename().native());
  }
  EXPECT_EQ(asked, c.asked_about);

  for (const Existing& e : c.existing) {
    if (e.name == c.expected_name) continue;
    EXPECT_EQ(ReadFile(out_ / e.name), e.same ? kIncoming : kOther) << e.name;
  }
  EXPECT_EQ(fs::exists(source), c.delete_source != 1);
  EXPECT_TRUE(Temporaries(out_).empty());
  // Nothing else appeared in the destination.
  EXPECT_EQ(
      static_cast<size_t>(std::distance(fs::directory_iterator(out_),
                                        fs::directory_iterator())),
      c.existing.size() + (c.action == TransferAction::kCopied ? 1u : 0u));
}

// Files with other bytes never cause a question, they just push the number up: with photo.jpg and
// photo_1.jpg taken, the result is photo_2.jpg. Identical files are asked about when confirmation
// is 1, and a rename answer resumes the search at the next number, where another identical file
// brings another question. Closing the dialog counts as consent to overwrite.
const PlacementCase kPlacementCases[] = {
    {"FreeName",
     "photo.jpg",
     {},
     0,
     0,
     {},
     "photo.jpg",
     TransferAction::kCopied,
     {}},
    {"OneCollision",
     "photo.jpg",
     {{"photo.jpg", false}},
     0,
     0,
     {},
     "photo_1.jpg",
     TransferAction::kCopied,
     {}},
    {"TwoCollisions",
     "photo.jpg",
     {{"photo.jpg", false}, {"photo_1.jpg", false}},
     0,
     0,
     {},
     "photo_2.jpg",
     TransferAction::kCopied,
     {}},
    {"TenCollisionsNoLeadingZero",
     "photo.jpg",
     {{"photo.jpg", false},
      {"photo_1.jpg", false},
      {"photo_2.jpg", false},
      {"photo_3.jpg", false},
      {"photo_4.jpg", false},
      {"photo_5.jpg", false},
      {"photo_6.jpg", false},
      {"photo_7.jpg", false},
      {"photo_8.jpg", false},
      {"photo_9.jpg", false}},
     0,
     0,
     {},
     "photo_10.jpg",
     TransferAction::kCopied,
     {}},
    {"OnlyTheLastExtensionGoes",
     "a.b.jpg",
     {{"a.b.jpg", false}},
     0,
     0,
     {},
     "a.b_1.jpg",
     TransferAction::kCopied,
     {}},
    {"SameFileNoConfirmation",
     "photo.jpg",
     {{"photo.jpg", true}},
     0,
     0,
     {},
     "photo.jpg",
     TransferAction::kOverwritten,
     {}},
    {"SameFileConfirmedOverwrite",
     "photo.jpg",
     {{"photo.jpg", true}},
     1,
     0,
     {Answer::kOverwrite},
     "photo.jpg",
     TransferAction::kOverwritten,
     {"photo.jpg"}},
    {"SameFileConfirmedRename",
     "photo.jpg",
     {{"photo.jpg", true}},
     1,
     0,
     {Answer::kRename},
     "photo_1.jpg",
     TransferAction::kCopied,
     {"photo.jpg"}},
    {"RenameThenNextCandidateAskedAgain",
     "photo.jpg",
     {{"photo.jpg", true}, {"photo_1.jpg", true}},
     1,
     0,
     {Answer::kRename, Answer::kOverwrite},
     "photo_1.jpg",
     TransferAction::kOverwritten,
     {"photo.jpg", "photo_1.jpg"}},
    {"RenameTwice",
     "photo.jpg",
     {{"photo.jpg", true}, {"photo_1.jpg", true}},
     1,
     0,
     {Answer::kRename, Answer::kRename},
     "photo_2.jpg",
     TransferAction::kCopied,
     {"photo.jpg", "photo_1.jpg"}},
    {"CloseBoxOverwrites",
     "photo.jpg",
     {{"photo.jpg", true}},
     1,
     0,
     {Answer::kCloseBox},
     "photo.jpg",
     TransferAction::kOverwritten,
     {"photo.jpg"}},
    {"ExtensionCaseKept",
     "Photo.JPG",
     {{"Photo.JPG", false}},
     0,
     0,
     {},
     "Photo_1.JPG",
     TransferAction::kCopied,
     {}},
    {"ConfirmationGreyedAsksNothing",
     "photo.jpg",
     {{"photo.jpg", true}},
     2,
     0,
     {},
     "photo.jpg",
     TransferAction::kOverwritten,
     {}},
    {"DeleteAfterCopy",
     "photo.jpg",
     {},
     0,
     1,
     {},
     "photo.jpg",
     TransferAction::kCopied,
     {}},
    {"DeleteAfterOverwrite",
     "photo.jpg",
     {{"photo.jpg", true}},
     0,
     1,
     {},
     "photo.jpg",
     TransferAction::kOverwritten,
     {}},
    {"DeleteGreyedKeepsSource",
     "photo.jpg",
     {},
     0,
     2,
     {},
     "photo.jpg",
     TransferAction::kCopied,
     {}},
};

// The label becomes part of the test name, so it has to be unique in the table and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    WorkedExample, PlacementTest, ::testing::ValuesIn(kPlacementCases),
    [](const ::testing::TestParamInfo<PlacementCase>& param_info) {
      return std::string(param_info.param.label);
    });

class TransferTest : public TempFolderTest {};

TEST_F(TransferTest, SameLengthDifferentIsRenamedIdenticalIsOverwritten) {
  // Two photos of one camera: equal length, equal start, one byte apart.
  std::string picture(4096, 'p');
  std::string twin = picture;
  twin[2048] = 'q';
  WriteFile(in_ / "photo.jpg", picture);
  WriteFile(out_ / "photo.jpg", twin);

  ScriptedHost host;
  TransferOutcome outcome =
      TransferAsRun("photo.jpg", Slash(in_), Slash(out_), {}, host);
  EXPECT_EQ(outcome.action, TransferAction::kCopied);
  EXPECT_EQ(outcome.target, out_ / "photo_1.jpg");
  EXPECT_EQ(ReadFile(out_ / "photo.jpg"), twin);
  EXPECT_EQ(ReadFile(out_ / "photo_1.jpg"), picture);
  EXPECT_EQ(host.copied, 1);
  EXPECT_EQ(host.overwritten, 0);

  // The next transfer of the same picture finds its byte-identical copy.
  outcome = TransferAsRun("photo.jpg", Slash(in_), Slash(out_), {}, host);
  EXPECT_EQ(outcome.action, TransferAction::kOverwritten);
  EXPECT_EQ(outcome.target, out_ / "photo_1.jpg");
  EXPECT_EQ(host.copied, 2);
  EXPECT_EQ(host.overwritten, 1);
  EXPECT_FALSE(fs::exists(out_ / "photo_2.jpg"));
}

TEST_F(TransferTest, DryRunFindsTheTargetAndChangesNothing) {
  WriteFile(in_ / "photo.jpg", kIncoming);
  WriteFile(in_ / "other.jpg", kIncoming);
  WriteFile(out_ / "photo.jpg", kOther);
  WriteFile(out_ / "photo_1.jpg", kIncoming);
  WriteFile(out_ / "other.jpg", kOther);
  const auto before = fs::last_write_time(out_ / "photo_1.jpg");

  DryRunPlan plan;
  RunStep options;
  options.plan = &plan;
  options.confirm_overwrite = 1;
  options.delete_source = 1;
  ScriptedHost host;  // any confirmation would fail the test

  TransferOutcome outcome =
      TransferAsRun("photo.jpg", Slash(in_), Slash(out_), options, host);
  EXPECT_EQ(outcome.action, TransferAction::kWouldOverwrite);
  EXPECT_EQ(outcome.target, out_ / "photo_1.jpg");

  outcome = TransferAsRun("other.jpg", Slash(in_), Slash(out_), options, host);
  EXPECT_EQ(outcome.action, TransferAction::kWouldCopy);
  EXPECT_EQ(outcome.target, out_ / "other_1.jpg");

  // A destination the dry run does not create: the first name is free.
  const fs::path missing = root_ / "not yet";
  outcome =
      TransferAsRun("photo.jpg", Slash(in_), Slash(missing), options, host);
  EXPECT_EQ(outcome.action, TransferAction::kWouldCopy);
  EXPECT_EQ(outcome.target, missing / "photo.jpg");

  EXPECT_EQ(host.copied, 0);
  EXPECT_EQ(host.overwritten, 0);
  EXPECT_TRUE(host.asked.empty());
  EXPECT_TRUE(fs::exists(in_ / "photo.jpg"));
  EXPECT_TRUE(fs::exists(in_ / "other.jpg"));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(out_ / "other_1.jpg"));
  EXPECT_EQ(fs::last_write_time(out_ / "photo_1.jpg"), before);
  EXPECT_TRUE(Temporaries(out_).empty());
}

// A dry run numbers the pictures of one run as the real run would: what it
// would have placed earlier takes its name, and a later byte-identical
// picture would overwrite it.
TEST_F(TransferTest, DryRunNumbersLikeTheRealRun) {
  fs::create_directories(in_ / "a");
  fs::create_directories(in_ / "b");
  fs::create_directories(in_ / "c");
  WriteFile(in_ / "a" / "photo.jpg", kIncoming);
  WriteFile(in_ / "b" / "photo.jpg", kOther);
  WriteFile(in_ / "c" / "photo.jpg", kIncoming);

  DryRunPlan plan;
  RunStep options;
  options.plan = &plan;
  ScriptedHost host;
  struct Step {
    const char* folder;
    TransferAction action;
    const char* target;
  };
  const Step steps[] = {
      {"a", TransferAction::kWouldCopy, "photo.jpg"},
      {"b", TransferAction::kWouldCopy, "photo_1.jpg"},
      {"c", TransferAction::kWouldOverwrite, "photo.jpg"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.folder);
    const TransferOutcome outcome = TransferAsRun(
        "photo.jpg", Slash(in_ / step.folder), Slash(out_), options, host);
    EXPECT_EQ(outcome.action, step.action);
    EXPECT_EQ(outcome.target, out_ / step.target);
  }
  EXPECT_TRUE(fs::is_empty(out_));
  EXPECT_EQ(host.copied, 0);
}

// Many pictures of one name, as a run meets them with its memory of the
// names it placed and compared: each goes past the numbered names before it
// in order, so an identical file at a lower number is overwritten, a file
// another program left among them is looked at, and a file of the same size
// is told apart by its bytes. The dry run predicts the same.
TEST_F(TransferTest,
       ManyPicturesOfOneNameTakeTheNamesASearchFromTheStartGives) {
  const std::string x = "ten bytes!", y = "ten bytes?", z = "twelve bytes",
                    w = "twelve-bytes", v = "ten-bytes!";
  struct Step {
    const std::string& bytes;
    const char* target;
    bool overwrites;
  };
  const Step steps[] = {
      {x, "photo.jpg", false},   {y, "photo_1.jpg", false},
      {z, "photo_3.jpg", false},  // photo_2.jpg holds another's file
      {y, "photo_1.jpg", true},  {x, "photo.jpg", true},
      {w, "photo_2.jpg", true},  {v, "photo_4.jpg", false},
      {z, "photo_3.jpg", true},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const fs::path folder = in_ / std::to_string(i);
    fs::create_directories(folder);
    WriteFile(folder / "photo.jpg", steps[i].bytes);
  }
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    fs::remove_all(out_);
    fs::create_directories(out_);
    WriteFile(out_ / "photo_2.jpg", w);
    DestinationNames names;
    DryRunPlan plan;
    TransferOptions options;
    options.hash = true;
    options.names = &names;
    ScriptedHost host;
    const testing_support::HeldFolder destination(Slash(out_));
    for (size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(i);
      const testing_support::HeldFolder folder(Slash(in_ / std::to_string(i)));
      const TransferOutcome outcome =
          dry ? PredictTransfer("photo.jpg", folder, destination, plan)
              : TransferFile("photo.jpg", folder, destination, options, host);
      EXPECT_EQ(outcome.target, out_ / steps[i].target);
      EXPECT_EQ(outcome.Overwrote(), steps[i].overwrites);
    }
    if (!dry) {
      for (const Step& step : steps) {
        EXPECT_EQ(ReadFile(out_ / step.target), step.bytes) << step.target;
      }
    }
  }
}

// A copy a worker made ahead is placed only while its source is the file
// the run finds at its turn; otherwise it goes (no hidden file stays) and
// the picture is copied afresh, or fails as it would have without it.
TEST_F(TransferTest, ACopyMadeAheadIsPlacedOnlyWhileItsSourceIsUnchanged) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& source)> change;
    std::string placed;  // empty: the transfer fails
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, kIncoming},
      {"rewritten in place",
       [](const fs::path& source) {
         std::fstream(source, std::ios::in | std::ios::out) << "I";
       },
       "Incoming picture bytes"},
      {"replaced by another file",
       [this](const fs::path& source) {
         WriteFile(root_ / "new.jpg", kOther);
         fs::rename(root_ / "new.jpg", source);
       },
       kOther},
      {"gone", [](const fs::path& source) { fs::remove(source); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    WriteFile(in_ / "photo.jpg", kIncoming);
    const testing_support::HeldFolder folder(Slash(in_));
    const testing_support::HeldFolder destination(Slash(out_));
    bool out_of_space = true;
    std::optional<AheadCopy> ahead =
        CopyAhead("photo.jpg", folder, destination, true, out_of_space);
    ASSERT_TRUE(ahead.has_value());
    EXPECT_FALSE(out_of_space);
    c.change(in_ / "photo.jpg");
    DestinationNames names;
    TransferOptions options;
    options.names = &names;
    ScriptedHost host;
    try {
      Staging staging = StageTransfer("photo.jpg", folder, destination, options,
                                      host, std::move(ahead));
      ASSERT_TRUE(staging.copy.has_value());
      std::vector<StagedCopy> copies;
      copies.push_back(std::move(*staging.copy));
      const std::vector<PlacedOrFailed> placed =
          PlaceStaged(copies, destination, false);
      ASSERT_TRUE(std::holds_alternative<TransferOutcome>(placed[0]));
      EXPECT_EQ(ReadFile(out_ / "photo.jpg"), c.placed);
    } catch (const VeskError& e) {
      EXPECT_TRUE(c.placed.empty()) << e.what();
      EXPECT_EQ(e.number(), err::kFileNotFound);
    }
    EXPECT_TRUE(Temporaries(out_).empty());
  }
}

// Places the one copy `staging` holds as a run's batch does.
TransferOutcome PlaceTheStaged(Staging& staging,
                               const OpenFolder& destination) {
  std::vector<StagedCopy> copies;
  copies.push_back(std::move(*staging.copy));
  PlacedOrFailed placed = std::move(PlaceStaged(copies, destination, false)[0]);
  if (const Failure* failure = std::get_if<Failure>(&placed)) {
    throw VeskError(failure->number, failure->message);
  }
  return std::get<TransferOutcome>(placed);
}

// A worker that finds the picture's name taken in the destination compares
// the two files ahead of the run; the run trusts that only while the file
// there is still the one compared, else compares again, so that nothing
// but an identical file is ever replaced.
TEST_F(TransferTest, ACompareMadeAheadHoldsOnlyWhileTheTargetIsUnchanged) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& target)> change;
    TransferAction action;
    const char* target;    // the name the copy gets
    std::string old_name;  // what photo.jpg holds afterwards
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}, TransferAction::kOverwritten,
       "photo.jpg", kIncoming},
      {"rewritten in place",
       [](const fs::path& target) {
         std::fstream(target, std::ios::in | std::ios::out) << "I";
       },
       TransferAction::kCopied, "photo_1.jpg", "Incoming picture bytes"},
      {"replaced by another file",
       [this](const fs::path& target) {
         WriteFile(root_ / "new.jpg", kOther);
         fs::rename(root_ / "new.jpg", target);
       },
       TransferAction::kCopied, "photo_1.jpg", kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    WriteFile(in_ / "photo.jpg", kIncoming);
    WriteFile(out_ / "photo.jpg", kIncoming);
    const testing_support::HeldFolder folder(Slash(in_));
    const testing_support::HeldFolder destination(Slash(out_));
    const ListedNames listed(false, {"photo.jpg"});
    bool out_of_space = true;
    std::optional<AheadCopy> ahead = CopyAhead("photo.jpg", folder, destination,
                                               true, out_of_space, &listed);
    ASSERT_TRUE(ahead.has_value());
    c.change(out_ / "photo.jpg");
    DestinationNames names;
    TransferOptions options;
    options.names = &names;
    ScriptedHost host;
    Staging staging = StageTransfer("photo.jpg", folder, destination, options,
                                    host, std::move(ahead));
    ASSERT_TRUE(staging.copy.has_value());
    EXPECT_EQ(staging.action, c.action);
    EXPECT_EQ(PlaceTheStaged(staging, destination).target, out_ / c.target);
    EXPECT_EQ(ReadFile(out_ / c.target), kIncoming);
    EXPECT_EQ(ReadFile(out_ / "photo.jpg"), c.old_name);
    EXPECT_TRUE(Temporaries(out_).empty());
  }
}

// An overwrite of an identical file keeps that file, which already holds
// the bytes, and gives it what the copy would have had: the source's times
// and mode. A file with a second name is replaced as before, so that the
// other name keeps its own file. Both when the worker finds the file ahead
// of the run and when the run finds it at its turn.
TEST_F(TransferTest, AnIdenticalFileIsKeptWithTheCopysTimesAndMode) {
  struct Case {
    const char* what;
    bool ahead;   // compared by a worker ahead of the run
    bool linked;  // the file in the destination has a second name
  };
  const Case cases[] = {
      {"at the run's turn", false, false},
      {"ahead", true, false},
      {"with a second name, at the run's turn", false, true},
      {"with a second name, ahead", true, true},
  };
  const mode_t mask = umask(022);
  umask(mask);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    WriteFile(in_ / "photo.jpg", kIncoming);
    WriteFile(out_ / "photo.jpg", kIncoming);
    ASSERT_EQ(chmod((in_ / "photo.jpg").c_str(), 0640), 0);
    ASSERT_EQ(chmod((out_ / "photo.jpg").c_str(), 0600), 0);
    // The source a day older than the file there.
    const struct timespec day_old[2] = {{1700000000, 5}, {1700000000, 7}};
    ASSERT_EQ(utimensat(AT_FDCWD, (in_ / "photo.jpg").c_str(), day_old, 0), 0);
    const fs::path second = root_ / "second-name.jpg";
    fs::remove(second);
    if (c.linked) fs::create_hard_link(out_ / "photo.jpg", second);
    struct stat before;
    ASSERT_EQ(stat((out_ / "photo.jpg").c_str(), &before), 0);

    const testing_support::HeldFolder folder(Slash(in_));
    const testing_support::HeldFolder destination(Slash(out_));
    const ListedNames listed(false, {"photo.jpg"});
    std::optional<AheadCopy> ahead;
    if (c.ahead) {
      bool out_of_space = true;
      ahead = CopyAhead("photo.jpg", folder, destination, true, out_of_space,
                        &listed);
      ASSERT_TRUE(ahead.has_value());
    }
    DestinationNames names;
    TransferOptions options;
    options.names = &names;
    options.hash = true;
    ScriptedHost host;
    Staging staging = StageTransfer("photo.jpg", folder, destination, options,
                                    host, std::move(ahead));
    ASSERT_TRUE(staging.copy.has_value());
    EXPECT_EQ(staging.action, TransferAction::kOverwritten);
    const TransferOutcome outcome = PlaceTheStaged(staging, destination);
    EXPECT_EQ(outcome.action, TransferAction::kOverwritten);
    EXPECT_EQ(outcome.target, out_ / "photo.jpg");
    ASSERT_TRUE(outcome.hash.has_value());

    struct stat after;
    ASSERT_EQ(stat((out_ / "photo.jpg").c_str(), &after), 0);
    EXPECT_EQ(ReadFile(out_ / "photo.jpg"), kIncoming);
    EXPECT_EQ(after.st_ino == before.st_ino, !c.linked);
    EXPECT_EQ(after.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 7);
    EXPECT_EQ(after.st_mode & 07777, 0640 & ~mask);
    EXPECT_EQ(after.st_nlink, 1u);
    if (c.linked) {
      // The other name keeps the old file as it was.
      struct stat other;
      ASSERT_EQ(stat(second.c_str(), &other), 0);
      EXPECT_EQ(other.st_ino, before.st_ino);
      EXPECT_EQ(other.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(other.st_mode & 07777, 0600);
    }
    EXPECT_TRUE(Temporaries(out_).empty());
  }
}

// An overwrite is decided on the bytes the source held when it was staged.
// A source written to before its batch is placed no longer holds them; the
// identical file there may now be the only copy of them, so it is never
// replaced: a file with a second name keeps its bytes and the new source
// takes the next name; a file kept in place already holds the bytes
// compared, and the source, changed since, is not taken for copied.
TEST_F(TransferTest, ASourceChangedBeforeItsOverwriteIsPlacedReplacesNothing) {
  for (const bool linked : {true, false}) {
    SCOPED_TRACE(linked ? "a second name" : "kept in place");
    fs::remove_all(out_);
    fs::create_directories(out_);
    fs::remove(root_ / "second-name.jpg");
    WriteFile(in_ / "photo.jpg", kIncoming);
    WriteFile(out_ / "photo.jpg", kIncoming);
    if (linked) {
      fs::create_hard_link(out_ / "photo.jpg", root_ / "second-name.jpg");
    }
    const testing_support::HeldFolder folder(Slash(in_));
    const testing_support::HeldFolder destination(Slash(out_));
    DestinationNames names;
    TransferOptions options;
    options.names = &names;
    ScriptedHost host;
    Staging staging =
        StageTransfer("photo.jpg", folder, destination, options, host);
    ASSERT_TRUE(staging.copy.has_value());
    ASSERT_EQ(staging.action, TransferAction::kOverwritten);
    WriteFile(in_ / "photo.jpg", kOther);
    const TransferOutcome outcome = PlaceTheStaged(staging, destination);
    EXPECT_EQ(ReadFile(out_ / "photo.jpg"), kIncoming);
    if (linked) {
      EXPECT_EQ(outcome.action, TransferAction::kCopied);
      EXPECT_EQ(outcome.target, out_ / "photo_1.jpg");
      EXPECT_EQ(ReadFile(out_ / "photo_1.jpg"), kOther);
    } else {
      EXPECT_EQ(outcome.action, TransferAction::kOverwritten);
      EXPECT_FALSE(fs::exists(out_ / "photo_1.jpg"));
      EXPECT_THROW(DeleteSource(folder, "photo.jpg", *outcome.copied_from),
                   VeskError);
      EXPECT_EQ(ReadFile(in_ / "photo.jpg"), kOther);
    }
    EXPECT_TRUE(Temporaries(out_).empty());
  }
}

// The run takes a name missing from the destination's listing as free
// without looking, and gives staged copies their names later: a file that
// another program puts under the name before the copy gets it is never
// replaced unless it holds the same bytes; the copy takes the next name.
TEST_F(TransferTest, ANameTakenAfterTheListingIsNeverLost) {
  struct Case {
    const char* what;
    bool before_staging;  // the file comes before the name is reserved
    std::string outside;  // what the other program writes
    const char* target;   // where the copy goes
  };
  const Case cases[] = {
      {"after the listing", true, kOther, "photo_1.jpg"},
      {"after the name was reserved", false, kOther, "photo_1.jpg"},
      {"the same bytes, after the name was reserved", false, kIncoming,
       "photo.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(out_);
    WriteFile(in_ / "photo.jpg", kIncoming);
    const testing_support::HeldFolder folder(Slash(in_));
    const testing_support::HeldFolder destination(Slash(out_));
    DestinationNames names;
    names.ListedFrom(static_cast<const OpenFolder&>(destination).fd);
    ASSERT_TRUE(names.PresumedFree("photo.jpg"));
    TransferOptions options;
    options.names = &names;
    options.hash = true;
    ScriptedHost host;
    if (c.before_staging) WriteFile(out_ / "photo.jpg", c.outside);
    Staging staging =
        StageTransfer("photo.jpg", folder, destination, options, host);
    ASSERT_TRUE(staging.copy.has_value());
    if (!c.before_staging) WriteFile(out_ / "photo.jpg", c.outside);
    EXPECT_EQ(PlaceTheStaged(staging, destination).target, out_ / c.target);
    EXPECT_EQ(ReadFile(out_ / c.target), kIncoming);
    EXPECT_EQ(ReadFile(out_ / "photo.jpg"), c.outside);
    EXPECT_TRUE(Temporaries(out_).empty());
    // The name is looked up from now on.
    EXPECT_FALSE(names.PresumedFree("photo.jpg"));
  }
}

TEST_F(TransferTest, NamesAreBytes) {
  struct NameCase {
    std::string folder;
    std::string name;
    std::string renamed;
  };
  const NameCase cases[] = {
      {"with space", "my photo.jpg", "my photo_1.jpg"},
      {"入力 フォルダ", "写真　夏.jpg", "写真　夏_1.jpg"},
      {"bytes \xff\xfe", "\xe9t\xe9 \x81.JPG", "\xe9t\xe9 \x81_1.JPG"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root_ / c.folder;
    fs::create_directory(folder);
    WriteFile(folder / c.name, kIncoming);
    WriteFile(out_ / c.name, kOther);

    ScriptedHost host;
    RunStep options;
    options.delete_source = 1;
    const TransferOutcome outcome =
        TransferAsRun(c.name, Slash(folder), Slash(out_), options, host);
    EXPECT_EQ(outcome.action, TransferAction::kCopied);
    EXPECT_EQ(outcome.target, out_ / c.renamed);
    EXPECT_EQ(ReadFile(out_ / c.renamed), kIncoming);
    EXPECT_EQ(ReadFile(out_ / c.name), kOther);
    EXPECT_FALSE(fs::exists(folder / c.name));
    EXPECT_EQ(host.copied, 1);
  }
}

TEST_F(TransferTest, LongNamesAreShortenedToFitTheNumber) {
  const size_t limit =
      static_cast<size_t>(pathconf(out_.c_str(), _PC_NAME_MAX));
  ASSERT_GE(limit, 250u);
  std::string japanese = "x";
  while (japanese.size() + 3 + 4 <= limit) japanese += "あ";  // 3 bytes each
  struct LongCase {
    const char* label;
    std::string stem;
    std::string expected_stem;  // of the numbered name
  };
  const LongCase cases[] = {
      // A stem that leaves no room for "_1": the last bytes make way.
      {"ascii", std::string(limit - 4, 'a'), std::string(limit - 6, 'a')},
      // A cut through a character would leave a broken name: the whole
      // character goes.
      {"utf8", japanese, japanese.substr(0, ((limit - 6 - 1) / 3) * 3 + 1)},
      // Not UTF-8 to begin with: cut at the byte.
      {"bytes", "\xff" + std::string(limit - 5, 'b'),
       "\xff" + std::string(limit - 7, 'b')},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = c.stem + ".jpg";
    ASSERT_LE(name.size(), limit);
    WriteFile(in_ / name, kIncoming);
    WriteFile(out_ / name, kOther);
    ScriptedHost host;
    const TransferOutcome outcome =
        TransferAsRun(name, Slash(in_), Slash(out_), {}, host);
    const std::string expected = c.expected_stem + "_1.jpg";
    EXPECT_LE(expected.size(), limit);
    EXPECT_EQ(outcome.action, TransferAction::kCopied);
    EXPECT_EQ(outcome.target, out_ / expected);
    EXPECT_EQ(ReadFile(out_ / expected), kIncoming);
  }
}

TEST_F(TransferTest, SameFolderByIdentityIsLeftAlone) {
  WriteFile(out_ / "photo.jpg", kIncoming);
  fs::create_directory_symlink(out_, root_ / "link");
  fs::create_directory(root_ / "sub");
  const std::string folder_texts[] = {
      out_.native() + "/",                    // the same text
      (root_ / "link").native() + "/",        // through a link
      (root_ / "sub").native() + "/../out/",  // through ".."
      root_.native() + "//out/",              // a doubled separator
      out_.native() + "/./",
  };
  for (const std::string& folder : folder_texts) {
    SCOPED_TRACE(folder);
    ScriptedHost host;
    RunStep options;
    options.delete_source = 1;
    const TransferOutcome outcome =
        TransferAsRun("photo.jpg", folder, Slash(out_), options, host);
    EXPECT_EQ(outcome.action, TransferAction::kSameFolder);
    EXPECT_TRUE(outcome.target.empty());
    EXPECT_EQ(host.copied, 0);
    EXPECT_EQ(ReadFile(out_ / "photo.jpg"), kIncoming);
    EXPECT_FALSE(fs::exists(out_ / "photo_1.jpg"));
    EXPECT_TRUE(Temporaries(out_).empty());
  }
}

TEST_F(TransferTest, HardLinkOfTheSourceIsRefused) {
  WriteFile(in_ / "photo.jpg", kIncoming);
  fs::create_hard_link(in_ / "photo.jpg", out_ / "photo.jpg");
  ScriptedHost host;
  RunStep options;
  options.delete_source = 1;
  try {
    TransferAsRun("photo.jpg", Slash(in_), Slash(out_), options, host);
    ADD_FAILURE() << "no error";
  } catch (const VeskError& e) {
    EXPECT_EQ(e.number(), err::kPathFileAccess);
  }
  EXPECT_EQ(host.copied, 0);
  EXPECT_EQ(ReadFile(in_ / "photo.jpg"), kIncoming);
  EXPECT_EQ(fs::hard_link_count(in_ / "photo.jpg"), 2u);
  EXPECT_TRUE(Temporaries(out_).empty());
}

TEST_F(TransferTest, AnythingUnderTheNameTakesIt) {
  const fs::path elsewhere = root_ / "elsewhere.jpg";
  WriteFile(elsewhere, kIncoming);  // identical to the incoming picture
  struct stat elsewhere_before;
  ASSERT_EQ(stat(elsewhere.c_str(), &elsewhere_before), 0);
  const fs::path nowhere = root_ / "nowhere.jpg";

  struct TakenCase {
    const char* label;
    void (*make)(const fs::path& at, const fs::path& elsewhere,
                 const fs::path& nowhere);
  };
  const TakenCase cases[] = {
      {"link to an identical file",
       [](const fs::path& at, const fs::path& to, const fs::path&) {
         fs::create_symlink(to, at);
       }},
      {"dangling link", [](const fs::path& at, const fs::path&,
                           const fs::path& to) { fs::create_symlink(to, at); }},
      {"folder", [](const fs::path& at, const fs::path&,
                    const fs::path&) { fs::create_directory(at); }},
      {"fifo", [](const fs::path& at, const fs::path&,
                  const fs::path&) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }},
  };
  int n = 0;
  for (const TakenCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "photo" + std::to_string(n++) + ".jpg";
    const std::string stem = name.substr(0, name.size() - 4);
    WriteFile(in_ / name, kIncoming);
    c.make(out_ / name, elsewhere, nowhere);
    const auto type_before = fs::symlink_status(out_ / name).type();

    ScriptedHost host;
    RunStep options;
    options.confirm_overwrite = 1;  // a question here would be a fault
    const TransferOutcome outcome =
        TransferAsRun(name, Slash(in_), Slash(out_), options, host);
    EXPECT_EQ(outcome.action, TransferAction::kCopied);
    EXPECT_EQ(outcome.target, out_ / (stem + "_1.jpg"));
    EXPECT_EQ(ReadFile(outcome.target), kIncoming);
    EXPECT_TRUE(host.asked.empty());
    EXPECT_EQ(fs::symlink_status(out_ / name).type(), type_before);
  }
  // Nothing was written through a link.
  struct stat elsewhere_after;
  ASSERT_EQ(stat(elsewhere.c_str(), &elsewhere_after), 0);
  EXPECT_EQ(elsewhere_after.st_ino, elsewhere_before.st_ino);
  EXPECT_EQ(elsewhere_after.st_ctim.tv_sec, elsewhere_before.st_ctim.tv_sec);
  EXPECT_EQ(elsewhere_after.st_ctim.tv_nsec, elsewhere_before.st_ctim.tv_nsec);
  EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
}

TEST_F(TransferTest, TargetReplacedWhileTheDialogIsOpenIsNotOverwritten) {
  // Someone puts a different picture under the name while the user decides.
  class SwappingHost : public ScriptedHost {
   public:
    explicit SwappingHost(fs::path spare) : spare_(std::move(spare)) {}
    OverwriteAnswer ConfirmOverwrite(const fs::path& source,
                                     const fs::path& target) override {
      asked.emplace_back(source, target);
      if (asked.size() == 1) fs::rename(spare_, target);
      return OverwriteAnswer::kOverwrite;
    }

   private:
    fs::path spare_;
  } host(root_ / "spare");
  WriteFile(in_ / "photo.jpg", kIncoming);
  WriteFile(out_ / "photo.jpg", kIncoming);
  WriteFile(root_ / "spare", kOther);
  RunStep options;
  options.confirm_overwrite = 1;
  const TransferOutcome outcome =
      TransferAsRun("photo.jpg", Slash(in_), Slash(out_), options, host);
  EXPECT_EQ(outcome.action, TransferAction::kCopied);
  EXPECT_EQ(outcome.target, out_ / "photo_1.jpg");
  EXPECT_EQ(ReadFile(out_ / "photo.jpg"), kOther);
  EXPECT_EQ(ReadFile(out_ / "photo_1.jpg"), kIncoming);
  EXPECT_EQ(host.asked.size(), 1u);
  EXPECT_EQ(host.copied, 1);
  EXPECT_EQ(host.overwritten, 0);
  EXPECT_TRUE(Temporaries(out_).empty());
}

TEST_F(TransferTest, SourceChangedWhileTheDialogIsOpenIsNotOverwritten) {
  // The picture is edited while the user decides: the file in the
  // destination matched the old bytes, not the new ones, and is kept.
  class EditingHost : public ScriptedHost {
   public:
    explicit EditingHost(fs::path source) : source_(std::move(source)) {}
    OverwriteAnswer ConfirmOverwrite(const fs::path& source,
                                     const fs::path& target) override {
      asked.emplace_back(source, target);
      WriteFile(source_, kOther);
      return OverwriteAnswer::kOverwrite;
    }

   private:
    fs::path source_;
  } host(in_ / "photo.jpg");
  WriteFile(in_ / "photo.jpg", kIncoming);
  WriteFile(out_ / "photo.jpg", kIncoming);
  RunStep options;
  options.confirm_overwrite = 1;
  const TransferOutcome outcome =
      TransferAsRun("photo.jpg", Slash(in_), Slash(out_), options, host);
  EXPECT_EQ(outcome.action, TransferAction::kCopied);
  EXPECT_EQ(outcome.target, out_ / "photo_1.jpg");
  EXPECT_EQ(ReadFile(out_ / "photo.jpg"), kIncoming);
  EXPECT_EQ(ReadFile(out_ / "photo_1.jpg"), kOther);
  EXPECT_EQ(host.asked.size(), 1u);
  EXPECT_EQ(host.copied, 1);
  EXPECT_EQ(host.overwritten, 0);
  EXPECT_TRUE(Temporaries(out_).empty());
}

TEST_F(TransferTest, SourceChangedSinceItsCopyIsNotDeleted) {
  // New bytes reach the source after the copy was taken: the copy is not
  // theirs, so the source must stay.
  class ChangingHost : public ScriptedHost {
   public:
    explicit ChangingHost(fs::path source) : source_(std::move(source)) {}
    void CountCopied() override {
      ScriptedHost::CountCopied();
      std::ofstream(source_, std::ios::app) << "more";
    }

   private:
    fs::path source_;
  } host(in_ / "photo.jpg");
  WriteFile(in_ / "photo.jpg", kIncoming);
  RunStep options;
  options.delete_source = 1;
  try {
    TransferAsRun("photo.jpg", Slash(in_), Slash(out_), options, host);
    ADD_FAILURE() << "no error";
  } catch (const VeskError& e) {
    EXPECT_EQ(e.number(), err::kPathFileAccess);
  }
  EXPECT_EQ(host.copied, 1);
  EXPECT_EQ(ReadFile(out_ / "photo.jpg"), kIncoming);
  EXPECT_EQ(ReadFile(in_ / "photo.jpg"), std::string(kIncoming) + "more");
}

TEST_F(TransferTest, SourceOpenForWritingIsNotDeleted) {
  // Another program holds the source open for writing when its copy is
  // placed: whatever it writes next would have no copy, so the source stays.
  // One that only reads it does not keep it.
  for (const int mode : {O_WRONLY, O_RDONLY}) {
    SCOPED_TRACE(mode == O_WRONLY ? "open for writing" : "open for reading");
    WriteFile(in_ / "photo.jpg", kIncoming);
    fs::remove(out_ / "photo.jpg");
    const int other = open((in_ / "photo.jpg").c_str(), mode);
    ASSERT_GE(other, 0);
    ScriptedHost host;
    RunStep options;
    options.delete_source = 1;
    try {
      TransferAsRun("photo.jpg", Slash(in_), Slash(out_), options, host);
      EXPECT_EQ(mode, O_RDONLY) << "no error";
    } catch (const VeskError& e) {
      EXPECT_EQ(mode, O_WRONLY) << e.what();
      EXPECT_EQ(e.number(), err::kPathFileAccess);
    }
    close(other);
    EXPECT_EQ(host.copied, 1);
    EXPECT_EQ(ReadFile(out_ / "photo.jpg"), kIncoming);
    EXPECT_EQ(fs::exists(in_ / "photo.jpg"), mode == O_WRONLY);
  }
}

TEST_F(TransferTest, ConfirmationErrorTransfersNothing) {
  // The dialog raises 481 when it cannot load either picture.
  class FailingHost : public ScriptedHost {
   public:
    OverwriteAnswer ConfirmOverwrite(const fs::path&,
                                     const fs::path&) override {
      throw VeskError(err::kNoPicture, "no picture");
    }
  } host;
  WriteFile(in_ / "photo.jpg", kIncoming);
  WriteFile(out_ / "photo.jpg", kIncoming);
  RunStep options;
  options.confirm_overwrite = 1;
  options.delete_source = 1;
  try {
    TransferAsRun("photo.jpg", Slash(in_), Slash(out_), options, host);
    ADD_FAILURE() << "no error";
  } catch (const VeskError& e) {
    EXPECT_EQ(e.number(), err::kNoPicture);
  }
  EXPECT_EQ(host.copied, 0);
  EXPECT_EQ(host.overwritten, 0);
  EXPECT_TRUE(fs::exists(in_ / "photo.jpg"));
  EXPECT_FALSE(fs::exists(out_ / "photo_1.jpg"));
  EXPECT_TRUE(Temporaries(out_).empty());
}

TEST_F(TransferTest, MissingSourceIsFileNotFound) {
  ScriptedHost host;
  try {
    TransferAsRun("gone.jpg", Slash(in_), Slash(out_), {}, host);
    ADD_FAILURE() << "no error";
  } catch (const VeskError& e) {
    EXPECT_EQ(e.number(), err::kFileNotFound);
  }
  EXPECT_EQ(host.copied, 0);
  EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(TransferTest, AFolderThatCannotBeLookedIntoFailsThePicture) {
  // A destination without a descriptor (one the run could not open) makes
  // every name look taken: each name tried in turn, the search never
  // ended. It fails the picture, whether the name is held, known to the
  // run's memory of names, or neither.
  WriteFile(in_ / "photo.jpg", kIncoming);
  WriteFile(out_ / "photo.jpg", kOther);
  const testing_support::HeldFolder folder(Slash(in_));
  const testing_support::HeldFolder listed(Slash(out_));
  for (const char* name : {"photo.jpg", "free.jpg"}) {
    for (const bool with_names : {false, true}) {
      SCOPED_TRACE(std::string(name) + (with_names ? ", names known" : ""));
      if (std::string(name) == "free.jpg") WriteFile(in_ / name, kIncoming);
      DestinationNames names;
      names.ListedFrom(static_cast<const OpenFolder&>(listed).fd);
      TransferOptions options;
      if (with_names) options.names = &names;
      ScriptedHost host;
      EXPECT_THROW(StageTransfer(name, folder, OpenFolder{-1, Slash(out_)},
                                 options, host),
                   VeskError);
    }
  }
  EXPECT_EQ(ReadFile(out_ / "photo.jpg"), kOther);
  EXPECT_FALSE(fs::exists(out_ / "photo_1.jpg"));
}

// Waits until the file system gives a new change time, so that whatever
// changes a file next moves its change time past `than`'s.
void WaitForANewChangeTime(const fs::path& probe, const fs::path& than) {
  struct stat before;
  ASSERT_EQ(stat(than.c_str(), &before), 0);
  for (;;) {
    WriteFile(probe, "tick");
    struct stat now;
    ASSERT_EQ(stat(probe.c_str(), &now), 0);
    if (now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
      return;
    }
  }
}

TEST_F(TransferTest, TheRunsOwnDeletionOfAnotherNameIsNoChange) {
  // Two names of one file, b copied, then a copied and deleted: that moves
  // b's change time, which alone must not keep it. A change the deletion
  // does not explain still does: new bytes under the old times between
  // b's copy and the deletion, or another change after it.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> before_deletion;
    std::function<void(const fs::path&)> after_deletion;
    bool deleted;
  };
  const auto rewrite = [](const fs::path& path) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string other(kIncoming);
    other[0] ^= 1;
    ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0),
              static_cast<ssize_t>(other.size()));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
  };
  const auto chmod_it = [](const fs::path& path) {
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  };
  const Case cases[] = {
      {"only the deletion", nullptr, nullptr, true},
      {"new bytes, old times", rewrite, nullptr, false},
      {"a change after the deletion", nullptr, chmod_it, false},
  };
  const testing_support::HeldFolder folder(Slash(in_));
  const testing_support::HeldFolder destination(Slash(out_));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"a.jpg", "b.jpg"}) fs::remove(out_ / name);
    fs::remove(in_ / "a.jpg");
    fs::remove(in_ / "b.jpg");
    WriteFile(in_ / "a.jpg", kIncoming);
    fs::create_hard_link(in_ / "a.jpg", in_ / "b.jpg");
    ScriptedHost host;
    TransferOptions options;
    options.hash = true;
    const TransferOutcome b =
        TransferFile("b.jpg", folder, destination, options, host);
    WaitForANewChangeTime(root_ / "probe", in_ / "b.jpg");
    if (c.before_deletion) c.before_deletion(in_ / "b.jpg");
    const TransferOutcome a =
        TransferFile("a.jpg", folder, destination, options, host);
    WaitForANewChangeTime(root_ / "probe", in_ / "a.jpg");
    ASSERT_NO_THROW(DeleteSource(folder, "a.jpg", *a.copied_from, a.hash));
    if (c.after_deletion) {
      WaitForANewChangeTime(root_ / "probe", in_ / "b.jpg");
      c.after_deletion(in_ / "b.jpg");
    }
    if (c.deleted) {
      EXPECT_NO_THROW(DeleteSource(folder, "b.jpg", *b.copied_from, b.hash));
    } else {
      EXPECT_THROW(DeleteSource(folder, "b.jpg", *b.copied_from, b.hash),
                   VeskError);
    }
    EXPECT_EQ(fs::exists(in_ / "b.jpg"), !c.deleted);
    EXPECT_EQ(ReadFile(out_ / "b.jpg"), kIncoming);
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// A picture staged and placed alone, as a run whose source goes with it
// places it; `between` runs after the staging.
PlacedOrFailed StageAndPlaceMoving(
    const OpenFolder& folder, const OpenFolder& destination,
    const std::function<void(const fs::path&)>& between) {
  DestinationNames names;
  TransferOptions options;
  options.hash = true;
  options.names = &names;
  options.move = true;
  ScriptedHost host;
  Staging staging =
      StageTransfer("photo.jpg", folder, destination, options, host);
  if (!staging.copy) return Failure{err::kInternalError, "nothing staged"};
  between(folder.path / "photo.jpg");
  std::vector<StagedCopy> one;
  one.push_back(std::move(*staging.copy));
  return std::move(PlaceStaged(one, destination, false)[0]);
}

// A copy whose source goes with it is the source renamed into place where
// that loses nothing: one volume, no other name, not an overwrite, and the
// source still the file taken. Everywhere else it is a copy (the run then
// deletes the source as before). The end state is the same file under the
// same name either way.
TEST_F(TransferTest, AMoveWithinOneVolumeIsARenameElseACopy) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& source)> before;   // before staging
    std::function<void(const fs::path& source)> between;  // before placing
    bool other_volume;
    bool renamed;
    std::string bytes;  // what the copy holds
  };
  const auto nothing = [](const fs::path&) {};
  const Case cases[] = {
      {"one name, one volume", nothing, nothing, false, true, kIncoming},
      {"a second name",
       [](const fs::path& s) { fs::create_hard_link(s, s.string() + ".2"); },
       nothing, false, false, kIncoming},
      {"an identical file under the name",
       [this](const fs::path&) { WriteFile(out_ / "photo.jpg", kIncoming); },
       nothing, false, false, kIncoming},
      {"written after it was taken", nothing,
       [](const fs::path& s) { WriteFile(s, kOther); }, false, false, kOther},
      {"another volume", nothing, nothing, true, false, kIncoming},
  };
  const fs::path shm = "/dev/shm";
  struct stat tmp_st, shm_st;
  const bool have_other_volume =
      stat(shm.c_str(), &shm_st) == 0 && stat(in_.c_str(), &tmp_st) == 0 &&
      shm_st.st_dev != tmp_st.st_dev && access(shm.c_str(), W_OK) == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_volume && !have_other_volume) {
      std::cout << "no second volume at /dev/shm: case \"" << c.what
                << "\" not tried\n";
      continue;
    }
    // A folder of its own on the second volume, gone with the case.
    struct Other {
      fs::path path;
      ~Other() {
        if (!path.empty()) fs::remove_all(path);
      }
    } other;
    if (c.other_volume) {
      std::string pattern = (shm / "vesk-move-XXXXXX").string();
      ASSERT_NE(mkdtemp(pattern.data()), nullptr);
      other.path = pattern;
    }
    const fs::path from = c.other_volume ? other.path : in_;
    fs::remove_all(out_);
    fs::create_directories(out_);
    const fs::path source = from / "photo.jpg";
    WriteFile(source, kIncoming);
    const timespec mtime = {1500000000, 123456789};
    const timespec times[2] = {mtime, mtime};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    c.before(source);
    struct stat was;
    ASSERT_EQ(stat(source.c_str(), &was), 0);
    const testing_support::HeldFolder folder(Slash(from));
    const testing_support::HeldFolder destination(Slash(out_));
    const PlacedOrFailed placed =
        StageAndPlaceMoving(folder, destination, c.between);
    ASSERT_TRUE(std::holds_alternative<TransferOutcome>(placed));
    const TransferOutcome& outcome = std::get<TransferOutcome>(placed);
    EXPECT_EQ(outcome.moved, c.renamed);
    EXPECT_EQ(outcome.target, out_ / "photo.jpg");
    EXPECT_EQ(ReadFile(out_ / "photo.jpg"), c.bytes);
    struct stat now;
    ASSERT_EQ(stat((out_ / "photo.jpg").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino == was.st_ino && now.st_dev == was.st_dev, c.renamed);
    EXPECT_EQ(fs::exists(source), !c.renamed);
    if (c.bytes == kIncoming) {
      EXPECT_EQ(now.st_mtim.tv_sec, mtime.tv_sec);
      EXPECT_EQ(now.st_mtim.tv_nsec, mtime.tv_nsec);
    }
    ASSERT_TRUE(outcome.hash);
    ContentHasher hasher(true);
    hasher.Add(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(*outcome.hash, *hasher.Digest());
  }
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Once a picture of a batch is not placed as it was staged, the sources
// after it are not renamed: a rename cannot be taken back when the user
// stops at that picture's problem, so they are copied, and their sources
// stay until the run deletes them.
TEST_F(TransferTest, AfterAPictureNotPlacedAsStagedNoSourceIsRenamed) {
  WriteFile(in_ / "a.jpg", "picture a");
  WriteFile(in_ / "b.jpg", "picture b");
  DestinationNames names;
  TransferOptions options;
  options.hash = true;
  options.names = &names;
  options.move = true;
  ScriptedHost host;
  const testing_support::HeldFolder folder(Slash(in_));
  const testing_support::HeldFolder destination(Slash(out_));
  std::vector<StagedCopy> batch;
  for (const char* name : {"a.jpg", "b.jpg"}) {
    Staging staging = StageTransfer(name, folder, destination, options, host);
    ASSERT_TRUE(staging.copy);
    EXPECT_TRUE(staging.copy->Moving());
    batch.push_back(std::move(*staging.copy));
  }
  // Another program takes a's name before the batch is placed.
  WriteFile(out_ / "a.jpg", "another program's file");
  const std::vector<PlacedOrFailed> placed =
      PlaceStaged(batch, destination, false);
  ASSERT_EQ(placed.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<TransferOutcome>(placed[0]));
  ASSERT_TRUE(std::holds_alternative<TransferOutcome>(placed[1]));
  const TransferOutcome& a = std::get<TransferOutcome>(placed[0]);
  const TransferOutcome& b = std::get<TransferOutcome>(placed[1]);
  EXPECT_EQ(a.target, out_ / "a_1.jpg");
  EXPECT_EQ(b.target, out_ / "b.jpg");
  EXPECT_FALSE(b.moved);
  EXPECT_EQ(ReadFile(out_ / "a.jpg"), "another program's file");
  EXPECT_EQ(ReadFile(out_ / "a_1.jpg"), "picture a");
  EXPECT_EQ(ReadFile(out_ / "b.jpg"), "picture b");
  EXPECT_EQ(fs::exists(in_ / "a.jpg"), !a.moved);
  EXPECT_TRUE(fs::exists(in_ / "b.jpg"));
}

}  // namespace
}  // namespace vesk
