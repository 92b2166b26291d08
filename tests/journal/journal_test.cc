// The journal in-process: what it writes reads back exactly (names that are
// not UTF-8 included), a journal cut anywhere is read up to its last whole
// line, a journal that cannot be written stops the run before it changes
// anything, and old journals go at the start of a run.
#include "journal/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "journal/journal_writer.h"
#include "run/run.h"
#include "tests/run/scripted_host.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Gives a test a scratch folder of its own, root_, with the journals under root_/runs and, where a
// run is made, its folders in root_/in and root_/out. SetUp creates root_ alone: a test that needs
// in/, out/ or files already in runs/ makes them before it starts the journal or the run.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart, the test's name keeps tests
    // of one process apart. A process id can come round again, so what an earlier process left
    // under the same name is removed first.
    root_ = fs::temp_directory_path() /
            ("vesk_journal_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A run of in/ into out/ that deletes its sources, recorded by `journal`.
  RunResult RunDeleting(RunJournal& journal, testing::ScriptedHost& host) {
    // Goes through both stages of a run: CheckPress judges the settings, then ExecuteRun does the
    // work. A refusal in the first stage fails the test and gives back an empty result, so a
    // refusal found in the returned result came from ExecuteRun.
    RunSettings settings;
    settings.target_folder = (root_ / "in").string();
    settings.destination_folder = (root_ / "out").string();
    settings.delete_source = 1;
    RunOptions run_options;
    // The options hold only a pointer, so the journal has to outlive the run; here the caller owns
    // it.
    run_options.recorder = &journal;
    const PressResult press = CheckPress(settings, host, run_options);
    EXPECT_TRUE(press.run);
    if (!press.run) return {};
    return ExecuteRun(*press.run, host, run_options, host.stop);
  }

  // Returned by value, so a test can change fields before it builds its journal: RunJournal takes
  // them in its constructor. The version is a made-up one that the reading side can be checked
  // against.
  RunJournal::Options Options() const {
    RunJournal::Options o;
    o.folder = root_ / "runs";
    o.version = "9.9.9";
    return o;
  }

  fs::path root_;
};

// Fills byte i with seed + i, wrapping at 256: seed 99 gives 99, 100, 101 and so on. Two different
// seeds differ in every byte, so a hash read back on the wrong line can't pass for the right one.
ContentHash HashOf(uint8_t seed) {
  ContentHash h;
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(seed + i);
  return h;
}

