// The host's program ends in order half-way (its person closes it): the supporter's viewer says
// that the remote client ended the session and stays open. The program starts again and shows a
// new temporary password; the supporter types the ID and that password and presses CONNECT, the
// ended viewer still open: the host takes a new session up and the viewer shows its screen.

#include <gtest/gtest.h>

#include "RoadHostLost.h"
#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "RoadClose.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

TEST(RoadHostRestart, AConnectWithTheNewPasswordOpensANewSessionWhileTheEndedViewerIsOpen) {
  Road road;
  const QString watching = hostLost_Watching(road);
  ASSERT_TRUE(watching.isEmpty()) << watching.toStdString();

  // The host's person closes the program (SIGTERM closes it as the window's close does).
  ASSERT_EQ(::kill(pid_t(road.Host.Program->process_.processId()), SIGTERM), 0);
  ASSERT_TRUE(road.Host.Program->process_.waitForFinished(kStepMs)) << road.Host.Log().right(3000).toStdString();
  const QString ended = QStringLiteral("[DesktopViewer] status shown: Disconnected by the remote client");
  ASSERT_TRUE(road.Wait([&] { return road.Supporter.AllLogs().contains(ended); }, 60000))
      << hostLost_ViewerLines(road);

  ASSERT_TRUE(hostLost_StartHostAgain(road)) << road.Host.Log().right(4000).toStdString();
  const QString newPassword = hostLost_PasswordNow(road);
  ASSERT_NE(newPassword, road.Host.Password) << "the host came back with the same temporary password";
  ASSERT_TRUE(road.ViewerShown());
  ASSERT_EQ(programsOnRoot(road.Supporter.Root).count(QStringLiteral("CorvaneDesktopViewer")), 1);

  const QString failure = hostLost_ConnectAgain(road, newPassword);
  ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
  // The ended viewer made way: one viewer of the host is left, the connected one.
  EXPECT_TRUE(road.Wait([&] { return programsOnRoot(road.Supporter.Root).count(QStringLiteral("CorvaneDesktopViewer")) == 1; },
                        kStepMs))
      << programsOnRoot(road.Supporter.Root).join(QLatin1Char(' ')).toStdString();
  road.Supporter.SaveScreen(QStringLiteral("host_restarted.png"));
}

}  // namespace
