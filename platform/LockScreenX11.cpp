/*
 * Opens an X connection for one call and goes through the root window's direct children, stopping
 * at the first viewable one whose class or instance name passes LockClass() and that has the focus
 * or covers the default screen. Focus and screen size are read before the loop because each
 * candidate is compared with them. No state outlives a call.
 */
#include "LockScreen.h"

#include <QByteArray>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvane::platform {

namespace {

// The match is case-sensitive: "ScreenLock" counts, "screenlock" does not.
bool LockClass(const QString& cls) {
  return cls.contains(QLatin1String("Lock")) || cls.contains(QLatin1String("Credential")) ||
         cls.contains(QLatin1String("LogonUI"));
}

}  // namespace

std::optional<bool> lockScreenWindowShown(const QString& display) {
  const QByteArray name = display.toLocal8Bit();
  // For an empty name the null pointer makes Xlib take the display from DISPLAY.
  Display* dpy = XOpenDisplay(display.isEmpty() ? nullptr : name.constData());
  if (!dpy) return std::nullopt;
  bool found = false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  const int screenW = DisplayWidth(dpy, DefaultScreen(dpy));
  const int screenH = DisplayHeight(dpy, DefaultScreen(dpy));
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attrs{};
      if (!XGetWindowAttributes(dpy, children[i], &attrs) || attrs.map_state != IsViewable) continue;
      XClassHint hint{};
      if (!XGetClassHint(dpy, children[i], &hint)) continue;
      const QString cls = QString::fromUtf8(hint.res_class ? hint.res_class : "").left(256);
      const QString res = QString::fromUtf8(hint.res_name ? hint.res_name : "").left(256);
      // Xlib hands both strings to the caller, so they are freed before the next test can skip on.
      if (hint.res_class) XFree(hint.res_class);
      if (hint.res_name) XFree(hint.res_name);
      if (!LockClass(cls) && !LockClass(res)) continue;
      const bool covers = attrs.x <= 0 && attrs.y <= 0 && attrs.width >= screenW && attrs.height >= screenH;
      found = focus == children[i] || covers;
    }
    if (children) XFree(children);
  }
  XCloseDisplay(dpy);
  return found;
}

}  // namespace corvane::platform
