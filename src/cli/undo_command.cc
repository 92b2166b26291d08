/*
 * Lists the journals of earlier runs and takes one run back from its journal, as the commands
 * `runs` and `undo`. JournalCommand answers a request for help, then hands on to the command,
 * which parses its arguments into a small struct and ends with a usage error's status if that
 * fails. `runs` reads the list, filters it and prints its tail. `undo` chooses a run, prints a
 * heading and gives the run to UndoRun, which reports its items back through PrintItem;
 * PrintUndoEnd turns the outcome into the summary and the exit status.
 */
#include "cli/undo_command.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "cli/cli_common.h"
#include "i18n/language.h"
#include "journal/journal.h"
#include "journal/undo.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// Undo's statuses: 1 when something was left, 3 when its journal cannot
// be written or the run is still going.
constexpr int kExitLeft = kExitFileErrors;
constexpr int kExitUnusable = kExitFolders;

// A name as the run's own messages write it, and with its line breaks and
// tabs escaped too: each entry of these listings is one line.
std::string Shown(std::string_view name) {
  std::string flat;
  // The replacing comes before ForTerminal, so a name of `a`, a line break and `b` reaches it as
  // the one line `a\x0Ab`.
  for (const char c : name) {
    if (c == '\n') {
      flat += "\\x0A";
    } else if (c == '\t') {
      flat += "\\x09";
    } else {
      flat += c;
    }
  }
  return ForTerminal(flat);
}

// Needed beside the other two: a std::string converts to a string_view and to a path equally well,
// so without an exact match the call would be ambiguous. The path overload below also ends here,
// as native() is a std::string.
std::string Shown(const std::string& name) {
  return Shown(std::string_view(name));
}
std::string Shown(const fs::path& path) { return Shown(path.native()); }

// The switch has no default, so that a compiler can warn when an enumerator is added; the return
// after it only serves values outside the enum.
const char* UndoneText(RunEntry::Undo undo) {
  switch (undo) {
    case RunEntry::Undo::kNo:
      return "no";
    case RunEntry::Undo::kPartly:
      return "partly";
    case RunEntry::Undo::kDone:
      return "yes";
  }
  return "";
}

// What `runs` is asked to show: the last `limit` runs (0: all) of those
// with the given target and destination (empty: any).
struct RunsQuery {
  // 0 comes only from this default, as ParseRuns refuses `--limit 0`.
  size_t limit = 0;
  fs::path target;
  fs::path destination;
};

// A folder as a journal's header and a user's argument can both name it:
// absolute, without "." and "..", without a trailing slash.
fs::path FolderKey(const fs::path& folder) {
  std::error_code ec;
  // lexically_normal works on the text alone: it drops `x/..` without looking whether `x` is a
  // link. SameFolder asks the disk for such cases.
  fs::path key = fs::absolute(folder, ec).lexically_normal();
  // A trailing slash leaves an empty filename: `/data/in/` becomes `/data/in`. The root `/` has no
  // relative part and is kept as it is.
  if (key.has_relative_path() && !key.has_filename()) key = key.parent_path();
  return key;
}

bool SameFolder(const fs::path& wanted, const fs::path& recorded) {
  // The comparison by text comes first and needs no link resolved, so it also matches folders that
  // are gone by now.
  if (FolderKey(wanted) == FolderKey(recorded)) return true;
  // The same folder by another name (a link on the way).
  std::error_code ec, ec2;
  // weakly_canonical resolves the part of the path that exists and keeps the rest, so a recorded
  // folder deleted since does not fail just for that. If either path cannot be resolved, the two
  // count as different.
  const fs::path a = fs::weakly_canonical(wanted, ec);
  const fs::path b = fs::weakly_canonical(recorded, ec2);
  return !ec && !ec2 && FolderKey(a) == FolderKey(b);
}

