// The road between two real programs: a supporter and a host, each CorvaneRemote on a
// machine root and an X display of its own, both signed in to the local service. The
// supporter connects by ID and password from its home page; the host's user allows (or the
// host's options need no approval); the supporter's desktop viewer shows the host's screen,
// types and clicks into it, and its close ends the session on both sides.

#include <gtest/gtest.h>

#include <QProcess>

#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

TEST(RoadConnect, UnattendedHostShowsItsScreenInTheSupportersViewer) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  road.Supporter.SaveScreen(QStringLiteral("viewer_unattended.png"));
}

}  // namespace
