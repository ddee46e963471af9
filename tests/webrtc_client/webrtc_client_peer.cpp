// The far side of the client component's two-process tests and benchmarks: one
// TWebRtcClientVcl that streams the screen of DISPLAY (two monitors are laid out on it
// first) and answers through lines on standard input and output.
//   arguments: <engine library> [<ICE server url> <user name> <password> <relay|all>]
//   in:  "OFFER <peer id>", SDP/ICE lines, "SENDALL", "MONITOR <n>", "FPS <n>",
//        "COUNT" (from now on file chunks, chat, desktop events and file lists are only counted), "COUNT?", "QUIT"
//   out: "MONITORS <w>x<h> ...", "READY", SDP/ICE lines, "STATUS <state>", EVENT lines,
//        "SENT <n>", "MONITOR <0|1>", "FPS <0|1>", "COUNTED <messages> <bytes>"
#include <QString>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>

#include "ClientLink.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

std::mutex g_out;
void say(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Two monitors side by side at the top left of the screen, of different sizes so that a
// frame's size tells which one is captured. Reports them in the server's order.
void layOutMonitors() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return say("MONITORS");
  const Window root = DefaultRootWindow(dpy);
  XRRScreenResources* res = XRRGetScreenResources(dpy, root);
  const struct {
    const char* name;
    int x, y, w, h;
  } layout[] = {{"LEFT", 0, 0, 320, 240}, {"RIGHT", 320, 0, 160, 128}};
  for (int i = 0; i < 2; ++i) {
    XRRMonitorInfo* m = XRRAllocateMonitor(dpy, i == 0 && res && res->noutput > 0 ? 1 : 0);
    m->name = XInternAtom(dpy, layout[i].name, False);
    m->x = layout[i].x;
    m->y = layout[i].y;
    m->width = layout[i].w;
    m->height = layout[i].h;
    m->mwidth = layout[i].w / 4;
    m->mheight = layout[i].h / 4;
    if (m->noutput > 0) m->outputs[0] = res->outputs[0];  // takes the place of the output's own monitor
    XRRSetMonitor(dpy, root, m);
    XRRFreeMonitors(m);
  }
  if (res) XRRFreeScreenResources(res);
  XSync(dpy, False);
  int count = 0;
  std::string line = "MONITORS";
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
  for (int i = 0; i < count; ++i) line += " " + std::to_string(monitors[i].width) + "x" + std::to_string(monitors[i].height);
  if (monitors) XRRFreeMonitors(monitors);
  XCloseDisplay(dpy);
  say(line);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::test;
  const QString engine = QString::fromLocal8Bit(argc > 1 ? argv[1] : "");
  const QString ownId = QStringLiteral("HOST");
  layOutMonitors();

  auto client = std::make_shared<TWebRtcClientVcl>(engine);
  if (!client->ReadyForConnection()) {
    say("ERROR bind");
    return 1;
  }
  std::atomic<long long> counted{0}, countedBytes{0};
  reportEventLines(*client, say);
  QString remoteId;
  std::function<void(const std::string&)> onSignal;
  client->OnStatusChanged.Set([](const TPeerSender&, TWebrtcState s) { say("STATUS " + std::to_string(int(s))); });

  if (argc > 5) {
    TIceServers servers;
    TIceServer& server = servers.Add();
    server.Url = QString::fromLocal8Bit(argv[2]);
    server.UserName = QString::fromLocal8Bit(argv[3]);
    server.Password = QString::fromLocal8Bit(argv[4]);
    client->SetIceServers(servers);
    client->SetRelayOnly(std::string(argv[5]) == "relay");
  }
  TVideoConstraints video;
  video.MaxFramerate = 30;
  client->SetVideoConstraints(video);
  client->SetActive(true);
  client->SetCameraId(999);
  client->StartStreaming();
  say("READY");

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "OFFER") {
      std::string id;
      in >> id;
      remoteId = QString::fromStdString(id);
      onSignal = signalling(client, remoteId, say);
      TPeerValues values;
      values.Device = QStringLiteral("PC");
      values.FullRemoteVersion = 40800001;
      client->AddPeer(remoteId, client->FindEndPoint(), true, values);
      client->CreateOffer(remoteId);
    } else if (word == "SDP" || word == "ICE") {
      if (onSignal) onSignal(line);
    } else if (word == "SENDALL") {
      std::shared_ptr<IPeer> p;
      int sent = 0;
      if (client->GetPeer(remoteId, p)) {
        auto* peer = static_cast<TPeer*>(p.get());
        QString label;
        const TRtcHandle file = peer->CreateDataChannelOrdered(label, TQXTCDataChannelPriority::DPC_kHigh);
        for (const auto& m : tagMessages(ownId))
          if (sendWithRetry([&] { return m.send(*peer, file); })) ++sent;
      }
      say("SENT " + std::to_string(sent));
    } else if (word == "MONITOR") {
      int n = 0;
      in >> n;
      say(std::string("MONITOR ") + (client->ChangeMonitor(n) ? "1" : "0"));
    } else if (word == "FPS") {
      int n = 0;
      in >> n;
      say(std::string("FPS ") + (client->ChangeFPS(n) ? "1" : "0"));
    } else if (word == "COUNT") {
      counted = 0;
      countedBytes = 0;
      const auto count = [&](const TPeerSender&, const QByteArray& d) {
        counted.fetch_add(1);
        countedBytes.fetch_add(d.size());
      };
      client->SetReceiver('1', count);
      client->SetReceiver('5', count);
      client->SetReceiver('3', count);
      client->SetReceiver('2', corvane::session::FileListReceiver({count, nullptr, nullptr, nullptr}));
    } else if (word == "COUNT?") {
      say("COUNTED " + std::to_string(counted.load()) + " " + std::to_string(countedBytes.load()));
    } else if (word == "QUIT") {
      break;
    }
  }
  client->SetActive(false);
  client.reset();
  return 0;
}
