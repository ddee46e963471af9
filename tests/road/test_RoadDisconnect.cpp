// The supporter presses Disconnect in the viewer's tool bar: the host hears it at once (the
// controller's close word) and drops the controller within a second or two, not through its
// liveness watchdog twenty seconds later.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "RoadFiles.h"
#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

TEST(RoadDisconnect, TheViewersDisconnectEmptiesTheHostsControllerListAtOnce) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  ASSERT_TRUE(road.Wait([&] { return road.HostHasController(); }, kStepMs)) << road.Host.Log().right(3000).toStdString();

  ASSERT_GT(viewerButtonMiddle(road, kDisconnectButton), 0);
  ASSERT_LT(viewerButtonMiddle(road, kDisconnectButton), road.ViewerRect().width());
  pressViewerButton(road, kDisconnectButton);
  // The person sees the viewer go; from then on the host has two seconds.
  ASSERT_TRUE(road.Wait([&] { return !road.ViewerShown(); }, kStepMs)) << road.Supporter.AllLogs().right(3000).toStdString();
  QElapsedTimer took;
  took.start();
  EXPECT_TRUE(road.Wait([&] { return road.HostControllersEmpty(); }, 2000)) << road.Host.Log().right(4000).toStdString();
  std::printf("the host dropped the controller %lld ms after the viewer closed\n", static_cast<long long>(took.elapsed()));
  EXPECT_TRUE(road.Wait([&] { return road.HostControllersEmpty(); }, 60000));
  EXPECT_FALSE(road.Host.AllLogs().contains(QStringLiteral("Connection closed because control is unreliable")));
}

}  // namespace
