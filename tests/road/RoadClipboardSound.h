#pragma once
// What the clipboard and sound road tests add to the road fixture: a person's clipboard on one
// computer's X display (an application of the test that owns the CLIPBOARD selection and hands
// out its text or its files, and a read of what the display's clipboard holds now), and the
// sound server of each computer given to its program.
//
// Include after Qt headers: Xlib's macros clash with them.

#include <QByteArray>
#include <QTimer>
#include <QString>

#include "RoadSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace corvane::test::road {

// A clipboard owner on one display: an invisible window that takes the CLIPBOARD selection and
// answers every request for it until it loses the selection or the object goes.
class ClipboardOwner {
 public:
  // Text is offered as UTF8_STRING, STRING and TEXT; UriList (when not empty) as
  // "text/uri-list", the way a file manager offers copied files.
  ClipboardOwner(const QString& Display, const QByteArray& Text, const QByteArray& UriList = QByteArray())
      : text_(Text), uris_(UriList) {
    dpy_ = XOpenDisplay(Display.toLocal8Bit().constData());
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
    // A server time for the claim: a property change of our own window reports it.
    XSelectInput(dpy_, win_, PropertyChangeMask);
    XChangeProperty(dpy_, win_, XA_WM_NAME, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>("c"), 1);
    XEvent ev{};
    XWindowEvent(dpy_, win_, PropertyChangeMask, &ev);
    XSetSelectionOwner(dpy_, clipboard_, win_, ev.xproperty.time);
    XSync(dpy_, False);
    owned_ = XGetSelectionOwner(dpy_, clipboard_) == win_;
    thread_ = std::thread([this] { Serve(); });
  }
  ~ClipboardOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  bool ok() const { return owned_; }
  // Requests answered so far (the other side's bridge asked for the contents).
  int Served() const { return served_; }

 private:
  void Serve() {
    const Atom targets = XInternAtom(dpy_, "TARGETS", False), utf8 = XInternAtom(dpy_, "UTF8_STRING", False),
               textAtom = XInternAtom(dpy_, "TEXT", False), uriList = XInternAtom(dpy_, "text/uri-list", False);
    while (!stop_) {
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      if (!XPending(dpy_) && ::poll(&p, 1, 50) <= 0) continue;
      while (XPending(dpy_)) {
        XEvent ev{};
        XNextEvent(dpy_, &ev);
        if (ev.type == SelectionClear) owned_ = false;
        if (ev.type != SelectionRequest) continue;
        const XSelectionRequestEvent& rq = ev.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = rq.requestor;
        reply.selection = rq.selection;
        reply.target = rq.target;
        reply.time = rq.time;
        reply.property = rq.property ? rq.property : rq.target;
        if (rq.target == targets) {
          Atom offered[5] = {targets, utf8, XA_STRING, textAtom, uriList};
          XChangeProperty(dpy_, rq.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(offered), uris_.isEmpty() ? 4 : 5);
        } else if (rq.target == utf8 || rq.target == XA_STRING || rq.target == textAtom) {
          XChangeProperty(dpy_, rq.requestor, reply.property, rq.target == textAtom ? utf8 : rq.target, 8,
                          PropModeReplace, reinterpret_cast<const unsigned char*>(text_.constData()), int(text_.size()));
        } else if (rq.target == uriList && !uris_.isEmpty()) {
          XChangeProperty(dpy_, rq.requestor, reply.property, uriList, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(uris_.constData()), int(uris_.size()));
        } else {
          reply.property = None;
        }
        XSendEvent(dpy_, rq.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(dpy_);
        ++served_;
      }
    }
  }

  ::Display* dpy_ = nullptr;
  Window win_ = 0;
  Atom clipboard_ = 0;
  QByteArray text_, uris_;
  std::atomic<bool> owned_{false}, stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

// The text the display's clipboard holds now, as a pasting application reads it (UTF8_STRING);
// empty when there is no owner or it does not answer within a second.
inline QString clipboardText(const QString& Display) {
  ::Display* dpy = XOpenDisplay(Display.toLocal8Bit().constData());
  if (!dpy) return {};
  const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False),
             into = XInternAtom(dpy, "CORVANE_TEST_PASTE", False);
  QString text;
  if (XGetSelectionOwner(dpy, clipboard) != None) {
    XConvertSelection(dpy, clipboard, utf8, into, win, CurrentTime);
    XFlush(dpy);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    XEvent ev{};
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < until) {
      if (XCheckTypedWindowEvent(dpy, win, SelectionNotify, &ev)) {
        answered = true;
        break;
      }
      pollfd p{ConnectionNumber(dpy), POLLIN, 0};
      ::poll(&p, 1, 20);
    }
    if (answered && ev.xselection.property != None) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy, win, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data) ==
              Success &&
          data) {
        text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
        XFree(data);
      }
    }
  }
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
  return text;
}

// The sound server of each computer, given to its program as a desktop session gives it
// (PULSE_SERVER): the host's program is started with the host's, and the supporter's with the
// supporter's, since the road starts the supporter's program only once the host's runs.
class ComputerSoundServers {
 public:
  ComputerSoundServers(const Road& R, const std::string& HostServer, const std::string& SupporterServer)
      : previous_(qgetenv("PULSE_SERVER")) {
    qputenv("PULSE_SERVER", QByteArray::fromStdString(HostServer));
    handOver_.setInterval(20);
    QObject::connect(&handOver_, &QTimer::timeout, [this, &R, SupporterServer] {
      if (!R.Host.Program) return;
      qputenv("PULSE_SERVER", QByteArray::fromStdString(SupporterServer));
      handOver_.stop();
    });
    handOver_.start();
  }
  ~ComputerSoundServers() {
    if (previous_.isEmpty()) qunsetenv("PULSE_SERVER");
    else qputenv("PULSE_SERVER", previous_);
  }
  ComputerSoundServers(const ComputerSoundServers&) = delete;
  ComputerSoundServers& operator=(const ComputerSoundServers&) = delete;

 private:
  QByteArray previous_;
  QTimer handOver_;
};

}  // namespace corvane::test::road
