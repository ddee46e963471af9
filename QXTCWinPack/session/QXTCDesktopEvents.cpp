#include "QXTCDesktopEvents.h"

#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "QXTCGlobalFunctions.h"

using namespace corvane::platform;

std::atomic<bool> ShiftPressed{false};
std::atomic<bool> CtrlPressed{false};
std::atomic<bool> AltPressed{false};
std::atomic<bool> InjectingInput{false};

namespace {

constexpr int VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18, VK_CAPITAL = 20, VK_TAB = 9, VK_LWIN = 91,
              VK_RWIN = 92, VK_LMENU = 164;

// What injection holds down now, by the controller whose events pressed it, so that what one
// controller holds can be let go without touching another's. A key two controllers pressed is
// held by both; a release lets go of it for all.
//
// What a controller's key pressed on the character road, so that its release lets go of exactly
// that, whatever the modifiers did in between (Shift let go before the key changes the character
// of its release). By the controller's key, or by the character for a key without one (code 0).
struct TCharPress {
  bool typed = false;  // typed through a temporary key and released at once: nothing to let go
  std::uint16_t vk = 0;
};
struct THeld {
  std::set<std::uint16_t> keys;
  std::uint32_t buttons = 0;
  std::map<std::pair<int, char16_t>, TCharPress> charPresses;
  bool holds() const { return !keys.empty() || buttons != 0; }
  bool empty() const { return !holds() && charPresses.empty(); }
};
std::mutex g_heldMutex;
std::map<QString, THeld> g_held;  // by controller; "" for input of no controller
// The controller whose event this thread runs now.
thread_local QString t_holder;
// A keyboard has fewer keys: presses past this many without a release (a peer's flood) are not
// remembered, their releases go the character's way.
constexpr std::size_t kMaxCharPresses = 256;

constexpr std::pair<std::uint32_t, std::uint32_t> kButtons[] = {{MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
                                                                 {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP},
                                                                 {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP}};

std::pair<int, char16_t> CharPressKey(int code, QChar ch) {
  return code > 0 ? std::pair<int, char16_t>{code, 0} : std::pair<int, char16_t>{0, ch.unicode()};
}

// Records that hold nothing go (under g_heldMutex).
void ForgetEmpty() { std::erase_if(g_held, [](const auto& h) { return h.second.empty(); }); }

void NoteHeld(const std::vector<InjectedInput>& inputs) {
  std::lock_guard lock(g_heldMutex);
  for (const auto& i : inputs) {
    if (i.kind == InjectedInput::Kind::Mouse) {
      for (const auto& [down, up] : kButtons) {
        if (i.flags & down) g_held[t_holder].buttons |= down;
        if (i.flags & up)
          for (auto& [id, held] : g_held) held.buttons &= ~down;
      }
    } else if (!(i.flags & KEYEVENTF_UNICODE)) {
      if (i.down())
        g_held[t_holder].keys.insert(i.vk);
      else
        for (auto& [id, held] : g_held) held.keys.erase(i.vk);
    }
  }
  ForgetEmpty();
}

// One injection: InjectingInput raised around it.
void Send(InputInjector& in, const std::vector<InjectedInput>& inputs) {
  if (inputs.empty()) return;
  const bool outer = InjectingInput.exchange(true);
  in.sendInput(inputs);
  NoteHeld(inputs);
  if (!outer) InjectingInput = false;
}

// Holds InjectingInput raised for a whole run of injections.
struct InjectingRun {
  bool outer;
  InjectingRun() : outer(InjectingInput.exchange(true)) {}
  ~InjectingRun() {
    if (!outer) InjectingInput = false;
  }
};

InjectedInput Key(int vk, bool down) { return InjectedInput::key(static_cast<std::uint16_t>(vk), down); }

InjectedInput ScanKey(InputInjector& in, int vk, bool down) {
  const auto v = static_cast<std::uint16_t>(vk);
  return InjectedInput::key(v, down, in.scanCodeOf(v), DE_IsExtendedKey(vk) ? KEYEVENTF_EXTENDEDKEY : 0u);
}

std::atomic<bool>* Tracked(int vk) {
  switch (vk) {
    case VK_SHIFT: return &ShiftPressed;
    case VK_CONTROL: return &CtrlPressed;
    case VK_MENU: return &AltPressed;
    default: return nullptr;
  }
}

// What every controller holds together (under g_heldMutex).
THeld HeldByAll() {
  THeld all;
  for (const auto& [id, held] : g_held) {
    all.buttons |= held.buttons;
    all.keys.insert(held.keys.begin(), held.keys.end());
  }
  return all;
}

// The releases of what Mine holds and Others does not; the tracked modifiers among them are
// no longer held.
std::vector<InjectedInput> Releases(InputInjector& in, const THeld& Mine, const THeld& Others) {
  std::vector<InjectedInput> inputs;
  for (const auto& [down, up] : kButtons)
    if ((Mine.buttons & down) && !(Others.buttons & down)) inputs.push_back(InjectedInput::mouse(up));
  for (std::uint16_t vk : Mine.keys) {
    if (Others.keys.count(vk)) continue;
    inputs.push_back(ScanKey(in, vk, false));
    if (std::atomic<bool>* flag = Tracked(vk)) *flag = false;
  }
  return inputs;
}

bool InList(int code, std::initializer_list<int> list) {
  for (int c : list)
    if (c == code) return true;
  return false;
}

std::uint32_t ButtonFlag(int button, bool down) {
  switch (button) {
    case 0: return down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    case 1: return down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
    case 2: return down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
    default: return 0;
  }
}

void WinCombination(InputInjector& in, int key) {
  DE_ApplyModifiers(in, false, false, false);
  DE_SendKey(in, VK_LWIN, true);
  DE_SendKey(in, key, true);
  DE_SendKey(in, key, false);
  DE_SendKey(in, VK_LWIN, false);
  DE_RestoreModifiers(in, false, false, false);
}

}  // namespace

int DE_Scale(int v, int size) {
  if (size <= 1) return 0;
  return static_cast<int>(std::nearbyint(static_cast<double>(v) / (size - 1) * 65535.0));
}

bool DE_IsExtendedKey(int vk) {
  return (vk >= 33 && vk <= 40) || vk == 45 || vk == 46 || vk == 111 || vk == 163 || vk == 165;
}

TCharKey DE_CharToKey(InputInjector& in, QChar ch) {
  const std::int16_t k = in.vkKeyScan(ch.unicode());
  TCharKey r;
  if (k == -1 || (k & 0xff) == 0xff) return r;
  r.found = true;
  r.vk = static_cast<std::uint16_t>(k & 0xff);
  r.shift = (k & 0x100) != 0;
  r.ctrl = (k & 0x200) != 0;
  r.alt = (k & 0x400) != 0;
  return r;
}

void DE_SendKey(InputInjector& in, int vk, bool down) { Send(in, {ScanKey(in, vk, down)}); }
void DE_KeyDown(InputInjector& in, int vk) { DE_SendKey(in, vk, true); }
void DE_KeyUp(InputInjector& in, int vk) { DE_SendKey(in, vk, false); }

void DE_KeyDownTracked(InputInjector& in, int vk) {
  if (std::atomic<bool>* flag = Tracked(vk)) {
    if (flag->load()) {
      // Held down already for another controller: held for this one too.
      std::lock_guard lock(g_heldMutex);
      g_held[t_holder].keys.insert(static_cast<std::uint16_t>(vk));
      return;
    }
    *flag = true;
  }
  DE_SendKey(in, vk, true);
}

void DE_KeyUpTracked(InputInjector& in, int vk) {
  if (std::atomic<bool>* flag = Tracked(vk)) {
    if (!flag->load()) return;
    *flag = false;
  }
  DE_SendKey(in, vk, false);
}

void DE_KeyUpPlain(InputInjector& in, int vk) { Send(in, {Key(vk, false)}); }

static int SystemButtonKey(TSystemButton b) {
  switch (b) {
    case TSystemButton::SYB_SHIFT: return VK_SHIFT;
    case TSystemButton::SYB_ALT: return VK_MENU;
    case TSystemButton::SYB_CTRL: return VK_CONTROL;
    case TSystemButton::SYB_WIN: return VK_RWIN;
  }
  return 0;
}

void DE_SystemButtonDown(InputInjector& in, TSystemButton b) { Send(in, {Key(SystemButtonKey(b), true)}); }
void DE_SystemButtonUp(InputInjector& in, TSystemButton b) { Send(in, {Key(SystemButtonKey(b), false)}); }

void DE_ApplyModifiers(InputInjector& in, bool shift, bool ctrl, bool alt) {
  if (shift != ShiftPressed) DE_SendKey(in, VK_SHIFT, shift);
  if (ctrl != CtrlPressed) DE_SendKey(in, VK_CONTROL, ctrl);
  if (alt != AltPressed) DE_SendKey(in, VK_MENU, alt);
}

void DE_RestoreModifiers(InputInjector& in, bool shift, bool ctrl, bool alt) {
  if (alt != AltPressed) DE_SendKey(in, VK_MENU, AltPressed);
  if (ctrl != CtrlPressed) DE_SendKey(in, VK_CONTROL, CtrlPressed);
  if (shift != ShiftPressed) DE_SendKey(in, VK_SHIFT, ShiftPressed);
}

bool DE_IsCapsLockOn(InputInjector& in) { return (in.keyState(VK_CAPITAL) & 1) != 0; }

void DE_ReleaseModifiers(InputInjector& in, bool caps, bool shift, bool ctrl, bool alt) {
  if (alt) {
    AltPressed = false;
    DE_SendKey(in, VK_MENU, false);
  }
  if (ctrl) {
    CtrlPressed = false;
    DE_SendKey(in, VK_CONTROL, false);
  }
  if (shift) {
    ShiftPressed = false;
    DE_SendKey(in, VK_SHIFT, false);
  }
  if (caps && DE_IsCapsLockOn(in)) {
    DE_SendKey(in, VK_CAPITAL, true);
    DE_SendKey(in, VK_CAPITAL, false);
  }
}

static QString KeyResult(const TCharKey& k) {
  return k.found ? QStringLiteral("$%1").arg(k.vk, 0, 16) : QStringLiteral("0");
}

// A translated character goes out as its virtual keys alone: scan code 0, no extended flag.
QString DE_TranslatedKeyDown(InputInjector& in, QChar ch) {
  const TCharKey k = DE_CharToKey(in, ch);
  if (!k.found) return KeyResult(k);
  std::vector<InjectedInput> release;
  if (ShiftPressed && !k.shift) release.push_back(Key(VK_SHIFT, false));
  if (CtrlPressed && !k.ctrl) release.push_back(Key(VK_CONTROL, false));
  if (AltPressed && !k.alt) release.push_back(Key(VK_MENU, false));
  if (!release.empty()) {
    Send(in, release);
    in.pause(5);
  }
  if (k.ctrl) Send(in, {Key(VK_CONTROL, true)});
  if (k.alt) Send(in, {Key(VK_MENU, true)});
  if (k.shift) Send(in, {Key(VK_SHIFT, true)});
  Send(in, {Key(k.vk, true)});
  return KeyResult(k);
}

QString DE_TranslatedKeyUp(InputInjector& in, QChar ch) {
  const TCharKey k = DE_CharToKey(in, ch);
  if (!k.found) return KeyResult(k);
  std::vector<InjectedInput> inputs{Key(k.vk, false)};
  if (k.shift) inputs.push_back(Key(VK_SHIFT, false));
  if (k.alt) inputs.push_back(Key(VK_MENU, false));
  if (k.ctrl) inputs.push_back(Key(VK_CONTROL, false));
  Send(in, inputs);
  return KeyResult(k);
}

// A character the host's keymap has no key for is typed through a temporary key; a control
// character never is.
static bool TypableByUnicode(QChar ch) {
  const char16_t c = ch.unicode();
  return c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0);
}

