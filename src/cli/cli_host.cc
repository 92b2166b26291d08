#include "cli/cli_host.h"

#include <unistd.h>

#include <cinttypes>
#include <iostream>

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
  const auto s = static_cast<int64_t>(seconds + 0.5);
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

CliHost::CliHost(std::FILE* report, bool show_progress)
    : report_(report), show_progress_(show_progress) {}

void CliHost::Refused(const Refusal& refusal) {
  ClearProgress();
  std::fprintf(stderr, "%s\n", WithLf(RefusalText(refusal)).c_str());
  std::fflush(stderr);
}

bool CliHost::OfferToCreateDestination(const std::string& folder) {
  // The command line always takes the offer, and says so.
  ClearProgress();
  std::fprintf(
      stderr, "%s\nvesk-cli: %s\n", WithLf(CreateOfferText()).c_str(),
      FillText(Tr("vesk-cli", "creating the destination folder %1"), {folder})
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
  if (problem.Silent()) return;
  ClearProgress();
  std::fprintf(stderr, "%s\n", WithLf(ProblemText(problem)).c_str());
  std::fflush(stderr);
}

bool CliHost::ConfirmOverwrite(const std::filesystem::path& source,
                               const std::filesystem::path& target) {
  ClearProgress();
  if (!::isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "vesk-cli: %s\n",
                 FillText(Tr("vesk-cli",
                             "%1 is identical to %2; standard input is not a "
                             "terminal, so it is overwritten"),
                          {target.string(), source.string()})
                     .c_str());
    return true;
  }
  std::fprintf(
      stderr, "vesk-cli: %s ",
      FillText(Tr("vesk-cli", "%1 is identical to %2. Overwrite it? [Y/n]"),
               {target.string(), source.string()})
          .c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return true;
  return !(answer.starts_with('n') || answer.starts_with('N'));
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
  // The total counts every file, so time left follows the files walked.
  const int64_t total = progress_.total_files;
  const int64_t entries = progress_.entries;
  std::string eta = "--:--";
  if (entries > 0 && total >= entries && settled) {
    eta = Duration(elapsed * static_cast<double>(total - entries) /
                   static_cast<double>(entries));
  }
  std::fprintf(
      stderr, "\r\033[K%" PRId64 "/%" PRId64 "  %s", progress_.pictures, total,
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
