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

// The command line's one form of a message: "vesk-cli: PATH: reason", the
// reason in words before any number.
// A press refused; `target` is the target folder as given.
std::string RefusalLine(const Refusal& refusal, const std::string& target);
// A folder or picture file the run met a problem with.
std::string ProblemLine(const RunProblem& problem);

// The overwrite question, in the user's language; `rename_as` is the name
// "no" copies under ("" when not known).
std::string OverwriteQuestion(const std::filesystem::path& source,
                              const std::filesystem::path& target,
                              const std::string& rename_as);
// What "please answer ..." says when an answer is none of the choices.
std::string OverwriteHelpLine();
struct OverwriteChoice {
  OverwriteAnswer answer;
  bool for_rest = false;  // "all" or "none": the rest of the run too
};
// The answer typed (y, n, a, o, q, their words, any letter case; an empty
// line is yes); nothing for any other.
std::optional<OverwriteChoice> ReadOverwriteChoice(const std::string& typed);

// The columns a terminal gives `text` (UTF-8): East Asian wide characters
// two, combining marks none.
size_t DisplayWidth(const std::string& text);
// The summary (and the lines after it) for a terminal: each "label<TAB>s
// value" line laid out with its value in one column past the widest label,
// by display width; other lines as they are. Lines end in LF.
std::string AlignedForTerminal(const std::string& summary);

class CliHost : public PressHost, public RunHost {
 public:
  // `report` may be null. `quiet`: no progress and no list of the files
  // skipped. `stop` is the flag Ctrl-C sets; a question waiting for an
  // answer gives up when it is set.
  // `target`: the target folder as given, named when it is not found.
  CliHost(std::FILE* report, bool show_progress, bool quiet,
          const std::atomic<bool>& stop, std::string target = {});

  void Refused(const Refusal& refusal) override;
  bool OfferToCreateDestination(const std::string& folder) override;

  void StateChanged(RunState state) override;
  void ProgressMade(const RunProgress& progress) override;
  void PreviewReady(const Preview&) override {}
  bool WantsPreviews() const override { return false; }
  void ProblemMet(const RunProblem& problem) override;
  OverwriteAnswer ConfirmOverwrite(const OverwriteRequest& request) override;
  void EntryDone(const EntryReport& report) override;
  void RunEnded(const RunResult& result) override;

 private:
  void DrawProgress(bool force);
  void ClearProgress();
  // One line from the terminal; nullopt at the end of the input or when a
  // stop was asked for meanwhile.
  std::optional<std::string> ReadAnswer();
  // The question on the terminal until it is answered.
  OverwriteAnswer AskOverwrite(const std::filesystem::path& source,
                               const std::filesystem::path& target,
                               const std::string& rename_as);

  std::FILE* report_;
  const bool show_progress_;
  const bool quiet_;
  const std::atomic<bool>& stop_;
  const std::string target_;
  // "all" or "none" answered: the answer for the rest of the run's
  // identical files.
  std::optional<OverwriteAnswer> answer_for_rest_;

  RunProgress progress_;
  TimeLeft time_left_;
  bool progress_shown_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_drawn_;
};

}  // namespace vesk
