#pragma once
// A person's desktop notification service of the test's own: the person's session bus (a
// dbus-daemon run as that person, in a folder of the test) and python3-dbusmock's
// notification_daemon template on it, which writes every call it receives to a log file. A
// program of the person finds it through DBUS_SESSION_BUS_ADDRESS = address().
//
// The system's python3 runs the mock (a python3 of another installation has no dbusmock).

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

#include "ProgramRun.h"

namespace corvane::test {

class NotificationsMock {
 public:
  // Folder: a folder of the test that the person reaches (it is given to the person).
  NotificationsMock(const QString& Folder, uid_t Uid) : folder_(Folder), uid_(Uid) {
    if (::chown(QFile::encodeName(Folder).constData(), Uid, Uid) != 0) return;
    bus_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bus_.start(QStringLiteral("setpriv"), asPerson({QStringLiteral("dbus-daemon"), QStringLiteral("--session"),
                                                    QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                                                    QStringLiteral("--address=unix:path=") + Folder +
                                                        QStringLiteral("/session_bus_socket")}));
    QByteArray out;
    waitForCondition([&] {
      bus_.waitForReadyRead(100);
      out += bus_.readAllStandardOutput();
      return out.contains('\n') || bus_.state() == QProcess::NotRunning;
    }, 20000);
    address_ = QString::fromUtf8(out).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (address_.isEmpty()) return;
    QStringList env = QProcess::systemEnvironment();
    env.removeIf([](const QString& e) { return e.startsWith(QLatin1String("DBUS_SESSION_BUS_ADDRESS=")); });
    env << QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + address_;
    mock_.setEnvironment(env);
    mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mock_.start(QStringLiteral("setpriv"),
                asPerson({QStringLiteral("/usr/bin/python3"), QStringLiteral("-m"), QStringLiteral("dbusmock"),
                          QStringLiteral("--template"), QStringLiteral("notification_daemon"), QStringLiteral("-l"),
                          logFile()}));
    // The mock writes its log once it serves the name.
    serving_ = mock_.waitForStarted(30000) &&
               waitForCondition([&] { return QFile::exists(logFile()) || mock_.waitForFinished(0); }, 30000) &&
               mock_.state() == QProcess::Running;
  }
  ~NotificationsMock() {
    endProcess(mock_);
    endProcess(bus_);
  }
  NotificationsMock(const NotificationsMock&) = delete;
  NotificationsMock& operator=(const NotificationsMock&) = delete;

  bool ok() const { return !address_.isEmpty() && serving_; }
  QString address() const { return address_; }
  // Every call the notification service received, as the mock logged it.
  QString Calls() const {
    QFile log(logFile());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }
  // A notification whose text holds Text was shown.
  bool Shown(const QString& Text) const {
    for (const QString& line : Calls().split(QLatin1Char('\n')))
      if (line.contains(QStringLiteral(" Notify ")) && line.contains(Text)) return true;
    return false;
  }

 private:
  QString logFile() const { return folder_ + QStringLiteral("/notifications.log"); }
  QStringList asPerson(const QStringList& Command) const {
    return QStringList{QStringLiteral("--reuid=%1").arg(uid_), QStringLiteral("--regid=%1").arg(uid_),
                       QStringLiteral("--clear-groups")} +
           Command;
  }
  QString folder_;
  uid_t uid_;
  QProcess bus_, mock_;
  QString address_;
  bool serving_ = false;
};

}  // namespace corvane::test
