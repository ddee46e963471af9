#pragma once
// What the close tests of the road read: the processes a computer runs (the program and the
// sibling programs it started, all of them carrying the machine root in their environment),
// the stacking of the windows on its display, and the program's end.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <signal.h>

#include "MachineRoot.h"
#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace corvane::test::road {

struct RootProcess {
  qint64 Pid = 0;
  QString Program;  // the file name of its executable
};

// The live processes of the program folder of the machine root Root: the program and the
// sibling programs it started (not what a library started on its own, such as a session bus).
inline QList<RootProcess> processesOnRoot(const QString& Root) {
  QList<RootProcess> out;
  const QByteArray rootVar = QByteArray(platform::kRootEnvVar) + '=' + Root.toLocal8Bit();
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray s = stat.readAll();
    const qsizetype paren = s.lastIndexOf(')');
    if (paren < 0 || s.mid(paren + 2, 1) == "Z") continue;  // a zombie has ended
    QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!env.open(QIODevice::ReadOnly)) continue;
    if (!env.readAll().split('\0').contains(rootVar)) continue;
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!exe.startsWith(Root + QStringLiteral("/program/"))) continue;
    out.push_back({pid, QFileInfo(exe).fileName()});
  }
  return out;
}

inline QStringList programsOnRoot(const QString& Root) {
  QStringList names;
  for (const RootProcess& p : processesOnRoot(Root)) names << p.Program;
  return names;
}

inline qint64 processOnRoot(const QString& Root, const QString& Program) {
  for (const RootProcess& p : processesOnRoot(Root))
    if (p.Program == Program) return p.Pid;
  return 0;
}

// The position of the first window whose title satisfies Is in the display's stacking order
// (0 at the bottom); -1 when there is none.
template <class Pred>
int stackPosition(const QString& Display, Pred Is) {
  const auto windows = topLevelWindows(Display, 50, 50);
  for (int i = 0; i < windows.size(); ++i)
    if (Is(windows[i].Title)) return i;
  return -1;
}

// A person answers the box titled Title with its default button: a click on the box's title
// row (the box takes the keyboard), then Enter; again while the box is still there.
inline bool AnswerYes(Road& road, const QString& Display, const QString& Title) {
  return road.Wait([&] {
    QRect box;
    for (const auto& w : topLevelWindows(Display, 100, 50))
      if (w.Title == Title) box = w.Rect;
    if (box.isEmpty()) return true;
    clickAt(Display, box.x() + box.width() / 2, box.y() + 12);
    pressKey(Display, XK_Return);
    return road.Wait([&] { return stackPosition(Display, [&](const QString& t) { return t == Title; }) < 0; }, 2000);
  }, 30000);
}

// The fatal-signal lines of the program's error log on the machine root Root.
inline QString fatalSignalLines(const QString& Root) {
  QFile errors(Root + QStringLiteral("/ProgramData/CorvaneRemote/Logs/LastErrorInfo.log"));
  QStringList lines;
  if (errors.open(QIODevice::ReadOnly))
    for (const QByteArray& line : errors.readAll().split('\n'))
      if (line.contains("fatal signal")) lines << QString::fromUtf8(line.trimmed());
  return lines.join(QLatin1Char('\n'));
}

// The programs of the machine root Root that run with the restart switch.
inline QList<qint64> restartedOnRoot(const QString& Root) {
  QList<qint64> pids;
  for (const RootProcess& p : processesOnRoot(Root)) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(p.Pid));
    if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains("-REBOOT")) pids << p.Pid;
  }
  return pids;
}

// What was wrong with the end of the program of C (empty when nothing): it ended normally with
// 0 after its exit line, no fatal signal is in its error log and no copy of it was started
// again on its machine root.
inline QString endedBadly(const RoadComputer& C) {
  QStringList wrong;
  const QProcess& p = C.Program->process_;
  if (p.state() != QProcess::NotRunning) wrong << QStringLiteral("still running");
  else if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    wrong << QStringLiteral("ended with status %1 code %2").arg(int(p.exitStatus())).arg(p.exitCode());
  if (!C.LogHas(QStringLiteral("[TPrimaryForm] exit 0"))) wrong << QStringLiteral("no exit line");
  if (const QString fatal = fatalSignalLines(C.Root); !fatal.isEmpty()) wrong << fatal;
  for (qint64 pid : restartedOnRoot(C.Root)) wrong << QStringLiteral("started again: %1").arg(pid);
  if (wrong.isEmpty()) return {};
  return C.Name + QStringLiteral(": ") + wrong.join(QStringLiteral("; ")) + QStringLiteral("\n") + C.Log().right(3000);
}

// The program's main window: the window of its title on the display.
inline bool isMainWindow(const QString& Title) { return Title == QStringLiteral("Corvane Remote"); }

}  // namespace corvane::test::road
