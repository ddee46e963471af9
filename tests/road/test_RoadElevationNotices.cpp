// What the supporter and the host's person are told of an elevation, on the README's road: the
// supporter presses Elevate long after the host's password opened the session (the service's
// clock past the password's two minutes): the request reaches the host all the same, and the
// wrong password it brings fails there; the host's person, whose desktop has no tray, reads the
// failure as a desktop notification (a notification service of the test's own on the person's
// session bus). A request the signalling server refuses to pass on is shown in the supporter's
// viewer with the server's answer. The notices of the session's start, of the elevation's
// request and of the session's end read with a line break where their text has its "*", through
// the pipe bridge and from the program without one. ctest runs this test through
// private-system-bus and test-accounts, as the other elevation road tests.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>

#include <memory>

#include "HostGate.h"
#include "NotificationsMock.h"
#include "RoadElevation.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The host run by a person whose desktop has a notification service of the test's own (and no
// tray), elevation without the host's own question; both programs started and the supporter
// sees the host's screen.
void connectToTheHostOfAPersonWithNotifications(Road& road, std::unique_ptr<NotificationsMock>& notifications) {
  ASSERT_TRUE(hostOfAPersonAndPolkitAsksAnAdministrator(road));
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToElevate"), QStringLiteral("0"));
  // The person reaches the test's folders, as for its own root and home.
  ASSERT_EQ(::chmod(QFile::encodeName(road.Base.path()).constData(), 0755), 0);
  notifications = std::make_unique<NotificationsMock>(road.Base.makeSibling(QStringLiteral("host-session-bus")),
                                                      road.Host.Person->Uid);
  ASSERT_TRUE(notifications->ok());
  road.Host.SessionBus = notifications->address();
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
}

TEST(RoadElevationNotices, ElevateLongAfterThePasswordReachesTheHostAndEachSideReadsWhyItFailed) {
  Road road;
  std::unique_ptr<NotificationsMock> shown;
  ASSERT_NO_FATAL_FAILURE(connectToTheHostOfAPersonWithNotifications(road, shown));
  NotificationsMock& notifications = *shown;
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

// An ID as the notices show it: in groups of three.
QString grouped(const QString& Id) { return Id.mid(0, 3) + QLatin1Char(' ') + Id.mid(3, 3) + QLatin1Char(' ') + Id.mid(6); }

// The notices of a session as the host's person reads them, whichever way they reach the desktop:
// through the pipe bridge, or from the program itself when no bridge runs. The "*" of each text
// is a line break there.
TEST(RoadElevationNotices, EachNoticeOfASessionReadsWithALineBreakWhereItsTextHasItsMark) {
  struct Route {
    const char* name;
    QStringList leftOut;
    bool elevate;  // the elevation's notice takes the same way as the others: asked on one route
  };
  const Route routes[] = {
      {"through the pipe bridge", {}, true},
      {"from the program itself", {QStringLiteral("CorvanePipeBridge")}, false},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    Road road;
    road.Host.LeaveOut = route.leftOut;
    std::unique_ptr<NotificationsMock> shown;
    ASSERT_NO_FATAL_FAILURE(connectToTheHostOfAPersonWithNotifications(road, shown));
    NotificationsMock& notifications = *shown;
    const QString id = QStringLiteral("ID: ") + grouped(road.Supporter.Id);
    // The notice that begins with Text reached the notification service, and its body is Text,
    // a line break and the controller's ID.
    const auto reads = [&](const QString& Text) -> testing::AssertionResult {
      const QString begins = QLatin1Char('"') + Text;
      if (!road.Wait([&] { return notifications.Calls().contains(begins); }, kStepMs))
        return testing::AssertionFailure() << "no notice \"" << Text.toStdString() << "\"\n"
                                           << road.Host.AllLogs().right(3000).toStdString();
      const QString calls = notifications.Calls();
      if (calls.contains(begins + QLatin1Char('\n') + id + QLatin1Char('"'))) return testing::AssertionSuccess();
      return testing::AssertionFailure() << calls.toStdString();
    };
    EXPECT_TRUE(reads(QStringLiteral("Remote control session started by")));
    if (route.elevate) {
      ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Wrongpass7"))) << windowsOf(road);
      EXPECT_TRUE(reads(QStringLiteral("Received command to elevate this program to administrative privileges from")));
    }
    ASSERT_TRUE(road.CloseViewer());
    EXPECT_TRUE(reads(QStringLiteral("Remote control session ended.")));
    EXPECT_FALSE(notifications.Calls().contains(QStringLiteral("*ID: "))) << notifications.Calls().toStdString();
  }
}

}  // namespace