// A combining accent on its own is a controller's dead key, sent for a host of its layout: the
// character it makes with the next key comes with that key.
static bool DeadKeyAccent(QChar ch) { return ch.category() == QChar::Mark_NonSpacing; }

void DE_CharKeyDown(InputInjector& in, QChar ch, int code) {
  if (DeadKeyAccent(ch)) return;
  const TCharKey k = DE_CharToKey(in, ch);
  TCharPress press;
  if (!k.found && !TypableByUnicode(ch)) {
    if (code <= 0 || InList(code, {16, 17, 18, 20, 46, 91, 92, 144, 160, 161, 162, 163, 164, 165})) return;
    DE_SendKey(in, code, true);
    press.vk = static_cast<std::uint16_t>(code);
  } else {
    // The modifiers the character needs; a Ctrl or an Alt that the controller holds alone stays
    // held, as it makes a shortcut of the key (Alt+F, Ctrl+-), and a control character (Ctrl+C)
    // keeps the Shift and Alt held with it (Ctrl+Shift+T). Ctrl held with Alt is the controller's
    // AltGr: let go for a character that needs neither. A character typed through a temporary
    // key needs no Shift.
    const bool control = ch.unicode() < 0x20;
    bool shift = k.found ? k.shift : ShiftPressed.load(), ctrl = k.ctrl, alt = k.alt;
    if (!(k.ctrl && k.alt) && (control || !(CtrlPressed && AltPressed))) {
      ctrl = ctrl || CtrlPressed;
      alt = alt || AltPressed;
    }
    if (control) shift = shift || ShiftPressed;
    DE_ApplyModifiers(in, shift, ctrl, alt);
    if (k.found) {
      DE_SendKey(in, k.vk, true);
      press.vk = k.vk;
    } else {
      Send(in, {InjectedInput::key(0, true, ch.unicode(), KEYEVENTF_UNICODE),
                InjectedInput::key(0, false, ch.unicode(), KEYEVENTF_UNICODE)});
      press.typed = true;
    }
    DE_RestoreModifiers(in, shift, ctrl, alt);
  }
  std::lock_guard lock(g_heldMutex);
  auto& presses = g_held[t_holder].charPresses;
  const auto key = CharPressKey(code, ch);
  if (presses.size() < kMaxCharPresses || presses.count(key)) presses[key] = press;
  ForgetEmpty();
}

