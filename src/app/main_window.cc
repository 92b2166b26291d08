#include "app/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/desktop_session.h"
#include "app/fixed_form.h"
#include "app/help_window.h"
#include "app/main_window_texts.h"
#include "app/overwrite_dialog.h"
#include "app/store_watch.h"
#include "base/error.h"
#include "base/text.h"
#include "cache/tally_store.h"
#include "journal/journal.h"
#include "journal/journal_writer.h"
#include "picture/picture.h"
#include "run/run_texts.h"
#include "settings/stored_settings.h"
#include "ui_form1.h"
#include "widgets/check_box.h"

namespace vesk {
namespace {

using main_window::FromUtf8;
using main_window::kTitle;

// The help file of the Japanese texts, which every language falls back on.
constexpr char kHelpFileName[] = "VESKHELP.chm";
// The name of the desktop entry and of the icon.
constexpr char kDesktopEntry[] = "vesk";

// The controls a run locks, and how the unlock brings them back: the
// buttons, then the scroll bars of the tests whose check box is exactly 1,
// then the choices, and the abort button goes off last.
const char* const kLockSet[] = {"Command1", "Command2", "Command3", "Command4",
                                "Command6", "HScroll1", "HScroll2", "HScroll3",
                                "HScroll4", "HScroll5", "Option1",  "Option2",
                                "Check1",   "Check2",   "Check3",   "Check4",
                                "Check5",   "Text1",    "Text2"};
const char* const kUnlockButtons[] = {"Command1", "Command2", "Command3",
                                      "Command4", "Command6"};
const char* const kSkinScrollBars[] = {"HScroll1", "HScroll2", "HScroll3"};
const char* const kThumbnailScrollBars[] = {"HScroll4"};
const char* const kBannerScrollBars[] = {"HScroll5"};
const char* const kUnlockChoices[] = {"Option1", "Option2", "Check1",
                                      "Check2",  "Check3",  "Check4",
                                      "Check5",  "Text1",   "Text2"};

// The run's texts are written with CR LF between lines, as the boxes have
// always been given them; a widget wants plain line feeds.
QString ForDisplay(const QString& text) {
  return FromUtf8(WithLf(text.toStdString()));
}

// A text whose lines hold tabs (the summary) as a table, so that what
// follows the tabs stands in one column whatever the captions' widths: the
// box's label would put the numbers at its own tab stops, in two columns.
// The text itself is not changed, only how it is shown.
QString TabbedAsTable(const QString& text) {
  QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"0\">");
  for (const QString& line : text.split(QStringLiteral("\r\n"))) {
    const qsizetype first = line.indexOf(QLatin1Char('\t'));
    if (first < 0) {
      html += QStringLiteral("<tr><td colspan=\"2\">%1</td></tr>")
                  .arg(line.isEmpty() ? QStringLiteral("&nbsp;")
                                      : line.toHtmlEscaped());
      continue;
    }
    const qsizetype last = line.lastIndexOf(QLatin1Char('\t'));
    html += QStringLiteral(
                "<tr><td style=\"padding-right: 16px\">%1</td>"
                "<td>%2</td></tr>")
                .arg(line.left(first).toHtmlEscaped(),
                     line.mid(last + 1).toHtmlEscaped());
  }
  return html + QStringLiteral("</table>");
}

// The summary's lines after its first, for a desktop notification: caption
// and number on each, without the blank lines.
QString NotificationBody(const QString& summary) {
  QStringList lines = summary.split(QStringLiteral("\r\n"));
  if (!lines.isEmpty()) lines.removeFirst();
  QStringList body;
  for (const QString& line : lines) {
    if (line.isEmpty()) continue;
    const qsizetype first = line.indexOf(QLatin1Char('\t'));
    const qsizetype last = line.lastIndexOf(QLatin1Char('\t'));
    body << (first < 0
                 ? line
                 : line.left(first) + QLatin1Char(' ') + line.mid(last + 1));
  }
  return body.join(QLatin1Char('\n'));
}

// Opens the help file with the program the desktop associates with it.
// xdg-open starts whatever it finds, a web browser as a last resort, and
// reports a missing association only after it has been started; asking the
// association first lets the window say so. Nothing waits for the viewer.
bool OpenWithSystemViewer(const QUrl& url) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  const QString query =
      QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (!query.isEmpty()) {
    const QString type =
        QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name();
    QProcess process;
    process.start(query,
                  {QStringLiteral("query"), QStringLiteral("default"), type});
    if (process.waitForFinished(3000) &&
        process.exitStatus() == QProcess::NormalExit &&
        process.exitCode() == 0 &&
        process.readAllStandardOutput().trimmed().isEmpty()) {
      return false;
    }
  }
#endif
  return QDesktopServices::openUrl(url);
}

