// The supporter presses Disconnect in the viewer's tool bar: the host hears it at once (the
// controller's close word) and drops the controller within a second or two, not through its
// liveness watchdog twenty seconds later. What the session held on the host goes with it (the
// connection's threads, the encoder's, the local preview's), and the next session streams.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "RoadFiles.h"
#include "RoadSupport.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The threads of process Pid that belong to a session: GStreamer names a pipeline's threads
// "<element>:<pad>" (the connection's "webrtcbin0:pc", its ICE agent's "webrtcbin0:ice", the
// encoder's "wait:src", a capture's), and the local preview has its own.
QStringList sessionThreads(qint64 Pid) {
  QStringList names;
  const QString tasks = QStringLiteral("/proc/%1/task").arg(Pid);
  for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
    if (!comm.open(QIODevice::ReadOnly)) continue;
    const QString name = QString::fromUtf8(comm.readAll()).trimmed();
    if (name.contains(QLatin1Char(':')) || name.startsWith(QStringLiteral("LocalPreview"))) names << name;
  }
  return names;
}

TEST(RoadDisconnect, TheViewersDisconnectEmptiesTheHostsControllerListAtOnce) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  ASSERT_TRUE(road.Wait([&] { return road.HostHasController(); }, kStepMs)) << road.Host.Log().right(3000).toStdString();
  const qint64 host = road.Host.Program->process_.processId();
  ASSERT_FALSE(sessionThreads(host).isEmpty()) << "a session runs threads of its own on the host";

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

  // The last session has ended: its connection, encoder and preview are gone from the host.
  EXPECT_TRUE(road.Wait([&] { return sessionThreads(host).isEmpty(); }, kStepMs))
      << "left: " << sessionThreads(host).join(QLatin1Char(' ')).toStdString();

  // The supporter connects again: the host streams its screen as the first time.
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  EXPECT_FALSE(sessionThreads(host).isEmpty());
}

}  // namespace
