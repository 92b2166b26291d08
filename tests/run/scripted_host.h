// A host for driving the real run in tests: it records every call as a line
// of text, answers the questions from a script, and can act at chosen
// points (press the stop button, change the tree).
#pragma once

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "run/run.h"
#include "run/run_host.h"
#include "tests/support/bmp_writer.h"

namespace vesk::testing {

class ScriptedHost : public RunHost {
 public:
  std::vector<std::string> log;  // every call, in order
  std::vector<EntryReport> reports;
  std::vector<std::string> entry_names;
  std::vector<std::string> progress;
  std::vector<std::string> messages;  // text of every message box
  std::vector<MessageIcon> icons;
  int previews = 0;
  std::deque<bool> yes_no_answers;  // default: No
  bool overwrite_answer = true;
  bool stopped = true;
  // Called after an entry name is shown, with the name.
  std::function<void(const std::string&)> on_entry;
  // Called after the lock (the first SetControlsEnabled).
  std::function<void()> on_lock;

  void SetCaption(const std::string& caption) override {
    log.push_back("caption " + caption);
  }
  void SetDestinationText(const std::string& text) override {
    log.push_back("Text1 " + text);
  }
  void SetTargetText(const std::string& text) override {
    log.push_back("Text2 " + text);
  }
  void ProcessEvents() override { log.push_back("events"); }
  void SetControlsEnabled(std::span<const std::string_view> controls,
                          bool enabled) override {
    for (std::string_view c : controls) {
      log.push_back(std::string(enabled ? "enable " : "disable ") +
                    std::string(c));
    }
    if (!enabled && on_lock) {
      auto f = std::move(on_lock);
      on_lock = nullptr;
      f();
    }
  }
  void ShowEntryName(const std::string& name) override {
    entry_names.push_back(name);
    if (on_entry) on_entry(name);
  }
  void ShowProgress(const std::string& text) override {
    progress.push_back(text);
  }
  void ShowPreview(const Preview&) override { ++previews; }
  void ShowMessage(const std::string& text, const std::string& title,
                   MessageIcon icon) override {
    log.push_back("message " + title + " " + text);
    messages.push_back(text);
    icons.push_back(icon);
  }
  bool AskYesNo(const std::string& text, const std::string& title) override {
    log.push_back("ask " + title + " " + text);
    if (yes_no_answers.empty()) return false;
    const bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
  }
  bool ConfirmOverwrite(const std::filesystem::path& source,
                        const std::filesystem::path& target) override {
    log.push_back("confirm " + source.string() + " " + target.string());
    return overwrite_answer;
  }
  bool Stopped() override { return stopped; }
  void SetStopped(bool value) override {
    log.push_back(value ? "stopped true" : "stopped false");
    stopped = value;
  }
  void ReportEntry(const EntryReport& report) override {
    reports.push_back(report);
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
