// The desktop-event texts: what the viewer writes, byte for byte, and how the host reads
// them back into events.

#include <gtest/gtest.h>

#include <QByteArray>

#include "QXTCDesktopEventCodec.h"

using namespace corvane::protocol;
using A = TDesktopEventAction;
using K = TDesktopEventKind;

namespace {

const TEventModifiers kNone{};
// The fields stand in the order Alt, Ctrl, Shift, Win. The wire forms use other orders, so the
// tests below pair these constants with texts in which a swapped flag would show.
const TEventModifiers kAltShift{true, false, true, false};
const TEventModifiers kCtrlWin{false, true, false, true};

// Not every form carries all it is given. Mouse events have Alt, Ctrl and Shift but no Win, so
// kCtrlWin becomes 0|1|0; PressUI and PressU write Win, Alt, Ctrl, Shift, so there it becomes
// 1010. A typed bar goes out as PressS, without modifiers or layout. ResetKey writes its flags
// inverted: true, false, true becomes 0|1|0.
TEST(DesktopEventCodec, EncodersWriteTheWireBytes) {
  const struct {
    QString Text;
    // Expected text as UTF-8 bytes. In the PressU row the literal is split after \xA9 because a
    // hex escape takes in all the hex digits that follow, and the 0101 would become part of it.
    QByteArray Bytes;
  } rows[] = {
      {EncodeKey(true, 65, QStringLiteral("a"), QStringLiteral("EN")), "|Key|Down|65|a|EN|"},
      {EncodeKey(false, 16, QString(), QStringLiteral("DE")), "|Key|Up|16||DE|"},
      {EncodeKeyUpEx(45), "|Key|UpEx|45||"},
      {EncodeCharKey(true, QChar(u'('), 0), "|Key|WCDown|(|0|"},
      {EncodeCharKey(false, QChar(u'('), 0), "|Key|WCup|(|0|"},
      {EncodeKeyPressCode(128512, kCtrlWin, QStringLiteral("EN")), "|Key|PressUI|128512|1|0|1|0|EN"},
      {EncodeKeyPressChar(QChar(u'\u00e9'), kAltShift, QStringLiteral("DE")), "|Key|PressU|\xC3\xA9" "0101DE"},
      {EncodeKeyPressChar(QChar(u'|'), kAltShift, QStringLiteral("DE")), "|Key|PressS||"},
      {EncodeSystemButton(true, TSystemButton::SYB_SHIFT), "|Key|DWSB|SHIF|"},
      {EncodeSystemButton(false, TSystemButton::SYB_WIN), "|Key|UPSB|WIN|"},
      {EncodeLayoutKey(TLayoutKeyForm::Standard, true, 65, QStringLiteral("a"), QStringLiteral("00000409")),
       "|KeySTD|Down|65|a|00000409"},
      {EncodeLayoutKey(TLayoutKeyForm::Special, false, 187, QStringLiteral("+"), QStringLiteral("00000407")),
       "|KeySPE|Up|187|+|00000407"},
      {EncodeLayoutKey(TLayoutKeyForm::NoChar, true, 46, QString(), QStringLiteral("00000409")),
       "|KeyLNG|Down|46|00000409"},
      {EncodeLayoutKey(TLayoutKeyForm::Pipe, false, 226, QStringLiteral("|"), QStringLiteral("00000407")),
       "|PipeUp|226|00000407"},
      {EncodeSystemKey(true, 91, QStringLiteral("00000407")), "|KeySYS|Down|91|00000407"},
      {EncodeResetKeys(true, false, true), "|ResetKey|0|1|0|"},
      {EncodeMouseMove(-3, 20, 1920, 1080, kAltShift), "|Mouse|Move|-3|20|1920|1080|1|0|1"},
      {EncodeMouseButton(true, TMouseButtonName::Middle, 1, 2, 800, 600, kCtrlWin), "|Mouse|Down|1|2|Middle|800|600|0|1|0"},
      {EncodeMouseButton(false, TMouseButtonName::Right, 1, 2, 800, 600, kNone), "|Mouse|Up|1|2|Right|800|600|0|0|0"},
      {EncodeMouseWheel(5, 6, -120, 800, 600, kNone), "|Mouse|Wheel|5|6|-120|800|600|0|0|0"},
      {EncodeMouseDoubleClick(), "|Mouse|DBLClick|"},
      {EncodeMouseTrap(-1, 42), "|MouseTrap|-1|42|"},
      {EncodeSpecialKey(TSpecialKeyName::CtrlAltDel), "|SpecialKey|CTRLATLCANC|"},
      {EncodeSpecialKey(TSpecialKeyName::Lock), "|SpecialKey|Lock|"},
      {EncodeSpecialKey(TSpecialKeyName::ShowDesktop), "|SpecialKey|ShowDesktop|"},
      {EncodeSpecialKey(TSpecialKeyName::WinTab), "|SpecialKey|WINTAB|"},
      {EncodeReleaseSpecialKeys(), "|RelSpecialKey|"},
      {EncodeSimulateInput(QString::fromUtf8("\"\xC3\xA9\xE2\x82\xAC|\n"), QStringLiteral("GR")),
       "{\"Command\":\"SimulateInput\",\"Value\":\"\\\"\xC3\xA9\xE2\x82\xAC|\\n\",\"KeyboardLayout\":\"GR\"}"},
  };
  int n = 0;
  for (const auto& r : rows) {
    // The rows have no names, so a failure is found by its index, counted from 0.
    SCOPED_TRACE(n++);
    EXPECT_EQ(r.Text.toUtf8(), r.Bytes);
  }
}

// What the viewer writes, the host reads as the event the viewer meant.
TEST(DesktopEventCodec, TheHostReadsWhatTheViewerWrites) {
  // A text that gives no event is recorded as a failure and replaced by a default event, so the
  // checks after it still run without reading an empty optional.
  auto parse = [](const QString& t) {
    auto e = ParseDesktopEvent(t);
    EXPECT_TRUE(e.has_value()) << t.toStdString();
    return e.value_or(TDesktopEvent{});
  };

  // The negative X must survive, since it is written as plain decimal text between the bars.
  auto e = parse(EncodeMouseMove(-3, 20, 1920, 1080, kAltShift));
  EXPECT_EQ(e.Kind, K::Mouse);
  EXPECT_EQ(e.Action, A::Move);
  EXPECT_EQ(std::tuple(e.X, e.Y, e.Mods.Alt, e.Mods.Ctrl, e.Mods.Shift), std::tuple(-3, 20, true, false, true));

  // The wire carries the button's name and the event its number: Middle reads back as 2.
  e = parse(EncodeMouseButton(false, TMouseButtonName::Middle, 7, 8, 800, 600, kCtrlWin));
  EXPECT_EQ(std::tuple(e.Action, e.Button, e.X, e.Y, e.Mods.Ctrl, e.Mods.Alt), std::tuple(A::Up, 2, 7, 8, true, false));

  e = parse(EncodeMouseWheel(1, 2, -240, 800, 600, kAltShift));
  EXPECT_EQ(std::tuple(e.Action, e.Delta, e.Mods.Alt, e.Mods.Shift), std::tuple(A::Wheel, -240, true, true));

  // The character and the layout come in separate fields, so code 50 arrives together with '@' and
  // GR, and HasLayout tells that a layout was sent.
  e = parse(EncodeKey(true, 50, QStringLiteral("@"), QStringLiteral("GR")));
  EXPECT_EQ(std::tuple(e.Kind, e.Action, e.Code, e.HasLayout, e.Layout), std::tuple(K::Key, A::Down, 50, true, QStringLiteral("GR")));
  EXPECT_EQ(e.Char, QChar(u'@'));

  // A bar typed alone, and a character with every modifier: read by position.
  e = parse(EncodeKeyPressChar(QChar(u'|'), kNone, QStringLiteral("EN")));
  EXPECT_EQ(std::tuple(e.Action, e.Char), std::tuple(A::PressCharPlain, std::optional<QChar>(u'|')));
  // The encoder never writes a bar as PressU, so the text is built from its PressS form:
  // "|Key|PressS||" becomes "|Key|PressU||1111". The second bar is the typed character and the
  // four digits after it are the modifiers; a reader that split at every bar would lose the
  // character.
  e = parse(EncodeKeyPressChar(QChar(u'|'), kNone, QStringLiteral("EN")).replace(QStringLiteral("PressS"), QStringLiteral("PressU")) +
            QStringLiteral("1111"));
  EXPECT_EQ(std::tuple(e.Action, e.Char, e.Mods.Win, e.Mods.Alt, e.Mods.Ctrl, e.Mods.Shift),
            std::tuple(A::PressChar, std::optional<QChar>(u'|'), true, true, true, true));
  // Here the text is "|Key|PressU|x1010EN": one character, four flags in the order Win, Alt, Ctrl,
  // Shift, then the layout with no bar between them.
  e = parse(EncodeKeyPressChar(QChar(u'x'), kCtrlWin, QStringLiteral("EN")));
  EXPECT_EQ(std::tuple(e.Char, e.Mods.Win, e.Mods.Alt, e.Mods.Ctrl, e.Mods.Shift),
            std::tuple(std::optional<QChar>(u'x'), true, false, true, false));

  // The modifiers stand in the same order as in PressU but each in its own field, 0|1|0|1 for Alt
  // and Shift.
  e = parse(EncodeKeyPressCode(8364, kAltShift, QStringLiteral("DE")));
  EXPECT_EQ(std::tuple(e.Action, e.Code, e.Mods.Win, e.Mods.Alt, e.Mods.Ctrl, e.Mods.Shift),
            std::tuple(A::PressCode, 8364, false, true, false, true));

  // The bar itself is not sent in this form, since it would read as a separator. Kind and
  // direction share one word, as in PipeUp, and the reader must split them into K::Pipe and the
  // action.
  e = parse(EncodeLayoutKey(TLayoutKeyForm::Pipe, true, 226, QStringLiteral("|"), QStringLiteral("00000407")));
  EXPECT_EQ(std::tuple(e.Kind, e.Action, e.Code, e.Layout), std::tuple(K::Pipe, A::Down, 226, QStringLiteral("00000407")));
  // This form has no character field, so the layout follows the code directly. Read like the
  // Special form below, "00000409" would be taken for the character.
  e = parse(EncodeLayoutKey(TLayoutKeyForm::NoChar, false, 46, QString(), QStringLiteral("00000409")));
  EXPECT_EQ(std::tuple(e.Kind, e.Action, e.Code, e.Layout), std::tuple(K::KeyLNG, A::Up, 46, QStringLiteral("00000409")));
  e = parse(EncodeLayoutKey(TLayoutKeyForm::Special, true, 187, QStringLiteral("+"), QStringLiteral("00000407")));
  EXPECT_EQ(std::tuple(e.Kind, e.Code, e.Char, e.Layout),
            std::tuple(K::KeySPE, 187, std::optional<QChar>(u'+'), QStringLiteral("00000407")));

  // The wire holds 0|1|0 for these arguments, so the reader must invert the flags again. The
  // arguments are in the order Ctrl, Alt, Shift, unlike the fields of TEventModifiers.
  e = parse(EncodeResetKeys(true, false, true));
  EXPECT_EQ(std::tuple(e.Kind, e.Mods.Ctrl, e.Mods.Alt, e.Mods.Shift), std::tuple(K::ResetKey, true, false, true));

  // Every system button the viewer can send is one the host reads back (Shift goes as "SHIF").
  for (const auto b : {TSystemButton::SYB_SHIFT, TSystemButton::SYB_CTRL, TSystemButton::SYB_ALT}) {
    e = parse(EncodeSystemButton(true, b));
    EXPECT_EQ(std::tuple(e.Action, e.SystemButton), std::tuple(A::SystemButtonDown, std::optional(b)));
  }
  // The full spelling is accepted as well as the "SHIF" that the encoder writes.
  EXPECT_EQ(parse(QStringLiteral("|Key|UPSB|SHIFT|")).SystemButton, std::optional(TSystemButton::SYB_SHIFT));

  // The action is found from the exact word on the wire, such as CTRLATLCANC for CtrlAltDel.
  // Correcting that spelling on one side only would break the pair.
  const std::pair<TSpecialKeyName, A> specials[] = {{TSpecialKeyName::CtrlAltDel, A::CtrlAltDel},
                                                     {TSpecialKeyName::Lock, A::Lock},
                                                     {TSpecialKeyName::ShowDesktop, A::ShowDesktop},
                                                     {TSpecialKeyName::WinTab, A::WinTab}};
  for (const auto& [key, action] : specials) EXPECT_EQ(parse(EncodeSpecialKey(key)).Action, action);
  EXPECT_EQ(parse(EncodeReleaseSpecialKeys()).Kind, K::RelSpecialKey);
  EXPECT_EQ(parse(EncodeMouseTrap(1, 2)).Kind, K::MouseTrap);
  EXPECT_EQ(parse(EncodeMouseDoubleClick()).Action, A::DoubleClick);
}

// There are two mild outcomes here: an unknown kind or a missing leading bar gives an empty
// optional, while a known kind with an unknown action gives an event with A::None. A caller has to
// handle both.
TEST(DesktopEventCodec, UnknownWordsAndShortFields) {
  // Unknown kinds (words compare with case) give no event at all.
  for (const char* t : {"", "|", "garbage", "|Nothing|Down|", "|mouse|Move|1|1|", "Mouse|Move|1|1|"})
    EXPECT_FALSE(ParseDesktopEvent(QString::fromLatin1(t)).has_value()) << t;
  // Unknown actions and missing numbers are events that do nothing.
  const struct {
    const char* Text;
    A Action;
    // -1 stands for no code. It also stays -1 when the action is unknown, as in the KeySTD row,
    // although 65 is in the text.
    int Code;
  } rows[] = {
      {"|Mouse|Jump|1|1|", A::None, -1},
      {"|KeySTD|Press|65|a|", A::None, -1},
      {"|KeySYS|Down|x|", A::Down, -1},
      {"|Key|UpEx|", A::UpEx, -1},
      {"|Key|PressAC|0|a|", A::None, -1},
      {"|Key|PressU|", A::None, -1},
      {"|SpecialKey|Other|", A::None, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Text);
    const auto e = ParseDesktopEvent(QString::fromLatin1(r.Text));
    // An assert and not an expect, because the lines below read through the optional.
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Action, r.Action);
    EXPECT_EQ(e->Code, r.Code);
  }
  // Unreadable coordinates become 0, unlike an unreadable key code or an unknown button, which
  // become -1.
  const auto m = ParseDesktopEvent(QStringLiteral("|Mouse|Move|x|y|"));
  EXPECT_EQ(std::pair(m->X, m->Y), std::pair(0, 0));
  EXPECT_EQ(ParseDesktopEvent(QStringLiteral("|Mouse|Down|1|1|Fourth|"))->Button, -1);
}