// The store of tallies for a run, or null when it cannot be used: the run
// then decodes every picture, as without the store. Why is noted for the
// window and on standard error; a damaged store is set aside for the next
// run.
std::unique_ptr<TallyStore> OpenRunTallies(std::optional<TalliesNote>& note) {
  const std::filesystem::path path = TallyStorePath();
  TallyStore::Opened opened = TallyStore::Open(path);
  if (opened.status == TallyStore::OpenStatus::kSetAside) {
    std::fprintf(stderr,
                 "vesk: the tally store %s was damaged (%s); set aside as %s\n",
                 path.c_str(), opened.reason.c_str(), opened.set_aside.c_str());
    note = TalliesNote{path.string(), opened.reason, opened.set_aside.string()};
  } else if (!opened.store) {
    std::fprintf(stderr, "vesk: running without the tally store %s: %s\n",
                 path.c_str(), opened.reason.c_str());
    note = TalliesNote{path.string(), opened.reason, {}};
  }
  return std::move(opened.store);
}

// What stopped the store during the run, once every put is written.
void NoteTalliesProblem(TallyStore& tallies, std::optional<TalliesNote>& note) {
  tallies.Flush();
  const std::string problem = tallies.problem();
  if (problem.empty() || note) return;
  std::fprintf(stderr, "vesk: the tally store %s was given up on: %s\n",
               tallies.path().c_str(), problem.c_str());
  note = TalliesNote{tallies.path().string(), problem, {}};
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::Form1>()),
      program_folder_(QCoreApplication::applicationDirPath()) {
  ui_->setupUi(this);
  PrepareFixedForm(this);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setGeometry(138, 107, 345, 391);
  setFixedSize(345, 391);

  connect(ui_->Check1, &QCheckBox::stateChanged, this,
          &MainWindow::EnablingRuleCheck1);
  connect(ui_->Check3, &QCheckBox::stateChanged, this,
          &MainWindow::EnablingRuleCheck3);
  connect(ui_->Check4, &QCheckBox::stateChanged, this,
          &MainWindow::EnablingRuleCheck4);
  for (QScrollBar* bar : {ui_->HScroll1, ui_->HScroll2, ui_->HScroll3,
                          ui_->HScroll4, ui_->HScroll5}) {
    connect(bar, &QScrollBar::valueChanged, this,
            &MainWindow::RefreshValueLabels);
  }
  connect(ui_->Command1, &QPushButton::clicked, this,
          &MainWindow::Command1_Click);
  connect(ui_->Command2, &QPushButton::clicked, this,
          &MainWindow::Command2_Click);
  connect(ui_->Command3, &QPushButton::clicked, this,
          &MainWindow::Command3_Click);
  connect(ui_->Command4, &QPushButton::clicked, this,
          &MainWindow::Command4_Click);
  connect(ui_->Command5, &QPushButton::clicked, this,
          &MainWindow::Command5_Click);
  connect(ui_->Command6, &QPushButton::clicked, this,
          &MainWindow::Command6_Click);
  connect(ui_->Command7, &QPushButton::clicked, this,
          &MainWindow::Command7_Click);
  desktop_ = new DesktopSession(QString::fromLatin1(kTitle),
                                QString::fromLatin1(kDesktopEntry), this);
  // Ctrl+Z takes the last run back; in a text box that holds typing to
  // take back, it takes back the typing (see eventFilter).
  auto* undo = new QShortcut(QKeySequence::Undo, this);
  connect(undo, &QShortcut::activated, this, &MainWindow::UndoLastRun);
  ui_->Text1->installEventFilter(this);
  ui_->Text2->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto* box = qobject_cast<QLineEdit*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    if (box != nullptr && key->matches(QKeySequence::Undo) &&
        !box->isUndoAvailable()) {
      // Left to the window's shortcut: the box has nothing to take back.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::SetDesktopSession(DesktopSession* desktop) {
  if (desktop_ != nullptr && desktop_->parent() == this) delete desktop_;
  desktop_ = desktop;
}

MainWindow::~MainWindow() {
  // The listing only reads: it ends by itself, and what it posts back goes
  // with this window.
  if (undo_list_thread_.joinable()) undo_list_thread_.join();
  if (run_thread_.joinable()) {
    // The run may be waiting for an answer of this window: every call it
    // makes from now on returns at once, and the one it waits for is
    // answered by the event processing here. Its end is not taken in: the
    // window is half gone.
    bridge_.Close();
    hand_back_.Close();
    stop_requested_ = true;
    while (!run_done_) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    run_thread_.join();
  }
}

void MainWindow::StartUp() {
  const StoredSettings stored = LoadStoredSettings();
  ApplySettings(stored.settings);
  store_watch_ = new StoreWatch(this);
  store_watch_->Start(stored.settings);
  connect(store_watch_, &StoreWatch::Changed, this,
          &MainWindow::TakeStoreChanges);
  show();
  if (!stored.reset_keys.empty()) {
    QString text = tr("次の設定は読み込めなかったため、初期値に戻しました。");
    for (const std::string& key : stored.reset_keys) {
      text += QStringLiteral("\r\n") + FromUtf8(key);
    }
    // Once the window is on the screen, so that the box has its owner.
    QTimer::singleShot(0, this, [this, text] {
      ShowBox({MessageRequest::Kind::kOk, text, QString::fromUtf8(kTitle),
               QMessageBox::NoIcon});
    });
  }
}

QString MainWindow::ProgramName() const {
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void MainWindow::Command1_Click() {
  // The checks process pending events once; a second press queued until
  // then, or one made while a run goes on, must not start a run of its own.
  if (in_press_ || RunActive()) return;
  in_press_ = true;
  PressResult press;
  const RunSettings pressed = CurrentSettings();
  std::error_code ec;
  // Whether the press is about to make the destination: an undo takes that
  // back too.
  made_destination_ =
      !pressed.destination_folder.empty() &&
      !std::filesystem::exists(pressed.destination_folder, ec) && !ec;
  const StoredExtras extras = LoadStoredExtras();
  journal_days_ = extras.journal_days.value_or(kDefaultJournalDays);
  use_tallies_ = extras.tally_cache.value_or(true);
  try {
    press = CheckPress(pressed, *this, RunOptions());
  } catch (const std::exception& error) {
    in_press_ = false;
    FatalError(error);
    return;
  }
  in_press_ = false;
  if (close_pending_) {
    // The user closed the window while the checks ran: that close wins over
    // the run it would otherwise have to wait for.
    close_pending_ = false;
    close();
    return;
  }
  if (!press.run) return;

  // Locked here, on the window's thread, before the listing starts: what
  // the window shows from now to the summary is what the run uses.
  locked_with_ = press.run->settings;
  Lock();
  stop_requested_ = false;
  last_run_.reset();
  run_done_ = false;
  try {
    StartRunThread(*press.run);
  } catch (const std::system_error&) {
    // No thread for the run (a process or address-space limit): nothing
    // was started, and the window says so instead of ending.
    NoThreadForTheWork();
  }
}

void MainWindow::NoThreadForTheWork() {
  run_done_ = true;
  Unlock();
  ShowBox({MessageRequest::Kind::kOk,
           tr("処理を開始できませんでした。") + QStringLiteral("\r\n") +
               tr("スレッドを作成できません。"),
           QString::fromUtf8(kTitle), QMessageBox::Critical});
}

void MainWindow::StartRunThread(const PreparedRun& run) {
  RunJournal::Options journal_options;
  journal_options.version = VESK_VERSION;
  journal_options.keep_days = journal_days_;
  journal_options.destination_made = made_destination_;
  // An answer given for the rest of a run is not carried into the next.
  overwrite_for_rest_.reset();
  run_thread_ = std::thread([this, prepared = run, journal_options] {
    std::optional<RunResult> result;
    std::optional<std::string> failure;
    std::optional<TalliesNote> tallies_note;
    try {
      // Every real run keeps its journal, so that Ctrl+Z can take it back.
      RunJournal journal(journal_options);
      RunOptions options;
      options.recorder = &journal;
      // Set at the press, before this thread was started.
      const std::unique_ptr<TallyStore> tallies =
          use_tallies_ ? OpenRunTallies(tallies_note) : nullptr;
      options.tallies = tallies.get();
      result = run_executor_(prepared, bridge_, options, stop_requested_);
      if (tallies) NoteTalliesProblem(*tallies, tallies_note);
    } catch (const VeskError& error) {
      failure = std::string(error.what()) + "\r\nError №" +
                std::to_string(error.number());
    } catch (const std::exception& error) {
      failure = error.what();
    }
    run_done_ = true;
    hand_back_.Post([this, result, failure = std::move(failure),
                     tallies_note = std::move(tallies_note)] {
      last_run_ = result;
      OnRunEnded(failure, tallies_note);
    });
  });
}

void MainWindow::Lock() {
  focus_at_lock_ = focusWidget();
  for (const char* name : kLockSet) Control(name)->setEnabled(false);
  ui_->Command5->setEnabled(true);
  // A long run should not be cut short by the machine going to sleep.
  if (desktop_ != nullptr) {
    desktop_->InhibitSuspend(tr("画像ファイルの判定中です"));
  }
}

void MainWindow::Unlock() {
  if (!locked_with_) return;
  const RunSettings& s = *locked_with_;
  const auto enable = [this](const auto& names) {
    for (const char* name : names) Control(name)->setEnabled(true);
  };
  enable(kUnlockButtons);
  if (s.skin_check == 1) enable(kSkinScrollBars);
  if (s.thumbnail_check == 1) enable(kThumbnailScrollBars);
  if (s.banner_check == 1) enable(kBannerScrollBars);
  enable(kUnlockChoices);
  ui_->Command5->setEnabled(false);
  if (focus_at_lock_ && focus_at_lock_->isEnabled()) {
    focus_at_lock_->setFocus(Qt::OtherFocusReason);
  }
  focus_at_lock_.clear();
  locked_with_.reset();
  if (desktop_ != nullptr) desktop_->ReleaseSuspend();
  if (store_changed_) {
    QTimer::singleShot(0, this, &MainWindow::TakeStoreChanges);
  }
}

void MainWindow::TakeStoreChanges() {
  // A run holds the settings it started with; the controls change after.
  if (in_press_ || RunActive() || locked_with_ || fatal_) {
    store_changed_ = true;
    return;
  }
  store_changed_ = false;
  ApplySettings(store_watch_->Merge(CurrentSettings()));
}

QWidget* MainWindow::Control(const char* name) const {
  return findChild<QWidget*>(QString::fromLatin1(name));
}

void MainWindow::OnRunEnded(const std::optional<std::string>& failure,
                            const std::optional<TalliesNote>& tallies_note) {
  if (run_thread_.joinable()) run_thread_.join();
  bridge_.FlushDisplay();
  Unlock();  // when the run ended on an error before its own end
  if (failure) {
    FatalError(std::runtime_error(*failure));
    return;
  }
  if (tallies_note) SayTalliesNote(*tallies_note);
  emit RunFinished();
  if (close_pending_) {
    close_pending_ = false;
    close();
  }
}

void MainWindow::SayTalliesNote(const TalliesNote& note) {
  const QString path = QDir::toNativeSeparators(FromUtf8(note.path));
  const QString text =
      note.set_aside.empty()
          ? tr("判定の記録 %1 を使えません（%2）。すべての絵を読んで判定します")
                .arg(path, FromUtf8(note.reason))
          : tr("判定の記録 %1 が壊れていたため %2 に移し、新しく作りました")
                .arg(path, QDir::toNativeSeparators(FromUtf8(note.set_aside)));
  if (text == tallies_note_said_) return;
  tallies_note_said_ = text;
  ShowBox({MessageRequest::Kind::kOk, text, QString::fromUtf8(kTitle),
           QMessageBox::Warning});
}

void MainWindow::FatalError(const std::exception& error) {
  // An error outside the handling of one entry ends the program, as it
  // would have before the window existed; the store keeps its old texts.
  ShowBox({MessageRequest::Kind::kOk,
           tr("エラーが発生したため、プログラムを終了します。") +
               QStringLiteral("\r\n") + QString::fromUtf8(error.what()),
           QString::fromUtf8(kTitle), QMessageBox::Critical});
  fatal_ = true;
  QCoreApplication::exit(1);
}

void MainWindow::Command2_Click() { BrowseInto(ui_->Text2); }

void MainWindow::Command4_Click() { BrowseInto(ui_->Text1); }

void MainWindow::BrowseInto(QLineEdit* box) {
  const QString title = tr("ﾌｫﾙﾀﾞを選択してください");
  // An empty box starts at the home folder, not wherever the program was
  // started from.
  const QString start =
      box->text().trimmed().isEmpty() ? QDir::homePath() : box->text();
  QString chosen;
  if (folder_chooser_) {
    chosen = folder_chooser_(this, title, start);
  } else {
    chosen = QFileDialog::getExistingDirectory(this, title, start,
                                               QFileDialog::ShowDirsOnly);
  }
  if (chosen.isEmpty()) return;
  box->setText(QDir::toNativeSeparators(chosen));
}

void MainWindow::Command3_Click() { close(); }

void MainWindow::Command5_Click() { stop_requested_ = true; }

void MainWindow::Command7_Click() {
  // The name is matched without regard to letter case; a hidden file (a name
  // beginning with ".") never matches, and folders are not files.
  const QDir folder(program_folder_);
  const QFileInfoList files = folder.entryInfoList(QDir::Files, QDir::Name);
  const auto find = [&files](const QString& wanted) {
    QString found;
    for (const QFileInfo& info : files) {
      if (info.fileName().compare(wanted, Qt::CaseInsensitive) != 0) continue;
      if (found.isEmpty() || info.fileName() == wanted) {
        found = info.absoluteFilePath();
      }
    }
    return found;
  };
  // The help of the user's language, else the Japanese one.
  //: The name of the help file written in this language, lying beside the
  //: program; without it the Japanese VESKHELP.chm is opened.
  QString found = find(tr("VESKHELP.chm"));
  if (found.isEmpty()) found = find(QString::fromLatin1(kHelpFileName));
  const QString title = QString::fromUtf8(kTitle);
  if (found.isEmpty()) {
    ShowBox({MessageRequest::Kind::kOk, tr("ヘルプファイルが見つかりません"),
             title, QMessageBox::NoIcon});
    return;
  }
  const QUrl url = QUrl::fromLocalFile(found);
  const bool opened =
      url_opener_ ? url_opener_(url) : OpenWithSystemViewer(url);
  if (!opened) ShowHelpWindow();
}

void MainWindow::ShowHelpWindow() {
  if (help_window_ == nullptr) {
    //: The language of the help pages that the help window shows where the
    //: desktop has no viewer for the help file: "ja" or "en".
    help_window_ = new HelpWindow(tr("ja"), this);
  }
  help_window_->show();
  help_window_->raise();
  help_window_->activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (RunActive() && !stop_requested_ && !fatal_) {
    // A run is going: the close is refused without a word.
    event->ignore();
    return;
  }
  if ((RunActive() || in_press_) && !fatal_) {
    // The run has been asked to stop and winds down (or the checks of a
    // press are still asking); the window closes when that has ended.
    close_pending_ = true;
    event->ignore();
    return;
  }
  if (!fatal_) {
    // Settings that cannot be kept (read-only folder, full disk) are not
    // lost without a word; the window still closes.
    if (const std::optional<Failure> failure =
            SaveStoredSettings(CurrentSettings())) {
      ShowBox({MessageRequest::Kind::kOk, FromUtf8(SaveFailureText(*failure)),
               QString::fromUtf8(kTitle), QMessageBox::Warning});
    }
  }
  event->accept();
}

// The window's host -------------------------------------------------------

void MainWindow::Refused(const Refusal& refusal) {
  ShowBox({MessageRequest::Kind::kOk, FromUtf8(RefusalText(refusal)),
           QString::fromUtf8(kMessageTitle), QMessageBox::NoIcon});
}

bool MainWindow::OfferToCreateDestination(const std::string&) {
  return ShowBox({MessageRequest::Kind::kYesNo, FromUtf8(CreateOfferText()),
                  ProgramName(), QMessageBox::NoIcon});
}

void MainWindow::DestinationNormalised(const std::string& text) {
  ui_->Text1->setText(FromUtf8(text));
}

void MainWindow::TargetNormalised(const std::string& text) {
  ui_->Text2->setText(FromUtf8(text));
}

void MainWindow::ProcessPendingEvents() { QCoreApplication::processEvents(); }

void MainWindow::StateChanged(RunState state) {
  switch (state) {
    case RunState::kListing:
      //: The caption while the target's folder tree is listed.
      setWindowTitle(tr("Now. Dir counting..."));
      break;
    case RunState::kCounting:
      //: The caption from the counting of the files to the run's end.
      setWindowTitle(tr("Now. Pictures checking..."));
      break;
    case RunState::kProcessing:
      break;
    case RunState::kEnded:
      Unlock();
      setWindowTitle(QString::fromUtf8(kTitle));
      break;
  }
}

void MainWindow::ProgressMade(const RunProgress& progress) {
  // A name longer than the label keeps its start and its extension; the
  // whole name is in the tooltip, which a screen reader reads as well.
  const QString name = FromUtf8(progress.name);
  QLabel* label = ui_->Label13;
  label->setText(label->fontMetrics().elidedText(
      name, Qt::ElideMiddle, label->contentsRect().width()));
  label->setToolTip(name);
  if (progress.pictures > 0) {
    ui_->Label14->setText(QString::number(progress.pictures) +
                          QLatin1Char('/') +
                          QString::number(progress.total_files));
    ui_->Label14->setAccessibleDescription(ui_->Label14->text());
  }
}

void MainWindow::ShowPreviewImage(const QImage& image) {
  ui_->Image1->setPixmap(QPixmap::fromImage(image));
}

void MainWindow::ProblemMet(const RunProblem& problem) {
  if (problem.Silent()) return;
  ShowBox({MessageRequest::Kind::kOk, FromUtf8(ProblemText(problem)),
           QString::fromUtf8(kMessageTitle), QMessageBox::Critical});
}

bool MainWindow::AskOverwrite(const OverwriteFile& incoming,
                              const OverwriteFile& existing) {
  // 「以降も同じ処理をする」: the rest of the run gets the same answer, and
  // no dialog.
  if (overwrite_for_rest_) return *overwrite_for_rest_;
  OverwriteDialog dialog(this, incoming, existing);
  const bool overwrite = dialog.Ask();
  if (dialog.ForTheRest()) overwrite_for_rest_ = overwrite;
  return overwrite;
}

void MainWindow::RunEnded(const RunResult& result) {
  const QString summary =
      FromUtf8(SummaryText(result.counters, result.elapsed_seconds));
  // The user looks elsewhere: the desktop says the run is over, and the
  // box waits for the user's return.
  if (desktop_ != nullptr && !InSight()) {
    desktop_->Notify(summary.section(QStringLiteral("\r\n"), 0, 0),
                     NotificationBody(summary));
  }
  ShowBox({MessageRequest::Kind::kOk, summary, QString::fromUtf8(kMessageTitle),
           QMessageBox::NoIcon});
}

bool MainWindow::InSight() const {
  // This window is active, or a window of its own (the overwrite question)
  // is.
  for (const QWidget* w = QApplication::activeWindow(); w != nullptr;
       w = w->parentWidget()) {
    if (w == this) return true;
  }
  return false;
}

bool MainWindow::ShowBox(const MessageRequest& request) {
  if (message_hook_) return message_hook_(request);
  const bool yes_no = request.kind == MessageRequest::Kind::kYesNo;
  const bool tabbed = request.text.contains(QLatin1Char('\t'));
  QMessageBox box(
      request.icon, request.title,
      tabbed ? TabbedAsTable(request.text) : ForDisplay(request.text),
      yes_no ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, this);
  box.setTextFormat(tabbed ? Qt::RichText : Qt::PlainText);
  // One font for the Latin letters and digits and the Japanese text: the
  // desktop's font draws only the Latin ones and leaves the Japanese to a
  // fallback of another height, which puts the numbers off the captions'
  // line. The size stays the desktop's.
  QFont font = box.font();
  font.setFamilies(this->font().families());
  box.setFont(font);
  // The buttons speak the window's language, not Qt's own.
  if (yes_no) {
    box.button(QMessageBox::Yes)->setText(tr("はい(&Y)"));
    box.button(QMessageBox::No)->setText(tr("いいえ(&N)"));
    box.setDefaultButton(QMessageBox::No);
  }
  return box.exec() == QMessageBox::Yes;
}

}  // namespace vesk
