// The one interface through which the batch run talks to whoever shows it:
// the window, the command line and the tests each implement it. The run calls
// it from the thread that executes the run; an implementation marshals to its
// own user-interface thread as it needs to. Message boxes, the Yes/No question
// and the overwrite confirmation block until answered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "picture/picture.h"

namespace vesk {

enum class MessageIcon { kNone, kStop };

// One line of the command line's report: a picture file reached by the run.
// A field that does not apply stays empty.
struct EntryReport {
  std::filesystem::path path;
  std::string verdict;  // banner|thumbnail|unchecked|skin|nonskin|error
  std::optional<int64_t> width, height, samples, skin_samples, share_permille;
  std::optional<bool> selected;
  std::string action;  // copied|overwritten|same-folder|not-selected|error|
                       // would-copy|would-overwrite; "" when none
  std::optional<std::filesystem::path> target;
  std::optional<int> error_number;
  std::string error_message;
};

class RunHost {
 public:
  virtual ~RunHost() = default;

  // The main window's caption (" Vesk", "Now. Dir counting...", ...).
  virtual void SetCaption(const std::string& caption) = 0;
  // The folder boxes after the press has normalised them (Text1, Text2).
  virtual void SetDestinationText(const std::string& text) = 0;
  virtual void SetTargetText(const std::string& text) = 0;
  // The single point before the lock where the window handles pending events.
  virtual void ProcessEvents() {}

  // Enables or disables the named controls ("Command1", "HScroll3", ...), in
  // the order given.
  virtual void SetControlsEnabled(std::span<const std::string_view> controls,
                                  bool enabled) = 0;

  virtual void ShowEntryName(const std::string& name) = 0;  // Label13
  virtual void ShowProgress(const std::string& text) = 0;   // Label14
  virtual void ShowPreview(const Preview& preview) = 0;     // Image1

  virtual void ShowMessage(const std::string& text, const std::string& title,
                           MessageIcon icon) = 0;
  // Yes/No box with No as the default button; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& title) = 0;
  // The side-by-side confirmation; see TransferHost::ConfirmOverwrite.
  virtual bool ConfirmOverwrite(const std::filesystem::path& source,
                                const std::filesystem::path& target) = 0;

  // The window's Stopped flag: set by the abort button (from any thread),
  // set False by the run at its lock and True at its end.
  virtual bool Stopped() = 0;
  virtual void SetStopped(bool stopped) = 0;

  // One picture file reached, in processing order (the command line's report).
  virtual void ReportEntry(const EntryReport& /*report*/) {}
};

}  // namespace vesk
