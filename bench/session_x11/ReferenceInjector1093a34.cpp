// The XTest injector of commit 1093a34, kept for comparison: the typed-text benchmark types the
// same texts through it and through today's injector in one run. Every character of a text goes
// through a spare key bound for it alone. Changed only as far as today's headers need: its class
// and its factory live in a namespace of their own, and it has no expectText.

#include "ReferenceInjector1093a34.h"

#include <QByteArray>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "KeyboardLayout.h"
#include "PlatformLog.h"
#include "VirtualKeys.h"

namespace corvane::platform::reference1093a34 {

namespace {

constexpr std::uint16_t kVkOem102 = 226;  // the key beside the left Shift

bool isCtrlVk(std::uint16_t vk) { return vk == 17 || vk == 162 || vk == 163; }
bool isAltVk(std::uint16_t vk) { return vk == 18 || vk == 164 || vk == 165; }
bool isModifierVk(std::uint16_t vk) {
  return vk == 16 || vk == 160 || vk == 161 || isCtrlVk(vk) || isAltVk(vk) || vk == 91 || vk == 92 || vk == 20;
}

class XTestInjector final : public InputInjector {
 public:
  explicit XTestInjector(Display* dpy) : dpy_(dpy) {
    XDisplayKeycodes(dpy_, &minKeycode_, &maxKeycode_);
    XkbSelectEvents(dpy_, XkbUseCoreKbd, XkbMapNotifyMask | XkbNewKeyboardNotifyMask,
                    XkbMapNotifyMask | XkbNewKeyboardNotifyMask);
    refreshKeymap();
    findSpareKeycodes();
  }

  ~XTestInjector() override {
    std::lock_guard lock(mutex_);
    // Nothing stays held and no temporary key stays mapped once the injector goes.
    for (int kc : held_) XTestFakeKeyEvent(dpy_, static_cast<unsigned>(kc), False, CurrentTime);
    for (const auto& [kc, sym] : spareInUse_) unbind(kc);
    XSync(dpy_, False);
    if (xkb_) XkbFreeKeyboard(xkb_, XkbAllComponentsMask, True);
    XCloseDisplay(dpy_);
  }

  bool sendInput(const std::vector<InjectedInput>& inputs) override {
    std::lock_guard lock(mutex_);
    drainEvents();
    for (const auto& in : inputs) {
      if (in.kind == InjectedInput::Kind::Mouse)
        mouse(in);
      else if (in.flags & KEYEVENTF_UNICODE)
        unicode(in.scan, in.down());
      else
        key(in.vk, in.down());
    }
    XSync(dpy_, False);
    return true;
  }

  std::int16_t vkKeyScan(char16_t ch) override {
    std::lock_guard lock(mutex_);
    drainEvents();
    switch (ch) {
      case u'\r':
      case u'\n': return 13;
      case u'\t': return 9;
      case u'\b': return 8;
      default: break;
    }
    // The control characters of the letters: Ctrl with the letter's key.
    if (ch >= 1 && ch <= 26) return static_cast<std::int16_t>((u'A' + ch - 1) | 0x200);
    const std::uint32_t sym = keysymOfChar(ch);
    if (sym == 0 || !xkb_) return -1;
    const int group = currentGroup();
    const QString layout = layoutName();
    for (int level = 0; level < 4; ++level) {
      for (int kc = minKeycode_; kc <= maxKeycode_; ++kc) {
        if (spareInUse_.count(kc)) continue;
        if (symAt(kc, group, level) != sym) continue;
        const std::uint16_t vk = vkOfKeycode(kc, group, layout);
        if (vk == 0) continue;
        int bits = 0;
        if (level == 1 || level == 3) bits |= 0x100;
        if (level >= 2) bits |= 0x600;  // AltGr: Ctrl and Alt
        return static_cast<std::int16_t>(vk | bits);
      }
    }
    return -1;
  }

  std::uint16_t scanCodeOf(std::uint16_t vk) override {
    const VirtualKeyEntry* e = findVirtualKey(vk);
    if (!e || e->keycode < 8) return 0;
    return static_cast<std::uint16_t>(e->keycode - 8);
  }