bool DE_ReleaseCharPress(InputInjector& in, int code, QChar ch) {
  TCharPress press;
  {
    std::lock_guard lock(g_heldMutex);
    const auto held = g_held.find(t_holder);
    if (held == g_held.end()) return false;
    auto& presses = held->second.charPresses;
    const auto it = presses.find(CharPressKey(code, ch));
    if (it == presses.end()) return false;
    press = it->second;
    presses.erase(it);
    ForgetEmpty();
  }
  if (!press.typed) DE_SendKey(in, press.vk, false);
  return true;
}

void DE_CharKeyUp(InputInjector& in, QChar ch, int code) {
  if (DeadKeyAccent(ch) || DE_ReleaseCharPress(in, code, ch)) return;
  const TCharKey k = DE_CharToKey(in, ch);
  if (!k.found) {
    if (code > 0 && !InList(code, {16, 17, 18, 20, 91, 92, 144, 160, 161, 162, 163, 164, 165})) DE_SendKey(in, code, false);
    return;
  }
  DE_SendKey(in, k.vk, false);
}

void DE_TypeText(InputInjector& in, const QString& text, int code) {
  InjectingRun run;
  for (QChar ch : text) {
    const TCharKey k = DE_CharToKey(in, ch);
    if (!k.found) {
      if (!InList(code, {0, 16, 17, 18, 20, 144})) Send(in, {ScanKey(in, code, true), ScanKey(in, code, false)});
      continue;
    }
    DE_ApplyModifiers(in, k.shift, k.ctrl, k.alt);
    Send(in, {ScanKey(in, k.vk, true), ScanKey(in, k.vk, false)});
    DE_RestoreModifiers(in, k.shift, k.ctrl, k.alt);
  }
}

