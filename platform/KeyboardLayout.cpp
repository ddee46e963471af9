#include "KeyboardLayout.h"

#include <QByteArray>
#include <QStringList>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "PlatformLog.h"

namespace corvane::platform {

namespace {

// The layout list of the server's rules names ("us,de"), read from the root window.
QStringList RulesLayouts(Display* dpy) {
  const Atom rules = XInternAtom(dpy, "_XKB_RULES_NAMES", True);
  if (rules == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), rules, 0, 1024, False, XA_STRING, &type, &format, &count,
                         &after, &data) != Success ||
      data == nullptr)
    return {};
  // Five NUL-separated texts: rules, model, layout, variant, options.
  const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
  XFree(data);
  const QList<QByteArray> parts = raw.split('\0');
  if (parts.size() < 3) return {};
  return QString::fromLatin1(parts[2]).split(QLatin1Char(','));
}

}  // namespace

QString activeKeyboardLayout(const QString& display) {
  const QByteArray name = display.toLocal8Bit();
  Display* dpy = XOpenDisplay(display.isEmpty() ? nullptr : name.constData());
  if (!dpy) return QString();
  const QString result = activeKeyboardLayoutOf(dpy);
  XCloseDisplay(dpy);
  return result;
}

QString activeKeyboardLayoutOf(Display* dpy) {
  XkbStateRec state{};
  if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) {
    platformLog(QStringLiteral("[activeKeyboardLayout] XkbGetState failed"));
    return QString();
  }
  const QStringList layouts = RulesLayouts(dpy);
  const int group = state.group;
  return group >= 0 && group < layouts.size() ? layouts[group].trimmed() : QString();
}

}  // namespace corvane::platform
