// A host for driving the real run in tests: it records every call as a line
// of text, answers the questions from a script, and can act at chosen
// points (press the stop button, change the tree).
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/run.h"
#include "run/run_host.h"
#include "run/run_texts.h"
#include "tests/support/bmp_writer.h"

namespace vesk::testing {

class ScriptedHost : public PressHost, public RunHost {
 public:
  std::vector<std::string> log;  // every notice, in order
  std::vector<EntryReport> reports;
  std::vector<std::string> entry_names;
  std::vector<std::string> progress;       // "pictures/total" at each picture
  std::vector<std::string> messages;       // text of every box a window shows
  std::vector<RunProblem> problems;        // silent ones too
  std::vector<OverwriteRequest> requests;  // every overwrite question
  int previews = 0;
  bool wants_previews = true;       // what WantsPreviews answers
  std::deque<bool> yes_no_answers;  // default: No
  bool overwrite_answer = true;
  // The stop button: the flag the run reads.
  std::atomic<bool> stop{false};
  std::optional<RunResult> ended;
  // Called after an entry name is shown, with the name.
  std::function<void(const std::string&)> on_entry;
  // Called once the tree is listed, before the counting pass.
  std::function<void()> on_listed;
  // Called once the processing pass begins.
  std::function<void()> on_processing;
  // Called while a box shows a problem, as the user reads it (the run
  // waits meanwhile).
  std::function<void(const RunProblem&)> on_problem;

  void Refused(const Refusal& refusal) override { Box(RefusalText(refusal)); }
  bool OfferToCreateDestination(const std::string&) override {
    log.push_back("ask " + CreateOfferText());
    if (yes_no_answers.empty()) return false;
    const bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
  }
  void DestinationNormalised(const std::string& text) override {
    log.push_back("Text1 " + text);
  }
  void TargetNormalised(const std::string& text) override {
    log.push_back("Text2 " + text);
  }
  void ProcessPendingEvents() override { log.emplace_back("events"); }
  void StateChanged(RunState state) override {
    static const char* const kNames[] = {"listing", "counting", "processing",
                                         "ended"};
    log.push_back(std::string("state ") + kNames[static_cast<int>(state)]);
    std::function<void()>& hook =
        state == RunState::kCounting ? on_listed : on_processing;
    if ((state == RunState::kCounting || state == RunState::kProcessing) &&
        hook) {
      auto f = std::move(hook);
      hook = nullptr;
      f();
    }
  }
  void ProgressMade(const RunProgress& p) override {
    if (p.at_picture) {
      progress.push_back(std::to_string(p.pictures) + "/" +
                         std::to_string(p.total_files));
      return;
    }
    entry_names.push_back(p.name);
    if (on_entry) on_entry(p.name);
  }
  void PreviewReady(const Preview&) override { ++previews; }
  bool WantsPreviews() const override { return wants_previews; }
  void ProblemMet(const RunProblem& problem) override {
    problems.push_back(problem);
    if (problem.Silent()) return;
    Box(ProblemText(problem));
    if (on_problem) on_problem(problem);
  }
  OverwriteAnswer ConfirmOverwrite(const OverwriteRequest& request) override {
    log.push_back("confirm " + request.incoming.path.string() + " " +
                  request.existing.path.string());
    requests.push_back(request);
    return overwrite_answer ? OverwriteAnswer::kOverwrite
                            : OverwriteAnswer::kRename;
  }
  void EntryDone(const EntryReport& report) override {
    reports.push_back(report);
  }
  void RunEnded(const RunResult& result) override {
    ended = result;
    if (result.refusal) return Refused(*result.refusal);
    Box(SummaryText(result.counters, result.elapsed_seconds));
  }

 private:
  void Box(const std::string& text) {
    log.push_back("message " + text);
    messages.push_back(text);
  }
};

// A 24-bit bottom-up BMP of one colour.
inline void WriteBmp(const std::filesystem::path& path, int width, int height,
                     uint8_t r, uint8_t g, uint8_t b) {
  test_support::WriteBytes(path,
                           test_support::SolidBmp(width, height, {r, g, b}));
}

// Sizes and colours that give each verdict with the default settings.
inline void WriteSkin(const std::filesystem::path& p) {
  WriteBmp(p, 160, 120, 220, 170, 140);
}
inline void WriteNonSkin(const std::filesystem::path& p) {
  WriteBmp(p, 160, 120, 200, 200, 200);
}
inline void WriteBanner(const std::filesystem::path& p) {
  WriteBmp(p, 480, 120, 220, 170, 140);  // ratio 4, limit 3
}
inline void WriteThumbnail(const std::filesystem::path& p) {
  WriteBmp(p, 80, 80, 220, 170, 140);  // at or below 100
}
inline void WriteText(const std::filesystem::path& p,
                      const std::string& text = "not a picture\n") {
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace vesk::testing
