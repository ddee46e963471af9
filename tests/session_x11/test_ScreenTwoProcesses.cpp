// Two processes over 127.0.0.1 through the real engine library: session_screen_host runs a
// desktop control that streams an Xvfb display of the test's own (two monitors); this
// process holds the controllers, each a bare client component of its own.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "ClientLink.h"
#include "PeerProcess.h"
#include "QXTCCursor.h"
#include "TempRoot.h"
#include "XvfbServer.h"

#include "MovingScreen.h"  // Xlib: after the other headers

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

// The controller side: one client component (the engine binds once per process) with one
// connection to the host per name; each connection has the same name on both sides, and the
// host takes every one for a controller of its own.
class Controllers {
 public:
  explicit Controllers(const std::vector<std::string>& names) {
    for (const auto& n : names) seen_.emplace(n, std::make_unique<Seen>());
  }
  ~Controllers() { close(); }

  // No more connections and no more events; the events' records stay until the component goes.
  void close() {
    if (client) client->SetActive(false);
    client.reset();
  }

  // Ready to connect; signalling lines go to the host tagged with their connection's name.
  bool open(const std::function<void(const std::string&)>& toHost) {
    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(ENGINE_PATH));
    if (!client->ReadyForConnection()) return false;
    client->SetReceiver('0', corvane::session::TextReceiver([this](const TPeerSender& s, const QString& t) {
      if (Seen* x = find(s)) x->text(t);
    }));
    client->SetReceiver('6', [this](const TPeerSender& s, const QByteArray& b) {
      if (Seen* x = find(s)) x->icon(b);
    });
    client->OnRenderFrame.Set([this](TWebRtcClientVcl*, bool local, bool, int, const QString& id, int w, int h) {
      if (const auto x = seen_.find(id.toStdString()); !local && x != seen_.end()) x->second->frame(w, h);
    });
    corvane::test::signalOut(client, toHost, true);
    for (const auto& [name, x] : seen_) fromHost_[name] = corvane::test::signalIn(client, QString::fromStdString(name));
    client->SetActive(true);
    return true;
  }

  // The connection `name`; the host offers it.
  bool connect(PeerProcess& host, const std::string& name) {
    TPeerValues values;
    values.Device = QStringLiteral("PC");
    values.FullRemoteVersion = 40800001;
    if (!client->AddPeer(QString::fromStdString(name), client->FindEndPoint(), false, values)) return false;
    host.send("OFFER " + name);
    return true;
  }

  void fromHost(const std::string& name, const std::string& line) {
    if (const auto handler = fromHost_.find(name); handler != fromHost_.end()) handler->second(line);
  }
  bool send(const std::string& name, const QString& text) {
    std::shared_ptr<IPeer> peer;
    if (!client->GetPeer(QString::fromStdString(name), peer)) return false;
    return corvane::test::sendWithRetry([&] { return peer->SendDataToPeer(text); });
  }
  Seen& seen(const std::string& name) { return *seen_.at(name); }

  std::shared_ptr<TWebRtcClientVcl> client;

 private:
  Seen* find(const TPeerSender& s) {
    const auto x = s ? seen_.find(s->GetIdPeer().toStdString()) : seen_.end();
    return x == seen_.end() ? nullptr : x->second.get();
  }

  std::map<std::string, std::unique_ptr<Seen>> seen_;  // fixed once made
  std::map<std::string, std::function<void(const std::string&)>> fromHost_;
};

// The host process on this test's display, its signalling lines handed to the connection
// they name.
class Host {
 public:
  explicit Host(Controllers& controllers)
      : controllers_(controllers), process_([this](const std::string& line) {
          std::string plain = line;
          const std::string name = corvane::test::untagSignal(plain);
          controllers_.fromHost(name, plain);
        }) {}

  // The controllers go first: their signalling no longer reaches this object.
  ~Host() { controllers_.close(); }

  bool start() {
    if (!controllers_.open([this](const std::string& line) { process_.send(line); })) return false;
    return process_.start(SESSION_SCREEN_HOST, ENGINE_PATH);
  }
  // Polls "COUNT" until the host answers `expected` (or the bound passes); the last answer.
  std::string waitCount(const std::string& expected, std::chrono::seconds limit = 20s) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
      process_.send("COUNT");
      if (!process_.waitLine("COUNT", line, 10000)) return "no answer";
    } while (line != expected && std::chrono::steady_clock::now() < end);
    return line;
  }
  PeerProcess& process() { return process_; }

 private:
  Controllers& controllers_;
  PeerProcess process_;
};

