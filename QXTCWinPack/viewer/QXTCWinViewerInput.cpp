// The viewer's keyboard and mouse: local input turned into the desktop-event texts the host
// reads, sent on the peer's desktop-event channel.

#include <exception>

#include "QXTCClass.h"
#include "QXTCGlobalFunctions.h"
#include "QXTCKeyboardTables.h"
#include "QXTCWinViewer.h"
#include "KeyboardLayout.h"
#include "RTCInterfaces.h"

using namespace corvane::viewer;

namespace {
// Sends of one desktop event give up after this many refused attempts (50 ms apart).
constexpr int kDesktopEventAttempts = 20;

QString Digit(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

QString ButtonName(Qt::MouseButton b) {
  switch (b) {
    case Qt::RightButton:
      return QStringLiteral("Right");
    case Qt::MiddleButton:
      return QStringLiteral("Middle");
    default:
      return QStringLiteral("Left");
  }
}

bool IsModifierOrLock(quint16 vk) {
  return vk == 16 || vk == 17 || vk == 18 || vk == 20 || vk == 91 || vk == 92 || vk == 144 || (vk >= 160 && vk <= 165);
}
}  // namespace

QString TQXTCWinViewer::KeyboardLayoutName() {
  try {
    return FOptions.KeyboardLayout ? FOptions.KeyboardLayout() : corvane::platform::activeKeyboardLayout();
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[KeyboardLayout] EX ") + QString::fromUtf8(e.what()), true, false);
    return QString();
  }
}

QString TQXTCWinViewer::LayoutCode() { return KeyboardLayoutCodes.value(KeyboardLayoutName()); }

QString TQXTCWinViewer::LayoutKlid() { return klidForXkbLayout(KeyboardLayoutName()); }

bool TQXTCWinViewer::InputGateOpen() { return !OnlyViewing() && IsPeerConnected(); }

QString TQXTCWinViewer::ModifierDigits() {
  return QStringLiteral("|") + Digit(_ALTDown.load()) + QStringLiteral("|") + Digit(_CTRLDown.load()) +
         QStringLiteral("|") + Digit(_ShiftDown.load());
}

bool TQXTCWinViewer::SendDesktopEvent(QByteArray& pack) {
  bool result = true;
  try {
    for (int attempt = 0; attempt < kDesktopEventAttempts; ++attempt) {
      auto p = PeerObject();
      if (!p) break;
      if (p->SendDesktopEvent(pack)) {
        result = true;
        break;
      }
      result = false;
      const auto s = p->GetConnectionStatus();
      if (s == TPeerConnectionStatus::pcCLOSED || s == TPeerConnectionStatus::pcDISCONNECTED ||
          s == TPeerConnectionStatus::pcFAILED)
        break;
      if (attempt + 1 < kDesktopEventAttempts) FClock->sleepMs(50);
    }
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendDesktopEvent]: EX") + QString::fromUtf8(e.what()), false, false);
    result = false;
  }
  pack.clear();
  return result;
}

void TQXTCWinViewer::SendKeyText(const QString& Text) {
  QByteArray pack = Text.toUtf8();
  SendDesktopEvent(pack);
}

// The character a key types in the current layout with the modifiers held; with
// RequireRoundTrip only when typing that character takes the same key. A "|" would shift
// the fields of the event and counts as no character.
QString TQXTCWinViewer::CharForKey(quint16 vk, Qt::KeyboardModifiers Shift, bool RequireRoundTrip) {
  const QString klid = LayoutKlid();
  const bool shift = Shift.testFlag(Qt::ShiftModifier);
  const bool altGr = Shift.testFlag(Qt::GroupSwitchModifier);
  const QChar ch = charForVirtualKey(klid, vk, shift, altGr);
  if (ch.isNull()) return QString();
  if (RequireRoundTrip) {
    const int back = virtualKeyForChar(klid, ch);
    if (back < 0 || (back & 0xFF) != (vk & 0xFF)) return QString();
  }
  return QString(ch);
}

