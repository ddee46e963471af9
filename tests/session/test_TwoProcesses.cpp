// Two processes over 127.0.0.1 through the real engine library. This process is the host:
// a desktop-control component on a client component, streaming the screen of an Xvfb
// display of its own. Each controller is a session_peer process with its own display and
// component. The host registers a controller, streams to it, keeps streaming while a second
// controller joins and leaves, and stops when the last one is gone; each leaving controller
// reads the host's close word.

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "ClientLink.h"
#include "PeerProcess.h"
#include "QXTCDesktopControl.h"
#include "SessionTestSupport.h"
#include "TempRoot.h"
#include "XvfbServer.h"

namespace {

using corvane::test::PeerProcess;
using session_test::WaitFor;

// One controller process and the signalling between it and the host's client.
class Controller {
 public:
  Controller(std::shared_ptr<TWebRtcClientVcl> host, QString id)
      : host_(std::move(host)), id_(std::move(id)), process_([this](const std::string& l) { fromController(l); }) {}
  bool start() { return process_.start(SESSION_PEER, ENGINE_PATH); }
  PeerProcess& process() { return process_; }
  const QString& id() const { return id_; }
  // Signalling produced by the host's client for this controller.
  void toController(const std::string& line) { process_.send(line); }
  int frames() {
    process_.send("FRAMES?");
    std::string line;
    if (!process_.waitLine("FRAMES", line, 10000)) return -1;
    return std::stoi(line.substr(7));
  }
  std::string closedWith() {
    std::string reason = "none";
    WaitFor(
        [&] {
          process_.send("CLOSED?");
          std::string line;
          if (process_.waitLine("CLOSED", line, 10000)) reason = line.substr(7);
          return reason != "none";
        },
        20);
    return reason;
  }

