/*
 * Turns local key, mouse and button input into event texts and passes them to the host. Key and
 * mouse methods encode their text through the protocol functions, then SendKeyText and
 * PostDesktopEvent queue it on the sender, whose worker calls back into SendDesktopEvent for the
 * actual delivery with retries. Device buttons, simulated input and chat bypass that queue and
 * call the desktop control or the peer directly. The modifier flags are shared state:
 * SYS_Key_Action and Reset_SYS_Key change them locally, and Modifiers copies them into mouse and
 * key-press events when these are encoded, not when they are sent.
 */
#include "QXTCViewerInput.h"

#include <exception>

#include "QXTCClass.h"
#include "QXTCDesktopEventCodec.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCKeyboardTables.h"
#include "RTCInterfaces.h"

using namespace corvane::viewer;
namespace ev = corvane::protocol;

namespace {
// Sends of one desktop event give up after this many refused attempts (50 ms apart).
constexpr int kDesktopEventAttempts = 20;

// A button without a case of its own, such as a side button, goes out as the left one.
ev::TMouseButtonName ButtonName(Qt::MouseButton b) {
  switch (b) {
    case Qt::RightButton:
      return ev::TMouseButtonName::Right;
    case Qt::MiddleButton:
      return ev::TMouseButtonName::Middle;
    default:
      return ev::TMouseButtonName::Left;
  }
}

// SendKey gives these keys an empty character, whatever text came with them. 17 and 18 are the
// Ctrl and Alt codes that KeyPressEvent sends for AltGr.
bool IsModifierOrLock(quint16 vk) {
  return vk == 16 || vk == 17 || vk == 18 || vk == 20 || vk == 91 || vk == 92 || vk == 144 || (vk >= 160 && vk <= 165);
}
}  // namespace

TViewerInput::TViewerInput(std::unique_ptr<IViewerInputHost> Host, std::shared_ptr<corvane::platform::Clock> Clock,
                           std::function<QString(int Group)> KeyboardLayout)
    : FHost(std::move(Host)), FClock(std::move(Clock)), FKeyboardLayout(std::move(KeyboardLayout)) {
  // The test reads the member, because the parameter has already been moved from. The display's
  // layouts are watched only when the caller supplied no layout function.
  if (!FKeyboardLayout) FLayouts = corvane::platform::KeyboardLayoutWatch::ofDisplay();
  // Created last in the constructor: the callbacks capture this and use FHost, which must be set
  // before the worker can call them.
  _EventSender = std::make_unique<TDesktopEventSender>(
      [this](QByteArray& pack) { return SendDesktopEvent(pack); },
      [this] {
        // A missing peer does not count as failed here; only a peer that exists and is closed,
        // disconnected or failed does.
        const auto p = FHost->PeerObject();
        return p && PeerHasFailed(p->GetConnectionStatus());
      },
      [this](const QString& line) { FHost->WriteLog(line, false, false); });
}

// Stopping here joins the worker while FHost and FClock, which its callbacks use, still exist.
TViewerInput::~TViewerInput() { StopEvents(); }

void TViewerInput::StopEvents() { _EventSender->Stop(); }

// An injected layout function takes precedence and receives a negative group unchanged. A
// std::exception from either source is logged as an error and becomes an empty name, so a layout
// problem does not stop the key from being processed.
QString TViewerInput::KeyboardLayoutName(int Group) {
  try {
    if (FKeyboardLayout) return FKeyboardLayout(Group);
    if (!FLayouts) return QString();
    return Group < 0 ? FLayouts->activeLayout() : FLayouts->layoutOfGroup(Group);
  } catch (const std::exception& e) {
    FHost->WriteLog(QStringLiteral("[KeyboardLayout] EX ") + QString::fromUtf8(e.what()), true, false);
    return QString();
  }
}

QString TViewerInput::LayoutCode() { return KeyboardLayoutCodes.value(KeyboardLayoutName()); }

QString TViewerInput::LayoutKlid() { return klidForXkbLayout(KeyboardLayoutName()); }

bool TViewerInput::InputGateOpen() { return !FHost->OnlyViewing() && FHost->IsPeerConnected(); }

// The values are matched by position: Alt, Ctrl, Shift, Win. Reordering the fields of
// TEventModifiers would silently swap modifiers. The four loads are separate, so a concurrent
// change may show up in only some of them.
corvane::protocol::TEventModifiers TViewerInput::Modifiers() const {
  return {_ALTDown.load(), _CTRLDown.load(), _ShiftDown.load(), _WINDown.load()};
}

