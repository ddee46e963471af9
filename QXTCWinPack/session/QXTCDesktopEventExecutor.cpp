/*
 * Turns the text of one controller event into calls on the input injector. DoDesktopEvent parses
 * the text and picks a handler from kHandlers by event kind; the key handlers then compare the
 * controller's layout with this computer's to choose between sending the key itself and sending
 * the character it gave. OnKeySYS records the modifier state that OnKeySTD reads later, so events
 * have to be handled in the order they were sent. JSON text input goes past the table to TypeText.
 * Exceptions thrown while parsing or injecting in DoDesktopEvent and DoDesktopEventJSON are logged
 * and end there.
 */
#include "QXTCDesktopEventExecutor.h"

#include <array>

#include "KeyboardLayout.h"
#include "QXTCGlobalFunctions.h"
#include "VirtualKeys.h"

using corvane::protocol::TDesktopEventAction;
using corvane::protocol::TDesktopEventKind;
using A = TDesktopEventAction;

void HostKeyboardLayoutFromDisplay(QString& KLID, QString& LayoutCode) {
  // The buffer starts all null and the copy stops at the first null or after nine characters, so a
  // name that fills it needs no terminator.
  std::array<QChar, 9> klid{};
  LayoutCode = GetKeyboardLayoutCode(klid);
  KLID.clear();
  for (QChar c : klid) {
    if (c.isNull()) break;
    KLID.append(c);
  }
  // The table has no direct step from an XKB name to a DOS code here: the name gives a layout id
  // first, and the id gives the code.
  if (LayoutCode.isEmpty()) LayoutCode = corvane::platform::dosCodeOfLayoutId(corvane::platform::layoutIdOfXkb(KLID));
}

bool SameKeyboardLayout(const QString& A, const QString& B) {
  if (A == B) return true;
  // An empty id matches only another empty id, which the equality test above has already accepted.
  if (A.isEmpty() || B.isEmpty()) return false;
  // A Windows layout id against an XKB layout name.
  const QString a = corvane::platform::xkbOfLayoutId(A);
  const QString b = corvane::platform::xkbOfLayoutId(B);
  // Either side may be in either form. With A "00000407" and B "de", a becomes "de" and equals B;
  // the second test covers the swapped order and the third two ids that give the same name. The
  // isEmpty checks keep two failed lookups from counting as a match.
  return (!a.isEmpty() && a == B) || (!b.isEmpty() && b == A) || (!a.isEmpty() && a == b);
}

TDesktopEventExecutor::TDesktopEventExecutor(std::shared_ptr<InputInjector> Injector, TDesktopEventHost Host)
    : _Injector(std::move(Injector)), _Host(std::move(Host)) {}

void TDesktopEventExecutor::ReleaseHeldInput() { Release(nullptr); }

void TDesktopEventExecutor::ReleaseHeldInput(const QString& PeerId) { Release(&PeerId); }

// A null PeerId stands for every controller. A std::exception is logged with the error flag set
// and goes no further, so a failed release does not unwind into the caller.
void TDesktopEventExecutor::Release(const QString* PeerId) {
  try {
    if (!_Injector) return;
    if (PeerId)
      DE_ReleaseHeldInputOf(*_Injector, *PeerId);
    else
      DE_ReleaseHeldInput(*_Injector);
  } catch (const std::exception& e) {
    Log(QStringLiteral("[TTDesktopEvent.ReleaseHeldInput] EX ") + QString::fromUtf8(e.what()), true);
  }
}

void TDesktopEventExecutor::Log(const QString& msg, bool Error) {
  if (_Host.WriteLog) _Host.WriteLog(msg, Error, false);
}

void TDesktopEventExecutor::HostLayout(QString& KLID, QString& LayoutCode) {
  if (_Host.HostKeyboardLayout)
    _Host.HostKeyboardLayout(KLID, LayoutCode);
  else
    HostKeyboardLayoutFromDisplay(KLID, LayoutCode);
}

QString TDesktopEventExecutor::HostKlid() {
  QString klid, code;
  HostLayout(klid, code);
  return klid;
}

// The flag is set before the translated press is injected and cleared after the translated
// release, so SpecialKeyTranslation() already reads true while the press is going out. Keys sent
// by code leave the flag as it is.
void TDesktopEventExecutor::KeyOrTranslated(InputInjector& in, bool Down, bool Translate, int Code, QChar Ch) {
  if (!Translate) {
    Down ? DE_KeyDown(in, Code) : DE_KeyUp(in, Code);
  } else if (Down) {
    _SpecialKeyTranslation = true;
    DE_TranslatedKeyDown(in, Ch);
  } else {
    DE_TranslatedKeyUp(in, Ch);
    _SpecialKeyTranslation = false;
  }
}

