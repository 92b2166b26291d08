// The main window: every setting as a control, the start and abort buttons,
// the two folder pickers, the defaults, the help, the exit, and the progress
// of a run. The window is the run's host: the run executes on a thread of its
// own and every call it makes on the window is carried over to the window's
// thread, so the window stays responsive however long a picture takes.
#pragma once

#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run/run.h"
#include "run/run_host.h"

class QLineEdit;

namespace Ui {
class Form1;
}

namespace vesk {

class CheckBox;

// One message box as the window would show it.
struct MessageRequest {
  enum class Kind { kOk, kYesNo };
  Kind kind = Kind::kOk;
  QString text;  // as the run gave it, lines separated by CR LF
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Shows a message box and returns true for Yes (OK boxes: the result is not
// read). Tests put their own in place so that nothing waits for a user.
using MessageHook = std::function<bool(const MessageRequest&)>;
// Opens a document with the system's viewer; false when that failed.
using UrlOpener = std::function<bool(const QUrl&)>;
// Asks for a folder, starting at `start`; the empty text when cancelled.
using FolderChooser = std::function<QString(
    QWidget* owner, const QString& title, const QString& start)>;

class MainWindow : public QWidget, public RunHost {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // The start-up sequence: reads the store into the controls, shows the
  // window and, when some stored texts could not be used, says which.
  void StartUp();

  void SetMessageHook(MessageHook hook) { message_hook_ = std::move(hook); }
  void SetUrlOpener(UrlOpener opener) { url_opener_ = std::move(opener); }
  void SetFolderChooser(FolderChooser chooser) {
    folder_chooser_ = std::move(chooser);
  }
  // The folder where the help file is looked for and the program lies.
  void SetProgramFolder(const QString& folder) { program_folder_ = folder; }

  // The thirteen settings as the controls hold them now, and back.
  RunSettings CurrentSettings() const;
  void ApplySettings(const RunSettings& settings);

  bool RunActive() const { return run_thread_.joinable(); }
  const RunCounters& Counters() const { return counters_; }
  // The result of the last run that passed the checks.
  const std::optional<RunResult>& LastRun() const { return last_run_; }

  // The handlers of the buttons, public so that the program can press them.
  void Command1_Click();  // start a run
  void Command2_Click();  // choose the target folder
  void Command3_Click();  // exit
  void Command4_Click();  // choose the destination folder
  void Command5_Click();  // abort
  void Command6_Click();  // defaults of the configuration frame
  void Command7_Click();  // help

  // RunHost. Callable from the window's thread and from the run thread.
  void SetCaption(const std::string& caption) override;
  void SetDestinationText(const std::string& text) override;
  void SetTargetText(const std::string& text) override;
  void ProcessEvents() override;
  void SetControlsEnabled(std::span<const std::string_view> controls,
                          bool enabled) override;
  void ShowEntryName(const std::string& name) override;
  void ShowProgress(const std::string& text) override;
  void ShowPreview(const Preview& preview) override;
  void ShowMessage(const std::string& text, const std::string& title,
                   MessageIcon icon) override;
  bool AskYesNo(const std::string& text, const std::string& title) override;
  bool ConfirmOverwrite(const std::filesystem::path& source,
                        const std::filesystem::path& target) override;
  bool Stopped() override { return stopped_.load(); }
  void SetStopped(bool stopped) override;

 signals:
  // A run has ended and its thread is gone (after the summary box).
  void RunFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The display of a run as the run thread last set it; the window takes it
  // over at most about thirty times a second, and exactly at the end.
  struct PendingDisplay {
    std::optional<QString> entry_name;
    std::optional<QString> progress;
    std::optional<QImage> preview;
    bool flush_posted = false;
  };

  bool OnUiThread() const;
  // Runs `work` on the window's thread and waits for it.
  void RunOnUiThread(const std::function<void()>& work);
  // Runs `work` on the window's thread later, in the order of the calls.
  void PostToUiThread(std::function<void()> work);
  void ScheduleFlush();
  void FlushDisplay();
  bool ShowBox(const MessageRequest& request);

  void EnablingRuleCheck1();
  void EnablingRuleCheck3();
  void EnablingRuleCheck4();
  void RefreshValueLabels();
  void BrowseInto(QLineEdit* box);
  // On the window's thread once the run thread has finished its work.
  void OnRunEnded(const std::optional<std::string>& failure);
  void FatalError(const std::exception& error);
  RunEnvironment Environment() const;

  std::unique_ptr<Ui::Form1> ui_;
  MessageHook message_hook_;
  UrlOpener url_opener_;
  FolderChooser folder_chooser_;
  QString program_folder_;

  RunCounters counters_;
  std::atomic<bool> stopped_{true};
  std::optional<RunResult> last_run_;
  std::thread run_thread_;
  bool in_press_ = false;                   // the checks of a press are running
  std::atomic<bool> close_pending_{false};  // a close waits for the run
  std::atomic<bool> shutting_down_{false};  // the window is going away
  std::atomic<bool> run_done_{true};        // the run thread's work is over
  bool fatal_ = false;  // an error ends the program; nothing is saved

  std::mutex display_mutex_;
  PendingDisplay pending_;
  qint64 last_flush_ms_ = 0;
};

// The text of a value shown divided by ten: single precision, the shortest
// form that gives the number back ("1.5", "2", "0.5").
QString TenthsText(int value);

}  // namespace vesk
