// The window from the keyboard, in both languages, under a user's larger
// font and for a screen reader: the tab order reaches the scroll bars and
// the keys move them, Enter presses buttons, the captions follow the locale
// and fit their boxes, every control is named, the summary's numbers stand
// in one column and a long file name is elided in the middle.
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOption>
#include <QTest>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>
#include <QTranslator>
#include <cmath>

#include "app/overwrite_dialog.h"
#include "i18n/language.h"
#include "run/run_texts.h"
#include "test_support.h"
#include "tests/support/widget_lookup.h"

using vesk::MainWindow;
using vesk::testing::Get;
using vesk::testing::MessageLog;
using vesk::testing::StoreFolder;

namespace {

// Object names, as Get looks them up. This is not the tab order, in which HScroll5 comes before
// HScroll4.
const char* const kScrollBars[] = {"HScroll1", "HScroll2", "HScroll3",
                                   "HScroll4", "HScroll5"};

// How wide a control's caption is, and how much room the control gives it,
// both as the control's own font and style measure them.
struct Fit {
  QString text;
  int needed = 0;
  int room = 0;
};

// Gives nothing for a control that is neither label, button nor group box, or whose text is empty,
// so the caller can pass it every child of a form and skip those.
std::optional<Fit> CaptionFit(QWidget* control) {
  const QFontMetrics metrics = control->fontMetrics();
  Fit fit;
  if (auto* label = qobject_cast<QLabel*>(control)) {
    fit.text = label->text();
    fit.room = label->contentsRect().width();
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // Check boxes and radio buttons draw an indicator beside the text, so each kind is asked for
    // its own contents rectangle; the push button's would count the indicator's place as room.
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    if (qobject_cast<QCheckBox*>(button)) {
      element = QStyle::SE_CheckBoxContents;
    } else if (qobject_cast<QRadioButton*>(button)) {
      element = QStyle::SE_RadioButtonContents;
    }
    fit.text = button->text();
    fit.room =
        button->style()->subElementRect(element, &option, button).width();
  } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
    QStyleOptionGroupBox option;
    // initFrom fills only what all style options share (state, rectangle, font metrics). The
    // title, frame and alignment must be set by hand, or the style could not place the label.
    option.initFrom(group);
    option.text = group->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    option.textAlignment = group->alignment();
    const QRect title = group->style()->subControlRect(
        QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
    fit.text = group->title();
    // The title may take what its place leaves of the box's width.
    fit.room = group->width() - title.left();
  } else {
    return std::nullopt;
  }
  if (fit.text.isEmpty()) return std::nullopt;
  fit.needed = metrics.horizontalAdvance(fit.text);
  return fit;
}

// A file whose name and folder are too long for the overwrite dialog's
// strip, which must cut them to its width.
vesk::OverwriteFile LongFile() {
  vesk::OverwriteFile file;
  file.path =
      "/home/someone/Pictures/a_rather_long_folder_of_holidays_2024/"
      "a_rather_long_name_of_a_holiday_picture_2024_08_15.jpg";
  // Large values here too, so that what the dialog writes from them is long when its captions are
  // measured.
  file.bytes = 123456789;
  file.modified = QDateTime(QDate(2024, 12, 31), QTime(23, 59));
  file.pixels = QSize(12000, 8000);
  return file;
}

// Installs the catalogue of a locale's language for the window and the
// run's texts, and takes it away again.
class LanguageScope {
 public:
  // Installs nothing when no catalogue loads, as for Japanese, where the texts in the source
  // stand. The tests make the scope before the window, so the texts are in place when the window
  // is built, and the window, made later, is destroyed first.
  explicit LanguageScope(const QLocale& locale) {
    loaded_ = vesk::LoadCatalogue(vesk::LanguageFor(locale), translator_);
    if (loaded_) {
      QCoreApplication::installTranslator(&translator_);
      vesk::TranslateRunTexts(&translator_);
    }
  }
  // Takes back exactly what the constructor installed, while translator_ is still alive; otherwise
  // the next test, which may expect Japanese, would start in English.
  ~LanguageScope() {
    if (!loaded_) return;
    QCoreApplication::removeTranslator(&translator_);
    vesk::TranslateRunTexts(nullptr);
  }
  bool Loaded() const { return loaded_; }

