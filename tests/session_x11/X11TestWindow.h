#pragma once
// A window of the test's own on an X display: it takes the keyboard focus and collects
// what is typed into it (as text) and where buttons are pressed.

#include <QPoint>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

// Xlib last: its macros clash with Qt headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "VirtualKeys.h"

namespace corvane::test {

class X11TestWindow {
 public:
  X11TestWindow(const QString& display, int x, int y, int w, int h) {
    dpy_ = XOpenDisplay(display.toLocal8Bit().constData());
    if (!dpy_) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = KeyPressMask | ButtonPressMask | StructureNotifyMask | ExposureMask;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                         CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
    waitFor([this] { return mapped_; }, 10000);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  ~X11TestWindow() {
    if (!dpy_) return;
    if (win_) XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  X11TestWindow(const X11TestWindow&) = delete;
  X11TestWindow& operator=(const X11TestWindow&) = delete;

  bool ok() const { return dpy_ && win_ && mapped_; }
  Display* display() const { return dpy_; }
  Window window() const { return win_; }

  // Handles events until done() holds or the time is up; false on time-out.
  bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (XPending(dpy_) > 0) handle();
      if (done()) break;
      struct timespec ts{0, 5 * 1000 * 1000};
      nanosleep(&ts, nullptr);
    }
    return true;
  }

  QString typed() const { return typed_; }
  std::vector<std::pair<unsigned, QPoint>> clicks() const { return clicks_; }
  // Every key pressed in the window: its keysym and the modifier state it came with.
  struct KeyPressed {
    std::uint32_t keysym;
    unsigned state;
  };
  std::vector<KeyPressed> keys() const { return keys_; }
  void clear() {
    dead_ = nullptr;
    typed_.clear();
    clicks_.clear();
    keys_.clear();
  }

  // The pointer on the root window.
  QPoint pointer() const {
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return QPoint(rx, ry);
  }

 private:
  struct DeadKey {
    std::uint32_t sym;
    char16_t spacing, combining;
  };

  void handle() {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    switch (ev.type) {
      case MapNotify: mapped_ = true; break;
      case MappingNotify: XRefreshKeyboardMapping(&ev.xmapping); break;
      case KeyPress: {
        char buf[32];
        KeySym sym = NoSymbol;
        const int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
        type(static_cast<std::uint32_t>(sym), n == 1 ? buf[0] : '\0');
        keys_.push_back({static_cast<std::uint32_t>(sym), ev.xkey.state});
        break;
      }
      case ButtonPress: clicks_.push_back({ev.xbutton.button, QPoint(ev.xbutton.x_root, ev.xbutton.y_root)}); break;
      default: break;
    }
  }

  // The text of a key, with the dead keys composed as a client's input method composes them:
  // the accent on the next character, the accent alone before a space or typed twice.
  // Looked is the text the keymap gives the key (a keypad digit's digit).
  void type(std::uint32_t sym, char looked) {
    static constexpr DeadKey kDead[] = {{XK_dead_grave, u'`', 0x300},   {XK_dead_acute, u'\u00B4', 0x301}, {XK_dead_circumflex, u'^', 0x302},
                 {XK_dead_tilde, u'~', 0x303},   {XK_dead_diaeresis, u'\u00A8', 0x308}};
    for (const auto& d : kDead) {
      if (d.sym != sym) continue;
      if (dead_ == &d) typed_.append(QChar(d.spacing));
      dead_ = dead_ == &d ? nullptr : &d;
      return;
    }
    char32_t ch = corvane::platform::charOfKeysym(sym);
    if (ch == 0 && looked >= 0x20 && looked < 0x7f) ch = static_cast<char32_t>(looked);
    if (ch < 0x20) return;
    // (fromUcs4 would drop a zero-width no-break space as a byte-order mark)
    QString text = ch > 0xffff ? QString::fromUcs4(&ch, 1) : QString(QChar(char16_t(ch)));
    if (const auto* d = std::exchange(dead_, nullptr)) {
      const QString composed = (text + QChar(d->combining)).normalized(QString::NormalizationForm_C);
      text = ch == U' ' ? QString(QChar(d->spacing)) : composed.size() == 1 ? composed : QString(QChar(d->spacing)) + text;
    }
    typed_.append(text);
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  bool mapped_ = false;
  QString typed_;
  std::vector<std::pair<unsigned, QPoint>> clicks_;
  std::vector<KeyPressed> keys_;
  const DeadKey* dead_ = nullptr;  // a dead key waiting for the next key
};

}  // namespace corvane::test