  std::int16_t keyState(std::uint16_t vk) override {
    std::lock_guard lock(mutex_);
    std::uint16_t state = 0;
    XkbStateRec st{};
    if (XkbGetState(dpy_, XkbUseCoreKbd, &st) == Success) {
      if (vk == 20 && (st.locked_mods & LockMask)) state |= 1;
      if (vk == 144 && (st.locked_mods & Mod2Mask)) state |= 1;
    }
    const int kc = keycodeOfVk(vk);
    if (kc > 0) {
      char keys[32] = {};
      XQueryKeymap(dpy_, keys);
      if (keys[kc / 8] & (1 << (kc % 8))) state |= 0x8000;
    }
    return static_cast<std::int16_t>(state);
  }

  void restoreKeymap() override {
    std::lock_guard lock(mutex_);
    drainEvents();
    const int group = currentGroup();
    bool changed = false;
    for (auto it = spareInUse_.begin(); it != spareInUse_.end();) {
      const int kc = it->first;
      if (held_.count(kc)) {
        ++it;
        continue;
      }
      // A keymap loaded since owns the key: it stays as that keymap has it.
      if (symAt(kc, group, 0) == it->second.first) {
        unbind(kc);
        changed = true;
      }
      it = spareInUse_.erase(it);
    }
    if (!changed) return;
    XSync(dpy_, False);
    refreshKeymap();
  }

  QSize primaryScreenSize() override {
    std::lock_guard lock(mutex_);
    return primarySize();
  }

  void pause(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

 private:
  QSize primarySize() {
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(dpy_, DefaultRootWindow(dpy_), True, &n);
    QSize size;
    for (int i = 0; mons && i < n; ++i)
      if (mons[i].primary || (i == 0 && size.isEmpty())) size = QSize(mons[i].width, mons[i].height);
    if (mons) XRRFreeMonitors(mons);
    if (size.isEmpty()) size = QSize(DisplayWidth(dpy_, DefaultScreen(dpy_)), DisplayHeight(dpy_, DefaultScreen(dpy_)));
    return size;
  }

  void refreshKeymap() {
    if (xkb_) XkbFreeKeyboard(xkb_, XkbAllComponentsMask, True);
    xkb_ = XkbGetMap(dpy_, XkbAllClientInfoMask, XkbUseCoreKbd);
  }

  // The XKB layout of the active group ("us", "de").
  QString layoutName() { return activeKeyboardLayoutOf(dpy_); }

  // Keymap changes (another layout, our own temporary keys) arrive as XKB events.
  void drainEvents() {
    bool changed = false;
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      changed = true;
      if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
    }
    if (changed) refreshKeymap();
  }

  KeySym symAt(int kc, int group, int level) {
    if (!xkb_ || !xkb_->map || kc < xkb_->min_key_code || kc > xkb_->max_key_code) return NoSymbol;
    const int groups = XkbKeyNumGroups(xkb_, kc);
    if (groups == 0) return NoSymbol;
    if (group >= groups) group = 0;
    if (level >= XkbKeyGroupWidth(xkb_, kc, group)) return NoSymbol;
    return XkbKeySymEntry(xkb_, kc, level, group);
  }

  // The key that gives sym in the current group, base level first.
  int keycodeOfSym(KeySym sym) {
    const int group = currentGroup();
    for (int level = 0; level < 4; ++level)
      for (int kc = minKeycode_; kc <= maxKeycode_; ++kc)
        if (!spareInUse_.count(kc) && symAt(kc, group, level) == sym) return kc;
    return 0;
  }

  int currentGroup() {
    XkbStateRec st{};
    if (XkbGetState(dpy_, XkbUseCoreKbd, &st) != Success) return 0;
    return st.group;
  }

  void findSpareKeycodes() {
    int per = 0;
    const int count = maxKeycode_ - minKeycode_ + 1;
    KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(minKeycode_), count, &per);
    if (!syms) return;
    for (int kc = maxKeycode_; kc >= minKeycode_ && spare_.size() < 32; --kc) {
      bool empty = true;
      for (int i = 0; i < per; ++i)
        if (syms[(kc - minKeycode_) * per + i] != NoSymbol) empty = false;
      if (empty) spare_.push_back(kc);
    }
    XFree(syms);
  }