void DE_TypeWithAlt(InputInjector& in, const QString& chars) {
  InjectingRun run;
  std::vector<InjectedInput> inputs{Key(VK_LMENU, true)};
  for (QChar ch : chars) {
    const TCharKey k = DE_CharToKey(in, ch);
    if (!k.found) continue;
    inputs.push_back(Key(k.vk, true));
    inputs.push_back(Key(k.vk, false));
  }
  inputs.push_back(Key(VK_LMENU, false));
  Send(in, inputs);
}

static void PressWithNeeds(InputInjector& in, int key, bool needShift, bool needCtrl, bool needAlt, bool win,
                           bool shift, int altDownKey) {
  // A modifier the controller holds already is neither pressed again nor let go after: it is
  // still held for the keys that follow (AltGr held across "|" typed as a character). A held
  // Shift the key does not need, or a held AltGr (Ctrl with Alt) it does not need, is let go
  // around the key: the character typed is the one asked for.
  const bool dropShift = ShiftPressed && !needShift;
  const bool dropAltGr = CtrlPressed && AltPressed && !needCtrl && !needAlt;
  needShift = needShift && !ShiftPressed;
  needCtrl = needCtrl && !CtrlPressed;
  needAlt = needAlt && !AltPressed;
  std::vector<InjectedInput> inputs;
  if (dropShift) inputs.push_back(Key(VK_SHIFT, false));
  if (dropAltGr) {
    inputs.push_back(Key(VK_MENU, false));
    inputs.push_back(Key(VK_CONTROL, false));
  }
  if (needShift) inputs.push_back(Key(VK_SHIFT, true));
  if (needCtrl) inputs.push_back(Key(VK_CONTROL, true));
  if (needAlt) inputs.push_back(Key(altDownKey, true));
  if (win) inputs.push_back(Key(VK_LWIN, true));
  inputs.push_back(Key(key, true));
  inputs.push_back(Key(key, false));
  if (win) inputs.push_back(Key(VK_LWIN, false));
  if (needShift && !shift) inputs.push_back(Key(VK_SHIFT, false));
  if (needCtrl) inputs.push_back(Key(VK_CONTROL, false));
  if (needAlt) inputs.push_back(Key(VK_MENU, false));
  if (dropAltGr) {
    inputs.push_back(Key(VK_CONTROL, true));
    inputs.push_back(Key(VK_MENU, true));
  }
  if (dropShift) inputs.push_back(Key(VK_SHIFT, true));
  Send(in, inputs);
}