 private:
  QTranslator translator_;
  bool loaded_ = false;
};

}  // namespace

// QTest calls init() before every test function and every data row, so each starts with a new
// store and an empty message log. Tests that need a window build their own through Start(), and
// those that send keys wrap it in Active().
class FormTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<StoreFolder> store_;
  // A member and not a local of the tests, so that it outlives the windows whose hook writes to
  // it.
  MessageLog log_;

  // The message hook goes in before StartUp(), so that a box shown while starting cannot wait for
  // a user. The events are then run once, so that what StartUp() queued is done before a test
  // looks at the window.
  std::unique_ptr<MainWindow> Start() {
    auto window = std::make_unique<MainWindow>();
    window->SetMessageHook(log_.Hook());
    window->SetDesktopSession(nullptr);
    window->StartUp();
    QCoreApplication::processEvents();
    return window;
  }

  static std::unique_ptr<MainWindow> Active(std::unique_ptr<MainWindow> w) {
    w->activateWindow();
    // Without an active window QApplication::focusWidget() is null and the key tests would
    // dereference it. QVERIFY cannot be used here, since it returns without a value; qFatal ends
    // the whole program instead.
    if (!QTest::qWaitForWindowActive(w.get())) qFatal("window not active");
    return w;
  }

 private slots:
  void init() {
    store_ = std::make_unique<StoreFolder>();
    log_ = MessageLog();
  }

  void tabReachesEveryScrollBarAndTheKeysMoveIt() {
    auto w = Active(Start());
    Get<QWidget>(*w, "Check1")->setFocus(Qt::TabFocusReason);
    // Once round the form's tab order.
    QStringList order;
    // Check1 is both the start and the end of the round, so the name is tested only after the
    // first Tab. The limit of 40 ends the loop if the order never comes back to Check1.
    do {
      order << QApplication::focusWidget()->objectName();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    } while (QApplication::focusWidget()->objectName() != "Check1" &&
             order.size() < 40);
    QCOMPARE(order.mid(0, 9), QStringList({"Check1", "HScroll1", "HScroll2",
                                           "HScroll3", "Check3", "HScroll5",
                                           "Check4", "HScroll4", "Command6"}));
    // The last control before the round closes at Check1. The controls between the ninth and this
    // one are not pinned here.
    QCOMPARE(order.last(), QString("Command3"));

    for (const char* name : kScrollBars) {
      QScrollBar* bar = Get<QScrollBar>(*w, name);
      Get<QWidget>(*w, "Check1")->setFocus(Qt::TabFocusReason);
      // Taken while Check1 has the focus, to be compared with the same bar once Tab has reached
      // it.
      const QImage unfocused = bar->grab().toImage();
      // This loop has no limit of its own: it relies on the comparison above, which has already
      // found all five bars in the tab order and would have left the test otherwise.
      while (QApplication::focusWidget() != bar) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      }
      // The focus shows on the bar itself.
      QVERIFY2(bar->grab().toImage() != unfocused, name);
      const int start = bar->value();
      QTest::keyClick(bar, Qt::Key_Right);
      QCOMPARE(bar->value(), start + 1);
      QTest::keyClick(bar, Qt::Key_Left);
      QTest::keyClick(bar, Qt::Key_Left);
      // One step right and two left end one below the start. The start value must therefore lie at
      // least one step inside both ends of the range, or the bar would stop at its end and the
      // count would be off.
      QCOMPARE(bar->value(), start - 1);
      QTest::keyClick(bar, Qt::Key_End);
      QCOMPARE(bar->value(), bar->maximum());
      QTest::keyClick(bar, Qt::Key_PageUp);
      QCOMPARE(bar->value(), bar->maximum() - bar->pageStep());
      QTest::keyClick(bar, Qt::Key_Home);
      QCOMPARE(bar->value(), bar->minimum());
      QTest::keyClick(bar, Qt::Key_PageDown);
      // Each bar is left at this value, which the checks after the loop read back: HScroll1 stands
      // at 6, and its label shows 0.6.
      QCOMPARE(bar->value(), bar->minimum() + bar->pageStep());
    }
    // What the keys set is what the labels and the settings say.
    QCOMPARE(Get<QLabel>(*w, "Label2")->text(), QString("0.6"));
    QCOMPARE(w->CurrentSettings().thumbnail_level, 2);
  }

  void tabReachesTheCheckedRadioButton_data() {
    QTest::addColumn<bool>("move_non_skin");
    QTest::newRow("肌色 checked") << false;
    QTest::newRow("非肌色 checked") << true;
  }

  // Of the two radio buttons only the checked one is a tab stop. With move_non_skin false the walk
  // is Check5, Tab to Option2, Tab to Text2, Backtab to Option2, then Up, which checks Option1;
  // after that Tab from Check5 must stop at Option1.
  void tabReachesTheCheckedRadioButton() {
    QFETCH(bool, move_non_skin);
    vesk::RunSettings settings;
    settings.move_non_skin = move_non_skin;
    auto w = Active(Start());
    // Applied after StartUp(), so that these settings are the ones in force whatever was read at
    // the start.
    w->ApplySettings(settings);
    const auto focus = [] { return QApplication::focusWidget()->objectName(); };
    const QString checked = move_non_skin ? "Option1" : "Option2";
    // From either side.
    Get<QWidget>(*w, "Check5")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focus(), checked);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focus(), QString("Text2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(focus(), checked);
    // An arrow checks the other one, and Tab comes back to that.
    QTest::keyClick(QApplication::focusWidget(),
                    move_non_skin ? Qt::Key_Down : Qt::Key_Up);
    const QString other = move_non_skin ? "Option2" : "Option1";
    QVERIFY(Get<QRadioButton>(*w, qPrintable(other))->isChecked());
    Get<QWidget>(*w, "Check5")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(focus(), other);
  }

  void enterPressesTheFocusedButton() {
    auto w = Active(Start());
    // Any value but the default of 15 would do; starting from 15, a button that did nothing would
    // pass.
    Get<QScrollBar>(*w, "HScroll1")->setValue(20);
    QPushButton* defaults = Get<QPushButton>(*w, "Command6");
    defaults->setFocus(Qt::TabFocusReason);
    QTest::keyClick(defaults, Qt::Key_Return);
    QCOMPARE(Get<QScrollBar>(*w, "HScroll1")->value(), 15);

    // Counted and not just flagged, so that one key pressing the button twice would be noticed.
    int asked = 0;
    w->SetFolderChooser([&](QWidget*, const QString&, const QString&) {
      ++asked;
      return QString("/chosen");
    });
    QPushButton* browse = Get<QPushButton>(*w, "Command2");
    browse->setFocus(Qt::TabFocusReason);
    // The keypad's Enter is a key of its own, Key_Enter, apart from the Key_Return sent above;
    // both have to press the button.
    QTest::keyClick(browse, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(asked, 1);
    QCOMPARE(Get<QLineEdit>(*w, "Text2")->text(), QString("/chosen"));
    // Space still presses it, and Enter on a check box changes nothing.
    QTest::keyClick(browse, Qt::Key_Space);
    QCOMPARE(asked, 2);
    QCheckBox* check = Get<QCheckBox>(*w, "Check2");
    QTest::keyClick(check, Qt::Key_Return);
    QVERIFY(!check->isChecked());
  }

  void captionsFollowTheLocale_data() {
    // The second column serves twice: it says whether a catalogue is expected to load, and which
    // of the two texts each caption must show. Japanese needs no catalogue, and a language without
    // one falls back to Japanese.
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<bool>("english");
    QTest::newRow("en_US") << QLocale("en_US") << true;
    QTest::newRow("en_GB") << QLocale("en_GB") << true;
    QTest::newRow("C") << QLocale::c() << false;
    QTest::newRow("ja_JP") << QLocale("ja_JP") << false;
    QTest::newRow("de_DE, no catalogue") << QLocale("de_DE") << false;
  }

  void captionsFollowTheLocale() {
    QFETCH(QLocale, locale);
    QFETCH(bool, english);
    LanguageScope language(locale);
    QCOMPARE(language.Loaded(), english);
    auto w = Start();
    QCOMPARE(Get<QGroupBox>(*w, "Frame3")->title(),
             english ? QString("1.Configuration")
                     : QString("1.コンフィグレーション"));
    QCOMPARE(Get<QCheckBox>(*w, "Check1")->text(),
             english ? QString("Skin check") : QString("肌色チェック"));
    QCOMPARE(Get<QPushButton>(*w, "Command1")->text(),
             english ? QString("Start") : QString("判定"));
    QCOMPARE(Get<QScrollBar>(*w, "HScroll1")->accessibleName(),
             english ? QString("Tolerance") : QString("許容レベル"));
    // The title and the values are the same in both.
    QCOMPARE(w->windowTitle(), QString(" Vesk"));
    QCOMPARE(Get<QLabel>(*w, "Label2")->text(), QString("1.5"));
    QCOMPARE(Get<QLabel>(*w, "Label10")->text(), QString("ratio"));

    // The run's texts through the window: a refusal, in the same language.
    QTest::mouseClick(Get<QPushButton>(*w, "Command1"), Qt::LeftButton);
    // The fresh store names no destination folder, so the click brings one refusal into the log
    // and no run.
    QCOMPARE(log_.boxes.size(), size_t{1});
    QCOMPARE(log_.boxes[0].text,
             english ? QString("Please give the destination folder")
                     : QString("移動先フォルダを指定してください"));
  }

  void helpFileFollowsTheLanguage_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QStringList>("files");  // beside the program
    QTest::addColumn<QString>("opened");
    const QStringList both = {"VESKHELP.chm", "VESKHELP_en.chm"};
    QTest::newRow("English") << QLocale("en_US") << both << "VESKHELP_en.chm";
    QTest::newRow("Japanese") << QLocale("ja_JP") << both << "VESKHELP.chm";
    // A missing translation must not leave the user without help: with only the Japanese file
    // there, that one is opened.
    QTest::newRow("English, only the Japanese help")
        << QLocale("en_US") << QStringList{"VESKHELP.chm"} << "VESKHELP.chm";
  }

  void helpFileFollowsTheLanguage() {
    QFETCH(QLocale, locale);
    QFETCH(QStringList, files);
    QFETCH(QString, opened);
    LanguageScope language(locale);
    QTemporaryDir program;
    for (const QString& name : files) {
      // Opening for writing is enough to create the file. It stays empty, as only its being there
      // matters: the opener below records the address and opens nothing.
      QFile help(program.filePath(name));
      QVERIFY(help.open(QIODevice::WriteOnly));
    }
    auto w = Start();
    w->SetProgramFolder(program.path());
    QList<QUrl> urls;
    w->SetUrlOpener([&](const QUrl& url) {
      urls << url;
      return true;
    });
    Get<QPushButton>(*w, "Command7")->click();
    // Comparing the whole list also proves that a single click opens a single file.
    QCOMPARE(urls, QList<QUrl>{QUrl::fromLocalFile(program.filePath(opened))});
  }

  void summaryHasTheSameLayoutInBothLanguages() {
    vesk::RunCounters counters;
    counters.total_files = 12;
    counters.copied_files = 345;
    // Taken before the language scope exists, while the run's texts are still Japanese.
    const std::string japanese = vesk::SummaryText(counters, 2.5f);
    LanguageScope language(QLocale("en_US"));
    QVERIFY(language.Loaded());
    const std::string english = vesk::SummaryText(counters, 2.5f);
    // If the catalogue had no effect, both texts would be the same and every comparison below
    // would pass without showing anything.
    QVERIFY(english != japanese);
    // Line by line: the same tabs, the same numbers after them.
    const QStringList ja = QString::fromStdString(japanese).split("\r\n");
    const QStringList en = QString::fromStdString(english).split("\r\n");
    // Must hold before the loop, which uses the index of one list for both.
    QCOMPARE(en.size(), ja.size());
    for (qsizetype i = 0; i < ja.size(); ++i) {
      QCOMPARE(en[i].count('\t'), ja[i].count('\t'));
      // A line without a tab is all caption, and section would return the whole of it, which
      // differs between the languages. With a tab, the part after the last one is the number, such
      // as 12 or 345, and has to be equal.
      if (ja[i].contains('\t')) {
        QCOMPARE(en[i].section('\t', -1), ja[i].section('\t', -1));
      }
    }
    QCOMPARE(en[0], QString("The run has finished."));
  }

  void noCaptionIsCutUnderALargerFont_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("points");  // the user's font; 0: as it is
    for (const char* name : {"ja_JP", "en_US"}) {
      QTest::addRow("%s, default font", name) << QLocale(name) << 0;
      QTest::addRow("%s, 11 points", name) << QLocale(name) << 11;
      // The sign carries the weight: -14 stands for 14 points in bold, a positive size for normal
      // weight, and 0 leaves the font alone.
      QTest::addRow("%s, 14 points bold", name) << QLocale(name) << -14;
    }
  }

  void noCaptionIsCutUnderALargerFont() {
    QFETCH(QLocale, locale);
    QFETCH(int, points);
    LanguageScope language(locale);
    // The font belongs to the application and not to this window, so it is kept here to be put
    // back for the tests that follow.
    const QFont original = QApplication::font();
    if (points != 0) {
      QFont user = original;
      user.setPointSize(std::abs(points));
      user.setBold(points < 0);
      // Set before the window and the dialog are made, so that both are built under the user's
      // font.
      QApplication::setFont(user);
    }
    auto w = Start();
    vesk::OverwriteDialog dialog(w.get(), LongFile(), LongFile());
    // Gathers every caption that is cut, so that one failure names them all with their widths and
    // not just the first.
    QStringList cut;
    for (QWidget* form :
         {static_cast<QWidget*>(w.get()), static_cast<QWidget*>(&dialog)}) {
      for (QWidget* control : form->findChildren<QWidget*>()) {
        // The dialog is not shown here, so isVisible() would be false for all its controls.
        // isVisibleTo asks whether a control would appear if its form did.
        if (!control->isVisibleTo(form)) continue;
        const std::optional<Fit> fit = CaptionFit(control);
        if (!fit || fit->needed <= fit->room) continue;
        cut << QString("%1 \"%2\": %3 px in %4")
                   .arg(control->objectName(), fit->text)
                   .arg(fit->needed)
                   .arg(fit->room);
      }
    }
    // Restored before the check and not after it: a failing QVERIFY2 returns at once and would
    // leave the large font to the next test.
    QApplication::setFont(original);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
    // The positions are the form's whatever the font.
    QCOMPARE(Get<QWidget>(*w, "HScroll1")->geometry(), QRect(16, 64, 105, 17));
    QCOMPARE(Get<QWidget>(*w, "Command3")->geometry(), QRect(128, 192, 57, 25));
  }

  void everyControlHasAnAccessibleName() {
    auto w = Start();
    vesk::OverwriteDialog dialog(w.get(), LongFile(), LongFile());
    for (QWidget* form :
         {static_cast<QWidget*>(w.get()), static_cast<QWidget*>(&dialog)}) {
      for (QWidget* control : form->findChildren<QWidget*>()) {
        if (!control->isVisibleTo(form)) continue;
        QAccessibleInterface* a =
            QAccessible::queryAccessibleInterface(control);
        QVERIFY(a != nullptr);
        // The object name goes into the message, since a missing name could otherwise not be
        // traced to its control.
        QVERIFY2(!a->text(QAccessible::Name).isEmpty(),
                 qPrintable(control->objectName()));
      }
    }
    QAccessibleInterface* preview =
        QAccessible::queryAccessibleInterface(Get<QWidget>(*w, "Image1"));
    // Japanese, because no language scope is set up in this test.
    QCOMPARE(preview->text(QAccessible::Name), QString("プレビュー"));
    QVERIFY(!preview->text(QAccessible::Description).isEmpty());
    // A scroll bar tells the value its label shows.
    QCOMPARE(QAccessible::queryAccessibleInterface(Get<QWidget>(*w, "HScroll1"))
                 ->text(QAccessible::Description),
             QString("1.5"));
  }

  void summaryBoxShowsTheNumbersInOneColumn() {
    auto w = Start();
    // With an empty hook the window shows a real QMessageBox, whose text can then be measured; the
    // timer below takes the place of the user.
    w->SetMessageHook({});
    vesk::RunResult result;
    result.counters.total_files = 1234;
    result.counters.copied_files = 7;
    result.counters.overwritten_files = 12;
    result.elapsed_seconds = 0.5f;
    QString shown;
    QList<qreal> xs;
    QStringList off_line;  // rows whose number is not on the caption's line
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // The timer may fire before the box is up; it then simply tries again at the next tick.
      if (box == nullptr) return;
      auto* label = box->findChild<QLabel*>("qt_msgbox_label");
      // The box's text is HTML. It is laid out again in a document of the test's own, with the
      // label's font, because the table cells and their positions can be read there.
      QTextDocument document;
      document.setDefaultFont(label->font());
      document.setHtml(label->text());
      for (QTextFrame* frame : document.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (table == nullptr) continue;
        for (int row = 0; row < table->rows(); ++row) {
          const QTextTableCell cell = table->cellAt(row, 1);
          // For a row whose single cell covers both columns, cellAt(row, 1) returns that same cell
          // with a span of 2; it holds no number and is passed over.
          if (cell.columnSpan() != 1) continue;
          const QTextBlock block = cell.firstCursorPosition().block();
          shown += block.text() + "/";
          xs << document.documentLayout()->blockBoundingRect(block).x();
          // One font for both: the digits stand on the Japanese text's
          // baseline, not a fallback font's height above it.
          const QTextBlock caption =
              table->cellAt(row, 0).firstCursorPosition().block();
          // Adds the block's top, the line's offset in the block and the line's ascent, all in the
          // document's coordinates, so cells of different heights can be compared.
          const auto baseline = [&](const QTextBlock& b) {
            const QTextLine line = b.layout()->lineAt(0);
            return document.documentLayout()->blockBoundingRect(b).y() +
                   line.y() + line.ascent();
          };
          // Half a pixel is allowed for rounding in the layout.
          if (std::abs(baseline(block) - baseline(caption)) > 0.5) {
            off_line << QString("%1: %2 vs %3")
                            .arg(caption.text())
                            .arg(baseline(block))
                            .arg(baseline(caption));
          }
        }
      }
      box->accept();
    });
    // Must run before RunEnded, which does not return until the box is closed; the ticks arrive
    // through the box's own event loop.
    closer.start(5);
    w->RunEnded(result);
    closer.stop();
    // The rows in order, each ended by a slash: the three counters set above, five left at zero,
    // then the elapsed time with its unit.
    QCOMPARE(shown, QString("1234/7/12/0/0/0/0/0/0.5(s)/"));
    QVERIFY(!xs.isEmpty());
    // The same left edge for each number, whatever its count of digits: 1234 starts where 7 does.
    for (qreal x : xs) QCOMPARE(x, xs.first());
    QVERIFY2(off_line.isEmpty(), qPrintable(off_line.join("; ")));
  }

  void longFileNameIsElidedInTheMiddle() {
    auto w = Start();
    QLabel* label = Get<QLabel>(*w, "Label13");
    vesk::RunProgress progress;
    progress.name = "a_rather_long_name_of_a_holiday_picture_2024_08_15.jpg";
    w->ProgressMade(progress);
    const QString full = QString::fromStdString(progress.name);
    QVERIFY(label->text() != full);
    // U+2026 is the single ellipsis character, not three dots. Together with the kept beginning
    // and ending it shows that the cut is in the middle, so the file's extension stays readable.
    QVERIFY(label->text().contains(QChar(0x2026)));
    QVERIFY(label->text().startsWith("a_"));
    QVERIFY(label->text().endsWith(".jpg"));
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <=
            label->contentsRect().width());
    // The tool tip is where the user can still read the whole name.
    QCOMPARE(label->toolTip(), full);
    // A short name after a long one, in the same window: neither the ellipsis nor the old tool tip
    // may remain.
    progress.name = "b.jpg";
    w->ProgressMade(progress);
    QCOMPARE(label->text(), QString("b.jpg"));
    QCOMPARE(label->toolTip(), QString("b.jpg"));
  }
};

// Makes the QApplication that the widgets need and runs the private slots as tests, using the
// _data slots for their rows.
QTEST_MAIN(FormTest)
#include "form_test.moc"