bool TViewerInput::SendDesktopEvent(QByteArray& pack) {
  // Stays true when there is no peer on the first attempt. Once an attempt has been refused it is
  // false, and it remains so if the peer then disappears.
  bool result = true;
  for (int attempt = 0; attempt < kDesktopEventAttempts; ++attempt) {
    // Fetched anew for each attempt, so a peer replaced during the pause is picked up; the shared
    // pointer keeps it alive through the call.
    auto p = FHost->PeerObject();
    if (!p) break;
    if (p->SendDesktopEvent(pack)) {
      result = true;
      break;
    }
    result = false;
    if (PeerHasFailed(p->GetConnectionStatus())) break;
    // No pause follows the last attempt: 20 refusals cost 19 pauses, 950 ms in all, spent on the
    // calling thread.
    if (attempt + 1 < kDesktopEventAttempts) FClock->sleepMs(50);
  }
  // Emptied on success and failure alike, so a caller that wants to send the same event again
  // needs its own copy.
  pack.clear();
  return result;
}

// Returns once the UTF-8 text is handed to the sender; a refusal by the peer is therefore not
// visible to the caller.
void TViewerInput::PostDesktopEvent(const QString& Text, const QString& FailLine) {
  _EventSender->Post(Text.toUtf8(), FailLine);
}

bool TViewerInput::FlushDesktopEvents(int TimeoutMs) { return _EventSender->WaitIdle(TimeoutMs); }

void TViewerInput::SendKeyText(const QString& Text) { PostDesktopEvent(Text); }

// The character a key types in the current layout with the modifiers held; with
// RequireRoundTrip only when typing that character takes the same key. A "|" would shift
// the fields of the event and counts as no character.
QString TViewerInput::CharForKey(quint16 vk, Qt::KeyboardModifiers Shift, bool RequireRoundTrip,
                                 const QString& Layout) {
  const QString klid = klidForXkbLayout(Layout);
  const bool shift = Shift.testFlag(Qt::ShiftModifier);
  const bool altGr = Shift.testFlag(Qt::GroupSwitchModifier);
  const QChar ch = charForVirtualKey(klid, vk, shift, altGr);
  if (ch.isNull()) return QString();
  if (RequireRoundTrip) {
    const int back = virtualKeyForChar(klid, ch);
    // The negative result must be ruled out first, since -1 masked to its low byte would pass for
    // key 255. Only the low bytes are compared, so a result of 0x141 still matches key 0x41.
    if (back < 0 || (back & 0xFF) != (vk & 0xFF)) return QString();
  }
  return QString(ch);
}

// The character of a key event: the system's translation when there is one, else the table's.
// The translation counts when it is one character that a host can type: a printable one, or
// the control character of a letter on that letter's key (Ctrl+C); a "|" would shift the
// fields of the event and counts as no character.
QString TViewerInput::KeyChar(quint16 vk, Qt::KeyboardModifiers Shift, const std::optional<QString>& Translated,
                              const QString& Layout) {
  // No translation and an empty translation differ: only the former falls back to the layout's
  // table. An empty string fails the size test below and yields no character, which is what
  // KeyPressEvent relies on for AltGr.
  if (!Translated) {
    const QString ch = CharForKey(vk, Shift, true, Layout);
    return ch == QLatin1String("|") ? QString() : ch;
  }
  if (Translated->size() != 1) return QString();
  const char16_t c = Translated->at(0).unicode();
  const bool printable = c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0) && !QChar::isSurrogate(c);
  // Ctrl+C arrives as 3 and passes on key 67, because 65 + 3 - 1 = 67; on another key it is
  // refused. Codes 8, 9, 10 and 13 are left out because Backspace, Tab, line feed and Enter
  // produce them too, so Ctrl+H, for example, goes as a key without a character.
  const bool controlOfLetter = c >= 1 && c <= 26 && c != 8 && c != 9 && c != 10 && c != 13 && vk == u'A' + c - 1;
  if ((!printable && !controlOfLetter) || c == u'|') return QString();
  return *Translated;
}

// The key code goes out even when no character was found. The layout code is taken from the same
// Layout as the character, so the two agree even if the active layout changes meanwhile.
void TViewerInput::SendKey(bool Down, quint16 Key, Qt::KeyboardModifiers Shift,
                           const std::optional<QString>& Translated, const QString& Layout) {
  if (!InputGateOpen()) return;
  const QString ch = IsModifierOrLock(Key) ? QString() : KeyChar(Key, Shift, Translated, Layout);
  SendKeyText(ev::EncodeKey(Down, Key, ch, KeyboardLayoutCodes.value(Layout)));
}