TEST_F(JournalTest, EveryLineReadsBackExactly) {
  // Names that could break a format of one JSON object to a line: a newline would split the line,
  // quotes and backslashes would end or alter the string, and bytes that are not UTF-8 have no
  // direct form in JSON. "per%25cent" looks like an escape already and must not come back as
  // "per%cent". In the last name \xc3 opens a two-byte UTF-8 sequence but a quote follows, which a
  // careless decoder would swallow.
  const std::vector<std::string> names = {
      "plain.jpg",
      "日本語の名前.jpg",
      "per%25cent 100%.bmp",
      "line\nbreak.bmp",
      "tab\tand\r.jpg",
      "quote\"back\\slash.jpg",
      "not-utf8-\xff\xfe\x80.bmp",
      "control\x01\x1f\x7f.jpg",
      "not-utf8-\xc3\"quoted\\.jpg",
  };
  RunSettings settings;
  // The folder's own name holds a byte that is not UTF-8 as well, so the header's paths are put to
  // the same test as those of the actions.
  settings.target_folder = (root_ / "in\xff/").native();
  settings.destination_folder = (root_ / "out/").native();
  settings.delete_source = 1;
  settings.permit_level = 7;
  settings.move_non_skin = true;
  RunJournal::Options options = Options();
  options.trash = true;
  options.destination_made = true;
  RunJournal journal(options);
  journal.Started(settings);
  const fs::path in = settings.target_folder;
  const fs::path out = settings.destination_folder;
  int64_t i = 0;
  // Writes three lines to a name, in the order copy, delete, trash, which the checks below rely
  // on. Size and seconds go up with i while nanoseconds go down, so mixed-up fields or lines show:
  // the third name has size 1002 and 123456787 nanoseconds. The pictures need not exist, as Copied
  // is handed the version.
  for (const std::string& name : names) {
    FileVersion v;
    v.size = 1000 + i;
    v.mtime_seconds = 1700000000 + i;
    v.mtime_nanoseconds = 123456789 - i;
    journal.Copied(in / name, out / name, v, HashOf(static_cast<uint8_t>(i)));
    journal.WillDelete(in / name, out / name);
    journal.Trashed(in / name, root_ / "Trash" / "files" / name);
    ++i;
  }
  // An overwrite's size and time are those of the copy on disk.
  fs::create_directories(out);
  // The temporary stream closes at the end of this statement, so the five bytes are on disk before
  // Overwrote looks at the file.
  std::ofstream(out / "same.jpg") << "12345";
  journal.Overwrote(in / "same.jpg", out / "same.jpg", HashOf(99),
                    std::nullopt);
  RunResult result;
  result.counters.copied_files = 8;
  result.counters.total_files = 11;
  result.stopped = true;
  journal.Ended(result);

  const std::optional<Journal> read = ReadJournal(journal.path());
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->cut);
  EXPECT_EQ(read->header.kind, JournalHeader::Kind::kRun);
  EXPECT_EQ(read->header.version, "9.9.9");
  EXPECT_EQ(read->header.target, in);
  EXPECT_EQ(read->header.destination, out);
  EXPECT_EQ(read->header.settings.target_folder, settings.target_folder);
  EXPECT_EQ(read->header.settings.permit_level, 7);
  EXPECT_EQ(read->header.settings.delete_source, 1);
  EXPECT_TRUE(read->header.settings.move_non_skin);
  EXPECT_TRUE(read->header.trash);
  EXPECT_TRUE(read->header.destination_made);
  EXPECT_FALSE(read->header.started.empty());
  // Nine names with three lines each and the one overwrite make 28 actions. The start and end
  // lines are kept apart, in header and end.
  ASSERT_EQ(read->actions.size(), names.size() * 3 + 1);
  for (size_t n = 0; n < names.size(); ++n) {
    const JournalAction& copy = read->actions[n * 3];
    EXPECT_EQ(copy.kind, JournalAction::Kind::kCopy);
    EXPECT_EQ(copy.source, in / names[n]) << n;
    EXPECT_EQ(copy.target, out / names[n]) << n;
    EXPECT_EQ(copy.size, 1000 + static_cast<int64_t>(n));
    EXPECT_EQ(copy.mtime_seconds, 1700000000 + static_cast<int64_t>(n));
    EXPECT_EQ(copy.mtime_nanoseconds, 123456789 - static_cast<int64_t>(n));
    EXPECT_EQ(copy.hash, HashOf(static_cast<uint8_t>(n)));
    EXPECT_EQ(read->actions[n * 3 + 1].kind, JournalAction::Kind::kDelete);
    // For a delete the target is the copy that stands in for the source; for a trash it is the
    // place in the trash the file went to.
    EXPECT_EQ(read->actions[n * 3 + 1].target, out / names[n]);
    EXPECT_EQ(read->actions[n * 3 + 2].kind, JournalAction::Kind::kTrash);
    EXPECT_EQ(read->actions[n * 3 + 2].target,
              root_ / "Trash" / "files" / names[n]);
  }
  const JournalAction& overwrite = read->actions.back();
  EXPECT_EQ(overwrite.kind, JournalAction::Kind::kOverwrite);
  EXPECT_EQ(overwrite.size, 5);
  // The time is whatever the file system gave the file just written, so only its presence can be
  // checked.
  EXPECT_TRUE(overwrite.mtime_seconds.has_value());
  EXPECT_EQ(overwrite.hash, HashOf(99));
  ASSERT_TRUE(read->end);
  EXPECT_TRUE(read->end->stopped);
  EXPECT_EQ(read->end->counters.copied_files, 8);
  EXPECT_EQ(read->end->counters.total_files, 11);
  // The journal is the user's alone.
  struct stat st;
  ASSERT_EQ(::stat(journal.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(options.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(JournalTest, ACutJournalIsReadUpToItsLastWholeLine) {
  RunJournal journal(Options());
  RunSettings settings;
  settings.target_folder = "/in/";
  settings.destination_folder = "/out/";
  journal.Started(settings);
  for (int i = 0; i < 3; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    journal.Copied("/in/" + name, "/out/" + name, FileVersion{},
                   HashOf(static_cast<uint8_t>(i)));
    journal.WillDelete("/in/" + name, "/out/" + name);
  }
  journal.Ended(RunResult{});
  std::ifstream in(journal.path(), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  const fs::path cut = root_ / "cut.jsonl";
  // The offset just past the header's newline. A header that lacks only that newline counts as cut
  // short, and the journal can't be read at all.
  const size_t header_end = whole.find('\n') + 1;
  // Every length from a header cut short to the whole journal.
  for (size_t length = 0; length <= whole.size(); ++length) {
    std::ofstream(cut, std::ios::binary | std::ios::trunc)
        << whole.substr(0, length);
    const std::optional<Journal> read = ReadJournal(cut);
    if (length < header_end) {
      EXPECT_FALSE(read) << length;
      continue;
    }
    ASSERT_TRUE(read) << length;
    const std::string kept = whole.substr(0, length);
    // The whole journal has eight lines: the header, six actions and the end. Cut inside the
    // fourth line, it has three whole lines and so two actions, and is marked cut. Cut just after
    // a newline it is not marked, though its end is missing. One byte short of the whole, all six
    // actions are there but not the end. The subtraction can't wrap, since a header is certain
    // from here on.
    const size_t whole_lines =
        static_cast<size_t>(std::count(kept.begin(), kept.end(), '\n'));
    const bool ends_whole = kept.back() == '\n';
    EXPECT_EQ(read->cut, !ends_whole) << length;
    const size_t expected_actions =
        std::min<size_t>(whole_lines - 1, 6);  // the end line is not one
    EXPECT_EQ(read->actions.size(), expected_actions) << length;
    EXPECT_EQ(read->end.has_value(), length == whole.size()) << length;
  }
  // A damaged line in the middle (a write torn by a full disk) costs only
  // itself.
  std::string damaged = whole;
  // The start of the third line, so the damaged line lands between the first action and the
  // second. All six actions and the end must still be read, and cut is set: it tells of a damaged
  // line anywhere, not only of a missing tail.
  const size_t second = damaged.find('\n', header_end) + 1;
  damaged.insert(second, "{\"op\":\"copy\",\"sour\n");
  std::ofstream(cut, std::ios::binary | std::ios::trunc) << damaged;
  const std::optional<Journal> read = ReadJournal(cut);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->cut);
  EXPECT_EQ(read->actions.size(), 6u);
  EXPECT_TRUE(read->end);
}

TEST_F(JournalTest,
       AJournalThatCannotBeWrittenStopsTheRunBeforeItsFirstChange) {
  fs::create_directories(root_ / "in");
  fs::create_directories(root_ / "out");
  testing::WriteSkin(root_ / "in" / "a.bmp");
  // The state folder's place is taken by a file.
  std::ofstream(root_ / "state") << "x";
  RunJournal::Options options = Options();
  // A folder can't be made beneath a plain file, whatever the user's rights, so this fails for
  // root too, where taking away write permission would not.
  options.folder = root_ / "state" / "vesk" / "runs";
  RunJournal journal(options);
  testing::ScriptedHost host;
  const RunResult result = RunDeleting(journal, host);
  // The settings themselves are good, so the refusal comes as the run begins, when its journal
  // can't be started. The source still in place and the empty out/ show that nothing was touched
  // before that.
  ASSERT_TRUE(result.refusal);
  EXPECT_EQ(result.refusal->reason, PressRefusal::kNoRecord);
  EXPECT_TRUE(fs::exists(root_ / "in" / "a.bmp"));
  EXPECT_TRUE(fs::is_empty(root_ / "out"));
  ASSERT_FALSE(host.messages.empty());
  EXPECT_NE(host.messages.back().find("処理の記録を書き込めない"),
            std::string::npos)
      << host.messages.back();
}

// A run writes the lines of a batch's copies together. When they cannot be
// written, none of those copies is recorded, so none of their sources goes:
// each picture is an error, its copy stays where it was placed.
TEST_F(JournalTest, CopiesWhoseLinesCannotBeWrittenKeepTheirSources) {
  class FailingJournal : public RunJournal {
   public:
    using RunJournal::RunJournal;
    // Lets the real journal deal with its held lines first, then reports failure on every call, so
    // that the run learns of it only through the exception.
    void WriteHeldLines() override {
      RunJournal::WriteHeldLines();
      throw VeskError(err::kDiskFull, "the journal's volume is full");
    }
  };
  fs::create_directories(root_ / "in");
  fs::create_directories(root_ / "out");
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
    testing::WriteSkin(root_ / "in" / name);
  }
  FailingJournal journal(Options());
  testing::ScriptedHost host;
  const RunResult result = RunDeleting(journal, host);
  // A picture counts in both totals here: its copy was placed, then recording it failed.
  EXPECT_EQ(result.counters.copied_files, 3);
  EXPECT_EQ(result.counters.error_files, 3);
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
    EXPECT_TRUE(fs::exists(root_ / "in" / name)) << name;
    EXPECT_TRUE(fs::exists(root_ / "out" / name)) << name;
  }
}

TEST_F(JournalTest, OldJournalsAreRemovedAtTheStartOfARun) {
  struct Case {
    int keep_days;
    int age_days;
    bool removed;
  };
  // Ages lie a day to either side of the limit, so the time the test takes can't tip them. A
  // keep_days of 0 turns removal off, whatever the age.
  const Case cases[] = {
      {90, 91, true},
      {90, 89, false},
      {10, 11, true},
      {0, 5000, false},
  };
  for (const Case& c : cases) {
    const fs::path folder = root_ / "runs";
    // The folder is made anew for each case, or the journals of the case before would still be in
    // it.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The date in the name plays no part: at 89 days by its modification time this file stays,
    // though its name says 2000. Nor need its content be a readable journal for it to be removed.
    const fs::path old = folder / "20000101-000000.jsonl";
    const fs::path other = folder / "notes.txt";  // not a journal: stays
    std::ofstream(old) << "{}\n";
    std::ofstream(other) << "x";
    const auto then =
        fs::file_time_type::clock::now() - std::chrono::hours(24 * c.age_days);
    fs::last_write_time(old, then);
    fs::last_write_time(other, then);
    RunJournal::Options options = Options();
    options.keep_days = c.keep_days;
    RunJournal journal(options);
    journal.Started(RunSettings{});
    EXPECT_EQ(fs::exists(old), !c.removed)
        << c.keep_days << " days, " << c.age_days << " old";
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(journal.path()));  // its own, new
  }
}

