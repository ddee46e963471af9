// Ordered ends of the program as a person starts it (the real CorvaneRemote on an X display,
// signed in to the local service on 127.0.0.1), one after the other on one machine root, each by
// SIGTERM or SIGINT once its pipe bridge serves its own pipe: each end leaves the root's runtime
// folder as it was before the first start (but for the lock files that start made, which stay),
// the pipe bridge's socket ("QXFGPBpipeipworks" + its process id) included, also when the
// bridge does not answer (stopped) at the end.

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <unistd.h>

#include "MachineRoot.h"
#include "Processes.h"
#include "ProgramRun.h"
#include "TempRoot.h"
#include "XvfbServer.h"

using namespace corvane::test;

namespace {

constexpr int kStartMs = 180000;  // a start under the sanitizers on a busy two-core machine
constexpr int kEndMs = 60000;     // the end of a process under the sanitizers

QStringList entries(const QString& Folder) {
  return QDir(Folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The running pipe bridge whose socket is in the runtime folder (0 while there is none).
qint64 bridgeServing(const QString& Runtime) {
  for (const QString& name : entries(Runtime)) {
    if (!name.startsWith(QLatin1String("QXFGPBpipeipworks")) || !name.endsWith(QLatin1String(".sock")))
      continue;
    const qint64 pid = name.mid(17, name.size() - 17 - 5).toLongLong();
    if (corvane::platform::processExists(pid)) return pid;
  }
  return 0;
}

// The lock files of named mutexes and named objects: made at a start, they stay (a lock file
// removed while another process opens it would give two owners).
bool lockFile(const QString& Name) { return Name.endsWith(QLatin1String(".lock")) || Name == QLatin1String("objects.guard"); }

TEST(ProgramOrderedEnds, TenEndsInARowLeaveTheRuntimeFolderAsItWas) {
  TempRoot base;
  LocalServiceProcess service(base.path() + QStringLiteral("/service"), 0, 0);
  ASSERT_TRUE(service.ok());
  const QString root = base.makeSibling(QStringLiteral("computer"));
  const QString folder = makeProgramFolder(root, sconfFor(service.restPort_, service.signallingPort_, service.caFile));
  const QString runtime = corvane::platform::runtimeDirOf(root);
  XvfbServer display;
  ASSERT_TRUE(display.ok());
  QStringList before = entries(runtime);
  for (int run = 1; run <= 10; ++run) {
    const int signal = run % 2 ? SIGTERM : SIGINT;
    // Every fifth end finds the bridge stopped: it cannot end by itself.
    const bool bridgeStopped = run % 5 == 0;
    SCOPED_TRACE(QStringLiteral("end %1 by %2%3")
                     .arg(run)
                     .arg(signal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGINT"))
                     .arg(bridgeStopped ? QStringLiteral(", the bridge stopped") : QString())
                     .toStdString());
    const qsizetype mark = programLog(root).size();
    ProgramOnDisplay program(folder, root, display.display(), QStringLiteral("C.UTF-8"));
    ASSERT_TRUE(program.process_.waitForStarted(20000));
    qint64 bridge = 0;
    ASSERT_TRUE(waitForCondition([&] { return (bridge = bridgeServing(runtime)) != 0; }, kStartMs))
        << programLog(root).mid(mark).toStdString();
    if (bridgeStopped) {
      ASSERT_EQ(::kill(pid_t(bridge), SIGSTOP), 0);
    }
    ASSERT_EQ(::kill(pid_t(program.process_.processId()), signal), 0);
    const bool ended = program.process_.waitForFinished(kEndMs);
    const bool bridgeGone = waitForCondition([&] { return !corvane::platform::processExists(bridge); }, kEndMs);
    ::kill(pid_t(bridge), SIGKILL);
    ::kill(pid_t(bridge), SIGCONT);
    ASSERT_TRUE(ended) << programLog(root).mid(mark).toStdString();
    EXPECT_EQ(program.process_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process_.exitCode(), 0);
    EXPECT_TRUE(bridgeGone);
    // The first start made the lock files, which stay; from then on the folder stays as it was.
    if (run == 1) {
      for (const QString& name : entries(runtime))
        if (lockFile(name)) before << name;
      before.sort();
    }
    EXPECT_EQ(entries(runtime).join(QLatin1Char(' ')).toStdString(), before.join(QLatin1Char(' ')).toStdString());
  }
}

}  // namespace
