#pragma once
// The injection primitives of the desktop events: each builds its inputs in the Windows
// input model and hands them to the injector in one batch (unless it says otherwise).
// Virtual-key codes are the Windows values.

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <vector>

#include "InputInjection.h"
#include "QXTCDesktopEventCodec.h"  // TSystemButton

using corvane::platform::InjectedInput;
using corvane::platform::InputInjector;

// Modifiers the engine itself holds down on this computer (generic Shift, Ctrl, Alt only).
extern std::atomic<bool> ShiftPressed;
extern std::atomic<bool> CtrlPressed;
extern std::atomic<bool> AltPressed;
// Raised for the duration of every injection.
extern std::atomic<bool> InjectingInput;

// Result of VkKeyScan: the key in the low byte, Shift bit 8, Ctrl bit 9, Alt bit 10.
struct TCharKey {
  bool found = false;
  std::uint16_t vk = 0;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// Absolute mouse coordinate of pixel v on a primary screen of size pixels.
int DE_Scale(int v, int size);

bool DE_IsExtendedKey(int vk);
TCharKey DE_CharToKey(InputInjector& in, QChar ch);
void DE_SendKey(InputInjector& in, int vk, bool down);
void DE_KeyDown(InputInjector& in, int vk);
void DE_KeyUp(InputInjector& in, int vk);
void DE_KeyDownTracked(InputInjector& in, int vk);
void DE_KeyUpTracked(InputInjector& in, int vk);
void DE_KeyUpPlain(InputInjector& in, int vk);
void DE_SystemButtonDown(InputInjector& in, TSystemButton b);
void DE_SystemButtonUp(InputInjector& in, TSystemButton b);
void DE_ApplyModifiers(InputInjector& in, bool shift, bool ctrl, bool alt);
void DE_RestoreModifiers(InputInjector& in, bool shift, bool ctrl, bool alt);
void DE_ReleaseModifiers(InputInjector& in, bool caps, bool shift, bool ctrl, bool alt);
bool DE_IsCapsLockOn(InputInjector& in);
QString DE_TranslatedKeyDown(InputInjector& in, QChar ch);
QString DE_TranslatedKeyUp(InputInjector& in, QChar ch);
void DE_CharKeyDown(InputInjector& in, QChar ch, int code);
void DE_CharKeyUp(InputInjector& in, QChar ch, int code);
// Lets go of what the character road pressed for the controller's key code (or, for code 0, for
// the character); false when it pressed nothing for it.
bool DE_ReleaseCharPress(InputInjector& in, int code, QChar ch);
void DE_TypeText(InputInjector& in, const QString& text, int code);
void DE_TypeWithAlt(InputInjector& in, const QString& chars);
void DE_PressChar(InputInjector& in, QChar ch, bool win, bool alt, bool ctrl, bool shift);
void DE_PressKeyCode(InputInjector& in, int code, bool win, bool alt, bool ctrl, bool shift);
void DE_AltTab(InputInjector& in);
void DE_WinKey(InputInjector& in);
void DE_ShowDesktop(InputInjector& in);
void DE_LockDesktop(InputInjector& in);
void DE_WinTab(InputInjector& in);
void DE_ReleaseSpecialKeys(InputInjector& in);
bool DE_SecureAttention();
// Types text; upcoming is what the same text types next (keys may be bound for it ahead).
void DE_TypeUnicode(InputInjector& in, const QString& text, const QString& upcoming = QString());

// Mouse; X and Y are pixels of the virtual desktop. A move with ctrl holds Ctrl only for the move.
void DE_MouseMoveEx(InputInjector& in, int X, int Y, bool alt, bool ctrl, bool shift);
void DE_MouseDownEX(InputInjector& in, int button, int X, int Y, bool alt, bool ctrl, bool shift);
void DE_MouseUpEX(InputInjector& in, int button, int X, int Y, bool alt, bool ctrl, bool shift);
void DE_MouseWheelEx(InputInjector& in, int X, int Y, int delta, bool alt, bool ctrl, bool shift);
void DE_MouseDblClick_CurrentPos(InputInjector& in);
void DE_MouseClick(InputInjector& in, int Button, int X, int Y);

// The controller whose event the calling thread runs, for as long as the holder lives: what
// injection presses meanwhile is held by that controller (an empty id: by no controller).
class TInputHolder {
 public:
  explicit TInputHolder(const QString& PeerId);
  ~TInputHolder();
  TInputHolder(const TInputHolder&) = delete;
  TInputHolder& operator=(const TInputHolder&) = delete;

 private:
  QString FOuter;
};

// Lets go of every key and mouse button that injection holds down (the stream stopped) and
// clears the tracked modifiers.
void DE_ReleaseHeldInput(InputInjector& in);
// Lets go of what the controller's events hold down (its control ended, it has gone), except
// what another controller holds too.
void DE_ReleaseHeldInputOf(InputInjector& in, const QString& PeerId);
// The controllers whose events hold a key or a mouse button down now.
QStringList DE_InputHolders();
// The controllers whose events hold a key down.
QStringList DE_KeyHolders();
