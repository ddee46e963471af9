#pragma once
// What the desktop viewer's end-to-end test and benchmark share: the signalling server
// between this process and a session_screen_host process (the window passes the viewer's
// signalling on as the host's lines; the host's lines come back as relayed peer messages),
// and looks at the viewer's display.

#include <QFileInfo>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>
#include <signal.h>
#include <mutex>
#include <sstream>
#include <string>

#include "ClientLink.h"
#include "PeerProcess.h"
#include "Processes.h"
#include "UN_GlobalFunctions.h"
#include "UN_HostVars.h"
#include "UN_ViewerList.h"
#include "ViewerTestSupport.h"
// Xlib last: its macros clash with Qt headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace corvane::test::desktopviewer {

using corvane::test::hex;
using corvane::test::unhex;

inline const QString kHost = QStringLiteral("123456789");
inline const QString kSelf = QStringLiteral("987654321");

inline std::string str(const nlohmann::ordered_json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The signalling server between this computer and the host: what the window sends on goes
// to the host as its lines.
class ForwardingForm : public corvane::test::ViewerRecordingForm {
 public:
  std::function<void(const std::string&)> ToHost;
  void SendToSocketServer(const QString& msg) override {
    const auto j = nlohmann::ordered_json::parse(msg.toStdString());
    const auto payload = nlohmann::ordered_json::parse(str(j, "payload"));
    const std::string type = str(j, "type");
    if (type == "candidate") {
      const std::string mid = str(payload, "id");
      ToHost("ICE " + str(payload, "label") + " " + (mid.empty() ? std::string("-") : hex(QString::fromStdString(mid))) +
             " " + hex(QString::fromStdString(str(payload, "candidate"))));
    } else {
      ToHost("SDP " + type + " " + hex(QString::fromStdString(str(payload, "sdp"))));
    }
    ++sent;
  }
  std::atomic<int> sent{0};
};

// The host's signalling line as the peer message the signalling server relays.
inline QString envelope(const std::string& line) {
  std::istringstream in(line);
  std::string word, a, b, c;
  in >> word >> a >> b >> c;
  nlohmann::ordered_json payload;
  std::string type;
  if (word == "SDP") {
    type = a;
    payload = {{"type", a}, {"sdp", unhex(b).toStdString()}};
  } else {
    type = "candidate";
    payload = {{"label", std::stoi(a)}, {"id", b == "-" ? std::string() : unhex(b).toStdString()},
               {"candidate", unhex(c).toStdString()}};
  }
  nlohmann::ordered_json msg{{"msg", "message"}, {"from", kHost.toStdString()}, {"to", kSelf.toStdString()},
                             {"type", type}, {"payload", payload.dump()}};
  return QString::fromStdString(msg.dump());
}

// Share of clearly red pixels on the whole screen of a display.
inline double RedShareOfScreen(const QString& display) {
  Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
  if (!dpy) return 0;
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs{};
  XGetWindowAttributes(dpy, root, &attrs);
  XImage* img = XGetImage(dpy, root, 0, 0, unsigned(attrs.width), unsigned(attrs.height), AllPlanes, ZPixmap);
  double share = 0;
  if (img) {
    qint64 red = 0;
    for (int y = 0; y < attrs.height; ++y)
      for (int x = 0; x < attrs.width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        const int r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
        if (r > 170 && g < 90 && b < 90) ++red;
      }
    share = double(red) / double(qint64(attrs.width) * attrs.height);
    XDestroyImage(img);
  }
  XCloseDisplay(dpy);
  return share;
}

// A top-level window of at least 400x300 is mapped on the display.
inline bool ViewerWindowShown(const QString& display) {
  Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
  if (!dpy) return false;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  bool shown = false;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !shown; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.width >= 400 && a.height >= 300)
        shown = true;
    }
    if (children) XFree(children);
  }
  XCloseDisplay(dpy);
  return shown;
}

inline void TypeOn(const QString& display, const char* text) {
  Display* dpy = XOpenDisplay(display.toLocal8Bit().constData());
  if (!dpy) return;
  // The viewer's window lies under the pointer, which holds the keyboard without a window manager.
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), 300, 300, CurrentTime);
  for (const char* c = text; *c; ++c) {
    const char s[2] = {*c, 0};
    const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(s));
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    XSync(dpy, False);
    QThread::msleep(30);
  }
  XCloseDisplay(dpy);
}