TEST_F(JournalTest, RunsAreListedWithTheirUndoAndTheLatestUndoableIsFound) {
  const fs::path folder = root_ / "runs";
  fs::create_directories(folder);
  const auto write = [&](const std::string& id, int64_t started,
                         const std::string& body) {
    std::ofstream(folder / (id + ".jsonl"))
        << "{\"vesk_journal\":1,\"op\":\"start\",\"kind\":\"run\","
           "\"started_unix\":"
        << started << ",\"target\":\"/in/\",\"destination\":\"/out/\"}\n"
        << body;
  };
  const std::string copy =
      "{\"op\":\"copy\",\"source\":\"/in/a\",\"target\":\"/out/a\","
      "\"hash\":\"000102030405060708090a0b0c0d0e0f\",\"size\":1}\n";
  write("a-old", 100, copy);
  write("b-undone", 200, copy);
  write("c-empty", 300, "");
  // An undo has a journal of its own, tied to its run by "undoes". "complete" decides between the
  // run being undone wholly, as here, and partly, as with a-old below.
  std::ofstream(folder / "b-undone-undo.jsonl")
      << "{\"vesk_journal\":1,\"op\":\"start\",\"kind\":\"undo\","
         "\"undoes\":\"b-undone\"}\n{\"op\":\"end\",\"complete\":true}\n";
  std::ofstream(folder / "a-old-undo.jsonl")
      << "{\"vesk_journal\":1,\"op\":\"start\",\"kind\":\"undo\","
         "\"undoes\":\"a-old\"}\n{\"op\":\"end\",\"complete\":false}\n";
  std::ofstream(folder / "junk.jsonl") << "not a journal\n";
  const std::vector<RunEntry> runs = ListRuns(folder);
  // Undo journals and the unreadable file are not entries of their own, and the oldest run comes
  // first. A run undone only in part can still be undone, which is why a-old is the latest one
  // found below.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].journal.id, "a-old");
  EXPECT_EQ(runs[0].undo, RunEntry::Undo::kPartly);
  EXPECT_EQ(runs[1].undo, RunEntry::Undo::kDone);
  EXPECT_EQ(runs[2].journal.id, "c-empty");
  EXPECT_FALSE(runs[2].Changed());
  // Neither the one undone nor the one that changed nothing.
  const RunEntry* latest = LatestUndoable(runs);
  ASSERT_NE(latest, nullptr);
  EXPECT_EQ(latest->journal.id, "a-old");
  // FindRun takes an id or a journal's path and returns a pointer into the list, so the list must
  // outlive it; hence addresses are compared.
  EXPECT_EQ(FindRun(runs, "b-undone"), &runs[1]);
  EXPECT_EQ(FindRun(runs, (folder / "c-empty.jsonl").string()), &runs[2]);
  EXPECT_EQ(FindRun(runs, "nothing"), nullptr);
}

