// The main window: every setting as a control, the start and abort buttons,
// the two folder pickers, the defaults, the help, the exit, and the progress
// of a run. The window is the run's host on its own thread; the run executes
// on a thread of its own and reaches the window through a RunBridge.
#pragma once

#include <QImage>
#include <QMessageBox>
#include <QPointer>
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

#include "app/run_bridge.h"
#include "journal/journal.h"
#include "journal/undo.h"
#include "run/run.h"
#include "run/run_host.h"
#include "widgets/hand_back.h"
#include "widgets/message_box.h"
#include "widgets/tenths_text.h"

class QLineEdit;

namespace Ui {
class Form1;
}

namespace vesk {

class CheckBox;
class DesktopSession;
class HelpWindow;
class StoreWatch;

// Opens a document with the system's viewer; false when that failed.
using UrlOpener = std::function<bool(const QUrl&)>;
// Carries out a run that passed its checks (ExecuteRun; tests put their own
// around it to hold a phase of the run).
using RunExecutor = std::function<RunResult(
    const PreparedRun&, RunHost&, const RunOptions&, const std::atomic<bool>&)>;

// Why a run went without its store of tallies, or without part of it: the
// store could not be opened or failed during the run (`set_aside` empty),
// or it was damaged and set aside there, a new one made.
struct TalliesNote {
  std::string path;
  std::string reason;
  std::string set_aside;
};

class MainWindow : public QWidget, public RunBridge::WindowHost {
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
  void SetRunExecutor(RunExecutor executor) {
    run_executor_ = std::move(executor);
  }
  // The folder where the help file is looked for and the program lies.
  void SetProgramFolder(const QString& folder) { program_folder_ = folder; }
  // What the window asks of the desktop during and after a run; by default
  // one over the user's own buses. Null asks nothing. The window does not
  // own one given here.
  void SetDesktopSession(DesktopSession* desktop);

  // The thirteen settings as the controls hold them now, and back.
  RunSettings CurrentSettings() const;
  void ApplySettings(const RunSettings& settings);

  bool RunActive() const { return run_thread_.joinable(); }
  // True unless a run is going and no stop has been asked for.
  bool Stopped() const { return !RunActive() || stop_requested_.load(); }
  // The result of the last run that passed the checks.
  const std::optional<RunResult>& LastRun() const { return last_run_; }
  // The host the run talks to from its own thread.
  RunHost& RunThreadHost() { return bridge_; }

  // The handlers of the buttons, public so that the program can press them.
  void Command1_Click();  // start a run
  void Command2_Click();  // choose the target folder
  void Command3_Click();  // exit
  void Command4_Click();  // choose the destination folder
  void Command5_Click();  // abort
  void Command6_Click();  // defaults of the configuration frame
  void Command7_Click();  // help
  // The help pages in the program's own window (one, shown again).
  void ShowHelpWindow();
  // Takes into the controls what another program changed in the settings
  // store (the tuning window's levels), once the window is idle.
  void TakeStoreChanges();
  // Ctrl+Z: lists the journals on a thread of its own, offers to take the
  // last run back, and does it on the run's thread with the window locked
  // as in a run. Nothing while a run goes.
  void UndoLastRun();

  // The window's own host, on the window's thread: the checks of a press
  // call it directly, the run through the bridge.
  void Refused(const Refusal& refusal) override;
  bool OfferToCreateDestination(const std::string& folder) override;
  void DestinationNormalised(const std::string& text) override;
  void TargetNormalised(const std::string& text) override;
  void ProcessPendingEvents() override;
  void StateChanged(RunState state) override;
  void ProgressMade(const RunProgress& progress) override;
  void ShowPreviewImage(const QImage& image) override;
  void ProblemMet(const RunProblem& problem) override;
  bool AskOverwrite(const OverwriteFile& incoming,
                    const OverwriteFile& existing) override;
  void RunEnded(const RunResult& result) override;

 signals:
  // A run has ended and its thread is gone (after the summary box).
  void RunFinished();
  // An undo has ended and its thread is gone (after its box).
  void UndoFinished();
  // Ctrl+Z's listing has come back and its box (none to take back, still
  // going, or the offer) has been answered; an undo accepted has started.
  void UndoAsked();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool ShowBox(const MessageRequest& request);
  // The user sees the window: it or one of its own dialogs is active.
  bool InSight() const;

  void EnablingRuleCheck1();
  void EnablingRuleCheck3();
  void EnablingRuleCheck4();
  void RefreshValueLabels();
  void BrowseInto(QLineEdit* box);
  // The lock of a run, at the moment its checks passed; the unlock follows
  // the check boxes' values of that moment.
  void Lock();
  void Unlock();
  // The window unlocked again and the user told that no thread could be
  // made for a run or an undo.
  void NoThreadForTheWork();
  QWidget* Control(const char* name) const;
  void StartRunThread(const PreparedRun& run);
  // On the window's thread once the run thread has finished its work.
  void OnRunEnded(const std::optional<std::string>& failure,
                  const std::optional<TalliesNote>& tallies_note);
  // Says why a run went without its store of tallies, once for each
  // reason: a folder that stays read-only would say it after every run.
  void SayTalliesNote(const TalliesNote& note);
  // On the window's thread once Ctrl+Z's listing has found `latest`.
  void OnUndoListed(const std::optional<RunEntry>& latest);
  void StartUndo(const RunEntry& run);
  void OnUndoEnded(const std::optional<UndoOutcome>& outcome,
                   const std::optional<std::string>& failure);
  void FatalError(const std::exception& error);
  QString ProgramName() const;

  std::unique_ptr<Ui::Form1> ui_;
  RunBridge bridge_{*this, this};
  // The end of a run, an undo and Ctrl+Z's listing, from their threads.
  HandBack hand_back_;
  MessageHook message_hook_;
  UrlOpener url_opener_;
  FolderChooser folder_chooser_;
  RunExecutor run_executor_ = ExecuteRun;
  QString program_folder_;
  DesktopSession* desktop_ = nullptr;
  HelpWindow* help_window_ = nullptr;
  StoreWatch* store_watch_ = nullptr;
  bool store_changed_ = false;  // a change seen while a run went

  std::atomic<bool> stop_requested_{false};
  std::optional<RunSettings> locked_with_;  // the settings of the run in hand
  // Where the keyboard focus was when the controls were locked: disabling
  // moves it on (to 中止, then to ヘルプ), and it goes back there after.
  QPointer<QWidget> focus_at_lock_;
  std::optional<RunResult> last_run_;
  std::thread run_thread_;
  std::thread undo_list_thread_;      // Ctrl+Z's listing of the journals
  bool in_press_ = false;             // the checks of a press are running
  bool close_pending_ = false;        // a close waits for the run
  std::atomic<bool> run_done_{true};  // the run thread's work is over
  bool fatal_ = false;  // an error ends the program; nothing is saved
  bool made_destination_ = false;  // the press in hand made the destination
  // The answer of an overwrite question ticked 「以降も同じ処理をする」, for
  // the rest of the run in hand.
  std::optional<bool> overwrite_for_rest_;
  int journal_days_ = kDefaultJournalDays;  // the keep of run journals
  bool use_tallies_ = true;    // [Extra] Tally Cache: runs use the store
  QString tallies_note_said_;  // the last store note shown
};

}  // namespace vesk
