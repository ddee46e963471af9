/*
 * Writes key and mouse actions as bar-separated texts and reads them back into TDesktopEvent.
 * ParseDesktopEvent splits the text, looks up field 1 in a table of kind words and hands the
 * fields to the parser named there, which looks up the action word and fills the members for it.
 * Fields are found by position and words compare with case, so an encoder and its parser have to
 * change together. An unknown kind gives no event, an unknown action gives None, and a missing
 * required field throws. Simulated input travels apart from this, as a JSON object.
 */
#include "QXTCDesktopEventCodec.h"

#include <QStringConverter>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "QXTCJsonRead.h"

#include <array>
#include <string_view>

namespace corvane::protocol {

namespace {

QString Digit(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

// "|alt|ctrl|shift" as the mouse events end.
QString MouseModifiers(const TEventModifiers& M) {
  // Win is not among the mouse fields; ParseMouse sets it to false.
  return QLatin1Char('|') + Digit(M.Alt) + QLatin1Char('|') + Digit(M.Ctrl) + QLatin1Char('|') + Digit(M.Shift);
}

QString UpDown(bool Down) { return Down ? QStringLiteral("Down") : QStringLiteral("Up"); }

QString ButtonWord(TMouseButtonName b) {
  switch (b) {
    case TMouseButtonName::Right:
      return QStringLiteral("Right");
    case TMouseButtonName::Middle:
      return QStringLiteral("Middle");
    case TMouseButtonName::Left:
      break;
  }
  // Left sits outside the switch, so it is also the answer for a value that is not listed.
  return QStringLiteral("Left");
}

// The names the viewer writes for its system buttons ("SHIF" is the viewer's own spelling).
QString SystemButtonWord(TSystemButton b) {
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

// ---- encoders -------------------------------------------------------------------------------

QString EncodeKey(bool Down, int Vk, const QString& Char, const QString& LayoutCode) {
  // Vk 65 with "a" and layout "x" gives "|Key|Down|65|a|x|". Split at the bars, the code is field
  // 3, the character field 4 and the layout field 5, where ParseKey reads them.
  return QStringLiteral("|Key|") + UpDown(Down) + QLatin1Char('|') + QString::number(Vk) + QLatin1Char('|') + Char +
         QLatin1Char('|') + LayoutCode + QLatin1Char('|');
}

QString EncodeCharKey(bool Down, QChar Ch, int Vk) {
  // The character comes before the code here, the reverse of EncodeKey. The small "u" in "WCup"
  // matters, since the parser compares with case.
  return (Down ? QStringLiteral("|Key|WCDown|") : QStringLiteral("|Key|WCup|")) + Ch + QLatin1Char('|') +
         QString::number(Vk) + QLatin1Char('|');
}

QString EncodeKeyUpEx(std::uint32_t Vk) { return QStringLiteral("|Key|UpEx|") + QString::number(Vk) + QStringLiteral("||"); }

QString EncodeKeyPressCode(std::uint32_t Code, const TEventModifiers& M, const QString& LayoutCode) {
  // Win goes first on the wire, though it is the last member of TEventModifiers; the parser puts
  // it back in place.
  return QStringLiteral("|Key|PressUI|") + QString::number(Code) + QLatin1Char('|') + Digit(M.Win) + QLatin1Char('|') +
         Digit(M.Alt) + QLatin1Char('|') + Digit(M.Ctrl) + QLatin1Char('|') + Digit(M.Shift) + QLatin1Char('|') +
         LayoutCode;
}

QString EncodeKeyPressChar(QChar Ch, const TEventModifiers& M, const QString& LayoutCode) {
  // A bar goes alone: the host reads the character by position.
  if (Ch == QLatin1Char('|')) return QStringLiteral("|Key|PressS|") + Ch;
  // No bars between these parts. The prefix is 12 characters long, so the character is at index
  // 12, the digits for Win, Alt, Ctrl and Shift at 13 to 16, and the layout starts at 17.
  return QStringLiteral("|Key|PressU|") + Ch + Digit(M.Win) + Digit(M.Alt) + Digit(M.Ctrl) + Digit(M.Shift) + LayoutCode;
}

QString EncodeSystemButton(bool Down, TSystemButton Button) {
  return (Down ? QStringLiteral("|Key|DWSB|") : QStringLiteral("|Key|UPSB|")) + SystemButtonWord(Button) +
         QLatin1Char('|');
}

QString EncodeLayoutKey(TLayoutKeyForm Form, bool Down, int Vk, const QString& Char, const QString& Klid) {
  const QString vk = QString::number(Vk);
  switch (Form) {
    case TLayoutKeyForm::NoChar:
      return QStringLiteral("|KeyLNG|") + UpDown(Down) + QLatin1Char('|') + vk + QLatin1Char('|') + Klid;
    case TLayoutKeyForm::Pipe:
      // The direction is part of the kind word, so the code moves up to field 2 and the layout to
      // field 3. The character is left out, as a bar in it would be taken for a separator.
      return (Down ? QStringLiteral("|PipeDown|") : QStringLiteral("|PipeUp|")) + vk + QLatin1Char('|') + Klid;
    case TLayoutKeyForm::Standard:
    case TLayoutKeyForm::Special:
      break;
  }
  const QString kind = Form == TLayoutKeyForm::Standard ? QStringLiteral("|KeySTD|") : QStringLiteral("|KeySPE|");
  return kind + UpDown(Down) + QLatin1Char('|') + vk + QLatin1Char('|') + Char + QLatin1Char('|') + Klid;
}

QString EncodeSystemKey(bool Down, int Vk, const QString& Klid) {
  return QStringLiteral("|KeySYS|") + UpDown(Down) + QLatin1Char('|') + QString::number(Vk) + QLatin1Char('|') + Klid;
}

QString EncodeResetKeys(bool ReleaseCtrl, bool ReleaseAlt, bool ReleaseShift) {
  // Inverted on purpose of the format: "0" releases and "1" leaves the key alone. Releasing only
  // Ctrl gives "|ResetKey|0|1|1|". The order is Ctrl, Alt, Shift, while the mouse events put Alt
  // first.
  auto f = [](bool release) { return release ? QStringLiteral("0|") : QStringLiteral("1|"); };
  return QStringLiteral("|ResetKey|") + f(ReleaseCtrl) + f(ReleaseAlt) + f(ReleaseShift);
}

QString EncodeMouseMove(int X, int Y, int Width, int Height, const TEventModifiers& M) {
  return QStringLiteral("|Mouse|Move|%1|%2|%3|%4").arg(X).arg(Y).arg(Width).arg(Height) + MouseModifiers(M);
}

QString EncodeMouseButton(bool Down, TMouseButtonName Button, int X, int Y, int Width, int Height,
                          const TEventModifiers& M) {
  // The button name stands between the position and the picture size, which moves the modifiers to
  // fields 8 to 10; in a Move event they are fields 7 to 9.
  return QStringLiteral("|Mouse|") + UpDown(Down) + QStringLiteral("|%1|%2|").arg(X).arg(Y) + ButtonWord(Button) +
         QStringLiteral("|%1|%2").arg(Width).arg(Height) + MouseModifiers(M);
}

QString EncodeMouseWheel(int X, int Y, int Delta, int Width, int Height, const TEventModifiers& M) {
  return QStringLiteral("|Mouse|Wheel|%1|%2|%3|%4|%5").arg(X).arg(Y).arg(Delta).arg(Width).arg(Height) +
         MouseModifiers(M);
}

// Carries no position; the parser leaves X and Y at 0.
QString EncodeMouseDoubleClick() { return QStringLiteral("|Mouse|DBLClick|"); }

QString EncodeMouseTrap(int X, int Y) { return QStringLiteral("|MouseTrap|%1|%2|").arg(X).arg(Y); }

QString EncodeSpecialKey(TSpecialKeyName Key) {
  switch (Key) {
    case TSpecialKeyName::CtrlAltDel:
      // The spelling is part of the format and must match the word in ParseSpecialKey.
      return QStringLiteral("|SpecialKey|CTRLATLCANC|");
    case TSpecialKeyName::Lock:
      return QStringLiteral("|SpecialKey|Lock|");
    case TSpecialKeyName::ShowDesktop:
      return QStringLiteral("|SpecialKey|ShowDesktop|");
    case TSpecialKeyName::WinTab:
      break;
  }
  return QStringLiteral("|SpecialKey|WINTAB|");
}

QString EncodeReleaseSpecialKeys() { return QStringLiteral("|RelSpecialKey|"); }

QString EncodeSimulateInput(const QString& Value, const QString& KeyboardLayout) {
  try {
    // The ordered form keeps the members in the order they are set, with "Command" first.
    nlohmann::ordered_json j;
    j["Command"] = "SimulateInput";
    j["Value"] = Value.toStdString();
    j["KeyboardLayout"] = KeyboardLayout.toStdString();
    // Written on one line with non-ASCII characters left unescaped. The strict handler throws on
    // invalid UTF-8, and the catch below turns that into an empty result.
    return QString::fromStdString(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
  } catch (const std::exception&) {
    return QString();
  }
}

// ---- parser ---------------------------------------------------------------------------------

namespace {

// Fields of an event text; a field the text does not have is empty.
class TFields {
 public:
  // Empty parts are kept, which holds the field numbers steady: "|Mouse|DBLClick|" gives four
  // fields, the first and the last of them empty.
  explicit TFields(const QString& text) : parts_(text.split(QLatin1Char('|'))) {}
  // A short text reads like one with empty fields, so the parsers need no length checks. Only the
  // upper end is tested; an index must not be negative.
  QString operator[](qsizetype i) const { return i < parts_.size() ? parts_[i] : QString(); }
  qsizetype count() const { return parts_.size(); }
  // An empty field, a non-number and a number beyond the range of int all give def.
  int IntOr(qsizetype i, int def) const {
    bool ok = false;
    const int v = (*this)[i].toInt(&ok);
    return ok ? v : def;
  }
  // For fields without which the event has no meaning; the exception passes through
  // ParseDesktopEvent to its caller.
  int MustInt(qsizetype i) const {
    bool ok = false;
    const int v = (*this)[i].toInt(&ok);
    if (!ok) throw TDesktopEventError(QStringLiteral("'%1' is not a valid integer value").arg((*this)[i]).toStdString());
    return v;
  }
  // Anything but exactly "1" counts as off, a missing field too.
  bool Flag(qsizetype i) const { return (*this)[i] == QLatin1String("1"); }
  std::optional<QChar> Char(qsizetype i) const {
    const QString f = (*this)[i];
    if (f.isEmpty()) return std::nullopt;
    // Takes the first UTF-16 unit and ignores the rest of the field.
    return f[0];
  }
  QChar MustChar(qsizetype i) const {
    const auto c = Char(i);
    if (!c) throw TDesktopEventError("empty character field");
    return *c;
  }

 private:
  QStringList parts_;
};

struct TActionWord {
  std::string_view Word;
  TDesktopEventAction Action;
};

template <std::size_t N>
TDesktopEventAction ActionOf(const QString& word, const std::array<TActionWord, N>& words) {
  // Named so that the bytes outlive the view compared in the loop.
  const QByteArray w = word.toUtf8();
  for (const auto& a : words)
    if (std::string_view(w.constData(), size_t(w.size())) == a.Word) return a.Action;
  // No match is not an error: the caller still gets an event, with action None.
  return TDesktopEventAction::None;
}

using A = TDesktopEventAction;

TDesktopEventAction UpDownOf(const QString& word) {
  static constexpr std::array<TActionWord, 2> words{{{"Down", A::Down}, {"Up", A::Up}}};
  return ActionOf(word, words);
}

int ButtonOf(const QString& name) {
  if (name == QLatin1String("Left")) return 0;
  if (name == QLatin1String("Right")) return 1;
  if (name == QLatin1String("Middle")) return 2;
  return -1;
}

std::optional<TSystemButton> SystemButtonOf(const QString& name) {
  // "SHIF" is how the viewer writes it; "SHIFT" as older hosts read it.
  if (name == QLatin1String("SHIFT") || name == QLatin1String("SHIF")) return TSystemButton::SYB_SHIFT;
  if (name == QLatin1String("CTRL")) return TSystemButton::SYB_CTRL;
  if (name == QLatin1String("ALT")) return TSystemButton::SYB_ALT;
  // A name outside these three, "WIN" included, leaves the optional empty, so a reader of the
  // event has to test it.
  return std::nullopt;
}

void ParseMouse(const TFields& f, const QString&, TDesktopEvent& e) {
  static constexpr std::array<TActionWord, 5> words{
      {{"DBLClick", A::DoubleClick}, {"Move", A::Move}, {"Down", A::Down}, {"Up", A::Up}, {"Wheel", A::Wheel}}};
  e.Action = ActionOf(f[2], words);
  // This form has no further fields, so the members keep their defaults.
  if (e.Action == A::DoubleClick) return;
  e.X = f.IntOr(3, 0);
  e.Y = f.IntOr(4, 0);
  // The modifier fields follow the size of the sender's picture (two fields later for
  // a button or a wheel event).
  const qsizetype m = e.Action == A::Move ? 7 : 8;
  // Member order is Alt, Ctrl, Shift, Win. For "|Mouse|Move|10|20|800|600|0|1|0" m is 7, so field
  // 8 sets Ctrl. A Down event has the button name in field 5, which makes m 8.
  e.Mods = {f.Flag(m), f.Flag(m + 1), f.Flag(m + 2), false};
  if (e.Action == A::Down || e.Action == A::Up) e.Button = ButtonOf(f[5]);
  if (e.Action == A::Wheel) e.Delta = f.IntOr(5, 0);
}

// KeySTD (the character may be missing) and KeySPE (it must be there): code, character, layout.
template <bool CharRequired>
void ParseKeyChar(const TFields& f, const QString&, TDesktopEvent& e) {
  e.Action = UpDownOf(f[2]);
  // Tested before the character is read, so an unknown action word never throws for a missing
  // character.
  if (e.Action == A::None) return;
  e.Code = f.IntOr(3, -1);
  // With CharRequired an empty field 4 throws; without it Char stays empty and the event is still
  // good.
  e.Char = CharRequired ? f.MustChar(4) : f.Char(4);
  e.Layout = f[5];
}

// KeyLNG and KeySYS: code, layout.
void ParseKeyCode(const TFields& f, const QString&, TDesktopEvent& e) {
  e.Action = UpDownOf(f[2]);
  if (e.Action == A::None) return;
  e.Code = f.IntOr(3, -1);
  e.Layout = f[4];
}

void ParsePipe(const TFields& f, const QString&, TDesktopEvent& e) {
  // Only the two pipe words lead here from the table, so whatever is not "PipeDown" is "PipeUp".
  e.Action = f[1] == QLatin1String("PipeDown") ? A::Down : A::Up;
  e.Code = f.IntOr(2, -1);
  e.Layout = f[3];
}

// "PressU" and "PressS" are read by position: the character may itself be a bar.
void ParseKeyPressChar(const QString& text, TDesktopEvent& e) {
  // The length of "|Key|PressU|" and of "|Key|PressS|". A change to either prefix in
  // EncodeKeyPressChar has to change this number and the flag positions below.
  constexpr qsizetype kCharAt = 12;
  // The text ends before the character, so the event becomes None and does not throw.
  if (text.size() <= kCharAt) {
    e.Action = A::None;
    return;
  }
  e.Char = text[kCharAt];
  // The plain form ends with its character, so Mods stays all false.
  if (e.Action == A::PressCharPlain) return;
  auto flag = [&](qsizetype i) { return text.size() > i && text[i] == QLatin1Char('1'); };
  // Index 13 holds Win, which was sent first but is the last member. A flag beyond the end of the
  // text reads as off.
  e.Mods = {flag(14), flag(15), flag(16), flag(13)};
}

void ParseKeyPressAltCodes(const TFields& f, TDesktopEvent& e) {
  // Field 3 is the number of characters and they start at field 4: "|Key|PressAC|2|a|b|" gives
  // "ab".
  const int n = f.IntOr(3, 0);
  if (n <= 0) {
    e.Action = A::None;
    return;
  }
  // Bounds the loop by the fields really there, so a huge count is refused at once. A count that
  // passes but runs into an empty field still throws in MustChar.
  if (n > f.count()) throw TDesktopEventError("character count beyond the event");
  for (int i = 0; i < n; ++i) e.Text.append(f.MustChar(4 + i));
}

void ParseKey(const TFields& f, const QString& text, TDesktopEvent& e) {
  static constexpr std::array<TActionWord, 12> words{{{"Down", A::Down},
                                                      {"Up", A::Up},
                                                      {"UpEx", A::UpEx},
                                                      {"UPSB", A::SystemButtonUp},
                                                      {"DWSB", A::SystemButtonDown},
                                                      {"Press", A::Press},
                                                      {"PressAC", A::PressAltCodes},
                                                      {"PressU", A::PressChar},
                                                      {"PressS", A::PressCharPlain},
                                                      {"PressUI", A::PressCode},
                                                      {"WCDown", A::CharDown},
                                                      {"WCup", A::CharUp}}};
  e.Action = ActionOf(f[2], words);
  // The action decides which fields are read and which are required. Down, Up, Press and the WC
  // forms throw without a numeric code, while UpEx and PressUI fall back to -1.
  switch (e.Action) {
    case A::Down:
    case A::Up:
      e.Code = f.MustInt(3);
      e.Char = f.Char(4);
      e.HasLayout = f.count() > 4;
      e.Layout = f[5];
      return;
    case A::UpEx:
      e.Code = f.IntOr(3, -1);
      return;
    case A::SystemButtonUp:
    case A::SystemButtonDown:
      e.SystemButton = SystemButtonOf(f[3]);
      return;
    case A::Press:
      e.Code = f.MustInt(3);
      e.Text = f[4];
      return;
    case A::PressAltCodes:
      return ParseKeyPressAltCodes(f, e);
    case A::PressChar:
    case A::PressCharPlain:
      // Gets the raw text, because splitting would lose a character that is itself a bar.
      return ParseKeyPressChar(text, e);
    case A::PressCode:
      e.Code = f.IntOr(3, -1);
      // The fields run Win, Alt, Ctrl, Shift from 4 to 7; the members want Win last.
      e.Mods = {f.Flag(5), f.Flag(6), f.Flag(7), f.Flag(4)};
      return;
    case A::CharDown:
    case A::CharUp:
      // The character is field 3 and the code field 4, as EncodeCharKey writes them.
      e.Char = f.MustChar(3);
      e.Code = f.MustInt(4);
      return;
    default:
      // An unknown action word ends here, with the event's other members at their defaults.
      return;
  }
}

void ParseSpecialKey(const TFields& f, const QString&, TDesktopEvent& e) {
  // "WinKey" and "ALTTAB" are understood too, though EncodeSpecialKey does not write them.
  static constexpr std::array<TActionWord, 6> words{{{"WinKey", A::WinKey},
                                                     {"CTRLATLCANC", A::CtrlAltDel},
                                                     {"WINTAB", A::WinTab},
                                                     {"ALTTAB", A::AltTab},
                                                     {"ShowDesktop", A::ShowDesktop},
                                                     {"Lock", A::Lock}}};
  e.Action = ActionOf(f[2], words);
}

// "|ResetKey|c|a|s|": a "0" asks to release that modifier.
void ParseResetKey(const TFields& f, const QString&, TDesktopEvent& e) {
  // Sent as Ctrl, Alt, Shift but stored as Alt, Ctrl, Shift, hence field 3 before field 2. A
  // missing field is not "0", so it releases nothing.
  e.Mods = {f[3] == QLatin1String("0"), f[2] == QLatin1String("0"), f[4] == QLatin1String("0"), false};
}

// For kinds where the word alone is the event. The two numbers of a MouseTrap text are not read,
// so X and Y stay 0.
void ParseNothingMore(const TFields&, const QString&, TDesktopEvent&) {}

// The kind words: word, kind, the parser of its fields. Words compare with case.
struct TKindWord {
  std::string_view Word;
  TDesktopEventKind Kind;
  // One signature for all rows; the raw text is there for ParseKey, and the other parsers leave it
  // unnamed.
  void (*Parse)(const TFields&, const QString&, TDesktopEvent&);
};

// Whole words are compared, so the order of "Mouse" and "MouseTrap" does not matter. The size must
// equal the number of rows: a spare row would have an empty word and a null Parse, and a text with
// an empty field 1 would match it.
constexpr std::array<TKindWord, 12> kKindWords{{
    {"MouseTrap", TDesktopEventKind::MouseTrap, ParseNothingMore},
    {"Mouse", TDesktopEventKind::Mouse, ParseMouse},
    {"KeySTD", TDesktopEventKind::KeySTD, ParseKeyChar<false>},
    {"KeySPE", TDesktopEventKind::KeySPE, ParseKeyChar<true>},
    {"KeyLNG", TDesktopEventKind::KeyLNG, ParseKeyCode},
    {"KeySYS", TDesktopEventKind::KeySYS, ParseKeyCode},
    {"PipeUp", TDesktopEventKind::Pipe, ParsePipe},
    {"PipeDown", TDesktopEventKind::Pipe, ParsePipe},
    {"Key", TDesktopEventKind::Key, ParseKey},
    {"RelSpecialKey", TDesktopEventKind::RelSpecialKey, ParseNothingMore},
    {"SpecialKey", TDesktopEventKind::SpecialKey, ParseSpecialKey},
    {"ResetKey", TDesktopEventKind::ResetKey, ParseResetKey},
}};

}  // namespace

std::optional<TDesktopEvent> ParseDesktopEvent(const QString& Text) {
  const TFields f(Text);
  // Named so that the bytes outlive the view in word. A text without a bar has no field 1, matches
  // no row and gives no event.
  const QByteArray kind = f[1].toUtf8();
  const std::string_view word(kind.constData(), size_t(kind.size()));
  for (const auto& k : kKindWords) {
    if (k.Word != word) continue;
    TDesktopEvent e;
    e.Kind = k.Kind;
    k.Parse(f, Text, e);
    return e;
  }
  return std::nullopt;
}

TSimulateInput ParseSimulateInput(const QString& Text) {
  TSimulateInput r;
  const auto obj = ReadJson<nlohmann::ordered_json>(Text.toStdString());
  // Status still has its default here, NotAnObject.
  if (obj.is_discarded() || !obj.is_object()) return r;
  const auto c = obj.find("Command");
  if (c == obj.end()) {
    r.Status = TSimulateInput::TStatus::NoCommand;
    return r;
  }
  // A "Command" that is not a string becomes empty and is reported like an empty one.
  const QString cmd = c->is_string() ? QString::fromStdString(c->get<std::string>()) : QString();
  if (cmd.isEmpty()) {
    r.Status = TSimulateInput::TStatus::EmptyCommand;
    return r;
  }
  if (cmd != QLatin1String("SimulateInput")) {
    r.Status = TSimulateInput::TStatus::OtherCommand;
    return r;
  }
  // Set before "Value" is looked at, so a missing or non-string value still counts as input, with
  // an empty text. "KeyboardLayout" is not read.
  r.Status = TSimulateInput::TStatus::Input;
  const auto v = obj.find("Value");
  if (v != obj.end() && v->is_string()) {
    // Every character of the text, a zero-width no-break space (U+FEFF) at its start too.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    r.Value = utf8(v->get_ref<const std::string&>());
  }
  return r;
}

}  // namespace corvane::protocol
