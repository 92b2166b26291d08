#include "cli/cli_host.h"

#include <unistd.h>

#include <cinttypes>
#include <iostream>

#include "base/text.h"
#include "cli/json_report.h"

namespace vesk {
namespace {

// Redrawing more often than this only costs time on a slow terminal.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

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

CliHost::CliHost(std::FILE* report, bool show_progress,
                 const std::atomic<bool>& stop)
    : report_(report), show_progress_(show_progress), stop_(stop) {}

void CliHost::SetDestinationText(const std::string& text) {
  destination_ = text;
}

void CliHost::ShowEntryName(const std::string&) {
  ++entries_;
  DrawProgress(false);
}

void CliHost::ShowProgress(const std::string& text) {
  ++pictures_;
  progress_text_ = text;
  DrawProgress(false);
}

void CliHost::ShowMessage(const std::string& text, const std::string&,
                          MessageIcon) {
  // The box at the end is the summary, which the caller prints.
  if (ended_) return;
  ClearProgress();
  std::fprintf(stderr, "%s\n", WithLf(text).c_str());
  std::fflush(stderr);
}

bool CliHost::AskYesNo(const std::string& text, const std::string&) {
  // The only question of a run is the offer to create the destination.
  ClearProgress();
  std::fprintf(stderr, "%s\nvesk-cli: creating the destination folder %s\n",
               WithLf(text).c_str(), destination_.c_str());
  return true;
}

bool CliHost::ConfirmOverwrite(const std::filesystem::path& source,
                               const std::filesystem::path& target) {
  ClearProgress();
  if (!::isatty(STDIN_FILENO)) {
    std::fprintf(stderr,
                 "vesk-cli: %s is identical to %s; standard input is not a "
                 "terminal, so it is overwritten\n",
                 target.c_str(), source.c_str());
    return true;
  }
  std::fprintf(stderr, "vesk-cli: %s is identical to %s. Overwrite it? [Y/n] ",
               target.c_str(), source.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return true;
  return !(answer.starts_with('n') || answer.starts_with('N'));
}

bool CliHost::Stopped() {
  if (running_ && stop_.load()) stop_requested_ = true;
  return !running_ || stop_.load();
}

void CliHost::SetStopped(bool stopped) {
  if (!stopped) {
    running_ = true;
    started_ = std::chrono::steady_clock::now();
  } else if (running_) {
    running_ = false;
    ended_ = true;
    if (stop_.load()) stop_requested_ = true;
  }
}

void CliHost::ReportEntry(const EntryReport& report) {
  if (report_ == nullptr) return;
  const std::string line = ReportLine(report) + "\n";
  std::fwrite(line.data(), 1, line.size(), report_);
}

void CliHost::DrawProgress(bool force) {
  if (!show_progress_ || progress_text_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && progress_shown_ && now - last_drawn_ < kProgressInterval)
    return;
  last_drawn_ = now;
  const double elapsed = std::chrono::duration<double>(now - started_).count();
  // Rate and time left mean little before half a second has passed.
  const bool settled = elapsed > 0.5;
  const std::string rate =
      settled ? Format("%.1f", pictures_ / elapsed) : std::string("--");
  // The total counts every file, so time left follows the files walked.
  int64_t total = 0;
  if (const size_t slash = progress_text_.find('/');
      slash != std::string::npos) {
    total = std::strtoll(progress_text_.c_str() + slash + 1, nullptr, 10);
  }
  std::string eta = "--:--";
  if (entries_ > 0 && total >= entries_ && settled) {
    eta = Duration(elapsed * static_cast<double>(total - entries_) /
                   static_cast<double>(entries_));
  }
  std::fprintf(stderr, "\r\033[K%s  %s pictures/s  %s left",
               progress_text_.c_str(), rate.c_str(), eta.c_str());
  std::fflush(stderr);
  progress_shown_ = true;
}

void CliHost::ClearProgress() {
  if (!progress_shown_) return;
  std::fprintf(stderr, "\r\033[K");
  progress_shown_ = false;
}

void CliHost::EndProgress() { ClearProgress(); }

}  // namespace vesk
