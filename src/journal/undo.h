// Taking a run back by its journal.
//
// First every source the run deleted or moved to the trash is put back, in
// reverse order: from the trash where the trash still holds it; else its
// copy, when that is the very file the run placed for it alone (its bytes
// and time as the journal gives them, no second name, on the source's
// volume), is renamed back without replacing anything, as a move within
// one volume is; else the source is written from its copy as the run
// writes its copies (a locked hidden temporary, flushed, given its name by
// the placement that never replaces anything, the modification time kept).
// Then every copy the run made under a new
// name is removed, in reverse order, but only while it still holds the
// bytes the journal gives for it and its source holds them too (back in
// its place, or never gone): a source name that holds another file now may
// leave the copy the only one of the picture. An identical file the run
// overwrote gets back its own mode and modification time. Whatever cannot
// be put back is left as it is and listed with its reason: nothing is
// overwritten or deleted that the journal does not prove to be the run's
// own.
//
// The undo acts only inside the run's two trees as its journal's first line
// names them: on copies and the folders it made inside the destination, on
// sources inside the target, `..` resolved, every folder opened from the
// tree's top one level at a time and never through a link. A line that
// names anything else is refused and listed; a first line without both
// trees refuses the whole journal.
//
// The undo writes a journal of its own (every removal on disk before it is
// made; a rename back needs no line ahead, for the source in its place with
// the copy's bytes shows where the copy's name went), so an undo that was
// interrupted, killed or stopped can be made again and ends where one undo
// without interruption would have.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "journal/journal.h"

namespace vesk {

// Why something was left as it is.
enum class UndoReason {
  kNone,
  kSourceTaken,    // the source's name holds another file
  kCopyChanged,    // the copy no longer holds the bytes the run wrote
  kCopyMissing,    // the copy is gone (so a deleted source cannot come back)
  kCopyKept,       // kept: it holds the bytes of a source not back in place
  kSourceMissing,  // kept: its source is not in its place
  kFolderMissing,  // the source's folder is gone
  kNotRecorded,    // the journal lacks the copy that held a deleted source
  kDestinationNotEmpty,  // the folder the run made holds other files
  kFailed,               // a file operation failed (see the detail)
  kSourceReplaced,  // a copy kept: its source's name holds another file now
  kOutsideRun,      // refused: outside the run's trees, or behind a link
};

struct UndoItem {
  enum class Kind { kRestored, kRemoved, kLeft };
  Kind kind = Kind::kLeft;
  std::filesystem::path path;  // the source put back, the copy removed, or
                               // the file left
  std::filesystem::path from;  // kRestored: where the bytes came from
  bool from_trash = false;
  bool folder = false;  // kRemoved: a folder the run made, not a copy
  // Found already done (by an earlier undo, or the same bytes put back by
  // hand): counted apart, in `already`.
  bool already = false;
  UndoReason reason = UndoReason::kNone;
  std::string detail;  // kFailed: what failed
};

struct UndoOutcome {
  std::string run_id;
  std::filesystem::path journal;  // the undo's own; empty on a dry run
  // What was left (kLeft), in the order it was met; every item, whatever
  // its kind, is told to UndoOptions::on_item as it is done.
  std::vector<UndoItem> items;
  // What this undo did itself.
  int64_t restored = 0;
  int64_t removed = 0;
  int64_t removed_folders = 0;  // of `removed`: folders the run had made
  int64_t left = 0;
  // Sources and copies found back as they were before the run already.
  int64_t already = 0;
  bool stopped = false;  // the stop flag cut it short: make it again
  bool Complete() const { return left == 0 && !stopped; }
};

struct UndoOptions {
  // Every check, and nothing changed: the outcome says what would be done.
  bool dry_run = false;
  std::filesystem::path folder = JournalFolder();
  std::string version;  // the program's, for the undo's journal
  // Told each item as it is done (on the undo's thread).
  std::function<void(const UndoItem&)> on_item;
};

// Takes back the run of `run`, whose journal it reads line by line (the
// actions `run` holds are not used). `stop` is read
// between files; once set, the undo ends there. Throws VeskError before
// changing anything when the journal's first line does not name both trees
// as absolute folders, the run's journal is in use (the run still going, or
// another undo of it) or the undo's own journal cannot be written.
UndoOutcome UndoRun(const RunEntry& run, const UndoOptions& options,
                    const std::atomic<bool>& stop);

}  // namespace vesk
