// Runs through the window: the press checks on the window's thread, the run
// on its own thread, the lock and unlock, the progress display, the summary,
// the abort button, the close guard and the overwrite dialog.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <thread>
#include <vector>

#include "app/help_window.h"
#include "base/error.h"
#include "test_support.h"
#include "tests/support/widget_lookup.h"
#include "widgets/check_box.h"

using vesk::MainWindow;
using vesk::MessageRequest;
using vesk::RunSettings;
using vesk::testing::Get;
using vesk::testing::kBlue;
using vesk::testing::kSkin;
using vesk::testing::MessageLog;
using vesk::testing::StoreFolder;
using vesk::testing::WhenShown;
using vesk::testing::WritePicture;

namespace {

// Upper limit in milliseconds, not a delay: the waits that use it return as soon as their
// condition holds, so only a hung run costs the full 20 seconds.
constexpr int kRunTimeoutMs = 20000;

// The controls a run disables and gives back at its end. Command5 (abort) and Command7 (help) are
// left out because they must stay usable during a run. Take() keeps this order in its list, and
// QStringList comparison depends on order, so expected lists are best derived from this one, as
// wholeRun does.
const QStringList kLockSet = {"Command1", "Command2", "Command3", "Command4",
                              "Command6", "HScroll1", "HScroll2", "HScroll3",
                              "HScroll4", "HScroll5", "Option1",  "Option2",
                              "Check1",   "Check2",   "Check3",   "Check4",
                              "Check5",   "Text1",    "Text2"};

// What the window showed at one moment of a run.
struct Snapshot {
  QString caption;
  QString entry_name;
  QString progress;
  bool preview = false;
  QStringList enabled_of_lock_set;
  bool abort_enabled = false;
  bool help_enabled = false;
  // Not a sign of an abort by itself: wholeRun expects false while the run goes on and true after
  // a run that reached its natural end. LastRun()->stopped is what abortButton checks.
  bool stopped = false;
};

// Reads widgets directly, so it must be called on the window's thread. A WhenShown action
// qualifies even in the middle of a run, because its timer fires inside the dialog's event loop on
// that thread.
Snapshot Take(MainWindow& w) {
  Snapshot s;
  s.caption = w.windowTitle();
  s.entry_name = Get<QLabel>(w, "Label13")->text();
  s.progress = Get<QLabel>(w, "Label14")->text();
  s.preview = !Get<QLabel>(w, "Image1")->pixmap().isNull();
  for (const QString& name : kLockSet) {
    if (Get<QWidget>(w, name)->isEnabled()) s.enabled_of_lock_set << name;
  }
  s.abort_enabled = Get<QPushButton>(w, "Command5")->isEnabled();
  s.help_enabled = Get<QPushButton>(w, "Command7")->isEnabled();
  s.stopped = w.Stopped();
  return s;
}

// Builds the summary text only up to the label of the elapsed time. The time differs from run to
// run, so callers compare with startsWith and, at most, check the closing "(s)" separately.
QString Summary(int total, int copied, int overwritten, int errors, int skin,
                int non_skin, int thumbnails, int banners) {
  // The literal is split in the middle of the marker %7; the compiler joins the pieces before
  // arg() sees them. Each arg() fills the lowest marker still left, so the order of the calls must
  // follow the order of the lines in the text.
  return QString(
             "処理が終了しました。\r\n\r\nファイル総数\t%1\r\n"
             "コピーしたファイル数\t%2\r\n上書き数\t\t%3\r\nエラー数\t\t%4\r\n"
             "\r\n肌色ファイル\t%5\r\n非肌色ファイル\t%6\r\nサムネイル\t\t%"
             "7\r\n"
             "バナー\t\t%8\r\n処理時間\t\t")
      .arg(total)
      .arg(copied)
      .arg(overwritten)
      .arg(errors)
      .arg(skin)
      .arg(non_skin)
      .arg(thumbnails)
      .arg(banners);
}

// Makes the byte-identical twin that brings up the confirmation; a picture that merely looks the
// same would not do. QFile::copy never replaces an existing file: it returns false, which the
// callers' QVERIFY catches.
bool CopyFile(const QString& from, const QString& to) {
  return QFile::copy(from, to);
}

// Sorted by name, so the result does not depend on the order in which the file system lists
// entries. Folders are left out, and so are hidden files: on Unix a leftover whose name begins
// with a dot would not show up here.
QStringList Names(const QString& folder) {
  return QDir(folder).entryList(QDir::Files, QDir::Name);
}

}  // namespace

class RunWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<StoreFolder> store_;
  std::unique_ptr<QTemporaryDir> dir_;
  MessageLog log_;
  QString target_;
  QString destination_;

  // The hook goes in before StartUp() so that a box raised during start-up is recorded instead of
  // blocking the test. The settings are applied after StartUp() so that they have the last word
  // over whatever start-up put in the controls.
  std::unique_ptr<MainWindow> Start(const RunSettings& settings) {
    auto window = std::make_unique<MainWindow>();
    window->SetMessageHook(log_.Hook());
    window->StartUp();
    window->ApplySettings(settings);
    QCoreApplication::processEvents();
    return window;
  }

  RunSettings Settings() const {
    RunSettings s;
    s.destination_folder = destination_.toStdString();
    s.target_folder = target_.toStdString();
    return s;
  }

  // Presses the start button and waits for the run to end.
  static bool RunThrough(MainWindow& w) {
    // The spy has to exist before the press. wait() runs the event loop, which the dialog, the
    // WhenShown timer and the display updates all need. It counts only signals that arrive after
    // it is called, so a press that is refused on the spot would sit out the full timeout;
    // pressRefusals therefore clicks directly.
    QSignalSpy finished(&w, &MainWindow::RunFinished);
    QTest::mouseClick(Get<QPushButton>(w, "Command1"), Qt::LeftButton);
    return finished.wait(kRunTimeoutMs);
  }

  // Picks the summaries out by their opening sentence, so that a test can count them even when
  // other boxes, such as the help message, were recorded in the same run.
  std::vector<MessageRequest> SummaryBoxes() const {
    std::vector<MessageRequest> found;
    for (const MessageRequest& box : log_.boxes) {
      if (box.text.startsWith("処理が終了しました。")) found.push_back(box);
    }
    return found;
  }

 private slots:
  // Qt Test calls this before each test function and again for each data row, so no row sees the
  // files, settings or boxes of the one before.
  void init() {
    store_ = std::make_unique<StoreFolder>();
    dir_ = std::make_unique<QTemporaryDir>();
    // Assigned in place rather than recreated elsewhere: a hook from log_.Hook() holds the address
    // of this object, so `log_` must stay where it is while a window uses it.
    log_ = MessageLog();
    target_ = dir_->path() + "/in";
    destination_ = dir_->path() + "/out";
    QVERIFY(QDir().mkpath(target_ + "/sub"));
    QVERIFY(QDir().mkpath(destination_));
  }

  // A second press over the same pictures finds them in the store of
  // tallies: the same summary, and the last picture's preview still
  // shown; [Extra] Tally Cache=0 leaves the store alone.
  void rerunFromTheStoreOfTallies() {
    for (int i = 0; i < 6; ++i) {
      QVERIFY(WritePicture(target_ + QString("/blue_%1.bmp").arg(i), 200, 200,
                           kBlue));
    }
    QVERIFY(WritePicture(target_ + "/sub/small.jpg", 50, 50, kBlue));
    const QString tallies =
        qEnvironmentVariable("XDG_CACHE_HOME") + "/vesk/tallies.sqlite";
    auto w = Start(Settings());
    QStringList summaries;
    for (int run = 0; run < 2; ++run) {
      // What the first run showed is not taken for the second's.
      Get<QLabel>(*w, "Image1")->clear();
      QVERIFY(RunThrough(*w));
      QVERIFY(!Get<QLabel>(*w, "Image1")->pixmap().isNull());
      const QString text = SummaryBoxes().back().text;
      summaries << text.left(text.indexOf("処理時間"));
      QVERIFY(QFile::exists(tallies));
    }
    QCOMPARE(summaries[1], summaries[0]);
    QCOMPARE(summaries[0] + "処理時間\t\t", Summary(7, 0, 0, 0, 0, 6, 1, 0));
    QVERIFY(QFile::remove(tallies));
    {
      QSettings stored = StoreFolder::Open();
      stored.setValue("Extra/Tally Cache", 0);
    }
    QVERIFY(RunThrough(*w));
    QVERIFY(!QFile::exists(tallies));
  }

  // A store of tallies the run cannot use does not stop it: after the
  // summary the window says why, once for each reason (a store that stays
  // unusable is not said again at every run), and the run judges as
  // without the store.
  void runsGoOnPastAnUnusableStoreOfTallies() {
    QVERIFY(WritePicture(target_ + "/blue.bmp", 200, 200, kBlue));
    const QString folder = qEnvironmentVariable("XDG_CACHE_HOME") + "/vesk";
    const QString tallies = folder + "/tallies.sqlite";
    const auto garbage = [&tallies] {
      QFile file(tallies);
      return file.open(QIODevice::WriteOnly) &&
             file.write(QByteArray(8192, '\x5a')) == 8192;
    };
    const auto a_folder = [&tallies] { return QDir().mkpath(tallies); };
    struct Case {
      const char* name;
      std::function<bool()> spoil;
      QString said;  // the start of the note after the first run
      bool set_aside;
    };
    const std::vector<Case> cases = {
        {"damaged", garbage, "判定の記録 " + tallies + " が壊れていたため",
         true},
        {"a folder in its place", a_folder,
         "判定の記録 " + tallies + " を使えません（", false},
    };
    for (const Case& c : cases) {
      QVERIFY(QDir(folder).removeRecursively());
      QVERIFY(QDir().mkpath(folder));
      QVERIFY2(c.spoil(), c.name);
      log_ = MessageLog();
      auto w = Start(Settings());
      for (int run = 0; run < 2; ++run) {
        QVERIFY2(RunThrough(*w), c.name);
        QCOMPARE(SummaryBoxes().size(), size_t(run + 1));
      }
      QStringList notes;
      for (const MessageRequest& box : log_.boxes) {
        if (box.text.startsWith("判定の記録")) notes << box.text;
      }
      QVERIFY2(notes.size() == 1,
               qPrintable(QString(c.name) + ": " + notes.join(" | ")));
      QVERIFY2(notes[0].startsWith(c.said), qPrintable(notes[0]));
      // After the first summary, before the second.
      QVERIFY(log_.boxes[0].text.startsWith("処理が終了しました。"));
      QCOMPARE(log_.boxes[1].text, notes[0]);
      QCOMPARE(QFile::exists(tallies + ".damaged-1"), c.set_aside);
      QCOMPARE(SummaryBoxes().back().text.left(
                   SummaryBoxes().back().text.indexOf("処理時間")) +
                   "処理時間\t\t",
               Summary(1, 0, 0, 0, 0, 1, 0, 0));
    }
  }

  void wholeRun() {
    QVERIFY(WritePicture(target_ + "/a_skin.jpg", 200, 200, kSkin));
    QVERIFY(WritePicture(target_ + "/b_blue.bmp", 200, 200, kBlue));
    QVERIFY(WritePicture(target_ + "/c_small.jpg", 50, 50, kSkin));
    QVERIFY(WritePicture(target_ + "/d_wide.bmp", 400, 100, kSkin));
    QFile notes(target_ + "/notes.txt");
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture");
    notes.close();
    QVERIFY(WritePicture(target_ + "/sub/e_skin.bmp", 150, 150, kSkin));
    // The same file already in the destination stops the run at the
    // confirmation, where the window is looked at.
    QVERIFY(CopyFile(target_ + "/a_skin.jpg", destination_ + "/a_skin.jpg"));

    RunSettings s = Settings();
    s.confirm_overwrite = 1;
    s.thumbnail_check = 2;  // greyed: the thumbnail test does not run
    auto w = Start(s);
    QCOMPARE(Get<QCheckBox>(*w, "Check4")->checkState(), Qt::PartiallyChecked);
    QVERIFY(Get<QScrollBar>(*w, "HScroll4")->isEnabled());

    Snapshot during;
    WhenShown dialog("Form2", [&](QWidget* form2) {
      during = Take(*w);
      Get<QPushButton>(*form2, "Command2")->click();  // rename
    });
    QVERIFY(RunThrough(*w));
    QCOMPARE(dialog.Times(), 1);

    QCOMPARE(during.caption, QString("Now. Pictures checking..."));
    QCOMPARE(during.entry_name, QString("a_skin.jpg"));
    QCOMPARE(during.progress, QString("1/6"));
    QVERIFY(during.preview);
    QCOMPARE(during.enabled_of_lock_set, QStringList());
    QVERIFY(during.abort_enabled);
    QVERIFY(during.help_enabled);
    QVERIFY(!during.stopped);

    const auto summaries = SummaryBoxes();
    QCOMPARE(summaries.size(), size_t{1});
    QVERIFY2(summaries[0].text.startsWith(Summary(6, 3, 0, 0, 3, 1, 0, 1)),
             qPrintable(summaries[0].text));
    QVERIFY(summaries[0].text.endsWith("(s)"));
    QCOMPARE(summaries[0].title, QString("Vesk"));
    QCOMPARE(summaries[0].icon, QMessageBox::NoIcon);
    QCOMPARE(log_.boxes.size(), size_t{1});  // nothing else was shown

    const Snapshot after = Take(*w);
    QCOMPARE(after.caption, QString("Vesk"));
    QCOMPARE(after.entry_name, QString("e_skin.bmp"));
    QCOMPARE(after.progress, QString("5/6"));
    QVERIFY(after.preview);
    QVERIFY(!after.abort_enabled);
    QVERIFY(after.stopped);
    // The greyed check box leaves its scroll bar locked after the run.
    QStringList unlocked = kLockSet;
    unlocked.removeAll("HScroll4");
    QCOMPARE(after.enabled_of_lock_set, unlocked);
    QVERIFY(Get<QLabel>(*w, "Label8")->isEnabled());
    QCOMPARE(Get<QCheckBox>(*w, "Check4")->checkState(), Qt::PartiallyChecked);

    QVERIFY(w->LastRun().has_value());
    QCOMPARE(w->LastRun()->counters.copied_files, 3);
    QCOMPARE(Names(destination_), QStringList({"a_skin.jpg", "a_skin_1.jpg",
                                               "c_small.jpg", "e_skin.bmp"}));
    QCOMPARE(Get<QLineEdit>(*w, "Text1")->text(), destination_ + "/");
    QCOMPARE(Get<QLineEdit>(*w, "Text2")->text(), target_ + "/");
  }

  // Run from the keyboard: the focus, moved on while the controls are
  // locked, is back on 判定 after the run, so Enter runs again.
  void keyboardRunKeepsTheFocus() {
    QVERIFY(WritePicture(target_ + "/a.jpg", 200, 200, kSkin));
    auto w = Start(Settings());
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    auto* start = Get<QPushButton>(*w, "Command1");
    start->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), start);
    QSignalSpy finished(w.get(), &MainWindow::RunFinished);
    QTest::keyClick(start, Qt::Key_Return);
    QVERIFY(finished.wait(kRunTimeoutMs));
    QCOMPARE(QApplication::focusWidget(), start);
  }

  void pressRefusals() {
    // Checks before the lock show their boxes from the window's own thread
    // and leave the window idle.
    RunSettings s = Settings();
    s.destination_folder.clear();
    auto w = Start(s);
    QTest::mouseClick(Get<QPushButton>(*w, "Command1"), Qt::LeftButton);
    QCOMPARE(log_.boxes.size(), size_t{1});
    QCOMPARE(log_.boxes[0].text, QString("移動先フォルダを指定してください"));
    QVERIFY(!w->RunActive());

    // A missing destination: the Yes/No box carries the program's name.
    log_.boxes.clear();
    Get<QLineEdit>(*w, "Text1")->setText(dir_->path() + "/new");
    log_.answers = {false};
    QTest::mouseClick(Get<QPushButton>(*w, "Command1"), Qt::LeftButton);
    QCOMPARE(log_.boxes.size(), size_t{2});
    QCOMPARE(log_.boxes[0].kind, MessageRequest::Kind::kYesNo);
    // The program here is the test executable itself, so renaming the test target changes the
    // expected title.
    QCOMPARE(log_.boxes[0].title, QString("vesk_app_run_window_test"));
    QCOMPARE(
        log_.boxes[0].text,
        QString(
            "移動先フォルダが見つかりません。\r\nフォルダを作成しますか？"));
    QCOMPARE(log_.boxes[1].text, QString("移動先フォルダを指定してください"));
    QVERIFY(!QFileInfo::exists(dir_->path() + "/new"));
    // The leading space is part of the expected caption in this refused state; after a completed
    // run wholeRun expects the caption without it.
    QCOMPARE(w->windowTitle(), QString(" Vesk"));
  }

  void abortButton() {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
      QVERIFY(WritePicture(target_ + "/" + name, 200, 200, kSkin));
    }
    QVERIFY(CopyFile(target_ + "/a.jpg", destination_ + "/a.jpg"));
    RunSettings s = Settings();
    s.confirm_overwrite = 1;
    auto w = Start(s);
    bool first = true;
    WhenShown dialog("Form2", [&](QWidget* form2) {
      if (first) {
        // Pressed while the first picture waits for its answer, so the abort is already noted when
        // that picture is finished. The direct call that follows reaches the handler even if the
        // first press has disabled the button.
        QTest::mouseClick(Get<QPushButton>(*w, "Command5"), Qt::LeftButton);
        w->Command5_Click();  // twice is the same as once
        first = false;
      }
      Get<QPushButton>(*form2, "Command1")->click();
    });
    QVERIFY(RunThrough(*w));
    // The picture in hand is finished; the run ends at the next one.
    QVERIFY(w->LastRun()->stopped);
    // The name of b.jpg was shown before the run noticed the abort, but the progress had not moved
    // on, so the two labels disagree: entry two, progress 1/3.
    QCOMPARE(Get<QLabel>(*w, "Label14")->text(), QString("1/3"));
    QCOMPARE(Get<QLabel>(*w, "Label13")->text(), QString("b.jpg"));
    const auto summaries = SummaryBoxes();
    QCOMPARE(summaries.size(), size_t{1});
    // The overwritten a.jpg counts both as copied and as overwritten, hence 1 and 1. The second
    // run below overwrites it again and copies the other two, giving 3 and 1.
    QVERIFY(summaries[0].text.startsWith(Summary(3, 1, 1, 0, 1, 0, 0, 0)));
    QCOMPARE(Names(destination_), QStringList({"a.jpg"}));
    QVERIFY(!Get<QPushButton>(*w, "Command5")->isEnabled());
    QVERIFY(Get<QPushButton>(*w, "Command1")->isEnabled());

    // The next press starts from zero counters.
    log_.boxes.clear();
    QVERIFY(RunThrough(*w));
    QVERIFY(
        SummaryBoxes().at(0).text.startsWith(Summary(3, 3, 1, 0, 3, 0, 0, 0)));
  }

  void overwriteDialog_data() {
    // Holds either the object name of the button to click or one of the words "close", "enter" and
    // "tab enter", which overwriteDialog handles as separate cases.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("overwritten");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("上書き") << "Command1" << 1 << QStringList{"p.jpg"};
    QTest::newRow("リネーム")
        << "Command2" << 0 << QStringList{"p.jpg", "p_1.jpg"};
    QTest::newRow("close box") << "close" << 1 << QStringList{"p.jpg"};
    QTest::newRow("Enter") << "enter" << 1 << QStringList{"p.jpg"};
    // Enter presses the button that has the focus, not a default button.
    QTest::newRow("Tab, Enter")
        << "tab enter" << 0 << QStringList{"p.jpg", "p_1.jpg"};
  }

  void overwriteDialog() {
    QFETCH(QString, answer);
    QFETCH(int, overwritten);
    QFETCH(QStringList, names);
    QVERIFY(WritePicture(target_ + "/p.jpg", 300, 200, kSkin));
    QVERIFY(CopyFile(target_ + "/p.jpg", destination_ + "/p.jpg"));
    RunSettings s = Settings();
    s.confirm_overwrite = 1;
    auto w = Start(s);

    QString caption;
    QSize size;
    QRect left, right;
    bool pictures = false;
    QString focus;
    bool escape_kept_open = false;
    int centre_dx = 0, centre_dy = 0;
    QStringList strip;
    WhenShown dialog("Form2", [&](QWidget* form2) {
      caption = form2->windowTitle();
      for (const char* name :
           {"Heading1", "Name1", "Size1", "Heading2", "Name2", "Size2"}) {
        strip << Get<QLabel>(*form2, name)->text();
      }
      for (const char* name : {"Folder1", "Folder2", "Date1", "Date2"}) {
        strip << Get<QLabel>(*form2, name)->toolTip();
      }
      size = form2->size();
      left = Get<QLabel>(*form2, "Image1")->geometry();
      right = Get<QLabel>(*form2, "Image2")->geometry();
      pictures = !Get<QLabel>(*form2, "Image1")->pixmap().isNull() &&
                 !Get<QLabel>(*form2, "Image2")->pixmap().isNull();
      // The dialog's own focus: what takes the keys once it is active.
      focus = form2->focusWidget() != nullptr
                  ? form2->focusWidget()->objectName()
                  : QString();
      const QPoint centre = w->frameGeometry().center();
      centre_dx = form2->frameGeometry().center().x() - centre.x();
      centre_dy = form2->frameGeometry().center().y() - centre.y();
      QTest::keyClick(form2, Qt::Key_Escape);
      escape_kept_open = form2->isVisible();
      if (answer == "close") {
        form2->close();
      } else if (answer == "enter") {
        QTest::keyClick(form2->focusWidget(), Qt::Key_Return);
      } else if (answer == "tab enter") {
        QTest::keyClick(form2, Qt::Key_Tab);
        QTest::keyClick(form2->focusWidget(), Qt::Key_Return);
      } else {
        QTest::mouseClick(Get<QPushButton>(*form2, answer), Qt::LeftButton);
      }
    });
    QVERIFY(RunThrough(*w));
    QCOMPARE(dialog.Times(), 1);
    QCOMPARE(caption, QString("Vesk上書き確認"));
    QCOMPARE(size, QSize(281, 306));
    QCOMPARE(left, QRect(8, 8, 129, 129));
    QCOMPARE(right, QRect(144, 8, 129, 129));
    QVERIFY(pictures);
    // Below each picture, which file it is: the source on the left.
    const QLocale locale;
    const QString bytes =
        locale.formattedDataSize(QFileInfo(target_ + "/p.jpg").size(), 1,
                                 QLocale::DataSizeTraditionalFormat);
    const auto date = [&](const QString& path) {
      return locale.toString(QFileInfo(path).lastModified(),
                             QLocale::ShortFormat);
    };
    QCOMPARE(strip,
             QStringList(
                 {"コピー元", "p.jpg", "300 × 200・" + bytes, "移動先", "p.jpg",
                  "300 × 200・" + bytes, QDir::toNativeSeparators(target_),
                  QDir::toNativeSeparators(destination_),
                  date(target_ + "/p.jpg"), date(destination_ + "/p.jpg")}));
    QCOMPARE(focus, QString("Command1"));
    QVERIFY(escape_kept_open);
    QVERIFY(std::abs(centre_dx) <= 1 && std::abs(centre_dy) <= 1);
    QCOMPARE(w->LastRun()->counters.overwritten_files, overwritten);
    QCOMPARE(w->LastRun()->counters.copied_files, 1);
    QCOMPARE(Names(destination_), names);
  }

  // 「以降も同じ処理をする」: twenty identical files, one answer. The
  // answer holds for the rest of that run only.
  void answerForTheRest_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<int>("overwritten");
    QTest::addColumn<int>("names");  // in the destination after the run
    QTest::newRow("ticked, 上書き") << "tick Command1" << 1 << 20 << 20;
    QTest::newRow("ticked, リネーム") << "tick Command2" << 1 << 0 << 40;
    QTest::newRow("ticked, close box") << "tick close" << 1 << 20 << 20;
    // Tab reaches the box after the buttons; Space ticks it.
    QTest::newRow("keys: Tab Tab Space Shift+Tab Enter")
        << "keys" << 1 << 0 << 40;
    QTest::newRow("not ticked") << "Command1" << 20 << 20 << 20;
  }

  void answerForTheRest() {
    QFETCH(QString, answer);
    QFETCH(int, dialogs);
    QFETCH(int, overwritten);
    QFETCH(int, names);
    QVERIFY(WritePicture(target_ + "/p00.jpg", 300, 200, kSkin));
    QVERIFY(CopyFile(target_ + "/p00.jpg", destination_ + "/p00.jpg"));
    for (int i = 1; i < 20; ++i) {
      const QString name = QString("/p%1.jpg").arg(i, 2, 10, QChar('0'));
      QVERIFY(CopyFile(target_ + "/p00.jpg", target_ + name));
      QVERIFY(CopyFile(target_ + "/p00.jpg", destination_ + name));
    }
    RunSettings s = Settings();
    s.confirm_overwrite = 1;
    auto w = Start(s);
    QString focus_after_tabs;
    WhenShown dialog("Form2", [&](QWidget* form2) {
      auto* box = Get<QCheckBox>(*form2, "Check1");
      if (answer == "keys") {
        QTest::keyClick(form2->focusWidget(), Qt::Key_Tab);
        QTest::keyClick(form2->focusWidget(), Qt::Key_Tab);
        focus_after_tabs = form2->focusWidget()->objectName();
        QTest::keyClick(form2->focusWidget(), Qt::Key_Space);
        QTest::keyClick(form2->focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(form2->focusWidget(), Qt::Key_Return);
        return;
      }
      QVERIFY(!box->isChecked());
      QString button = answer;
      if (answer.startsWith("tick ")) {
        box->click();
        button = answer.mid(5);
      }
      if (button == "close") {
        form2->close();
      } else {
        Get<QPushButton>(*form2, button)->click();
      }
    });
    QVERIFY(RunThrough(*w));
    QCOMPARE(dialog.Times(), dialogs);
    if (answer == "keys") QCOMPARE(focus_after_tabs, QString("Check1"));
    QCOMPARE(w->LastRun()->counters.copied_files, 20);
    QCOMPARE(w->LastRun()->counters.overwritten_files, overwritten);
    QCOMPARE(Names(destination_).size(), names);

    // The next run asks again.
    for (const QString& name : Names(destination_)) {
      if (name.contains('_')) QVERIFY(QFile::remove(destination_ + "/" + name));
    }
    QVERIFY(RunThrough(*w));
    QCOMPARE(dialog.Times(), dialogs == 1 ? 2 : 40);
  }

  void closeGuard_data() {
    QTest::addColumn<bool>("stop");
    QTest::newRow("during a run") << false;
    QTest::newRow("while stopping") << true;
  }

  void closeGuard() {
    QFETCH(bool, stop);
    for (const char* name : {"a.jpg", "b.jpg"}) {
      QVERIFY(WritePicture(target_ + "/" + name, 200, 200, kSkin));
    }
    QVERIFY(CopyFile(target_ + "/a.jpg", destination_ + "/a.jpg"));
    RunSettings s = Settings();
    s.confirm_overwrite = 1;
    auto w = Start(s);
    Get<QScrollBar>(*w, "HScroll2")->setValue(7);

    bool visible_after_close = false;
    bool store_written_during_run = true;
    WhenShown dialog("Form2", [&](QWidget* form2) {
      if (stop) {
        QTest::mouseClick(Get<QPushButton>(*w, "Command5"), Qt::LeftButton);
      }
      w->close();
      QTest::mouseClick(Get<QPushButton>(*w, "Command3"), Qt::LeftButton);
      // A second press while the run goes on starts nothing.
      w->Command1_Click();
      visible_after_close = w->isVisible();
      store_written_during_run = store_->Exists();
      Get<QPushButton>(*form2, "Command1")->click();
    });
    QVERIFY(RunThrough(*w));
    QVERIFY(visible_after_close);
    QVERIFY(!store_written_during_run);
    QCOMPARE(SummaryBoxes().size(), size_t{1});
    if (stop) {
      // The close waited for the run, its summary included, then went ahead.
      QTRY_VERIFY(!w->isVisible());
      QVERIFY(store_->Exists());
      QCOMPARE(StoreFolder::Read("Determine Level"), QString("7"));
      QVERIFY(w->LastRun()->stopped);
    } else {
      // A refused close is forgotten: the window stays after the run, and
      // after all the run's end set in motion.
      vesk::testing::FlushEvents();
      QVERIFY(w->isVisible());
      QVERIFY(!store_->Exists());
      QCOMPARE(Names(destination_), QStringList({"a.jpg", "b.jpg"}));
      // Idle again: now the close is accepted.
      QVERIFY(w->close());
      QVERIFY(store_->Exists());
    }
  }

  void displayUpdatesFromAnotherThread() {
    // A run far faster than the screen: the window takes the updates over
    // when it can, and the last ones it shows are the last ones sent.
    auto w = Start(Settings());
    constexpr int kUpdates = 20000;
    std::thread run([&] {
      vesk::RunHost& host = w->RunThreadHost();
      vesk::RunProgress progress;
      progress.total_files = kUpdates;
      for (int i = 1; i <= kUpdates; ++i) {
        progress.entries = progress.pictures = i;
        progress.name = "entry" + std::to_string(i);
        progress.at_picture = false;
        host.ProgressMade(progress);
        progress.at_picture = true;
        host.ProgressMade(progress);
      }
      vesk::Preview preview;
      preview.width = 2;
      preview.height = 1;
      preview.rgb = {255, 0, 0, 0, 0, 255};
      host.PreviewReady(preview);
    });
    run.join();
    QTRY_COMPARE(Get<QLabel>(*w, "Label13")->text(),
                 QString("entry%1").arg(kUpdates));
    QTRY_COMPARE(Get<QLabel>(*w, "Label14")->text(),
                 QString("%1/%1").arg(kUpdates));
    QTRY_VERIFY(!Get<QLabel>(*w, "Image1")->pixmap().isNull());
    const QImage shown = Get<QLabel>(*w, "Image1")->pixmap().toImage();
    QCOMPARE(shown.size(), QSize(2, 1));
    QCOMPARE(shown.pixelColor(0, 0), QColor(255, 0, 0));
    QCOMPARE(shown.pixelColor(1, 0), QColor(0, 0, 255));
  }

  void greyedCheckBoxLeavesItsScrollBarsLocked_data() {
    QTest::addColumn<QString>("check");
    QTest::addColumn<QStringList>("greyed");
    QTest::newRow("Check1")
        << "Check1" << QStringList{"HScroll1", "HScroll2", "HScroll3"};
    QTest::newRow("Check3") << "Check3" << QStringList{"HScroll5"};
    QTest::newRow("Check4") << "Check4" << QStringList{"HScroll4"};
  }

  void greyedCheckBoxLeavesItsScrollBarsLocked() {
    QFETCH(QString, check);
    QFETCH(QStringList, greyed);
    QVERIFY(WritePicture(target_ + "/a.jpg", 200, 200, kSkin));
    auto w = Start(Settings());
    Get<vesk::CheckBox>(*w, check)->SetValue(2);
    QVERIFY(RunThrough(*w));
    QStringList unlocked = kLockSet;
    for (const QString& bar : greyed) unlocked.removeAll(bar);
    // The check boxes themselves come back whatever their value.
    QCOMPARE(Take(*w).enabled_of_lock_set, unlocked);
  }

  void pressDuringTheChecksStartsNothing() {
    // The checks let the window handle its pending events once; a second
    // press handled there must not start a run inside the first.
    QVERIFY(WritePicture(target_ + "/a.jpg", 200, 200, kSkin));
    auto w = Start(Settings());
    QTimer::singleShot(0, w.get(), [&] { w->Command1_Click(); });
    QVERIFY(RunThrough(*w));
    vesk::testing::FlushEvents();  // a second run would have begun by now
    QCOMPARE(SummaryBoxes().size(), size_t{1});
    QVERIFY(!w->RunActive());
  }

  void problemBoxes() {
    // A problem the user must see is a box with the stop icon; a silent one
    // (no loadable picture) shows nothing.
    auto w = Start(Settings());
    vesk::RunProblem shown;
    shown.path = "/photos/a.jpg";
    shown.failure = {vesk::err::kDiskFull, "No space left on device"};
    w->ProblemMet(shown);
    vesk::RunProblem silent = shown;
    silent.failure.number = vesk::err::kNoPicture;
    w->ProblemMet(silent);
    QCOMPARE(log_.boxes.size(), size_t{1});
    QCOMPARE(log_.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(log_.boxes[0].title, QString("Vesk"));
    QCOMPARE(log_.boxes[0].text,
             QString("/photos/a.jpgにて未対応のエラーが発生しました。\r\n"
                     "このファイルを無視して処理を続行します。Error №61"));
  }

  void lockedFromThePressWhileTheListingIsHeld() {
    // A listing that takes its time: the window is locked from the moment
    // the checks pass, a click on a check box changes nothing, the abort
    // button works, and the unlock follows the values of the press.
    for (const char* name : {"a.jpg", "b.jpg"}) {
      QVERIFY(WritePicture(target_ + "/" + name, 200, 200, kSkin));
    }
    RunSettings s = Settings();
    s.banner_check = 0;  // its scroll bar stays locked after the run
    auto w = Start(s);
    std::atomic<bool> release{false};
    w->SetRunExecutor([&](const vesk::PreparedRun& run, vesk::RunHost& host,
                          const vesk::RunOptions& options,
                          const std::atomic<bool>& stop) {
      host.StateChanged(vesk::RunState::kListing);
      while (!release)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return vesk::ExecuteRun(run, host, options, stop);
    });
    QSignalSpy finished(w.get(), &MainWindow::RunFinished);
    QTest::mouseClick(Get<QPushButton>(*w, "Command1"), Qt::LeftButton);
    QTRY_COMPARE(w->windowTitle(), QString("Now. Dir counting..."));
    const Snapshot held = Take(*w);
    QCOMPARE(held.enabled_of_lock_set, QStringList());
    QVERIFY(held.abort_enabled);
    QTest::mouseClick(Get<QCheckBox>(*w, "Check2"), Qt::LeftButton);
    QTest::mouseClick(Get<QCheckBox>(*w, "Check3"), Qt::LeftButton);
    QCOMPARE(Get<vesk::CheckBox>(*w, "Check2")->Value(), 0);
    QCOMPARE(Get<vesk::CheckBox>(*w, "Check3")->Value(), 0);
    QTest::mouseClick(Get<QPushButton>(*w, "Command5"), Qt::LeftButton);
    release = true;
    QVERIFY(finished.wait(kRunTimeoutMs));

    // The stop ended the run before its first picture, through the summary.
    QVERIFY(w->LastRun()->stopped);
    QCOMPARE(w->LastRun()->counters.total_files, 2);
    QCOMPARE(w->LastRun()->counters.copied_files, 0);
    QCOMPARE(SummaryBoxes().size(), size_t{1});
    QStringList unlocked = kLockSet;
    unlocked.removeAll("HScroll5");
    QCOMPARE(Take(*w).enabled_of_lock_set, unlocked);
    QVERIFY(!Get<QPushButton>(*w, "Command5")->isEnabled());
    QCOMPARE(Names(destination_), QStringList());
  }

  void helpDuringRun() {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
      QVERIFY(WritePicture(target_ + "/" + name, 200, 200, kSkin));
    }
    QVERIFY(CopyFile(target_ + "/a.jpg", destination_ + "/a.jpg"));
    QTemporaryDir program;
    QFile help(program.path() + "/veskhelp.chm");
    QVERIFY(help.open(QIODevice::WriteOnly));
    help.close();
    RunSettings s = Settings();
    s.confirm_overwrite = 1;
    auto w = Start(s);
    w->SetProgramFolder(program.path());
    int opened = 0;
    w->SetUrlOpener([&](const QUrl&) {
      ++opened;
      return false;  // no viewer: a message, and the run goes on
    });
    WhenShown dialog("Form2", [&](QWidget* form2) {
      QTest::mouseClick(Get<QPushButton>(*w, "Command7"), Qt::LeftButton);
      Get<QPushButton>(*form2, "Command1")->click();
    });
    QVERIFY(RunThrough(*w));
    QCOMPARE(opened, 1);
    // No viewer: the pages open in the program's own help window, and the
    // run goes on to its summary, the only box.
    const auto* window = w->findChild<vesk::HelpWindow*>();
    QVERIFY(window != nullptr && window->isVisible());
    QCOMPARE(log_.boxes.size(), size_t{1});
    QVERIFY(
        SummaryBoxes().at(0).text.startsWith(Summary(3, 3, 1, 0, 3, 0, 0, 0)));
  }
};

QTEST_MAIN(RunWindowTest)
#include "run_window_test.moc"
