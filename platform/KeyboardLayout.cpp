#include "KeyboardLayout.h"

#include <QByteArray>

#include <map>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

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
  QStringList layouts = QString::fromLatin1(parts[2]).split(QLatin1Char(','));
  for (QString& l : layouts) l = l.trimmed();
  return layouts;
}

}  // namespace

KeyboardLayoutWatch::KeyboardLayoutWatch(const QString& Display) {
  const QByteArray name = Display.toLocal8Bit();
  dpy_ = XOpenDisplay(Display.isEmpty() ? nullptr : name.constData());
  if (!dpy_) return;
  int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(dpy_, &opcode, &xkbEvent_, &error, &major, &minor)) {
    platformLog(QStringLiteral("[KeyboardLayoutWatch] no XKB on the display"));
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
    return;
  }
  // Notices of a change of group, of a new keymap (the group may change with it) and of new
  // rules names (setxkbmap).
  XkbSelectEventDetails(dpy_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
  XkbSelectEvents(dpy_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  rulesAtom_ = XInternAtom(dpy_, "_XKB_RULES_NAMES", False);
  XSelectInput(dpy_, DefaultRootWindow(dpy_), PropertyChangeMask);
  readLayouts();
  readGroup();
}

KeyboardLayoutWatch::~KeyboardLayoutWatch() {
  if (dpy_ && !dead_) XCloseDisplay(dpy_);
}

void KeyboardLayoutWatch::readLayouts() { layouts_ = RulesLayouts(dpy_); }

void KeyboardLayoutWatch::readGroup() {
  XkbStateRec state{};
  if (XkbGetState(dpy_, XkbUseCoreKbd, &state) != Success) {
    platformLog(QStringLiteral("[KeyboardLayoutWatch] XkbGetState failed"));
    return;
  }
  group_ = state.group;
}

bool KeyboardLayoutWatch::connectionHolds() {
  // Looked at on the socket itself: Xlib ends the program when it finds a connection broken.
  if (dead_) return false;
  pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
  if (poll(&p, 1, 0) > 0) {
    char c = 0;
    if ((p.revents & (POLLHUP | POLLERR)) || recv(p.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) dead_ = true;
  }
  return !dead_;
}

void KeyboardLayoutWatch::readNotices() {
  bool newKeymap = false;
  // What the server has sent so far, without waiting for more.
  while (XEventsQueued(dpy_, QueuedAfterReading) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (ev.type == xkbEvent_) {
      const auto* xkb = reinterpret_cast<const XkbEvent*>(&ev);
      if (xkb->any.xkb_type == XkbStateNotify) group_ = xkb->state.group;
      if (xkb->any.xkb_type == XkbNewKeyboardNotify || xkb->any.xkb_type == XkbMapNotify) newKeymap = true;
    } else if (ev.type == PropertyNotify && ev.xproperty.atom == rulesAtom_) {
      newKeymap = true;
    }
  }
  if (newKeymap) {
    readLayouts();
    readGroup();
  }
}

QString KeyboardLayoutWatch::layoutOf(int Group) const {
  // A group past the keymap's last (a group locked before a keymap of fewer groups came) wraps
  // around, as the server takes it for the keys.
  if (Group < 0 || layouts_.isEmpty()) return QString();
  return layouts_[Group % layouts_.size()];
}

QString KeyboardLayoutWatch::layoutOfGroup(int Group) {
  std::lock_guard l(lock_);
  if (!dpy_ || !connectionHolds()) return QString();
  readNotices();
  return layoutOf(Group);
}

QString KeyboardLayoutWatch::activeLayout() {
  std::lock_guard l(lock_);
  if (!dpy_ || !connectionHolds()) return QString();
  readNotices();
  return layoutOf(group_);
}

std::shared_ptr<KeyboardLayoutWatch> KeyboardLayoutWatch::ofDisplay() {
  // One watch per display named, kept to the end of the process and never closed: a display
  // gone by then (its server ended first) would make closing the connection end the program.
  static std::mutex lock;
  static auto* watches = new std::map<QByteArray, std::shared_ptr<KeyboardLayoutWatch>>();
  std::lock_guard l(lock);
  const QByteArray display = qgetenv("DISPLAY");
  static auto* gone = new std::vector<std::shared_ptr<KeyboardLayoutWatch>>();
  if (const auto it = watches->find(display); it != watches->end()) {
    {
      std::lock_guard w(it->second->lock_);
      if (it->second->connectionHolds()) return it->second;
    }
    // The display's server ended (another may answer to its name now): a new connection.
    gone->push_back(it->second);
    watches->erase(it);
  }
  auto opened = std::make_shared<KeyboardLayoutWatch>();
  if (!opened->ok()) return nullptr;
  watches->emplace(display, opened);
  return opened;
}

int groupOfEventState(unsigned State) { return XkbGroupForCoreState(State); }

QString activeKeyboardLayout(const QString& display) {
  if (display.isEmpty()) {
    const auto watch = KeyboardLayoutWatch::ofDisplay();
    return watch ? watch->activeLayout() : QString();
  }
  const QByteArray name = display.toLocal8Bit();
  Display* dpy = XOpenDisplay(name.constData());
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
  return group >= 0 && group < layouts.size() ? layouts[group] : QString();
}

}  // namespace corvane::platform