void TViewerInput::KeyDown_(quint16& Key, Qt::KeyboardModifiers Shift, const std::optional<QString>& Translated) {
  SendKey(true, Key, Shift, Translated, KeyboardLayoutName());
}

// Uses the layout active at the release, which may differ from that of the press. KeyEvent avoids
// this by calling SendKey with the layout it stored.
void TViewerInput::KeyUp_(quint16& Key, Qt::KeyboardModifiers Shift, const std::optional<QString>& Translated) {
  SendKey(false, Key, Shift, Translated, KeyboardLayoutName());
}

void TViewerInput::KeyUpEx(quint32 Key) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeKeyUpEx(Key));
}

// A bar is dropped here because it separates the fields of an event; TypeChar sends it through
// KeyPress instead.
void TViewerInput::CharKeyDown(QChar Ch) {
  if (!InputGateOpen() || Ch == QLatin1Char('|')) return;
  SendKeyText(ev::EncodeCharKey(true, Ch, 0));
}

void TViewerInput::CharKeyUp(QChar Ch) {
  if (!InputGateOpen() || Ch == QLatin1Char('|')) return;
  SendKeyText(ev::EncodeCharKey(false, Ch, 0));
}

void TViewerInput::KeyPress(quint32& Key) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeKeyPressCode(Key, Modifiers(), LayoutCode()));
  // Clears the local Win flag after encoding, so this event still carries Win but the following
  // ones do not. Nothing is sent for the change itself.
  SYS_Key_Action(TSystemButton::SYB_WIN, false);
}

void TViewerInput::KeyPress(QChar& Key) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeKeyPressChar(Key, Modifiers(), LayoutCode()));
  SYS_Key_Action(TSystemButton::SYB_WIN, false);
}

// Sends the button without touching the local modifier flags; a caller that wants later events to
// carry it must also call SYS_Key_Action.
void TViewerInput::KeySysDown(TSystemButton SKey) {
  if (!InputGateOpen()) return;
  const QString t = ev::EncodeSystemButton(true, SKey);
  FHost->WriteLog(QStringLiteral("[KeySysDown] ") + t, false, false);
  SendKeyText(t);
}

void TViewerInput::KeySysUp(TSystemButton SKey) {
  if (!InputGateOpen()) return;
  const QString t = ev::EncodeSystemButton(false, SKey);
  FHost->WriteLog(QStringLiteral("[KeySysUp] ") + t, false, false);
  SendKeyText(t);
}

void TViewerInput::SendLayoutKey(bool Down, quint16 Key, Qt::KeyboardModifiers Shift) {
  if (!InputGateOpen()) return;
  // No round trip is required, so the character is kept even when the layout's table finds it on
  // another key.
  const QString ch = CharForKey(Key, Shift, false, KeyboardLayoutName());
  // The form follows the key code read as a character.
  const auto form = ch.isEmpty()                  ? ev::TLayoutKeyForm::NoChar
                    : ch == QLatin1String("|")    ? ev::TLayoutKeyForm::Pipe
                    : QChar(Key).isLetterOrNumber() ? ev::TLayoutKeyForm::Standard
                                                    : ev::TLayoutKeyForm::Special;
  SendKeyText(ev::EncodeLayoutKey(form, Down, Key, ch, LayoutKlid()));
}

void TViewerInput::KeyDownSTD(quint16& Key, Qt::KeyboardModifiers Shift) { SendLayoutKey(true, Key, Shift); }

void TViewerInput::KeyUpSTD(quint16& Key, Qt::KeyboardModifiers Shift) { SendLayoutKey(false, Key, Shift); }

void TViewerInput::KeyDownSYS(quint16& Key) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeSystemKey(true, Key, LayoutKlid()));
}

void TViewerInput::KeyUpSYS(quint16& Key) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeSystemKey(false, Key, LayoutKlid()));
}

// Only updates the flags that Modifiers reads; a button without a case leaves them unchanged.
void TViewerInput::SYS_Key_Action(TSystemButton SKey, bool Down) {
  switch (SKey) {
    case TSystemButton::SYB_SHIFT:
      _ShiftDown.store(Down);
      break;
    case TSystemButton::SYB_ALT:
      _ALTDown.store(Down);
      break;
    case TSystemButton::SYB_CTRL:
      _CTRLDown.store(Down);
      break;
    case TSystemButton::SYB_WIN:
      _WINDown.store(Down);
      break;
  }
}

