/*
 * Checks which X display the process works on, and the session, windows and programs that belong
 * to it. Each test starts its own Xvfb server and exports it through DISPLAY before calling the
 * code. The chosen display is kept for the process, so WinLogonResetForTests() must run before a
 * new choice can be made.
 */
#include <QWidget>

#include <atomic>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Sessions.h"
#include "UN_WindowsFunctions.h"
#include "UN_WindowsVersion.h"
#include "Processes.h"
#include "UN_ProcessFunctions.h"
#include "UN_ProcessUser.h"
#include "WinLogon.h"
#include "XvfbServer.h"

namespace pf = corvane::platform;

TEST(WinLogon, KeepsAWorkingDisplayAndNeverLeavesABrokenOne) {
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  x.exportDisplay();

  // Forgets a display chosen earlier in this process. Otherwise the first choice would stand and
  // the new server would be ignored.
  WinLogonResetForTests();
  WinLogonInitialize();
  EXPECT_EQ(SavedWindowStation(), x.display());
  EXPECT_EQ(pf::consoleDisplay(), x.display());
  // Chosen once: capture threads calling in change nothing.
  std::thread a([] { SwitchToInputDesktop(); });
  std::thread b([] { SwitchToInputDesktop(); });
  a.join();
  b.join();
  SwitchToInputDesktop();
  EXPECT_EQ(pf::consoleDisplay(), x.display());
  WinLogonFinalize();
  EXPECT_EQ(pf::consoleDisplay(), x.display());

  // Started on a display that does not open: it stays on it and nothing is selected, though
  // another display runs.
  qputenv("DISPLAY", ":987");
  // DISPLAY is read again only after this reset. Without it the display of the first half would
  // still be the chosen one.
  WinLogonResetForTests();
  SelectInteractiveWindowStation();
  EXPECT_EQ(StartWindowStation(), QStringLiteral(":987"));
  EXPECT_TRUE(SavedWindowStation().isEmpty());
  EXPECT_EQ(pf::consoleDisplay(), QStringLiteral(":987"));
  RestoreWindowStation();
  EXPECT_EQ(pf::consoleDisplay(), QStringLiteral(":987"));
  EXPECT_TRUE(WindowStationEnumProc(QStringLiteral(":987"), 0));  // does not open: go on
  WinLogonResetForTests();
  // Leaves DISPLAY on the server again, so the broken ":987" does not stay in the environment.
  x.exportDisplay();
}

TEST(WinLogon, SessionOfTheDisplay) {
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  x.exportDisplay();
  QString state;
  // False means not locked, and the state then carries the name of the ordinary desktop.
  EXPECT_FALSE(WF_GetLockScreenState(state));
  EXPECT_EQ(state, QStringLiteral("Default"));

  TSessionInfo info;
  info.ID = int32_t(pf::currentSessionId());
  ASSERT_EQ(PU_GetSessionUserFoldersPath(info), 0);
  EXPECT_FALSE(info.user.isEmpty());
  // The desktop path has no closing slash and the other four have one, so a name can be appended
  // to those directly, as with "Temp/" below.
  EXPECT_FALSE(info.Desktop_Path.endsWith(QLatin1Char('/')));
  for (const QString& p : {info.Profile_Path, info.LocalAppData_Path, info.RoamingAppData_Path, info.Temp_Path})
    EXPECT_TRUE(p.endsWith(QLatin1Char('/'))) << p.toStdString();
  EXPECT_EQ(info.Temp_Path, info.LocalAppData_Path + QStringLiteral("Temp/"));
}

TEST(WinLogon, ForegroundWindow) {
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  x.exportDisplay();
  QWidget w;
  w.resize(100, 100);
  // winId() creates the native window although the widget was never shown. The call itself must
  // make it visible.
  EXPECT_TRUE(ForceForegroundWindow(quintptr(w.winId())));
  EXPECT_TRUE(w.isVisible());
  // An id that names no window on the display: refused, the process goes on.
  EXPECT_FALSE(ForceForegroundWindow(quintptr(0x7ffffff0)));

  // Several threads at once: each error reaches its own caller, none ends the process.
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  // Four threads with 20 calls each give the 80 refusals expected below. The ids run from
  // 0x7ffffff0 down to 0x7fffffed, one for each thread.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&refused, t] {
      for (int i = 0; i < 20; ++i)
        if (!ForceForegroundWindow(quintptr(0x7ffffff0 - t))) ++refused;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(refused.load(), 80);
}

TEST(WinLogon, ProgramStartedInTheSessionOfTheDisplay) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the system account starts programs in a user's session";
  corvane::test::XvfbServer x;
  ASSERT_TRUE(x.ok());
  x.exportDisplay();
  // The argument ends the program after three seconds, even if a failed check leaves the test
  // before terminateProcess().
  const uint32_t pid = PF_RunInteractive(QStringLiteral(VERSIONED_PEER), QStringLiteral("3"));
  ASSERT_GT(pid, 0u);
  EXPECT_EQ(pf::processDisplay(pid), x.display());
  EXPECT_EQ(PF_GetProcessSessionId(pid), pf::currentSessionId());
  pf::terminateProcess(pid);
  EXPECT_TRUE(pf::waitForProcessesToExit({pid}, 3000));
}
