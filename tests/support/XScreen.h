#pragma once
// What a person in front of an X display sees and does: the whole screen as a picture, the
// mapped top-level windows, and the mouse and keyboard through XTest. Include it after the
// Qt headers (Xlib's macros clash with them).

#include <QImage>
#include <QRect>
#include <QString>
#include <QThread>
#include <QVector>

#include <functional>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace corvane::test {

// Windows come and go while they are looked at: an X error of a window that has just gone is
// ignored instead of ending the process.
inline Display* openDisplayQuietly(const QString& display) {
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return XOpenDisplay(display.toLocal8Bit().constData());
}

// The keys the X server of a display holds down now, as key codes.
inline std::vector<int> keysDown(const QString& Display) {
  std::vector<int> down;
  ::Display* d = openDisplayQuietly(Display);
  if (!d) return down;
  char keys[32] = {};
  XQueryKeymap(d, keys);
  XCloseDisplay(d);
  for (int kc = 0; kc < 256; ++kc)
    if (keys[kc / 8] & (1 << (kc % 8))) down.push_back(kc);
  return down;
}

// Changes of the keyboard mapping on a display, as a client of it is told of them (once per
// change: the core keyboard's notices).
class KeymapChanges {
 public:
  explicit KeymapChanges(const QString& Display) : d_(openDisplayQuietly(Display)) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!d_ || !XkbQueryExtension(d_, &opcode, &event_, &error, &major, &minor)) return;
    if (XkbDeviceInfoPtr info = XkbGetDeviceInfo(d_, 0, XkbUseCoreKbd, 0, 0)) {
      device_ = info->device_spec;
      XkbFreeDeviceInfo(info, XkbXI_AllDeviceFeaturesMask, True);
    }
    XkbSelectEvents(d_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XSync(d_, False);
  }
  ~KeymapChanges() {
    if (d_) XCloseDisplay(d_);
  }
  KeymapChanges(const KeymapChanges&) = delete;
  KeymapChanges& operator=(const KeymapChanges&) = delete;
  bool ok() const { return d_ && device_ >= 0; }
  // The changes until now (those the server made before the call included).
  int Count() {
    if (!d_) return count_;
    XSync(d_, False);
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      const auto* xkb = reinterpret_cast<const XkbEvent*>(&ev);
      if (ev.type == event_ && xkb->any.xkb_type == XkbMapNotify && xkb->map.device == device_) ++count_;
    }
    return count_;
  }

 private:
  ::Display* d_;
  int event_ = -1;
  int device_ = -1;
  int count_ = 0;
};

inline QImage grabDisplay(const QString& display) {
  Display* d = openDisplayQuietly(display);
  if (!d) return {};
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a{};
  XGetWindowAttributes(d, root, &a);
  QImage out;
  if (XImage* img = XGetImage(d, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
    out = QImage(a.width, a.height, QImage::Format_RGB32);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) out.setPixel(x, y, QRgb(XGetPixel(img, x, y) | 0xFF000000u));
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return out;
}

struct TopWindow {
  QRect Rect;
  QString Title;
};

// The viewable top-level windows of at least MinW x MinH, in stacking order (bottom first).
inline QVector<TopWindow> topLevelWindows(const QString& display, int MinW = 1, int MinH = 1) {
  QVector<TopWindow> out;
  Display* d = openDisplayQuietly(display);
  if (!d) return out;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.width < MinW || a.height < MinH)
        continue;
      TopWindow w{QRect(a.x, a.y, a.width, a.height), QString()};
      XTextProperty name{};
      if (XGetWMName(d, children[i], &name) && name.value) {
        w.Title = QString::fromUtf8(reinterpret_cast<const char*>(name.value), int(name.nitems));
        XFree(name.value);
      }
      out.push_back(w);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(d);
  return out;
}

// The top-level window that has the keyboard: keys typed before a new window has it go elsewhere.
inline TopWindow focusedWindow(const QString& display) {
  TopWindow out;
  Display* d = openDisplayQuietly(display);
  if (!d) return out;
  Window w = 0;
  int revert = 0;
  XGetInputFocus(d, &w, &revert);
  const Window rootWindow = DefaultRootWindow(d);
  while (w != None && w != PointerRoot && w != rootWindow) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == rootWindow) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d, w, &a)) out.Rect = QRect(a.x, a.y, a.width, a.height);
      XTextProperty name{};
      if (XGetWMName(d, w, &name) && name.value) {
        out.Title = QString::fromUtf8(reinterpret_cast<const char*>(name.value), int(name.nitems));
        XFree(name.value);
      }
      break;
    }
    w = parent;
  }
  XCloseDisplay(d);
  return out;
}

