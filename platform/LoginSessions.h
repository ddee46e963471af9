#pragma once
// The desktop session as systemd-logind keeps it, over the system bus (the address in
// DBUS_SYSTEM_BUS_ADDRESS, else the system's own socket): its events and its lock.
//
// The own session is, in this order: the one named by XDG_SESSION_ID, the one logind gives for
// this process, the one on this process's X display. A program without one (started before
// anyone logged on to its display) takes the first new session on its display as its own, and
// that session's arrival is its log-on. Only the own session's events are reported:
//   Lock / Unlock of the own session          -> Lock / Unlock
//   the own session removed (SessionRemoved)  -> Terminate
//   the system preparing to shut down         -> Logoff
//   the own session's arrival (SessionNew)    -> Logon

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>

#include <functional>

#include "Sessions.h"

namespace corvane::platform {

enum class LoginSessionEvent { Logon, Logoff, Lock, Unlock, Terminate };

// The system bus address: DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
QString systemBusAddress();

class LoginSessions : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(LoginSessionEvent)>;
  // Events reach OnEvent on the thread of this object (the thread that made it).
  explicit LoginSessions(Handler OnEvent, QString BusAddress = systemBusAddress(), QObject* parent = nullptr);
  ~LoginSessions() override;
  LoginSessions(const LoginSessions&) = delete;
  LoginSessions& operator=(const LoginSessions&) = delete;

  // Connects to logind and looks for the own session (each question bounded by TimeoutMs).
  // False when no logind answers on the bus, with the reason in error(); true otherwise, also
  // when no own session exists yet.
  bool start(const QString& Display = consoleDisplay(),
             const QString& SessionId = qEnvironmentVariable("XDG_SESSION_ID"), int TimeoutMs = 2000);
  QString error() const { return error_; }
  // The own session: its logind id and object path; empty without one.
  QString sessionId() const { return sessionId_; }
  QString sessionPath() const { return sessionPath_; }
  // True when logind says the own session is a remote one (its Remote property: a session
  // over the network, such as xrdp's); false without an own session or an answer.
  bool remote(int TimeoutMs = 2000);

  // Asks logind to lock the own session (its Lock method). False at once, with the reason in
  // Error, without an own session; otherwise the call goes out and Done (when given) gets its
  // outcome on this object's thread.
  using LockDone = std::function<void(bool Ok, const QString& Error)>;
  bool lock(QString& Error, LockDone Done = {});

 private slots:
  void onLock();
  void onUnlock();
  void onSessionNew(const QDBusMessage& Message);
  void onSessionRemoved(const QDBusMessage& Message);
  void onPrepareForShutdown(const QDBusMessage& Message);

 private:
  QString findOwnSession(const QString& SessionId, int TimeoutMs);
  QString sessionProperty(const QString& Path, const QString& Name, int TimeoutMs);
  void adopt(const QString& Id, const QString& Path);
  void drop();
  void emitEvent(LoginSessionEvent Event);

  Handler onEvent_;
  QString address_;
  QString connectionName_;
  QDBusConnection bus_;
  QString display_;
  QString sessionId_, sessionPath_;
  QString error_;
  bool started_ = false;
};

}  // namespace corvane::platform