// The table is indexed by the integer value of TDesktopEventKind, so its order has to follow the
// enum. A kind added to the enum needs its entry at the same position: a shifted entry runs the
// wrong handler, and one left out at the end is a null member pointer.
const TDesktopEventExecutor::THandler TDesktopEventExecutor::kHandlers[corvane::protocol::kDesktopEventKinds] = {
    &TDesktopEventExecutor::OnMouseTrap,     // MouseTrap
    &TDesktopEventExecutor::OnMouse,         // Mouse
    &TDesktopEventExecutor::OnKeySTD,        // KeySTD
    &TDesktopEventExecutor::OnKeySPE,        // KeySPE
    &TDesktopEventExecutor::OnKeyLNG,        // KeyLNG
    &TDesktopEventExecutor::OnKeySYS,        // KeySYS
    &TDesktopEventExecutor::OnPipe,          // PipeUp, PipeDown
    &TDesktopEventExecutor::OnKey,           // Key
    &TDesktopEventExecutor::OnRelSpecialKey, // RelSpecialKey
    &TDesktopEventExecutor::OnSpecialKey,    // SpecialKey
    &TDesktopEventExecutor::OnResetKey,      // ResetKey
};

void TDesktopEventExecutor::DoDesktopEvent(const QString& cmdline, const QString& PeerId) {
  // Counted before anything can return, so text that does not parse and events without an injector
  // count too.
  ++_counter;
  // Done for each event and before injecting, as the input desktop can change between two events.
  if (_Host.AttachThreadToInputDesktop) _Host.AttachThreadToInputDesktop();
  if (!_Injector) return;
  try {
    const auto e = corvane::protocol::ParseDesktopEvent(cmdline);
    if (!e) return;
    (this->*kHandlers[int(e->Kind)])(*_Injector, *e, cmdline, PeerId);
  } catch (const std::exception& e) {
    Log(QStringLiteral("[TTDesktopEvent.DoDesktopEvent]: ") + cmdline + QStringLiteral(" EX ") +
        QString::fromUtf8(e.what()));
  } catch (...) {
    Log(QStringLiteral("[TTDesktopEvent.DoDesktopEvent]: ") + cmdline + QStringLiteral(" EX unknown"));
  }
}

void TDesktopEventExecutor::OnMouseTrap(InputInjector&, const TEvent&, const QString&, const QString& PeerId) {
  // Both hooks are needed: without PeerMayDropFiles nobody is allowed, and nothing is asked of
  // DropPath. No input is injected for this kind.
  if (_Host.PeerMayDropFiles && _Host.PeerMayDropFiles(PeerId) && _Host.DropPath) _Host.DropPath(PeerId);
}

void TDesktopEventExecutor::OnMouse(InputInjector& in, const TEvent& e, const QString& Text, const QString&) {
  // A double click lands wherever the pointer is now, so it is handled before the event's
  // coordinates are read and translated.
  if (e.Action == A::DoubleClick) {
    Log(QStringLiteral("[TTDesktopEvent.DoDesktopEvent] DE_MouseDblClick_CurrentPos ") + Text);
    DE_MouseDblClick_CurrentPos(in);
    return;
  }
  QPoint p(e.X, e.Y);
  if (_Host.TranslateCoordinatesOnActiveMonitor) p = _Host.TranslateCoordinatesOnActiveMonitor(p.x(), p.y());
  const auto& m = e.Mods;
  switch (e.Action) {
    case A::Move:
      DE_MouseMoveEx(in, p.x(), p.y(), m.Alt, m.Ctrl, m.Shift);
      return;
    case A::Down:
      // A negative button is skipped, here and for the release; 0 is a valid button.
      if (e.Button >= 0) DE_MouseDownEX(in, e.Button, p.x(), p.y(), m.Alt, m.Ctrl, m.Shift);
      return;
    case A::Up:
      if (e.Button >= 0) DE_MouseUpEX(in, e.Button, p.x(), p.y(), m.Alt, m.Ctrl, m.Shift);
      return;
    case A::Wheel:
      DE_MouseWheelEx(in, p.x(), p.y(), e.Delta, m.Alt, m.Ctrl, m.Shift);
      return;
    default:
      return;
  }
}