TEST_F(JournalTest, RunsOfOneSecondAreListedInTheOrderTheyWereMade) {
  const fs::path folder = root_ / "runs";
  fs::create_directories(folder);
  // The start times are equal, so the order rests on the ids, with the suffix taken as a number:
  // as plain text "-10" and "-11" would come before "-2".
  const std::vector<std::string> made = {
      "20270102-015523", "20270102-015523-2", "20270102-015523-9",
      "20270102-015523-10", "20270102-015523-11"};
  for (const std::string& id : made) {
    std::ofstream(folder / (id + ".jsonl"))
        << "{\"vesk_journal\":1,\"op\":\"start\",\"kind\":\"run\","
           "\"started_unix\":500,\"target\":\"/in/\",\"destination\":"
           "\"/out/\"}\n";
  }
  std::vector<std::string> listed;
  for (const RunEntry& entry : ListRuns(folder)) {
    listed.push_back(entry.journal.id);
  }
  EXPECT_EQ(listed, made);
}

// The listing reads a journal's first and last lines, never the lines
// between: over a journal whose middle is a 64 GiB hole (a sparse file, no
// space taken) it still comes back, its counts from the end's line, which
// a reader of every line could neither reach nor hold.
TEST_F(JournalTest, RunsAreListedFromTheFirstAndLastLinesAlone) {
  const fs::path folder = root_ / "runs";
  fs::create_directories(folder);
  const fs::path file = folder / "20270102-015523.jsonl";
  const std::string head =
      "{\"vesk_journal\":1,\"op\":\"start\",\"kind\":\"run\","
      "\"started_unix\":500,\"target\":\"/in/\",\"destination\":\"/out/\"}\n";
  // The newline in front ends the hole, whose bytes read as zeros, so that the end stands on a
  // line of its own.
  const std::string end =
      "\n{\"op\":\"end\",\"counters\":{},\"recorded\":{\"copy\":70000,"
      "\"overwrite\":3,\"delete\":69000,\"trash\":2}}\n";
  { std::ofstream(file) << head; }
  // The shift is done in off_t, as 64 << 30 is too large for a 32-bit int.
  constexpr off_t kHole = off_t{64} << 30;
  if (::truncate(file.c_str(), kHole) != 0) {
    GTEST_SKIP() << "no sparse file of 64 GiB here";
  }
  // Append mode puts the end after the hole; a plain open would empty the file.
  std::ofstream(file, std::ios::app) << end;
  const std::vector<RunEntry> runs = ListRuns(folder);
  ASSERT_EQ(runs.size(), 1u);
  const RunEntry& run = runs[0];
  EXPECT_TRUE(run.counted);
  EXPECT_FALSE(run.running);
  EXPECT_EQ(run.copies, 70000);
  EXPECT_EQ(run.overwrites, 3);
  EXPECT_EQ(run.deleted, 69000);
  EXPECT_EQ(run.trashed, 2);
  ASSERT_TRUE(run.journal.end);
  EXPECT_TRUE(run.journal.actions.empty());
}

