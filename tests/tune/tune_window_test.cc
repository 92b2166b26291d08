// The tuning window in-process without a display: a pass over a small tree,
// the verdicts as the levels move, a new pass for another grid step, the
// cancel button, marks, the search and 設定を保存 end to end, the window on
// a screen smaller than its columns, and the window's language.
#include "tune/tune_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "i18n/language.h"
#include "run/load_and_judge.h"
#include "settings/stored_settings.h"
#include "tests/support/widget_lookup.h"
#include "tune/picture_model.h"
#include "tune_test_support.h"
#include "widgets/hand_back.h"

using vesk::ClassifySettings;
using vesk::LoadAndJudge;
using vesk::PictureOutcome;
using vesk::testing::Get;
using vesk::tune::JudgedList;
using vesk::tune::Mark;
using vesk::tune::PictureModel;
using vesk::tune::Shown;
using vesk::tune::TuneWindow;
using vesk::tune::VerdictCounts;

namespace {

// The verdict the run would give, as the grid shows it.
Shown PlainShown(const PictureOutcome& o) {
  if (!o.classification) return Shown::kError;
  switch (o.classification->verdict) {
    case vesk::Verdict::kBanner:
      return Shown::kBanner;
    case vesk::Verdict::kThumbnail:
      return Shown::kThumbnail;
    case vesk::Verdict::kUnchecked:
      return Shown::kUnchecked;
    case vesk::Verdict::kSkin:
      return Shown::kSkin;
    case vesk::Verdict::kNonSkin:
      return Shown::kNonSkin;
  }
  return Shown::kPending;
}

// The catalogue of a locale's language, installed as the program's main
// installs it, for as long as the scope lasts.
class LanguageScope {
 public:
  explicit LanguageScope(const QLocale& locale) {
    loaded_ = vesk::LoadCatalogue(vesk::LanguageFor(locale), translator_);
    if (loaded_) QCoreApplication::installTranslator(&translator_);
  }
  ~LanguageScope() {
    if (loaded_) QCoreApplication::removeTranslator(&translator_);
  }
  bool Loaded() const { return loaded_; }

 private:
  QTranslator translator_;
  bool loaded_ = false;
};

// The captions of `window` whose text is wider than the room their control
// gives it, measured with the control's font.
QStringList CutCaptions(QWidget& window) {
  QStringList cut;
  for (QWidget* control : window.findChildren<QWidget*>()) {
    if (!control->isVisibleTo(&window)) continue;
    QString text;
    int room = 0;
    if (auto* label = qobject_cast<QLabel*>(control)) {
      if (label->wordWrap()) continue;
      text = label->text();
      room = label->contentsRect().width();
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = button->text();
      text = button->text();
      room = button->style()
                 ->subElementRect(qobject_cast<QCheckBox*>(button)
                                      ? QStyle::SE_CheckBoxContents
                                      : QStyle::SE_PushButtonContents,
                                  &option, button)
                 .width();
    } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
      text = group->title();
      room = group->width() - 16;  // the frame's inset on both sides
    } else {
      continue;
    }
    const int needed = control->fontMetrics().horizontalAdvance(text);
    if (!text.isEmpty() && needed > room) {
      cut << QStringLiteral("%1 \"%2\": %3 px in %4")
                 .arg(control->objectName(), text)
                 .arg(needed)
                 .arg(room);
    }
  }
  return cut;
}

// The texts of `window` that hold Japanese letters: its title, and every
// caption, tool tip and list item of its controls.
QStringList JapaneseTexts(QWidget& window) {
  QStringList texts = {window.windowTitle()};
  for (QWidget* control : window.findChildren<QWidget*>()) {
    texts << control->toolTip();
    if (auto* label = qobject_cast<QLabel*>(control)) texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      texts << button->text();
    }
    if (auto* group = qobject_cast<QGroupBox*>(control)) {
      texts << group->title();
    }
    if (auto* box = qobject_cast<QComboBox*>(control)) {
      for (int i = 0; i < box->count(); ++i) texts << box->itemText(i);
    }
  }
  QStringList japanese;
  for (const QString& text : texts) {
    for (const QChar c : text) {
      // Kana, ideographs, their punctuation and the full- and half-width
      // forms.
      if ((c.unicode() >= 0x3000 && c.unicode() <= 0x9fff) ||
          (c.unicode() >= 0xff00 && c.unicode() <= 0xffef)) {
        japanese << text;
        break;
      }
    }
  }
  return japanese;
}

}  // namespace

class TuneWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<QTemporaryDir> tree_;
  int total_files_ = 0;

  void MakeTree() {
    tree_ = std::make_unique<QTemporaryDir>();
    const QDir root(tree_->path());
    QVERIFY(root.mkpath(QStringLiteral("sub/deeper")));
    using vesk::testing::WritePlain;
    using vesk::testing::WriteWarmGradient;
    QVERIFY(WriteWarmGradient(root.filePath("a.jpg"), 320, 240, 0));
    QVERIFY(WriteWarmGradient(root.filePath("B.JPG"), 300, 260, 15));
    QVERIFY(WriteWarmGradient(root.filePath("c.bmp"), 257, 199, 30));
    QVERIFY(
        WritePlain(root.filePath("blue.jpg"), 200, 150, QColor(40, 60, 200)));
    QVERIFY(WritePlain(root.filePath("skin.jpeg"), 220, 160,
                       QColor(220, 170, 130)));
    QVERIFY(WriteWarmGradient(root.filePath("thumb.jpg"), 80, 80, 5));
    QVERIFY(WriteWarmGradient(root.filePath("banner.jpg"), 600, 100, 5));
    QVERIFY(WriteWarmGradient(root.filePath("sub/d.jpg"), 400, 300, 45));
    QVERIFY(WriteWarmGradient(root.filePath("sub/deeper/e.bmp"), 240, 180, 60));
    QFile broken(root.filePath(QStringLiteral("sub/broken.jpg")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("no picture");
    broken.close();
    QFile text(root.filePath(QStringLiteral("notes.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture name");
    text.close();
    total_files_ = 11;
  }

  std::unique_ptr<TuneWindow> OpenTree(int jobs = 0, bool store_used = true) {
    auto window = std::make_unique<TuneWindow>();
    window->SetJobs(jobs);
    window->SetTallyStoreUsed(store_used);
    window->SetMessageHook([](const vesk::MessageRequest&) { return false; });
    QSignalSpy finished(window.get(), &TuneWindow::PassFinished);
    window->StartUp(tree_->path());
    if (!finished.wait(30000)) qFatal("the pass did not end");
    return window;
  }

  // Every picture's verdict and share, and the counts, as LoadAndJudge
  // gives them at `settings`.
  void CompareWithPlain(const TuneWindow& window,
                        const ClassifySettings& settings) const {
    const JudgedList* list = window.List();
    QVERIFY(list != nullptr);
    VerdictCounts want;
    want.total_files = total_files_;
    for (int64_t i = 0; i < list->size(); ++i) {
      const PictureOutcome plain = LoadAndJudge(list->Path(i), settings);
      const Shown shown = PlainShown(plain);
      QCOMPARE(list->judgement(i).shown, shown);
      if (shown == Shown::kSkin || shown == Shown::kNonSkin) {
        QCOMPARE(int64_t{list->judgement(i).share_permille},
                 plain.classification->share_permille);
      }
      QCOMPARE(list->judgement(i).result,
               plain.classification && plain.classification->result);
      switch (shown) {
        case Shown::kSkin:
          ++want.skin_files;
          break;
        case Shown::kNonSkin:
          ++want.non_skin_files;
          break;
        case Shown::kThumbnail:
          ++want.thumbnails;
          break;
        case Shown::kBanner:
          ++want.banners;
          break;
        case Shown::kUnchecked:
          ++want.unchecked;
          break;
        case Shown::kError:
          ++want.error_files;
          break;
        case Shown::kPending:
          break;
      }
      // The badge the grid paints: the tool tip names the same verdict.
      const PictureModel& model = window.Model();
      const QString tip =
          model.data(model.index(model.RowOf(i), 0), Qt::ToolTipRole)
              .toString();
      QVERIFY2(tip.contains(vesk::tune::ShownText(shown)), qPrintable(tip));
    }
    QCOMPARE(list->counts(), want);
  }

  // Every picture's data as the pass gave it, in listing order, as a text
  // that shows where two passes differ.
  static QStringList DataTexts(const JudgedList& list) {
    QStringList texts;
    for (const vesk::tune::TunePicture& p : list.pictures()) {
      const vesk::tune::PictureData& d = p.data;
      QString text = QStringLiteral(
                         "%1 judged=%2 loaded=%3 %4x%5 bytes=%6 "
                         "step=%7 samples=%8 error=%9 skin=")
                         .arg(QString::fromStdString(p.name))
                         .arg(p.judged)
                         .arg(d.loaded)
                         .arg(d.width)
                         .arg(d.height)
                         .arg(d.file_bytes)
                         .arg(d.accuracy_level)
                         .arg(d.samples)
                         .arg(d.load_error ? d.load_error->number : 0);
      for (const int64_t n : d.skin) text += QString::number(n) + ',';
      texts << text;
    }
    return texts;
  }

  QStringList CountTexts(TuneWindow& window) {
    QStringList texts;
    for (int i = 0; i < 7; ++i) {
      texts << Get<QLabel>(window, qPrintable(QStringLiteral("Count%1").arg(i)))
                   ->text();
    }
    return texts;
  }

 private slots:
  void init() {
    home_ = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", (home_->path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home_->path() + "/data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home_->path() + "/cache").toLocal8Bit());
    MakeTree();
  }

  void HandBackKeepsTheOrderAndWaits() {
    // Posts from a worker run on this thread in the order they were made,
    // and a wait returns only after its work, and all before it, has run
    // here; once closed, nothing more runs and a wait returns at once.
    vesk::HandBack back;
    std::vector<int> seen;
    int seen_when_asked = -1;
    bool on_this_thread = true;
    bool ran_after_close = false;
    std::thread worker([&] {
      for (int i = 0; i < 1000; ++i)
        back.Post([&seen, i] { seen.push_back(i); });
      back.Wait([&] {
        seen_when_asked = static_cast<int>(seen.size());
        on_this_thread = QThread::currentThread() == qApp->thread();
      });
      back.Close();
      back.Post([&] { ran_after_close = true; });
      back.Wait([&] { ran_after_close = true; });
    });
    while (seen_when_asked < 0) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    worker.join();
    QCoreApplication::processEvents();
    QCOMPARE(seen_when_asked, 1000);
    QVERIFY(on_this_thread);
    for (int i = 0; i < 1000; ++i) QCOMPARE(seen[static_cast<size_t>(i)], i);
    QVERIFY(!ran_after_close);
  }

  void GatheredCallTakesManyNudgesAtOnce() {
    // Thousands of nudges before this thread looks are one call that takes
    // everything gathered; a nudge after it brings a call of its own.
    vesk::HandBack back;
    std::mutex mutex;
    std::vector<int> gathered;
    std::vector<std::vector<int>> calls;
    vesk::GatheredCall call(back, 20, [&] {
      std::lock_guard lock(mutex);
      calls.push_back(std::move(gathered));
      gathered.clear();
    });
    const auto add = [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        {
          std::lock_guard lock(mutex);
          gathered.push_back(i);
        }
        call.Nudge();
      }
    };
    std::thread first([&] { add(0, 5000); });
    first.join();
    QTRY_COMPARE(calls.size(), size_t{1});
    QCOMPARE(calls[0].size(), size_t{5000});
    QCOMPARE(calls[0].back(), 4999);
    std::thread second([&] { add(5000, 5001); });
    second.join();
    QTRY_COMPARE(calls.size(), size_t{2});
    QCOMPARE(calls[1], std::vector<int>{5000});
    // On this thread the gathered is handed over at once when asked.
    add(6000, 6002);
    call.RunNow();
    QCOMPARE(calls.size(), size_t{3});
    QCOMPARE(calls[2], (std::vector<int>{6000, 6001}));
  }

  void PassEndsWithTheRightCounts() {
    auto window = OpenTree();
    QCOMPARE(window->List()->size(), 10);
    CompareWithPlain(*window, window->CurrentClassify());
    const VerdictCounts& c = window->List()->counts();
    QCOMPARE(c.pending, 0);
    QCOMPARE(c.error_files, 1);
    QCOMPARE(c.thumbnails, 1);
    QCOMPARE(c.banners, 1);
    QCOMPARE(CountTexts(*window),
             (QStringList{QString::number(total_files_), "1",
                          QString::number(c.skin_files),
                          QString::number(c.non_skin_files), "1", "1", "0"}));
    QCOMPARE(window->windowTitle(), QStringLiteral("Vesk 判定調整"));
    QVERIFY(!window->PassRunning());
  }

  void MovingTheLevelsRejudgesWithoutAPass() {
    auto window = OpenTree();
    QScrollBar* permit = Get<QScrollBar>(*window, "HScroll1");
    QScrollBar* determine = Get<QScrollBar>(*window, "HScroll2");
    QCOMPARE(permit->minimum(), 5);
    QCOMPARE(permit->maximum(), 20);
    const int64_t skin_at_default = window->List()->counts().skin_files;
    bool moved = false;
    for (const int level : {5, 9, 12, 18, 20}) {
      QSignalSpy rejudged(window.get(), &TuneWindow::Rejudged);
      permit->setValue(level);
      QCOMPARE(rejudged.count(), 1);
      QVERIFY(!window->PassRunning());
      QCOMPARE(Get<QLabel>(*window, "Label2")->text(), vesk::TenthsText(level));
      CompareWithPlain(*window, window->CurrentClassify());
      moved = moved || window->List()->counts().skin_files != skin_at_default;
    }
    QVERIFY(moved);  // the tree must hold pictures the level turns
    determine->setValue(1);
    CompareWithPlain(*window, window->CurrentClassify());
    // The check boxes re-judge too, and the enabling rules follow them.
    Get<QCheckBox>(*window, "Check3")->click();
    QVERIFY(!Get<QScrollBar>(*window, "HScroll5")->isEnabled());
    CompareWithPlain(*window, window->CurrentClassify());
    QCOMPARE(window->List()->counts().banners, 0);
  }

  void AnotherGridStepStartsANewPass() {
    auto window = OpenTree();
    QSignalSpy finished(window.get(), &TuneWindow::PassFinished);
    Get<QScrollBar>(*window, "HScroll3")->setValue(3);
    // Before the new pass has begun, a move of another level judges the
    // counts at the step they were made at: no picture fails on its grid.
    Get<QScrollBar>(*window, "HScroll1")->setValue(12);
    QCOMPARE(window->List()->counts().error_files, 1);
    QVERIFY(finished.wait(30000));
    for (int64_t i = 0; i < window->List()->size(); ++i) {
      if (window->List()->picture(i).data.loaded) {
        QCOMPARE(window->List()->picture(i).data.accuracy_level, 3);
      }
    }
    CompareWithPlain(*window, window->CurrentClassify());
  }

  void SecondOpeningJudgesFromTheStore() {
    // The first opening decodes every picture and keeps its tallies; the
    // next finds them all (the broken file's error too) and decodes none,
    // with the same data. A file changed since, and a grid step the store
    // has not seen, are decoded again; the error holds at every step.
    QStringList cold;
    {
      auto window = OpenTree();
      QCOMPARE(window->LastPassCounts().from_store, 0);
      QCOMPARE(window->LastPassCounts().decoded, 10);
      cold = DataTexts(*window->List());
    }
    {
      auto window = OpenTree();
      QCOMPARE(window->LastPassCounts().from_store, 10);
      QCOMPARE(window->LastPassCounts().decoded, 0);
      QCOMPARE(DataTexts(*window->List()), cold);
      CompareWithPlain(*window, window->CurrentClassify());
      QSignalSpy finished(window.get(), &TuneWindow::PassFinished);
      QScrollBar* accuracy = Get<QScrollBar>(*window, "HScroll3");
      const int step = accuracy->value();
      accuracy->setValue(step + 1);
      QVERIFY(finished.wait(30000));
      QCOMPARE(window->LastPassCounts().from_store, 1);
      QCOMPARE(window->LastPassCounts().decoded, 9);
      CompareWithPlain(*window, window->CurrentClassify());
      accuracy->setValue(step);
      QVERIFY(finished.wait(30000));
      QCOMPARE(window->LastPassCounts().from_store, 10);
      QCOMPARE(DataTexts(*window->List()), cold);
    }
    QVERIFY(vesk::testing::WritePlain(tree_->filePath("blue.jpg"), 200, 150,
                                      QColor(220, 170, 130)));
    auto window = OpenTree();
    QCOMPARE(window->LastPassCounts().from_store, 9);
    QCOMPARE(window->LastPassCounts().decoded, 1);
    CompareWithPlain(*window, window->CurrentClassify());
  }

  void StoreOffOrDamaged_data() {
    QTest::addColumn<bool>("used");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<QString>("said");
    QTest::newRow("--no-cache")
        << false << QByteArray() << QByteArray() << QString();
    QTest::newRow("Tally Cache=0")
        << true << QByteArray("[Extra]\nTally Cache=0\n") << QByteArray()
        << QString();
    QTest::newRow("damaged") << true << QByteArray()
                             << QByteArray("this is no database ").repeated(300)
                             << QStringLiteral("壊れていた");
  }

  void StoreOffOrDamaged() {
    // The store turned off (--no-cache, or the settings store's key), or
    // found damaged: every picture decoded, and judged as without a store;
    // a damaged store is set aside with a word in the status bar.
    QFETCH(bool, used);
    QFETCH(QByteArray, extra);
    QFETCH(QByteArray, damage);
    QFETCH(QString, said);
    const QString path = home_->path() + "/cache/vesk/tallies.sqlite";
    OpenTree(0, true);  // a store that holds the whole tree
    if (!damage.isEmpty()) {
      QFile store(path);
      QVERIFY(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
      store.write(damage);
      QVERIFY(QFile::remove(path + "-wal") || !QFile::exists(path + "-wal"));
    }
    if (!extra.isEmpty()) {
      const QString ini = QString::fromStdString(vesk::StoredSettingsPath());
      QVERIFY(QDir().mkpath(QFileInfo(ini).path()));
      QFile settings(ini);
      QVERIFY(settings.open(QIODevice::WriteOnly));
      settings.write(extra);
    }
    auto window = OpenTree(0, used);
    QCOMPARE(window->LastPassCounts().from_store, 0);
    QCOMPARE(window->LastPassCounts().decoded, 10);
    CompareWithPlain(*window, window->CurrentClassify());
    const QString status = Get<QLabel>(*window, "StatusLabel")->text();
    QVERIFY2(said.isEmpty() ? status.isEmpty() : status.contains(said),
             qPrintable(status));
  }

  void CancelStopsThePass() {
    // Enough pictures that one worker is still busy when the cancel comes.
    QTemporaryDir many;
    const QString first = many.filePath(QStringLiteral("p000.jpg"));
    QVERIFY(vesk::testing::WriteWarmGradient(first, 1600, 1200));
    for (int i = 1; i < 150; ++i) {
      QVERIFY(QFile::copy(first, many.filePath(QStringLiteral("p%1.jpg").arg(
                                     i, 3, 10, QChar('0')))));
    }
    TuneWindow window;
    window.SetJobs(1);
    QSignalSpy finished(&window, &TuneWindow::PassFinished);
    window.StartUp(many.path());
    QTRY_VERIFY_WITH_TIMEOUT(
        window.List() != nullptr && window.List()->counts().pending < 150,
        20000);
    QVERIFY(window.PassRunning());
    QTest::mouseClick(Get<QPushButton>(window, "CancelButton"), Qt::LeftButton);
    QVERIFY(finished.wait(10000));
    QVERIFY(!window.PassRunning());
    const int64_t pending = window.List()->counts().pending;
    QVERIFY2(pending > 0, "the pass went through the whole tree");
    // The pass is joined and gone: no result is left to arrive, neither
    // from its workers nor from anything posted before its end.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(window.List()->counts().pending, pending);
    QVERIFY(!Get<QPushButton>(window, "CancelButton")->isEnabled());
  }

  void MarksSearchAndSave() {
    {
      auto window = OpenTree();
      const JudgedList* list = window->List();
      // Mark every sampled picture as the verdict at PermitLevel 9 and
      // DetermineLevel 3 has it, then start from elsewhere.
      ClassifySettings target = window->CurrentClassify();
      target.permit_level = 9;
      target.determine_level = 3;
      int marked = 0;
      for (int64_t i = 0; i < list->size(); ++i) {
        const PictureOutcome plain = LoadAndJudge(list->Path(i), target);
        if (!plain.classification) continue;
        const auto v = plain.classification->verdict;
        if (v != vesk::Verdict::kSkin && v != vesk::Verdict::kNonSkin) continue;
        window->SelectPicture(i);
        QTest::keyClick(window.get(),
                        v == vesk::Verdict::kSkin ? Qt::Key_S : Qt::Key_N);
        QCOMPARE(list->mark(i),
                 v == vesk::Verdict::kSkin ? Mark::kSkin : Mark::kNotSkin);
        ++marked;
      }
      QVERIFY(marked >= 5);
      QCOMPARE(list->marked(), marked);
      Get<QPushButton>(*window, "FindLevelsButton")->click();
      QCOMPARE(list->wrong_marks(), 0);
      const ClassifySettings found = window->CurrentClassify();
      for (int64_t i = 0; i < list->size(); ++i) {
        if (list->mark(i) == Mark::kNone) continue;
        QCOMPARE(vesk::tune::MarkIsWrong(list->mark(i), list->judgement(i)),
                 false);
      }
      Get<QPushButton>(*window, "SaveButton")->click();
      const vesk::StoredSettings stored = vesk::LoadStoredSettings();
      QCOMPARE(stored.settings.permit_level, found.permit_level);
      QCOMPARE(stored.settings.determine_level, found.determine_level);
      QCOMPARE(stored.settings.accuracy_level, found.accuracy_level);
    }
    // The next start reads the saved levels and the kept marks.
    auto again = OpenTree();
    QCOMPARE(again->List()->wrong_marks(), 0);
    QVERIFY(again->List()->marked() >= 5);
  }

  // A main window open all along takes the levels the tuning window saved
  // into its controls, so that its own save when it closes keeps them; what
  // the user changed in the main window and the tuner did not save stays.
  void SavedLevelsOutliveAnOpenMainWindow() {
    vesk::RunSettings before;
    before.target_folder = "/kept/target";
    QVERIFY(!vesk::SaveStoredSettings(before));
    auto main_window = std::make_unique<vesk::MainWindow>();
    main_window->SetMessageHook(
        [](const vesk::MessageRequest&) { return false; });
    main_window->StartUp();
    auto* destination = main_window->findChild<QLineEdit*>("Text1");
    destination->setText("/typed/destination");
    auto* main_permit = main_window->findChild<QScrollBar*>("HScroll1");
    QCOMPARE(main_permit->value(), before.permit_level);

    auto window = OpenTree();
    Get<QScrollBar>(*window, "HScroll1")->setValue(6);
    Get<QScrollBar>(*window, "HScroll2")->setValue(3);
    Get<QPushButton>(*window, "SaveButton")->click();
    QTRY_COMPARE(main_permit->value(), 6);
    QCOMPARE(main_window->findChild<QScrollBar*>("HScroll2")->value(), 3);
    QCOMPARE(destination->text(), QString("/typed/destination"));

    QVERIFY(main_window->close());
    const vesk::StoredSettings stored = vesk::LoadStoredSettings();
    QCOMPARE(stored.settings.permit_level, 6);
    QCOMPARE(stored.settings.determine_level, 3);
    QCOMPARE(stored.settings.destination_folder,
             std::string("/typed/destination"));
    QCOMPARE(stored.settings.target_folder, before.target_folder);
  }

  // Why each selected picture was judged so: one picture of its sampled
  // points and one report line for each of the pictures selected.
  void ExplainsEveryPictureSelected() {
    auto window = OpenTree();
    auto* grid = Get<QListView>(*window, "Grid");
    window->SelectPicture(0);
    window->SelectPicture(1);
    grid->selectionModel()->select(grid->model()->index(0, 0),
                                   QItemSelectionModel::Select);
    grid->selectionModel()->select(grid->model()->index(2, 0),
                                   QItemSelectionModel::Select);
    QCOMPARE(grid->selectionModel()->selectedIndexes().size(), 3);
    QTemporaryDir out;
    QVERIFY(window->ExportExplainedTo(out.path()));
    QFile file(out.path() + "/explain.jsonl");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    // A picture judged by its samples has its picture; one set aside as a
    // thumbnail or banner has none.
    const auto explained = std::count_if(
        lines.begin(), lines.end(),
        [](const QByteArray& line) { return line.contains("\"explain\""); });
    QVERIFY(explained > 0);
    QCOMPARE(QDir(out.path()).entryList({"*.png"}).size(), explained);
  }

  void TheWindowIsNoTallerThanTheScreen() {
    auto window = OpenTree();
    window->show();
    const int room = window->screen()->availableGeometry().height();
    QVERIFY2(window->minimumSizeHint().height() <= room,
             qPrintable(QStringLiteral("needs %1 of %2 lines")
                            .arg(window->minimumSizeHint().height())
                            .arg(room)));
    QVERIFY(window->height() <= room);
    // The buttons beside the picture lie inside the window.
    for (const char* name : {"MarkSkinButton", "ClearMarkButton"}) {
      auto* button = Get<QPushButton>(*window, name);
      const QRect at(button->mapTo(window.get(), QPoint(0, 0)), button->size());
      QVERIFY2(window->rect().contains(at), name);
    }
    // The search, the save and the export are in sight without scrolling
    // the settings' column, the counts too.
    for (const char* name : {"FindLevelsButton", "SaveButton",
                             "ExportCsvButton", "ExportJsonButton", "Count6"}) {
      auto* control = Get<QWidget>(*window, name);
      QVERIFY2(control->visibleRegion() == QRegion(control->rect()), name);
    }
  }

  // Marks of one kind only let the search please them all at an end of the
  // levels: the window says that marks of both kinds give a fair search.
  void MarksOfOneKindAreSaid() {
    auto window = OpenTree();
    const JudgedList* list = window->List();
    const auto mark = [&](const char* name, Qt::Key key) {
      for (int64_t i = 0; i < list->size(); ++i) {
        if (list->Path(i).filename() == name) window->SelectPicture(i);
      }
      QTest::keyClick(window.get(), key);
    };
    auto* status = Get<QLabel>(*window, "StatusLabel");
    const QString warning = "印が一種類だけです";
    mark("blue.jpg", Qt::Key_N);
    mark("a.jpg", Qt::Key_N);
    Get<QPushButton>(*window, "FindLevelsButton")->click();
    QVERIFY2(status->text().contains(warning), qPrintable(status->text()));
    mark("skin.jpeg", Qt::Key_S);
    Get<QPushButton>(*window, "FindLevelsButton")->click();
    QVERIFY2(status->text().startsWith("許容レベル"),
             qPrintable(status->text()));
    QVERIFY2(!status->text().contains(warning), qPrintable(status->text()));
  }

  // The usage and the version need no display: they are printed before any
  // window is made, a Qt option (whose platform cannot start here) passed
  // over. The usage lists the options the command line is read by.
  void HelpIsPrintedWithoutADisplay() {
    const std::pair<QStringList, QStringList> cases[] = {
        {{"--exclude-junk", "--help", "/no/such/folder"},
         {"Usage: vesk-tune", "  --formats LIST ", "  --exclude PATTERN ",
          "  --exclude-junk ", "  --no-cache ", "  -h, --help ",
          "  -V, --version "}},
        {{"-platform", "xcb", "-h"}, {"Usage: vesk-tune"}},
        {{"--version"}, {"vesk-tune "}},
        {{"-V", "/no/such/folder"}, {"vesk-tune "}},
    };
    for (const auto& [args, said] : cases) {
      QProcess tune;
      QProcessEnvironment environment =
          QProcessEnvironment::systemEnvironment();
      for (const char* name :
           {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(name);
      }
      tune.setProcessEnvironment(environment);
      tune.start(VESK_TUNE, args);
      QVERIFY(tune.waitForFinished(30000));
      QCOMPARE(tune.exitStatus(), QProcess::NormalExit);
      QCOMPARE(tune.exitCode(), 0);
      const QString out = QString::fromUtf8(tune.readAllStandardOutput());
      QVERIFY2(out.startsWith(said.front()), qPrintable(out));
      for (const QString& text : said) {
        QVERIFY2(out.contains(text), qPrintable(text + " in " + out));
      }
      QCOMPARE(tune.readAllStandardError(), QByteArray());
    }
  }

  void ALongFolderPathLeavesTheWindowsWidthAlone() {
    // Paths past the width always shown, one twice the other's length: the
    // window needs the same width for both, the whole path in the tool tip.
    int widths[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      QString deep = tree_->path();
      for (int i = 0; i < 6 * (k + 1); ++i) {
        deep += QStringLiteral("/a-rather-long-folder-name-of-old-photographs");
      }
      QVERIFY(QDir().mkpath(deep));
      QVERIFY(vesk::testing::WriteWarmGradient(deep + "/a.jpg", 320, 240, 0));
      auto window = std::make_unique<TuneWindow>();
      window->SetMessageHook([](const vesk::MessageRequest&) { return false; });
      QSignalSpy finished(window.get(), &TuneWindow::PassFinished);
      window->StartUp(deep);
      QVERIFY(finished.wait(30000));
      widths[k] = window->minimumSizeHint().width();
      QCOMPARE(Get<QLabel>(*window, "FolderLabel")->toolTip(),
               QDir::toNativeSeparators(deep));
    }
    QCOMPARE(widths[1], widths[0]);
  }

  void TextsFollowTheLocale_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("points");  // the user's font; 0: as it is
    QTest::newRow("en_US") << QLocale("en_US") << true << 0;
    QTest::newRow("en_US, 11 points") << QLocale("en_US") << true << 11;
    QTest::newRow("C") << QLocale::c() << false << 0;
    QTest::newRow("ja_JP, 11 points") << QLocale("ja_JP") << false << 11;
    QTest::newRow("de_DE, no catalogue") << QLocale("de_DE") << false << 0;
  }

  void TextsFollowTheLocale() {
    QFETCH(QLocale, locale);
    QFETCH(bool, english);
    QFETCH(int, points);
    LanguageScope language(locale);
    QCOMPARE(language.Loaded(), english);
    const QFont original = QApplication::font();
    if (points != 0) {
      QFont user = original;
      user.setPointSize(points);
      QApplication::setFont(user);
    }
    auto window = OpenTree();
    const auto in = [english](const char* en, const char* ja) {
      return QString::fromUtf8(english ? en : ja);
    };
    QCOMPARE(window->windowTitle(), in("Vesk Tuning", "Vesk 判定調整"));
    QCOMPARE(Get<QGroupBox>(*window, "Frame3")->title(),
             in("Judgement settings", "判定の設定"));
    QCOMPARE(Get<QCheckBox>(*window, "Check4")->text(),
             in("Thumb check", "サムネイル判定"));
    QCOMPARE(Get<QPushButton>(*window, "FindLevelsButton")->text(),
             in("Find the best levels", "最適なレベルを探す"));
    // What the window says as it goes, and the grid's verdicts.
    QCOMPARE(Get<QLabel>(*window, "ProgressLabel")->text().section(' ', 0, 2),
             in("Done: 10 judged", "完了: 10 枚"));
    QVERIFY(Get<QLabel>(*window, "MarksLabel")
                ->text()
                .startsWith(in("No marks yet.", "印はまだありません。")));
    QCOMPARE(vesk::tune::ShownText(Shown::kNonSkin), in("Non-skin", "非肌色"));
    if (english) {
      window->SelectPicture(0);
      const QStringList japanese = JapaneseTexts(*window);
      QVERIFY2(japanese.isEmpty(), qPrintable(japanese.join("; ")));
    }
    // The numbers are the same in both.
    QCOMPARE(Get<QLabel>(*window, "Count0")->text(),
             QString::number(total_files_));
    const QStringList cut = CutCaptions(*window);
    QApplication::setFont(original);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
  }
};

QTEST_MAIN(TuneWindowTest)
#include "tune_window_test.moc"
