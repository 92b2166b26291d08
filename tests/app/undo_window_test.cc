// Ctrl+Z in the window: after a run that deleted its sources, answered Yes,
// the tree is as it was, and the box counts the copies removed, not the
// folder the press made; answered No, nothing changes; with no run to take
// back, the window says so; in a text box with typing to take back, Ctrl+Z
// takes back the typing.
#include <fcntl.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <map>

#include "test_support.h"

using vesk::MainWindow;
using vesk::MessageRequest;
using vesk::RunSettings;
using vesk::testing::kBlue;
using vesk::testing::kSkin;
using vesk::testing::MessageLog;
using vesk::testing::StoreFolder;
using vesk::testing::WritePicture;

namespace {

constexpr int kTimeoutMs = 20000;

// Every file under `folder` with its bytes and modification time.
std::map<QString, std::pair<QByteArray, qint64>> Tree(const QString& folder) {
  std::map<QString, std::pair<QByteArray, qint64>> tree;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    tree[path] = {file.readAll(),
                  it.fileInfo().lastModified().toMSecsSinceEpoch()};
  }
  return tree;
}

}  // namespace

class UndoWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<StoreFolder> store_;
  std::unique_ptr<QTemporaryDir> dir_;
  MessageLog log_;
  QString target_;
  QString destination_;

  std::unique_ptr<MainWindow> Start() {
    auto w = std::make_unique<MainWindow>();
    w->SetMessageHook(log_.Hook());
    w->StartUp();
    RunSettings s;
    s.destination_folder = destination_.toStdString();
    s.target_folder = target_.toStdString();
    s.delete_source = 1;
    w->ApplySettings(s);
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w.get())) qFatal("window not active");
    return w;
  }

  static bool RunThrough(MainWindow& w) {
    QSignalSpy finished(&w, &MainWindow::RunFinished);
    w.findChild<QPushButton*>("Command1")->click();
    return finished.wait(kTimeoutMs);
  }

  // Ctrl+Z where the focus is; true when an undo ran and ended, false when
  // none began. Every Ctrl+Z that reaches the window ends in a box (the
  // offer, or that there is nothing to take back), an undo's thread starts
  // as soon as its offer is answered, and it is joined only at its end: a
  // box shown, no undo active and none ended, none began.
  bool PressCtrlZ(MainWindow& w) const {
    QSignalSpy finished(&w, &MainWindow::UndoFinished);
    const size_t boxes = log_.boxes.size();
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : &w, Qt::Key_Z,
                    Qt::ControlModifier);
    if (!QTest::qWaitFor([&] { return log_.boxes.size() > boxes; },
                         kTimeoutMs)) {
      return false;
    }
    vesk::testing::FlushEvents();
    if (finished.count() == 0 && !w.RunActive()) return false;
    return finished.count() > 0 || finished.wait(kTimeoutMs);
  }

 private slots:
  void init() {
    store_ = std::make_unique<StoreFolder>();
    dir_ = std::make_unique<QTemporaryDir>();
    qputenv("XDG_STATE_HOME", (dir_->path() + "/state").toLocal8Bit());
    log_ = MessageLog();
    target_ = dir_->path() + "/in";
    destination_ = dir_->path() + "/out";
    QVERIFY(QDir().mkpath(target_ + "/sub"));
    QVERIFY(QDir().mkpath(destination_));
    QVERIFY(WritePicture(target_ + "/a.jpg", 200, 200, kSkin));
    QVERIFY(WritePicture(target_ + "/sub/a.jpg", 210, 200, kSkin));
    QVERIFY(WritePicture(target_ + "/blue.bmp", 200, 200, kBlue));
  }

  void ctrlZAnsweredYesRestoresTheTree() {
    const auto in_before = Tree(target_);
    const auto out_before = Tree(destination_);
    auto w = Start();
    QVERIFY(RunThrough(*w));
    QVERIFY(!QFile::exists(target_ + "/a.jpg"));
    QVERIFY(QFile::exists(destination_ + "/a_1.jpg"));
    log_.boxes.clear();

    log_.answers = {true};
    // The window is unlocked again by the time the undo's box comes.
    bool locked = false;
    log_.on_box = [&](const MessageRequest& box) {
      if (box.kind == MessageRequest::Kind::kOk) {
        locked = !w->findChild<QPushButton*>("Command1")->isEnabled();
      }
    };
    QVERIFY(PressCtrlZ(*w));
    QCOMPARE(log_.boxes.size(), size_t{2});
    const MessageRequest& offer = log_.boxes[0];
    QCOMPARE(offer.kind, MessageRequest::Kind::kYesNo);
    QVERIFY2(offer.text.startsWith(
                 "直前の処理を取り消して、ファイルを元に戻しますか？"),
             qPrintable(offer.text));
    QVERIFY2(offer.text.contains("コピー 2 件（うち上書き 0 件）、削除 2 件"),
             qPrintable(offer.text));
    const MessageRequest& done = log_.boxes[1];
    QVERIFY2(
        done.text.startsWith("処理の取り消しが終了しました。\r\n\r\n"
                             "元に戻したファイル\t2\r\n削除したコピー\t2\r\n"
                             "残したファイル\t0"),
        qPrintable(done.text));
    QVERIFY(!locked);  // the box comes after the unlock
    QCOMPARE(Tree(target_), in_before);
    QCOMPARE(Tree(destination_), out_before);
    QVERIFY(w->findChild<QPushButton*>("Command1")->isEnabled());

    // Nothing is left to take back.
    log_.boxes.clear();
    QVERIFY(!PressCtrlZ(*w));
    QCOMPARE(log_.boxes.size(), size_t{1});
    QCOMPARE(log_.boxes[0].text, QString("取り消せる処理はありません。"));
  }

  void ctrlZAfterAPressThatMadeTheDestinationCountsOnlyTheCopies() {
    QVERIFY(QDir(destination_).removeRecursively());
    auto w = Start();
    log_.answers = {true};  // the press offers to make the destination
    QVERIFY(RunThrough(*w));
    QVERIFY(QFile::exists(destination_ + "/a_1.jpg"));
    log_.boxes.clear();

    log_.answers = {true};
    QVERIFY(PressCtrlZ(*w));
    QCOMPARE(log_.boxes.size(), size_t{2});
    QVERIFY2(log_.boxes[0].text.contains("コピー 2 件"),
             qPrintable(log_.boxes[0].text));
    // The folder went too, but the box counts the copies it offered.
    QVERIFY2(log_.boxes[1].text.contains(
                 "元に戻したファイル\t2\r\n削除したコピー\t2\r\n"
                 "残したファイル\t0"),
             qPrintable(log_.boxes[1].text));
    QVERIFY(!QDir(destination_).exists());
  }

  void ctrlZAnsweredNoChangesNothing() {
    auto w = Start();
    QVERIFY(RunThrough(*w));
    const auto in_after = Tree(target_);
    const auto out_after = Tree(destination_);
    log_.boxes.clear();
    log_.answers = {false};
    QVERIFY(!PressCtrlZ(*w));
    QCOMPARE(log_.boxes.size(), size_t{1});
    QCOMPARE(log_.boxes[0].kind, MessageRequest::Kind::kYesNo);
    QCOMPARE(Tree(target_), in_after);
    QCOMPARE(Tree(destination_), out_after);
  }

  void ctrlZInATextBoxTakesBackTheTyping() {
    auto w = Start();
    QVERIFY(RunThrough(*w));
    log_.boxes.clear();
    auto* box = w->findChild<QLineEdit*>("Text2");
    box->setFocus();
    const QString before = box->text();
    QTest::keyClicks(box, "x");
    QCOMPARE(box->text(), before + "x");
    // Every Ctrl+Z the window takes ends in UndoAsked: counted from here, the
    // one the box took must not have started a listing.
    QSignalSpy asked(w.get(), &MainWindow::UndoAsked);
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(box->text(), before);
    // With nothing left to take back in the box, the run's undo is offered.
    log_.answers = {false};
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(asked.wait(kTimeoutMs));
    vesk::testing::FlushEvents();
    QCOMPARE(asked.count(), 1);
    QCOMPARE(log_.boxes.size(), size_t{1});
    QCOMPARE(log_.boxes[0].kind, MessageRequest::Kind::kYesNo);
  }

  // The offer counts as the run's summary counts, an overwrite of an
  // identical file among the copies, and gives the start in the user's
  // locale, not as the journal's ISO text.
  void theOfferCountsAsTheSummaryAndDatesInTheLocale() {
    QVERIFY(QFile::copy(target_ + "/a.jpg", destination_ + "/a.jpg"));
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    auto w = Start();
    QVERIFY(RunThrough(*w));
    QVERIFY(w->LastRun());
    const vesk::RunCounters& c = w->LastRun()->counters;
    QCOMPARE(c.overwritten_files, 1);
    log_.boxes.clear();
    log_.answers = {false};
    QVERIFY(!PressCtrlZ(*w));
    QLocale::setDefault(before);
    QCOMPARE(log_.boxes.size(), size_t{1});
    const QString& offer = log_.boxes[0].text;
    QVERIFY2(
        offer.contains(QString("コピー %1 件（うち上書き %2 件）、削除 2 件")
                           .arg(c.copied_files)
                           .arg(c.overwritten_files)),
        qPrintable(offer));
    QVERIFY2(!offer.contains(QRegularExpression("\\d{4}-\\d\\d-\\d\\dT")),
             qPrintable(offer));
    const QDate today = QDate::currentDate();
    const QString month =
        QLocale(QLocale::English).monthName(today.month(), QLocale::LongFormat);
    QVERIFY2(
        offer.contains(month) && offer.contains(QString::number(today.year())),
        qPrintable(offer));
  }

  // A run still going (its journal locked by its writer, here this test):
  // Ctrl+Z says so, and offers no older run.
  void ctrlZWhileARunGoesSaysSo() {
    auto w = Start();
    QVERIFY(RunThrough(*w));
    const QString runs = dir_->path() + "/state/vesk/runs";
    QFile going(runs + "/99990101-000000.jsonl");
    QVERIFY(going.open(QIODevice::WriteOnly));
    going.write(QString("{\"vesk_journal\":1,\"op\":\"start\",\"kind\":"
                        "\"run\",\"started_unix\":%1}\n")
                    .arg(QDateTime::currentSecsSinceEpoch() + 60)
                    .toUtf8());
    going.flush();
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    QCOMPARE(::fcntl(going.handle(), F_OFD_SETLK, &lock), 0);
    log_.boxes.clear();
    QVERIFY(!PressCtrlZ(*w));
    QCOMPARE(log_.boxes.size(), size_t{1});
    QCOMPARE(
        log_.boxes[0].text,
        QString(
            "直前の処理はまだ実行中です。終了してから取り消してください。"));
    // Once it has gone (killed before its first change: no end's line,
    // the lock let go), the run before it is offered.
    going.close();
    log_.boxes.clear();
    log_.answers = {false};
    QVERIFY(!PressCtrlZ(*w));
    QCOMPARE(log_.boxes.size(), size_t{1});
    QCOMPARE(log_.boxes[0].kind, MessageRequest::Kind::kYesNo);
  }
};

QTEST_MAIN(UndoWindowTest)
#include "undo_window_test.moc"
