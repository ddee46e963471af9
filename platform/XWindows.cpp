#include "XWindows.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include "Processes.h"
#include "Sessions.h"

namespace corvane::platform {

namespace {

using Handler = int (*)(Display*, XErrorEvent*);

// Held by a trap for its whole life: one thread at a time changes Xlib's handler.
std::recursive_mutex g_trapMutex;
XErrorTrap* g_active = nullptr;  // the innermost trap; only its thread walks the chain
std::atomic<std::thread::id> g_owner{};  // the thread whose traps are active
std::atomic<Handler> g_base{nullptr};     // the handler before the outermost trap

int dispatch(Display* display, XErrorEvent* event);

}  // namespace

XErrorTrap::XErrorTrap(_XDisplay* display) : display_(display) {
  g_trapMutex.lock();
  outer_ = g_active;
  const Handler previous = XSetErrorHandler(dispatch);
  previous_ = reinterpret_cast<void*>(previous);
  if (!outer_) g_base = previous;
  g_owner = std::this_thread::get_id();
  g_active = this;
}

XErrorTrap::~XErrorTrap() {
  if (display_) XSync(display_, False);
  g_active = outer_;
  if (!outer_) g_owner = std::thread::id();
  XSetErrorHandler(reinterpret_cast<Handler>(previous_));
  g_trapMutex.unlock();
}

int XErrorTrap::sync() {
  if (display_) XSync(display_, False);
  return error_;
}

int XErrorTrap::handle(_XDisplay* display, void* event) {
  auto* e = static_cast<XErrorEvent*>(event);
  if (g_owner.load() == std::this_thread::get_id()) {
    for (XErrorTrap* t = g_active; t; t = t->outer_) {
      if (t->display_ == display) {
        if (t->error_ == 0) t->error_ = e->error_code;
        return 0;
      }
    }
  }
  // Not a connection in a trap: the handler that was there before the traps.
  const Handler base = g_base.load();
  return base && base != dispatch ? base(display, e) : 0;
}

namespace {

int dispatch(Display* display, XErrorEvent* event) { return XErrorTrap::handle(display, event); }

}  // namespace

bool activateForeignWindow(quintptr windowId, const QString& display) {
  const QByteArray name = (display.isEmpty() ? consoleDisplay() : display).toLocal8Bit();
  if (name.isEmpty()) return false;
  Display* dpy = XOpenDisplay(name.constData());
  if (!dpy) return false;
  const Window win = Window(windowId);
  bool exists = false;
  {
    // An id that names no window must not end the process through Xlib's default handler.
    XErrorTrap trap(dpy);
    XWindowAttributes attrs{};
    exists = XGetWindowAttributes(dpy, win, &attrs) != 0;
    exists = trap.sync() == 0 && exists;
    if (exists) {
      XMapRaised(dpy, win);
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = win;
      ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = 2;  // from a pager: the request is the user's
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
      exists = trap.sync() == 0;  // the window may have gone in between
    }
  }
  XCloseDisplay(dpy);
  return exists;
}

namespace {

// The child of the root window that holds Win: Win itself without a window manager, else the
// manager's frame around it. 0 when the window is gone.
Window topLevelOf(Display* dpy, Window win) {
  const Window rootWindow = DefaultRootWindow(dpy);
  for (int depth = 0; depth < 16; ++depth) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, win, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == rootWindow || parent == 0) return win;
    win = parent;
  }
  return 0;
}

// The process named by a window's _NET_WM_PID, looked for on the window and, under a window
// manager's frame, on its children. 0 when none says.
qint64 windowPid(Display* dpy, Window win, bool lookInside = true) {
  const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
  if (pidAtom == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  qint64 pid = 0;
  if (XGetWindowProperty(dpy, win, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
          Success &&
      data) {
    if (type == XA_CARDINAL && format == 32 && items == 1) pid = qint64(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
  }
  if (pid > 0 || !lookInside) return pid;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy, win, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && pid == 0; ++i) pid = windowPid(dpy, children[i], false);
    if (children) XFree(children);
  }
  return pid;
}

// A process this process started, directly or through its children. This process's own windows
// are left to its toolkit, which keeps a modal box above them.
bool startedByThisProcess(qint64 pid) {
  const qint64 self = ::getpid();
  if (pid == self) return false;
  for (int depth = 0; depth < 32 && pid > 1; ++depth) {
    if (pid == self) return true;
    const auto info = processInfo(pid);
    if (!info) return false;
    pid = info->parentPid;
  }
  return false;
}

}  // namespace

bool raiseAboveOwnLaterWindows(quintptr windowId) {
  const QByteArray name = consoleDisplay().toLocal8Bit();
  if (name.isEmpty() || windowId == 0) return false;
  Display* dpy = XOpenDisplay(name.constData());
  if (!dpy) return false;
  bool raised = false;
  {
    // Windows come and go while they are looked at.
    XErrorTrap trap(dpy);
    const Window own = topLevelOf(dpy, Window(windowId));
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (own != 0 && XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
      bool above = false;  // past the own window in the stacking order, bottom first
      for (unsigned i = 0; i < count && !raised; ++i) {
        if (children[i] == own) {
          above = true;
          continue;
        }
        if (!above) continue;
        XWindowAttributes attrs{};
        if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable ||
            attrs.override_redirect)
          continue;
        if (startedByThisProcess(windowPid(dpy, children[i]))) {
          XRaiseWindow(dpy, own);
          raised = true;
        }
      }
      if (children) XFree(children);
    }
    raised = trap.sync() == 0 && raised;
  }
  XCloseDisplay(dpy);
  return raised;
}

bool xcbConnectionBroken(void* connection) {
  return connection && xcb_connection_has_error(static_cast<xcb_connection_t*>(connection)) != 0;
}

}  // namespace corvane::platform
