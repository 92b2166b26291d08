// What a long-running window program asks of the desktop it runs on, over
// D-Bus: that the machine does not suspend while a run goes on, and a
// notification when a run ends out of the user's sight. Both are wishes:
// where the desktop offers neither service (no bus, no portal, no logind,
// no notification server) nothing happens and nothing is reported, since a
// run goes on as well without them.
//
// The suspend inhibitor is asked of the XDG desktop portal first (it serves
// sandboxed programs and lets the desktop decide), then of logind. Every
// call is asynchronous, so a service that is slow to start never holds up
// the window; an inhibition that arrives after it was let go is given back
// at once. Only Qt Core and Qt D-Bus are needed, so any of the programs'
// windows can hold one.
#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <optional>

namespace vesk {

class DesktopSession : public QObject {
  Q_OBJECT

 public:
  // `application` names the program to the user (the inhibitor's owner, the
  // notification's sender); `desktop_entry` is the name of its desktop entry
  // and icon ("vesk"). The buses are the user's own, reached on first use.
  DesktopSession(QString application, QString desktop_entry,
                 QObject* parent = nullptr);
  // The same over given buses: `session` serves the portal and the
  // notifications, `system` logind.
  DesktopSession(QString application, QString desktop_entry,
                 const QDBusConnection& session, const QDBusConnection& system,
                 QObject* parent = nullptr);
  ~DesktopSession() override;

  // Asks that the machine not suspend until ReleaseSuspend, for `reason`
  // (shown to the user by the desktop, in the user's language). Asking again
  // while asked does nothing.
  void InhibitSuspend(const QString& reason);
  // Lets the machine suspend again.
  void ReleaseSuspend();
  // A service holds the inhibition for this program now.
  bool SuspendInhibited() const {
    return portal_handle_.has_value() || logind_fd_.isValid();
  }

  // Shows a desktop notification; plain text, lines separated by "\n".
  void Notify(const QString& summary, const QString& body);

 signals:
  // A service took the inhibition (true), or it was given back (false).
  void SuspendInhibitedChanged(bool inhibited);

 private:
  QDBusConnection& Session();
  QDBusConnection& System();
  void AskPortal(quint64 request);
  void AskLogind(quint64 request);
  bool Current(quint64 request) const { return wanted_ && request == request_; }
  void ClosePortalRequest(const QDBusObjectPath& handle);

  QString application_;
  QString desktop_entry_;
  std::optional<QDBusConnection> session_;
  std::optional<QDBusConnection> system_;
  QString reason_;
  bool wanted_ = false;
  quint64 request_ = 0;  // the inhibition asked last; replies to older ones
                         // are given back
  std::optional<QDBusObjectPath> portal_handle_;
  QDBusUnixFileDescriptor logind_fd_;  // closing every copy releases it
};

}  // namespace vesk
