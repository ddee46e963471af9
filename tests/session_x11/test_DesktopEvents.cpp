// The desktop-event grammar and its injections, against the recording injector.

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <memory>

#include "QXTCDesktopEventExecutor.h"
#include "RecordingInputInjector.h"
#include "VirtualKeys.h"

using corvane::platform::InjectedInput;
using corvane::test::RecordingInputInjector;
namespace pf = corvane::platform;

// Feeds textual events to the executor and compares the input it injects, written in a compact
// notation. The executor sends its batches to a recording injector, and Describe turns the
// recording into one string that shows order, content and batching. Modifier state outlives a
// single executor, so the fixture releases held input before and after each run. The tests cover
// the event grammar, translation between keyboard layouts, mouse scaling, the JSON command,
// malformed input and the final release.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// "16v" key down, "16^" key up, "Ue9v" Unicode, "M8001(x,y)" mouse; inputs of one batch
// joined by blanks, batches by " | ".
QString Describe(const InjectedInput& i) {
  // Mouse flags are written in hexadecimal and can be combined, so coordinates and wheel distance
  // are added only when their own flag is set. A wheel turn of -240 reads M800[-240].
  if (i.kind == InjectedInput::Kind::Mouse) {
    QString s = QStringLiteral("M%1").arg(i.flags, 0, 16);
    if (i.flags & pf::MOUSEEVENTF_MOVE) s += QStringLiteral("(%1,%2)").arg(i.dx).arg(i.dy);
    if (i.flags & pf::MOUSEEVENTF_WHEEL) s += QStringLiteral("[%1]").arg(i.data);
    return s;
  }
  // A Unicode input carries its character in the scan field, so U+00E9 reads Ue9. Other keys are
  // written as decimal virtual-key codes.
  if (i.flags & pf::KEYEVENTF_UNICODE) return QStringLiteral("U%1%2").arg(i.scan, 0, 16).arg(i.down() ? "v" : "^");
  return QStringLiteral("%1%2").arg(i.vk).arg(i.down() ? "v" : "^");
}

// A blank and a bar mean different things: "16v 50v" is one call to the injector, "16v | 50v" is
// two. Expected strings therefore also pin which inputs go out together, with nothing from
// elsewhere able to come between them.
QString Describe(const std::vector<std::vector<InjectedInput>>& calls) {
  QStringList parts;
  for (const auto& c : calls) {
    QStringList one;
    for (const auto& i : c) one << Describe(i);
    parts << one.join(QLatin1Char(' '));
  }
  return parts.join(QStringLiteral(" | "));
}

class DesktopEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys left held by an earlier run would change what this one injects. The releases this
    // causes are then cleared from the recording.
    DE_ReleaseHeldInput(*fake);
    fake->clear();
    TDesktopEventHost host;
    // Reads the offsets through this, so a test can move the monitor after the executor has been
    // built.
    host.TranslateCoordinatesOnActiveMonitor = [this](int X, int Y) { return QPoint(X + monitorLeft, Y + monitorTop); };
    host.PeerMayDropFiles = [this](const QString& id) { return id == QLatin1String("111222333"); };
    host.DropPath = [this](const QString& id) { drops << id; };
    host.WriteLog = [this](const QString& msg, bool, bool) { logs << msg; };
    host.HostKeyboardLayout = [](QString& klid, QString& code) {
      klid = QStringLiteral("00000409");
      code = QStringLiteral("US");
    };
    events = std::make_unique<TDesktopEventExecutor>(fake, host);
  }
  void TearDown() override {
    events.reset();
    DE_ReleaseHeldInput(*fake);
  }

  // Runs each case on a fresh executor (Prepare first) and compares what it injected.
  template <typename Cases>
  void RunCases(const Cases& cases, const std::function<void()>& Prepare = {}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SetUp();
      if (Prepare) Prepare();
      fake->clear();
      for (const char* t : c.texts) events->DoDesktopEvent(QString::fromUtf8(t), QStringLiteral("111222333"));
      EXPECT_EQ(Describe(fake->calls()), QString::fromLatin1(c.expected));
      TearDown();
    }
  }

  // Unlike RunCases this keeps the executor, so keys held in one Run are still held in the next.
  // Only the recording starts afresh.
  QString Run(std::initializer_list<const char*> texts) {
    fake->clear();
    for (const char* t : texts) events->DoDesktopEvent(QString::fromUtf8(t), QStringLiteral("111222333"));
    return Describe(fake->calls());
  }

  std::shared_ptr<RecordingInputInjector> fake = std::make_shared<RecordingInputInjector>();
  std::unique_ptr<TDesktopEventExecutor> events;
  int monitorLeft = 0;
  int monitorTop = 0;
  QStringList logs;
  QStringList drops;
};