// Parses `runs`' arguments into `query`; a usage error's status otherwise.
std::optional<int> ParseRuns(const std::vector<std::string>& args,
                             RunsQuery& query) {
  // args[0] is the command's own name. An option given twice keeps its last value.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool limit = arg == "--limit";
    const bool target = arg == "--target";
    const bool destination = arg == "--destination";
    if (!limit && !target && !destination) {
      return UsageError(FillText(Tr("vesk-cli", "unknown option '%1'"), {arg}));
    }
    // Checked before `++i` below, which would otherwise step past the end of `args`.
    if (i + 1 == args.size()) {
      return UsageError(FillText(Tr("vesk-cli", "%1 needs a value"), {arg}));
    }
    const std::string& value = args[++i];
    if (target) {
      query.target = value;
    } else if (destination) {
      query.destination = value;
    } else {
      // `end` is how many characters stoull used, and must be the whole value: `12x` gives 2 of 3
      // and is refused. An empty, non-numeric or too large value throws, which sets `end` to 0 and
      // leads to the same message. The minus sign is tested apart because stoull accepts `-5` and
      // wraps it to a huge number.
      size_t end = 0;
      unsigned long long n = 0;
      try {
        n = std::stoull(value, &end);
      } catch (const std::exception&) {
        end = 0;
      }
      if (end == 0 || end != value.size() || value[0] == '-' || n == 0) {
        return UsageError(FillText(
            Tr("vesk-cli", "--limit wants a whole number from 1, not '%1'"),
            {value}));
      }
      query.limit = static_cast<size_t>(n);
    }
  }
  return std::nullopt;
}

// A run whose numbers were not counted shows `?`, so that it is not mistaken for one that did
// nothing.
std::string CountText(const RunEntry& run, int64_t count) {
  return run.counted ? std::to_string(count) : std::string("?");
}

void PrintRun(const RunEntry& run) {
  const JournalHeader& h = run.journal.header;
  std::string notes;
  // The order matters: a run still going is asked about first, so that a missing end record is not
  // taken for a kill. Only when there is an end record can its `stopped` be read.
  if (run.running) {
    notes = "  " + Tr("vesk-cli", "(still going)");
  } else if (!run.journal.end) {
    notes = "  " + Tr("vesk-cli", "(cut short: killed)");
  } else if (run.journal.end->stopped) {
    notes = "  " + Tr("vesk-cli", "(stopped)");
  }
  // The column widths must match those of the heading that Runs prints. They are minimums: a
  // longer id pushes the rest of its line to the right and is not cut.
  std::printf(
      "%-20s %-25s %7s %11s %7s %7s  %s%s\n", Shown(run.journal.id).c_str(),
      Shown(h.started).c_str(), CountText(run, run.copies).c_str(),
      CountText(run, run.overwrites).c_str(),
      CountText(run, run.deleted).c_str(), CountText(run, run.trashed).c_str(),
      UndoneText(run.undo), notes.c_str());
  std::printf("    %s -> %s\n", Shown(h.target).c_str(),
              Shown(h.destination).c_str());
}

int Runs(const std::vector<std::string>& args) {
  RunsQuery query;
  if (const std::optional<int> status = ParseRuns(args, query)) {
    return *status;
  }
  const fs::path folder = JournalFolder();
  std::vector<RunEntry> runs = ListRuns(folder);
  // A run must pass both filters when both are given; an empty one lets every run through. This
  // comes before the limit, so `--limit 3 --target DIR` shows the last three runs of DIR, not
  // those of DIR among the last three.
  std::erase_if(runs, [&query](const RunEntry& run) {
    const JournalHeader& h = run.journal.header;
    return (!query.target.empty() && !SameFolder(query.target, h.target)) ||
           (!query.destination.empty() &&
            !SameFolder(query.destination, h.destination));
  });
  // Also reached when the filters removed every run. An empty list is an answer, not an error,
  // hence kExitDone.
  if (runs.empty()) {
    std::printf("%s\n", FillText(Tr("vesk-cli", "no run journals in %1"),
                                 {Shown(folder)})
                            .c_str());
    return kExitDone;
  }
  std::printf("%-20s %-25s %7s %11s %7s %7s  %s\n", "RUN", "STARTED", "COPIED",
              "OVERWRITTEN", "DELETED", "TRASHED", "UNDONE");
  // The start of the tail: with 10 runs and a limit of 3 it is 7, so runs 7, 8 and 9 are printed.
  // The test for a limit at or above the size keeps the unsigned subtraction from wrapping.
  const size_t first = query.limit == 0 || query.limit >= runs.size()
                           ? 0
                           : runs.size() - query.limit;
  for (size_t i = first; i < runs.size(); ++i) PrintRun(runs[i]);
  return kExitDone;
}

