#include "cli/undo_command.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/error.h"
#include "i18n/language.h"
#include "journal/journal.h"
#include "journal/undo.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

constexpr int kExitDone = 0;
constexpr int kExitLeft = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnusable = 3;
constexpr int kExitStopped = 130;

std::atomic<bool> undo_stop{false};

extern "C" void OnUndoInterrupt(int) { undo_stop.store(true); }

std::string Tr(const char* context, const char* source) {
  return CatalogueText(context, source);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vesk-cli: %s\n%s\n", message.c_str(),
               Tr("vesk-cli", "Try 'vesk-cli --help'.").c_str());
  return kExitUsage;
}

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

int Runs(const std::vector<std::string>& args) {
  if (args.size() > 1) {
    return UsageError(Tr("vesk-cli", "runs takes no arguments"));
  }
  const fs::path folder = JournalFolder();
  const std::vector<RunEntry> runs = ListRuns(folder);
  if (runs.empty()) {
    std::printf("%s\n", FillText(Tr("vesk-cli", "no run journals in %1"),
                                 {folder.string()})
                            .c_str());
    return kExitDone;
  }
  std::printf("%-20s %-25s %7s %11s %7s %7s  %s\n", "RUN", "STARTED", "COPIED",
              "OVERWRITTEN", "DELETED", "TRASHED", "UNDONE");
  for (const RunEntry& run : runs) {
    const JournalHeader& h = run.journal.header;
    std::string notes;
    if (!run.journal.end) {
      notes = "  " + Tr("vesk-cli", "(cut short: killed, or still going)");
    } else if (run.journal.end->stopped) {
      notes = "  " + Tr("vesk-cli", "(stopped)");
    }
    std::printf("%-20s %-25s %7lld %11lld %7lld %7lld  %s%s\n",
                run.journal.id.c_str(), h.started.c_str(),
                static_cast<long long>(run.copies),
                static_cast<long long>(run.overwrites),
                static_cast<long long>(run.deleted),
                static_cast<long long>(run.trashed), UndoneText(run.undo),
                notes.c_str());
    std::printf("    %s -> %s\n", h.target.c_str(), h.destination.c_str());
  }
  return kExitDone;
}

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
      return item.detail;
  }
  return {};
}

void PrintItem(const UndoItem& item, bool dry_run) {
  std::string line;
  const std::string path = item.path.string();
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
                        {path, item.from.string()});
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
  std::fflush(stdout);
}

int Undo(const std::vector<std::string>& args) {
  bool dry_run = false;
  std::optional<std::string> name;
  bool only_operands = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!only_operands && arg == "--") {
      only_operands = true;
    } else if (!only_operands && arg == "--dry-run") {
      dry_run = true;
    } else if (!only_operands && arg.size() > 1 && arg[0] == '-') {
      return UsageError(FillText(Tr("vesk-cli", "unknown option '%1'"), {arg}));
    } else if (name) {
      return UsageError(Tr("vesk-cli", "undo takes one RUN at most"));
    } else {
      name = arg;
    }
  }
  const fs::path folder = JournalFolder();
  const std::vector<RunEntry> runs = ListRuns(folder);
  const RunEntry* run = nullptr;
  if (name) {
    run = FindRun(runs, *name);
    if (run == nullptr) {
      return UsageError(FillText(
          Tr("vesk-cli", "no run journal %1 in %2 (see 'vesk-cli runs')"),
          {*name, folder.string()}));
    }
  } else {
    run = LatestUndoable(runs);
    if (run == nullptr) {
      std::printf("%s\n", FillText(Tr("vesk-cli",
                                      "nothing to undo: no run in %1 "
                                      "changed anything that is not "
                                      "undone yet"),
                                   {folder.string()})
                              .c_str());
      return kExitDone;
    }
  }
  const JournalHeader& h = run->journal.header;
  std::printf("%s\n",
              FillText(dry_run ? Tr("vesk-cli",
                                    "What undo would do to the run %1 "
                                    "(started %2, %3 -> %4):")
                               : Tr("vesk-cli",
                                    "Undoing the run %1 (started %2, %3 "
                                    "-> %4):"),
                       {run->journal.id, h.started, h.target.string(),
                        h.destination.string()})
                  .c_str());
  if (run->journal.cut || !run->journal.end) {
    std::printf("%s\n",
                Tr("vesk-cli",
                   "(its journal ends early: the run was killed or cut short; "
                   "what it records is put back)")
                    .c_str());
  }
  std::fflush(stdout);

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnUndoInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);

  UndoOptions options;
  options.dry_run = dry_run;
  options.folder = folder;
  options.version = VESK_VERSION;
  options.on_item = [dry_run](const UndoItem& item) {
    PrintItem(item, dry_run);
  };
  UndoOutcome outcome;
  try {
    outcome = UndoRun(*run, options, undo_stop);
  } catch (...) {
    std::fprintf(
        stderr, "vesk-cli: %s\n",
        FillText(Tr("vesk-cli", "cannot undo: %1"), {CurrentFailure().message})
            .c_str());
    return kExitUnusable;
  }
  std::printf(
      "%s\n",
      FillText(dry_run
                   ? Tr("vesk-cli", "Would restore %1, remove %2, leave %3.")
                   : Tr("vesk-cli", "Restored %1, removed %2, left %3."),
               {std::to_string(outcome.restored),
                std::to_string(outcome.removed), std::to_string(outcome.left)})
          .c_str());
  if (outcome.stopped) {
    std::printf("%s\n",
                FillText(Tr("vesk-cli",
                            "Stopped; 'vesk-cli undo %1' again finishes it."),
                         {outcome.run_id})
                    .c_str());
  } else if (!dry_run && outcome.left > 0) {
    std::printf("%s\n",
                FillText(Tr("vesk-cli",
                            "What was left stays as it is; once it is dealt "
                            "with, 'vesk-cli undo %1' again takes back the "
                            "rest."),
                         {outcome.run_id})
                    .c_str());
  }
  std::fflush(stdout);
  if (outcome.stopped) return kExitStopped;
  return outcome.left > 0 ? kExitLeft : kExitDone;
}

}  // namespace

bool IsJournalCommand(const std::string& first) {
  return first == "runs" || first == "undo";
}

int JournalCommand(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "Usage: vesk-cli runs\n"
          "   or: vesk-cli undo [--dry-run] [RUN]\n\n"
          "runs lists the run journals; undo takes back RUN (an id of that "
          "list),\nor the latest run not yet undone. See 'vesk-cli --help'.\n");
      return kExitDone;
    }
  }
  return args[0] == "runs" ? Runs(args) : Undo(args);
}

}  // namespace vesk