// An empty expected string means that the events must inject nothing at all.
struct Case {
  const char* name;
  std::vector<const char*> texts;
  const char* expected;
};

// A scan code names a physical place on the host's keyboard. After translation the key pressed is
// no longer the one at the controller's place, so passing a scan code along would contradict the
// virtual key.
TEST_F(DesktopEvents, ATranslatedKeyCarriesNoScanCode) {
  // The same key pressed as itself carries its scan code.
  Run({"|KeySTD|Down|89|z|00000409|", "|KeySTD|Up|89|z|00000409|"});
  // Checked first because front() on an empty recording is undefined.
  ASSERT_FALSE(fake->calls().empty());
  EXPECT_NE(fake->calls().front().front().scan, 0);
  // Typed by translation, with and without Shift, the keys and their modifiers carry none.
  for (const char* ch : {"z", "@"}) {
    // The layout 00000407 differs from the host's 00000409, which forces translation. On the host,
    // z is key 90 by itself and @ is Shift with key 50, so the pair covers both the plain path and
    // the one with a modifier.
    const QString down = QStringLiteral("|KeySTD|Down|89|%1|00000407|").arg(ch);
    const QString up = QStringLiteral("|KeySTD|Up|89|%1|00000407|").arg(ch);
    fake->clear();
    events->DoDesktopEvent(down, QStringLiteral("111222333"));
    events->DoDesktopEvent(up, QStringLiteral("111222333"));
    const auto calls = fake->calls();
    ASSERT_FALSE(calls.empty()) << ch;
    for (const auto& call : calls)
      for (const auto& i : call) {
        EXPECT_EQ(i.scan, 0) << ch << " vk " << i.vk;
        EXPECT_EQ(i.flags & pf::KEYEVENTF_EXTENDEDKEY, 0u) << ch << " vk " << i.vk;
      }
  }
}

