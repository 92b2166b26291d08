/*
 * Turns one wish to stay awake into a chain of D-Bus calls. AskPortal goes first, and its error
 * reply, or a session bus that is not connected, leads on to AskLogind. Replies reach the lambdas
 * through the event loop, and Current checks the request number each one carries before a grant is
 * kept. A grant lives in portal_handle_ or logind_fd_, and ReleaseSuspend gives up both.
 */
#include "app/desktop_session.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <utility>

namespace vesk {
namespace {

constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kPortalInhibit[] = "org.freedesktop.portal.Inhibit";
constexpr char kPortalRequest[] = "org.freedesktop.portal.Request";
constexpr uint kPortalSuspendFlag = 4;

constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";

constexpr char kNotificationsService[] = "org.freedesktop.Notifications";
constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";

// A service the bus has to start first may take a while; past this the
// request is given up (and the next service tried).
constexpr int kCallTimeoutMs = 10000;

QString L1(const char* text) { return QString::fromLatin1(text); }

}  // namespace

DesktopSession::DesktopSession(QString application, QString desktop_entry,
                               QObject* parent)
    : QObject(parent),
      application_(std::move(application)),
      desktop_entry_(std::move(desktop_entry)) {}

DesktopSession::DesktopSession(QString application, QString desktop_entry,
                               const QDBusConnection& session,
                               const QDBusConnection& system, QObject* parent)
    : QObject(parent),
      application_(std::move(application)),
      desktop_entry_(std::move(desktop_entry)),
      session_(session),
      system_(system) {}

DesktopSession::~DesktopSession() { ReleaseSuspend(); }

QDBusConnection& DesktopSession::Session() {
  if (!session_) session_ = QDBusConnection::sessionBus();
  return *session_;
}

QDBusConnection& DesktopSession::System() {
  if (!system_) system_ = QDBusConnection::systemBus();
  return *system_;
}

void DesktopSession::InhibitSuspend(const QString& reason) {
  if (wanted_) return;
  // Stays set even when both services refuse, so a new attempt needs a ReleaseSuspend first.
  wanted_ = true;
  reason_ = reason;
  // The number tells replies apart: after inhibit, release and inhibit again, wanted_ is true once
  // more, yet a late reply to request 1 fails Current because request_ is 2.
  AskPortal(++request_);
}

void DesktopSession::ReleaseSuspend() {
  if (!wanted_) return;
  wanted_ = false;
  // Read before the two grants are dropped, since SuspendInhibited derives its answer from them; a
  // wish that was never granted ends without a signal.
  const bool held = SuspendInhibited();
  if (portal_handle_) {
    ClosePortalRequest(*portal_handle_);
    portal_handle_.reset();
  }
  logind_fd_ = QDBusUnixFileDescriptor();
  if (held) emit SuspendInhibitedChanged(false);
}

void DesktopSession::AskPortal(quint64 request) {
  if (!Session().isConnected()) {
    AskLogind(request);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      L1(kPortalService), L1(kPortalPath), L1(kPortalInhibit),
      QStringLiteral("Inhibit"));
  // No parent window to name: the window handle is left empty.
  call << QString() << kPortalSuspendFlag
       << QVariantMap{{QStringLiteral("reason"), reason_}};
  auto* watcher = new QDBusPendingCallWatcher(
      Session().asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, request](QDBusPendingCallWatcher* done) {
            // Deferred because the watcher is still emitting the signal that runs this lambda.
            done->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *done;
            if (reply.isError()) {
              // A timeout arrives here as an error too. If the wish was released meanwhile, the
              // chain ends instead of asking logind.
              if (Current(request)) AskLogind(request);
              return;
            }
            if (!Current(request)) {
              // The portal keeps the inhibition until its request object is closed, so dropping
              // the handle would not end it. portal_handle_ is left alone, as it may already
              // belong to a newer request.
              ClosePortalRequest(reply.value());
              return;
            }
            portal_handle_ = reply.value();
            emit SuspendInhibitedChanged(true);
          });
}

void DesktopSession::AskLogind(quint64 request) {
  if (!System().isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      L1(kLogindService), L1(kLogindPath), L1(kLogindManager),
      QStringLiteral("Inhibit"));
  // "block" keeps the machine awake; a delay lock would only postpone the
  // suspend by a few seconds.
  call << QStringLiteral("sleep") << application_ << reason_
       << QStringLiteral("block");
  auto* watcher = new QDBusPendingCallWatcher(
      System().asyncCall(call, kCallTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, request](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
            // An old inhibition's descriptor closes with the reply.
            if (reply.isError() || !Current(request)) return;
            logind_fd_ = reply.value();
            // A reply without an error can still carry no usable descriptor; the signal then stays
            // away, in step with SuspendInhibited.
            if (logind_fd_.isValid()) emit SuspendInhibitedChanged(true);
          });
}

void DesktopSession::ClosePortalRequest(const QDBusObjectPath& handle) {
  const QDBusMessage call = QDBusMessage::createMethodCall(
      L1(kPortalService), handle.path(), L1(kPortalRequest),
      QStringLiteral("Close"));
  // Sent without waiting for a reply, so the destructor can come through here by way of
  // ReleaseSuspend.
  Session().send(call);
}

void DesktopSession::Notify(const QString& summary, const QString& body) {
  if (!Session().isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      L1(kNotificationsService), L1(kNotificationsPath),
      L1(kNotificationsService), QStringLiteral("Notify"));
  // The C++ types make up the D-Bus signature, so the order and the explicit uint and int must
  // stay. The 0 replaces no earlier notification, and -1 leaves the display time to the server.
  call << application_ << uint{0} << desktop_entry_ << summary << body
       << QStringList()
       << QVariantMap{{QStringLiteral("desktop-entry"), desktop_entry_}}
       << int{-1};
  // Nothing waits for the server's answer: a missing server only means no
  // notification.
  Session().send(call);
}

}  // namespace vesk
