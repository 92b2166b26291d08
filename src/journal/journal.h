// The journals of runs and of their undos: where they live, what one holds,
// and how it is read back.
//
// A journal is a file of JSON Lines in the user's state folder, one per run
// (or per undo), written as the run goes. Its first line says what the run
// was (program version, start, target, destination, the thirteen settings);
// each further line is one change in the order it was made; a last line
// gives the run's end. A name that is not valid UTF-8 keeps its exact bytes
// in a "<key>_bytes" field, percent-encoded, beside the readable form. A
// journal cut short by a crash is read up to its last whole line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/run_result.h"
#include "run/run_settings.h"
#include "transfer/transfer.h"

namespace vesk {

// How long journals are kept when nothing else is said.
inline constexpr int kDefaultJournalDays = 90;
// The longest keep a user can ask for (a hundred years); 0 keeps them all.
inline constexpr int kMaxJournalDays = 36500;

// $XDG_STATE_HOME/vesk/runs, or ~/.local/state/vesk/runs when that is unset
// or not an absolute path (the XDG rules). Not created here.
std::filesystem::path JournalFolder();

struct JournalHeader {
  enum class Kind { kRun, kUndo };
  Kind kind = Kind::kRun;
  std::string version;                // the program's
  std::string started;                // local time, ISO 8601 with the offset
  int64_t started_unix = 0;           // seconds
  std::filesystem::path target;       // as the press normalised it
  std::filesystem::path destination;  // the same
  RunSettings settings;
  bool trash = false;  // sources went to the trash instead of being deleted
  // The press created the destination's last level for this run.
  bool destination_made = false;
  std::string undoes;  // an undo's journal: the id of the run it takes back
};

// One line between the first and the last.
struct JournalAction {
  enum class Kind {
    // A run's changes.
    kCopy,        // `target` made as a copy of `source`
    kOverwrite,   // `target` held the same bytes and now holds `source`'s copy
    kDelete,      // `source` is about to be deleted; `target` holds its bytes
    kTrash,       // `source` went to the trash, which put it at `target`
    kMadeFolder,  // the folder `target` made in the destination
    kWillCopy,    // a copy of `source` about to get the new name `target`
    // An undo's.
    kRestored,    // `source` put back (from `target`)
    kWillRemove,  // `target` is about to be removed
    kLeft,        // `target` left as it is, for `reason`
  };
  Kind kind = Kind::kCopy;
  std::filesystem::path source;
  std::filesystem::path target;
  // The bytes the copy holds: its size, modification time and content hash
  // (copies and overwrites).
  std::optional<int64_t> size;
  std::optional<int64_t> mtime_seconds;
  std::optional<int64_t> mtime_nanoseconds;
  std::optional<ContentHash> hash;
  // kOverwrite: the overwritten file's permission bits and modification
  // time before the run (missing in journals of older versions).
  std::optional<int64_t> old_mode;
  std::optional<int64_t> old_mtime_seconds;
  std::optional<int64_t> old_mtime_nanoseconds;
  std::string reason;  // kLeft
};

struct JournalEnd {
  // A run's: its summary counters, and whether a stop cut it short.
  RunCounters counters;
  bool stopped = false;
  double elapsed_seconds = 0;
  // The journal's own count of its change lines (copy, overwrite, delete,
  // trash), for a listing that reads no more than the first and last line;
  // missing in journals of older versions.
  struct Recorded {
    int64_t copies = 0, overwrites = 0, deleted = 0, trashed = 0;
  };
  std::optional<Recorded> recorded;
  // An undo's: everything put back.
  bool complete = false;
};

struct Journal {
  std::filesystem::path file;
  std::string id;  // the file's name without ".jsonl"
  JournalHeader header;
  std::vector<JournalAction> actions;
  std::optional<JournalEnd> end;  // missing when the run was cut short
  // The file ended in the middle of a line, or held lines that could not be
  // read (skipped): what is given is every whole line.
  bool cut = false;
};

// Reads a journal; nullopt when `file` cannot be read or holds no whole
// first line of a journal.
std::optional<Journal> ReadJournal(const std::filesystem::path& file);
// The same, handing each action to `each` in order instead of keeping it
// (the journal's `actions` stay empty): a journal of millions of lines is
// read in the memory of one.
std::optional<Journal> ReadJournal(
    const std::filesystem::path& file,
    const std::function<void(JournalAction&&)>& each);

// Whether the program that writes `file` still holds it open: a run or an
// undo holds a lock on its journal for its whole life, which the kernel
// lets go when the process ends however it ends, so a killed run's journal
// is not taken for a live one.
bool JournalInUse(const std::filesystem::path& file);

// A run's journal as `vesk-cli runs` and the window show it: its first
// line and its last (the end's line counts the changes), never the lines
// between, so that listing many long journals costs little.
struct RunEntry {
  Journal journal;         // without its actions (see ReadRun)
  int64_t copies = 0;      // new copies made
  int64_t overwrites = 0;  // identical files overwritten
  int64_t deleted = 0;     // sources deleted
  int64_t trashed = 0;     // sources moved to the trash
  // The counts above are known: the journal ended with them, or was read
  // whole. A run still going has none yet.
  bool counted = false;
  // The journal holds lines after its first (a run still going, or killed,
  // may have changed something even where nothing is counted).
  bool has_changes = false;
  bool running = false;  // its writer holds it (JournalInUse)
  enum class Undo { kNo, kPartly, kDone };
  Undo undo = Undo::kNo;  // kPartly: an undo was made and left something
  bool Changed() const {
    return counted ? copies + overwrites + deleted + trashed > 0 : has_changes;
  }
};

// Every run's journal in `folder`, oldest first, with what its undos did.
// Only a journal that has no counts at its end (cut short by a kill, or
// written by an older version) and is not in use is read whole.
std::vector<RunEntry> ListRuns(const std::filesystem::path& folder);

// `listed` with its journal read whole (every action, the counts exact),
// as an undo needs it; nullopt when it can no longer be read. Without
// `keep_actions` the actions are counted and not kept (the undo reads
// them again as it goes).
std::optional<RunEntry> ReadRun(const RunEntry& listed,
                                bool keep_actions = true);

// The run a plain undo takes back: the latest one that is still going, or
// that changed something and is not undone yet. Null when there is none.
// A run still going is returned so that the caller says so, rather than
// "nothing to undo" or an older run's undo.
const RunEntry* LatestUndoable(const std::vector<RunEntry>& runs);

// The entry of `runs` named by `name` (an id, or a journal's file name or
// path); null when none is.
const RunEntry* FindRun(const std::vector<RunEntry>& runs,
                        const std::string& name);

// Removes the journals in `folder` last written more than `days` days ago
// (0: none). Never throws; what cannot be removed stays.
void RemoveOldJournals(const std::filesystem::path& folder, int days);

}  // namespace vesk