void TQXTCWinViewer::KeyDown_(quint16& Key, Qt::KeyboardModifiers Shift) {
  if (!InputGateOpen()) return;
  QString ch = IsModifierOrLock(Key) ? QString() : CharForKey(Key, Shift, true);
  if (ch == QLatin1String("|")) ch.clear();
  SendKeyText(QStringLiteral("|Key|Down|") + QString::number(Key) + QStringLiteral("|") + ch + QStringLiteral("|") +
              LayoutCode() + QStringLiteral("|"));
}

void TQXTCWinViewer::KeyUp_(quint16& Key, Qt::KeyboardModifiers Shift) {
  if (!InputGateOpen()) return;
  QString ch = IsModifierOrLock(Key) ? QString() : CharForKey(Key, Shift, true);
  if (ch == QLatin1String("|")) ch.clear();
  SendKeyText(QStringLiteral("|Key|Up|") + QString::number(Key) + QStringLiteral("|") + ch + QStringLiteral("|") +
              LayoutCode() + QStringLiteral("|"));
}

void TQXTCWinViewer::KeyUpEx(quint32 Key) {
  if (!InputGateOpen()) return;
  SendKeyText(QStringLiteral("|Key|UpEx|") + QString::number(Key) + QStringLiteral("||"));
}

void TQXTCWinViewer::KeyPress(quint32& Key) {
  if (!InputGateOpen()) return;
  SendKeyText(QStringLiteral("|Key|PressUI|") + QString::number(Key) + QStringLiteral("|") + Digit(_WINDown.load()) +
              QStringLiteral("|") + Digit(_ALTDown.load()) + QStringLiteral("|") + Digit(_CTRLDown.load()) +
              QStringLiteral("|") + Digit(_ShiftDown.load()) + QStringLiteral("|") + LayoutCode());
  SYS_Key_Action(TSystemButton::SYB_WIN, false);
}

void TQXTCWinViewer::KeyPress(QChar& Key) {
  if (!InputGateOpen()) return;
  if (Key == QLatin1Char('|')) {
    SendKeyText(QStringLiteral("|Key|PressS|") + Key);
  } else {
    SendKeyText(QStringLiteral("|Key|PressU|") + Key + Digit(_WINDown.load()) + Digit(_ALTDown.load()) +
                Digit(_CTRLDown.load()) + Digit(_ShiftDown.load()) + LayoutCode());
  }
  SYS_Key_Action(TSystemButton::SYB_WIN, false);
}

namespace {
QString SysButtonName(TSystemButton b) {
  switch (b) {
    case TSystemButton::SYB_SHIFT:
      return QStringLiteral("SHIF");
    case TSystemButton::SYB_ALT:
      return QStringLiteral("ALT");
    case TSystemButton::SYB_CTRL:
      return QStringLiteral("CTRL");
    case TSystemButton::SYB_WIN:
      return QStringLiteral("WIN");
  }
  return QString();
}
}  // namespace

void TQXTCWinViewer::KeySysDown(TSystemButton SKey) {
  if (!InputGateOpen()) return;
  const QString t = QStringLiteral("|Key|DWSB|") + SysButtonName(SKey) + QStringLiteral("|");
  WriteLog(QStringLiteral("[KeySysDown] ") + t, false, false);
  SendKeyText(t);
}

void TQXTCWinViewer::KeySysUp(TSystemButton SKey) {
  if (!InputGateOpen()) return;
  const QString t = QStringLiteral("|Key|UPSB|") + SysButtonName(SKey) + QStringLiteral("|");
  WriteLog(QStringLiteral("[KeySysUp] ") + t, false, false);
  SendKeyText(t);
}