// Mouse positions are scaled so that the last pixel maps to 65535: 1919 * 65535 / 1919. For keys,
// the layout named in the event decides. When it matches the host's, the code is pressed as it is,
// so 89 gives 89v. When it differs, the character is looked up on the host, so 89 with z gives
// 90v.
TEST_F(DesktopEvents, TableOfEvents) {
  // For PressUI the number holds a key and its modifiers: 1345 is 5 * 256 + 65, so key 65 with
  // Shift (1) and Alt (4). PressAC gives a count and then that many characters, so 2, 0, 5 taps
  // keys 48 and 53 while Alt is held, and a count larger than the characters given injects
  // nothing.
  const Case cases[] = {
      {"move scales over the primary screen", {"|Mouse|Move|1919|1079|1920|1080|0|0|0|"}, "M8001(65535,65535)"},
      {"move to the origin", {"|Mouse|Move|0|0|1920|1080|0|0|0|"}, "M8001(0,0)"},
      {"non-numeric coordinates read as 0", {"|Mouse|Move|x|y|"}, "M8001(0,0)"},
      {"button with ctrl", {"|Mouse|Down|10|10|Right|1920|1080|0|1|0|", "|Mouse|Up|10|10|Right|1920|1080|0|1|0|"},
       "17v M8 | M10 17^"},
      {"button with shift and alt",
       {"|Mouse|Down|1|1|Left|1920|1080|1|0|1|", "|Mouse|Up|1|1|Left|1920|1080|1|0|1|"},
       "16v 164v M2 | M4 16^ 164^"},
      {"unknown button is ignored", {"|Mouse|Down|1|1|Fourth|1920|1080|0|0|0|"}, ""},
      {"wheel", {"|Mouse|Wheel|5|5|-240|1920|1080|0|0|0|"}, "M800[-240]"},
      {"double click", {"|Mouse|DBLClick|"}, "M2 M4 M2 M4"},
      {"KeySTD same layout presses the code", {"|KeySTD|Down|89|z|00000409|"}, "89v"},
      {"KeySTD foreign layout types the character", {"|KeySTD|Down|89|z|00000407|", "|KeySTD|Up|89|z|00000407|"},
       "90v | 90^"},
      {"KeySTD shifted character through translation", {"|KeySTD|Down|50|@|00000407|"}, "16v | 50v"},
      {"KeySTD with the XKB name of the host layout", {"|KeySTD|Down|89|z|us|"}, "89v"},
      {"KeySTD with the XKB name of another layout", {"|KeySTD|Down|89|z|de|"}, "90v"},
      {"KeySTD digit is never translated", {"|KeySTD|Down|53|5|00000407|"}, "53v"},
      {"KeySTD blank layout id is never translated", {"|KeySTD|Down|89|z| |"}, "89v"},
      {"KeySTD without character is not translated", {"|KeySTD|Down|89||00000407|"}, "89v"},
      {"Alt alone held cancels translation", {"|KeySYS|Down|18|x|", "|KeySTD|Down|89|z|00000407|"}, "18v | 89v"},
      {"Ctrl alone held cancels translation", {"|KeySYS|Down|162|x|", "|KeySTD|Down|89|z|00000407|"}, "162v | 89v"},
      {"Alt and Ctrl held translate",
       {"|KeySYS|Down|18|x|", "|KeySYS|Down|17|x|", "|KeySTD|Down|89|z|00000407|"},
       "18v | 17v | 90v"},
      {"KeySYS up clears its flag",
       {"|KeySYS|Down|18|x|", "|KeySYS|Up|18|x|", "|KeySTD|Down|89|z|00000407|"},
       "18v | 18^ | 90v"},
      {"KeySPE same layout", {"|KeySPE|Down|65|a|00000409|"}, "65v"},
      {"KeySPE foreign layout", {"|KeySPE|Down|89|z|00000407|"}, "90v"},
      {"KeyLNG same layout", {"|KeyLNG|Up|65|00000409|"}, "65^"},
      {"KeyLNG foreign layout does nothing", {"|KeyLNG|Down|65|00000407|"}, ""},
      {"PipeDown same layout", {"|PipeDown|220|00000409|"}, "220v"},
      {"PipeDown foreign layout types a bar", {"|PipeDown|226|00000407|"}, "16v | 220v"},
      {"Key Down twice holds Shift once", {"|Key|Down|16||US|", "|Key|Down|16||US|"}, "16v"},
      {"ResetKey releases the chosen modifiers", {"|Key|Down|16||US|", "|ResetKey|1|1|0|"}, "16v | 16^"},
      {"Key Up of a modifier not held sends nothing", {"|Key|Up|17||US|"}, ""},
      {"Key Down foreign code types the character", {"|Key|Down|50|@|GR|"}, "16v | 50v | 16^"},
      {"Key Up foreign code", {"|Key|Up|50|@|GR|"}, "50^"},
      {"Key Down of a character without key types it through a temporary key", {"|Key|Down|65|\xc3\xa9|GR|"},
       "Ue9v Ue9^"},
      {"Key Down of Delete with a character without key types the character", {"|Key|Down|46|\xc3\xa9|GR|"},
       "Ue9v Ue9^"},
      {"Key Down of Delete with a control character without key is held back", {"|Key|Down|46|\x1b|GR|"}, ""},
      {"Key UpEx", {"|Key|UpEx|40|"}, "40^"},
      {"UPSB releases without tracking", {"|Key|UPSB|SHIFT|"}, "16^"},
      {"DWSB", {"|Key|DWSB|CTRL|"}, "17v"},
      {"UPSB of an unknown name is ignored", {"|Key|UPSB|HYPER|"}, ""},
      {"Press types a text", {"|Key|Press|0|aB|"}, "65v 65^ | 16v | 66v 66^ | 16^"},
      {"Press of a character without key taps the code", {"|Key|Press|13|\xc3\xa9|"}, "13v 13^"},
      {"PressAC", {"|Key|PressAC|2|0|5|"}, "164v 48v 48^ 53v 53^ 164^"},
      {"PressAC without count", {"|Key|PressAC|x|0|"}, ""},
      {"PressU of a bar with Alt", {"|Key|PressU||0100"}, "16v 18v 220v 220^ 16^ 18^"},
      {"PressU with Win", {"|Key|PressU|a1000US"}, "91v 65v 65^ 91^"},
      {"PressU with shift given keeps Shift", {"|Key|PressU|a0001"}, "16v 65v 65^"},
      {"PressS", {"|Key|PressS|A"}, "16v 65v 65^ 16^"},
      {"PressS of a character without key", {"|Key|PressS|\xc3\xa9"}, ""},
      {"PressUI navigation key is tapped plainly", {"|Key|PressUI|37|0|1|1|1|"}, "37v | 37^"},
      {"PressUI with needs", {"|Key|PressUI|1345|0|0|0|0|"}, "16v 164v 65v 65^ 16^ 18^"},
      {"PressUI non-number", {"|Key|PressUI|x|0|0|0|0|"}, ""},
      {"WCDown", {"|Key|WCDown|A|65|"}, "16v | 65v | 16^"},
      {"SpecialKey ALTTAB then RelSpecialKey", {"|SpecialKey|ALTTAB|", "|RelSpecialKey|"},
       "164v 9v 9^ | 92^ | 164^ | 9^ | 17^ | 16^"},
      {"WinKey", {"|SpecialKey|WinKey|"}, "91v | 91^"},
      {"ShowDesktop lets go of held modifiers and holds them again",
       {"|Key|Down|17||US|", "|SpecialKey|ShowDesktop|"}, "17v | 17^ | 91v | 68v | 68^ | 91^ | 17v"},
      {"WINTAB", {"|SpecialKey|WINTAB|"}, "91v | 9v | 9^ | 91^"},
      {"Lock", {"|SpecialKey|Lock|"}, "91v | 76v | 76^ | 91^"},
      {"CTRLATLCANC injects nothing", {"|SpecialKey|CTRLATLCANC|"}, ""},
      {"unknown special key", {"|SpecialKey|Other|"}, ""},
      {"PipeUp same layout", {"|PipeUp|220|00000409|"}, "220^"},
      {"KeySYS Up", {"|KeySYS|Down|16|x|", "|KeySYS|Up|16|x|"}, "16v | 16^"},
      {"KeySPE Up foreign layout", {"|KeySPE|Up|89|z|00000407|"}, "90^"},
      {"Key Down with an empty layout field types the character", {"|Key|Down|50|@"}, "16v | 50v | 16^"},
      {"Key Down without layout field presses the code", {"|Key|Down|50"}, "50v"},
      {"WCup", {"|Key|WCup|A|65|"}, "65^"},
      {"PressAC count beyond the event", {"|Key|PressAC|9|a|"}, ""},
      {"middle button", {"|Mouse|Down|3|4|Middle|1920|1080|0|0|0|", "|Mouse|Up|3|4|Middle|1920|1080|0|0|0|"}, "M20 | M40"},
      {"MouseTrap injects nothing", {"|MouseTrap|1|1|"}, ""},
      {"unknown kind", {"|Nothing|Down|1|"}, ""},
      {"kind words compare with case", {"|mouse|Move|1|1|"}, ""},
      {"unknown action", {"|Mouse|Jump|1|1|"}, ""},
  };
  RunCases(cases);
}

