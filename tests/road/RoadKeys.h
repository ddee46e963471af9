#pragma once
// What the road tests of the host's keys share: a session of a controller of the test's own
// (signalling messages and a plain webrtcbin peer) with the real program on a display of its
// own, other controllers beside it, texts to type and a watch of the keys pressed on the display.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "PlainController.h"
#include "PlainSession.h"
#include "RoadSupport.h"
#include "VirtualKeys.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace corvane::test::road {

using namespace corvane::test::signalling;

inline std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The display's keyboard mapping over all its key codes.
inline std::vector<KeySym> keyboardMapping(const QString& Display) {
  std::vector<KeySym> out;
  ::Display* d = openDisplayQuietly(Display);
  if (!d) return out;
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* syms = XGetKeyboardMapping(d, KeyCode(min), max - min + 1, &per);
  if (syms) {
    out.assign(syms, syms + (max - min + 1) * per);
    XFree(syms);
  }
  out.push_back(KeySym(per));
  XCloseDisplay(d);
  return out;
}

// A session of the test's controller with the host, the test pattern focused on the host's
// display to receive what reaches the desktop.
struct KeysSession {
  // Version: the program version the controller signs in with.
  explicit KeysSession(const QString& Version = QStringLiteral("4.8.0.1")) { session.controllerVersion = Version; }

  PlainSession session;
  std::unique_ptr<TestPattern> pattern;
  std::atomic<bool> answers{true};  // the controller answers the host's liveness questions

  testing::AssertionResult Start() {
    if (auto started = session.Start(); !started) return started;
    pattern = std::make_unique<TestPattern>(session.host.Display(), QRect(100, 100, 400, 300));
    if (!pattern->ok()) return testing::AssertionFailure() << "no test pattern";
    PlainController& ctrl = *session.ctrl;
    ctrl.peer.onMessage = [this, &ctrl](const PlainPeer::Message& m) {
      if (answers.load() && m.bytes == bytesOf("0|ARUAL|")) ctrl.peer.send("DataChannel_", bytesOf("0|IAMAL|"));
    };
    ctrl.Init(session.host.Id);
    if (!Wait([&] {
          return ctrl.peer.frames.load() > 0 && ctrl.peer.hasOpenChannel("DataChannelDE_") &&
                 ctrl.peer.hasOpenChannel("DataChannel_");
        }, kStepMs))
      return testing::AssertionFailure() << session.host.AllLogs().right(6000).toStdString();
    // The host's user clicks into the pattern once the session stands.
    pattern->TakeFocus();
    return testing::AssertionSuccess();
  }
  // Runs the service, the controller's connection and the pattern's events until Cond holds.
  bool Wait(const std::function<bool()>& Cond, int TimeoutMs) {
    return session.ctrl->Wait([&] {
      pattern->WaitFor([] { return false; }, 0);  // what reached the pattern until now
      return Cond();
    }, TimeoutMs);
  }
  // Sends a desktop event, again while webrtcbin's buffer is full.
  bool Event(const std::string& Text) {
    const auto bytes = bytesOf("3" + Text);
    return session.ctrl->peer.send("DataChannelDE_", bytes) ||
           Wait([&] { return session.ctrl->peer.send("DataChannelDE_", bytes); }, 30000);
  }
  bool Word(const std::string& Text) { return session.ctrl->peer.send("DataChannel_", bytesOf("0" + Text)); }
  QString Host() const { return session.host.Display(); }
  // The host removed the controller from its list.
  bool Removed() const {
    return session.host.LogHas(QStringLiteral("[RTCDesktopControlDeleteControl]  InsertControlAction ") +
                               session.ctrl->own().id);
  }
};

