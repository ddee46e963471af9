// Ordered ends of the program as a person starts it (the real CorvaneRemote on an X display,
// signed in to the local service on 127.0.0.1), one after the other on one machine root, each by
// SIGTERM or SIGINT once its pipe bridge serves its own pipe: each end leaves the root's runtime
// folder as it was before the first start (but for the lock files that start made, which stay),
// the pipe bridge's socket ("QXFGPBpipeipworks" + its process id) included, also when the
// bridge does not answer (stopped) at the end. What a program or a bridge killed by SIGKILL left
// there, the next ordered start and end remove; a storm of signals at the bridge leaves no
// socket of it.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <unistd.h>

#include <memory>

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

// The runtime folder's entries but for the lock files.
QStringList withoutLockFiles(const QStringList& Names) {
  QStringList out;
  for (const QString& name : Names)
    if (!lockFile(name)) out << name;
  return out;
}

// The machine root of a test: the local service, the program's folder, an X display, and what
// the runtime folder held before the first start.
struct ProgramRoot {
  TempRoot base;
  LocalServiceProcess service{base.path() + QStringLiteral("/service"), 0, 0};
  QString root = base.makeSibling(QStringLiteral("computer"));
  QString folder = makeProgramFolder(root, sconfFor(service.restPort_, service.signallingPort_, service.caFile));
  QString runtime = corvane::platform::runtimeDirOf(root);
  XvfbServer display;
  QStringList before = entries(runtime);

  bool ok() const { return service.ok() && display.ok(); }
  std::unique_ptr<ProgramOnDisplay> start() const {
    return std::make_unique<ProgramOnDisplay>(folder, root, display.display(), QStringLiteral("C.UTF-8"));
  }
};

// Waits for a running pipe bridge other than Not serving its own pipe; its process id.
void waitForBridge(const ProgramRoot& R, qsizetype LogMark, qint64& Bridge, qint64 Not = 0) {
  ASSERT_TRUE(waitForCondition([&] {
    Bridge = bridgeServing(R.runtime);
    return Bridge != 0 && Bridge != Not;
  }, kStartMs)) << programLog(R.root).mid(LogMark).toStdString();
}

// Ends the program by SIGTERM and waits for it and its bridge to be gone.
void endInOrder(const ProgramRoot& R, ProgramOnDisplay& Program, qint64 Bridge, qsizetype LogMark) {
  ASSERT_EQ(::kill(pid_t(Program.process_.processId()), SIGTERM), 0);
  ASSERT_TRUE(Program.process_.waitForFinished(kEndMs)) << programLog(R.root).mid(LogMark).toStdString();
  EXPECT_EQ(Program.process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(Program.process_.exitCode(), 0);
  EXPECT_TRUE(waitForCondition([&] { return !corvane::platform::processExists(Bridge); }, kEndMs));
}

TEST(ProgramOrderedEnds, TenEndsInARowLeaveTheRuntimeFolderAsItWas) {
  ProgramRoot r;
  ASSERT_TRUE(r.ok());
  const QString& root = r.root;
  const QString& runtime = r.runtime;
  QStringList before = r.before;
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
    const auto started = r.start();
    ProgramOnDisplay& program = *started;
    ASSERT_TRUE(program.process_.waitForStarted(20000));
    qint64 bridge = 0;
    ASSERT_NO_FATAL_FAILURE(waitForBridge(r, mark, bridge));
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

// After a SIGKILL of the program (its bridge ends with it), of the bridge and then the program,
// or of the bridge alone (the program starts another one), the next ordered start and end leave
// the runtime folder as it was before the first start. A storm of SIGTERM at the bridge, while the
// program is held still (it starts no other bridge meanwhile), leaves no socket of that bridge.
TEST(ProgramOrderedEnds, AfterAKillTheNextOrderedStartAndEndLeaveTheRuntimeFolderAsItWas) {
  enum class Kill { Program, BridgeThenProgram, BridgeAlone, SignalStormAtBridge };
  const struct {
    const char* what;
    Kill kill;
  } cases[] = {
      {"the program killed", Kill::Program},
      {"the bridge killed, then the program", Kill::BridgeThenProgram},
      {"the bridge killed, the program goes on", Kill::BridgeAlone},
      {"a storm of SIGTERM at the bridge", Kill::SignalStormAtBridge},
  };
  ProgramRoot r;
  ASSERT_TRUE(r.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qsizetype mark = programLog(r.root).size();
    auto program = r.start();
    ASSERT_TRUE(program->process_.waitForStarted(20000));
    const pid_t pid = pid_t(program->process_.processId());
    qint64 bridge = 0;
    ASSERT_NO_FATAL_FAILURE(waitForBridge(r, mark, bridge));
    const QString bridgeSocket = r.runtime + QStringLiteral("/QXFGPBpipeipworks%1.sock").arg(bridge);
    const auto gone = [](qint64 Pid) {
      return waitForCondition([&] { return !corvane::platform::processExists(Pid); }, kEndMs);
    };
    switch (c.kill) {
      case Kill::Program:
      case Kill::BridgeThenProgram:
        if (c.kill == Kill::BridgeThenProgram) {
          ASSERT_EQ(::kill(pid_t(bridge), SIGKILL), 0);
        }
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(program->process_.waitForFinished(kEndMs));
        ASSERT_TRUE(gone(bridge));
        program.reset();
        // The next ordered start.
        mark = programLog(r.root).size();
        program = r.start();
        ASSERT_TRUE(program->process_.waitForStarted(20000));
        ASSERT_NO_FATAL_FAILURE(waitForBridge(r, mark, bridge));
        break;
      case Kill::BridgeAlone:
        ASSERT_EQ(::kill(pid_t(bridge), SIGKILL), 0);
        ASSERT_NO_FATAL_FAILURE(waitForBridge(r, mark, bridge, bridge));
        break;
      case Kill::SignalStormAtBridge: {
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        // SIGTERM after SIGTERM until the bridge has ended (a zombie of the held program).
        bool ended = false;
        QElapsedTimer storm;
        storm.start();
        while (!ended && storm.elapsed() < kEndMs) {
          for (int i = 0; i < 200; ++i) ::kill(pid_t(bridge), SIGTERM);
          ended = !corvane::platform::processExists(bridge);
        }
        EXPECT_TRUE(ended);
        EXPECT_FALSE(QFile::exists(bridgeSocket)) << programLog(r.root).mid(mark).toStdString();
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
        ASSERT_NO_FATAL_FAILURE(waitForBridge(r, mark, bridge, bridge));
        break;
      }
    }
    ASSERT_NO_FATAL_FAILURE(endInOrder(r, *program, bridge, mark));
    EXPECT_EQ(withoutLockFiles(entries(r.runtime)).join(QLatin1Char(' ')).toStdString(),
              r.before.join(QLatin1Char(' ')).toStdString());
  }
}

}  // namespace