// Local counterpart of ReleaseKeys: this one clears the flags and sends nothing, while ReleaseKeys
// sends an event and leaves the flags alone.
void TViewerInput::Reset_SYS_Key() {
  _ShiftDown.store(false);
  _ALTDown.store(false);
  _CTRLDown.store(false);
  _WINDown.store(false);
}

void TViewerInput::SetCapsLockActive(bool Value) {
  if (Value != _CapsLockActive.load()) {
    // Raised before the new state is stored, so a thread that sees the new state also finds the
    // change marked, unless it was cleared since. It stays raised until
    // SetStatusCapsLockChanged(false).
    _StatusCapsLockChanged.store(true);
    _CapsLockActive.store(Value);
  }
}

void TViewerInput::ReleaseKeys(bool rCTRL, bool rALT, bool rShift) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeResetKeys(rCTRL, rALT, rShift));
}

void TViewerInput::AddCharToKeyPressedWithAlt(QChar Value) {
  std::lock_guard l(FLock);
  _KeysPressedWithAlt.append(Value);
}

int TViewerInput::CountKeyPressedWithAlt() {
  std::lock_guard l(FLock);
  return int(_KeysPressedWithAlt.size());
}

void TViewerInput::ResetKeyPressedWithAlt() {
  std::lock_guard l(FLock);
  _KeysPressedWithAlt.clear();
}

void TViewerInput::SendKeyCodePressed() {
  FHost->WriteLog(QStringLiteral("[SendKeyCodePressed] Start "), false, false);
  if (FHost->OnlyViewing()) return;
  if (!FHost->IsPeerConnected()) {
    FHost->WriteLog(QStringLiteral("[SendKeyCodePressed] Peer not connected "), false, false);
  } else {
    QString digits;
    {
      // Copied under the lock and used after it is released, so logging and sending do not hold up
      // threads that add digits. The digits are not cleared here; that takes
      // ResetKeyPressedWithAlt.
      std::lock_guard l(FLock);
      digits = _KeysPressedWithAlt;
    }
    bool ok = false;
    qint64 n = digits.toLongLong(&ok);
    if (!ok) n = -1;
    // Only the low 16 bits make the character: 0233 gives 233, 65601 gives 65, and 65536 gives 0,
    // which is not sent.
    const quint16 unit = quint16(n & 0xFFFF);
    if (unit != 0) {
      QChar ch(unit);
      FHost->WriteLog(QStringLiteral("[SendKeyCodePressed] KeyCode ") + digits + QStringLiteral(" : ") + ch, false, false);
      KeyPress(ch);
    }
  }
  FHost->WriteLog(QStringLiteral("[SendKeyCodePressed] end "), false, false);
}

// ---- mouse -------------------------------------------------------------------------------

void TViewerInput::SendMouseMove(int X, int Y) {
  if (!InputGateOpen()) return;
  // The desktop size travels with the coordinates and is read at encoding time; before the first
  // frame it is 0 by 0 and is passed on as such.
  SendKeyText(ev::EncodeMouseMove(X, Y, FHost->DesktopWidth(), FHost->DesktopHeight(), Modifiers()));
}

// Does not check the input gate itself; SendMouseDown and SendMouseUp do so before calling.
void TViewerInput::SendMouseButton(bool Down, Qt::MouseButton Button, int X, int Y) {
  SendKeyText(ev::EncodeMouseButton(Down, ButtonName(Button), X, Y, FHost->DesktopWidth(), FHost->DesktopHeight(),
                                    Modifiers()));
}

void TViewerInput::SendMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
  if (!InputGateOpen()) return;
  SendMouseButton(true, Button, X, Y);
  // Runs on the calling thread once the event is queued, which may be before the host receives it.
  // A closed gate suppresses the callback as well.
  if (OnMouseClick) OnMouseClick(Button, Shift, X, Y, TActionMouseClick::MC_Down);
}

void TViewerInput::SendMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
  if (!InputGateOpen()) return;
  SendMouseButton(false, Button, X, Y);
  if (OnMouseClick) OnMouseClick(Button, Shift, X, Y, TActionMouseClick::MC_Up);
}

