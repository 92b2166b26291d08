// The run's host on the run thread: every call the run makes is carried
// over to the window's thread and handed to the window's own host there, so
// the window stays responsive however long a picture takes. Written once for
// every call, through the window programs' HandBack: notices are queued in
// order, the question and the boxes wait for their answer, and the progress
// and the preview, which can come far faster than a screen shows them, are
// taken over at most about thirty times a second (the last ones sent are
// always the last ones shown).
#pragma once

#include <QImage>
#include <QObject>
#include <functional>
#include <mutex>
#include <optional>

#include "app/overwrite_file.h"
#include "run/run_host.h"
#include "widgets/hand_back.h"
#include "widgets/preview_image.h"

namespace vesk {

class RunBridge : public QObject, public RunHost {
  Q_OBJECT

 public:
  // The window's side, on `window`'s thread: the checks of a press call
  // it directly (a PressHost), the run through the bridge. A refusal after
  // the listing reaches it as Refused, like one at the press.
  class WindowHost : public PressHost {
   public:
    virtual void StateChanged(RunState state) = 0;
    virtual void ProgressMade(const RunProgress& progress) = 0;
    virtual void ShowPreviewImage(const QImage& image) = 0;
    virtual void ProblemMet(const RunProblem& problem) = 0;
    // The two files, previews included, as the run loaded them; true
    // overwrites.
    virtual bool AskOverwrite(const OverwriteFile& incoming,
                              const OverwriteFile& existing) = 0;
    virtual void EntryDone(const EntryReport& /*report*/) {}
    virtual void RunEnded(const RunResult& result) = 0;
  };

  RunBridge(WindowHost& host, QObject* window);

  // The window is going away: from now on nothing more is carried over, and
  // a question waiting for an answer gets its default (No, or overwrite).
  void Close() { hand_back_.Close(); }

  void StateChanged(RunState state) override;
  void ProgressMade(const RunProgress& progress) override;
  void PreviewReady(const Preview& preview) override;
  void ProblemMet(const RunProblem& problem) override;
  OverwriteAnswer ConfirmOverwrite(const OverwriteRequest& request) override;
  void EntryDone(const EntryReport& report) override;
  void RunEnded(const RunResult& result) override;

  // Shows what is pending of the progress and the preview now (on the
  // window's thread).
  void FlushDisplay() { display_.RunNow(); }

 private:
  struct PendingDisplay {
    std::optional<RunProgress> progress;
    std::optional<QImage> preview;
  };

  // Runs `work` on the window's thread after what was carried over before.
  void Post(std::function<void()> work);
  // Runs `work` on the window's thread and waits for it.
  void Wait(const std::function<void()>& work);
  void ShowDisplay();  // on the window's thread

  WindowHost& host_;
  HandBack hand_back_;
  std::mutex display_mutex_;
  PendingDisplay pending_;
  GatheredCall display_;
};

}  // namespace vesk