// The main program's side of the road: the viewer list with a window that passes the
// signalling on, and the host process on its display.
class ViewerRoad {
 public:
  const char* viewerProgram = nullptr;
  std::shared_ptr<ForwardingForm> form = std::make_shared<ForwardingForm>();
  corvane::test::FakeViewerRest rest;
  std::atomic<uint32_t> viewerPid{0};
  // What the host's first reply tells about it.
  TRelayFacts facts;
  // Lines handed to the chat window and the file-transfer viewer, as "<kind> <line>".
  QStringList siblingLines() const {
    std::lock_guard<std::mutex> lock(siblingMutex_);
    return siblingLines_;
  }
  void recordSibling(CT_ClientType type, const QString& line) {
    std::lock_guard<std::mutex> lock(siblingMutex_);
    siblingLines_ << (type == CT_ClientType::TCT_Chat ? QStringLiteral("chat ") : QStringLiteral("files ")) + line;
  }
  std::unique_ptr<corvane::test::PeerProcess> host;

  bool Start(const QString& hostDisplay, const QString& viewerDisplay, const QString& dbPath, const char* hostProgram,
             const char* engine) {
    viewerDisplay_ = viewerDisplay;
    GV_IDRemote.set(kSelf);
    TNewConnectionParam conn;
    conn.IdTHost = kHost;
    conn.Password = QStringLiteral("pw");
    conn.Device = QStringLiteral("PC");
    GV_NewConnectionParam.set(conn);
    GV_PID_DebugViewer = 0;

    TViewerListContext ctx;
    ctx.PrimaryForm = form;
    ctx.DBPath = dbPath;
    ctx.Seams.RunRest = rest.runner();
    ctx.Seams.RestIceServers = [] { return TIceServerList{}; };
    ctx.Seams.ProgramIceServers = [] { return TIceServerList{}; };
    ctx.Seams.IceIniFile = QString();
    ctx.Seams.ToSibling = [this](CT_ClientType type, const QString& line) {
      recordSibling(type, line);
      return true;
    };
    ctx.StartViewer = [this, hostDisplay](const QString& id, const QString& device) {
      // The viewer's window goes on its own display, through the platform's X connection.
      qputenv("DISPLAY", viewerDisplay_.toLocal8Bit());
      qputenv("QT_QPA_PLATFORM", "xcb");
      GV_SiblingProgramFolder.set(QFileInfo(QString::fromUtf8(viewerProgram)).absolutePath());
      viewerPid = GF_StartQXDesktopViewer(id, device, false);
      qputenv("DISPLAY", hostDisplay.toLocal8Bit());
      qputenv("QT_QPA_PLATFORM", "offscreen");
      return viewerPid.load();
    };
    GV_ViewerList.SetContext(ctx);

    host = std::make_unique<corvane::test::PeerProcess>([this](const std::string& line) {
      std::string l = line;
      corvane::test::untagSignal(l);
      GF_RelayPeerMessageToViewer(kHost, envelope(l));
    });
    form->ToHost = [this](const std::string& line) {
      if (host) host->send(line);
    };
    qputenv("DISPLAY", hostDisplay.toLocal8Bit());
    return host->start(hostProgram, engine);  // until it is ready
  }
  // The host's first reply starts the viewer; true once its window is up.
  bool StartViewer() {
    if (!GF_RelayPeerMessageToViewer(
            kHost, QStringLiteral("{\"msg\":\"message\",\"from\":\"123456789\",\"to\":\"987654321\",\"type\":\"initok\"}"),
            facts))
      return false;
    return corvane::test::waitFor([&] { return ViewerWindowShown(viewerDisplay_); }, 180000);  // a start under the sanitizers on a busy machine
  }
  // The host makes its offer; the road relays it.
  void Offer() { host->send("OFFER " + kSelf.toStdString()); }
  // The host's computer goes away without a word.
  void KillHost() {
    if (!host) return;
    ::signal(SIGPIPE, SIG_IGN);  // its pipe is written to once more on the way out
    ::kill(host->pid(), SIGKILL);
    hostKilled_ = true;
  }
  // Ends the host, then closes the viewer's pipe (the viewer ends). False when either did not end.
  bool Stop() {
    bool ok = true;
    // The host first, as the session engine's own two-process tests end.
    if (host) {
      host->send("QUIT");
      if (!host->stop(20000) && !hostKilled_) {
        std::fprintf(stderr, "the host did not end\n");
        ok = false;
      }
    }
    GV_ViewerList.Clear();
    if (viewerPid.load() != 0) {
      int code = -1;
      if (!corvane::platform::waitForChild(viewerPid.load(), 20000, &code)) {
        std::fprintf(stderr, "the desktop viewer did not end\n");
        ok = false;
      }
      viewerPid = 0;
    }
    host.reset();
    GV_ViewerList.SetContext({});
    return ok;
  }

 private:
  QString viewerDisplay_;
  bool hostKilled_ = false;
  mutable std::mutex siblingMutex_;
  QStringList siblingLines_;
};

}  // namespace corvane::test::desktopviewer
