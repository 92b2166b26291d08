#include "cli/cli_host.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>

#include "base/text.h"
#include "cli/json_report.h"
#include "i18n/language.h"
#include "run/run_texts.h"

namespace vesk {
namespace {

// Redrawing more often than this only costs time on a slow terminal.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// A message in the user's language (the catalogue's tools read each call).
std::string Tr(const char* context, const char* source) {
  return CatalogueText(context, source);
}

std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string Duration(double seconds) {
  if (seconds < 0) seconds = 0;
  const int64_t s = std::llround(seconds);
  char buffer[32];
  if (s >= 3600) {
    std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02d:%02d", s / 3600,
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  } else {
    std::snprintf(buffer, sizeof buffer, "%d:%02d", static_cast<int>(s / 60),
                  static_cast<int>(s % 60));
  }
  return buffer;
}

}  // namespace

CliHost::CliHost(std::FILE* report, bool show_progress, bool quiet,
                 const std::atomic<bool>& stop)
    : report_(report),
      show_progress_(show_progress),
      quiet_(quiet),
      stop_(stop) {}

void CliHost::Refused(const Refusal& refusal) {
  ClearProgress();
  std::fprintf(stderr, "%s\n",
               ForTerminal(WithLf(RefusalText(refusal))).c_str());
  std::fflush(stderr);
}

bool CliHost::OfferToCreateDestination(const std::string& folder) {
  // The command line always takes the offer, and says so; quiet, it does
  // not show the question it does not ask.
  ClearProgress();
  if (!quiet_) std::fprintf(stderr, "%s\n", WithLf(CreateOfferText()).c_str());
  std::fprintf(stderr, "vesk-cli: %s\n",
               FillText(Tr("vesk-cli", "creating the destination folder %1"),
                        {ForTerminal(folder)})
                   .c_str());
  return true;
}

void CliHost::StateChanged(RunState state) {
  if (state == RunState::kCounting) started_ = std::chrono::steady_clock::now();
  if (state == RunState::kEnded) ClearProgress();
}

void CliHost::ProgressMade(const RunProgress& progress) {
  progress_ = progress;
  DrawProgress(false);
}

void CliHost::ProblemMet(const RunProblem& problem) {
  ClearProgress();
  if (!problem.Silent()) {
    std::fprintf(stderr, "%s\n",
                 ForTerminal(WithLf(ProblemText(problem))).c_str());
  } else if (!quiet_) {
    // The window passes these over in silence; on a terminal the user can
    // see which files were skipped, and why.
    std::fprintf(stderr, "vesk-cli: %s\n",
                 FillText(Tr("vesk-cli", "skipped %1: %2 (error %3)"),
                          {ForTerminal(problem.path.native()),
                           ForTerminal(problem.failure.message),
                           std::to_string(problem.failure.number)})
                     .c_str());
  }
  std::fflush(stderr);
}

OverwriteAnswer CliHost::ConfirmOverwrite(const std::filesystem::path& source,
                                          const std::filesystem::path& target) {
  ClearProgress();
  const std::string shown_target = ForTerminal(target.native());
  const std::string shown_source = ForTerminal(source.native());
  if (!::isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "vesk-cli: %s\n",
                 FillText(Tr("vesk-cli",
                             "%1 is identical to %2; standard input is not a "
                             "terminal, so it is overwritten"),
                          {shown_target, shown_source})
                     .c_str());
    return OverwriteAnswer::kOverwrite;
  }
  for (;;) {
    std::fprintf(
        stderr, "vesk-cli: %s ",
        FillText(Tr("vesk-cli", "%1 is identical to %2. Overwrite it? [Y/n]"),
                 {shown_target, shown_source})
            .c_str());
    std::fflush(stderr);
    const std::optional<std::string> answer = ReadAnswer();
    // Ctrl-C, or the end of the input: nobody can answer, so nothing is
    // overwritten and the run stops here.
    if (!answer) {
      std::fprintf(stderr, "\n");
      return OverwriteAnswer::kStop;
    }
    if (answer->empty() || *answer == "y" || *answer == "Y" ||
        *answer == "yes") {
      return OverwriteAnswer::kOverwrite;
    }
    if (*answer == "n" || *answer == "N" || *answer == "no") {
      return OverwriteAnswer::kRename;
    }
    std::fprintf(stderr, "vesk-cli: %s\n",
                 Tr("vesk-cli", "please answer y or n").c_str());
  }
}

std::optional<std::string> CliHost::ReadAnswer() {
  // Read byte by byte from the descriptor: Ctrl-C interrupts the read
  // (the handler is installed without SA_RESTART), and nothing of the next
  // line is taken ahead into a buffer.
  std::string line;
  for (;;) {
    if (stop_.load()) return std::nullopt;
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) {
      if (c == '\n') break;
      line += c;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  while (!line.empty() && line.front() == ' ') line.erase(line.begin());
  return line;
}

void CliHost::EntryDone(const EntryReport& report) {
  if (report_ == nullptr) return;
  const std::string line = ReportLine(report) + "\n";
  std::fwrite(line.data(), 1, line.size(), report_);
}

void CliHost::DrawProgress(bool force) {
  if (!show_progress_ || progress_.pictures == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && progress_shown_ && now - last_drawn_ < kProgressInterval)
    return;
  last_drawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  // Rate and time left mean little before half a second has passed.
  const bool settled = elapsed > 0.5;
  const std::string rate =
      settled
          ? Format("%.1f", static_cast<double>(progress_.pictures) / elapsed)
          : std::string("--");
  time_left_.Note(elapsed, progress_.pictures);
  const std::optional<double> left = time_left_.Seconds(progress_.total_files);
  const std::string eta = left ? Duration(*left) : std::string("--:--");
  std::fprintf(
      stderr, "\r\033[K%" PRId64 "/%" PRId64 "  %s", progress_.pictures,
      progress_.total_files,
      FillText(Tr("vesk-cli", "%1 pictures/s  %2 left"), {rate, eta}).c_str());
  std::fflush(stderr);
  progress_shown_ = true;
}

void CliHost::ClearProgress() {
  if (!progress_shown_) return;
  std::fprintf(stderr, "\r\033[K");
  progress_shown_ = false;
}

}  // namespace vesk