void DE_PressChar(InputInjector& in, QChar ch, bool win, bool alt, bool ctrl, bool shift) {
  const TCharKey k = DE_CharToKey(in, ch);
  if (!k.found) return;
  PressWithNeeds(in, k.vk, k.shift || shift, k.ctrl || ctrl, k.alt || alt, win, shift, VK_MENU);
}

void DE_PressKeyCode(InputInjector& in, int code, bool win, bool alt, bool ctrl, bool shift) {
  if (code == -1) return;
  PressWithNeeds(in, code & 0xff, (code & 0x100) || shift, (code & 0x200) || ctrl, (code & 0x400) || alt, win, shift,
                 VK_LMENU);
}

void DE_AltTab(InputInjector& in) { Send(in, {Key(VK_LMENU, true), Key(VK_TAB, true), Key(VK_TAB, false)}); }

void DE_WinKey(InputInjector& in) {
  DE_SendKey(in, VK_LWIN, true);
  in.pause(10);
  DE_SendKey(in, VK_LWIN, false);
}

void DE_ShowDesktop(InputInjector& in) { WinCombination(in, 68); }
void DE_LockDesktop(InputInjector& in) { WinCombination(in, 76); }
void DE_WinTab(InputInjector& in) { WinCombination(in, VK_TAB); }

void DE_ReleaseSpecialKeys(InputInjector& in) {
  for (int vk : {VK_RWIN, VK_LMENU, VK_TAB, VK_CONTROL, VK_SHIFT}) DE_SendKey(in, vk, false);
}

bool DE_SecureAttention() { return SendSecureAttentionSequence(IsStartedAsService()); }

void DE_TypeUnicode(InputInjector& in, const QString& text, const QString& upcoming) {
  DE_ReleaseModifiers(in, true, true, true, true);
  in.pause(10);
  in.expectText(upcoming);
  std::vector<InjectedInput> inputs;
  inputs.reserve(static_cast<std::size_t>(text.size()) * 2);
  for (QChar ch : text) {
    inputs.push_back(InjectedInput::key(0, true, ch.unicode(), KEYEVENTF_UNICODE));
    inputs.push_back(InjectedInput::key(0, false, ch.unicode(), KEYEVENTF_UNICODE));
  }
  Send(in, inputs);
}

