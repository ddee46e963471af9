// The host side of the screen's two-process test: one desktop control on one client
// component that streams the screen of DISPLAY (two monitors are laid out on it first), and
// answers through lines on standard input and output. It serves any number of controllers;
// signalling lines name their controller as a last word (an untagged one goes to the first).
//   in:  "OFFER <peer id>", SDP/ICE lines, "CURSOR" (a window with a pointer of its own under
//        the pointer), "COUNT" (controllers registered), "RESTART" (the stream made again),
//        "CHAT <hex>", "CLIP <hex>", "PRINT <hex path>" (to the first controller), "QUIT"
//   out: "MONITORS <w>x<h> ...", "READY", SDP/ICE lines, "CURSOR", "RESTARTED", "CLIP <0|1>", "PRINT <0|1>",
//        "CHAT <hex>" (a chat line of a controller),
//        "COUNT <controllers> <pointer thread 0|1> <streaming starts>"
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "ClientLink.h"
#include "QXTCDesktopControl.h"
#include "X11Fixtures.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

std::mutex g_out;
void say(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// LEFT 320x240 (with the screen's output) and RIGHT 160x128, side by side.
void layOutMonitors() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return say("MONITORS");
  std::string line = "MONITORS";
  for (const auto& size : corvane::test::LayOutMonitors(dpy, {{"LEFT", 0, 0, 320, 240}, {"RIGHT", 320, 0, 160, 128}}))
    line += " " + size;
  XCloseDisplay(dpy);
  say(line);
}

// A window with an 8x8 pointer of its own, the pointer moved onto it. Kept open.
Display* g_cursorDisplay = nullptr;
void showCursorWindow() {
  if (!g_cursorDisplay) g_cursorDisplay = XOpenDisplay(nullptr);
  Display* dpy = g_cursorDisplay;
  if (!dpy) return;
  XColor blue{};
  blue.blue = 0xffff;
  corvane::test::CursorWindow(dpy, 0, 0, blue, 1, 2);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), 50, 60, CurrentTime);
  XSync(dpy, False);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::test;
  QCoreApplication app(argc, argv);
  const QString engine = QString::fromLocal8Bit(argc > 1 ? argv[1] : "");
  layOutMonitors();

  auto client = std::make_shared<TWebRtcClientVcl>(engine);
  if (!client->ReadyForConnection()) {
    say("ERROR bind");
    return 1;
  }
  TVideoConstraints video;
  video.MaxFramerate = 30;
  client->SetVideoConstraints(video);
  client->SetActive(true);
  client->SetCameraId(999);
  auto dc = TQXTCDesktopControl::Create();
  dc->SetClientWebRTC(client);
  dc->LoadMonitorsInfo();
  std::atomic<int> starts{0};
  dc->OnStartStreaming.Set([&](int) { ++starts; });
  dc->OnReceiveChatMessage.Set([](const QString&, const QString& msg) { say("CHAT " + hex(msg)); });
  say("READY");

  // Signalling handlers by controller, used by the reader thread only.
  signalOut(client, say, true);
  std::map<std::string, std::function<void(const std::string&)>> onSignal;
  std::string firstController;
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      std::string word;
      in >> word;
      if (word == "OFFER") {
        std::string id;
        in >> id;
        const QString remoteId = QString::fromStdString(id);
        onSignal[id] = signalIn(client, remoteId);
        if (firstController.empty()) firstController = id;
        TPeerValues values;
        values.Device = QStringLiteral("PC");
        values.FullRemoteVersion = 40800001;
        values.ShareFiles = true;
        // Off the main thread: the controller is registered and streaming starts within the call.
        dc->AddPeer(remoteId, client->FindEndPoint(), true, 0, values, false);
        client->CreateOffer(remoteId);
      } else if (word == "SDP" || word == "ICE") {
        std::string id = untagSignal(line);
        if (id.empty()) id = firstController;
        if (const auto handler = onSignal.find(id); handler != onSignal.end()) handler->second(line);
      } else if (word == "CURSOR") {
        showCursorWindow();
        say("CURSOR");
      } else if (word == "RESTART") {
        dc->RestartStreaming();
        say("RESTARTED");
      } else if (word == "COUNT") {
        say("COUNT " + std::to_string(dc->GetControls().Count()) + " " + (dc->CursorThreadRunning() ? "1" : "0") +
            " " + std::to_string(starts.load()));
      } else if (word == "CHAT" || word == "CLIP" || word == "PRINT") {
        // What the host's side of a session sends its controller: a chat line, its clipboard
        // text, a print file (each given in hexadecimal).
        std::string h;
        in >> h;
        const QString value = QString::fromUtf8(unhex(h));
        const QString id = QString::fromStdString(firstController);
        if (word == "CHAT")
          dc->SendChatMessage(id, value);
        else if (word == "CLIP")
          say(std::string("CLIP ") + (dc->SendClipboardText(id, value) ? "1" : "0"));
        else
          say(std::string("PRINT ") + (dc->SendFileToControlPrinter(id, value) ? "1" : "0"));
      } else if (word == "QUIT") {
        break;
      }
    }
    QMetaObject::invokeMethod(&app, [&app] { app.quit(); }, Qt::QueuedConnection);
  });
  app.exec();
  reader.join();
  dc->Disconnect();
  dc.reset();
  client->SetActive(false);
  client.reset();
  if (g_cursorDisplay) XCloseDisplay(g_cursorDisplay);
  return 0;
}