// The same kind of damage is treated differently by kind: "|KeySYS|Down|x|" above only loses its
// code, while "|Key|Down|abc|" throws. For PressAC a count of 0 is an event without action, a
// count of 9 runs beyond the event, and a count of 3 meets an empty character field.
TEST(DesktopEventCodec, MalformedFieldsOfAKnownKindThrow) {
  const struct {
    const char* Text;
    const char* What;
  } rows[] = {
      {"|Key|Down|abc|", "'abc' is not a valid integer value"},
      {"|Key|Press||x|", "'' is not a valid integer value"},
      {"|KeySPE|Down|65||00000409|", "empty character field"},
      {"|Key|WCDown||65|", "empty character field"},
      {"|Key|WCup|A|x|", "'x' is not a valid integer value"},
      {"|Key|PressAC|9|a|", "character count beyond the event"},
      {"|Key|PressAC|3|a|", "empty character field"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Text);
    try {
      ParseDesktopEvent(QString::fromLatin1(r.Text));
      // Reached only when the parser returns normally. An exception of another type is not caught
      // below and fails the test as well.
      ADD_FAILURE() << "no error";
    } catch (const TDesktopEventError& e) {
      // The whole message is compared, so a change of its wording breaks this test.
      EXPECT_STREQ(e.what(), r.What);
    }
  }
}

