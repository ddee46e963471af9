// XTest backend of the input injection.

#include "InputInjection.h"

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
#include <optional>
#include <set>
#include <thread>

#include "KeyboardLayout.h"
#include "PlatformLog.h"
#include "SpareKeyPool.h"
#include "VirtualKeys.h"

namespace corvane::platform {

namespace {

constexpr std::uint16_t kVkOem102 = 226;  // the key beside the left Shift
constexpr std::uint16_t kVkNumpad0 = 96, kVkNumpad9 = 105;  // the keypad's digits
// Every keymap change is read again by every client of the display (the host's own window
// too): a spare key taken from one character for another waits this long after the last such
// change, so that a text of more characters than there are spare keys never floods them.
// Each change is announced twice through XKB: at most five changes (ten announcements) a second.
constexpr auto kRebindGap = std::chrono::milliseconds(200);

bool isCtrlVk(std::uint16_t vk) { return vk == 17 || vk == 162 || vk == 163; }
bool isAltVk(std::uint16_t vk) { return vk == 18 || vk == 164 || vk == 165; }
bool isModifierVk(std::uint16_t vk) {
  return vk == 16 || vk == 160 || vk == 161 || isCtrlVk(vk) || isAltVk(vk) || vk == 91 || vk == 92 || vk == 20;
}

// A key of the keymap that types a character, with the modifiers that pick its level.
struct CharKey {
  int keycode = 0;
  bool shift = false;
  bool level3 = false;
};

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
    for (const auto& [kc, syms] : pool_.bound()) unbind(kc);
    XSync(dpy_, False);
    if (xkb_) XkbFreeKeyboard(xkb_, XkbAllComponentsMask, True);
    XCloseDisplay(dpy_);
  }