 private:
  void fromController(const std::string& line) {
    std::istringstream in(line);
    std::string word, a, b, d;
    in >> word >> a >> b >> d;
    if (word == "SDP") {
      host_->SetAndReorderRemoteSDP(id_, QString::fromStdString(a), QString::fromUtf8(corvane::test::unhex(b)));
    } else if (word == "ICE") {
      host_->AddIceCandidate(id_, b == "-" ? QString() : QString::fromUtf8(corvane::test::unhex(b)),
                             QString::fromStdString(a), QString::fromUtf8(corvane::test::unhex(d)));
    }
  }
  std::shared_ptr<TWebRtcClientVcl> host_;
  QString id_;
  PeerProcess process_;
};

class TwoProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.ok());
    xvfb.exportDisplay();
    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(ENGINE_PATH));
    ASSERT_TRUE(client->ReadyForConnection());
    client->SetLogFileName(QDir(root.path()).filePath("client"));
    TVideoConstraints video;
    video.MaxFramerate = 30;
    client->SetVideoConstraints(video);
    client->SetCameraId(999);
    client->SetActive(true);
    dc = TQXTCDesktopControl::Create();
    dc->SetClientWebRTC(client);
    dc->SetLogPath(root.path() + "/");
    dc->SetDebugOn(true);
    dc->SetLogActive(true);
    // The signalling of the host's client goes to the controller it belongs to.
    client->OnSdpCreateSuccess.Set([this](const TPeerSender& s, const QString& type, const QString& sdp) {
      route(s, "SDP " + type.toStdString() + " " + corvane::test::hex(sdp));
    });
    client->OnIceCandidate.Set([this](const TPeerSender& s, int mline, const QString& mid, const QString& cand) {
      route(s, "ICE " + std::to_string(mline) + " " + (mid.isEmpty() ? std::string("-") : corvane::test::hex(mid)) +
                   " " + corvane::test::hex(cand));
    });
    dc->OnAddControl.Set([this](const TControlRef& c) { added.fetch_add(c ? 1 : 0); });
    dc->OnStopStreaming.Set([this](int) { stops.fetch_add(1); });
  }
  void TearDown() override {
    for (auto& [id, c] : controllers) {
      c->process().send("QUIT");
      EXPECT_TRUE(c->process().stop(20000));
    }
    std::weak_ptr<TQXTCDesktopControl> weak = dc;
    dc.reset();
    EXPECT_TRUE(WaitFor([&] { return weak.expired(); }));
    client->SetActive(false);
  }
  void route(const TPeerSender& s, const std::string& line) {
    std::lock_guard l(routeLock);
    if (s && controllers.count(s->GetIdPeer())) controllers[s->GetIdPeer()]->toController(line);
  }
  // A controller joins: its process adds the host, the host adds it as a controller and offers.
  Controller& join(const QString& id) {
    auto c = std::make_unique<Controller>(client, id);
    Controller& ref = *c;
    {
      std::lock_guard l(routeLock);
      controllers[id] = std::move(c);
    }
    EXPECT_TRUE(ref.start());
    ref.process().send("JOIN HOST");
    std::string line;
    EXPECT_TRUE(ref.process().waitLine("JOINED", line, 20000));
    TPeerValues values;
    values.Device = QStringLiteral("PC");
    values.FullRemoteVersion = 40800001;
    EXPECT_TRUE(dc->AddPeer(id, client->FindEndPoint(), true, 0, values, false));
    client->CreateOffer(id);
    return ref;
  }
  // The main window's part of ending a session: the close word, the close, and removing the
  // controller once its call is closed.
  void endSession(const QString& id, CT_TReasonsToDisconnect reason) {
    std::uint64_t channel = 0;
    EXPECT_TRUE(dc->SecureSendPackToPeer(id, TPackType::PkT_TXT, CloseWordForReason(reason), channel, false,
                                         QByteArray(), 3000));
    dc->ReqCloseCall(id);
    TControlRef c;
    ASSERT_TRUE(dc->GetControls().TryGetControl(id, c));
    ASSERT_TRUE(WaitFor([&] { return c->GetDisconnected(); }));
    dc->GetControls().Remove(c);
    dc->DoOnRemoveControl(c);
  }
  bool framesKeepComing(Controller& c) {
    const int before = c.frames();
    return WaitFor([&] { return c.frames() > before + 3; }, 20);
  }

  corvane::test::TempRoot root;
  corvane::test::XvfbServer xvfb{640, 480};
  std::shared_ptr<TWebRtcClientVcl> client;
  std::shared_ptr<TQXTCDesktopControl> dc;
  std::mutex routeLock;
  std::map<QString, std::unique_ptr<Controller>> controllers;
  std::atomic<int> added{0}, stops{0};
};

TEST_F(TwoProcesses, StreamingFollowsTheControllersAndCloseWordsReachThem) {
  Controller& a = join("CTRLA");
  std::string frame;
  ASSERT_TRUE(a.process().waitLine("FRAME", frame, 60000)) << "no frame at the first controller";
  EXPECT_EQ(frame, "FRAME 640x480");
  EXPECT_EQ(added.load(), 1);
  EXPECT_TRUE(dc->InStreaming());
  EXPECT_TRUE(dc->GetControls().IsControl("CTRLA"));

  // A second controller joins and leaves; the first one's stream goes on.
  Controller& b = join("CTRLB");
  ASSERT_TRUE(b.process().waitLine("FRAME", frame, 60000)) << "no frame at the second controller";
  EXPECT_EQ(added.load(), 2);
  endSession("CTRLB", CT_TReasonsToDisconnect::toDisconnect);
  EXPECT_EQ(b.closedWith(), "toDisconnect");
  EXPECT_TRUE(dc->InStreaming());
  EXPECT_EQ(stops.load(), 0);
  EXPECT_TRUE(framesKeepComing(a));

  // The last controller leaves: streaming stops.
  endSession("CTRLA", CT_TReasonsToDisconnect::toUpdate);
  EXPECT_EQ(a.closedWith(), "toUpdate");
  EXPECT_FALSE(dc->InStreaming());
  EXPECT_EQ(stops.load(), 1);
  EXPECT_EQ(dc->GetControls().Count(), 0);
}

}  // namespace
