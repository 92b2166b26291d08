// The run's host on a terminal: messages on standard error, progress with
// rate and time left, the questions answered on the terminal, the report as
// JSON Lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/time_left.h"
#include "run/run_host.h"

namespace vesk {

class CliHost : public RunHost {
 public:
  // `report` may be null. `quiet`: no progress and no list of the files
  // skipped. `stop` is the flag Ctrl-C sets; a question waiting for an
  // answer gives up when it is set.
  CliHost(std::FILE* report, bool show_progress, bool quiet,
          const std::atomic<bool>& stop);

  void Refused(const Refusal& refusal) override;
  bool OfferToCreateDestination(const std::string& folder) override;

  void StateChanged(RunState state) override;
  void ProgressMade(const RunProgress& progress) override;
  void PreviewReady(const Preview&) override {}
  void ProblemMet(const RunProblem& problem) override;
  OverwriteAnswer ConfirmOverwrite(
      const std::filesystem::path& source,
      const std::filesystem::path& target) override;
  void EntryDone(const EntryReport& report) override;
  void RunEnded(const RunResult&) override { ClearProgress(); }

 private:
  void DrawProgress(bool force);
  void ClearProgress();
  // One line from the terminal; nullopt at the end of the input or when a
  // stop was asked for meanwhile.
  std::optional<std::string> ReadAnswer();

  std::FILE* report_;
  const bool show_progress_;
  const bool quiet_;
  const std::atomic<bool>& stop_;

  RunProgress progress_;
  TimeLeft time_left_;
  bool progress_shown_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_drawn_;
};

}  // namespace vesk