// Status and value are judged apart. A missing or non-string Value still counts as Input with
// empty text, while a Command that is a number counts as empty and not as absent. With another
// command the value is not handed out, although "x" was sent. Valid JSON that is no object, such
// as [1,2], ends like text that is no JSON.
TEST(DesktopEventCodec, SimulateInputReadBack) {
  using S = TSimulateInput::TStatus;
  const struct {
    QString Text;
    S Status;
    const char* Value;
  } rows[] = {
      {EncodeSimulateInput(QString::fromUtf8("\"\xC3\xA9|"), QStringLiteral("GR")), S::Input, "\"\xC3\xA9|"},
      {QStringLiteral(R"({"Command":"SimulateInput"})"), S::Input, ""},
      {QStringLiteral(R"({"Command":"SimulateInput","Value":5})"), S::Input, ""},
      {QStringLiteral(R"({"Command":"Other","Value":"x"})"), S::OtherCommand, ""},
      {QStringLiteral(R"({"Command":""})"), S::EmptyCommand, ""},
      {QStringLiteral(R"({"Command":1})"), S::EmptyCommand, ""},
      {QStringLiteral(R"({"Value":"x"})"), S::NoCommand, ""},
      {QStringLiteral("[1,2]"), S::NotAnObject, ""},
      {QStringLiteral("not json"), S::NotAnObject, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Text.toStdString());
    const auto in = ParseSimulateInput(r.Text);
    EXPECT_EQ(in.Status, r.Status);
    EXPECT_EQ(in.Value, QString::fromUtf8(r.Value));
  }
}

}  // namespace
