// The viewer's keyboard and mouse: local input turned into the desktop-event texts the host
// reads, sent on the peer's desktop-event channel.

#include <exception>

#include "QXTCClass.h"
#include "QXTCDesktopEventCodec.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCKeyboardTables.h"
#include "QXTCWinViewer.h"
#include "KeyboardLayout.h"
#include "RTCInterfaces.h"

using namespace corvane::viewer;
namespace ev = corvane::protocol;

namespace {
// Sends of one desktop event give up after this many refused attempts (50 ms apart).
constexpr int kDesktopEventAttempts = 20;

// Any button other than right and middle, side buttons included, goes to the host as Left.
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

// The numbers are Windows virtual-key codes: 16 to 18 are Shift, Ctrl and Alt, 20 is Caps Lock, 91
// and 92 the Windows keys, 144 Num Lock, and 160 to 165 the left and right forms of Shift, Ctrl
// and Alt. KeyDown_ and KeyUp_ skip the character lookup for them.
bool IsModifierOrLock(quint16 vk) {
  return vk == 16 || vk == 17 || vk == 18 || vk == 20 || vk == 91 || vk == 92 || vk == 144 || (vk >= 160 && vk <= 165);
}
}  // namespace

// A layout function in FOptions takes precedence over the platform's own query. A standard
// exception from either is logged and becomes an empty name, so a failed layout lookup does not
// stop the key event being built.
QString TQXTCWinViewer::KeyboardLayoutName() {
  try {
    return FOptions.KeyboardLayout ? FOptions.KeyboardLayout() : corvane::platform::activeKeyboardLayout();
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[KeyboardLayout] EX ") + QString::fromUtf8(e.what()), true, false);
    return QString();
  }
}

// The layout is asked for again on each call, so a layout switch shows in the next event without
// any reset here.
QString TQXTCWinViewer::LayoutCode() { return KeyboardLayoutCodes.value(KeyboardLayoutName()); }

QString TQXTCWinViewer::LayoutKlid() { return klidForXkbLayout(KeyboardLayoutName()); }

bool TQXTCWinViewer::InputGateOpen() { return !FFrames->OnlyViewing() && IsPeerConnected(); }

// The order is Alt, Ctrl, Shift, Win, and it has to match the fields of TEventModifiers because
// they are filled by position. The four flags are loaded one by one, not as one snapshot.
corvane::protocol::TEventModifiers TQXTCWinViewer::Modifiers() const {
  return {_ALTDown.load(), _CTRLDown.load(), _ShiftDown.load(), _WINDown.load()};
}

// The result is false only when the last attempt made with a peer was refused. It starts as true,
// so a call that finds no peer at all also returns true.
bool TQXTCWinViewer::SendDesktopEvent(QByteArray& pack) {
  bool result = true;
  for (int attempt = 0; attempt < kDesktopEventAttempts; ++attempt) {
    // The peer is fetched anew for each attempt, because it can go away during the waits between
    // them.
    auto p = PeerObject();
    if (!p) break;
    if (p->SendDesktopEvent(pack)) {
      result = true;
      break;
    }
    result = false;
    // A failed connection ends the retries at once instead of using up the remaining attempts.
    if (PeerHasFailed(p->GetConnectionStatus())) break;
    // No wait follows the last attempt: 20 refusals mean 19 waits, at most 950 ms of sleeping on
    // top of the sends themselves.
    if (attempt + 1 < kDesktopEventAttempts) FClock->sleepMs(50);
  }
  // The buffer is emptied after success and failure alike, so a caller cannot send the same pack
  // again.
  pack.clear();
  return result;
}

// The text is handed over as UTF-8 to _EventSender, not sent from here. FailLine goes with it;
// SendKeyText leaves it at its default.
void TQXTCWinViewer::PostDesktopEvent(const QString& Text, const QString& FailLine) {
  _EventSender->Post(Text.toUtf8(), FailLine);
}

bool TQXTCWinViewer::FlushDesktopEvents(int TimeoutMs) { return _EventSender->WaitIdle(TimeoutMs); }

// Mouse events take this way too, not just keys.
void TQXTCWinViewer::SendKeyText(const QString& Text) { PostDesktopEvent(Text); }

