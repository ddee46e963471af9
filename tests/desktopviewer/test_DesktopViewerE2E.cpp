// The desktop viewer program end to end over 127.0.0.1 through the real engine library:
// this process is the main program's side (the viewer list, the relay and the viewer pipe,
// with a window that passes the signalling on), session_screen_host is the host with a red
// test window on an Xvfb of its own, and the real CorvaneDesktopViewer runs on a second
// Xvfb. The relay of the host's offer starts the viewer; its window shows the host's picture
// and keys typed into it arrive in the host's window.

#include <gtest/gtest.h>

#include <QImage>
#include <QThread>

#include <sstream>

#include "ClientLink.h"
#include "PeerProcess.h"
#include "Processes.h"
#include "TempRoot.h"
#include "UN_GlobalFunctions.h"
#include "UN_HostVars.h"
#include "UN_ViewerList.h"
#include "ViewerTestSupport.h"
#include "XvfbServer.h"
// Xlib last: its macros clash with Qt headers.
#include "X11TestWindow.h"
#include <X11/extensions/XTest.h>

namespace {

using corvane::test::hex;
using corvane::test::unhex;
using corvane::test::waitFor;

const QString kHost = QStringLiteral("123456789");
const QString kSelf = QStringLiteral("987654321");

std::string str(const nlohmann::ordered_json& j, const char* key) {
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
QString envelope(const std::string& line) {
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
double RedShareOfScreen(const QString& display) {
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
bool ViewerWindowShown(const QString& display) {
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

void TypeOn(const QString& display, const char* text) {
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

class DesktopViewerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hostX.ok());
    ASSERT_TRUE(viewerX.ok());
    pattern = std::make_unique<corvane::test::X11TestWindow>(hostX.display(), 0, 0, 320, 240);
    ASSERT_TRUE(pattern->ok());
    XSetWindowBackground(pattern->display(), pattern->window(), 0xFF0000);
    XClearWindow(pattern->display(), pattern->window());
    XSync(pattern->display(), False);

    GV_IDRemote.set(kSelf);
    TNewConnectionParam conn;
    conn.IdTHost = kHost;
    conn.Password = QStringLiteral("pw");
    conn.Device = QStringLiteral("PC");
    GV_NewConnectionParam.set(conn);
    GV_PID_DebugViewer = 0;

    TViewerListContext ctx;
    ctx.PrimaryForm = form;
    ctx.DBPath = root.path() + QStringLiteral("/user/");
    ctx.Seams.RunRest = rest.runner();
    ctx.Seams.RestIceServers = [] { return TIceServerList{}; };
    ctx.Seams.ProgramIceServers = [] { return TIceServerList{}; };
    ctx.Seams.IceIniFile = QString();
    ctx.Seams.ToSibling = [](CT_ClientType, const QString&) { return true; };
    ctx.StartViewer = [this](const QString& id, const QString& device) {
      // The viewer's window goes on its own display, through the platform's X connection.
      qputenv("DISPLAY", viewerX.display().toLocal8Bit());
      qputenv("QT_QPA_PLATFORM", "xcb");
      viewerPid = GF_LaunchDesktopViewer(id, device, QString::fromUtf8(VIEWER_PROGRAM));
      qputenv("DISPLAY", hostX.display().toLocal8Bit());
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
    qputenv("DISPLAY", hostX.display().toLocal8Bit());
    ASSERT_TRUE(host->start(SESSION_SCREEN_HOST, ENGINE_PATH));  // until it is ready
    // The host's first reply starts the viewer; its offer follows once the viewer's window is up.
    ASSERT_TRUE(GF_RelayPeerMessageToViewer(
        kHost, QStringLiteral("{\"msg\":\"message\",\"from\":\"123456789\",\"to\":\"987654321\",\"type\":\"initok\"}")));
    ASSERT_TRUE(waitFor([&] { return ViewerWindowShown(viewerX.display()); }, 60000));
    host->send("OFFER " + kSelf.toStdString());
  }

  void TearDown() override {
    GV_ViewerList.Clear();  // the pipe closes: the viewer ends its session and itself
    if (viewerPid.load() != 0) {
      int code = -1;
      EXPECT_TRUE(corvane::platform::waitForChild(viewerPid.load(), 20000, &code));
    }
    if (host) {
      host->send("QUIT");
      EXPECT_TRUE(host->stop(20000));
    }
    host.reset();
    GV_ViewerList.SetContext({});
  }

  corvane::test::TempRoot root;
  corvane::test::XvfbServer hostX{640, 480};
  corvane::test::XvfbServer viewerX{1024, 768};
  std::unique_ptr<corvane::test::X11TestWindow> pattern;
  std::shared_ptr<ForwardingForm> form = std::make_shared<ForwardingForm>();
  corvane::test::FakeViewerRest rest;
  std::atomic<uint32_t> viewerPid{0};
  std::unique_ptr<corvane::test::PeerProcess> host;
};

TEST_F(DesktopViewerE2E, TheRelayStartsTheViewerWhichShowsTheHostAndTypesIntoIt) {
  // The viewer reports the session's start once it shows the host.
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& c : rest.calls())
          if (c.Op == CT_TThreadOperation::oControlconnecthost && c.Inputs.at(QStringLiteral("id_target_remote")) == kHost)
            return true;
        return false;
      },
      60000));
  EXPECT_NE(viewerPid.load(), 0u);
  EXPECT_GT(form->sent.load(), 0);

  double share = 0;
  EXPECT_TRUE(waitFor(
      [&] {
        share = RedShareOfScreen(viewerX.display());
        return share > 0.08;  // the 320x240 picture scaled into the window on a 1024x768 screen
      },
      40000))
      << "red share of the viewer's screen " << share;

  TypeOn(viewerX.display(), "hi5");
  EXPECT_TRUE(pattern->waitFor([&] { return pattern->typed() == QStringLiteral("hi5"); }, 20000))
      << pattern->typed().toStdString();
}

}  // namespace