TEST(ScreenTwoProcesses, MonitorSwitchPointerShapeAndRestartReachTheController) {
  corvane::test::TempRoot root;
  corvane::test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  xvfb.exportDisplay();
  // The capture reads the screen only when it changed: a square in the first monitor changes.
  corvane::test::MovingScreen moving(nullptr, 310, 230);
  ASSERT_TRUE(moving.ok());

  Controllers controller({"CTRL"});
  Host host(controller);
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(controller.connect(host.process(), "CTRL"));
  Seen& seen = controller.seen("CTRL");

  // The first monitor's picture and the pointer on it.
  ASSERT_TRUE(seen.waitFrameOf(320, 240));
  ASSERT_TRUE(seen.waitText(QStringLiteral("|Mouse|Position|")));

  // The controller switches to the second monitor: the picture takes its size.
  ASSERT_TRUE(controller.send("CTRL", QStringLiteral("|ChangeActiveMonitor|1|")));
  ASSERT_TRUE(seen.waitText(QStringLiteral("|CHMon|")));
  EXPECT_TRUE(seen.waitText(QStringLiteral("|MonRes|0:160x128<|")));
  EXPECT_TRUE(seen.waitFrameOf(160, 128));
  ASSERT_TRUE(controller.send("CTRL", QStringLiteral("|ChangeActiveMonitor|0|")));
  EXPECT_TRUE(seen.waitFrameOf(320, 240));

  // A pointer of its own under the pointer: its image, then its name.
  host.process().send("CURSOR");
  std::string line;
  ASSERT_TRUE(host.process().waitLine("CURSOR", line, 10000));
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
  ASSERT_TRUE(controller.send("CTRL", QStringLiteral("|UAreFreezed|")));
  EXPECT_EQ(host.waitCount("COUNT 1 1 2"), "COUNT 1 1 2");
  const int before = seen.frames();
  EXPECT_TRUE(seen.waitFrames(before + 10));
  EXPECT_TRUE(seen.waitFrameOf(320, 240));

  host.process().send("QUIT");
  EXPECT_TRUE(host.process().stop(20000));
}

TEST(ScreenTwoProcesses, ARestartFeedsBothControllersTheNewPicture) {
  corvane::test::TempRoot root;
  corvane::test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  xvfb.exportDisplay();
  // The capture reads the screen only when it changed: a square in the first monitor changes.
  corvane::test::MovingScreen moving(nullptr, 310, 230);
  ASSERT_TRUE(moving.ok());

  Controllers controllers({"CTRLA", "CTRLB"});
  Seen& a = controllers.seen("CTRLA");
  Seen& b = controllers.seen("CTRLB");
  Host host(controllers);
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(controllers.connect(host.process(), "CTRLA"));
  ASSERT_TRUE(a.waitFrameOf(320, 240));
  ASSERT_TRUE(controllers.connect(host.process(), "CTRLB"));
  ASSERT_TRUE(b.waitFrameOf(320, 240));
  // The second controller joins the running stream: still one start, one pointer thread.
  ASSERT_EQ(host.waitCount("COUNT 2 1 1"), "COUNT 2 1 1");

  // One controller's quality request: the other one is told, both keep their pictures.
  ASSERT_TRUE(controllers.send("CTRLA", QStringLiteral("|CVQuality|VQ_Medium|")));
  EXPECT_TRUE(b.waitText(QStringLiteral("|CHQUALITY|VQ_Medium|")));

  // The host makes its stream again: both connections made before it get the new picture.
  std::string line;
  host.process().send("RESTART");
  ASSERT_TRUE(host.process().waitLine("RESTARTED", line, 20000));
  EXPECT_EQ(host.waitCount("COUNT 2 1 2"), "COUNT 2 1 2");
  const int beforeA = a.frames(), beforeB = b.frames();
  EXPECT_TRUE(a.waitFrames(beforeA + 20));
  EXPECT_TRUE(b.waitFrames(beforeB + 20));
  EXPECT_TRUE(a.waitFrameOf(320, 240));
  EXPECT_TRUE(b.waitFrameOf(320, 240));

  host.process().send("QUIT");
  EXPECT_TRUE(host.process().stop(20000));
}

}  // namespace