void TViewerInput::SendMouseWheel(int X, int Y, int Delta) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeMouseWheel(X, Y, Delta, FHost->DesktopWidth(), FHost->DesktopHeight(), Modifiers()));
}

void TViewerInput::SendDoubleClick() {
  if (!FHost->PeerObject()) return;
  SendKeyText(ev::EncodeMouseDoubleClick());
}

void TViewerInput::TrapMouseClickPath(QPoint pt) {
  if (!FHost->PeerObject()) return;
  const QString t = ev::EncodeMouseTrap(pt.x(), pt.y());
  FHost->WriteLog(QStringLiteral("[TrapMouseClickPath] DRAGDROP 4 ") + t, false, false);
  // Posted directly rather than through SendKeyText, which has no way to pass a failure line.
  PostDesktopEvent(t, QStringLiteral("[TrapMouseClickPath] pack not sende  "));
}

// ---- key combinations, device buttons, text ----------------------------------------------

#define CORVANE_SPECIAL_KEY(Name, Text)  \
  void TViewerInput::Name() {             \
    if (!FHost->PeerObject()) return;     \
    SendKeyText(Text);                    \
  }

// The macro's second argument is an expression placed after the peer check, so the text is encoded
// only when a peer exists.
CORVANE_SPECIAL_KEY(SendCtrlAltCanc, ev::EncodeSpecialKey(ev::TSpecialKeyName::CtrlAltDel))
CORVANE_SPECIAL_KEY(SendLockDesktop, ev::EncodeSpecialKey(ev::TSpecialKeyName::Lock))
CORVANE_SPECIAL_KEY(SendViewDesktop, ev::EncodeSpecialKey(ev::TSpecialKeyName::ShowDesktop))
CORVANE_SPECIAL_KEY(SendWinTab, ev::EncodeSpecialKey(ev::TSpecialKeyName::WinTab))
CORVANE_SPECIAL_KEY(SendReleaseAllSpecialKey, ev::EncodeReleaseSpecialKeys())

void TViewerInput::AndroidButton(void (IDesktopControl::*Op)(const TPeerRef&)) {
  if (FHost->DeviceKind() != QLatin1String("ADR")) return;
  // The call goes straight to the desktop control on the calling thread, so it has no fixed order
  // relative to queued events and FlushDesktopEvents does not cover it. Without a control nothing
  // happens. The raw pointer is needed because shared_ptr has no member-pointer operator.
  if (auto dc = FHost->GetDesktopControl()) (dc.get()->*Op)(FHost->GetPeer());
}

void TViewerInput::SendRotateScreenToDevice() { AndroidButton(&IDesktopControl::SendRotateScreen); }
void TViewerInput::SendLockToDevice() { AndroidButton(&IDesktopControl::SendLockToDevice); }
void TViewerInput::SendBackToDevice() { AndroidButton(&IDesktopControl::SendBackToDevice); }
void TViewerInput::SendRecentsToDevice() { AndroidButton(&IDesktopControl::SendRecentsToDevice); }
void TViewerInput::SendVolumeUpToDevice() { AndroidButton(&IDesktopControl::SendVolumeUpToDevice); }
void TViewerInput::SendVolumeDownToDevice() { AndroidButton(&IDesktopControl::SendVolumeDownToDevice); }
void TViewerInput::SendPowerToDevice() { AndroidButton(&IDesktopControl::SendPowerToDevice); }
void TViewerInput::SendSettingsToDevice() { AndroidButton(&IDesktopControl::SendSettingsToDevice); }
void TViewerInput::SendHomeToDevice() { AndroidButton(&IDesktopControl::SendHomeToDevice); }

// Addresses the host by its id instead of using the event queue. False also stands for a missing
// desktop control.
bool TViewerInput::SendSimulateInput(const QString& value) {
  auto dc = FHost->GetDesktopControl();
  return dc ? dc->SendSimulateInput(FHost->GetID(), value, LayoutCode()) : false;
}

void TViewerInput::SendChatMessage(const QString& msg) {
  auto p = FHost->PeerObject();
  if (!p) {
    FHost->WriteLog(QStringLiteral("[SendChatMessage] Peer not found"), false, false);
    return;
  }
  // Chat is sent at once, without queue or retries. A std::exception ends in the log, so the
  // caller gets no sign of the failure.
  try {
    p->SendChatMessage(msg.toUtf8());
  } catch (const std::exception& e) {
    FHost->WriteLog(QStringLiteral("[SendChatMessage] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}