// The character is sent instead of the key when the event names a layout other than a single
// space, that layout differs from the host's, and the character is present and not a digit. With
// the controller on "00000407" and the host on "us", a "z" goes as the character while a "5" goes
// by its code. An event with a negative code is dropped even if its character could be typed.
void TDesktopEventExecutor::OnKeySTD(InputInjector& in, const TEvent& e, const QString&, const QString&) {
  if (e.Action == A::None) return;
  const QString hostKlid = HostKlid();
  bool translate = e.Layout != QLatin1String(" ") && e.Char && !SameKeyboardLayout(e.Layout, hostKlid) &&
                   !IsDigitChar(*e.Char);
  // Alt alone or Ctrl alone held on the controller: a shortcut, the key itself goes.
  if (translate && ((_AltDown && !_ShiftDown && !_CTRLDown) || (_CTRLDown && !_AltDown && !_ShiftDown)))
    translate = false;
  if (e.Code < 0) return;
  KeyOrTranslated(in, e.Action == A::Down, translate, e.Code, e.Char.value_or(QChar()));
}

// Unlike OnKeySTD, neither a digit nor a held modifier turns translation off here; the layouts
// alone decide. An event without a character passes a null QChar on.
void TDesktopEventExecutor::OnKeySPE(InputInjector& in, const TEvent& e, const QString&, const QString&) {
  if (e.Action == A::None || e.Code < 0) return;
  const bool translate = !SameKeyboardLayout(e.Layout, HostKlid());
  KeyOrTranslated(in, e.Action == A::Down, translate, e.Code, e.Char.value_or(QChar()));
}

void TDesktopEventExecutor::OnKeyLNG(InputInjector& in, const TEvent& e, const QString&, const QString&) {
  if (e.Action == A::None) return;
  const QString hostKlid = HostKlid();
  // With differing layouts the event is dropped rather than translated.
  if (e.Code >= 0 && SameKeyboardLayout(e.Layout, hostKlid))
    e.Action == A::Down ? DE_KeyDown(in, e.Code) : DE_KeyUp(in, e.Code);
}

void TDesktopEventExecutor::OnKeySYS(InputInjector& in, const TEvent& e, const QString&, const QString&) {
  if (e.Action == A::None || e.Code < 0) return;
  const bool down = e.Action == A::Down;
  const int code = e.Code;
  // Any of the three codes of a modifier moves the same flag. The flags are updated before the key
  // is injected, so they still follow the controller if the injection throws.
  if (code == 16 || code == 160 || code == 161) _ShiftDown = down;
  if (code == 17 || code == 162 || code == 163) _CTRLDown = down;
  if (code == 18 || code == 164 || code == 165) _AltDown = down;
  down ? DE_KeyDown(in, code) : DE_KeyUp(in, code);
}

// The key code fits only the controller's layout, so on a differing host layout the character "|"
// itself is sent. Any action other than Down counts as a release. The void casts give both
// branches of the conditional one type and drop the results.
void TDesktopEventExecutor::OnPipe(InputInjector& in, const TEvent& e, const QString&, const QString&) {
  if (e.Code < 0) return;
  const bool down = e.Action == A::Down;
  if (SameKeyboardLayout(e.Layout, HostKlid()))
    down ? DE_KeyDown(in, e.Code) : DE_KeyUp(in, e.Code);
  else
    down ? (void)DE_TranslatedKeyDown(in, QLatin1Char('|')) : (void)DE_TranslatedKeyUp(in, QLatin1Char('|'));
}

// The press and release actions compare layouts; the button, character and press actions carry all
// they need and skip that. The release lookup comes first because the host layout may have changed
// since the press: a key pressed as a character would otherwise be released by its code.
void TDesktopEventExecutor::OnKey(InputInjector& in, const TEvent& e, const QString&, const QString&) {
  switch (e.Action) {
    case A::Down:
    case A::Up: {
      QString hostKlid, hostCode;
      HostLayout(hostKlid, hostCode);
      const bool down = e.Action == A::Down;
      // A release lets go of what its key's press pressed, whatever its character says now.
      if (!down && DE_ReleaseCharPress(in, e.Code, e.Char.value_or(QChar()))) return;
      // This compares layout codes, where the other key handlers compare layout ids. Only an event
      // that names a differing layout and has a character reaches the character calls, so reading
      // *e.Char below is covered by this test.
      if (!e.HasLayout || e.Layout == hostCode || !e.Char)
        down ? DE_KeyDownTracked(in, e.Code) : DE_KeyUpTracked(in, e.Code);
      else
        down ? DE_CharKeyDown(in, *e.Char, e.Code) : DE_CharKeyUp(in, *e.Char, e.Code);
      return;
    }
    case A::UpEx:
      if (e.Code >= 0) DE_KeyUpPlain(in, e.Code);
      return;
    case A::SystemButtonUp:
      if (e.SystemButton) DE_SystemButtonUp(in, *e.SystemButton);
      return;
    case A::SystemButtonDown:
      if (e.SystemButton) DE_SystemButtonDown(in, *e.SystemButton);
      return;
    case A::CharDown:
      // Char is read without a test here, so the parser has to supply it for CharDown and CharUp.
      DE_CharKeyDown(in, *e.Char, e.Code);
      return;
    case A::CharUp:
      DE_CharKeyUp(in, *e.Char, e.Code);
      return;
    default:
      OnKeyPress(in, e);
      return;
  }
}