  bool sendInput(const std::vector<InjectedInput>& inputs) override {
    std::lock_guard lock(mutex_);
    drainEvents();
    batchState_.reset();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const InjectedInput& in = inputs[i];
      if (in.kind == InjectedInput::Kind::Mouse) {
        mouse(in);
      } else if (in.flags & KEYEVENTF_UNICODE) {
        unicode(inputs, i);
      } else {
        key(in.vk, in.down());
        batchState_.reset();  // a modifier may have changed
      }
    }
    XSync(dpy_, False);
    upcoming_.clear();
    return true;
  }

  void expectText(const QString& upcoming) override {
    std::lock_guard lock(mutex_);
    upcoming_ = upcoming;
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
        if (pool_.boundTo(kc)) continue;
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
    for (const auto& [kc, syms] : pool_.bound()) {
      if (held_.count(kc)) continue;
      // A keymap loaded since owns the key: it stays as that keymap has it.
      if (symAt(kc, group, 0) == syms.first) {
        unbind(kc);
        changed = true;
      }
      pool_.unbound(kc);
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
    charKeys_.clear();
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
        if (!pool_.boundTo(kc) && symAt(kc, group, level) == sym) return kc;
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
    std::vector<int> spare;
    for (int kc = maxKeycode_; kc >= minKeycode_ && spare.size() < 32; --kc) {
      bool empty = true;
      for (int i = 0; i < per; ++i)
        if (syms[(kc - minKeycode_) * per + i] != NoSymbol) empty = false;
      if (empty) spare.push_back(kc);
    }
    XFree(syms);
    pool_ = SpareKeyPool(std::move(spare));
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
    if (vk >= kVkNumpad0 && vk <= kVkNumpad9) kc = keypadDigitKey(vk, kc, down);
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

  // The key a keypad digit is pressed on: the keypad's own key when it types the digit now
  // (Num Lock on, no Shift), else a temporary key that types the digit whatever Num Lock and
  // Shift say; Num Lock stays as it is. Its release lets go of the key its press took.
  int keypadDigitKey(std::uint16_t vk, int keypadKey, bool down) {
    if (!down) {
      const auto it = keypadDown_.find(vk);
      if (it == keypadDown_.end()) return keypadKey;
      const int kc = it->second;
      keypadDown_.erase(it);
      return kc;
    }
    const KeySym digit = XK_KP_0 + (vk - kVkNumpad0);
    int kc = keypadKey != 0 && symNow(keypadKey) == digit ? keypadKey : temporaryKey(digit, digit);
    if (kc == 0) kc = keypadKey;
    keypadDown_[vk] = kc;
    return kc;
  }

  // What the key types in the keyboard's state now (locks, modifiers and group).
  KeySym symNow(int kc) {
    XkbStateRec st{};
    if (!xkb_ || XkbGetState(dpy_, XkbUseCoreKbd, &st) != Success) return NoSymbol;
    unsigned modsLeft = 0;
    KeySym sym = NoSymbol;
    if (!XkbTranslateKeyCode(xkb_, static_cast<KeyCode>(kc), XkbBuildCoreState(st.mods, st.group), &modsLeft, &sym))
      return NoSymbol;
    return sym;
  }

  // A spare key back to its empty mapping.
  void unbind(int kc) {
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(dpy_, kc, 2, none, 1);
  }

  // A character of a text: typed with the key and level of the current keymap that type it, as
  // a key of the keyboard would; a character the keymap lacks through a spare key bound to it
  // until the last session ends.
  void unicode(const std::vector<InjectedInput>& inputs, std::size_t at) {
    const bool down = inputs[at].down();
    const char32_t ch = charOf(inputs[at].scan, down);
    if (ch == 0) return;
    if (!down) {
      auto it = unicodeDown_.find(ch);
      if (it == unicodeDown_.end()) return;
      const CharKey k = it->second;
      unicodeDown_.erase(it);
      fake(k.keycode, false);
      if (k.level3) fake(level3Key_, false);
      if (k.shift) fake(shiftKey_, false);
      return;
    }
    const std::uint32_t sym = keysymOfChar(ch);
    if (sym == 0) return;
    CharKey k = keymapKeyOf(ch, sym);
    if (k.keycode == 0) {
      k.keycode = spareKeyOf(sym, inputs, at);
      if (k.keycode == 0) return;
      typedAt_[k.keycode] = std::chrono::steady_clock::now();
    }
    if (k.shift) fake(shiftKey_, true);
    if (k.level3) fake(level3Key_, true);
    fake(k.keycode, true);
    unicodeDown_[ch] = k;
  }

  // The character a UTF-16 unit of a text completes: the two halves of one beyond the first
  // plane make it at the low half; 0 at a high half or a low half without its high one.
  char32_t charOf(std::uint16_t unit, bool down) {
    if (unit >= 0xd800 && unit < 0xdc00) {
      if (down) pendingHigh_ = unit;
      return 0;
    }
    if (unit < 0xdc00 || unit >= 0xe000) return unit;
    if (pendingHigh_ == 0) return 0;
    const char32_t ch = 0x10000 + ((static_cast<char32_t>(pendingHigh_) - 0xd800) << 10) + (unit - 0xdc00);
    if (!down) pendingHigh_ = 0;
    return ch;
  }

  // The keyboard's state as a text's batch starts: read once a batch.
  const XkbStateRec& state() {
    if (!batchState_) {
      XkbStateRec st{};
      if (XkbGetState(dpy_, XkbUseCoreKbd, &st) != Success) st = XkbStateRec{};
      batchState_ = st;
    }
    return *batchState_;
  }

  // The key of the current keymap, and the Shift and third level it needs, that types ch in the
  // keyboard's state now (its group, Caps Lock and Num Lock); none while a modifier is held down
  // (a shortcut's Ctrl or Alt, another controller's Shift), whose meaning a spare key keeps out.
  CharKey keymapKeyOf(char32_t ch, std::uint32_t sym) {
    const XkbStateRec& st = state();
    if (!xkb_ || !xkb_->map || (st.base_mods | st.latched_mods) != 0) return CharKey{};
    const unsigned locked = st.locked_mods;
    if (locked != charKeysLocked_ || st.group != charKeysGroup_) {
      charKeys_.clear();
      charKeysLocked_ = locked;
      charKeysGroup_ = st.group;
    }
    if (const auto it = charKeys_.find(sym); it != charKeys_.end()) return it->second;
    if (charKeys_.empty()) {
      shiftKey_ = keycodeOfSym(XK_Shift_L);
      level3Key_ = keycodeOfSym(XK_ISO_Level3_Shift);
      level3Mask_ = level3Key_ > 0 && level3Key_ <= xkb_->max_key_code ? xkb_->map->modmap[level3Key_] : 0;
    }
    CharKey found;
    for (int combo = 0; combo < 4 && found.keycode == 0; ++combo) {
      const bool shift = combo & 1, level3 = combo & 2;
      if ((shift && shiftKey_ == 0) || (level3 && (level3Key_ == 0 || level3Mask_ == 0))) continue;
      const unsigned mods = locked | (shift ? ShiftMask : 0u) | (level3 ? level3Mask_ : 0u);
      for (int kc = minKeycode_; kc <= maxKeycode_ && found.keycode == 0; ++kc) {
        if (pool_.boundTo(kc) || kc == shiftKey_ || kc == level3Key_) continue;
        unsigned consumed = 0;
        KeySym out = NoSymbol;
        if (!XkbTranslateKeyCode(xkb_, static_cast<KeyCode>(kc), XkbBuildCoreState(mods, st.group), &consumed, &out))
          continue;
        if (out != NoSymbol && (out == sym || charOfKeysym(static_cast<std::uint32_t>(out)) == ch))
          found = CharKey{kc, shift, level3};
      }
    }
    charKeys_[sym] = found;
    return found;
  }

  // The spare key bound to sym. A character not bound yet is bound together with the next
  // characters of the batch (and of the text after it) the keymap lacks, as many as there are
  // spare keys free, in one change of the keymap: a text of such characters costs one change for
  // as many characters as there are spare keys, not one a character.
  int spareKeyOf(std::uint32_t sym, const std::vector<InjectedInput>& inputs, std::size_t at) {
    const int group = currentGroup();
    // A keymap loaded since (another layout) has dropped the keys bound before, and may use a
    // key that was spare: a key is taken as it is mapped now.
    for (const auto& [kc, syms] : pool_.bound())
      if (symAt(kc, group, 0) != static_cast<KeySym>(syms.first)) pool_.unbound(kc);
    const auto boundKey = [&](std::uint32_t s) {
      for (const auto& [kc, syms] : pool_.bound())
        if (syms.first == s && syms.second == s) return kc;
      return 0;
    };
    if (const int kc = boundKey(sym)) {
      pool_.lend({sym, sym}, nullptr);  // used now
      return kc;
    }
    // The characters to bind now: this one, then those of the batch after it that the keymap
    // lacks and no spare key types yet; keys that type a character of those stay as they are.
    std::vector<std::uint32_t> wanted{sym};
    std::set<int> keep;
    std::uint16_t high = pendingHigh_;
    const auto consider = [&](char32_t ch) {
      const std::uint32_t s = keysymOfChar(ch);
      if (s == 0 || std::find(wanted.begin(), wanted.end(), s) != wanted.end()) return;
      if (const int kc = boundKey(s)) {
        keep.insert(kc);
        return;
      }
      if (keymapKeyOf(ch, s).keycode == 0) wanted.push_back(s);
    };
    const std::size_t free = pool_.size() - std::min(pool_.size(), held_.size());
    for (std::size_t i = at + 1; i < inputs.size() && wanted.size() + keep.size() < free; ++i) {
      const InjectedInput& in = inputs[i];
      if (in.kind != InjectedInput::Kind::Key || !(in.flags & KEYEVENTF_UNICODE) || !in.down()) continue;
      char32_t ch = in.scan;
      if (in.scan >= 0xd800 && in.scan < 0xdc00) {
        high = in.scan;
        continue;
      }
      if (in.scan >= 0xdc00 && in.scan < 0xe000) {
        if (high == 0) continue;
        ch = 0x10000 + ((static_cast<char32_t>(high) - 0xd800) << 10) + (in.scan - 0xdc00);
      }
      consider(ch);
    }
    // Then those of the text after the batch.
    for (qsizetype i = 0; i < upcoming_.size() && wanted.size() + keep.size() < free; ++i) {
      const QChar unit = upcoming_.at(i);
      if (unit.isHighSurrogate() && i + 1 < upcoming_.size() && upcoming_.at(i + 1).isLowSurrogate()) {
        consider(QChar::surrogateToUcs4(unit, upcoming_.at(i + 1)));
        ++i;
      } else if (!unit.isSurrogate()) {
        consider(unit.unicode());
      }
    }
    std::map<int, std::uint32_t> binds;
    bool evicts = false;
    // A key typed on moments ago keeps its character until clients have read that press (a
    // client reads a key's character from the keymap when it reads the press): the change waits
    // until the keys it may take were last typed on kRebindGap ago.
    {
      std::size_t unbound = 0;
      auto until = std::chrono::steady_clock::time_point{};
      for (const int kc : pool_.keys()) {
        if (held_.count(kc) != 0 || keep.count(kc) != 0) continue;
        if (!pool_.boundTo(kc)) {
          unbound += symAt(kc, group, 0) == NoSymbol ? 1 : 0;
        } else if (const auto it = typedAt_.find(kc); it != typedAt_.end()) {
          until = std::max(until, it->second + kRebindGap);
        }
      }
      if (unbound < wanted.size()) std::this_thread::sleep_until(until);
    }
    for (const std::uint32_t s : wanted) {
      const auto lent = pool_.lend({s, s}, [&](int kc) {
        return held_.count(kc) != 0 || keep.count(kc) != 0 || binds.count(kc) != 0 ||
               (!pool_.boundTo(kc) && symAt(kc, group, 0) != NoSymbol);
      });
      if (lent.keycode == 0) break;
      binds[lent.keycode] = s;
      evicts = evicts || lent.evicts;
    }
    if (binds.empty()) {
      platformLog(QStringLiteral("[InputInjector] no spare key for a character"));
      return 0;
    }
    if (evicts) {
      std::this_thread::sleep_until(lastRebind_ + kRebindGap);
      lastRebind_ = std::chrono::steady_clock::now();
    }
    bindKeys(binds);
    const auto it = std::find_if(binds.begin(), binds.end(), [&](const auto& b) { return b.second == sym; });
    return it == binds.end() ? 0 : it->first;
  }

  // Binds each key to its character (one level: Shift types it too) in one change of the
  // keymap, made through XKB over the range of keys from the first to the last: the keys between
  // them are sent as they are, every group and level kept. Reads the keymap back.
  void bindKeys(const std::map<int, std::uint32_t>& binds) {
    // The whole map, the server's part too: the change is sent against it.
    XkbDescPtr map = XkbGetMap(dpy_, XkbAllMapComponentsMask, XkbUseCoreKbd);
    XkbMapChangesRec changes{};
    bool ok = map && map->map && !binds.empty();
    for (const auto& [kc, sym] : binds) {
      if (!ok) break;
      int types[XkbNumKbdGroups] = {XkbOneLevelIndex};
      KeySym* syms = nullptr;
      ok = kc >= map->min_key_code && kc <= map->max_key_code &&
           XkbChangeTypesOfKey(map, kc, 1, XkbGroup1Mask, types, &changes) == Success &&
           (syms = XkbResizeKeySyms(map, kc, 1)) != nullptr;
      if (ok) syms[0] = sym;
    }
    if (ok) {
      changes.changed |= XkbKeySymsMask;
      changes.first_key_sym = static_cast<KeyCode>(binds.begin()->first);
      changes.num_key_syms = static_cast<unsigned char>(binds.rbegin()->first - binds.begin()->first + 1);
      ok = XkbChangeMap(dpy_, map, &changes);
    }
    if (map) XkbFreeKeyboard(map, XkbAllComponentsMask, True);
    if (!ok) {
      // A key at a time, through the core keymap.
      for (const auto& [kc, sym] : binds) {
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(dpy_, kc, 2, syms, 1);
      }
    }
    XSync(dpy_, False);
    // Read back at once: the next character may take one of these keys again.
    refreshKeymap();
  }

  // A spare key that types lower, and upper with Shift; 0 when there is none. A key stays
  // bound until the last session ends, or until another character takes it, so that a client
  // that reads the event late still sees it.
  int temporaryKey(KeySym lower, KeySym upper) {
    // A keymap loaded since (another layout) has dropped the keys bound before, and may use a
    // key that was spare: a key is taken as it is mapped now.
    const int group = currentGroup();
    for (const auto& [kc, syms] : pool_.bound())
      if (symAt(kc, group, 0) != static_cast<KeySym>(syms.first)) pool_.unbound(kc);
    const auto lent = pool_.lend({static_cast<std::uint32_t>(lower), static_cast<std::uint32_t>(upper)}, [&](int kc) {
      return held_.count(kc) != 0 || (!pool_.boundTo(kc) && symAt(kc, group, 0) != NoSymbol);
    });
    if (lent.keycode == 0) {
      platformLog(QStringLiteral("[InputInjector] no spare key for a character"));
      return 0;
    }
    if (!lent.bind) return lent.keycode;
    if (lent.evicts) {
      std::this_thread::sleep_until(lastRebind_ + kRebindGap);
      lastRebind_ = std::chrono::steady_clock::now();
    }
    KeySym syms[2] = {lower, upper};
    XChangeKeyboardMapping(dpy_, lent.keycode, 2, syms, 1);
    XSync(dpy_, False);
    // Read back at once: the next character may take this key again.
    refreshKeymap();
    return lent.keycode;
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
  SpareKeyPool pool_;
  std::chrono::steady_clock::time_point lastRebind_;
  std::map<char32_t, CharKey> unicodeDown_;  // the key each character of a text held down was pressed on
  std::optional<XkbStateRec> batchState_;
  QString upcoming_;  // what a text types after the next injection
  std::map<int, std::chrono::steady_clock::time_point> typedAt_;  // when each spare key was last typed on
  // The keys of the keymap that type characters, in one group and state of the locks.
  std::map<std::uint32_t, CharKey> charKeys_;
  unsigned charKeysLocked_ = 0;
  int charKeysGroup_ = 0;
  int shiftKey_ = 0, level3Key_ = 0;
  unsigned level3Mask_ = 0;
  std::set<int> held_;
  std::map<std::uint16_t, int> heldMods_;
  std::set<int> altGrKeys_;
  std::map<std::uint16_t, int> keypadDown_;  // the key each keypad digit held down was pressed on
  std::uint16_t pendingHigh_ = 0;
};

}  // namespace

std::unique_ptr<InputInjector> InputInjector::create(const QString& display) {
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

}  // namespace corvane::platform