// Another controller of the test's own beside the session's: signed in, the host looked up with
// its password; Join sends its "init".
struct OtherController {
  explicit OtherController(PlainSession& Session) : session(Session), ctrl(Session.svc) {
    ctrl.peer.onMessage = [this](const PlainPeer::Message& m) {
      if (m.bytes == bytesOf("0|ARUAL|")) ctrl.peer.send("DataChannel_", bytesOf("0|IAMAL|"));
    };
  }
  testing::AssertionResult SignInAndLookUp() {
    if (!ctrl.SignIn()) return testing::AssertionFailure() << "not signed in";
    QString error;
    if (!ctrl.Wait([&] { return ctrl.LookUp(session.restPort, session.host.Id, session.host.Password, error); },
                   kStepMs))
      return testing::AssertionFailure() << error.toStdString();
    return testing::AssertionSuccess();
  }
  void Join() { ctrl.Init(session.host.Id); }
  bool Event(const std::string& Text) { return ctrl.peer.send("DataChannelDE_", bytesOf("3" + Text)); }
  PlainSession& session;
  PlainController ctrl;
};

// A text of the Greek letters (which the host's US keymap lacks) as one "SimulateInput".
inline std::string GreekText(int Letters, int Length) {
  std::string json = R"({"Command":"SimulateInput","Value":")";
  for (int i = 0; i < Length; ++i) {
    const char32_t c = U'\u03b1' + char32_t(i % Letters);
    const char32_t ch = c >= U'\u03c2' ? c + 1 : c;  // the final sigma left out
    json += char(0xc0 | (ch >> 6));
    json += char(0x80 | (ch & 0x3f));
  }
  return json + R"(","KeyboardLayout":"00000409"})";
}

// Every key pressed on a display, whichever window has the focus (the host's window may take
// it as a session starts): a client of the test's own holds the keyboard and counts the presses
// of each key code.
class KeyWatch {
 public:
  explicit KeyWatch(const QString& Display) : d_(openDisplayQuietly(Display)) {
    if (!d_) return;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = KeyPressMask;
    win_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(d_, win_);
    XSync(d_, False);
  }
  ~KeyWatch() {
    if (d_) XCloseDisplay(d_);
  }
  KeyWatch(const KeyWatch&) = delete;
  KeyWatch& operator=(const KeyWatch&) = delete;
  bool Grab() {
    return d_ && XGrabKeyboard(d_, win_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
  }
  int KeycodeOf(KeySym Sym) const { return d_ ? XKeysymToKeycode(d_, Sym) : 0; }
  // Presses until now: of the key code, or (0) of every key code but those named.
  int Presses(int Keycode, const std::vector<int>& But = {}) {
    Read();
    int n = 0;
    for (const auto& [kc, count] : presses_)
      if (Keycode ? kc == Keycode : std::find(But.begin(), But.end(), kc) == But.end()) n += count;
    return n;
  }
  // The characters the presses typed until now, each as the keymap had it when it was read.
  QString Typed() {
    Read();
    return typed_;
  }

 private:
  void Read() {
    while (d_ && XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
      if (ev.type != KeyPress) continue;
      ++presses_[int(ev.xkey.keycode)];
      char buf[16];
      KeySym sym = NoSymbol;
      XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
      const char32_t ch = corvane::platform::charOfKeysym(static_cast<std::uint32_t>(sym));
      if (ch >= 0x20) typed_ += ch > 0xffff ? QString::fromUcs4(&ch, 1) : QString(QChar(char16_t(ch)));
    }
  }

  ::Display* d_;
  Window win_ = 0;
  std::map<int, int> presses_;
  QString typed_;
};

// Every key the host presses goes to the watch (whichever of the host's windows takes the
// focus): a key of the controller reaches it, and what it typed until then is left out.
inline testing::AssertionResult WatchKeys(KeysSession& S, KeyWatch& Keys, QString& Before) {
  if (!S.Wait([&] { return Keys.Grab(); }, kStepMs)) return testing::AssertionFailure() << "no grab";
  const int b = Keys.KeycodeOf(XK_b);
  if (!S.Wait([&] {
        S.Event("|Key|Down|66|b||");
        S.Event("|Key|Up|66|b||");
        return S.Wait([&] { return Keys.Presses(b) > 0; }, 2000);
      }, kStepMs))
    return testing::AssertionFailure() << "no key reaches the watch";
  Before = Keys.Typed();
  return testing::AssertionSuccess();
}

}  // namespace corvane::test::road
