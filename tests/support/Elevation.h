#pragma once
// The polkit of a test's private system bus (tests/support/polkitd_agent.py, started by
// private-system-bus) and the root copy of a program that elevation starts.

#include <QProcess>
#include <QString>
#include <QStringList>

#include "Processes.h"

namespace corvane::test {

// A call to the mock side of the polkit on the test's bus.
inline bool polkitMock(const QString& method, const QStringList& arguments) {
  QProcess gdbus;
  gdbus.start(QStringLiteral("gdbus"),
              QStringList{QStringLiteral("call"), QStringLiteral("--system"), QStringLiteral("--dest"),
                          QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("--object-path"),
                          QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), QStringLiteral("--method"),
                          QStringLiteral("org.freedesktop.DBus.Mock.") + method} +
                  arguments);
  return gdbus.waitForFinished(30000) && gdbus.exitStatus() == QProcess::NormalExit && gdbus.exitCode() == 0;
}

// What the polkit allows at once, and what it allows an administrator who authenticates
// through the agent (gdbus lists: "['org.freedesktop.policykit.exec']", "@as []").
inline bool allow(const QString& actions) { return polkitMock(QStringLiteral("SetAllowed"), {actions}); }
inline bool askAnAdministratorFor(const QString& actions) {
  return polkitMock(QStringLiteral("SetAdminActions"), {actions});
}
inline const QString kExecAction = QStringLiteral("['org.freedesktop.policykit.exec']");

// The copy of the program in Folder that runs as root, if any.
inline qint64 elevatedCopy(const QString& folder) {
  for (const corvane::platform::ProcessInfo& p : corvane::platform::listProcesses())
    if (p.uid == 0 && p.exePath == folder + QStringLiteral("/CorvaneRemote")) return p.pid;
  return 0;
}

}  // namespace corvane::test