// PrintItem asks for this only for items that were left. For kFailed the text is the item's own
// detail, which goes through Shown since it may hold a file name; the other reasons are fixed
// sentences.
std::string ReasonText(const UndoItem& item) {
  switch (item.reason) {
    case UndoReason::kNone:
      return {};
    case UndoReason::kSourceTaken:
      return Tr("vesk-cli", "its name holds another file now");
    case UndoReason::kCopyChanged:
      return Tr("vesk-cli", "the copy no longer holds the bytes the run wrote");
    case UndoReason::kCopyMissing:
      return Tr("vesk-cli", "the copy is gone");
    case UndoReason::kCopyKept:
      return Tr("vesk-cli",
                "kept: it holds the bytes of a source that could not be put "
                "back");
    case UndoReason::kSourceMissing:
      return Tr("vesk-cli", "kept: its source is not in its place");
    case UndoReason::kFolderMissing:
      return Tr("vesk-cli", "its folder is gone");
    case UndoReason::kNotRecorded:
      return Tr("vesk-cli", "the journal does not say which copy holds it");
    case UndoReason::kDestinationNotEmpty:
      return Tr("vesk-cli", "the folder the run made holds other files");
    case UndoReason::kFailed:
      return Shown(item.detail);
    case UndoReason::kSourceReplaced:
      return Tr("vesk-cli", "its source name holds another file now");
    case UndoReason::kOutsideRun:
      return Tr("vesk-cli",
                "outside the run's folders, or reached through a link; "
                "refused");
  }
  return {};
}

// `already` is tested before `dry_run` and has one wording for both, since such an item needs no
// change either way. An item from the trash is said to be so, while any other names the path it
// comes from.
void PrintItem(const UndoItem& item, bool dry_run) {
  std::string line;
  const std::string path = Shown(item.path);
  switch (item.kind) {
    case UndoItem::Kind::kRestored:
      if (item.already) {
        line = FillText(Tr("vesk-cli", "already back  %1"), {path});
      } else if (item.from_trash) {
        line = FillText(
            dry_run ? Tr("vesk-cli", "would restore  %1  (from the trash)")
                    : Tr("vesk-cli", "restored  %1  (from the trash)"),
            {path});
      } else {
        line = FillText(dry_run ? Tr("vesk-cli", "would restore  %1  (from %2)")
                                : Tr("vesk-cli", "restored  %1  (from %2)"),
                        {path, Shown(item.from)});
      }
      break;
    case UndoItem::Kind::kRemoved:
      if (item.already) {
        line = FillText(Tr("vesk-cli", "already removed  %1"), {path});
      } else {
        line = FillText(dry_run ? Tr("vesk-cli", "would remove  %1")
                                : Tr("vesk-cli", "removed  %1"),
                        {path});
      }
      break;
    case UndoItem::Kind::kLeft:
      line = FillText(dry_run ? Tr("vesk-cli", "would leave  %1: %2")
                              : Tr("vesk-cli", "left  %1: %2"),
                      {path, ReasonText(item)});
      break;
  }
  std::printf("%s\n", line.c_str());
  // Flushed after each item, so that the listing keeps pace with the undo when the output is a
  // pipe or a file, which stdio would buffer in blocks.
  std::fflush(stdout);
}

// Without a name, ChooseRun takes the latest run that can still be undone.
struct UndoRequest {
  bool dry_run = false;
  std::optional<std::string> name;
};

// Parses `undo`'s arguments into `request`; a usage error's status
// otherwise.
std::optional<int> ParseUndo(const std::vector<std::string>& args,
                             UndoRequest& request) {
  // After the first `--` every argument is an operand, so a RUN that begins with a dash can still
  // be named. A lone `-` is an operand even before it, because of the size test.
  bool only_operands = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!only_operands && arg == "--") {
      only_operands = true;
    } else if (!only_operands && arg == "--dry-run") {
      request.dry_run = true;
    } else if (!only_operands && arg.size() > 1 && arg[0] == '-') {
      return UsageError(FillText(Tr("vesk-cli", "unknown option '%1'"), {arg}));
    } else if (request.name) {
      return UsageError(Tr("vesk-cli", "undo takes one RUN at most"));
    } else {
      request.name = arg;
    }
  }
  return std::nullopt;
}