  // The virtual key of a key of the current layout: letters by what they type, the rest by
  // their position.
  std::uint16_t vkOfKeycode(int kc, int group, const QString& layout) {
    // A character key of a layout the table knows, as that layout names it.
    if (kc <= 255)
      if (const std::uint16_t vk = layoutKeyOfKeycode(layout, static_cast<std::uint8_t>(kc))) return vk;
    const KeySym base = symAt(kc, group, 0);
    if (base >= XK_a && base <= XK_z) return static_cast<std::uint16_t>(base - XK_a + 65);
    if (kc > 255) return 0;
    std::uint16_t vk = virtualKeyOfKeycode(static_cast<std::uint8_t>(kc));
    if (vk != 0) {
      // A letter's position on this layout may hold no letter (the key of "z" on a US
      // keyboard holds "y" on a German one): then that virtual key belongs to the key that types it.
      if (vk >= 65 && vk <= 90) return 0;
      return vk;
    }
    return virtualKeyOfKeysym(static_cast<std::uint32_t>(base));
  }

  int keycodeOfVk(std::uint16_t vk) {
    // A character key of a layout the table knows is at the place that layout gives it.
    if (const int place = keycodeOfLayoutKey(layoutName(), vk); place >= minKeycode_ && place <= maxKeycode_)
      return place;
    const VirtualKeyEntry* e = findVirtualKey(vk);
    if (!e) return 0;
    int kc = 0;
    if (!isPositionalVirtualKey(vk)) kc = keycodeOfSym(e->keysym);
    if (kc == 0 && vk == 165) kc = keycodeOfSym(XK_ISO_Level3_Shift);
    if (kc == 0 && vk >= 65 && vk <= 90) kc = keycodeOfSym(e->keysym - 0x20);
    if (kc == 0) kc = e->keycode;
    if (kc < minKeycode_ || kc > maxKeycode_) return 0;
    return kc;
  }

  void fake(int kc, bool down) {
    XTestFakeKeyEvent(dpy_, static_cast<unsigned>(kc), down ? True : False, CurrentTime);
    if (down)
      held_.insert(kc);
    else
      held_.erase(kc);
  }

  void key(std::uint16_t vk, bool down) {
    int kc = keycodeOfVk(vk);
    // A keymap of a keyboard without the key beside the left Shift leaves its place empty:
    // its virtual key then types what that key types elsewhere, through a temporary key.
    if (vk == kVkOem102 && kc != 0 && symAt(kc, currentGroup(), 0) == NoSymbol) kc = temporaryKey(XK_less, XK_greater);
    if (kc == 0) return;
    if (isCtrlVk(vk) || isAltVk(vk)) {
      if (down)
        heldMods_[vk] = kc;
      else
        heldMods_.erase(vk);
    }
    // Ctrl and Alt together stand for AltGr: the layout's third level.
    if (down && !isModifierVk(vk)) {
      const bool ctrl = std::any_of(heldMods_.begin(), heldMods_.end(), [](auto& p) { return isCtrlVk(p.first); });
      const bool alt = std::any_of(heldMods_.begin(), heldMods_.end(), [](auto& p) { return isAltVk(p.first); });
      const int level3 = keycodeOfSym(XK_ISO_Level3_Shift);
      if (ctrl && alt && level3 != 0) {
        for (auto& [m, mkc] : heldMods_) fake(mkc, false);
        fake(level3, true);
        fake(kc, true);
        altGrKeys_.insert(kc);
        return;
      }
    }
    if (!down && altGrKeys_.erase(kc)) {
      fake(kc, false);
      const int level3 = keycodeOfSym(XK_ISO_Level3_Shift);
      if (level3 != 0) fake(level3, false);
      for (auto& [m, mkc] : heldMods_) fake(mkc, true);
      return;
    }
    fake(kc, down);
  }

  // A spare key back to its empty mapping.
  void unbind(int kc) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(dpy_, kc, 2, none, 1);
  }

  // A character typed through a spare key mapped to its keysym until the last session ends.
  void unicode(std::uint16_t unit, bool down) {
    char32_t ch = unit;
    if (unit >= 0xd800 && unit < 0xdc00) {
      if (down) pendingHigh_ = unit;
      return;
    }
    if (unit >= 0xdc00 && unit < 0xe000) {
      if (pendingHigh_ == 0) return;
      ch = 0x10000 + ((static_cast<char32_t>(pendingHigh_) - 0xd800) << 10) + (unit - 0xdc00);
      if (!down) pendingHigh_ = 0;
    }
    const std::uint32_t sym = keysymOfChar(ch);
    if (sym == 0) return;
    if (!down) {
      auto it = unicodeDown_.find(ch);
      if (it == unicodeDown_.end()) return;
      fake(it->second, false);
      unicodeDown_.erase(it);
      return;
    }
    const int kc = temporaryKey(sym, sym);
    if (kc == 0) return;
    fake(kc, true);
    unicodeDown_[ch] = kc;
  }