// The character a key types in the current layout with the modifiers held; with
// RequireRoundTrip only when typing that character takes the same key. A "|" would shift
// the fields of the event and counts as no character.
QString TQXTCWinViewer::CharForKey(quint16 vk, Qt::KeyboardModifiers Shift, bool RequireRoundTrip) {
  const QString klid = LayoutKlid();
  const bool shift = Shift.testFlag(Qt::ShiftModifier);
  // AltGr is recognised by Qt's group-switch modifier; Ctrl and Alt held together do not count as
  // AltGr here.
  const bool altGr = Shift.testFlag(Qt::GroupSwitchModifier);
  const QChar ch = charForVirtualKey(klid, vk, shift, altGr);
  if (ch.isNull()) return QString();
  if (RequireRoundTrip) {
    // A negative result means that no key types the character. Otherwise just the low byte is
    // compared, so 0x0132 matches key 0x32. If key 0x61 gives "1" and "1" maps back to 0x31, the
    // result is empty.
    const int back = virtualKeyForChar(klid, ch);
    if (back < 0 || (back & 0xFF) != (vk & 0xFF)) return QString();
  }
  // A "|" is still returned from here. KeyDown_ and KeyUp_ blank it themselves, and SendLayoutKey
  // gives it a form of its own.
  return QString(ch);
}

void TQXTCWinViewer::KeyDown_(quint16& Key, Qt::KeyboardModifiers Shift) {
  if (!InputGateOpen()) return;
  QString ch = IsModifierOrLock(Key) ? QString() : CharForKey(Key, Shift, true);
  // The event still goes out with its key code; just the character field is left empty.
  if (ch == QLatin1String("|")) ch.clear();
  SendKeyText(ev::EncodeKey(true, Key, ch, LayoutCode()));
}

// The character is worked out again from the modifiers held at release, so it can differ from the
// one sent on the way down. On a US layout, Shift+2 goes down as "@" but comes up as "2" if Shift
// was let go first.
void TQXTCWinViewer::KeyUp_(quint16& Key, Qt::KeyboardModifiers Shift) {
  if (!InputGateOpen()) return;
  QString ch = IsModifierOrLock(Key) ? QString() : CharForKey(Key, Shift, true);
  if (ch == QLatin1String("|")) ch.clear();
  SendKeyText(ev::EncodeKey(false, Key, ch, LayoutCode()));
}

void TQXTCWinViewer::KeyUpEx(quint32 Key) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeKeyUpEx(Key));
}

// The modifiers come from the flags kept by SYS_Key_Action, not from a Qt argument as in KeyDown_.
void TQXTCWinViewer::KeyPress(quint32& Key) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeKeyPressCode(Key, Modifiers(), LayoutCode()));
  // The Win flag is cleared after the event has been built, so it applies to this one press and
  // not to the next. The other three flags stay as they are.
  SYS_Key_Action(TSystemButton::SYB_WIN, false);
}

void TQXTCWinViewer::KeyPress(QChar& Key) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeKeyPressChar(Key, Modifiers(), LayoutCode()));
  SYS_Key_Action(TSystemButton::SYB_WIN, false);
}

// This tells the host but leaves the local flags alone; SYS_Key_Action has to be called as well if
// later events are to carry the modifier.
void TQXTCWinViewer::KeySysDown(TSystemButton SKey) {
  if (!InputGateOpen()) return;
  const QString t = ev::EncodeSystemButton(true, SKey);
  WriteLog(QStringLiteral("[KeySysDown] ") + t, false, false);
  SendKeyText(t);
}

void TQXTCWinViewer::KeySysUp(TSystemButton SKey) {
  if (!InputGateOpen()) return;
  const QString t = ev::EncodeSystemButton(false, SKey);
  WriteLog(QStringLiteral("[KeySysUp] ") + t, false, false);
  SendKeyText(t);
}

void TQXTCWinViewer::SendLayoutKey(bool Down, quint16 Key, Qt::KeyboardModifiers Shift) {
  if (!InputGateOpen()) return;
  // No round trip is asked for, so the character is kept even when another key would normally type
  // it. The tests below run in order: an empty character, then "|", and only then the key code.
  // Code 65 reads as "A" and gives Standard, 187 reads as "»" and gives Special, and 188 reads as
  // "¼", which Qt counts as a number, so it gives Standard.
  const QString ch = CharForKey(Key, Shift, false);
  // The form follows the key code read as a character.
  const auto form = ch.isEmpty()                  ? ev::TLayoutKeyForm::NoChar
                    : ch == QLatin1String("|")    ? ev::TLayoutKeyForm::Pipe
                    : QChar(Key).isLetterOrNumber() ? ev::TLayoutKeyForm::Standard
                                                    : ev::TLayoutKeyForm::Special;
  // The layout goes as the KLID here, where KeyDown_ and KeyPress send LayoutCode.
  SendKeyText(ev::EncodeLayoutKey(form, Down, Key, ch, LayoutKlid()));
}

