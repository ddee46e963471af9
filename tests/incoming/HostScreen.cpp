/*
 * Looks at and acts on an X display through Xlib and the XTest extension. Each of the four public
 * functions opens its own connection to the named display, does one job and closes it, so no state
 * passes between calls, and a display that cannot be opened gives false. Two of them look a window
 * up by title through the shared findShown, which searches the direct children of the root window.
 */
#include "HostScreen.h"

#include <QDir>
#include <QImage>

#include <iostream>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// The host's screen as its user sees it, saved into the test's output folder.
bool saveScreen(const QString& display, const QString& name) {
  Display* d = XOpenDisplay(display.toLocal8Bit().constData());
  if (!d) return false;
  XWindowAttributes a{};
  XGetWindowAttributes(d, DefaultRootWindow(d), &a);
  XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  bool saved = false;
  if (img) {
    QImage shot(a.width, a.height, QImage::Format_RGB32);
    // The upper byte is forced to 0xFF so that each pixel is opaque: 0x00102030 is stored as
    // 0xFF102030.
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) shot.setPixel(x, y, QRgb(XGetPixel(img, x, y) | 0xFF000000u));
    XDestroyImage(img);
    const QString dir = QString::fromLocal8Bit(qgetenv("CORVANE_TEST_BINARY_DIR")) + QStringLiteral("/tests/incoming");
    QDir().mkpath(dir);
    // QImage takes the file format from the suffix of the name, so the name needs one it can
    // write, such as .png.
    saved = shot.save(dir + QLatin1Char('/') + name);
    std::cout << "screenshot: " << (dir + QLatin1Char('/') + name).toStdString() << std::endl;
  }
  XCloseDisplay(d);
  return saved;
}

// A click of the host's user at a point of its screen.
bool clickAt(const QString& display, const QPoint& p) {
  Display* d = XOpenDisplay(display.toLocal8Bit().constData());
  if (!d) return false;
  XTestFakeMotionEvent(d, -1, p.x(), p.y(), CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  // Waits until the server has processed the three events; the clicked program may still react
  // later.
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}


namespace {

// The viewable top-level window of that title, or 0.
Window findShown(Display* d, const QString& title) {
  Window found = 0, root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
  // XQueryTree lists children from the bottom of the stack up, so of two viewable windows with the
  // same title the lower one is found.
  for (unsigned int i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes a{};
    if (XFetchName(d, children[i], &name) && name) {
      if (QString::fromLocal8Bit(name) == title && XGetWindowAttributes(d, children[i], &a) &&
          a.map_state == IsViewable)
        found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

bool windowShown(const QString& display, const QString& title) {
  Display* d = XOpenDisplay(display.toLocal8Bit().constData());
  if (!d) return false;
  const bool shown = findShown(d, title) != 0;
  XCloseDisplay(d);
  return shown;
}

bool raiseWindow(const QString& display, const QString& title) {
  Display* d = XOpenDisplay(display.toLocal8Bit().constData());
  if (!d) return false;
  const Window w = findShown(d, title);
  if (w) {
    XRaiseWindow(d, w);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return w != 0;
}
