// Two processes over 127.0.0.1 through the real engine library: session_screen_host runs a
// desktop control that streams an Xvfb display of the test's own (two monitors); this
// process is the controller, a bare client component.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "ClientLink.h"
#include "PeerProcess.h"
#include "QXTCCursor.h"
#include "TempRoot.h"
#include "XvfbServer.h"

namespace {

using namespace std::chrono_literals;
using corvane::test::PeerProcess;

class Seen {
 public:
  void text(const QString& t) {
    std::lock_guard lock(m_);
    texts_ << t;
    cv_.notify_all();
  }
  void icon(const QByteArray& b) {
    std::lock_guard lock(m_);
    icons_.push_back(b);
    cv_.notify_all();
  }
  void frame(int w, int h) {
    std::lock_guard lock(m_);
    ++frames_;
    w_ = w;
    h_ = h;
    cv_.notify_all();
  }
  bool waitFrameOf(int w, int h, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return frames_ > 0 && w_ == w && h_ == h; });
  }
  bool waitFrames(int n, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return frames_ >= n; });
  }
  int frames() {
    std::lock_guard lock(m_);
    return frames_;
  }
  bool waitText(const QString& part, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] {
      for (const QString& t : texts_)
        if (t.contains(part)) return true;
      return false;
    });
  }
  bool waitIcon(std::chrono::seconds limit = 20s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return !icons_.empty(); });
  }
  QByteArray lastIcon() {
    std::lock_guard lock(m_);
    return icons_.empty() ? QByteArray() : icons_.back();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  QStringList texts_;
  std::vector<QByteArray> icons_;
  int frames_ = 0, w_ = 0, h_ = 0;
};

TEST(ScreenTwoProcesses, MonitorSwitchPointerShapeAndRestartReachTheController) {
  corvane::test::TempRoot root;
  corvane::test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  xvfb.exportDisplay();

  auto controller = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(ENGINE_PATH));
  ASSERT_TRUE(controller->ReadyForConnection());
  Seen seen;
  controller->OnReceiveData.Set([&](const TPeerSender&, const QString& t) { seen.text(t); });
  controller->OnReceiveCustomScreenIcon.Set([&](const TPeerSender&, const QByteArray& b) { seen.icon(b); });
  controller->OnRenderFrame.Set([&](TWebRtcClientVcl*, bool local, bool, int, const QString& id, int w, int h) {
    if (!local && id == QLatin1String("HOST")) seen.frame(w, h);
  });
  controller->SetActive(true);

  PeerProcess* hostRef = nullptr;
  std::function<void(const std::string&)> fromHost;
  PeerProcess host([&](const std::string& line) { fromHost(line); });
  fromHost = corvane::test::signalling(controller, QStringLiteral("HOST"), [&](const std::string& line) {
    if (hostRef) hostRef->send(line);
  });
  hostRef = &host;
  ASSERT_TRUE(host.start(SESSION_SCREEN_HOST, ENGINE_PATH));

  TPeerValues values;
  values.Device = QStringLiteral("PC");
  values.FullRemoteVersion = 40800001;
  auto peer = controller->AddPeer(QStringLiteral("HOST"), controller->FindEndPoint(), false, values);
  ASSERT_TRUE(peer);
  host.send("OFFER CTRL");

  // The first monitor's picture and the pointer on it.
  ASSERT_TRUE(seen.waitFrameOf(320, 240));
  ASSERT_TRUE(seen.waitText(QStringLiteral("|Mouse|Position|")));

  // The controller switches to the second monitor: the picture takes its size.
  ASSERT_TRUE(corvane::test::sendWithRetry([&] { return peer->SendDataToPeer(QStringLiteral("|ChangeActiveMonitor|1|")); }));
  ASSERT_TRUE(seen.waitText(QStringLiteral("|CHMon|")));
  EXPECT_TRUE(seen.waitText(QStringLiteral("|MonRes|0:160x128<|")));
  EXPECT_TRUE(seen.waitFrameOf(160, 128));
  ASSERT_TRUE(corvane::test::sendWithRetry([&] { return peer->SendDataToPeer(QStringLiteral("|ChangeActiveMonitor|0|")); }));
  EXPECT_TRUE(seen.waitFrameOf(320, 240));

  // A pointer of its own under the pointer: its image, then its name.
  host.send("CURSOR");
  std::string line;
  ASSERT_TRUE(host.waitLine("CURSOR", line, 10000));
  ASSERT_TRUE(seen.waitText(QStringLiteral("|Mouse|Position|50|60|CUSTOM|")));
  ASSERT_TRUE(seen.waitIcon());
  QString name;
  int x = 0, y = 0;
  QByteArray png;
  ASSERT_TRUE(UT_ReadCursorPack(seen.lastIcon(), name, x, y, png));
  EXPECT_EQ(name, QStringLiteral("CUSTOM"));
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  EXPECT_EQ(QImage::fromData(png, "PNG").size(), QSize(8, 8));

  // A frozen picture restarts the stream: the controller stays registered, one pointer thread
  // runs, and the new picture reaches the connection made before it.
  ASSERT_TRUE(corvane::test::sendWithRetry([&] { return peer->SendDataToPeer(QStringLiteral("|UAreFreezed|")); }));
  const auto end = std::chrono::steady_clock::now() + 20s;
  do {
    host.send("COUNT");
    ASSERT_TRUE(host.waitLine("COUNT", line, 10000));
  } while (line != "COUNT 1 1 2" && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(line, "COUNT 1 1 2");
  const int before = seen.frames();
  EXPECT_TRUE(seen.waitFrames(before + 10));
  EXPECT_TRUE(seen.waitFrameOf(320, 240));

  host.send("QUIT");
  EXPECT_TRUE(host.stop(20000));
  controller->SetActive(false);
}

}  // namespace
