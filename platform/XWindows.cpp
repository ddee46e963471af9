#include "XWindows.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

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

bool xcbConnectionBroken(void* connection) {
  return connection && xcb_connection_has_error(static_cast<xcb_connection_t*>(connection)) != 0;
}

}  // namespace corvane::platform
