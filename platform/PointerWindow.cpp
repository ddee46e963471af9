/*
 * Reads window facts over a display connection opened for each call and closed on return. Both
 * public functions first find a window id, one by descending from the window under the pointer,
 * the other from a property of the root window, and then let describe() fill the facts. The
 * windows belong to other programs and can vanish between two requests, so the requests run under
 * an XErrorTrap, synced before a successful return.
 */
#include "PointerWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "XWindows.h"

namespace corvane::platform {

namespace {

struct Connection {
  Display* dpy = XOpenDisplay(nullptr);
  ~Connection() {
    if (dpy) XCloseDisplay(dpy);
  }
};

QString textProperty(Display* dpy, Window w, const char* name, const char* type) {
  Atom prop = XInternAtom(dpy, name, False);
  Atom want = XInternAtom(dpy, type, False);
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  QString out;
  // Reads at most 1024 units of 32 bits, so 4096 bytes of text. Data of another type than the
  // wanted one must still be freed, and the result then stays empty.
  if (XGetWindowProperty(dpy, w, prop, 0, 1024, False, want, &actual, &format, &count, &after, &data) == Success &&
      data) {
    if (actual == want && format == 8) out = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
    XFree(data);
  }
  return out;
}

bool hasDesktopType(Display* dpy, Window w) {
  Atom prop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False);
  Atom desktop = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(dpy, w, prop, 0, 64, False, XA_ATOM, &actual, &format, &count, &after, &data) == Success &&
      data) {
    if (actual == XA_ATOM && format == 32) {
      // Xlib delivers format 32 items as longs, whatever a long's width, which is why the data can
      // be read as Atoms.
      const auto* atoms = reinterpret_cast<const Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == desktop;
    }
    XFree(data);
  }
  return found;
}

// The window that carries WM_CLASS at or below w (window managers put the client below a frame).
Window clientOf(Display* dpy, Window w) {
  Atom wmState = XInternAtom(dpy, "WM_STATE", False);
  for (int depth = 0; depth < 4 && w; ++depth) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // A length of 0 asks only whether WM_STATE exists. A managed client carries it, so the descent
    // ends there even without WM_CLASS.
    if (XGetWindowProperty(dpy, w, wmState, 0, 0, False, AnyPropertyType, &actual, &format, &count, &after, &data) ==
        Success) {
      if (data) XFree(data);
      if (actual != None) return w;
    }
    XClassHint hint{};
    if (XGetClassHint(dpy, w, &hint)) {
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return w;
    // XQueryTree lists children in stacking order, bottom first.
    const Window next = n > 0 ? children[n - 1] : 0;  // the topmost child
    if (children) XFree(children);
    if (!next) return w;
    w = next;
  }
  // After four steps down, the window reached is returned unexamined.
  return w;
}

void describe(Display* dpy, Window w, PointerWindowFacts& facts) {
  facts = {};
  facts.window = w;
  // For window 0 the facts keep their defaults.
  if (!w) return;
  XClassHint hint{};
  if (XGetClassHint(dpy, w, &hint)) {
    facts.instance = QString::fromLocal8Bit(hint.res_name ? hint.res_name : "");
    facts.className = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  facts.name = textProperty(dpy, w, "_NET_WM_NAME", "UTF8_STRING");
  if (facts.name.isEmpty()) {
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
      facts.name = QString::fromLocal8Bit(name);
      XFree(name);
    }
  }
  facts.desktopType = hasDesktopType(dpy, w);
}

}  // namespace

bool windowUnderPointer(PointerWindowFacts& facts) {
  Connection c;
  if (!c.dpy) return false;
  // Declared after the connection, so it is destroyed before the display closes.
  XErrorTrap trap(c.dpy);
  Window root = DefaultRootWindow(c.dpy), rootReturn = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // The call returns False when the pointer is on another screen; that is reported like a pointer
  // over the root window, with window 0.
  if (!XQueryPointer(c.dpy, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask)) child = 0;
  describe(c.dpy, child ? clientOf(c.dpy, child) : 0, facts);
  trap.sync();
  return true;
}

bool activeWindow(PointerWindowFacts& facts) {
  Connection c;
  if (!c.dpy) return false;
  XErrorTrap trap(c.dpy);
  Atom prop = XInternAtom(c.dpy, "_NET_ACTIVE_WINDOW", False);
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window w = 0;
  if (XGetWindowProperty(c.dpy, DefaultRootWindow(c.dpy), prop, 0, 1, False, XA_WINDOW, &actual, &format, &count,
                         &after, &data) == Success &&
      data) {
    if (actual == XA_WINDOW && count == 1) w = *reinterpret_cast<const Window*>(data);
    XFree(data);
  }
  // Covers an absent property as well as a stored 0; facts stay untouched.
  if (!w) return false;
  describe(c.dpy, w, facts);
  trap.sync();
  return true;
}

}  // namespace corvane::platform
