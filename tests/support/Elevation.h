#pragma once
// The polkit of a test's private system bus (tests/support/polkitd_agent.py, started by
// private-system-bus) and the root copy of a program that elevation starts.

#include <QProcess>
#include <QString>
#include <QStringList>

#include "Processes.h"

namespace corvane::test {

// A call to the mock side of the polkit on the test's bus; Output, when given, gets what it
// printed.
inline bool polkitMock(const QString& method, const QStringList& arguments, QString* Output = nullptr) {
  QProcess gdbus;
  gdbus.start(QStringLiteral("gdbus"),
              QStringList{QStringLiteral("call"), QStringLiteral("--system"), QStringLiteral("--dest"),
                          QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("--object-path"),
                          QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), QStringLiteral("--method"),
                          QStringLiteral("org.freedesktop.DBus.Mock.") + method} +
                  arguments);
  const bool ok = gdbus.waitForFinished(30000) && gdbus.exitStatus() == QProcess::NormalExit && gdbus.exitCode() == 0;
  if (Output) *Output = QString::fromUtf8(gdbus.readAllStandardOutput());
  return ok;
}

// A number the mock side answers ("(3,)"); -1 when the call failed.
inline int polkitMockNumber(const QString& method) {
  QString out;
  if (!polkitMock(method, {}, &out)) return -1;
  bool ok = false;
  const int n = out.trimmed().remove(QLatin1Char('(')).remove(QLatin1Char(')')).remove(QLatin1Char(',')).toInt(&ok);
  return ok ? n : -1;
}

// What the polkit allows at once, and what it allows an administrator who authenticates
// through the agent (gdbus lists: "['org.freedesktop.policykit.exec']", "@as []").
inline bool allow(const QString& actions) { return polkitMock(QStringLiteral("SetAllowed"), {actions}); }
inline bool askAnAdministratorFor(const QString& actions) {
  return polkitMock(QStringLiteral("SetAdminActions"), {actions});
}
inline const QString kExecAction = QStringLiteral("['org.freedesktop.policykit.exec']");

// The polkit keeps its answers to pkexec waiting, as a prompt that stands does (true), or gives
// the waiting ones (false); how many wait, and how many questions pkexec asked in all.
inline bool holdPolkitAnswers(bool hold) {
  return polkitMock(QStringLiteral("HoldAnswers"), {hold ? QStringLiteral("true") : QStringLiteral("false")});
}
inline int heldPolkitAnswers() { return polkitMockNumber(QStringLiteral("HeldAnswers")); }
inline int polkitChecks() { return polkitMockNumber(QStringLiteral("Checks")); }

// The polkit's answers held from its start until Release or its end, whatever the test's outcome.
class HeldPolkitAnswers {
 public:
  HeldPolkitAnswers() : held_(holdPolkitAnswers(true)) {}
  ~HeldPolkitAnswers() { Release(); }
  HeldPolkitAnswers(const HeldPolkitAnswers&) = delete;
  HeldPolkitAnswers& operator=(const HeldPolkitAnswers&) = delete;
  bool ok() const { return held_; }
  bool Release() {
    if (!held_) return true;
    held_ = false;
    return holdPolkitAnswers(false);
  }

 private:
  bool held_ = false;
};

// The copy of the program in Folder that runs as root, if any.
inline qint64 elevatedCopy(const QString& folder) {
  for (const corvane::platform::ProcessInfo& p : corvane::platform::listProcesses())
    if (p.uid == 0 && p.exePath == folder + QStringLiteral("/CorvaneRemote")) return p.pid;
  return 0;
}

}  // namespace corvane::test
