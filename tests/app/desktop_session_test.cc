// The desktop's services over a bus of the test's own: a private
// dbus-daemon with a fake portal, logind and notification server in this
// process. The suspend inhibitor is asked of the portal first, of logind
// when there is no portal, given back at the end (also when it arrives
// late), and missing services change nothing; a run that ends while the
// window is not active is announced with its counts.
#include "app/desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QVariantMap>
#include <utility>

#include "test_support.h"

using vesk::DesktopSession;
using vesk::MainWindow;
using vesk::testing::FlushEvents;
using vesk::testing::MessageLog;
using vesk::testing::StoreFolder;

namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kNotifications[] = "org.freedesktop.Notifications";

// One inhibition the portal handed out, closed or not.
class FakeRequest : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

 public:
  bool closed = false;

 public slots:
  void Close() { closed = true; }
};

class FakePortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")

 public:
  explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {}
  std::vector<std::unique_ptr<FakeRequest>> requests;
  uint flags = 0;
  QString reason;

  int Closed() const {
    int n = 0;
    for (const auto& r : requests) n += r->closed;
    return n;
  }

 public slots:
  QDBusObjectPath Inhibit(const QString&, uint given_flags,
                          const QVariantMap& options) {
    flags = given_flags;
    reason = options.value("reason").toString();
    const QString path = QString("/org/freedesktop/portal/desktop/request/%1")
                             .arg(requests.size());
    requests.push_back(std::make_unique<FakeRequest>());
    bus_.registerObject(path, requests.back().get(),
                        QDBusConnection::ExportAllSlots);
    return QDBusObjectPath(path);
  }

 private:
  QDBusConnection bus_;
};

// Hands out the write end of a pipe: the read end sees its end of file once
// every copy of the write end is closed, that is once the inhibition is
// given back.
class FakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  ~FakeLogind() override {
    for (int fd : read_ends) ::close(fd);
  }
  std::vector<int> read_ends;
  QStringList calls;  // what, who, mode of each

  // Whether the inhibition handed out as `index` is still held.
  bool Held(size_t index) const {
    pollfd p{read_ends.at(index), POLLIN, 0};
    if (::poll(&p, 1, 0) == 0) return true;
    char byte;
    return ::read(read_ends.at(index), &byte, 1) != 0;
  }

 public slots:
  QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who,
                                  const QString&, const QString& mode) {
    calls << what + "," + who + "," + mode;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) qFatal("pipe");
    read_ends.push_back(fds[0]);
    QDBusUnixFileDescriptor handed(fds[1]);  // a copy of its own
    ::close(fds[1]);
    return handed;
  }
};

class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  QStringList shown;  // application|icon|summary|body|desktop-entry

 public slots:
  uint Notify(const QString& application, uint, const QString& icon,
              const QString& summary, const QString& body, const QStringList&,
              const QVariantMap& hints, int) {
    shown << QStringList{application, icon, summary, body,
                         hints.value("desktop-entry").toString()}
                 .join('|');
    return static_cast<uint>(shown.size());
  }
};

}  // namespace

class DesktopSessionTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  std::optional<QDBusConnection> client_;
  std::optional<QDBusConnection> service_;
  std::unique_ptr<FakePortal> portal_;
  std::unique_ptr<FakeLogind> logind_;
  std::unique_ptr<FakeNotifications> notifications_;
  int connections_ = 0;

  // The services a test offers; the others are simply not on the bus.
  void Offer(bool portal, bool logind, bool notifications) {
    if (portal) {
      portal_ = std::make_unique<FakePortal>(*service_);
      QVERIFY(service_->registerObject("/org/freedesktop/portal/desktop",
                                       portal_.get(),
                                       QDBusConnection::ExportAllSlots));
      QVERIFY(service_->registerService(kPortal));
    }
    if (logind) {
      logind_ = std::make_unique<FakeLogind>();
      QVERIFY(service_->registerObject("/org/freedesktop/login1", logind_.get(),
                                       QDBusConnection::ExportAllSlots));
      QVERIFY(service_->registerService(kLogind));
    }
    if (notifications) {
      notifications_ = std::make_unique<FakeNotifications>();
      QVERIFY(service_->registerObject("/org/freedesktop/Notifications",
                                       notifications_.get(),
                                       QDBusConnection::ExportAllSlots));
      QVERIFY(service_->registerService(kNotifications));
    }
  }

  // A notification from "later" over the program's own connection: it
  // arrives after every one the program sent before it.
  void NotifyLater() {
    QDBusMessage later = QDBusMessage::createMethodCall(
        kNotifications, "/org/freedesktop/Notifications", kNotifications,
        "Notify");
    later << QString("later") << uint{0} << QString() << QString() << QString()
          << QStringList() << QVariantMap() << int{-1};
    QVERIFY(client_->send(later));
  }

  // The program's side: the test bus serves as both session and system bus.
  std::unique_ptr<DesktopSession> Session() {
    return std::make_unique<DesktopSession>("Vesk", "vesk", *client_, *client_);
  }

 private slots:
  void initTestCase() {
    const QString program = QStandardPaths::findExecutable("dbus-daemon");
    if (program.isEmpty()) {
      QSKIP("dbus-daemon is not installed (Debian package dbus-daemon)");
    }
    // A bus of the test's own that starts no services of the machine.
    QFile config(dir_.filePath("bus.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // (Plain literals: moc does not read raw strings.)
    config.write(
        QString("<!DOCTYPE busconfig PUBLIC"
                " \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                " \"http://www.freedesktop.org/standards/dbus/1.0/"
                "busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <type>session</type>\n"
                "  <listen>unix:dir=%1</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n")
            .arg(dir_.path())
            .toUtf8());
    config.close();
    daemon_.start(program, {"--config-file=" + config.fileName(), "--nofork",
                            "--print-address=1"});
    if (!daemon_.waitForStarted(5000)) {
      QSKIP("dbus-daemon could not be started");
    }
    while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    if (address_.isEmpty()) QSKIP("dbus-daemon gave no address");
  }

  void init() {
    const QString n = QString::number(++connections_);
    client_ = QDBusConnection::connectToBus(address_, "client" + n);
    service_ = QDBusConnection::connectToBus(address_, "service" + n);
    QVERIFY(client_->isConnected());
    QVERIFY(service_->isConnected());
  }

  void cleanup() {
    const QString n = QString::number(connections_);
    QDBusConnection::disconnectFromBus("client" + n);
    QDBusConnection::disconnectFromBus("service" + n);
    client_.reset();
    service_.reset();
    portal_.reset();
    logind_.reset();
    notifications_.reset();
  }

  void cleanupTestCase() {
    if (daemon_.state() == QProcess::NotRunning) return;
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }

  void portalIsAskedFirstAndClosedOnRelease() {
    Offer(true, true, false);
    auto session = Session();
    QSignalSpy changes(session.get(), &DesktopSession::SuspendInhibitedChanged);
    session->InhibitSuspend("Checking picture files");
    session->InhibitSuspend("asked again while asked");
    QTRY_VERIFY(session->SuspendInhibited());
    QCOMPARE(portal_->requests.size(), size_t{1});
    QCOMPARE(portal_->flags, 4u);  // suspend
    QCOMPARE(portal_->reason, QString("Checking picture files"));
    QVERIFY(logind_->calls.isEmpty());
    session->ReleaseSuspend();
    QVERIFY(!session->SuspendInhibited());
    QTRY_COMPARE(portal_->Closed(), 1);
    QCOMPARE(changes.size(), 2);
  }

  void logindWhenThereIsNoPortal() {
    Offer(false, true, false);
    auto session = Session();
    session->InhibitSuspend("Checking picture files");
    QTRY_VERIFY(session->SuspendInhibited());
    QCOMPARE(logind_->calls, QStringList{"sleep,Vesk,block"});
    // The reply and its watcher gone, the session's own copy holds it.
    FlushEvents();
    QVERIFY(logind_->Held(0));
    session->ReleaseSuspend();
    QTRY_VERIFY(!logind_->Held(0));
    // And once more: each run asks anew.
    session->InhibitSuspend("again");
    QTRY_VERIFY(session->SuspendInhibited());
    session.reset();  // going away gives it back too
    QTRY_VERIFY(!logind_->Held(1));
  }

  void anInhibitionThatArrivesLateIsGivenBack() {
    Offer(true, true, false);
    auto session = Session();
    session->InhibitSuspend("first");
    session->ReleaseSuspend();  // before any answer came
    session->InhibitSuspend("second");
    QTRY_COMPARE(portal_->requests.size(), size_t{2});
    QTRY_VERIFY(session->SuspendInhibited());
    QTRY_COMPARE(portal_->Closed(), 1);
    QVERIFY(!portal_->requests[1]->closed);
    QCOMPARE(portal_->reason, QString("second"));
    session->ReleaseSuspend();
    QTRY_COMPARE(portal_->Closed(), 2);
  }

  void noServiceNoBusNothingHappens() {
    Offer(false, false, false);
    auto session = Session();
    QSignalSpy changes(session.get(), &DesktopSession::SuspendInhibitedChanged);
    session->InhibitSuspend("nobody listens");
    session->Notify("nobody", "listens");
    // Every call the session made answered (the portal's, then logind's,
    // both unknown to the bus), and what the answers set in motion done.
    QTRY_VERIFY_WITH_TIMEOUT(
        session->findChildren<QDBusPendingCallWatcher*>().isEmpty(), 20000);
    FlushEvents();
    QVERIFY(!session->SuspendInhibited());
    session->ReleaseSuspend();
    QCOMPARE(changes.size(), 0);

    // No bus at all.
    QDBusConnection none("no such connection");
    QVERIFY(!none.isConnected());
    DesktopSession without("Vesk", "vesk", none, none);
    without.InhibitSuspend("no bus");
    without.Notify("no", "bus");
    FlushEvents();  // a call over no connection fails at once
    QVERIFY(!without.SuspendInhibited());
    without.ReleaseSuspend();
  }

  void notification() {
    Offer(false, false, true);
    auto session = Session();
    session->Notify("The run has finished.", "Total files 3\nErrors 0");
    QTRY_COMPARE(notifications_->shown,
                 QStringList{"Vesk|vesk|The run has finished.|Total files "
                             "3\nErrors 0|vesk"});
  }

  void runHoldsTheInhibitionAndAnnouncesItsEnd_data() {
    QTest::addColumn<bool>("active");
    QTest::newRow("window active") << true;
    QTest::newRow("window in the background") << false;
  }

  void runHoldsTheInhibitionAndAnnouncesItsEnd() {
    QFETCH(bool, active);
    Offer(true, false, true);
    StoreFolder store;
    QTemporaryDir folders;
    const QString in = folders.filePath("in");
    const QString out = folders.filePath("out");
    QVERIFY(QDir().mkpath(in));
    QVERIFY(QDir().mkpath(out));
    QVERIFY(vesk::testing::WritePicture(in + "/a.jpg", 200, 200,
                                        vesk::testing::kSkin));
    QVERIFY(vesk::testing::WritePicture(in + "/b.jpg", 200, 200,
                                        vesk::testing::kBlue));
    // In the background, the same file in the destination holds the run up
    // at the overwrite question, where the inhibition is looked at. (Active,
    // no dialog may take the activation away from the window.)
    if (!active) QVERIFY(QFile::copy(in + "/a.jpg", out + "/a.jpg"));

    auto session = Session();
    MessageLog log;
    MainWindow w;
    w.SetMessageHook(log.Hook());
    w.SetDesktopSession(session.get());
    w.StartUp();
    vesk::RunSettings s;
    s.target_folder = in.toStdString();
    s.destination_folder = out.toStdString();
    s.confirm_overwrite = 1;
    w.ApplySettings(s);
    QWidget elsewhere;
    if (active) {
      w.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&w));
    } else {
      elsewhere.show();
      elsewhere.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
      QVERIFY(!w.isActiveWindow());
    }

    // The dialog stays open until the inhibition has arrived (or far past
    // the time that could take).
    bool held_during_run = false;
    const QDeadlineTimer give_up(20000);
    vesk::testing::WhenShown dialog("Form2", [&](QWidget* form2) {
      held_during_run = session->SuspendInhibited();
      if (held_during_run || give_up.hasExpired()) {
        form2->findChild<QPushButton*>("Command1")->click();
      }
    });
    QSignalSpy finished(&w, &MainWindow::RunFinished);
    w.Command1_Click();
    QVERIFY(finished.wait(20000));
    QCOMPARE(portal_->requests.size(), size_t{1});
    QCOMPARE(portal_->reason, QString("画像ファイルの判定中です"));
    if (!active) QVERIFY(held_during_run);
    QVERIFY(!session->SuspendInhibited());
    QTRY_COMPARE(portal_->Closed(), 1);

    // The summary box is shown either way; the desktop is told only when
    // the user looks elsewhere.
    QCOMPARE(log.boxes.size(), size_t{1});
    QVERIFY(log.boxes[0].text.startsWith("処理が終了しました。"));
    if (active) {
      NotifyLater();  // the first to arrive: the run's end sent none
      QTRY_COMPARE(notifications_->shown, QStringList{"later||||"});
    } else {
      QTRY_COMPARE(notifications_->shown.size(), qsizetype{1});
      const QStringList parts = notifications_->shown[0].split('|');
      QCOMPARE(parts[2], QString("処理が終了しました。"));
      QVERIFY2(parts[3].startsWith("ファイル総数 2\nコピーしたファイル数 1\n"
                                   "上書き数 1\nエラー数 0\n肌色ファイル 1\n"
                                   "非肌色ファイル 1\n"),
               qPrintable(parts[3]));
      QVERIFY(parts[3].contains("\n処理時間 "));
    }
    w.SetDesktopSession(nullptr);
  }
};

QTEST_MAIN(DesktopSessionTest)
#include "desktop_session_test.moc"