void TQXTCWinViewer::KeyDownSTD(quint16& Key, Qt::KeyboardModifiers Shift) { SendLayoutKey(true, Key, Shift); }

void TQXTCWinViewer::KeyUpSTD(quint16& Key, Qt::KeyboardModifiers Shift) { SendLayoutKey(false, Key, Shift); }

void TQXTCWinViewer::KeyDownSYS(quint16& Key) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeSystemKey(true, Key, LayoutKlid()));
}

void TQXTCWinViewer::KeyUpSYS(quint16& Key) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeSystemKey(false, Key, LayoutKlid()));
}

// Changes local state only and sends nothing. Buttons other than these four are ignored.
void TQXTCWinViewer::SYS_Key_Action(TSystemButton SKey, bool Down) {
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

void TQXTCWinViewer::Reset_SYS_Key() {
  _ShiftDown.store(false);
  _ALTDown.store(false);
  _CTRLDown.store(false);
  _WINDown.store(false);
}

// The counterpart of Reset_SYS_Key on the host's side: it sends the request and leaves the local
// flags unchanged.
void TQXTCWinViewer::ReleaseKeys(bool rCTRL, bool rALT, bool rShift) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeResetKeys(rCTRL, rALT, rShift));
}

// The characters gather here until SendKeyCodePressed reads them as one decimal number. That
// method does not empty the buffer, so ResetKeyPressedWithAlt must be called before the next
// number starts.
void TQXTCWinViewer::AddCharToKeyPressedWithAlt(QChar Value) {
  std::lock_guard l(FLock);
  _KeysPressedWithAlt.append(Value);
}

int TQXTCWinViewer::CountKeyPressedWithAlt() {
  std::lock_guard l(FLock);
  return int(_KeysPressedWithAlt.size());
}

void TQXTCWinViewer::ResetKeyPressedWithAlt() {
  std::lock_guard l(FLock);
  _KeysPressedWithAlt.clear();
}

void TQXTCWinViewer::SendKeyCodePressed() {
  WriteLog(QStringLiteral("[SendKeyCodePressed] Start "), false, false);
  // The two halves of InputGateOpen are tested separately so that a missing connection gets its
  // own log line.
  if (FFrames->OnlyViewing()) return;
  if (!IsPeerConnected()) {
    WriteLog(QStringLiteral("[SendKeyCodePressed] Peer not connected "), false, false);
  } else {
    QString digits;
    {
      // The digits are copied in a scope of their own, so FLock is already released when the log
      // and KeyPress are called.
      std::lock_guard l(FLock);
      digits = _KeysPressedWithAlt;
    }
    bool ok = false;
    qint64 n = digits.toLongLong(&ok);
    if (!ok) n = -1;
    // One QChar holds 16 bits, so higher bits are dropped. "65" gives "A", and "65601", which is
    // 0x10041, gives "A" as well. "0" and "65536" both leave 0, and nothing is sent.
    const quint16 unit = quint16(n & 0xFFFF);
    if (unit != 0) {
      QChar ch(unit);
      WriteLog(QStringLiteral("[SendKeyCodePressed] KeyCode ") + digits + QStringLiteral(" : ") + ch, false, false);
      KeyPress(ch);
    }
  }
  WriteLog(QStringLiteral("[SendKeyCodePressed] end "), false, false);
}

// ---- mouse -------------------------------------------------------------------------------

void TQXTCWinViewer::SendMouseMove(int X, int Y) {
  if (!InputGateOpen()) return;
  // The host's desktop size is read at the moment of sending and travels with the point.
  SendKeyText(ev::EncodeMouseMove(X, Y, GetDesktopHostWidth(), GetDesktopHostHeight(), Modifiers()));
}

// There is no gate check here; SendMouseDown and SendMouseUp make it before they call.
void TQXTCWinViewer::SendMouseButton(bool Down, Qt::MouseButton Button, int X, int Y) {
  SendKeyText(ev::EncodeMouseButton(Down, ButtonName(Button), X, Y, GetDesktopHostWidth(), GetDesktopHostHeight(),
                                    Modifiers()));
}

void TQXTCWinViewer::SendMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
  if (!InputGateOpen()) return;
  SendMouseButton(true, Button, X, Y);
  // The handler runs after the event has been posted, on the calling thread, and is not called
  // when the gate is closed.
  if (OnMouseClick) OnMouseClick(Button, Shift, X, Y, TActionMouseClick::MC_Down);
}

