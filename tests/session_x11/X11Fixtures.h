#pragma once
// Display set-ups of the screen tests: RandR monitors laid out on the screen, and a window
// with a pointer of its own.

#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

namespace corvane::test {

struct MonitorLayout {
  const char* name;
  int x, y, w, h;
};

// Lays the monitors out; the first takes the screen's output (and the place of its own
// monitor). Returns their sizes in the server's order as "<w>x<h>".
inline std::vector<std::string> LayOutMonitors(Display* dpy, const std::vector<MonitorLayout>& layout) {
  const Window root = DefaultRootWindow(dpy);
  XRRScreenResources* res = XRRGetScreenResources(dpy, root);
  for (size_t i = 0; i < layout.size(); ++i) {
    const bool withOutput = i == 0 && res && res->noutput > 0;
    XRRMonitorInfo* m = XRRAllocateMonitor(dpy, withOutput ? 1 : 0);
    m->name = XInternAtom(dpy, layout[i].name, False);
    m->primary = i == 0;
    m->x = layout[i].x;
    m->y = layout[i].y;
    m->width = layout[i].w;
    m->height = layout[i].h;
    m->mwidth = layout[i].w / 4;
    m->mheight = layout[i].h / 4;
    if (withOutput) m->outputs[0] = res->outputs[0];
    XRRSetMonitor(dpy, root, m);
    XRRFreeMonitors(m);
  }
  if (res) XRRFreeScreenResources(res);
  XSync(dpy, False);
  std::vector<std::string> sizes;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, True, &count);
  for (int i = 0; i < count; ++i)
    sizes.push_back(std::to_string(monitors[i].width) + "x" + std::to_string(monitors[i].height));
  if (monitors) XRRFreeMonitors(monitors);
  return sizes;
}

// A mapped window whose pointer is an 8x8 square of colour fg, with the given hot spot,
// named when name is given.
inline Window CursorWindow(Display* dpy, int x, int y, const XColor& fg, int xhot, int yhot,
                           const char* name = nullptr) {
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, 200, 200, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect, &attrs);
  Pixmap bits = XCreatePixmap(dpy, w, 8, 8, 1);
  GC gc = XCreateGC(dpy, bits, 0, nullptr);
  XSetForeground(dpy, gc, 1);
  XFillRectangle(dpy, bits, gc, 0, 0, 8, 8);
  XColor fore = fg, back{};
  Cursor c = XCreatePixmapCursor(dpy, bits, bits, &fore, &back, static_cast<unsigned>(xhot),
                                 static_cast<unsigned>(yhot));
  if (name) XFixesSetCursorName(dpy, c, name);
  XDefineCursor(dpy, w, c);
  XFreeGC(dpy, gc);
  XFreePixmap(dpy, bits);
  XMapRaised(dpy, w);
  XSync(dpy, False);
  return w;
}

}  // namespace corvane::test