TEST(KeyboardLayouts, SameLayoutAcrossIdsAndXkbNames) {
  EXPECT_TRUE(SameKeyboardLayout(QStringLiteral("00000407"), QStringLiteral("de")));
  EXPECT_TRUE(SameKeyboardLayout(QStringLiteral("us"), QStringLiteral("00000409")));
  // Ids are hexadecimal text, so the case of a letter in them must not matter.
  EXPECT_TRUE(SameKeyboardLayout(QStringLiteral("0000040c"), QStringLiteral("0000040C")));
  EXPECT_FALSE(SameKeyboardLayout(QStringLiteral("00000407"), QStringLiteral("00000409")));
  // An empty or unknown name matches nothing. In the last pair neither name is in the table, and
  // two failed lookups must not pass for the same layout.
  EXPECT_FALSE(SameKeyboardLayout(QStringLiteral(""), QStringLiteral("us")));
  EXPECT_FALSE(SameKeyboardLayout(QStringLiteral("xx"), QStringLiteral("yy")));
  // The table reads both ways.
  EXPECT_EQ(pf::layoutIdOfXkb(QStringLiteral("de")), QStringLiteral("00000407"));
  EXPECT_EQ(pf::dosCodeOfLayoutId(QStringLiteral("00000407")), QStringLiteral("GR"));
  EXPECT_EQ(pf::virtualKeyOfKeysym(0x5a), 90);  // "Z" is the key of "z"
  // A round trip: the keycode found for key 186 must lead back to 186.
  EXPECT_EQ(pf::virtualKeyOfKeycode(pf::findVirtualKey(186)->keycode), 186);
  // A virtual key's row is its first; a later row of it is a keypad key that stands for it.
  for (const auto& e : pf::virtualKeyTable()) {
    const auto* first = pf::findVirtualKey(e.vk);
    ASSERT_NE(first, nullptr);
    if (first != &e) {
      // The bounds are the range of X keypad keysyms.
      EXPECT_TRUE(e.keysym >= 0xff80 && e.keysym <= 0xffbd) << e.vk;
    }
  }
}