void DE_MouseMoveEx(InputInjector& in, int X, int Y, bool /*alt*/, bool ctrl, bool /*shift*/) {
  const QSize size = in.primaryScreenSize();
  std::vector<InjectedInput> inputs;
  // Ctrl is held for this move only unless the engine already holds it.
  bool ctrlHeld = CtrlPressed;
  {
    std::lock_guard lock(g_heldMutex);
    for (const auto& [id, held] : g_held) ctrlHeld = ctrlHeld || held.keys.count(VK_CONTROL) != 0;
  }
  const bool pressCtrl = ctrl && !ctrlHeld;
  if (pressCtrl) inputs.push_back(Key(VK_CONTROL, true));
  inputs.push_back(InjectedInput::mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, DE_Scale(X, size.width()),
                                        DE_Scale(Y, size.height())));
  if (pressCtrl) inputs.push_back(Key(VK_CONTROL, false));
  Send(in, inputs);
}

void DE_MouseDownEX(InputInjector& in, int button, int /*X*/, int /*Y*/, bool alt, bool ctrl, bool shift) {
  const std::uint32_t flag = ButtonFlag(button, true);
  if (flag == 0) return;
  std::vector<InjectedInput> inputs;
  if (shift) inputs.push_back(Key(VK_SHIFT, true));
  if (ctrl) inputs.push_back(Key(VK_CONTROL, true));
  if (alt) inputs.push_back(Key(VK_LMENU, true));
  inputs.push_back(InjectedInput::mouse(flag));
  Send(in, inputs);
}

void DE_MouseUpEX(InputInjector& in, int button, int /*X*/, int /*Y*/, bool alt, bool ctrl, bool shift) {
  const std::uint32_t flag = ButtonFlag(button, false);
  if (flag == 0) return;
  std::vector<InjectedInput> inputs{InjectedInput::mouse(flag)};
  if (shift) inputs.push_back(Key(VK_SHIFT, false));
  if (ctrl) inputs.push_back(Key(VK_CONTROL, false));
  if (alt) inputs.push_back(Key(VK_LMENU, false));
  Send(in, inputs);
}

void DE_MouseWheelEx(InputInjector& in, int /*X*/, int /*Y*/, int delta, bool, bool, bool) {
  Send(in, {InjectedInput::mouse(MOUSEEVENTF_WHEEL, 0, 0, delta)});
}

void DE_MouseDblClick_CurrentPos(InputInjector& in) {
  Send(in, {InjectedInput::mouse(MOUSEEVENTF_LEFTDOWN), InjectedInput::mouse(MOUSEEVENTF_LEFTUP),
            InjectedInput::mouse(MOUSEEVENTF_LEFTDOWN), InjectedInput::mouse(MOUSEEVENTF_LEFTUP)});
}

void DE_MouseClick(InputInjector& in, int Button, int, int) {
  const std::uint32_t down = ButtonFlag(Button, true);
  if (down == 0) return;
  Send(in, {InjectedInput::mouse(down), InjectedInput::mouse(ButtonFlag(Button, false))});
}

TInputHolder::TInputHolder(const QString& PeerId) : FOuter(std::exchange(t_holder, PeerId)) {}
TInputHolder::~TInputHolder() { t_holder = std::move(FOuter); }

QStringList DE_InputHolders() {
  std::lock_guard lock(g_heldMutex);
  QStringList out;
  for (const auto& [id, held] : g_held)
    if (held.holds()) out << id;
  return out;
}

QStringList DE_KeyHolders() {
  std::lock_guard lock(g_heldMutex);
  QStringList out;
  for (const auto& [id, held] : g_held)
    if (!held.keys.empty()) out << id;
  return out;
}

void DE_ReleaseHeldInput(InputInjector& in) {
  std::vector<InjectedInput> inputs;
  {
    std::lock_guard lock(g_heldMutex);
    inputs = Releases(in, HeldByAll(), THeld());
    g_held.clear();
  }
  ShiftPressed = false;
  CtrlPressed = false;
  AltPressed = false;
  Send(in, inputs);
}

void DE_ReleaseHeldInputOf(InputInjector& in, const QString& PeerId) {
  std::vector<InjectedInput> inputs;
  {
    std::lock_guard lock(g_heldMutex);
    const auto it = g_held.find(PeerId);
    if (it == g_held.end()) return;
    const THeld mine = std::move(it->second);
    g_held.erase(it);
    // What another controller holds too stays down.
    inputs = Releases(in, mine, HeldByAll());
  }
  Send(in, inputs);
}
