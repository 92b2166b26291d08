// The window between runs: start-up from the store, the enabling rules, the
// value labels, the defaults, closing, the folder picker and the help.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QXmlStreamReader>
#include <optional>

#include "app/help_window.h"
#include "run/run_settings.h"
#include "test_support.h"
#include "tests/support/widget_lookup.h"
#include "widgets/check_box.h"

using vesk::HelpWindow;
using vesk::MainWindow;
using vesk::MessageRequest;
using vesk::testing::Get;
using vesk::testing::MessageLog;
using vesk::testing::StoreFolder;

namespace {

// Finds a control at any depth under the window and returns it as a plain QWidget, so one list of
// names can mix scroll bars and labels. A name that is not found ends the test program through
// qFatal, so callers use the result without a null check.
QWidget* Control(QWidget& window, const QString& name) {
  QWidget* widget = window.findChild<QWidget*>(name);
  if (widget == nullptr) qFatal("no control %s", qPrintable(name));
  return widget;
}

// Controls that are disabled while Check1 is 0 and enabled while it is 1 or 2. The captions beside
// them are not listed because they stay enabled whatever the check box says.
const QStringList kCheck1Dependents = {"HScroll1", "HScroll2", "HScroll3",
                                       "Label2",   "Label5",   "Label6"};
const QStringList kCheck3Dependents = {"HScroll5", "Label12"};
const QStringList kCheck4Dependents = {"HScroll4", "Label8"};
// The three lists share no name, so a test that walks this one and compares each control with the
// expected disabled list also shows that switching one check box off leaves the other two groups
// alone. It is built from the lists above and has to stay below them.
const QStringList kAllDependents =
    kCheck1Dependents + kCheck3Dependents + kCheck4Dependents;

// Label2, Label6, Label5, Label8, Label12.
QStringList ValueLabels(QWidget& w) {
  QStringList texts;
  // The order is that of the bars HScroll1 to HScroll5, not of the label numbers: HScroll2 is
  // shown in Label6 and HScroll3 in Label5. Expected lists in the tests rely on this order.
  for (const char* name : {"Label2", "Label6", "Label5", "Label8", "Label12"}) {
    texts << Get<QLabel>(w, name)->text();
  }
  return texts;
}

// Gives the state as the number the store uses: 0 off, 1 on, 2 greyed. Qt's own enum numbers them
// differently, with PartiallyChecked as 1 and Checked as 2, so a plain cast would swap on and
// greyed.
int CheckValue(QWidget& w, const char* name) {
  switch (Get<QCheckBox>(w, name)->checkState()) {
    case Qt::Unchecked:
      return 0;
    case Qt::Checked:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

// Each test writes the store if it needs to, opens a window with Start(), works its controls and
// compares what the window, the store and the message log then hold. The window is a local of the
// test, so it is destroyed before log_, which its message hook points into.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  // Held by pointer so that init() can replace it. The new folder is made before the old one is
  // removed, so the environment and the settings path already name the new one by then.
  std::unique_ptr<StoreFolder> store_;
  MessageLog log_;

  // Opens a window on the store as it is now, so rows must be written before the call. The hook is
  // set before StartUp() because start-up itself may report bad stored texts; those boxes then
  // land in log_ and none waits for a user.
  std::unique_ptr<MainWindow> Start() {
    auto window = std::make_unique<MainWindow>();
    window->SetMessageHook(log_.Hook());
    window->StartUp();
    QCoreApplication::processEvents();
    return window;
  }

 private slots:
  // Qt Test calls this before every test function and again before every row of a data-driven one,
  // so no stored key or logged box carries over from one row to the next.
  void init() {
    store_ = std::make_unique<StoreFolder>();
    // Assigning keeps log_ at the same address and clears boxes, answers and on_box together.
    log_ = MessageLog();
  }

  // The form's scroll bars are the settings table's: what the window lets
  // the user choose is what the store and the command line accept.
  void formScrollBarsFollowTheTable() {
    // The form is read as XML, not through a built window, so the numbers compared are those
    // written in the form, before start-up has changed any of them.
    QFile form(QStringLiteral(VESK_FORM1_UI));
    QVERIFY(form.open(QIODevice::ReadOnly));
    QMap<QString, QMap<QString, int>> numbers;  // widget, property: value
    QXmlStreamReader xml(&form);
    // A stack of the names of the widgets now open in the XML, innermost last. A number belongs to
    // the innermost widget and to the property seen last: 20 inside the property "maximum" of
    // HScroll1 is kept as numbers["HScroll1"]["maximum"] = 20.
    QStringList widgets;
    QString property;
    while (!xml.atEnd()) {
      xml.readNext();
      if (xml.isStartElement() && xml.name() == u"widget") {
        widgets << xml.attributes().value(QStringLiteral("name")).toString();
      } else if (xml.isEndElement() && xml.name() == u"widget") {
        // Closing a child makes its parent the current widget again, so properties that follow the
        // child are not credited to it.
        widgets.removeLast();
      } else if (xml.isStartElement() && xml.name() == u"property") {
        property = xml.attributes().value(QStringLiteral("name")).toString();
      } else if (xml.isStartElement() && xml.name() == u"number") {
        numbers[widgets.last()][property] = xml.readElementText().toInt();
      }
    }
    // The loop also ends on a parse error, because atEnd() is then true. Without this check a
    // broken form would be judged on the part read so far.
    QVERIFY(!xml.hasError());
    int bars = 0;
    for (const vesk::SettingRow& row : vesk::kSettingRows) {
      const QString name = QString::fromLatin1(row.control);
      // The table has rows for other kinds of control too; only the bars have a range to compare
      // with the form.
      if (!name.startsWith(u"HScroll")) continue;
      ++bars;
      QVERIFY2(numbers.contains(name), qPrintable(name));
      const QMap<QString, int>& bar = numbers[name];
      // A property the form leaves out reads as -1 and shows up as a mismatch, where the map's own
      // default of 0 would look like a real number.
      QCOMPARE(bar.value(QStringLiteral("minimum"), -1), row.low);
      QCOMPARE(bar.value(QStringLiteral("maximum"), -1), row.high);
      // The form's starting value only has to lie in the range. It need not equal the fallback,
      // which is checked against the range separately.
      const int value = bar.value(QStringLiteral("value"), -1);
      QVERIFY2(value >= row.low && value <= row.high, qPrintable(name));
      QVERIFY(row.fallback >= row.low && row.fallback <= row.high);
    }
    // Keeps the test from passing on nothing: if no row named an HScroll control, the loop would
    // skip them all without a failure.
    QCOMPARE(bars, 5);
  }

  void startUpFromEmptyStore() {
    auto w = Start();
    QCOMPARE(w->windowTitle(), QString(" Vesk"));
    QCOMPARE(w->size(), QSize(345, 391));
    QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(w->minimumSize(), w->maximumSize());
    QCOMPARE(CheckValue(*w, "Check1"), 1);
    QCOMPARE(CheckValue(*w, "Check2"), 0);
    QCOMPARE(CheckValue(*w, "Check3"), 1);
    QCOMPARE(CheckValue(*w, "Check4"), 1);
    QCOMPARE(CheckValue(*w, "Check5"), 0);
    // HScroll1 and HScroll5 hold tenths: their 15 and 30 appear below as "1.5" and "3". The other
    // three bars are shown as they are.
    QCOMPARE(Get<QScrollBar>(*w, "HScroll1")->value(), 15);
    QCOMPARE(Get<QScrollBar>(*w, "HScroll2")->value(), 5);
    QCOMPARE(Get<QScrollBar>(*w, "HScroll3")->value(), 10);
    QCOMPARE(Get<QScrollBar>(*w, "HScroll4")->value(), 100);
    QCOMPARE(Get<QScrollBar>(*w, "HScroll5")->value(), 30);
    QVERIFY(Get<QRadioButton>(*w, "Option2")->isChecked());
    QVERIFY(!Get<QRadioButton>(*w, "Option1")->isChecked());
    QCOMPARE(Get<QLineEdit>(*w, "Text1")->text(), QString());
    QCOMPARE(Get<QLineEdit>(*w, "Text2")->text(), QString());
    QCOMPARE(ValueLabels(*w), QStringList({"1.5", "5", "10", "100", "3"}));
    for (const QString& name : kAllDependents) {
      QVERIFY2(Control(*w, name)->isEnabled(), qPrintable(name));
    }
    // Check6 is on and disabled, so the user sees it but cannot change it. No stored key belongs
    // to it.
    QVERIFY(Get<QCheckBox>(*w, "Check6")->isChecked());
    QVERIFY(!Get<QCheckBox>(*w, "Check6")->isEnabled());
    QVERIFY(!Get<QPushButton>(*w, "Command5")->isEnabled());
    QVERIFY(w->Stopped());
    // Missing keys take their defaults silently; only texts that are present and unusable are
    // reported.
    QVERIFY(log_.boxes.empty());
    QVERIFY(!Get<QLabel>(*w, "lbltmp")->isVisible());
  }

  // Each row stores a single key, so everything else in the window comes from the defaults. The
  // streamed types must match the columns; plain string literals are taken as QString. Where
  // "check" is empty, "value" is not looked at.
  void startUpFromStore_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("check");         // check box to look at, or ""
    QTest::addColumn<int>("value");             // its value
    QTest::addColumn<QStringList>("disabled");  // dependents disabled
    QTest::addColumn<bool>("option1");

    QTest::newRow("skin check 0")
        << "Tamberlo Check"
        << "0"
        << "Check1" << 0 << kCheck1Dependents << false;
    QTest::newRow("banner check 0")
        << "Banner Check"
        << "0"
        << "Check3" << 0 << kCheck3Dependents << false;
    QTest::newRow("thumbnail check 0")
        << "Sumnail Check"
        << "0"
        << "Check4" << 0 << kCheck4Dependents << false;
    // A stored 2 counts as on for the dependents: the box shows greyed and nothing is disabled.
    QTest::newRow("thumbnail greyed")
        << "Sumnail Check"
        << "2"
        << "Check4" << 2 << QStringList() << false;
    QTest::newRow("skin greyed") << "Tamberlo Check"
                                 << "2"
                                 << "Check1" << 2 << QStringList() << false;
    QTest::newRow("delete greyed") << "File Delete"
                                   << "2"
                                   << "Check2" << 2 << QStringList() << false;
    // The letter case of the stored word does not matter: "True" and "TRUE" both select Option1,
    // "false" and "False" both leave Option2 selected. Other words are refused, as
    // badStoredTextsAreResetWithOneMessage shows with "yes".
    QTest::newRow("move True") << "Move Tamberlo"
                               << "True"
                               << "" << 0 << QStringList() << true;
    QTest::newRow("move TRUE") << "Move Tamberlo"
                               << "TRUE"
                               << "" << 0 << QStringList() << true;
    QTest::newRow("move false") << "Move Tamberlo"
                                << "false"
                                << "" << 0 << QStringList() << false;
    QTest::newRow("move False") << "Move Tamberlo"
                                << "False"
                                << "" << 0 << QStringList() << false;
  }

  void startUpFromStore() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, check);
    QFETCH(int, value);
    QFETCH(QStringList, disabled);
    QFETCH(bool, option1);
    StoreFolder::Write({{key, text}});
    auto w = Start();
    if (!check.isEmpty()) {
      QCOMPARE(CheckValue(*w, check.toLatin1().constData()), value);
    }
    for (const QString& name : kAllDependents) {
      // The inequality checks both directions at once: a listed control must be disabled, and one
      // that is not listed must be enabled.
      QVERIFY2(Control(*w, name)->isEnabled() != disabled.contains(name),
               qPrintable(name));
    }
    QCOMPARE(Get<QRadioButton>(*w, "Option1")->isChecked(), option1);
    QCOMPARE(Get<QRadioButton>(*w, "Option2")->isChecked(), !option1);
    QVERIFY(log_.boxes.empty());
  }

  void startUpFromFullStore() {
    // Several values sit at the ends of their ranges: 20 for HScroll2, 1 for HScroll3, 300 for
    // HScroll4 and 15 for HScroll5. They must be accepted, not reset.
    StoreFolder::Write({{"Tamberlo Check", "1"},
                        {"File Delete", "1"},
                        {"Banner Check", "0"},
                        {"Sumnail Check", "1"},
                        {"OverWrite Check", "1"},
                        {"Permit Level", "12"},
                        {"Determine Level", "20"},
                        {"Accuracy Level", "1"},
                        {"Sumnail Level", "300"},
                        {"Banner Level", "15"},
                        {"Move Tamberlo", "True"},
                        {"Shift Folder", "/data/out"},
                        {"Object Folder", "/data/in"}});
    auto w = Start();
    QCOMPARE(CheckValue(*w, "Check2"), 1);
    QCOMPARE(CheckValue(*w, "Check5"), 1);
    // The last text is "1.5" although Banner Check is 0: a disabled bar still takes its stored
    // value, here 15, and its label still shows it.
    QCOMPARE(ValueLabels(*w), QStringList({"1.2", "20", "1", "300", "1.5"}));
    QVERIFY(!Get<QScrollBar>(*w, "HScroll5")->isEnabled());
    QCOMPARE(Get<QLineEdit>(*w, "Text1")->text(), QString("/data/out"));
    QCOMPARE(Get<QLineEdit>(*w, "Text2")->text(), QString("/data/in"));
    QVERIFY(log_.boxes.empty());
  }

  void badStoredTextsAreResetWithOneMessage() {
    // Four of the six are unusable, each in its own way: 3 is below HScroll1's minimum of 5, "abc"
    // is no number, 7 is not one of 0, 1 and 2, and "yes" is neither True nor False. The other two
    // are valid and must survive their neighbours.
    StoreFolder::Write({{"Tamberlo Check", "0"},
                        {"Permit Level", "3"},
                        {"Accuracy Level", "abc"},
                        {"Sumnail Check", "7"},
                        {"Move Tamberlo", "yes"},
                        {"Banner Level", "40"}});
    auto w = Start();
    // The valid keys keep their meaning, the others take their defaults.
    QCOMPARE(CheckValue(*w, "Check1"), 0);
    QCOMPARE(Get<QScrollBar>(*w, "HScroll5")->value(), 40);
    QCOMPARE(Get<QScrollBar>(*w, "HScroll1")->value(), 15);
    QCOMPARE(Get<QScrollBar>(*w, "HScroll3")->value(), 10);
    QCOMPARE(CheckValue(*w, "Check4"), 1);
    QVERIFY(Get<QRadioButton>(*w, "Option2")->isChecked());
    QCOMPARE(ValueLabels(*w), QStringList({"1.5", "5", "10", "100", "4"}));

    // All four bad keys are named in one box, so a badly damaged store does not make the user
    // dismiss a box for each key.
    QCOMPARE(log_.boxes.size(), size_t{1});
    const MessageRequest& box = log_.boxes[0];
    QCOMPARE(box.title, QString("Vesk"));
    QCOMPARE(box.kind, MessageRequest::Kind::kOk);
    for (const char* key :
         {"Permit Level", "Accuracy Level", "Sumnail Check", "Move Tamberlo"}) {
      QVERIFY2(box.text.contains(QString::fromLatin1(key)), key);
    }
    QVERIFY(!box.text.contains("Banner Level"));
    QVERIFY(!box.text.contains("Tamberlo Check"));

    // The next accepted close rewrites the store with what the window shows.
    QVERIFY(w->close());
    // The replaced texts are gone from the store after the close, so the next start finds nothing
    // to complain about. The option is written as the word "False", not as 0.
    QCOMPARE(StoreFolder::Read("Permit Level"), QString("15"));
    QCOMPARE(StoreFolder::Read("Accuracy Level"), QString("10"));
    QCOMPARE(StoreFolder::Read("Move Tamberlo"), QString("False"));
    QCOMPARE(StoreFolder::Read("Tamberlo Check"), QString("0"));
  }

  void settingsThatCannotBeSavedAreSaidSo() {
    // A folder stands where the store would be written: the close goes
    // ahead, with a box that says the settings were not kept.
    auto w = Start();
    // This makes a directory with the very name of the store's file, so the file cannot be
    // written. It is done after Start() so that start-up reads an ordinary empty store and adds no
    // box of its own.
    QVERIFY(QDir().mkpath(store_->FilePath()));
    QTest::mouseClick(Get<QPushButton>(*w, "Command3"), Qt::LeftButton);
    QVERIFY(!w->isVisible());
    QCOMPARE(log_.boxes.size(), size_t{1});
    QVERIFY2(log_.boxes[0].text.startsWith("設定を保存できませんでした。"),
             qPrintable(log_.boxes[0].text));
    QCOMPARE(log_.boxes[0].icon, QMessageBox::Warning);
  }

  void closingWritesEveryKey() {
    auto w = Start();
    // Opening a window writes nothing; the store's file first appears when the window closes.
    QVERIFY(!store_->Exists());
    Get<QScrollBar>(*w, "HScroll1")->setValue(12);
    QCOMPARE(Get<QLabel>(*w, "Label2")->text(), QString("1.2"));
    Get<QRadioButton>(*w, "Option1")->setChecked(true);
    Get<QCheckBox>(*w, "Check2")->setChecked(true);
    // Switching Check3 off disables HScroll5, yet its value must still be saved: "Banner Level" is
    // expected below as the untouched 30.
    Get<QCheckBox>(*w, "Check3")->setChecked(false);
    Get<QScrollBar>(*w, "HScroll4")->setValue(300);
    Get<QLineEdit>(*w, "Text2")->setText("/pictures/in box");
    QTest::mouseClick(Get<QPushButton>(*w, "Command3"), Qt::LeftButton);
    QVERIFY(!w->isVisible());
    const std::vector<std::pair<QString, QString>> expected = {
        {"Tamberlo Check", "1"},
        {"File Delete", "1"},
        {"Banner Check", "0"},
        {"Sumnail Check", "1"},
        {"OverWrite Check", "0"},
        {"Permit Level", "12"},
        {"Determine Level", "5"},
        {"Accuracy Level", "10"},
        {"Sumnail Level", "300"},
        {"Banner Level", "30"},
        {"Move Tamberlo", "True"},
        {"Shift Folder", ""},
        {"Object Folder", "/pictures/in box"}};
    for (const auto& [key, text] : expected) {
      // Read() gives an empty text for a missing key as well, so comparing alone could not tell
      // whether "Shift Folder" was written empty or not written at all.
      QVERIFY2(StoreFolder::Has(key), qPrintable(key));
      QCOMPARE(StoreFolder::Read(key), text);
    }
    // And they come back as they were.
    auto again = Start();
    QCOMPARE(ValueLabels(*again), QStringList({"1.2", "5", "10", "300", "3"}));
    QVERIFY(Get<QRadioButton>(*again, "Option1")->isChecked());
    QCOMPARE(Get<QLineEdit>(*again, "Text1")->text(), QString());
    QVERIFY(Get<QCheckBox>(*again, "Check6")->isChecked());
  }

  void settingsRoundTripThroughTheControls() {
    // Whatever the controls show, applying settings leaves exactly the
    // option of the settings selected: a selected radio button cannot
    // simply be switched off.
    StoreFolder::Write({{"Move Tamberlo", "True"}});
    auto w = Start();
    QVERIFY(Get<QRadioButton>(*w, "Option1")->isChecked());
    // The stored "True" starts the window on Option1, so the first round has to move the selection
    // to Option2, the second back and the third away again. Both directions are covered.
    for (bool move_non_skin : {false, true, false}) {
      vesk::RunSettings s;
      s.move_non_skin = move_non_skin;
      s.skin_check = 2;
      s.permit_level = 20;
      s.target_folder = "/in";
      w->ApplySettings(s);
      QCOMPARE(Get<QRadioButton>(*w, "Option1")->isChecked(), move_non_skin);
      QCOMPARE(Get<QRadioButton>(*w, "Option2")->isChecked(), !move_non_skin);
      // Read back from the controls, so the greyed 2 has to pass through the check box and 20, the
      // top of HScroll1's range, through the bar without being changed.
      const vesk::RunSettings back = w->CurrentSettings();
      QCOMPARE(back.move_non_skin, move_non_skin);
      QCOMPARE(back.skin_check, 2);
      QCOMPARE(back.permit_level, 20);
      QCOMPARE(back.target_folder, std::string("/in"));
    }
  }

  void greyedCheckBoxIsKeptAndWritten() {
    StoreFolder::Write({{"OverWrite Check", "2"}});
    auto w = Start();
    // The greyed state is a value of its own from end to end: read as 2, held as 2, and written as
    // 2 on closing, not flattened to 1.
    QCOMPARE(w->CurrentSettings().confirm_overwrite, 2);
    QVERIFY(w->close());
    QCOMPARE(StoreFolder::Read("OverWrite Check"), QString("2"));
  }

  void userClicksNeverGiveGreyed() {
    StoreFolder::Write({{"Sumnail Check", "2"}});
    auto w = Start();
    QCheckBox* box = Get<QCheckBox>(*w, "Check4");
    QCOMPARE(CheckValue(*w, "Check4"), 2);
    // From greyed, the first click gives on, and each later click switches between off and on. A
    // box that cycled through three states would show 2 again within these four clicks.
    for (int expected : {1, 0, 1, 0}) {
      // A check box answers clicks only on its indicator and text, while mouseClick aims at the
      // widget's centre by default. The point near the left edge lands on the indicator however
      // wide the widget is.
      QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, 8));
      QCOMPARE(CheckValue(*w, "Check4"), expected);
      QCOMPARE(Get<QScrollBar>(*w, "HScroll4")->isEnabled(), expected != 0);
    }
    // A disabled widget ignores the mouse, so Check6 stays on.
    QTest::mouseClick(Get<QCheckBox>(*w, "Check6"), Qt::LeftButton, {},
                      QPoint(6, 8));
    QVERIFY(Get<QCheckBox>(*w, "Check6")->isChecked());
  }

  void defaultsButton() {
    // Every value here differs from its default, so each control the button resets shows a visible
    // change, and each one it leaves alone can be told from a reset one.
    StoreFolder::Write({{"Tamberlo Check", "0"},
                        {"Banner Check", "0"},
                        {"Sumnail Check", "0"},
                        {"File Delete", "1"},
                        {"OverWrite Check", "1"},
                        {"Permit Level", "20"},
                        {"Determine Level", "1"},
                        {"Accuracy Level", "40"},
                        {"Sumnail Level", "1"},
                        {"Banner Level", "50"},
                        {"Move Tamberlo", "True"},
                        {"Shift Folder", "/out"},
                        {"Object Folder", "/in"}});
    auto w = Start();
    for (const QString& name : kAllDependents) {
      QVERIFY(!Control(*w, name)->isEnabled());
    }
    // Command6 resets the three check boxes that have dependents and the five bars. The dependents
    // come back enabled because their check boxes are on again.
    QTest::mouseClick(Get<QPushButton>(*w, "Command6"), Qt::LeftButton);
    QCOMPARE(CheckValue(*w, "Check1"), 1);
    QCOMPARE(CheckValue(*w, "Check3"), 1);
    QCOMPARE(CheckValue(*w, "Check4"), 1);
    QCOMPARE(ValueLabels(*w), QStringList({"1.5", "5", "10", "100", "3"}));
    for (const QString& name : kAllDependents) {
      QVERIFY2(Control(*w, name)->isEnabled(), qPrintable(name));
    }
    // The rest of the window and the store are left alone.
    QCOMPARE(CheckValue(*w, "Check2"), 1);
    QCOMPARE(CheckValue(*w, "Check5"), 1);
    QVERIFY(Get<QRadioButton>(*w, "Option1")->isChecked());
    QCOMPARE(Get<QLineEdit>(*w, "Text1")->text(), QString("/out"));
    QCOMPARE(Get<QLineEdit>(*w, "Text2")->text(), QString("/in"));
    // The bar now stands at 15 while the store still holds 20: pressing the button does not save.
    QCOMPARE(StoreFolder::Read("Permit Level"), QString("20"));
    QCOMPARE(StoreFolder::Read("Tamberlo Check"), QString("0"));
  }

  // Check5 and Check2 have no dependents, so their rows expect no control to be disabled. The
  // greyed rows expect the same as a box that is on.
  void enablingRules_data() {
    QTest::addColumn<QString>("check");
    QTest::addColumn<int>("value");
    QTest::addColumn<QStringList>("disabled");
    QTest::newRow("Check1 off") << "Check1" << 0 << kCheck1Dependents;
    QTest::newRow("Check1 greyed") << "Check1" << 2 << QStringList();
    QTest::newRow("Check3 off") << "Check3" << 0 << kCheck3Dependents;
    QTest::newRow("Check3 greyed") << "Check3" << 2 << QStringList();
    QTest::newRow("Check4 off") << "Check4" << 0 << kCheck4Dependents;
    QTest::newRow("Check4 greyed") << "Check4" << 2 << QStringList();
    QTest::newRow("Check5 on") << "Check5" << 1 << QStringList();
    QTest::newRow("Check2 on") << "Check2" << 1 << QStringList();
  }

  void enablingRules() {
    QFETCH(QString, check);
    QFETCH(int, value);
    QFETCH(QStringList, disabled);
    auto w = Start();
    const QStringList before = ValueLabels(*w);
    const QStringList captions = {"Label1", "Label3", "Label4", "Label7",
                                  "Label10"};
    // Looked up as the program's own class because SetValue() takes the store's numbers, including
    // 2, which a user's click cannot produce.
    auto* box = w->findChild<vesk::CheckBox*>(check);
    QVERIFY(box != nullptr);
    box->SetValue(value);
    for (const QString& name : kAllDependents) {
      QVERIFY2(Control(*w, name)->isEnabled() != disabled.contains(name),
               qPrintable(name));
    }
    for (const QString& name : captions) {
      QVERIFY(Control(*w, name)->isEnabled());
    }
    QCOMPARE(ValueLabels(*w), before);  // a disabled label keeps its text
    // On again: everything back.
    box->SetValue(1);
    for (const QString& name : kAllDependents) {
      QVERIFY2(Control(*w, name)->isEnabled(), qPrintable(name));
    }
  }

  // The expected texts are in the order of ValueLabels(). Each row moves one bar, so one text
  // differs from the defaults 1.5, 5, 10, 100, 3. Whole tenths lose their fraction: 20 on HScroll1
  // gives "2", not "2.0".
  void valueLabels_data() {
    QTest::addColumn<QString>("bar");
    QTest::addColumn<int>("value");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("HScroll1 min")
        << "HScroll1" << 5 << QStringList{"0.5", "5", "10", "100", "3"};
    QTest::newRow("HScroll1 max")
        << "HScroll1" << 20 << QStringList{"2", "5", "10", "100", "3"};
    QTest::newRow("HScroll1 12")
        << "HScroll1" << 12 << QStringList{"1.2", "5", "10", "100", "3"};
    QTest::newRow("HScroll1 13")
        << "HScroll1" << 13 << QStringList{"1.3", "5", "10", "100", "3"};
    QTest::newRow("HScroll2")
        << "HScroll2" << 20 << QStringList{"1.5", "20", "10", "100", "3"};
    QTest::newRow("HScroll3")
        << "HScroll3" << 1 << QStringList{"1.5", "5", "1", "100", "3"};
    QTest::newRow("HScroll4 max")
        << "HScroll4" << 300 << QStringList{"1.5", "5", "10", "300", "3"};
    QTest::newRow("HScroll5 min")
        << "HScroll5" << 15 << QStringList{"1.5", "5", "10", "100", "1.5"};
    QTest::newRow("HScroll5 max")
        << "HScroll5" << 50 << QStringList{"1.5", "5", "10", "100", "5"};
    QTest::newRow("HScroll5 47")
        << "HScroll5" << 47 << QStringList{"1.5", "5", "10", "100", "4.7"};
  }

  void valueLabels() {
    QFETCH(QString, bar);
    QFETCH(int, value);
    QFETCH(QStringList, labels);
    auto w = Start();
    auto* scroll = w->findChild<QScrollBar*>(bar);
    // Every label is rewritten on any change; spoil them first to see it.
    for (const char* name :
         {"Label2", "Label6", "Label5", "Label8", "Label12"}) {
      Get<QLabel>(*w, name)->setText("x");
    }
    // A bar signals only a real change, so every row has to use a value other than the bar's
    // default. A row with 15 for HScroll1 would refresh nothing and leave "x" in the labels.
    scroll->setValue(value);
    QCOMPARE(ValueLabels(*w), labels);
    // The user's way: one step with an arrow of the bar runs the same
    // refresh.
    for (const char* name :
         {"Label2", "Label6", "Label5", "Label8", "Label12"}) {
      Get<QLabel>(*w, name)->setText("x");
    }
    // At its maximum a bar cannot step up and would signal nothing, so those rows step down
    // instead: 300 on HScroll4 goes down, 5 on HScroll1 goes up.
    scroll->triggerAction(value == scroll->maximum()
                              ? QAbstractSlider::SliderSingleStepSub
                              : QAbstractSlider::SliderSingleStepAdd);
    QVERIFY(scroll->value() != value);
    // On a string list, contains() looks for an entry that is exactly "x", that is, a label the
    // step did not rewrite.
    QVERIFY(!ValueLabels(*w).contains("x"));
  }

  void tenthsText() {
    // 5 to 50 spans both bars that hold tenths, HScroll1 with 5 to 20 and HScroll5 with 15 to 50.
    // The expected text is built from whole numbers: 5 gives "0.5", 47 gives "4.7" and 50 gives
    // "5", always with a point and never a locale's comma.
    for (int v = 5; v <= 50; ++v) {
      const QString text = vesk::TenthsText(v);
      QCOMPARE(text, v % 10 == 0 ? QString::number(v / 10)
                                 : QString("%1.%2").arg(v / 10).arg(v % 10));
    }
  }

  void closeWhenIdle() {
    auto w = Start();
    // close() returns true only when the window accepts the close event. The store is written even
    // though nothing was changed.
    QVERIFY(w->close());
    QVERIFY(!w->isVisible());
    QVERIFY(store_->Exists());
  }

  void folderPicker_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");   // in the box before the press
    QTest::addColumn<QString>("start");  // where the picker opens
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("expected");
    QTest::newRow("target cancelled") << "Command2"
                                      << "Text2"
                                      << "/kept"
                                      << "/kept"
                                      << ""
                                      << "/kept";
    QTest::newRow("target chosen") << "Command2"
                                   << "Text2"
                                   << "/kept"
                                   << "/kept"
                                   << "/pics/2024"
                                   << "/pics/2024";
    QTest::newRow("destination cancelled") << "Command4"
                                           << "Text1"
                                           << "/kept"
                                           << "/kept"
                                           << ""
                                           << "/kept";
    // The root must reach the box as "/" and not be lost to any trimming of a trailing slash.
    QTest::newRow("destination root") << "Command4"
                                      << "Text1"
                                      << "/kept"
                                      << "/kept"
                                      << "/"
                                      << "/";
    // An empty box opens the picker at home, not in the working folder.
    QTest::newRow("empty target") << "Command2"
                                  << "Text2"
                                  << "" << QDir::homePath() << ""
                                  << "";
    // Two spaces count as an empty box: the picker opens at home, and the chosen folder replaces
    // the spaces.
    QTest::newRow("blank destination") << "Command4"
                                       << "Text1"
                                       << "  " << QDir::homePath() << "/d"
                                       << "/d";
  }

  void folderPicker() {
    QFETCH(QString, button);
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(QString, start);
    QFETCH(QString, chosen);
    QFETCH(QString, expected);
    auto w = Start();
    Get<QLineEdit>(*w, box.toLatin1().constData())->setText(text);
    QString asked_title;
    QString asked_start;
    // Stays null if the button never asks for a folder, so the owner check below fails in that
    // case too.
    QWidget* asked_owner = nullptr;
    // Stands in for the folder dialog, which would otherwise wait for a user. It notes what it was
    // asked and returns the row's answer.
    w->SetFolderChooser(
        [&](QWidget* owner, const QString& title, const QString& from) {
          asked_owner = owner;
          asked_title = title;
          asked_start = from;
          return chosen;
        });
    QTest::mouseClick(Get<QPushButton>(*w, button.toLatin1().constData()),
                      Qt::LeftButton);
    QCOMPARE(asked_owner, w.get());
    // The title is spelled in half-width katakana and is compared character by character, so the
    // full-width spelling would not match.
    QCOMPARE(asked_title, QString("ﾌｫﾙﾀﾞを選択してください"));
    QCOMPARE(asked_start, start);
    QCOMPARE(Get<QLineEdit>(*w, box.toLatin1().constData())->text(), expected);
  }

  void helpButton_data() {
    QTest::addColumn<QString>("file");     // what lies beside the program
    QTest::addColumn<bool>("folder");      // made as a folder, not a file
    QTest::addColumn<bool>("viewer");      // the opener succeeds
    QTest::addColumn<QString>("message");  // the box shown, or ""
    QTest::newRow("missing")
        << "" << false << true << "ヘルプファイルが見つかりません";
    // Only a regular file counts as the help file. A directory with the right name is treated as
    // if nothing were there, and so is a file whose name has a leading dot.
    QTest::newRow("a folder of that name")
        << "VESKHELP.chm" << true << true << "ヘルプファイルが見つかりません";
    QTest::newRow("hidden")
        << ".VESKHELP.chm" << false << true << "ヘルプファイルが見つかりません";
    QTest::newRow("exact name") << "VESKHELP.chm" << false << true << "";
    QTest::newRow("lower case") << "veskhelp.chm" << false << true << "";
    QTest::newRow("mixed case") << "VeskHelp.CHM" << false << true << "";
    // Without a viewer the pages open in the program's own help window.
    QTest::newRow("no viewer") << "VESKHELP.chm" << false << false << "";
  }

  void helpButton() {
    QFETCH(QString, file);
    QFETCH(bool, folder);
    QFETCH(bool, viewer);
    QFETCH(QString, message);
    QTemporaryDir program_dir;
    // The blank in the folder's name shows that the path reaches the opener as a proper file URL.
    const QString program = program_dir.path() + "/with blank";
    QVERIFY(QDir().mkpath(program));
    if (!file.isEmpty()) {
      if (folder) {
        QVERIFY(QDir(program).mkdir(file));
      } else {
        QFile help(program + "/" + file);
        QVERIFY(help.open(QIODevice::WriteOnly));
        help.write("ITSF");
      }
    }
    auto w = Start();
    w->SetProgramFolder(program);
    std::vector<QUrl> opened;
    // Replaces the call that would start a viewer on the desktop. Its return value tells the
    // window whether the file could be opened.
    w->SetUrlOpener([&](const QUrl& url) {
      opened.push_back(url);
      return viewer;
    });
    QTest::mouseClick(Get<QPushButton>(*w, "Command7"), Qt::LeftButton);
    const bool found = message != "ヘルプファイルが見つかりません";
    if (found) {
      QCOMPARE(opened.size(), size_t{1});
      // The URL must carry the name as it is spelled on disk: in the "lower case" row that is
      // veskhelp.chm, not the spelling the search began with.
      QCOMPARE(opened[0], QUrl::fromLocalFile(program + "/" + file));
    } else {
      QVERIFY(opened.empty());
    }
    if (message.isEmpty()) {
      QVERIFY(log_.boxes.empty());
    } else {
      QCOMPARE(log_.boxes.size(), size_t{1});
      QCOMPARE(log_.boxes[0].text, message);
      QCOMPARE(log_.boxes[0].title, QString("Vesk"));
    }
    auto* help = w->findChild<HelpWindow*>();
    // The help window may not exist at all, hence the null test first. It has to be visible
    // exactly when the file was found and the opener failed; with no file there is only the
    // message.
    QCOMPARE(help != nullptr && help->isVisible(), found && !viewer);
    if (help != nullptr) {
      QCOMPARE(help->browser()->source(), QUrl("qrc:/help/ja/index.html"));
      QCOMPARE(help->windowTitle(), QString("Vesk ヘルプ"));
    }
    QVERIFY(w->isVisible());
  }

  // Every page of both languages is built in, its links lead to pages that
  // are there too, and the window follows them and goes back.
  void helpWindowPages() {
    for (const QString language : {"ja", "en"}) {
      HelpWindow help(language, nullptr);
      QTextBrowser* browser = help.browser();
      QCOMPARE(browser->source(),
               QUrl("qrc:/help/" + language + "/index.html"));
      // The path ":/help" and the URL "qrc:/help" name the same built-in resources: QDir and QFile
      // take the first form, the browser the second.
      const QStringList pages =
          QDir(":/help/" + language).entryList({"*.html"});
      // Also guards the loop below: if the pages were not built in, the list would be empty and
      // the loop would pass without checking anything.
      QVERIFY(pages.contains("keyboard.html"));
      for (const QString& page : pages) {
        QFile file(":/help/" + language + "/" + page);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // Captures the file name and stops before a fragment, so "keyboard.html#keys" is checked
        // as keyboard.html and "#top" is skipped. A link with a scheme would be captured as, say,
        // "https" and fail the check, so pages may link only to files in their own language's
        // folder.
        static const QRegularExpression link("href=\"([^\":#]+)");
        for (auto match = link.globalMatch(text); match.hasNext();) {
          const QString target = match.next().captured(1);
          QVERIFY2(QFile::exists(":/help/" + language + "/" + target),
                   qPrintable(language + "/" + page + " -> " + target));
        }
      }
      // As a click on the index's link does.
      browser->setSource(browser->source().resolved(QUrl("keyboard.html")));
      QCOMPARE(help.windowTitle(), language == "ja"
                                       ? QString("キーボードと言語")
                                       : QString("Keyboard and language"));
      QCOMPARE(browser->source(),
               QUrl("qrc:/help/" + language + "/keyboard.html"));
      QVERIFY(browser->isBackwardAvailable());
      browser->backward();
      QCOMPARE(browser->source(),
               QUrl("qrc:/help/" + language + "/index.html"));
      QCOMPARE(help.windowTitle(), language == "ja" ? QString("Vesk ヘルプ")
                                                    : QString("Vesk Help"));
      // Below the pages, what vesk-cli --version says: the program's
      // version, the JPEG library and whether its grid route is on.
      const auto* library = help.findChild<QLabel*>("JpegLibrary");
      QVERIFY(library != nullptr);
      // Anchored at the start only: the program's version must be three numbers with dots, while
      // the text after "libjpeg" is left free because it depends on the library in use. The two
      // endings below pin down the rest.
      static const QRegularExpression about(
          QString::fromUtf8("^Vesk \\d+\\.\\d+\\.\\d+ \u2014 JPEG: libjpeg"));
      QVERIFY2(about.match(library->text()).hasMatch() &&
                   (library->text().endsWith(", grid route on") ||
                    library->text().endsWith(", grid route off")),
               qPrintable(library->text()));
    }
  }
};

// Supplies main(), which creates the application object and runs the private slots as tests,
// pairing each with its _data slot. The class is declared in this source file, so its generated
// moc code has to be included after it.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