// Punctuation moves between layouts, so its place decides: < is key 188 at keycode 59 but 226 at
// keycode 94. Letters go by their keysym instead, so z at keycode 29 is 90 although that place is
// Y on a US keyboard. Without a usable place the keysym has to do, and if that is unknown too the
// result is 0.
TEST(VirtualKeys, AKeyEventIsNamedByItsPlaceForPunctuationAndByItsKeysymOtherwise) {
  const struct {
    const char* what;
    std::uint32_t keysym, keycode;
    std::uint16_t vk;
  } cases[] = {
      {"< with Shift on the comma key", 0x3c, 59, 188},
      {"< on the key beside the left Shift", 0x3c, 94, 226},
      {"> with Shift on that key", 0x3e, 94, 226},
      {"> with Shift on the period key", 0x3e, 60, 190},
      {"- on the German key of /", 0x2d, 61, 191},
      {"! with Shift on the 1 key", 0x21, 10, 49},
      {"z on the German key of y", 0x7a, 29, 90},
      {"Z with Shift", 0x5a, 52, 90},
      {"Escape", 0xff1b, 9, 27},
      {"a keypad digit", 0xffb1, 87, 97},
      {"the keypad's 1 with Num Lock off is End", 0xff9c, 87, 35},
      {"the keypad's 5 with Num Lock off is Clear", 0xff9d, 84, 12},
      {"the keypad's comma with Num Lock off is Delete", 0xff9f, 91, 46},
      {"the keypad's Enter is Return", 0xff8d, 104, 13},
      {"the keypad's operators", 0xffaf, 106, 111},
      {"the Menu key", 0xff67, 135, 93},
      {"a keysym of no key in the table, at a place of none", 0x28, 187, 0},
      {"a keycode beyond a byte", 0x3c, 300, 226},
  };
  // Keycode 300 must not be cut to a byte, which would make it 44 and name some other key. It
  // falls back to the keysym, and < gives 226.
  for (const auto& c : cases) EXPECT_EQ(pf::virtualKeyOfKeyEvent(c.keysym, c.keycode), c.vk) << c.what;
}

TEST_F(DesktopEvents, MoveOnAnotherMonitorHoldsCtrlOnlyForTheMove) {
  monitorLeft = 1920;
  // The monitor's offset is added before scaling: (100 + 1920) * 65535 / 1919 is 68984, and 50 *
  // 65535 / 1079 rounds to 3037. Values above 65535 lie to the right of the primary screen. Press,
  // move and release share one batch, so Ctrl is held for nothing else.
  EXPECT_EQ(Run({"|Mouse|Move|100|50|1920|1080|0|1|0|"}), QStringLiteral("17v M8001(68984,3037) 17^"));
  // Ctrl held by the controller already: the move neither presses nor releases it.
  EXPECT_EQ(Run({"|Key|Down|17||US|", "|Mouse|Move|100|50|1920|1080|0|1|0|"}), QStringLiteral("17v | M8001(68984,3037)"));
  EXPECT_TRUE(CtrlPressed);
}

TEST_F(DesktopEvents, MonitorLeftOfThePrimaryGivesNegativeCoordinates) {
  monitorLeft = -1280;
  // X is (10 - 1280) * 65535 / 1919 = -43371, and Y is 10 * 65535 / 1079 = 607. The divisors
  // belong to the host's 1920x1080 primary screen, not to the 1280x1024 named in the event.
  EXPECT_EQ(Run({"|Mouse|Move|10|10|1280|1024|0|0|0|"}), QStringLiteral("M8001(-43371,607)"));
}