// A run's journal is locked for as long as the run goes: the listing says
// so, and a plain undo is pointed at it rather than at an older run. Once
// it ends, its counts are those of its lines, from its end's line; a
// journal cut short (killed: no lock, no end) is counted from its lines.
TEST_F(JournalTest, ARunStillGoingIsToldFromOneThatEndedOrWasKilled) {
  const fs::path folder = root_ / "runs";
  const std::string copy =
      "{\"op\":\"copy\",\"source\":\"/in/a\",\"target\":\"/out/a\","
      "\"hash\":\"000102030405060708090a0b0c0d0e0f\",\"size\":1}\n";
  fs::create_directories(folder);
  // Stands for a killed run: two whole copy lines, then a delete line broken off, which is not
  // counted. Its start time of 1 puts it first in the list.
  std::ofstream(folder / "10000101-000000.jsonl")
      << "{\"vesk_journal\":1,\"op\":\"start\",\"kind\":\"run\","
         "\"started_unix\":1}\n"
      << copy << copy << "{\"op\":\"delete\",\"source\":\"/in/b\",\"copy\":";
  RunJournal journal(Options());
  RunSettings settings;
  settings.target_folder = "/in/";
  settings.destination_folder = "/out/";
  journal.Started(settings);
  std::vector<RunEntry> runs = ListRuns(folder);
  ASSERT_EQ(runs.size(), 2u);
  // Refers into runs, so it holds only until the list is read again below.
  const RunEntry& killed = runs[0];
  EXPECT_FALSE(killed.running);
  EXPECT_TRUE(killed.counted);
  EXPECT_EQ(killed.copies, 2);
  EXPECT_TRUE(killed.journal.cut);
  EXPECT_FALSE(killed.journal.end);
  EXPECT_TRUE(runs[1].running);
  // This process both holds the lock and asks about it, so the lock must be of a kind its own
  // holder can see; classic fcntl record locks are not.
  EXPECT_TRUE(JournalInUse(journal.path()));
  // The running journal has no action yet, but is still chosen over the older run, unlike a
  // finished run that changed nothing.
  EXPECT_EQ(LatestUndoable(runs), &runs[1]);

  FileVersion v;
  v.size = 1;
  journal.Copied("/in/a", "/out/a", v, HashOf(1));
  // Lines from here to WriteHeldLines are held and written together. The first copy went out
  // singly and the deletes go as one group, so the counts below cover all these ways: two copies,
  // one overwrite, two deletes and one trash.
  journal.HoldLines();
  journal.Copied("/in/b", "/out/b", v, HashOf(2));
  journal.Overwrote("/in/c", "/out/c", HashOf(3), std::nullopt);
  journal.WriteHeldLines();
  journal.WillDeleteAll({{"/in/a", "/out/a"}, {"/in/b", "/out/b"}});
  journal.Trashed("/in/d", "/trash/d");
  journal.Ended(RunResult{});
  // Ended lets go of the lock itself; the journal object is still alive here.
  EXPECT_FALSE(JournalInUse(journal.path()));
  runs = ListRuns(folder);
  ASSERT_EQ(runs.size(), 2u);
  const RunEntry& ended = runs[1];
  EXPECT_FALSE(ended.running);
  ASSERT_TRUE(ended.journal.end && ended.journal.end->recorded);
  EXPECT_EQ(ended.copies, 2);
  EXPECT_EQ(ended.overwrites, 1);
  EXPECT_EQ(ended.deleted, 2);
  EXPECT_EQ(ended.trashed, 1);
  EXPECT_EQ(LatestUndoable(runs), &runs[1]);
  // Read whole for an undo: the same counts, from its lines.
  const std::optional<RunEntry> whole = ReadRun(ended);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->journal.actions.size(), 6u);
  EXPECT_EQ(whole->copies, 2);
  EXPECT_EQ(whole->deleted, 2);
}

}  // namespace
}  // namespace vesk
