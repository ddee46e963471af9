// What the supporter and the host's person are told of an elevation, on the README's road: the
// supporter presses Elevate long after the host's password opened the session (the service's
// clock past the password's two minutes): the request reaches the host all the same, and the
// wrong password it brings fails there; the host's person, whose desktop has no tray, reads the
// failure as a desktop notification (a notification service of the test's own on the person's
// session bus). A request the signalling server refuses to pass on is shown in the supporter's
// viewer with the server's answer. ctest runs this test through private-system-bus and
// test-accounts, as the other elevation road tests.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>

#include "HostGate.h"
#include "NotificationsMock.h"
#include "RoadElevation.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

TEST(RoadElevationNotices, ElevateLongAfterThePasswordReachesTheHostAndEachSideReadsWhyItFailed) {
  Road road;
  ASSERT_TRUE(hostOfAPersonAndPolkitAsksAnAdministrator(road));
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToElevate"), QStringLiteral("0"));
  // The person reaches the test's folders, as for its own root and home.
  ASSERT_EQ(::chmod(QFile::encodeName(road.Base.path()).constData(), 0755), 0);
  NotificationsMock notifications(road.Base.makeSibling(QStringLiteral("host-session-bus")), road.Host.Person->Uid);
  ASSERT_TRUE(notifications.ok());
  road.Host.SessionBus = notifications.address();
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  const auto hostSince = [&](qsizetype mark) { return road.Host.Log().mid(mark); };

  // The session is older than the password's permission.
  const int64_t later = road.ServiceState().Now() + corvane::test::localservice::kGrantS + 60;
  road.ServiceState().SetClock([later] { return later; });
  qsizetype mark = road.Host.Log().size();
  ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Wrongpass7"))) << windowsOf(road);
  ASSERT_TRUE(road.Wait([&] {
    return hostSince(mark).contains(QStringLiteral("Elevation failed: GC_MSG_ELEVATE Wrong Credential "));
  }, kStepMs)) << hostSince(mark).toStdString();
  EXPECT_TRUE(road.Wait([&] { return notifications.Shown(QStringLiteral("Elevation failed: incorrect credentials")); },
                        kStepMs))
      << notifications.Calls().toStdString() << road.Host.AllLogs().right(3000).toStdString();
  stillControlled(road);

  // The server no longer passes the supporter's messages to the host (its session there ended):
  // the request does not reach the host, and the viewer says why.
  road.ServiceState().Locked([&](corvane::test::localservice::ServiceData& d) {
    corvane::test::localservice::DropGrantsTo(d, road.Host.Id.toStdString());
  });
  mark = road.Host.Log().size();
  ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Wrongpass7"))) << windowsOf(road);
  const QString refused = QStringLiteral("[DesktopViewer] status shown: Elevation not requested: the server did not pass "
                                         "the request on to %1 (IDNOTFOUND)")
                              .arg(road.Host.Id);
  EXPECT_TRUE(road.Wait([&] { return road.Supporter.AllLogs().contains(refused); }, kStepMs))
      << windowsOf(road);
  EXPECT_FALSE(hostSince(mark).contains(QStringLiteral("Receive message to self-elevate")));
}

}  // namespace