TEST_F(DesktopEvents, KeysCarryScanCodesAndExtendedFlags) {
  // The arrow key 37 needs the extended flag to differ from the keypad key that shares its code.
  // UpEx releases by virtual key alone, with neither scan code nor that flag.
  Run({"|KeySTD|Down|65|a|00000409|", "|KeySTD|Down|37||00000409|", "|Key|UpEx|37|"});
  const auto in = fake->inputs();
  ASSERT_EQ(in.size(), 3u);
  EXPECT_EQ(in[0].scan, 30);
  EXPECT_EQ(in[0].flags, 0u);
  EXPECT_EQ(in[1].scan, 105);
  EXPECT_EQ(in[1].flags, pf::KEYEVENTF_EXTENDEDKEY);
  EXPECT_EQ(in[2].scan, 0);
  EXPECT_EQ(in[2].flags, pf::KEYEVENTF_KEYUP);
}

// ShiftPressed records what the controller is believed to hold, and later events decide by it.
// UPSB sends a release without changing that belief, while ResetKey clears all three flags even
// when its fields are 0.
TEST_F(DesktopEvents, TrackingFollowsKeyEventsButNotUPSB) {
  Run({"|Key|Down|16||US|"});
  EXPECT_TRUE(ShiftPressed);
  Run({"|Key|UPSB|SHIFT|"});
  EXPECT_TRUE(ShiftPressed);
  Run({"|ResetKey|0|0|0|"});
  EXPECT_FALSE(ShiftPressed);
  EXPECT_FALSE(CtrlPressed);
  EXPECT_FALSE(AltPressed);
}

// Keys of a controller whose layout is not the host's, as a supporter presses them: shortcuts
// keep their modifiers, AltGr is let go for a character that does not need it, a release lets go
// of what its press pressed, and a character without a key on the host still arrives.
TEST_F(DesktopEvents, KeysOfAnotherLayoutAsASupporterPressesThem) {
  // In the Shift and < case the host has < on 226 without Shift, so Shift is let go, 226 pressed
  // and Shift taken up again. Shift is then released first, so the key's own release arrives with
  // a comma instead of <. It still has to let go of 226, which works because the press was
  // remembered under the sent code 188. Looking up the comma would leave 226 stuck.
  const Case cases[] = {
      {"Ctrl+C: Ctrl stays held for the control character's key",
       {"|Key|Down|17||GR|", "|Key|Down|67|\x03|GR|", "|Key|Up|67|\x03|GR|", "|Key|Up|17||GR|"},
       "17v | 67v | 67^ | 17^"},
      {"Ctrl+Shift+T keeps both", {"|Key|Down|17||GR|", "|Key|Down|16||GR|", "|Key|Down|84|\x14|GR|"},
       "17v | 16v | 84v"},
      {"Alt+F keeps Alt", {"|Key|Down|18||GR|", "|Key|Down|70|f|GR|"}, "18v | 70v"},
      {"Ctrl+- keeps Ctrl", {"|Key|Down|17||GR|", "|Key|Down|189|-|GR|"}, "17v | 189v"},
      {"AltGr is let go for a character that needs Shift only",
       {"|Key|Down|17||GR|", "|Key|Down|18||GR|", "|Key|Down|81|@|GR|"},
       "17v | 18v | 16v | 17^ | 18^ | 50v | 18v | 17v | 16^"},
      {"a release lets go of the key its press pressed, Shift let go before it",
       {"|Key|Down|16||GR|", "|Key|Down|188|<|GR|", "|Key|Up|16||GR|", "|Key|Up|188|,|GR|"},
       "16v | 16^ | 226v | 16v | 16^ | 226^"},
      {"a release without character lets go of what the character pressed",
       {"|Key|Down|188|<|GR|", "|Key|Up|188||GR|"}, "226v | 226^"},
      {"a character the keymap lacks is typed, its release lets go of nothing",
       {"|Key|Down|186|\xc3\xbc|GR|", "|Key|Up|186|\xc3\xbc|GR|"}, "Ufcv Ufc^"},
      {"AltGr is let go around a character typed through a temporary key",
       {"|Key|Down|17||GR|", "|Key|Down|18||GR|", "|Key|Down|69|\xe2\x82\xac|GR|"},
       "17v | 18v | 17^ | 18^ | U20acv U20ac^ | 18v | 17v"},
      {"the same without a virtual key", {"|Key|WCDown|\xe2\x82\xac|0|", "|Key|WCup|\xe2\x82\xac|0|"},
       "U20acv U20ac^"},
      {"a control character without a key is not typed", {"|Key|WCDown|\x1b|0|"}, ""},
      {"a bar typed while Shift is held lets go of Shift around it",
       {"|Key|Down|16||GR|", "|Key|PressS||", "|Key|Up|16||GR|"}, "16v | 16^ 17v 18v 226v 226^ 17^ 18^ 16v | 16^"},
      {"a bar typed while AltGr is held leaves it held",
       {"|Key|Down|17||GR|", "|Key|Down|18||GR|", "|Key|PressS||", "|Key|Up|18||GR|", "|Key|Up|17||GR|"},
       "17v | 18v | 226v 226^ | 18^ | 17^"},
  };
  // The host's keymap has "<" on the key beside the left Shift and "|" there with AltGr.
  RunCases(cases, [this] {
    // The low byte is the virtual key and the bits above it are the modifiers needed. 0x600 is
    // Ctrl (0x200) with Alt (0x400), which together make AltGr, so typing | presses 17 and 18
    // around 226.
    fake->setKey(u'<', 226);
    fake->setKey(u'|', 0x600 | 226);
  });
}

