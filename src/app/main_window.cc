#include "app/main_window.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <exception>

#include "app/check_box.h"
#include "app/overwrite_dialog.h"
#include "base/error.h"
#include "picture/picture.h"
#include "settings/stored_settings.h"
#include "ui_form1.h"

namespace vesk {
namespace {

constexpr char kTitle[] = "Vesk";
constexpr char kHelpFileName[] = "VESKHELP.chm";
constexpr char kFolderPrompt[] = "ﾌｫﾙﾀﾞを選択してください";
// About thirty display updates a second: more would only cost the run time.
constexpr qint64 kFlushIntervalMs = 33;

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The run writes its messages with CR LF between lines; a message box wants
// plain line feeds.
QString ForDisplay(const QString& text) {
  QString shown = text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

QImage ToImage(const Preview& preview) {
  if (preview.width <= 0 || preview.height <= 0 ||
      preview.rgb.size() < static_cast<size_t>(preview.width) *
                               static_cast<size_t>(preview.height) * 3) {
    return QImage();
  }
  QImage image(preview.width, preview.height, QImage::Format_RGB888);
  const size_t row_bytes = static_cast<size_t>(preview.width) * 3;
  for (int y = 0; y < preview.height; ++y) {
    std::copy_n(preview.rgb.data() + row_bytes * static_cast<size_t>(y),
                row_bytes, image.scanLine(y));
  }
  return image;
}

qint64 NowMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  return clock.elapsed();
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

}  // namespace

QString TenthsText(int value) {
  return QString::fromStdString(
      FormatGeneral(static_cast<float>(value) / 10.0f));
}

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::Form1>()),
      program_folder_(QCoreApplication::applicationDirPath()) {
  ui_->setupUi(this);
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
}

MainWindow::~MainWindow() {
  if (run_thread_.joinable()) {
    // The run may be waiting for an answer of this window: every call it
    // makes from now on returns at once, and the one it waits for is
    // answered by the event processing here.
    shutting_down_ = true;
    stopped_ = true;
    while (!run_done_) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    run_thread_.join();
  }
}

void MainWindow::StartUp() {
  const StoredSettings stored = LoadStoredSettings();
  ApplySettings(stored.settings);
  stopped_ = true;
  show();
  if (!stored.reset_keys.empty()) {
    QString text =
        QStringLiteral("次の設定は読み込めなかったため、初期値に戻しました。");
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

RunSettings MainWindow::CurrentSettings() const {
  RunSettings s;
  s.skin_check = ui_->Check1->Value();
  s.delete_source = ui_->Check2->Value();
  s.banner_check = ui_->Check3->Value();
  s.thumbnail_check = ui_->Check4->Value();
  s.confirm_overwrite = ui_->Check5->Value();
  s.permit_level = ui_->HScroll1->value();
  s.determine_level = ui_->HScroll2->value();
  s.accuracy_level = ui_->HScroll3->value();
  s.thumbnail_level = ui_->HScroll4->value();
  s.banner_level = ui_->HScroll5->value();
  s.move_non_skin = ui_->Option1->isChecked();
  s.destination_folder = ui_->Text1->text().toStdString();
  s.target_folder = ui_->Text2->text().toStdString();
  return s;
}

void MainWindow::ApplySettings(const RunSettings& s) {
  // Row order; each change runs the control's own behaviour.
  ui_->Check1->SetValue(s.skin_check);
  ui_->Check2->SetValue(s.delete_source);
  ui_->Check3->SetValue(s.banner_check);
  ui_->Check4->SetValue(s.thumbnail_check);
  ui_->Check5->SetValue(s.confirm_overwrite);
  ui_->HScroll1->setValue(s.permit_level);
  ui_->HScroll2->setValue(s.determine_level);
  ui_->HScroll3->setValue(s.accuracy_level);
  ui_->HScroll4->setValue(s.thumbnail_level);
  ui_->HScroll5->setValue(s.banner_level);
  // A selected radio button of a group cannot be switched off by itself;
  // selecting the other one is what clears it.
  (s.move_non_skin ? ui_->Option1 : ui_->Option2)->setChecked(true);
  ui_->Text1->setText(FromUtf8(s.destination_folder));
  ui_->Text2->setText(FromUtf8(s.target_folder));
  RefreshValueLabels();
}

void MainWindow::EnablingRuleCheck1() {
  const bool on = ui_->Check1->Value() != 0;
  for (QWidget* w : std::initializer_list<QWidget*>{
           ui_->HScroll1, ui_->HScroll2, ui_->HScroll3, ui_->Label2,
           ui_->Label5, ui_->Label6}) {
    w->setEnabled(on);
  }
}

void MainWindow::EnablingRuleCheck3() {
  const bool on = ui_->Check3->Value() != 0;
  ui_->HScroll5->setEnabled(on);
  ui_->Label12->setEnabled(on);
}

void MainWindow::EnablingRuleCheck4() {
  const bool on = ui_->Check4->Value() != 0;
  ui_->HScroll4->setEnabled(on);
  ui_->Label8->setEnabled(on);
}

void MainWindow::RefreshValueLabels() {
  ui_->Label2->setText(TenthsText(ui_->HScroll1->value()));
  ui_->Label6->setText(QString::number(ui_->HScroll2->value()));
  ui_->Label5->setText(QString::number(ui_->HScroll3->value()));
  ui_->Label8->setText(QString::number(ui_->HScroll4->value()));
  ui_->Label12->setText(TenthsText(ui_->HScroll5->value()));
}

RunEnvironment MainWindow::Environment() const {
  RunEnvironment env;
  env.program_name = QFileInfo(QCoreApplication::applicationFilePath())
                         .completeBaseName()
                         .toStdString();
  env.program_folder = program_folder_.toStdString();
  return env;
}

void MainWindow::Command1_Click() {
  // The checks process pending events once; a second press queued until
  // then, or one made while a run goes on, must not start a run of its own.
  if (in_press_ || RunActive()) return;
  in_press_ = true;
  PressResult press;
  try {
    press = CheckPress(CurrentSettings(), *this, Environment());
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

  last_run_.reset();
  run_done_ = false;
  run_thread_ = std::thread([this, prepared = *press.run, env = Environment()] {
    std::optional<RunResult> result;
    std::optional<std::string> failure;
    try {
      result = ExecuteRun(prepared, *this, env, counters_);
    } catch (const VeskError& error) {
      failure = std::string(error.what()) + "\r\nError №" +
                std::to_string(error.number());
    } catch (const std::exception& error) {
      failure = error.what();
    }
    run_done_ = true;
    PostToUiThread(
        [this, result = std::move(result), failure = std::move(failure)] {
          last_run_ = result;
          OnRunEnded(failure);
        });
  });
}

void MainWindow::OnRunEnded(const std::optional<std::string>& failure) {
  if (run_thread_.joinable()) run_thread_.join();
  FlushDisplay();
  if (failure) {
    FatalError(std::runtime_error(*failure));
    return;
  }
  emit RunFinished();
  if (close_pending_) {
    close_pending_ = false;
    close();
  }
}

void MainWindow::FatalError(const std::exception& error) {
  // An error outside the handling of one entry ends the program, as it
  // would have before the window existed; the store keeps its old texts.
  ShowBox(
      {MessageRequest::Kind::kOk,
       QStringLiteral("エラーが発生したため、プログラムを終了します。\r\n") +
           QString::fromUtf8(error.what()),
       QString::fromUtf8(kTitle), QMessageBox::Critical});
  fatal_ = true;
  QCoreApplication::exit(1);
}

void MainWindow::Command2_Click() { BrowseInto(ui_->Text2); }

void MainWindow::Command4_Click() { BrowseInto(ui_->Text1); }

void MainWindow::BrowseInto(QLineEdit* box) {
  const QString title = QString::fromUtf8(kFolderPrompt);
  QString chosen;
  if (folder_chooser_) {
    chosen = folder_chooser_(this, title, box->text());
  } else {
    chosen = QFileDialog::getExistingDirectory(this, title, box->text(),
                                               QFileDialog::ShowDirsOnly);
  }
  if (chosen.isEmpty()) return;
  box->setText(QDir::toNativeSeparators(chosen));
}

void MainWindow::Command3_Click() { close(); }

void MainWindow::Command5_Click() { stopped_ = true; }

void MainWindow::Command6_Click() {
  ui_->Check1->SetValue(1);
  ui_->HScroll1->setValue(15);
  ui_->HScroll2->setValue(5);
  ui_->HScroll3->setValue(10);
  ui_->Check3->SetValue(1);
  ui_->HScroll5->setValue(30);
  ui_->Check4->SetValue(1);
  ui_->HScroll4->setValue(100);
}

void MainWindow::Command7_Click() {
  // The name is matched without regard to letter case; a hidden file (a name
  // beginning with ".") never matches, and folders are not files.
  const QDir folder(program_folder_);
  const QString wanted = QString::fromUtf8(kHelpFileName);
  QString found;
  for (const QFileInfo& info : folder.entryInfoList(QDir::Files, QDir::Name)) {
    if (info.fileName().compare(wanted, Qt::CaseInsensitive) != 0) continue;
    if (found.isEmpty() || info.fileName() == wanted) {
      found = info.absoluteFilePath();
    }
  }
  const QString title = QString::fromUtf8(kTitle);
  if (found.isEmpty()) {
    ShowBox({MessageRequest::Kind::kOk,
             QStringLiteral("ヘルプファイルが見つかりません"), title,
             QMessageBox::NoIcon});
    return;
  }
  const QUrl url = QUrl::fromLocalFile(found);
  const bool opened =
      url_opener_ ? url_opener_(url) : OpenWithSystemViewer(url);
  if (!opened) {
    ShowBox({MessageRequest::Kind::kOk,
             QStringLiteral("ヘルプファイルを開けませんでした"), title,
             QMessageBox::NoIcon});
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!stopped_ && !fatal_) {
    // A run is going: the close is refused without a word.
    event->ignore();
    return;
  }
  if ((RunActive() || in_press_) && !fatal_) {
    // The run has been asked to stop and winds down; the window closes when
    // it has ended.
    close_pending_ = true;
    event->ignore();
    return;
  }
  if (!fatal_) SaveStoredSettings(CurrentSettings());
  event->accept();
}

// RunHost ------------------------------------------------------------------

bool MainWindow::OnUiThread() const {
  return QThread::currentThread() == thread();
}

void MainWindow::RunOnUiThread(const std::function<void()>& work) {
  if (OnUiThread()) {
    work();
    return;
  }
  if (shutting_down_) return;
  QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

void MainWindow::PostToUiThread(std::function<void()> work) {
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void MainWindow::SetCaption(const std::string& caption) {
  const QString text = FromUtf8(caption);
  if (OnUiThread()) {
    setWindowTitle(text);
  } else {
    PostToUiThread([this, text] { setWindowTitle(text); });
  }
}

void MainWindow::SetDestinationText(const std::string& text) {
  const QString value = FromUtf8(text);
  if (OnUiThread()) {
    ui_->Text1->setText(value);
  } else {
    PostToUiThread([this, value] { ui_->Text1->setText(value); });
  }
}

void MainWindow::SetTargetText(const std::string& text) {
  const QString value = FromUtf8(text);
  if (OnUiThread()) {
    ui_->Text2->setText(value);
  } else {
    PostToUiThread([this, value] { ui_->Text2->setText(value); });
  }
}

void MainWindow::ProcessEvents() {
  if (OnUiThread()) QCoreApplication::processEvents();
}

void MainWindow::SetControlsEnabled(std::span<const std::string_view> controls,
                                    bool enabled) {
  std::vector<QString> names;
  names.reserve(controls.size());
  for (std::string_view name : controls) {
    names.push_back(
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  }
  auto apply = [this, names = std::move(names), enabled] {
    for (const QString& name : names) {
      if (QWidget* control = findChild<QWidget*>(name)) {
        control->setEnabled(enabled);
      }
    }
  };
  if (OnUiThread()) {
    apply();
  } else {
    PostToUiThread(std::move(apply));
  }
}

void MainWindow::ShowEntryName(const std::string& name) {
  const QString text = FromUtf8(name);
  if (OnUiThread()) {
    ui_->Label13->setText(text);
    return;
  }
  std::lock_guard lock(display_mutex_);
  pending_.entry_name = text;
  ScheduleFlush();
}

void MainWindow::ShowProgress(const std::string& text) {
  const QString value = FromUtf8(text);
  if (OnUiThread()) {
    ui_->Label14->setText(value);
    return;
  }
  std::lock_guard lock(display_mutex_);
  pending_.progress = value;
  ScheduleFlush();
}

void MainWindow::ShowPreview(const Preview& preview) {
  QImage image = ToImage(preview);
  if (OnUiThread()) {
    ui_->Image1->setPixmap(QPixmap::fromImage(image));
    return;
  }
  std::lock_guard lock(display_mutex_);
  pending_.preview = std::move(image);
  ScheduleFlush();
}

void MainWindow::ScheduleFlush() {
  // Called with display_mutex_ held. One flush at a time is on its way; the
  // values it finds are the latest ones.
  if (pending_.flush_posted) return;
  pending_.flush_posted = true;
  PostToUiThread([this] {
    const qint64 since = NowMs() - last_flush_ms_;
    if (since >= kFlushIntervalMs) {
      FlushDisplay();
    } else {
      QTimer::singleShot(static_cast<int>(kFlushIntervalMs - since), this,
                         &MainWindow::FlushDisplay);
    }
  });
}

void MainWindow::FlushDisplay() {
  PendingDisplay taken;
  {
    std::lock_guard lock(display_mutex_);
    taken = std::move(pending_);
    pending_ = PendingDisplay();
  }
  if (taken.entry_name) ui_->Label13->setText(*taken.entry_name);
  if (taken.progress) ui_->Label14->setText(*taken.progress);
  if (taken.preview) ui_->Image1->setPixmap(QPixmap::fromImage(*taken.preview));
  last_flush_ms_ = NowMs();
}

bool MainWindow::ShowBox(const MessageRequest& request) {
  // A run still waiting for an answer while the window goes away gets No.
  if (shutting_down_) return false;
  if (message_hook_) return message_hook_(request);
  const bool yes_no = request.kind == MessageRequest::Kind::kYesNo;
  QMessageBox box(request.icon, request.title, ForDisplay(request.text),
                  yes_no ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                  this);
  // The window speaks Japanese whatever the system's language is.
  if (yes_no) {
    box.button(QMessageBox::Yes)->setText(QStringLiteral("はい(&Y)"));
    box.button(QMessageBox::No)->setText(QStringLiteral("いいえ(&N)"));
    box.setDefaultButton(QMessageBox::No);
  }
  return box.exec() == QMessageBox::Yes;
}

void MainWindow::ShowMessage(const std::string& text, const std::string& title,
                             MessageIcon icon) {
  const MessageRequest request{
      MessageRequest::Kind::kOk, FromUtf8(text), FromUtf8(title),
      icon == MessageIcon::kStop ? QMessageBox::Critical : QMessageBox::NoIcon};
  RunOnUiThread([this, &request] {
    FlushDisplay();
    ShowBox(request);
  });
}

bool MainWindow::AskYesNo(const std::string& text, const std::string& title) {
  const MessageRequest request{MessageRequest::Kind::kYesNo, FromUtf8(text),
                               FromUtf8(title), QMessageBox::NoIcon};
  bool yes = false;
  RunOnUiThread([this, &request, &yes] {
    FlushDisplay();
    yes = ShowBox(request);
  });
  return yes;
}

bool MainWindow::ConfirmOverwrite(const std::filesystem::path& source,
                                  const std::filesystem::path& target) {
  // Both pictures are loaded before anything is shown: a file that holds no
  // picture fails here, on the run's side, and no dialog appears.
  const QImage incoming = ToImage(LoadPicture(source, 0).preview);
  const QImage existing = ToImage(LoadPicture(target, 0).preview);
  bool chosen = true;
  RunOnUiThread([this, &incoming, &existing, &chosen] {
    if (shutting_down_) return;
    FlushDisplay();
    OverwriteDialog dialog(this, incoming, existing);
    chosen = dialog.Ask();
  });
  return chosen;
}

void MainWindow::SetStopped(bool stopped) {
  // A close accepted before the run locked the window counts as a stop
  // request: the run must not clear it and go through the whole tree.
  if (!stopped && close_pending_) return;
  stopped_ = stopped;
}

}  // namespace vesk
