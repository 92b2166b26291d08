// vesk-cli: the batch run and the single-picture judge on a command line.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "cache/tally_store.h"
#include "cli/cache_command.h"
#include "cli/cli_common.h"
#include "cli/cli_host.h"
#include "cli/judge_command.h"
#include "cli/options.h"
#include "cli/undo_command.h"
#include "explain/marks_file.h"
#include "i18n/language.h"
#include "journal/journal_writer.h"
#include "journal/trash.h"
#include "picture/jpeg/jpeg_library.h"
#include "picture/memory_budget.h"
#include "run/run.h"
#include "run/run_texts.h"
#include "settings/stored_settings.h"

namespace vesk {
namespace {

// The summary on standard output: into a pipe or a file, the window's lines
// byte for byte (scripts read them); on a terminal, in columns.
void PrintSummary(const RunResult& result, const RunOptions& run_options) {
  if (run_options.dry_run) {
    std::printf(
        "%s\n",
        Tr("CliTexts",
           "試しの実行です (--dry-run)。ディスク上は何も変更していません。")
            .c_str());
  }
  std::string summary = SummaryText(result.counters, result.elapsed_seconds);
  // The twelve lines stay as the window shows them; what the excludes left
  // out comes after them.
  if (!run_options.excludes.empty()) {
    summary += kCrLf + ExcludedText(result.excluded);
  }
  const std::string shown = ::isatty(STDOUT_FILENO)
                                ? AlignedForTerminal(summary)
                                : WithLf(summary) + "\n";
  std::fputs(shown.c_str(), stdout);
  std::fflush(stdout);
}

// The marks --marks left out, each with why, on standard error.
void ListIgnoredMarks(const MarkLookup& marks) {
  if (marks.ignored().empty()) return;
  std::fprintf(
      stderr, "vesk-cli: %s\n",
      FillText(Tr("vesk-cli", "%1 marks ignored; the rule judged these:"),
               {std::to_string(marks.ignored().size())})
          .c_str());
  for (const MarkLookup::Ignored& ignored : marks.ignored()) {
    std::fprintf(stderr, "  %s: %s\n",
                 ForTerminal(ignored.path.native()).c_str(),
                 Tr("vesk-cli", ignored.reason.c_str()).c_str());
  }
}

// The store of tallies for a run, or null when it is turned off or cannot
// be used (said on standard error): the run then decodes every picture, as
// it would without the store.
std::unique_ptr<TallyStore> OpenRunTallies(const CliOptions& options) {
  if (options.no_cache || !LoadStoredExtras().tally_cache.value_or(true)) {
    return nullptr;
  }
  const std::filesystem::path path = TallyStorePath();
  TallyStore::Opened opened = TallyStore::Open(path);
  const std::string shown = ForTerminal(path.native());
  std::string message;
  if (opened.status == TallyStore::OpenStatus::kSetAside) {
    message = FillText(
        Tr("vesk-cli",
           "the tally store %1 was damaged (%2); it was set "
           "aside as %3 and a new one made"),
        {shown, opened.reason, ForTerminal(opened.set_aside.native())});
  } else if (!opened.store) {
    message = FillText(Tr("vesk-cli", "running without the tally store %1: %2"),
                       {shown, opened.reason});
  }
  if (!message.empty()) std::fprintf(stderr, "vesk-cli: %s\n", message.c_str());
  return std::move(opened.store);
}

// What stopped the store during the run, once every put is written.
void SayTalliesProblem(TallyStore* tallies) {
  if (tallies == nullptr) return;
  tallies->Flush();
  const std::string problem = tallies->problem();
  if (problem.empty()) return;
  std::fprintf(
      stderr, "vesk-cli: %s\n",
      FillText(Tr("vesk-cli", "the tally store %1 was given up on: %2"),
               {ForTerminal(tallies->path().native()), problem})
          .c_str());
}

int Batch(const CliOptions& options, const RunSettings& base,
          std::FILE* report) {
  RunSettings settings = base;
  if (!options.operands.empty()) {
    // An empty operand is refused by the checks, in the window's words.
    settings.target_folder = options.operands[0];
    settings.destination_folder = options.operands[1];
  } else if (settings.target_folder.empty() ||
             settings.destination_folder.empty()) {
    return UsageError(
        Tr("vesk-cli", "the stored settings name no target or destination"));
  }
  if (options.trash && settings.delete_source != 1) {
    return UsageError(Tr("vesk-cli", "--trash goes with --delete-source"));
  }
  RunOptions run_options;
  run_options.jobs = options.jobs;

  run_options.dry_run = options.dry_run;
  // Every real run keeps a journal, so that it can be taken back.
  std::optional<RunJournal> journal;
  if (!options.dry_run) {
    RunJournal::Options journal_options;
    journal_options.version = VESK_VERSION;
    journal_options.keep_days = options.journal_days.value_or(
        LoadStoredExtras().journal_days.value_or(kDefaultJournalDays));
    journal_options.trash = options.trash;
    std::error_code ec;
    journal_options.destination_made =
        !settings.destination_folder.empty() &&
        !std::filesystem::exists(settings.destination_folder, ec) && !ec;
    journal.emplace(std::move(journal_options));
    run_options.recorder = &*journal;
  }
  DesktopTrash trash;
  if (options.trash) run_options.trash = &trash;
  run_options.formats = options.formats;
  run_options.excludes = options.Excluded();
  run_options.keep_tree = options.keep_tree;
  std::optional<MarkLookup> marks;
  if (options.marks) {
    marks.emplace(settings.target_folder);
    if (!marks->empty()) {
      run_options.marked = [&marks](const std::filesystem::path& picture) {
        return (*marks)(picture);
      };
    }
  }

  const bool progress = !options.quiet && ::isatty(STDERR_FILENO);
  CliHost host(report, progress, options.quiet, StopRequested(),
               settings.target_folder);
  InstallInterruptHandler();

  const PressResult press = CheckPress(settings, host, run_options);
  if (!press.run) {
    switch (press.refusal.value_or(PressRefusal::kNoTestSelected)) {
      case PressRefusal::kDestinationUnusable:
      case PressRefusal::kDestinationNotFolder:
      case PressRefusal::kDestinationUnopenable:
      case PressRefusal::kDestinationReadOnly:
      case PressRefusal::kTargetMissing:
      case PressRefusal::kTargetNotFolder:
      case PressRefusal::kTargetUnusable:
      case PressRefusal::kNoRecord:
        return kExitFolders;
      default:
        return kExitUsage;
    }
  }
  // Opened once the checks have passed: a refused run leaves it alone.
  const std::unique_ptr<TallyStore> tallies = OpenRunTallies(options);
  run_options.tallies = tallies.get();
  const RunResult result =
      ExecuteRun(*press.run, host, run_options, StopRequested());
  SayTalliesProblem(tallies.get());
  if (marks) ListIgnoredMarks(*marks);
  if (result.refusal) return kExitFolders;
  if (report != stdout) PrintSummary(result, run_options);
  if (result.stopped) return kExitStopped;
  return result.counters.error_files > 0 ? kExitFileErrors : kExitDone;
}

// The settings a run starts from: the defaults, or the stored ones with
// --settings; none, once said why, when the store cannot be used.
std::optional<RunSettings> BaseSettings(const CliOptions& options) {
  if (!options.use_stored_settings) return RunSettings();
  const StoredSettings stored = LoadStoredSettings();
  if (!stored.reset_keys.empty()) {
    std::string keys;
    for (const std::string& k : stored.reset_keys) {
      keys += (keys.empty() ? "" : ", ") + ("'" + k + "'");
    }
    std::fprintf(
        stderr, "vesk-cli: %s\n",
        FillText(Tr("vesk-cli",
                    "the stored settings cannot be used as they stand: %1"),
                 {keys})
            .c_str());
    return std::nullopt;
  }
  return stored.settings;
}

// Opens the report --report names into `report` (standard output for "-",
// nullptr without --report); false, once said why, when it cannot be made.
bool OpenReport(const CliOptions& options, std::FILE*& report) {
  report = nullptr;
  if (!options.report) return true;
  if (*options.report == "-") {
    report = stdout;
    return true;
  }
  report = std::fopen(options.report->c_str(), "wb");
  if (report != nullptr) return true;
  const std::string reason = ErrnoText(errno);
  std::fprintf(stderr, "vesk-cli: %s\n",
               FillText(Tr("vesk-cli", "cannot write the report %1: %2"),
                        {*options.report, reason})
                   .c_str());
  return false;
}

// Flushes and closes the report and standard output: `status`, or file
// errors when either did not reach its file (a full disk), which is a
// failure, not a finished run.
int WithOutputWritten(const CliOptions& options, std::FILE* report,
                      int status) {
  const bool report_lost =
      report != nullptr &&
      (std::fflush(report) != 0 || std::ferror(report) != 0 ||
       (report != stdout && std::fclose(report) != 0));
  const bool output_lost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (!report_lost && !output_lost) return status;
  const int error = errno;
  const std::string reason = ErrnoText(error);
  std::string message;
  if (!report_lost) {
    message = FillText(Tr("vesk-cli", "cannot write the output: %1"), {reason});
  } else if (*options.report == "-") {
    message = FillText(
        Tr("vesk-cli", "cannot write the report to standard output: %1"),
        {reason});
  } else {
    message = FillText(Tr("vesk-cli", "cannot write the report %1: %2"),
                       {*options.report, reason});
  }
  std::fprintf(stderr, "vesk-cli: %s\n", message.c_str());
  return status == kExitDone ? kExitFileErrors : status;
}

int Main(int argc, char** argv) {
  // English for an English locale, Japanese otherwise; this program's own
  // messages are written in English and stay so unless a catalogue says
  // otherwise.
  UseProcessCatalogue(SystemLanguage());
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && IsJournalCommand(args[0])) return JournalCommand(args);
  if (!args.empty() && IsCacheCommand(args[0])) return CacheCommand(args);
  const ParsedCommandLine parsed = ParseCommandLine(args);
  if (!parsed.error.empty()) return UsageError(parsed.error);
  const CliOptions& options = parsed.options;
  if (options.mode == CliOptions::Mode::kHelp) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitDone;
  }
  if (options.mode == CliOptions::Mode::kVersion) {
    std::printf("vesk-cli %s\n", VESK_VERSION);
    // Which JPEG library decodes, and whether the fast route is on with it.
    std::printf("%s\n", JpegLibraryLine().c_str());
    return kExitDone;
  }
  // The same before a run or a judging, on standard error: the report and
  // the summary stay as they are.
  if (options.verbose) {
    std::fprintf(stderr, "vesk-cli: %s\n", JpegLibraryLine().c_str());
  }
  const std::optional<RunSettings> base = BaseSettings(options);
  if (!base) return kExitUsage;
  const RunSettings settings = options.Apply(*base);
  std::FILE* report = nullptr;
  if (!OpenReport(options, report)) return kExitUsage;
  if (options.memory_budget_mb > 0) {
    MemoryBudget::Shared().SetBytes(
        static_cast<uint64_t>(options.memory_budget_mb) << 20);
  }
  const int status =
      options.mode == CliOptions::Mode::kJudge
          ? JudgeCommand(options, settings, report ? report : stdout)
          : Batch(options, settings, report);
  return WithOutputWritten(options, report, status);
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) { return vesk::Main(argc, argv); }