TEST_F(DesktopEvents, APeersFloodOfPressesWithoutReleasesIsNotRememberedWithoutBound) {
  // 300 distinct keys pressed and never let go: the presses past a keyboard's worth are not
  // remembered, and a release of one of them still lets go of the character's key.
  for (int code = 1000; code < 1300; ++code)
    events->DoDesktopEvent(QStringLiteral("|Key|Down|%1|a|GR|").arg(code), QStringLiteral("111222333"));
  fake->clear();
  // Code 1299 came after the limit was reached, so only the character a in its release can lead to
  // key 65.
  events->DoDesktopEvent(QStringLiteral("|Key|Up|1299|a|GR|"), QStringLiteral("111222333"));
  EXPECT_EQ(Describe(fake->calls()), QStringLiteral("65^"));
  fake->clear();
  // Code 1000 was among the first and is remembered. Its release has no character, so the 65 can
  // come only from the stored press.
  events->DoDesktopEvent(QStringLiteral("|Key|Up|1000||GR|"), QStringLiteral("111222333"));
  EXPECT_EQ(Describe(fake->calls()), QStringLiteral("65^"));
}

TEST_F(DesktopEvents, TranslationReleasesHeldModifiersAndWaits) {
  // Ctrl and Alt are both down through KeySYS, so translation stays on. The Ctrl tracked from the
  // Key event would turn the typed z into a shortcut, so it is released and the executor pauses
  // for 5 before pressing 90. The Alt known only from KeySYS is not released.
  EXPECT_EQ(Run({"|Key|Down|17||US|", "|KeySYS|Down|17|x|", "|KeySYS|Down|18|x|", "|KeySTD|Down|89|z|00000407|"}),
            QStringLiteral("17v | 17v | 18v | 17^ | 90v"));
  EXPECT_EQ(fake->pauses(), std::vector<int>{5});
  // The flag spans the press and its release, and the Up event below ends it.
  EXPECT_TRUE(events->SpecialKeyTranslation());
  Run({"|KeySTD|Up|89|z|00000407|"});
  EXPECT_FALSE(events->SpecialKeyTranslation());
}

TEST_F(DesktopEvents, UnicodeTypingReleasesModifiersAndCapsLock) {
  Run({"|Key|Down|18||US|"});
  // Caps Lock has to be off before the text is typed. It is switched off by a tap of key 20, sent
  // as two batches.
  fake->setCapsLock(true);
  fake->clear();
  events->DoDesktopEventJSON(QString::fromUtf8(R"({"Command":"SimulateInput","Value":"é€","KeyboardLayout":"GR"})"));
  // All three modifiers are released although only Alt was held. Both characters then go out in
  // one batch, so no other input can split the text.
  EXPECT_EQ(Describe(fake->calls()),
            QStringLiteral("18^ | 17^ | 16^ | 20v | 20^ | Ue9v Ue9^ U20acv U20ac^"));
  EXPECT_EQ(fake->pauses(), std::vector<int>{10});
  // Caps Lock is left off after the typing, and Alt no longer counts as held.
  EXPECT_FALSE(DE_IsCapsLockOn(*fake));
  EXPECT_FALSE(AltPressed);
}