void TDesktopEventExecutor::OnKeyPress(InputInjector& in, const TEvent& e) {
  const auto& m = e.Mods;
  switch (e.Action) {
    case A::Press:
      DE_TypeText(in, e.Text, e.Code);
      return;
    case A::PressAltCodes:
      DE_TypeWithAlt(in, e.Text);
      return;
    case A::PressCharPlain:
      DE_PressChar(in, *e.Char, false, false, false, false);
      return;
    case A::PressChar:
      DE_PressChar(in, *e.Char, m.Win, m.Alt, m.Ctrl, m.Shift);
      return;
    case A::PressCode:
      // The navigation keys go as a plain tap.
      if (e.Code >= 34 && e.Code <= 40) {
        // The event's modifiers are not applied to codes 34 to 40: code 37 with Ctrl set goes out
        // as 37 down and 37 up, and DE_PressKeyCode is not reached.
        DE_SendKey(in, e.Code, true);
        DE_SendKey(in, e.Code, false);
        return;
      }
      DE_PressKeyCode(in, e.Code, m.Win, m.Alt, m.Ctrl, m.Shift);
      return;
    default:
      return;
  }
}

void TDesktopEventExecutor::OnRelSpecialKey(InputInjector& in, const TEvent&, const QString&, const QString&) {
  DE_ReleaseSpecialKeys(in);
}

void TDesktopEventExecutor::OnSpecialKey(InputInjector& in, const TEvent& e, const QString&, const QString&) {
  switch (e.Action) {
    case A::WinKey:
      return DE_WinKey(in);
    case A::CtrlAltDel:
      // The one action here that does not go through the injector: Windows does not accept
      // Ctrl+Alt+Del as ordinary injected input.
      DE_SecureAttention();
      return;
    case A::WinTab:
      return DE_WinTab(in);
    case A::AltTab:
      return DE_AltTab(in);
    case A::ShowDesktop:
      return DE_ShowDesktop(in);
    case A::Lock:
      return DE_LockDesktop(in);
    default:
      return;
  }
}

void TDesktopEventExecutor::OnResetKey(InputInjector& in, const TEvent& e, const QString&, const QString&) {
  // The order here is Shift, Ctrl, Alt, the reverse of the mouse and press calls; arguments copied
  // from those would let go of the wrong modifier.
  DE_ReleaseModifiers(in, false, e.Mods.Shift, e.Mods.Ctrl, e.Mods.Alt);
}

// Only a status of Input gets past the switch; a different command is ignored without a log line.
// The desktop attachment and the injector check are left to TypeText.
void TDesktopEventExecutor::DoDesktopEventJSON(const QString& cmdline) {
  ++_counter;
  using TStatus = corvane::protocol::TSimulateInput::TStatus;
  try {
    const auto input = corvane::protocol::ParseSimulateInput(cmdline);
    switch (input.Status) {
      case TStatus::NotAnObject:
        Log(QStringLiteral("[TTDesktopEvent.DoDesktopEventJSON] cmdJSon NIL"));
        return;
      case TStatus::NoCommand:
        Log(QStringLiteral("[TTDesktopEvent.DoDesktopEventJSON] Command not recognized"));
        Log(QStringLiteral("[TTDesktopEvent.DoDesktopEventJSON] cmd void"));
        return;
      case TStatus::EmptyCommand:
        Log(QStringLiteral("[TTDesktopEvent.DoDesktopEventJSON] cmd void"));
        return;
      case TStatus::OtherCommand:
        return;
      case TStatus::Input:
        break;
    }
    TypeText(input.Value);
  } catch (const std::exception& e) {
    Log(QStringLiteral("[TTDesktopEvent.DoDesktopEventJSON] EX: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    Log(QStringLiteral("[TTDesktopEvent.DoDesktopEventJSON] EX: unknown"));
  }
}

// Nothing is caught here, so a caller other than DoDesktopEventJSON has to handle what the
// injection throws. Direct calls do not raise the event counter.
void TDesktopEventExecutor::TypeText(const QString& Text, const QString& Upcoming) {
  if (Text.isEmpty()) return;
  if (_Host.AttachThreadToInputDesktop) _Host.AttachThreadToInputDesktop();
  if (_Injector) DE_TypeUnicode(*_Injector, Text, Upcoming);
}
