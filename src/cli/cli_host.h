// The run's host on a terminal: messages on standard error, progress with
// rate and time left, Ctrl-C as the stop button, the report as JSON Lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "run/run_host.h"

namespace vesk {

class CliHost : public RunHost {
 public:
  // `report` may be null. `stop` is the flag that Ctrl-C sets.
  CliHost(std::FILE* report, bool show_progress, const std::atomic<bool>& stop);

  void SetCaption(const std::string&) override {}
  void SetDestinationText(const std::string& text) override;
  void SetTargetText(const std::string&) override {}
  void SetControlsEnabled(std::span<const std::string_view>, bool) override {}

  void ShowEntryName(const std::string& name) override;
  void ShowProgress(const std::string& text) override;
  void ShowPreview(const Preview&) override {}

  void ShowMessage(const std::string& text, const std::string& title,
                   MessageIcon icon) override;
  bool AskYesNo(const std::string& text, const std::string& title) override;
  bool ConfirmOverwrite(const std::filesystem::path& source,
                        const std::filesystem::path& target) override;

  bool Stopped() override;
  void SetStopped(bool stopped) override;

  void ReportEntry(const EntryReport& report) override;

  // Whether the user asked for a stop while the run was going.
  bool stop_requested() const { return stop_requested_; }
  // Call once the run has ended: clears the progress line.
  void EndProgress();

  // The destination as the command line named it, for the creation notice.
  void set_destination(const std::string& destination) {
    destination_ = destination;
  }

 private:
  void DrawProgress(bool force);
  void ClearProgress();

  std::FILE* report_;
  const bool show_progress_;
  const std::atomic<bool>& stop_;
  bool running_ = false;
  bool ended_ = false;
  bool stop_requested_ = false;
  std::string destination_;

  // Progress: pictures reached, entries walked against the total of files.
  int64_t pictures_ = 0;
  int64_t entries_ = 0;
  std::string progress_text_;
  bool progress_shown_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_drawn_;
};

}  // namespace vesk