void TQXTCWinViewer::SendMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
  if (!InputGateOpen()) return;
  SendMouseButton(false, Button, X, Y);
  if (OnMouseClick) OnMouseClick(Button, Shift, X, Y, TActionMouseClick::MC_Up);
}

void TQXTCWinViewer::SendMouseWheel(int X, int Y, int Delta) {
  if (!InputGateOpen()) return;
  SendKeyText(ev::EncodeMouseWheel(X, Y, Delta, GetDesktopHostWidth(), GetDesktopHostHeight(), Modifiers()));
}

void TQXTCWinViewer::SendDoubleClick() {
  if (!PeerObject()) return;
  SendKeyText(ev::EncodeMouseDoubleClick());
}

// The one event in this class that is posted with its own failure line.
void TQXTCWinViewer::TrapMouseClickPath(QPoint pt) {
  if (!PeerObject()) return;
  const QString t = ev::EncodeMouseTrap(pt.x(), pt.y());
  WriteLog(QStringLiteral("[TrapMouseClickPath] DRAGDROP 4 ") + t, false, false);
  PostDesktopEvent(t, QStringLiteral("[TrapMouseClickPath] pack not sende  "));
}

// ---- key combinations, device buttons, text ----------------------------------------------

#define CORVANE_SPECIAL_KEY(Name, Text) \
  void TQXTCWinViewer::Name() {          \
    if (!PeerObject()) return;           \
    SendKeyText(Text);                   \
  }

// Each use defines a whole member function. The text is an expression inside that body, so it is
// encoded on every call, and only once a peer was found.
CORVANE_SPECIAL_KEY(SendCtrlAltCanc, ev::EncodeSpecialKey(ev::TSpecialKeyName::CtrlAltDel))
CORVANE_SPECIAL_KEY(SendLockDesktop, ev::EncodeSpecialKey(ev::TSpecialKeyName::Lock))
CORVANE_SPECIAL_KEY(SendViewDesktop, ev::EncodeSpecialKey(ev::TSpecialKeyName::ShowDesktop))
CORVANE_SPECIAL_KEY(SendWinTab, ev::EncodeSpecialKey(ev::TSpecialKeyName::WinTab))
CORVANE_SPECIAL_KEY(SendReleaseAllSpecialKey, ev::EncodeReleaseSpecialKeys())

void TQXTCWinViewer::AndroidButton(void (IDesktopControl::*Op)(const TPeerRef&)) {
  if (DeviceKind() != QLatin1String("ADR")) return;
  // Smart pointers have no ->* of their own, hence the raw pointer; dc stays in scope until the
  // call returns.
  if (auto dc = GetDesktopControl()) (dc.get()->*Op)(GetPeer());
}

void TQXTCWinViewer::SendRotateScreenToDevice() { AndroidButton(&IDesktopControl::SendRotateScreen); }
void TQXTCWinViewer::SendLockToDevice() { AndroidButton(&IDesktopControl::SendLockToDevice); }
void TQXTCWinViewer::SendBackToDevice() { AndroidButton(&IDesktopControl::SendBackToDevice); }
void TQXTCWinViewer::SendRecentsToDevice() { AndroidButton(&IDesktopControl::SendRecentsToDevice); }
void TQXTCWinViewer::SendVolumeUpToDevice() { AndroidButton(&IDesktopControl::SendVolumeUpToDevice); }
void TQXTCWinViewer::SendVolumeDownToDevice() { AndroidButton(&IDesktopControl::SendVolumeDownToDevice); }
void TQXTCWinViewer::SendPowerToDevice() { AndroidButton(&IDesktopControl::SendPowerToDevice); }
void TQXTCWinViewer::SendSettingsToDevice() { AndroidButton(&IDesktopControl::SendSettingsToDevice); }
void TQXTCWinViewer::SendHomeToDevice() { AndroidButton(&IDesktopControl::SendHomeToDevice); }

// Goes through the desktop control rather than the event queue, and returns false when there is
// none.
bool TQXTCWinViewer::SendSimulateInput(const QString& value) {
  auto dc = GetDesktopControl();
  return dc ? dc->SendSimulateInput(GetID(), value, LayoutCode()) : false;
}

void TQXTCWinViewer::SendChatMessage(const QString& msg) {
  auto p = PeerObject();
  if (!p) {
    WriteLog(QStringLiteral("[SendChatMessage] Peer not found"), false, false);
    return;
  }
  try {
    // Sent directly on the caller's thread, not through _EventSender. A standard exception ends in
    // the log, so the caller does not learn that the message failed.
    p->SendChatMessage(msg.toUtf8());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendChatMessage] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}
