#pragma once
// The desktop events: the texts a controller's viewer sends for every key and mouse action
// and the host's executor reads. The viewer writes them with the encoders below, the host
// reads them with ParseDesktopEvent / ParseSimulateInput; both ends share this one file.
//
// Pipe form: fields separated by "|", field 0 is the empty text before the first bar, field 1
// the kind word, field 2 (mostly) the action word. JSON form: {"Command":"SimulateInput",
// "Value":..., "KeyboardLayout":...}.

#include <QChar>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

enum class TSystemButton : std::uint8_t { SYB_SHIFT = 0, SYB_ALT = 1, SYB_CTRL = 2, SYB_WIN = 3 };

namespace corvane::protocol {

// ---- encoders (the viewer) ----------------------------------------------------------------

// The modifiers the viewer tracks, in the order the fields carry them.
struct TEventModifiers {
  bool Alt = false;
  bool Ctrl = false;
  bool Shift = false;
  bool Win = false;
};

enum class TMouseButtonName : std::uint8_t { Left, Right, Middle };
enum class TSpecialKeyName : std::uint8_t { CtrlAltDel, Lock, ShowDesktop, WinTab };
// The layout-aware key forms: KeySTD (letter or digit key), KeySPE (other character key),
// KeyLNG (no character), Pipe (the key types a bar).
enum class TLayoutKeyForm : std::uint8_t { Standard, Special, NoChar, Pipe };

// "|Key|Down|vk|ch|code|" / "|Key|Up|...".
QString EncodeKey(bool Down, int Vk, const QString& Char, const QString& LayoutCode);
// "|Key|WCDown|ch|vk|" / "|Key|WCup|ch|vk|": a key that types ch, by the character.
QString EncodeCharKey(bool Down, QChar Ch, int Vk);
// "|Key|UpEx|vk||".
QString EncodeKeyUpEx(std::uint32_t Vk);
// "|Key|PressUI|code|win|alt|ctrl|shift|layout".
QString EncodeKeyPressCode(std::uint32_t Code, const TEventModifiers& M, const QString& LayoutCode);
// "|Key|PressS|" + bar, or "|Key|PressU|" + ch + win alt ctrl shift digits + layout.
QString EncodeKeyPressChar(QChar Ch, const TEventModifiers& M, const QString& LayoutCode);
// "|Key|DWSB|name|" / "|Key|UPSB|name|".
QString EncodeSystemButton(bool Down, TSystemButton Button);
// "|KeySTD|Down|vk|ch|klid", "|KeySPE|...", "|KeyLNG|Down|vk|klid", "|PipeDown|vk|klid".
QString EncodeLayoutKey(TLayoutKeyForm Form, bool Down, int Vk, const QString& Char, const QString& Klid);
// "|KeySYS|Down|vk|klid".
QString EncodeSystemKey(bool Down, int Vk, const QString& Klid);
// "|ResetKey|c|a|s|": "0" releases that modifier.
QString EncodeResetKeys(bool ReleaseCtrl, bool ReleaseAlt, bool ReleaseShift);
// "|Mouse|Move|x|y|w|h|alt|ctrl|shift".
QString EncodeMouseMove(int X, int Y, int Width, int Height, const TEventModifiers& M);
// "|Mouse|Down|x|y|button|w|h|alt|ctrl|shift" / "|Mouse|Up|...".
QString EncodeMouseButton(bool Down, TMouseButtonName Button, int X, int Y, int Width, int Height,
                          const TEventModifiers& M);
// "|Mouse|Wheel|x|y|delta|w|h|alt|ctrl|shift".
QString EncodeMouseWheel(int X, int Y, int Delta, int Width, int Height, const TEventModifiers& M);
QString EncodeMouseDoubleClick();
// "|MouseTrap|x|y|".
QString EncodeMouseTrap(int X, int Y);
QString EncodeSpecialKey(TSpecialKeyName Key);
QString EncodeReleaseSpecialKeys();
// The JSON form; empty when the texts cannot be written.
QString EncodeSimulateInput(const QString& Value, const QString& KeyboardLayout);

// ---- parser (the host) --------------------------------------------------------------------

enum class TDesktopEventKind : std::uint8_t {
  MouseTrap,
  Mouse,
  KeySTD,
  KeySPE,
  KeyLNG,
  KeySYS,
  Pipe,
  Key,
  RelSpecialKey,
  SpecialKey,
  ResetKey,
};
inline constexpr int kDesktopEventKinds = int(TDesktopEventKind::ResetKey) + 1;

enum class TDesktopEventAction : std::uint8_t {
  None,  // an action word the kind does not know
  Down,
  Up,
  Move,
  Wheel,
  DoubleClick,
  UpEx,
  SystemButtonUp,
  SystemButtonDown,
  Press,
  PressAltCodes,
  PressChar,
  PressCharPlain,
  PressCode,
  CharDown,
  CharUp,
  WinKey,
  CtrlAltDel,
  WinTab,
  AltTab,
  ShowDesktop,
  Lock,
};

// One event read from its text. Which members a kind fills is said at each.
struct TDesktopEvent {
  TDesktopEventKind Kind = TDesktopEventKind::Key;
  TDesktopEventAction Action = TDesktopEventAction::None;
  // Mouse: position as sent (non-numbers read as 0); Wheel: Delta.
  int X = 0;
  int Y = 0;
  int Delta = 0;
  // Mouse Down/Up: 0 Left, 1 Right, 2 Middle, -1 a name without mapping.
  int Button = -1;
  // Mouse, Key PressChar/PressCode: the modifier fields; ResetKey: the modifiers to release.
  TEventModifiers Mods;
  // The virtual key or key code; -1 when the field is not a number.
  int Code = -1;
  // The character field, when not empty.
  std::optional<QChar> Char;
  // The layout field: a layout id (KeySTD, KeySPE, KeyLNG, Pipe) or a layout code (Key).
  QString Layout;
  // Key Down/Up: whether the event carries a layout field at all.
  bool HasLayout = false;
  // Key Press: the text to type; PressAltCodes: the characters typed with Alt.
  QString Text;
  // Key UPSB/DWSB: the button, when the name has a mapping.
  std::optional<TSystemButton> SystemButton;
};

// A field that must hold a number or a character does not.
class TDesktopEventError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The event of a pipe-form text; nothing for a kind word this side does not know. Throws
// TDesktopEventError for a malformed field of a known kind.
std::optional<TDesktopEvent> ParseDesktopEvent(const QString& Text);

// The JSON form, read.
struct TSimulateInput {
  enum class TStatus : std::uint8_t {
    NotAnObject,   // not JSON, or not an object
    NoCommand,     // no "Command" member
    EmptyCommand,  // a "Command" that is empty or not a text
    OtherCommand,  // a command other than "SimulateInput"
    Input,         // "SimulateInput"; Value is empty when missing or not a text
  };
  TStatus Status = TStatus::NotAnObject;
  QString Value;
};
TSimulateInput ParseSimulateInput(const QString& Text);

}  // namespace corvane::protocol
