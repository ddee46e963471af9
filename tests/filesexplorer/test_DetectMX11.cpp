// The detector on a real X display: windows are told apart by their class and their type
// (also when the class sits on a client window below a frame), the active window is read
// from the root, and a drop on a file manager whose selection cannot be read finds nothing
// while a drop on the bare desktop finds the desktop folder.

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include "PointerWindow.h"
#include "QXTCDetectM.h"
#include "XvfbServer.h"
// Xlib last: its macros clash with Qt headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok());
    x.exportDisplay();
    dpy = XOpenDisplay(x.display().toLocal8Bit().constData());
    ASSERT_TRUE(dpy);
  }
  void TearDown() override {
    if (dpy) XCloseDisplay(dpy);
  }
  Window Make(Window parent, int px, int py, const char* instance, const char* cls, bool desktopType = false) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window w = XCreateWindow(dpy, parent, px, py, 100, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect, &a);
    if (instance) {
      XClassHint hint{const_cast<char*>(instance), const_cast<char*>(cls)};
      XSetClassHint(dpy, w, &hint);
    }
    if (desktopType) {
      const Atom type = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
      XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&type), 1);
    }
    XMapRaised(dpy, w);
    XSync(dpy, False);
    return w;
  }
  void Active(Window w) {
    XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&w), 1);
    XSync(dpy, False);
  }
  // Moves the pointer and waits until the server reports it there.
  bool PointTo(int px, int py) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), px, py, CurrentTime);
    XSync(dpy, False);
    for (int i = 0; i < 200; ++i) {
      Window r, c;
      int rx = -1, ry = -1, wx, wy;
      unsigned m;
      XQueryPointer(dpy, DefaultRootWindow(dpy), &r, &c, &rx, &ry, &wx, &wy, &m);
      if (rx == px && ry == py) return true;
      QThread::msleep(5);
    }
    return false;
  }

  corvane::test::XvfbServer x{640, 480};
  Display* dpy = nullptr;
};

TEST_F(Desktop, WindowsUnderThePointerAreClassifiedByClassAndType) {
  const Window thunar = Make(DefaultRootWindow(dpy), 0, 0, "thunar", "Thunar");
  Make(DefaultRootWindow(dpy), 200, 0, "pcmanfm", "Pcmanfm", true);
  const Window frame = Make(DefaultRootWindow(dpy), 400, 0, nullptr, nullptr);
  Make(frame, 0, 0, "nemo", "Nemo");
  Make(DefaultRootWindow(dpy), 0, 200, "xterm", "XTerm");
  struct Case {
    int x, y;
    const char* cls;
    int expected;
  };
  const Case cases[] = {{50, 50, "Thunar", 2}, {250, 50, "Pcmanfm", 1}, {450, 50, "Nemo", 2},
                        {50, 250, "XTerm", 2}, {500, 400, "", 1}};
  auto backend = MakeX11DetectBackend();
  TDetectM d(backend);
  for (const Case& c : cases) {
    ASSERT_TRUE(PointTo(c.x, c.y));
    const auto w = backend->WindowUnderPointer();
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->ClassName, QString::fromLatin1(c.cls)) << c.x << "," << c.y;
    EXPECT_EQ(d.getdesktopwindow(), c.expected) << c.cls;
  }
  Active(thunar);
  const auto active = backend->ForegroundWindow();
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->ClassName, "Thunar");
  EXPECT_TRUE(TDetectM::IsExplorerWindow(*active));
}

TEST_F(Desktop, DropsOnAFileManagerFindNothingAndOnTheBareDesktopTheDesktopFolder) {
  const Window thunar = Make(DefaultRootWindow(dpy), 0, 0, "thunar", "Thunar");
  Active(thunar);
  TDetectM d;
  d.PauseMs = 0;
  d.SetDesktopPath(QStringLiteral("/home/u/Desktop"));
  std::atomic<int> events{0};
  QStringList log;
  d.OnData = [&](TDetectM*) { events.fetch_add(1); };
  d.OnLog = [&](const QString& l) { log << l; };
  ASSERT_TRUE(PointTo(50, 50));
  d.MouseTrapCB();
  d.WaitIdle();
  EXPECT_EQ(events.load(), 0);
  EXPECT_EQ(log, QStringList{"[TDetectM] the selection of Thunar cannot be read"});
  ASSERT_TRUE(PointTo(500, 400));
  d.MouseTrapCB();
  d.WaitIdle();
  EXPECT_EQ(events.load(), 1);
  EXPECT_EQ(d.Path(), QStringList{"/home/u/Desktop"});
}

}  // namespace
