// The run's host on a terminal: messages on standard error, progress with
// rate and time left, the questions answered on the terminal, the report as
// JSON Lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "run/run_host.h"

namespace vesk {

class CliHost : public RunHost {
 public:
  // `report` may be null.
  CliHost(std::FILE* report, bool show_progress);

  void Refused(const Refusal& refusal) override;
  bool OfferToCreateDestination(const std::string& folder) override;

  void StateChanged(RunState state) override;
  void ProgressMade(const RunProgress& progress) override;
  void PreviewReady(const Preview&) override {}
  void ProblemMet(const RunProblem& problem) override;
  bool ConfirmOverwrite(const std::filesystem::path& source,
                        const std::filesystem::path& target) override;
  void EntryDone(const EntryReport& report) override;
  void RunEnded(const RunResult&) override { ClearProgress(); }

 private:
  void DrawProgress(bool force);
  void ClearProgress();

  std::FILE* report_;
  const bool show_progress_;

  RunProgress progress_;
  bool progress_shown_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_drawn_;
};

}  // namespace vesk