// Runs Fn on every top-level window whose title ends with TitleEnd; the number of them.
template <class Fn>
int forWindowsTitled(const QString& display, const QString& TitleEnd, Fn fn) {
  Display* d = openDisplayQuietly(display);
  if (!d) return 0;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  int found = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XTextProperty name{};
      if (!XGetWMName(d, children[i], &name) || !name.value) continue;
      const QString title = QString::fromUtf8(reinterpret_cast<const char*>(name.value), int(name.nitems));
      XFree(name.value);
      if (!title.endsWith(TitleEnd)) continue;
      fn(d, children[i]);
      ++found;
    }
    if (children) XFree(children);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return found;
}

// Raises the top-level windows whose title ends with TitleEnd; true when one was.
inline bool raiseWindow(const QString& display, const QString& TitleEnd) {
  return forWindowsTitled(display, TitleEnd, [](Display* d, Window w) { XRaiseWindow(d, w); }) > 0;
}

// The window manager's close request (WM_DELETE_WINDOW) to window W, as its close button sends it.
inline void sendCloseRequest(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
}

// The window manager's close request (WM_DELETE_WINDOW) to the viewable top-level windows
// whose title ends with TitleEnd, as their close button sends it; true when one was asked.
inline bool closeWindow(const QString& display, const QString& TitleEnd) {
  int asked = 0;
  forWindowsTitled(display, TitleEnd, [&](Display* d, Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return;
    sendCloseRequest(d, w);
    ++asked;
  });
  return asked > 0;
}

// Whether the first shown top-level window whose title ends with TitleEnd draws itself again
// within TimeoutMs once a window of another program that covered it has gone: only a program
// whose event loop runs does (the X server keeps nothing of a covered window).
inline bool windowRedraws(const QString& display, const QString& TitleEnd, int TimeoutMs) {
  QRect place;
  for (const TopWindow& w : topLevelWindows(display, 50, 50))
    if (w.Title.endsWith(TitleEnd)) {
      place = w.Rect;
      break;
    }
  if (place.isEmpty()) return false;
  const QImage before = grabDisplay(display).copy(place);
  Display* d = openDisplayQuietly(display);
  if (!d) return false;
  const QRgb coverColour = qRgb(255, 0, 255);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0xff00ff;
  const Window cover = XCreateWindow(d, DefaultRootWindow(d), place.x(), place.y(), unsigned(place.width()),
                                     unsigned(place.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(d, cover);
  XSync(d, False);
  const auto waitFor = [](const std::function<bool()>& Condition, int Ms) {
    for (int waited = 0; waited <= Ms; waited += 20) {
      if (Condition()) return true;
      QThread::msleep(20);
    }
    return false;
  };
  const bool covered = waitFor([&] { return grabDisplay(display).pixel(place.center()) == coverColour; }, 5000);
  XDestroyWindow(d, cover);
  XSync(d, False);
  XCloseDisplay(d);
  return covered && waitFor([&] { return grabDisplay(display).copy(place) == before; }, TimeoutMs);
}

// Moves the pointer to (X, Y).
inline void moveTo(const QString& display, int X, int Y) {
  Display* d = openDisplayQuietly(display);
  if (!d) return;
  XTestFakeMotionEvent(d, DefaultScreen(d), X, Y, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

// Moves the pointer to (X, Y) and clicks the left button there.
inline void clickAt(const QString& display, int X, int Y) {
  Display* d = openDisplayQuietly(display);
  if (!d) return;
  XTestFakeMotionEvent(d, DefaultScreen(d), X, Y, CurrentTime);
  XSync(d, False);
  QThread::msleep(50);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

// Presses and releases one key (a keysym), with Control held when Ctrl and Shift when Shift.
inline void pressKey(const QString& display, KeySym Sym, bool Ctrl = false, bool Shift = false) {
  Display* d = openDisplayQuietly(display);
  if (!d) return;
  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L);
  if (Ctrl) XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
  if (Shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
  const KeyCode code = XKeysymToKeycode(d, Sym);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (Shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
  if (Ctrl) XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

// Types printable ASCII characters one key at a time, each on the key the display's keymap
// gives its keysym (a printable ASCII character's keysym is its code), with Shift held when
// that key types it only shifted.
inline void typeText(const QString& display, const QString& Text) {
  Display* d = openDisplayQuietly(display);
  if (!d) return;
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  for (const QChar c : Text) {
    const KeySym sym = c.unicode();
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) continue;
    const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym;
    if (shifted) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
    QThread::msleep(20);
  }
  XCloseDisplay(d);
}

}  // namespace corvane::test
