// The road through a TURN relay: the supporter and the host, two real programs on two roots
// and displays, both told to use relay candidates only and given a coturn of the test's own
// (127.0.0.1, long-term credentials) as their one ICE server. The supporter connects from its
// home page, the host's user allows, the viewer shows the host's test pattern, and text typed
// into the viewer arrives in the host's window, all carried by the relay.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "RoadRelay.h"
#include "RoadSupport.h"
#include "TurnServer.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The relay's sessions (its own numbers) that took a request of that kind ("ALLOCATE",
// "CHANNEL_BIND", ...) with success.
QSet<QString> sessionsWith(const QString& RelayLog, const QString& Request) {
  const QRegularExpression line(QStringLiteral("session (\\d+): .* incoming packet %1 processed, success").arg(Request));
  QSet<QString> sessions;
  for (auto it = line.globalMatch(RelayLog); it.hasNext();) sessions.insert(it.next().captured(1));
  return sessions;
}

TEST(RoadRelay, ConnectSeeAndTypeThroughTheRelayWithRelayCandidatesOnly) {
  Road road;
  TurnServer turn(road.Base.path());
  ASSERT_TRUE(turn.ok()) << turn.error().toStdString();
  ASSERT_TRUE(useRelayOnly(road, turn));
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());

  // Connect, Allow, and the picture of the host through the relay.
  ASSERT_TRUE(road.ConnectAndSee(true)) << road.Failure.toStdString() << "\nthe supporter's logs:\n"
                                        << logTails(road.Supporter).toStdString() << "\nthe relay's log:\n"
                                        << turn.log().right(4000).toStdString();
  road.Supporter.SaveScreen(QStringLiteral("viewer_relayed.png"));

  // A click gives the viewer the keyboard; typed text reaches the host's window.
  const QRect area = road.Pattern->Area();
  const QPoint at = road.ViewerPointOf(area.center());
  ASSERT_FALSE(at.isNull());
  road.Pattern->Clear();
  clickAt(road.Supporter.Display(), at.x(), at.y());
  ASSERT_TRUE(road.Pattern->WaitFor([&] { return !road.Pattern->Clicks().isEmpty(); }, 30000));
  road.Pattern->TakeFocus();
  road.Pattern->Clear();
  typeText(road.Supporter.Display(), QStringLiteral("relay7"));
  EXPECT_TRUE(road.Pattern->WaitFor([&] { return road.Pattern->Typed() == QStringLiteral("relay7"); }, 30000))
      << road.Pattern->Typed().toStdString();

  // The host's client was told to use relay candidates only. Each computer took an allocation
  // on the relay and bound a channel there to the other's relayed address: the pair in use is
  // relayed at both ends (with relay only, no other pair could have been chosen).
  EXPECT_TRUE(road.Host.LogHas(QStringLiteral("[InitializeClientRTCConnection] relay candidates only")));
  const QString relayLog = turn.log();
  const QSet<QString> allocated = sessionsWith(relayLog, QStringLiteral("ALLOCATE"));
  const QSet<QString> bound = sessionsWith(relayLog, QStringLiteral("CHANNEL_BIND"));
  EXPECT_GE(allocated.size(), 2) << relayLog.right(4000).toStdString();
  EXPECT_GE(QSet<QString>(bound).intersect(allocated).size(), 2) << relayLog.right(4000).toStdString();
}

}  // namespace