void TQXTCWinViewer::KeyDownSTD(quint16& Key, Qt::KeyboardModifiers Shift) {
  if (!InputGateOpen()) return;
  const QString ch = CharForKey(Key, Shift, false);
  const QString klid = LayoutKlid();
  const QString vk = QString::number(Key);
  if (ch.isEmpty())
    SendKeyText(QStringLiteral("|KeyLNG|Down|") + vk + QStringLiteral("|") + klid);
  else if (ch == QLatin1String("|"))
    SendKeyText(QStringLiteral("|PipeDown|") + vk + QStringLiteral("|") + klid);
  else if (QChar(Key).isLetterOrNumber())
    SendKeyText(QStringLiteral("|KeySTD|Down|") + vk + QStringLiteral("|") + ch + QStringLiteral("|") + klid);
  else
    SendKeyText(QStringLiteral("|KeySPE|Down|") + vk + QStringLiteral("|") + ch + QStringLiteral("|") + klid);
}

void TQXTCWinViewer::KeyUpSTD(quint16& Key, Qt::KeyboardModifiers Shift) {
  if (!InputGateOpen()) return;
  const QString ch = CharForKey(Key, Shift, false);
  const QString klid = LayoutKlid();
  const QString vk = QString::number(Key);
  if (ch.isEmpty())
    SendKeyText(QStringLiteral("|KeyLNG|Up|") + vk + QStringLiteral("|") + klid);
  else if (ch == QLatin1String("|"))
    SendKeyText(QStringLiteral("|PipeUp|") + vk + QStringLiteral("|") + klid);
  else if (QChar(Key).isLetterOrNumber())
    SendKeyText(QStringLiteral("|KeySTD|Up|") + vk + QStringLiteral("|") + ch + QStringLiteral("|") + klid);
  else
    SendKeyText(QStringLiteral("|KeySPE|Up|") + vk + QStringLiteral("|") + ch + QStringLiteral("|") + klid);
}

void TQXTCWinViewer::KeyDownSYS(quint16& Key) {
  if (!InputGateOpen()) return;
  SendKeyText(QStringLiteral("|KeySYS|Down|") + QString::number(Key) + QStringLiteral("|") + LayoutKlid());
}

void TQXTCWinViewer::KeyUpSYS(quint16& Key) {
  if (!InputGateOpen()) return;
  SendKeyText(QStringLiteral("|KeySYS|Up|") + QString::number(Key) + QStringLiteral("|") + LayoutKlid());
}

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

void TQXTCWinViewer::ReleaseKeys(bool rCTRL, bool rALT, bool rShift) {
  if (!InputGateOpen()) return;
  auto f = [](bool release) { return release ? QStringLiteral("0|") : QStringLiteral("1|"); };
  SendKeyText(QStringLiteral("|ResetKey|") + f(rCTRL) + f(rALT) + f(rShift));
}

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
  if (OnlyViewing()) return;
  if (!IsPeerConnected()) {
    WriteLog(QStringLiteral("[SendKeyCodePressed] Peer not connected "), false, false);
  } else {
    try {
      QString digits;
      {
        std::lock_guard l(FLock);
        digits = _KeysPressedWithAlt;
      }
      bool ok = false;
      qint64 n = digits.toLongLong(&ok);
      if (!ok) n = -1;
      const quint16 unit = quint16(n & 0xFFFF);
      if (unit != 0) {
        QChar ch(unit);
        WriteLog(QStringLiteral("[SendKeyCodePressed] KeyCode ") + digits + QStringLiteral(" : ") + ch, false, false);
        KeyPress(ch);
      }
    } catch (const std::exception& e) {
      WriteLog(QStringLiteral("[SendKeyCodePressed] EX") + QString::fromUtf8(e.what()), false, false);
    }
  }
  WriteLog(QStringLiteral("[SendKeyCodePressed] end "), false, false);
}

// ---- mouse -------------------------------------------------------------------------------

void TQXTCWinViewer::SendMouseMove(int X, int Y) {
  if (!InputGateOpen()) return;
  SendKeyText(QStringLiteral("|Mouse|Move|%1|%2|%3|%4").arg(X).arg(Y).arg(GetDesktopHostWidth()).arg(GetDesktopHostHeight()) +
              ModifierDigits());
}