  // A spare key that types lower, and upper with Shift; 0 when there is none. The last keys
  // used stay mapped, so that a client that reads the event late still sees it.
  int temporaryKey(KeySym lower, KeySym upper) {
    // A keymap loaded since (another layout) has dropped the keys mapped before, and may use
    // a key that was spare: a key is taken as it is mapped now.
    const int group = currentGroup();
    for (auto it = spareInUse_.begin(); it != spareInUse_.end();) {
      if (symAt(it->first, group, 0) == it->second.first) {
        ++it;
        continue;
      }
      it = spareInUse_.erase(it);
    }
    for (const auto& [k, syms] : spareInUse_)
      if (syms == std::pair<KeySym, KeySym>{lower, upper}) return k;
    int kc = 0;
    for (std::size_t tried = 0; tried < spare_.size() && kc == 0; ++tried) {
      const int candidate = spare_[nextSpare_ % spare_.size()];
      ++nextSpare_;
      if (spareInUse_.count(candidate) || symAt(candidate, group, 0) == NoSymbol) kc = candidate;
    }
    if (kc == 0) {
      platformLog(QStringLiteral("[InputInjector] no spare key for a character"));
      return 0;
    }
    KeySym syms[2] = {lower, upper};
    XChangeKeyboardMapping(dpy_, kc, 2, syms, 1);
    spareInUse_[kc] = {lower, upper};
    XSync(dpy_, False);
    // Read back at once: the next character may take this key again.
    refreshKeymap();
    return kc;
  }

  void mouse(const InjectedInput& in) {
    if (in.flags & MOUSEEVENTF_MOVE) {
      if (in.flags & MOUSEEVENTF_ABSOLUTE) {
        const QSize size = primarySize();
        const int x = static_cast<int>(std::lround(in.dx * (size.width() - 1) / 65535.0));
        const int y = static_cast<int>(std::lround(in.dy * (size.height() - 1) / 65535.0));
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime);
      } else {
        XTestFakeRelativeMotionEvent(dpy_, in.dx, in.dy, CurrentTime);
      }
    }
    const std::pair<std::uint32_t, std::pair<unsigned, bool>> buttons[] = {
        {MOUSEEVENTF_LEFTDOWN, {1, true}},   {MOUSEEVENTF_LEFTUP, {1, false}},
        {MOUSEEVENTF_RIGHTDOWN, {3, true}},  {MOUSEEVENTF_RIGHTUP, {3, false}},
        {MOUSEEVENTF_MIDDLEDOWN, {2, true}}, {MOUSEEVENTF_MIDDLEUP, {2, false}},
    };
    for (const auto& [flag, b] : buttons)
      if (in.flags & flag) XTestFakeButtonEvent(dpy_, b.first, b.second ? True : False, CurrentTime);
    if (in.flags & MOUSEEVENTF_WHEEL) {
      const unsigned button = in.data > 0 ? 4 : 5;
      const int notches = std::clamp(std::abs(in.data) / 120, 1, 50);
      for (int i = 0; i < notches; ++i) {
        XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
      }
    }
  }

  std::mutex mutex_;
  Display* dpy_;
  XkbDescPtr xkb_ = nullptr;
  int minKeycode_ = 8;
  int maxKeycode_ = 255;
  std::vector<int> spare_;
  std::size_t nextSpare_ = 0;
  std::map<int, std::pair<KeySym, KeySym>> spareInUse_;
  std::map<char32_t, int> unicodeDown_;
  std::set<int> held_;
  std::map<std::uint16_t, int> heldMods_;
  std::set<int> altGrKeys_;
  std::uint16_t pendingHigh_ = 0;
};

}  // namespace

std::unique_ptr<InputInjector> createInjector(const QString& display) {
  const QByteArray name = display.toLocal8Bit();
  Display* dpy = XOpenDisplay(display.isEmpty() ? nullptr : name.constData());
  if (!dpy) {
    platformLog(QStringLiteral("[InputInjector] no display"));
    return nullptr;
  }
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    platformLog(QStringLiteral("[InputInjector] the display has no XTest"), true);
    XCloseDisplay(dpy);
    return nullptr;
  }
  return std::make_unique<XTestInjector>(dpy);
}

}  // namespace corvane::platform::reference1093a34
