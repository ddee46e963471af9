// The desktop session's events on the road: both computers' sessions are kept by a logind of
// the test's own (python3-dbusmock on a private system bus). The host's session is locked and
// unlocked, the supporter connects and leaves, and with "BlockScreenOnEndSession" set the
// host's program asks logind to lock its session when the last controller has left; the
// host's session ends and its program ends with it, while the supporter's goes on.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <QElapsedTimer>

#include "LogindMock.h"
// Last: it brings Xlib's macros.
#include "RoadClose.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The lines of a log that name one of the words, for a failure's message.
std::string linesWith(const QString& Log, std::initializer_list<const char*> Words) {
  QStringList out;
  for (const QString& line : Log.split(QLatin1Char('\n')))
    for (const char* w : Words)
      if (line.contains(QLatin1String(w))) {
        out << line;
        break;
      }
  return out.join(QLatin1Char('\n')).right(6000).toStdString();
}

const QString kRegistered = QStringLiteral("[CreateWnd] WTSRegisterSessionNotification ok");
const QString kLock = QStringLiteral("[TPrimaryForm.WndProc] WM_WTSSESSION_CHANGE : WTS_SESSION_LOCK ->7");
const QString kUnlock = QStringLiteral("[TPrimaryForm.WndProc] WM_WTSSESSION_CHANGE : WTS_SESSION_UNLOCK ->8");
const QString kTerminate = QStringLiteral("[TPrimaryForm.WndProc]WM_WTSSESSION_CHANGE : WTS_SESSION_TERMINATE ->11");

