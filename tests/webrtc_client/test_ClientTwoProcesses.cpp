// Two processes, each with one client component, connected over 127.0.0.1 through the real
// engine library. This process is the controller; webrtc_client_peer is the host, which
// streams the screen of an Xvfb display of the test's own.

#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ClientLink.h"
#include "PeerProcess.h"
#include "TempRoot.h"
#include "XvfbServer.h"

#include "MovingScreen.h"  // Xlib: after the other headers

namespace {

using namespace std::chrono_literals;
using corvane::test::PeerProcess;

// Lines and frames seen by the controller.
class Seen {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(m_);
    lines_.push_back(line);
    cv_.notify_all();
  }
  void frame(int w, int h) {
    std::lock_guard lock(m_);
    ++frames_;
    lastW_ = w;
    lastH_ = h;
    cv_.notify_all();
  }
  bool waitLines(std::size_t n, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return lines_.size() >= n; });
  }
  bool waitLine(const std::string& line, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  bool waitFrameOf(int w, int h, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return frames_ > 0 && lastW_ == w && lastH_ == h; });
  }
  int frames() {
    std::lock_guard lock(m_);
    return frames_;
  }
  bool waitFrames(int n, std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return frames_ >= n; });
  }
  std::vector<std::string> take() {
    std::lock_guard lock(m_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  int frames_ = 0, lastW_ = 0, lastH_ = 0;
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::pair<int, int> sizeOf(const std::string& wxh) {
  const auto x = wxh.find('x');
  return {std::stoi(wxh.substr(0, x)), std::stoi(wxh.substr(x + 1))};
}

// Time until n more frames arrived (bounded by limit; the limit itself when they did not).
std::chrono::duration<double> timeForFrames(Seen& seen, int n, std::chrono::seconds limit = 120s) {
  const int target = seen.frames() + n;
  const auto t0 = std::chrono::steady_clock::now();
  seen.waitFrames(target, limit);
  return std::chrono::steady_clock::now() - t0;
}

TEST(ClientTwoProcesses, TagsVideoMonitorFrameRateAndClose) {
  corvane::test::TempRoot root;
  corvane::test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  xvfb.exportDisplay();  // the host process captures this display
  // It reads the screen only when it changed: a square of the second monitor (320,0 160x128,
  // where the frame rate is looked at) changes.
  corvane::test::MovingScreen moving(nullptr, 400, 100);
  ASSERT_TRUE(moving.ok());

  auto controller = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(ENGINE_PATH));
  ASSERT_TRUE(controller->ReadyForConnection());
  controller->SetLogFileName(QDir(root.path()).filePath(QStringLiteral("client")));
  Seen seen;
  std::atomic<int> removed{0};
  std::atomic<bool> connected{false};
  corvane::test::reportEventLines(*controller, [&](const std::string& line) { seen.add(line); });
  controller->OnStatusChanged.Set([&](const TPeerSender&, TWebrtcState s) {
    if (s == TWebrtcState::CONNECTED || s == TWebrtcState::COMPLETED) connected = true;
  });
  controller->OnRemoveRemoteStream.Set([&](const TPeerSender&) { ++removed; });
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
  ASSERT_TRUE(host.start(WEBRTC_CLIENT_PEER, ENGINE_PATH));
  std::string monitorsLine;
  for (const auto& l : host.takeLines())
    if (l.rfind("MONITORS", 0) == 0) monitorsLine = l;
  std::istringstream monitorsIn(monitorsLine);
  std::string word, first, second;
  monitorsIn >> word >> first >> second;
  ASSERT_FALSE(second.empty()) << "the host's display has no two monitors: " << monitorsLine;

  TPeerValues values;
  values.Device = QStringLiteral("PC");
  values.FullRemoteVersion = 40800001;
  auto peer = controller->AddPeer(QStringLiteral("HOST"), controller->FindEndPoint(), false, values);
  ASSERT_TRUE(peer);
  host.send("OFFER CTRL");

  // Video of the first monitor arrives at its own size.
  const auto [w0, h0] = sizeOf(first);
  ASSERT_TRUE(seen.waitFrameOf(w0, h0)) << "no frame of " << first;
  EXPECT_TRUE(connected.load());

  // Controller to host: every tag on its channel, the same bytes as its event.
  QString label;
  const TRtcHandle file = peer->CreateDataChannelOrdered(label, TQXTCDataChannelPriority::DPC_kHigh);
  std::vector<std::string> expected;
  for (const auto& m : corvane::test::tagMessages(QStringLiteral("CTRL"))) {
    EXPECT_TRUE(corvane::test::sendWithRetry([&] { return m.send(*peer, file); })) << m.name;
    expected.push_back(m.event);
  }
  std::vector<std::string> atHost;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::string line;
    if (!host.waitLine("EVENT", line, 20000)) break;
    atHost.push_back(line);
  }
  EXPECT_EQ(sorted(atHost), sorted(expected));

  // Host to controller.
  seen.take();
  host.send("SENDALL");
  std::string sent;
  ASSERT_TRUE(host.waitLine("SENT", sent, 30000));
  expected.clear();
  for (const auto& m : corvane::test::tagMessages(QStringLiteral("HOST"))) expected.push_back(m.event);
  EXPECT_EQ(sent, "SENT " + std::to_string(expected.size()));
  EXPECT_TRUE(seen.waitLines(expected.size()));
  EXPECT_EQ(sorted(seen.take()), sorted(expected));

  // Monitor change: frames of the second monitor's size follow.
  std::string answer;
  host.send("MONITOR 1");
  ASSERT_TRUE(host.waitLine("MONITOR", answer, 10000));
  EXPECT_EQ(answer, "MONITOR 1");
  const auto [w1, h1] = sizeOf(second);
  EXPECT_TRUE(seen.waitFrameOf(w1, h1)) << "no frame of " << second;

  // Frame-rate change: frames keep coming, and at one frame per second three frames take well
  // over a second. Frames still on their way when the rate changed (a loaded machine can hold
  // many) arrive in a burst first, so the test waits, with a bound, for a slow window.
  const auto before = timeForFrames(seen, 8);
  ASSERT_LT(before, 120s) << "frames stopped before the frame-rate change";
  host.send("FPS 1");
  ASSERT_TRUE(host.waitLine("FPS", answer, 10000));
  EXPECT_EQ(answer, "FPS 1");
  const auto changeStart = std::chrono::steady_clock::now();
  std::chrono::duration<double> after{0};
  while (std::chrono::steady_clock::now() - changeStart < 120s) {
    after = timeForFrames(seen, 3);
    if (after >= 1.5s || after >= 120s) break;
  }
  std::cout << "8 frames at 30 per second in " << before.count() << " s, 3 frames at 1 per second in "
            << after.count() << " s\n";
  EXPECT_LT(after, 120s) << "frames stopped at one frame per second";
  EXPECT_GE(after, 1.5s) << "not one frame per second";

  // Closing: its event once, nothing from that peer afterwards.
  seen.take();
  EXPECT_TRUE(controller->CloseCall(QStringLiteral("HOST"), true));
  EXPECT_FALSE(controller->CloseCall(QStringLiteral("HOST"), true));
  const int framesAtClose = seen.frames();
  EXPECT_EQ(removed.load(), 1);
  // Once the host process has ended nothing can be on its way any more.
  EXPECT_TRUE(host.stop(20000));
  EXPECT_TRUE(seen.take().empty());
  EXPECT_EQ(seen.frames(), framesAtClose);

  controller->SetActive(false);
}

}  // namespace