TEST_F(DesktopEvents, JsonCommandsOtherThanSimulateInput) {
  // A null log means that the text must be passed over in silence. Text that is not a JSON object,
  // or has no command, is logged, while an unknown command or an empty value is not treated as an
  // error.
  const struct {
    const char* text;
    const char* log;
  } cases[] = {
      {"not json", "[TTDesktopEvent.DoDesktopEventJSON] cmdJSon NIL"},
      {"[1,2]", "[TTDesktopEvent.DoDesktopEventJSON] cmdJSon NIL"},
      {R"({"Value":"x"})", "[TTDesktopEvent.DoDesktopEventJSON] cmd void"},
      {R"({"Command":""})", "[TTDesktopEvent.DoDesktopEventJSON] cmd void"},
      {R"({"Command":"Other","Value":"x"})", nullptr},
      {R"({"Command":"SimulateInput","Value":""})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    logs.clear();
    fake->clear();
    events->DoDesktopEventJSON(QString::fromUtf8(c.text));
    EXPECT_TRUE(fake->calls().empty());
    if (c.log)
      EXPECT_TRUE(logs.contains(QString::fromLatin1(c.log))) << logs.join(QLatin1Char('\n')).toStdString();
    else
      EXPECT_TRUE(logs.isEmpty());
  }
}

TEST_F(DesktopEvents, MalformedEventsAreLoggedAndTheNextRuns) {
  // Four events fail in different ways: a key code that is no number, two missing characters, and
  // a count of 3 with a single character. Each failure must stay within its own event, so the
  // fifth still presses 65.
  EXPECT_EQ(Run({"|Key|Down|abc|", "|KeySPE|Down|65||00000409|", "|Key|WCDown||65|", "|Key|PressAC|3|a|",
                 "|KeySTD|Down|65|a|00000409|"}),
            QStringLiteral("65v"));
  ASSERT_EQ(logs.size(), 4);
  EXPECT_TRUE(logs[0].startsWith(QStringLiteral("[TTDesktopEvent.DoDesktopEvent]: |Key|Down|abc| EX ")));
  // The counter includes the events that failed.
  EXPECT_EQ(events->Counter(), 5);
}

TEST_F(DesktopEvents, UnknownEventsLogNothing) {
  // Texts that match no event are ignored rather than treated as malformed, down to an empty one
  // and a lone bar.
  Run({"|Nothing|", "", "garbage", "|"});
  EXPECT_TRUE(logs.isEmpty());
}

TEST_F(DesktopEvents, MouseTrapOnlyForAPeerThatSharesFiles) {
  events->DoDesktopEvent(QStringLiteral("|MouseTrap|1|1|"), QStringLiteral("111222333"));
  // The host hook grants file drops to 111222333 only, so this second request must leave no entry
  // in drops.
  events->DoDesktopEvent(QStringLiteral("|MouseTrap|1|1|"), QStringLiteral("999"));
  EXPECT_EQ(drops, QStringList{QStringLiteral("111222333")});
  EXPECT_TRUE(fake->calls().empty());
}

TEST_F(DesktopEvents, ReleasingLetsGoOfEverythingHeld) {
  // Input is held in three ways here: Shift and the left button by a mouse event, Ctrl by a key
  // event, and left Alt by ALTTAB. Tab was pressed and released at once, so it must not show up
  // among the releases.
  EXPECT_EQ(Run({"|Mouse|Down|1|1|Left|1920|1080|0|0|1|", "|Key|Down|17||US|", "|SpecialKey|ALTTAB|"}),
            QStringLiteral("16v M2 | 17v | 164v 9v 9^"));
  fake->clear();
  events->ReleaseHeldInput();
  // The button goes up before the modifiers, so the click ends with Shift still down, as it began.
  // All of it is one batch.
  EXPECT_EQ(Describe(fake->calls()), QStringLiteral("M4 16^ 17^ 164^"));
  EXPECT_FALSE(CtrlPressed);
  fake->clear();
  // A second call injects nothing, because the first also cleared the record of what was held.
  events->ReleaseHeldInput();
  EXPECT_TRUE(fake->calls().empty());
}

}  // namespace