// The run to take back, read whole; or the status to end with, said.
std::variant<RunEntry, int> ChooseRun(const UndoRequest& request,
                                      const fs::path& folder) {
  // `run` is used only while this list lives. What is returned is the separate entry that ReadRun
  // gives, so nothing handed to the caller refers to `runs`.
  const std::vector<RunEntry> runs = ListRuns(folder);
  const RunEntry* run = nullptr;
  if (request.name) {
    run = FindRun(runs, *request.name);
    // A name that matches no run is a usage error, whereas finding nothing to undo when no name
    // was given ends with kExitDone and a message on stdout.
    if (run == nullptr) {
      return UsageError(FillText(
          Tr("vesk-cli", "no run journal %1 in %2 (see 'vesk-cli runs')"),
          {Shown(*request.name), Shown(folder)}));
    }
  } else {
    run = LatestUndoable(runs);
    if (run == nullptr) {
      std::printf("%s\n", FillText(Tr("vesk-cli",
                                      "nothing to undo: no run in %1 "
                                      "changed anything that is not "
                                      "undone yet"),
                                   {Shown(folder)})
                              .c_str());
      return kExitDone;
    }
  }
  // A run still going would go on changing what the undo puts back.
  if (run->running) {
    // This refusal holds for a dry run too: `request.dry_run` is not looked at here.
    std::fprintf(stderr, "vesk-cli: %s\n",
                 FillText(Tr("vesk-cli",
                             "the run %1 is still going (or being undone); "
                             "undo it once it has ended"),
                          {Shown(run->journal.id)})
                     .c_str());
    return kExitUnusable;
  }
  // The entry from the list is not enough to undo from; the journal is read again here, and a
  // failure ends the command before anything is changed.
  std::optional<RunEntry> whole = ReadRun(*run, /*keep_actions=*/false);
  if (!whole) {
    std::fprintf(
        stderr, "vesk-cli: %s\n",
        FillText(Tr("vesk-cli", "cannot undo: the journal %1 cannot be read"),
                 {Shown(run->journal.file)})
            .c_str());
    return kExitUnusable;
  }
  return std::move(*whole);
}

void PrintUndoStart(const RunEntry& run, bool dry_run) {
  const JournalHeader& h = run.journal.header;
  std::printf("%s\n",
              FillText(dry_run ? Tr("vesk-cli",
                                    "What undo would do to the run %1 "
                                    "(started %2, %3 -> %4):")
                               : Tr("vesk-cli",
                                    "Undoing the run %1 (started %2, %3 "
                                    "-> %4):"),
                       {Shown(run.journal.id), Shown(h.started),
                        Shown(h.target), Shown(h.destination)})
                  .c_str());
  // Either sign is enough: a journal marked as cut, or one without its end record. This is a note
  // only; the undo goes on.
  if (run.journal.cut || !run.journal.end) {
    std::printf("%s\n",
                Tr("vesk-cli",
                   "(its journal ends early: the run was killed or cut short; "
                   "what it records is put back)")
                    .c_str());
  }
  // Brings the heading out before the undo starts, and ahead of any error written to stderr.
  std::fflush(stdout);
}