void TQXTCWinViewer::SendMouseButton(const char* Kind, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X,
                                     int Y) {
  SendKeyText(QStringLiteral("|Mouse|") + QLatin1String(Kind) +
              QStringLiteral("|%1|%2|").arg(X).arg(Y) + ButtonName(Button) +
              QStringLiteral("|%1|%2").arg(GetDesktopHostWidth()).arg(GetDesktopHostHeight()) + ModifierDigits());
}

void TQXTCWinViewer::SendMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
  if (!InputGateOpen()) return;
  SendMouseButton("Down", Button, Shift, X, Y);
  if (OnMouseClick) OnMouseClick(Button, Shift, X, Y, TActionMouseClick::MC_Down);
}

void TQXTCWinViewer::SendMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
  if (!InputGateOpen()) return;
  SendMouseButton("Up", Button, Shift, X, Y);
  if (OnMouseClick) OnMouseClick(Button, Shift, X, Y, TActionMouseClick::MC_Up);
}

void TQXTCWinViewer::SendMouseWheel(int X, int Y, int Delta) {
  if (!InputGateOpen()) return;
  SendKeyText(QStringLiteral("|Mouse|Wheel|%1|%2|%3|%4|%5")
                  .arg(X)
                  .arg(Y)
                  .arg(Delta)
                  .arg(GetDesktopHostWidth())
                  .arg(GetDesktopHostHeight()) +
              ModifierDigits());
}

void TQXTCWinViewer::SendDoubleClick() {
  if (!PeerObject()) return;
  try {
    SendKeyText(QStringLiteral("|Mouse|DBLClick|"));
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendDoubleClick]: EX") + QString::fromUtf8(e.what()), false, false);
  }
}

void TQXTCWinViewer::TrapMouseClickPath(QPoint pt) {
  if (!PeerObject()) return;
  const QString t = QStringLiteral("|MouseTrap|%1|%2|").arg(pt.x()).arg(pt.y());
  WriteLog(QStringLiteral("[TrapMouseClickPath] DRAGDROP 4 ") + t, false, false);
  QByteArray pack = t.toUtf8();
  if (!SendDesktopEvent(pack)) WriteLog(QStringLiteral("[TrapMouseClickPath] pack not sende  "), false, false);
}

// ---- key combinations, device buttons, text ----------------------------------------------

#define CORVANE_SPECIAL_KEY(Name, Text)                                                         \
  void TQXTCWinViewer::Name() {                                                                  \
    if (!PeerObject()) return;                                                                   \
    try {                                                                                        \
      SendKeyText(QStringLiteral(Text));                                                         \
    } catch (const std::exception& e) {                                                          \
      WriteLog(QStringLiteral("[" #Name "]: EX") + QString::fromUtf8(e.what()), false, false);   \
    }                                                                                            \
  }

CORVANE_SPECIAL_KEY(SendCtrlAltCanc, "|SpecialKey|CTRLATLCANC|")
CORVANE_SPECIAL_KEY(SendLockDesktop, "|SpecialKey|Lock|")
CORVANE_SPECIAL_KEY(SendViewDesktop, "|SpecialKey|ShowDesktop|")
CORVANE_SPECIAL_KEY(SendWinTab, "|SpecialKey|WINTAB|")
CORVANE_SPECIAL_KEY(SendReleaseAllSpecialKey, "|RelSpecialKey|")

void TQXTCWinViewer::AndroidButton(void (IDesktopControl::*Op)(const TPeerRef&)) {
  if (DeviceKind() != QLatin1String("ADR")) return;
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
    p->SendChatMessage(msg.toUtf8());
  } catch (const std::exception& e) {
    WriteLog(QStringLiteral("[SendChatMessage] EX ") + QString::fromUtf8(e.what()), true, false);
  }
}