TEST(RoadSessionEvents, TheHostsSessionEventsActAndTheLastControllerLeavingLocksItsSession) {
  QTemporaryDir busDir;
  ASSERT_TRUE(busDir.isValid());
  LogindMock logind(busDir.path());
  ASSERT_TRUE(logind.ok() && logind.logindOnBus()) << logind.error().toStdString();
  // Both programs find logind on the test's bus; each takes the session of its own display.
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address().toUtf8());
  qunsetenv("XDG_SESSION_ID");

  Road road;
  const QString hostSession = logind.AddSession(QStringLiteral("c1"), road.Host.Display());
  const QString supporterSession =
      logind.AddSession(QStringLiteral("c2"), road.Supporter.Display(), 1001, QStringLiteral("supporter"));
  ASSERT_FALSE(hostSession.isEmpty());
  ASSERT_FALSE(supporterSession.isEmpty());
  road.Host.SetUserSetting(QStringLiteral("BlockScreenOnEndSession"), QStringLiteral("1"));
  // The supporter turned "Confirm before closing remote desktop window" off: its close asks nothing.
  road.Supporter.SetUserSetting(QStringLiteral("ConfirmClosingControlWindow"), QStringLiteral("0"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.Host.LogHas(kRegistered)) << road.Host.Log().right(4000).toStdString();
  EXPECT_TRUE(road.Host.LogHas(QStringLiteral("[CreateWnd] login session c1")));
  EXPECT_TRUE(road.Supporter.LogHas(QStringLiteral("[CreateWnd] login session c2")));

  // Lock and unlock of the host's session: said in the host's log, nothing else changes.
  ASSERT_TRUE(logind.EmitSession(hostSession, QStringLiteral("Lock")));
  ASSERT_TRUE(road.Wait([&] { return road.Host.LogHas(kLock); }, 60000)) << road.Host.Log().right(3000).toStdString();
  ASSERT_TRUE(logind.EmitSession(hostSession, QStringLiteral("Unlock")));
  ASSERT_TRUE(road.Wait([&] { return road.Host.LogHas(kUnlock); }, 60000)) << road.Host.Log().right(3000).toStdString();
  // The supporter hears its own session only: its unlock comes after the host's events.
  ASSERT_TRUE(logind.EmitSession(supporterSession, QStringLiteral("Unlock")));
  ASSERT_TRUE(road.Wait([&] { return road.Supporter.LogHas(kUnlock); }, 60000));
  EXPECT_FALSE(road.Supporter.LogHas(kLock));
  EXPECT_TRUE(road.Host.Program->running());
  EXPECT_TRUE(road.BothOnline());

  // The supporter connects and leaves: the host's list empties and its session is locked.
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString() << "\n---- host's session and connection:\n"
                                         << linesWith(road.Host.Log(), {"WTSSESSION", "WebSocket", "Session"});
  EXPECT_EQ(logind.Calls(hostSession, QStringLiteral("Lock")), 0);
  ASSERT_TRUE(road.CloseViewer());
  EXPECT_FALSE(road.Supporter.AllLogs().contains(QStringLiteral("[DesktopViewer] close "))) << "the viewer asked";
  ASSERT_TRUE(road.Wait([&] { return road.HostControllersEmpty(); }, kStepMs)) << road.Host.Log().right(4000).toStdString();
  ASSERT_TRUE(road.Wait([&] { return logind.Calls(hostSession, QStringLiteral("Lock")) >= 1; }, 60000))
      << road.Host.Log().right(4000).toStdString();
  EXPECT_EQ(logind.Calls(hostSession, QStringLiteral("Lock")), 1);
  EXPECT_EQ(logind.Calls(supporterSession, QStringLiteral("Lock")), 0);
  // logind's answer, the session's Lock signal, reaches the host as a lock of its session.
  EXPECT_TRUE(road.Wait([&] { return road.Host.LogCount(kLock) >= 2; }, 60000));

  // The host's session ends: its program ends at once with exit code 0; the supporter's runs on.
  ASSERT_TRUE(logind.EmitSessionRemoved(QStringLiteral("c1"), hostSession));
  ASSERT_TRUE(road.Wait([&] { return !road.Host.Program->running(); }, 60000)) << road.Host.Log().right(3000).toStdString();
  EXPECT_EQ(road.Host.Program->process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(road.Host.Program->process_.exitCode(), 0);
  EXPECT_TRUE(road.Host.LogHas(kTerminate));
  EXPECT_TRUE(road.Supporter.Program->running());
  qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The host's session is locked and unlocked over and over while the system ends the host's
// program (SIGTERM): its end neither fails nor starts it again.
TEST(RoadSessionEvents, SigtermWhileTheSessionEventsFloodTheHostEndsItWell) {
  QTemporaryDir busDir;
  ASSERT_TRUE(busDir.isValid());
  LogindMock logind(busDir.path());
  ASSERT_TRUE(logind.ok() && logind.logindOnBus()) << logind.error().toStdString();
  qputenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address().toUtf8());
  qunsetenv("XDG_SESSION_ID");
  Road road;
  const QString session = logind.AddSession(QStringLiteral("c1"), road.Host.Display());
  ASSERT_FALSE(session.isEmpty());
  ASSERT_TRUE(road.StartComputer(road.Host)) << road.Failure.toStdString();
  ASSERT_TRUE(road.Host.LogHas(kRegistered)) << road.Host.Log().right(4000).toStdString();
  int sent = 0;
  const auto emitOne = [&] {
    return logind.EmitSession(session, sent++ % 2 == 0 ? QStringLiteral("Lock") : QStringLiteral("Unlock"));
  };
  ASSERT_TRUE(emitOne());
  ASSERT_TRUE(road.Wait([&] { return road.Host.LogHas(kLock); }, 60000)) << road.Host.Log().right(3000).toStdString();
  QProcess& program = road.Host.Program->process_;
  ASSERT_EQ(::kill(pid_t(program.processId()), SIGTERM), 0);
  QElapsedTimer t;
  t.start();
  while (!program.waitForFinished(0) && program.state() != QProcess::NotRunning && t.elapsed() < kStepMs) emitOne();
  ASSERT_EQ(program.state(), QProcess::NotRunning) << road.Host.Log().right(3000).toStdString();
  EXPECT_GT(road.Host.LogCount(kLock), 1);
  EXPECT_EQ(endedBadly(road.Host).toStdString(), "");
  qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