int PrintUndoEnd(const UndoOutcome& outcome, bool dry_run) {
  // What was found back already (by an earlier undo) is its own number.
  std::string summary;
  // Four values are passed below in both cases; the shorter summary simply has no %4.
  if (outcome.already > 0) {
    summary = dry_run ? Tr("vesk-cli",
                           "Would restore %1, remove %2, leave %3; already "
                           "back %4.")
                      : Tr("vesk-cli",
                           "Restored %1, removed %2, left %3; already back "
                           "%4.");
  } else {
    summary = dry_run ? Tr("vesk-cli", "Would restore %1, remove %2, leave %3.")
                      : Tr("vesk-cli", "Restored %1, removed %2, left %3.");
  }
  std::printf("%s\n", FillText(summary, {std::to_string(outcome.restored),
                                         std::to_string(outcome.removed),
                                         std::to_string(outcome.left),
                                         std::to_string(outcome.already)})
                          .c_str());
  const std::string id = Shown(outcome.run_id);
  // A stopped undo is told how to go on, and this takes the place of the advice on what was left,
  // since that may not be the full number yet.
  if (outcome.stopped) {
    std::printf("%s\n",
                FillText(Tr("vesk-cli",
                            "Stopped; 'vesk-cli undo %1' again finishes it."),
                         {id})
                    .c_str());
  } else if (!dry_run && outcome.left > 0) {
    std::printf("%s\n",
                FillText(Tr("vesk-cli",
                            "What was left stays as it is; once it is dealt "
                            "with, 'vesk-cli undo %1' again takes back the "
                            "rest."),
                         {id})
                    .c_str());
  }
  std::fflush(stdout);
  // Stopped outranks left. A dry run that would leave something prints no advice but still returns
  // kExitLeft, so a script can tell beforehand.
  if (outcome.stopped) return kExitStopped;
  return outcome.left > 0 ? kExitLeft : kExitDone;
}

int Undo(const std::vector<std::string>& args) {
  UndoRequest request;
  if (const std::optional<int> status = ParseUndo(args, request)) {
    return *status;
  }
  const fs::path folder = JournalFolder();
  std::variant<RunEntry, int> chosen = ChooseRun(request, folder);
  // ChooseRun has already said why there is no run, so its status is passed on without another
  // message.
  if (const int* status = std::get_if<int>(&chosen)) return *status;
  // Refers into `chosen`, which therefore has to stay alive and unchanged until UndoRun has
  // returned.
  const RunEntry& run = std::get<RunEntry>(chosen);
  PrintUndoStart(run, request.dry_run);
  // Must come before UndoRun, which is handed StopRequested() so that an interrupt can end it as a
  // request to stop; PrintUndoEnd then reports `outcome.stopped`.
  InstallInterruptHandler();

  UndoOptions options;
  options.dry_run = request.dry_run;
  options.folder = folder;
  options.version = VESK_VERSION;
  options.on_item = [dry_run = request.dry_run](const UndoItem& item) {
    PrintItem(item, dry_run);
  };
  UndoOutcome outcome;
  try {
    outcome = UndoRun(run, options, StopRequested());
  } catch (...) {
    // Items printed before the failure stay on the screen, but no summary follows, as `outcome`
    // was never assigned.
    std::fprintf(stderr, "vesk-cli: %s\n",
                 FillText(Tr("vesk-cli", "cannot undo: %1"),
                          {Shown(CurrentFailure().message)})
                     .c_str());
    return kExitUnusable;
  }
  return PrintUndoEnd(outcome, request.dry_run);
}

}  // namespace

// JournalCommand relies on this test having been made: it takes any name other than `runs` for
// `undo`, and reads args[0] without checking that there is one.
bool IsJournalCommand(const std::string& first) {
  return first == "runs" || first == "undo";
}

int JournalCommand(const std::vector<std::string>& args) {
  // Output cut short by a reader that went (`vesk-cli undo | head`) must
  // not kill an undo half-way: what does not fit is lost, the undo ends.
  std::signal(SIGPIPE, SIG_IGN);
  // Help is looked for anywhere before `--`, even where an option's value would stand, and wins
  // over usage errors. After `--` the same word is a RUN: `undo -- -h` asks for a run named `-h`.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "Usage: vesk-cli runs [--limit N] [--target DIR] "
          "[--destination DIR]\n"
          "   or: vesk-cli undo [--dry-run] [RUN]\n\n"
          "runs lists the run journals (the last N, those of a target or a "
          "destination);\nundo takes back RUN (an id of that list), or the "
          "latest run not yet undone.\nSee 'vesk-cli --help'.\n");
      return kExitDone;
    }
  }
  return args[0] == "runs" ? Runs(args) : Undo(args);
}

}  // namespace vesk
