// vesk-cli: the batch run and the single-picture judge on a command line.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "classify/classify.h"
#include "cli/cli_host.h"
#include "cli/json_report.h"
#include "cli/options.h"
#include "i18n/language.h"
#include "run/load_and_judge.h"
#include "run/run.h"
#include "run/run_texts.h"
#include "settings/stored_settings.h"

namespace vesk {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitFileErrors = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFolders = 3;
constexpr int kExitStopped = 130;

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) { stop_requested.store(true); }

// A message in the user's language (the catalogue's tools read each call).
std::string Tr(const char* context, const char* source) {
  return CatalogueText(context, source);
}

void InstallInterruptHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // A second Ctrl-C ends the program at once, as a user expects.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "vesk-cli: %s\n%s\n", message.c_str(),
               Tr("vesk-cli", "Try 'vesk-cli --help'.").c_str());
  return kExitUsage;
}

int Judge(const CliOptions& options, const RunSettings& settings,
          std::FILE* out) {
  const ClassifySettings classify = settings.Classify();
  int status = kExitDone;
  for (const std::string& file : options.operands) {
    EntryReport report;
    report.path = file;
    // Judged exactly as the run judges it.
    const PictureOutcome outcome = LoadAndJudge(file, classify);
    if (outcome.loaded) {
      report.width = outcome.width;
      report.height = outcome.height;
    }
    if (outcome.error) {
      report.verdict = "error";
      report.error_number = outcome.error->number;
      report.error_message = outcome.error->message;
      status = kExitFileErrors;
    } else {
      const Classification& c = *outcome.classification;
      report.verdict = VerdictName(c.verdict);
      if (c.verdict == Verdict::kSkin || c.verdict == Verdict::kNonSkin) {
        report.samples = c.samples;
        report.skin_samples = c.skin_samples;
        report.share_permille = c.share_permille;
      }
    }
    const std::string line = ReportLine(report) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
  }
  std::fflush(out);
  return status;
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
  RunOptions run_options;
  run_options.jobs = options.jobs;
  run_options.dry_run = options.dry_run;

  const bool progress = !options.quiet && ::isatty(STDERR_FILENO);
  CliHost host(report, progress, options.quiet, stop_requested);
  InstallInterruptHandler();

  const PressResult press = CheckPress(settings, host, run_options);
  if (!press.run) {
    switch (press.refusal.value_or(PressRefusal::kNoTestSelected)) {
      case PressRefusal::kDestinationUnusable:
      case PressRefusal::kDestinationNotFolder:
      case PressRefusal::kDestinationUnopenable:
      case PressRefusal::kTargetMissing:
      case PressRefusal::kTargetNotFolder:
      case PressRefusal::kTargetUnusable:
      case PressRefusal::kNoRecord:
        return kExitFolders;
      default:
        return kExitUsage;
    }
  }
  const RunResult result =
      ExecuteRun(*press.run, host, run_options, stop_requested);
  if (result.refusal) return kExitFolders;
  if (report != stdout) {
    std::printf(
        "%s\n",
        WithLf(SummaryText(result.counters, result.elapsed_seconds)).c_str());
    std::fflush(stdout);
  }
  if (result.stopped) return kExitStopped;
  return result.counters.error_files > 0 ? kExitFileErrors : kExitDone;
}

int Main(int argc, char** argv) {
  // English for an English locale, Japanese otherwise; this program's own
  // messages are written in English and stay so unless a catalogue says
  // otherwise.
  UseProcessCatalogue(SystemLanguage());
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedCommandLine parsed = ParseCommandLine(args);
  if (!parsed.error.empty()) return UsageError(parsed.error);
  const CliOptions& options = parsed.options;
  if (options.mode == CliOptions::Mode::kHelp) {
    std::fputs(UsageText().c_str(), stdout);
    return kExitDone;
  }
  if (options.mode == CliOptions::Mode::kVersion) {
    std::printf("vesk-cli %s\n", VESK_VERSION);
    return kExitDone;
  }

  RunSettings base;
  if (options.use_stored_settings) {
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
      return kExitUsage;
    }
    base = stored.settings;
  }
  const RunSettings settings = options.Apply(base);

  std::FILE* report = nullptr;
  if (options.report) {
    if (*options.report == "-") {
      report = stdout;
    } else {
      report = std::fopen(options.report->c_str(), "wb");
      if (report == nullptr) {
        const std::string reason = std::strerror(errno);
        std::fprintf(stderr, "vesk-cli: %s\n",
                     FillText(Tr("vesk-cli", "cannot write the report %1: %2"),
                              {*options.report, reason})
                         .c_str());
        return kExitUsage;
      }
    }
  }
  int status;
  if (options.mode == CliOptions::Mode::kJudge) {
    status = Judge(options, settings, report ? report : stdout);
  } else {
    status = Batch(options, settings, report);
  }
  // A report or a summary that did not reach its file (a full disk) is a
  // failure, not a finished run.
  const bool report_lost =
      report != nullptr &&
      (std::fflush(report) != 0 || std::ferror(report) != 0 ||
       (report != stdout && std::fclose(report) != 0));
  const bool output_lost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  if (report_lost || output_lost) {
    const int error = errno;
    const std::string reason = std::strerror(error);
    std::string message;
    if (!report_lost) {
      message =
          FillText(Tr("vesk-cli", "cannot write the output: %1"), {reason});
    } else if (*options.report == "-") {
      message = FillText(
          Tr("vesk-cli", "cannot write the report to standard output: %1"),
          {reason});
    } else {
      message = FillText(Tr("vesk-cli", "cannot write the report %1: %2"),
                         {*options.report, reason});
    }
    std::fprintf(stderr, "vesk-cli: %s\n", message.c_str());
    if (status == kExitDone) status = kExitFileErrors;
  }
  return status;
}

}  // namespace
}  // namespace vesk

int main(int argc, char** argv) { return vesk::Main(argc, argv); }
