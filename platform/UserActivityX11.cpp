#include "UserActivity.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace corvane::platform {

bool simulateUserActivity(const QString& Display) {
  const QByteArray name = Display.toLocal8Bit();
  ::Display* dpy = XOpenDisplay(Display.isEmpty() ? nullptr : name.constData());
  if (!dpy) return false;
  bool ok = false;
  int ev = 0, err = 0, major = 0, minor = 0;
  if (XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    const Window root = DefaultRootWindow(dpy);
    Window rootRet = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (XQueryPointer(dpy, root, &rootRet, &child, &x, &y, &wx, &wy, &mask)) {
      // The pointer is set to where it is, then one absolute motion to that same place.
      XWarpPointer(dpy, None, root, 0, 0, 0, 0, x, y);
      ok = XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime) != 0;
      XSync(dpy, False);
    }
  }
  XCloseDisplay(dpy);
  return ok;
}

}  // namespace corvane::platform
