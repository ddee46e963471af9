// The controller side of the session engine's two-process test: one desktop-control
// component on a client component bound to the real engine library, on an X display of its
// own, spoken to through lines on standard input and output.
//   in:  "JOIN <host id>", SDP/ICE lines, "FRAMES?", "CLOSED?", "QUIT"
//   out: "READY", "JOINED", SDP/ICE lines, "FRAME <w>x<h>" (first frame), "FRAMES <n>",
//        "CLOSED <reason>" on "CLOSED?" (the host's close word reached the viewer, or "none")
#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>

#include "ClientLink.h"
#include "QXTCDesktopControl.h"
#include "SessionTestSupport.h"
#include "XvfbServer.h"

namespace {

std::mutex g_out;
void say(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::test;
  QCoreApplication app(argc, argv);
  const QString engine = QString::fromLocal8Bit(argc > 1 ? argv[1] : "");
  XvfbServer xvfb(320, 240);
  if (!xvfb.ok()) {
    say("ERROR xvfb");
    return 1;
  }
  xvfb.exportDisplay();

  auto client = std::make_shared<TWebRtcClientVcl>(engine);
  if (!client->ReadyForConnection()) {
    say("ERROR bind");
    return 1;
  }
  auto dc = TQXTCDesktopControl::Create();
  dc->SetClientWebRTC(client);
  client->SetActive(true);
  std::atomic<int> frames{0};
  // Frames are counted here; the controller's rendering is not part of this test.
  client->OnRenderFrame.Set([&](TWebRtcClientVcl*, bool local, bool, int, const QString&, int w, int h) {
    if (local) return;
    if (frames.fetch_add(1) == 0) say("FRAME " + std::to_string(w) + "x" + std::to_string(h));
  });
  say("READY");

  std::function<void(const std::string&)> onSignal;
  std::shared_ptr<session_test::RecordingViewer> viewer;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "JOIN") {
      std::string id;
      in >> id;
      const QString hostId = QString::fromStdString(id);
      onSignal = signalling(client, hostId, say);
      viewer = std::make_shared<session_test::RecordingViewer>(hostId);
      dc->AddDViewer(hostId, viewer);
      TPeerValues values;
      values.Device = QStringLiteral("PC");
      values.FullRemoteVersion = 40800001;
      dc->AddPeer(hostId, client->FindEndPoint(), false, 0, values, false);
      say("JOINED");
    } else if (word == "SDP" || word == "ICE") {
      if (onSignal) onSignal(line);
    } else if (word == "FRAMES?") {
      say("FRAMES " + std::to_string(frames.load()));
    } else if (word == "CLOSED?") {
      std::string reason = "none";
      if (viewer)
        for (const auto& c : viewer->taken())
          if (c.rfind("DisconnectedByTheHost ", 0) == 0) reason = c.substr(22);
      say("CLOSED " + reason);
    } else if (word == "QUIT") {
      break;
    }
  }
  // The controller ends its session: the call closes and the viewer leaves the registry.
  if (viewer) dc->CloseViewerCall(viewer->GetID(), false);
  viewer.reset();
  dc.reset();
  client->SetActive(false);
  client.reset();
  return 0;
}
