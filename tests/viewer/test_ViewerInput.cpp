// Local keyboard and mouse input as desktop-event texts, by table, in a US and a German
// layout; the gate, the retries of a refused send, Alt codes and the device buttons.

#include <algorithm>

#include "QXTCKeyboardTables.h"
#include "ViewerFixture.h"

namespace {

// Feeds key, mouse and command calls into the viewer's input part and compares the event texts
// that reach a fake peer. A call builds its text from the layout, the modifiers and the stored
// state of the system keys, then queues it; a sender thread delivers the queue in order and
// retries when the peer refuses. Later tests close the fake clock to hold that thread in the
// middle of a retry. System key state and keys still down carry over between calls, so the tables
// clear them for each row.
struct InputRow {
  const char* Layout;
  std::function<void(TQXTCWinViewer&)> Do;
  const char* Expect;
};

// Narrows to the type of the key codes, so a row can give a plain number or a character.
quint16 vk(int v) { return quint16(v); }

// Bars split the fields. A Key event carries code, character and layout name, while the STD and
// SYS forms end in the eight-digit layout id. Mouse clicks, moves and wheel steps end in the
// desktop size and the Alt, Ctrl and Shift flags, so a held Ctrl gives 0|1|0. ReleaseKeys sends
// its arguments inverted: true, false, true goes as 0|1|0.
const std::vector<InputRow>& Rows() {
  // Built on first use and kept; the lambdas capture nothing, so the rows hold no state of their
  // own.
  static const std::vector<InputRow> rows = {
      {"us", [](auto& v) { auto k = vk(16); v.Input().KeyDown_(k, Qt::ShiftModifier); }, "|Key|Down|16||EN|"},
      {"us", [](auto& v) { auto k = vk(65); v.Input().KeyDown_(k, Qt::NoModifier); }, "|Key|Down|65|a|EN|"},
      {"us", [](auto& v) { auto k = vk(65); v.Input().KeyUp_(k, Qt::ShiftModifier); }, "|Key|Up|65|A|EN|"},
      {"us", [](auto& v) { auto k = vk(0x70); v.Input().KeyDown_(k, Qt::NoModifier); }, "|Key|Down|112||EN|"},
      // The backslash key with Shift types "|", which would shift the fields.
      {"us", [](auto& v) { auto k = vk(0xDC); v.Input().KeyDown_(k, Qt::ShiftModifier); }, "|Key|Down|220||EN|"},
      {"de", [](auto& v) { auto k = vk('Z'); v.Input().KeyDown_(k, Qt::NoModifier); }, "|Key|Down|90|z|DE|"},
      {"de", [](auto& v) { auto k = vk(0xBA); v.Input().KeyDown_(k, Qt::NoModifier); }, "|Key|Down|186|\xC3\xBC|DE|"},
      {"de", [](auto& v) { auto k = vk('2'); v.Input().KeyDown_(k, Qt::ShiftModifier); }, "|Key|Down|50|\"|DE|"},
      {"us", [](auto& v) { auto k = vk(65); v.Input().KeyDownSTD(k, Qt::NoModifier); }, "|KeySTD|Down|65|a|00000409"},
      {"us", [](auto& v) { auto k = vk(0x2E); v.Input().KeyDownSTD(k, Qt::NoModifier); }, "|KeyLNG|Down|46|00000409"},
      {"de", [](auto& v) { auto k = vk(0xBB); v.Input().KeyDownSTD(k, Qt::NoModifier); }, "|KeySPE|Down|187|+|00000407"},
      {"de", [](auto& v) { auto k = vk(0xE2); v.Input().KeyDownSTD(k, Qt::GroupSwitchModifier); }, "|PipeDown|226|00000407"},
      {"de", [](auto& v) { auto k = vk(0xE2); v.Input().KeyUpSTD(k, Qt::ShiftModifier); }, "|KeySTD|Up|226|>|00000407"},
      {"de", [](auto& v) { auto k = vk('Q'); v.Input().KeyUpSTD(k, Qt::GroupSwitchModifier); }, "|KeySTD|Up|81|@|00000407"},
      {"de", [](auto& v) { auto k = vk(0x5B); v.Input().KeyDownSYS(k); }, "|KeySYS|Down|91|00000407"},
      {"us", [](auto& v) { auto k = vk(0x12); v.Input().KeyUpSYS(k); }, "|KeySYS|Up|18|00000409"},
      {"us", [](auto& v) { v.Input().KeyUpEx(45); }, "|Key|UpEx|45||"},
      // A key without a virtual key (the keypad's parenthesis) by its character.
      {"us", [](auto& v) { v.Input().CharKeyDown(QChar(u'(')); }, "|Key|WCDown|(|0|"},
      {"de", [](auto& v) { v.Input().CharKeyUp(QChar(u'(')); }, "|Key|WCup|(|0|"},
      {"us", [](auto& v) { QChar c(u'|'); v.Input().KeyPress(c); }, "|Key|PressS||"},
      {"de", [](auto& v) { v.Input().SYS_Key_Action(TSystemButton::SYB_CTRL, true); QChar c(u'\u00e9'); v.Input().KeyPress(c); },
       "|Key|PressU|\xC3\xA9" "0010DE"},
      {"us", [](auto& v) { quint32 c = 128512; v.Input().KeyPress(c); }, "|Key|PressUI|128512|0|0|0|0|EN"},
      {"us", [](auto& v) { v.Input().KeySysDown(TSystemButton::SYB_SHIFT); }, "|Key|DWSB|SHIF|"},
      {"us", [](auto& v) { v.Input().KeySysUp(TSystemButton::SYB_WIN); }, "|Key|UPSB|WIN|"},
      {"us", [](auto& v) { v.Input().ReleaseKeys(true, false, true); }, "|ResetKey|0|1|0|"},
      {"us", [](auto& v) { v.Input().SYS_Key_Action(TSystemButton::SYB_CTRL, true); v.SendMouseDown(Qt::LeftButton, Qt::ControlModifier, 100, 200); },
       "|Mouse|Down|100|200|Left|1920|1080|0|1|0"},
      {"us", [](auto& v) { v.SendMouseUp(Qt::RightButton, Qt::NoModifier, 5, 6); }, "|Mouse|Up|5|6|Right|1920|1080|0|0|0"},
      {"us", [](auto& v) { v.Input().SYS_Key_Action(TSystemButton::SYB_ALT, true); v.SendMouseMove(10, 20); },
       "|Mouse|Move|10|20|1920|1080|1|0|0"},
      {"us", [](auto& v) { v.Input().SYS_Key_Action(TSystemButton::SYB_SHIFT, true); v.SendMouseWheel(10, 20, -120); },
       "|Mouse|Wheel|10|20|-120|1920|1080|0|0|1"},
      {"us", [](auto& v) { v.SendDoubleClick(); }, "|Mouse|DBLClick|"},
      {"us", [](auto& v) { v.Input().SendCtrlAltCanc(); }, "|SpecialKey|CTRLATLCANC|"},
      {"us", [](auto& v) { v.Input().SendLockDesktop(); }, "|SpecialKey|Lock|"},
      {"us", [](auto& v) { v.Input().SendViewDesktop(); }, "|SpecialKey|ShowDesktop|"},
      {"us", [](auto& v) { v.Input().SendWinTab(); }, "|SpecialKey|WINTAB|"},
      {"us", [](auto& v) { v.Input().SendReleaseAllSpecialKey(); }, "|RelSpecialKey|"},
  };
  return rows;
}

}  // namespace

TEST_F(ViewerTest, InputByTable) {
  AttachPeer();
  // Mouse events carry this size, so it has to be known before the rows run.
  V->SetDesktop(1920, 1080);
  int n = 0;
  for (const auto& row : Rows()) {
    // Puts the row's index into failure messages, since a lambda has no name to print.
    SCOPED_TRACE(n++);
    Layout = QString::fromLatin1(row.Layout);
    // Some rows press a system key and leave it set. Without the reset its flag would turn up in
    // the events of later rows.
    V->Input().Reset_SYS_Key();
    row.Do(*V);
    // The whole list is compared, so a row that sends a second event fails too.
    EXPECT_EQ(TakeEvents(), std::vector<QString>{QString::fromUtf8(row.Expect)});
  }
}

TEST_F(ViewerTest, ViewOnlyOrUnconnectedSendsNoInputButTheTrapQuery) {
  AttachPeer();
  V->SetOnlyViewing(true);
  quint16 k = 65;
  V->Input().KeyDown_(k, Qt::NoModifier);
  V->SendMouseMove(1, 2);
  V->Input().ReleaseKeys(true, true, true);
  EXPECT_TRUE(TakeEvents().empty());
  // The trap query passes the view-only gate that has just stopped a key, a mouse move and a key
  // release.
  V->Input().TrapMouseClickPath(QPoint(5, 6));
  EXPECT_EQ(TakeEvents(), std::vector<QString>{QStringLiteral("|MouseTrap|5|6|")});
  // View-only is lifted first, so the peer's connecting state is the one thing left to stop the
  // next key.
  V->SetOnlyViewing(false);
  Peer->Status.store(TPeerConnectionStatus::pcCONNECTING);
  V->Input().KeyDown_(k, Qt::NoModifier);
  EXPECT_TRUE(TakeEvents().empty());
  // The key combinations need only a peer.
  V->Input().SendWinTab();
  EXPECT_EQ(TakeEvents(), std::vector<QString>{QStringLiteral("|SpecialKey|WINTAB|")});
}

TEST_F(ViewerTest, MouseClickEventFollowsTheSend) {
  AttachPeer();
  std::vector<TActionMouseClick> actions;
  V->Input().OnMouseClick = [&](Qt::MouseButton, Qt::KeyboardModifiers, int x, int y, TActionMouseClick a) {
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
    actions.push_back(a);
  };
  V->SendMouseDown(Qt::LeftButton, Qt::NoModifier, 3, 4);
  V->SendMouseUp(Qt::LeftButton, Qt::NoModifier, 3, 4);
  EXPECT_EQ(actions, (std::vector<TActionMouseClick>{TActionMouseClick::MC_Down, TActionMouseClick::MC_Up}));
}

TEST_F(ViewerTest, RefusedDesktopEventsAreRetriedABoundedNumberOfTimes) {
  AttachPeer();
  Peer->RefuseDesktopEvents = true;
  QByteArray pack("|Mouse|DBLClick|");
  const auto before = Clock->steadyMs();
  // Connecting is not an end state, so the refused send is tried until its attempts run out.
  Peer->Status.store(TPeerConnectionStatus::pcCONNECTING);
  EXPECT_FALSE(V->Input().SendDesktopEvent(pack));
  // The pack is emptied even when the send fails, so a caller cannot send the same variable again.
  EXPECT_TRUE(pack.isEmpty());
  EXPECT_EQ(Peer->DesktopAttempts, 20);
  // Twenty attempts have nineteen pauses of 50 ms between them, 950 ms in all, with none after the
  // last. The time passes on the fake clock.
  EXPECT_EQ(Clock->steadyMs() - before, 19 * 50);
  // A connection that is closed, disconnected or failed gets no retry: the first refusal ends the
  // send.
  const std::pair<TPeerConnectionStatus, int> ends[] = {{TPeerConnectionStatus::pcCLOSED, 1},
                                                        {TPeerConnectionStatus::pcDISCONNECTED, 1},
                                                        {TPeerConnectionStatus::pcFAILED, 1}};
  for (const auto& [status, attempts] : ends) {
    // The counter belongs to the peer and still holds the last run, so it starts again for each
    // state.
    Peer->DesktopAttempts = 0;
    Peer->Status.store(status);
    QByteArray p("x");
    EXPECT_FALSE(V->Input().SendDesktopEvent(p));
    EXPECT_EQ(Peer->DesktopAttempts, attempts) << int(status);
  }
  V->Link().SetPeerObject(nullptr);
  QByteArray p("x");
  // Without a peer the call reports true, so true does not prove that anything was delivered.
  EXPECT_TRUE(V->Input().SendDesktopEvent(p));
}

TEST_F(ViewerTest, AltCodesTypeTheirCharacter) {
  AttachPeer();
  // The digits are collected as typed. 0228 is decimal 228, U+00E4, which goes out as the two
  // bytes C3 A4.
  for (QChar c : QStringLiteral("0228")) V->Input().AddCharToKeyPressedWithAlt(c);
  EXPECT_EQ(V->Input().CountKeyPressedWithAlt(), 4);
  V->Input().SendKeyCodePressed();
  // The literal is split after the character because a hex escape takes in the hex digits that
  // follow it; joined, the zeros would become part of the escape. The four zeros are the system
  // key flags, all off here.
  EXPECT_EQ(TakeEvents(), std::vector<QString>{QString::fromUtf8("|Key|PressU|\xC3\xA4" "0000EN")});
  // Sending leaves the digits in place. Before a new code ResetKeyPressedWithAlt has to be called,
  // or the next digit joins the old ones.
  EXPECT_EQ(V->Input().CountKeyPressedWithAlt(), 4);
  V->Input().ResetKeyPressedWithAlt();
  V->Input().AddCharToKeyPressedWithAlt(u'0');
  V->Input().SendKeyCodePressed();  // unit 0: nothing
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(ViewerTest, KeyPressClearsTheWindowsKey) {
  AttachPeer();
  V->Input().SYS_Key_Action(TSystemButton::SYB_WIN, true);
  QChar c(u'x');
  V->Input().KeyPress(c);
  EXPECT_FALSE(V->Input().WINDown());
  // The state goes out with the character, as the leading 1 of 1000, and is cleared after that.
  // Clearing it first would send 0000 and lose the Windows key.
  EXPECT_EQ(TakeEvents(), std::vector<QString>{QStringLiteral("|Key|PressU|x1000EN")});
}

TEST_F(ViewerTest, DeviceButtonsOnlyForAndroidHosts) {
  AttachPeer();
  // The device string decides: with PC the button sends nothing, with ADR the same call goes out.
  V->GetHostPC()->setDevice(QStringLiteral("PC"));
  V->Input().SendRotateScreenToDevice();
  EXPECT_TRUE(Dc->DeviceCalls.empty());
  V->GetHostPC()->setDevice(QStringLiteral("ADR"));
  V->Input().SendRotateScreenToDevice();
  V->Input().SendHomeToDevice();
  EXPECT_EQ(Dc->DeviceCalls, (std::vector<QString>{QStringLiteral("rotate"), QStringLiteral("home")}));
}

TEST_F(ViewerTest, TextAndChatToTheHost) {
  // Simulated input goes without a peer attached, while the chat message below is turned away with
  // a log line until there is one.
  EXPECT_TRUE(V->Input().SendSimulateInput(QStringLiteral("hello")));
  EXPECT_EQ(Dc->Simulated, std::vector<QString>{QStringLiteral("123456789 hello EN")});
  V->Input().SendChatMessage(QStringLiteral("hi"));
  EXPECT_TRUE(TakeLines().contains(QStringLiteral("[SendChatMessage] Peer not found")));
  AttachPeer();
  V->Input().SendChatMessage(QStringLiteral("gr\u00fc\u00df"));
  EXPECT_EQ(Peer->Chats, std::vector<QString>{QStringLiteral("gr\u00fc\u00df")});
}

// The keys of the viewer's window as the window system reports them (X keycode, keysym, text
// with the whole keyboard state) and the events they send, in the order a supporter presses and
// lets go of them.
TEST_F(ViewerTest, WindowKeysAsASupporterPressesThem) {
  struct Key {
    bool Down;
    // The physical key and the symbol it gives. Both count: keycode 34 is a letter in the German
    // row and a dead key in the French one.
    quint32 Keycode, Keysym;
    // In UTF-8, and not always what goes out: Ctrl+3 arrives with the control character 1B and is
    // sent with an empty character, while Ctrl+C keeps its 03.
    const char* Text;
    // With bit 13 set, keycode 29 is read in the second group and goes as 90 with DE; without it
    // the same key goes as 89 with EN.
    quint32 State = 0;  // the X state: the modifiers and the XKB group (bits 13 and 14)
  };
  // A dead key is sent at once with its combining accent and is also remembered: after U+0302 an e
  // goes out as U+00EA and a space as ^. A letter that does not combine, such as q after the
  // acute, goes unchanged. Pressing Shift in between does not use up the accent.
  const struct {
    const char* Name;
    const char* Layout;  // of the first group
    // The order counts, because a release sends the character of its press: "<" still goes up as
    // "<" when Shift was let go first and the report already says ",".
    std::vector<Key> Keys;
    // Events need not match reports one to one. AltGr down gives Ctrl and then Alt, its release
    // lets go of them in reverse, and a bar gives one typed character for press and release
    // together.
    std::vector<const char*> Expect;
    // Null stands for a keyboard with one group.
    const char* Second = nullptr;  // the layout of the second group
  } rows[] = {
      {"Ctrl+C sends the control character on the C key", "us",
       {{true, 37, 0xffe3, ""}, {true, 54, 0x63, "\x03"}, {false, 54, 0x63, "\x03"}, {false, 37, 0xffe3, ""}},
       {"|Key|Down|17||EN|", "|Key|Down|67|\x03|EN|", "|Key|Up|67|\x03|EN|", "|Key|Up|17||EN|"}},
      {"Ctrl+3 has no character of its own", "us", {{true, 12, 0x33, "\x1b"}}, {"|Key|Down|51||EN|"}},
      {"Shift let go before its key: the release is the press's", "us",
       {{true, 50, 0xffe1, ""}, {true, 59, 0x3c, "<"}, {false, 50, 0xffe1, ""}, {false, 59, 0x2c, ","}},
       {"|Key|Down|16||EN|", "|Key|Down|188|<|EN|", "|Key|Up|16||EN|", "|Key|Up|188|<|EN|"}},
      {"a German key by the place its layout gives it", "de", {{true, 34, 0xfc, "\xc3\xbc"}, {false, 34, 0xfc, "\xc3\xbc"}},
       {"|Key|Down|186|\xc3\xbc|DE|", "|Key|Up|186|\xc3\xbc|DE|"}},
      {"AltGr is Ctrl with Alt", "de",
       {{true, 108, 0xfe03, ""}, {true, 24, 0x40, "@"}, {false, 24, 0x40, "@"}, {false, 108, 0xfe03, ""}},
       {"|Key|Down|17||DE|", "|Key|Down|18||DE|", "|Key|Down|81|@|DE|", "|Key|Up|81|@|DE|", "|Key|Up|18||DE|",
        "|Key|Up|17||DE|"}},
      {"a bar goes as a typed character", "de", {{true, 94, 0x7c, "|"}, {false, 94, 0x7c, "|"}}, {"|Key|PressS||"}},
      {"a dead key goes as its key with the accent, the next with the character they make", "de",
       {{true, 49, 0xfe52, ""}, {false, 49, 0xfe52, ""}, {true, 26, 0x65, "e"}, {false, 26, 0x65, "e"}},
       {"|Key|Down|220|\xcc\x82|DE|", "|Key|Up|220|\xcc\x82|DE|", "|Key|Down|69|\xc3\xaa|DE|",
        "|Key|Up|69|\xc3\xaa|DE|"}},
      {"a dead key and a space make its accent", "de", {{true, 49, 0xfe52, ""}, {true, 65, 0x20, " "}},
       {"|Key|Down|220|\xcc\x82|DE|", "|Key|Down|32|^|DE|"}},
      {"a dead key typed twice gives its accent", "de",
       {{true, 49, 0xfe52, ""}, {false, 49, 0xfe52, ""}, {true, 49, 0xfe52, ""}},
       {"|Key|Down|220|\xcc\x82|DE|", "|Key|Up|220|\xcc\x82|DE|", "|Key|Down|220|^|DE|"}},
      {"a key a dead key does not combine with keeps its character", "de",
       {{true, 21, 0xfe51, ""}, {true, 24, 0x71, "q"}},
       {"|Key|Down|221|\xcc\x81|DE|", "|Key|Down|81|q|DE|"}},
      {"Shift after a dead key leaves it waiting", "fr",
       {{true, 34, 0xfe52, ""}, {true, 50, 0xffe1, ""}, {true, 26, 0x45, "E"}, {false, 26, 0x45, "E"}},
       {"|Key|Down|221|\xcc\x82|FR|", "|Key|Down|16||FR|", "|Key|Down|69|\xc3\x8a|FR|", "|Key|Up|69|\xc3\x8a|FR|"}},
      {"the keypad's Enter is Return", "us", {{true, 104, 0xff8d, "\r"}, {false, 104, 0xff8d, "\r"}},
       {"|Key|Down|13||EN|", "|Key|Up|13||EN|"}},
      {"the keypad's 7 with Num Lock off is Home, with it on the digit", "us",
       {{true, 79, 0xff95, ""}, {false, 79, 0xff95, ""}, {true, 79, 0xffb7, "7", 0x10}},
       {"|Key|Down|36||EN|", "|Key|Up|36||EN|", "|Key|Down|103|7|EN|"}},
      {"the Menu key", "us", {{true, 135, 0xff67, ""}}, {"|Key|Down|93||EN|"}},
      {"a key of the second group by that group's layout, whichever group is active", "us",
       {{true, 29, 0x7a, "z", 1u << 13}, {false, 29, 0x7a, "z", 0}, {true, 29, 0x79, "y", 0}},
       {"|Key|Down|90|z|DE|", "|Key|Up|90|z|DE|", "|Key|Down|89|y|EN|"}, "de"},
      {"AltGr in the second group", "us",
       {{true, 92, 0xfe03, "", 1u << 13}, {true, 17, 0x5b, "[", (1u << 13) | 0x80}},
       {"|Key|Down|17||DE|", "|Key|Down|18||DE|", "|Key|Down|56|[|DE|"}, "de"},
      {"a French key", "fr", {{true, 11, 0xe9, "\xc3\xa9"}}, {"|Key|Down|50|\xc3\xa9|FR|"}},
      {"a key without a virtual key by its character", "us", {{true, 187, 0x28, "("}, {false, 187, 0x28, "("}},
       {"|Key|WCDown|(|0|", "|Key|WCup|(|0|"}},
  };
  AttachPeer();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    Layout = QString::fromLatin1(row.Layout);
    // Set for each row, to an empty list if need be, so that a second layout does not stay on for
    // the rows after it.
    Others = row.Second ? QStringList{QString::fromLatin1(row.Second)} : QStringList();
    // The Qt modifiers are NoModifier in each call; what a row says about modifiers is in its
    // keysym, text and X state.
    for (const Key& k : row.Keys)
      V->Input().KeyEvent(k.Down, k.Keycode, k.Keysym, QString::fromUtf8(k.Text), Qt::NoModifier, k.State);
    std::vector<QString> expect;
    for (const char* e : row.Expect) expect.push_back(QString::fromUtf8(e));
    EXPECT_EQ(TakeEvents(), expect);
    // Several rows end with a key still down. Letting go here keeps it out of the next row, and
    // the TakeEvents after it throws away the releases this sends.
    V->Input().LetGoOfKeys();
    TakeEvents();
  }
}

TEST_F(ViewerTest, KeysStillDownAreLetGoOf) {
  AttachPeer();
  V->Input().KeyEvent(true, 50, 0xffe1, QString(), Qt::NoModifier);
  V->Input().KeyEvent(true, 38, 0x41, QStringLiteral("A"), Qt::ShiftModifier);
  TakeEvents();
  V->Input().LetGoOfKeys();
  auto events = TakeEvents();
  // The test does not depend on the order of the releases, so the list is sorted before it is
  // compared.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("|Key|Up|16||EN|"), QStringLiteral("|Key|Up|65|A|EN|")}));
  // The first call has let go of both keys, so a second one finds nothing to release.
  V->Input().LetGoOfKeys();
  EXPECT_TRUE(TakeEvents().empty());
}

TEST(KeyboardTables, EveryCharacterKeyRoundTrips) {
  using namespace corvane::viewer;
  // Each key goes round the tables: X keycode to virtual key, virtual key to character, and
  // character back to virtual key. A wrong entry, or one character given to two keys of a layout,
  // breaks a step.
  for (const auto& layout : keyboardLayouts()) {
    const QString klid = QString::fromLatin1(layout.Klid);
    // Name and id have to convert both ways; two layouts that shared either one would fail here.
    EXPECT_EQ(klidForXkbLayout(QString::fromLatin1(layout.XkbLayout)), klid);
    EXPECT_EQ(xkbLayoutForKlid(klid), QString::fromLatin1(layout.XkbLayout));
    for (const auto& k : layout.Keys) {
      SCOPED_TRACE(QStringLiteral("%1 %2").arg(klid).arg(k.Vk).toStdString());
      EXPECT_EQ(corvane::platform::layoutKeyOfKeycode(QString::fromLatin1(layout.XkbLayout), k.XKeycode), k.Vk);
      EXPECT_EQ(charForVirtualKey(klid, k.Vk, false, false), QChar(k.Normal));
      const int back = virtualKeyForChar(klid, QChar(k.Normal));
      // The low byte is the virtual key. The bits above it tell the modifiers and are masked off.
      EXPECT_EQ(back & 0xFF, k.Vk);
    }
  }
  // An unknown layout name falls back to the US id, so the caller still gets a layout to work
  // with.
  EXPECT_EQ(klidForXkbLayout(QStringLiteral("xx")), QStringLiteral("00000409"));
  // On the German layout the bar needs AltGr: 0x200 for Ctrl and 0x400 for Alt give 0x600, set
  // above the key 0xE2.
  EXPECT_EQ(virtualKeyForChar(QStringLiteral("00000407"), QChar(u'|')), 0xE2 | 0x600);
}

// Every event kind the viewer sends, byte for byte as it goes on the desktop-event channel.
TEST_F(ViewerTest, EveryEventKindGoesOutByteForByte) {
  AttachPeer();
  // This size comes back as 1280|720 in the click, move and wheel texts; the double click carries
  // none.
  V->SetDesktop(1280, 720);
  const struct {
    const char* Layout;
    std::function<void(TQXTCWinViewer&)> Do;
    // Raw bytes, so that no decoding on the way to the comparison can hide a wrong encoding.
    QByteArray Expect;
  } rows[] = {
      {"de", [](auto& v) { auto k = vk(0xBA); v.Input().KeyDown_(k, Qt::NoModifier); }, "|Key|Down|186|\xC3\xBC|DE|"},
      {"de", [](auto& v) { auto k = vk(0xBA); v.Input().KeyUp_(k, Qt::ShiftModifier); }, "|Key|Up|186|\xC3\x9C|DE|"},
      {"us", [](auto& v) { v.Input().KeyUpEx(0); }, "|Key|UpEx|0||"},
      {"de", [](auto& v) {
         // Both keys are held in the stored state and come out as the flags 1|0|0|1, Windows first
         // and Shift last.
         v.Input().SYS_Key_Action(TSystemButton::SYB_WIN, true);
         v.Input().SYS_Key_Action(TSystemButton::SYB_SHIFT, true);
         // 0x20AC is 8364. A code point given as a number goes in decimal, while a QChar of the
         // same sign goes as its UTF-8 bytes.
         quint32 c = 0x20AC;
         v.Input().KeyPress(c);
       },
       "|Key|PressUI|8364|1|0|0|1|DE"},
      {"us", [](auto& v) { QChar c(u'\u20ac'); v.Input().KeyPress(c); }, "|Key|PressU|\xE2\x82\xAC" "0000EN"},
      {"us", [](auto& v) { QChar c(u'|'); v.Input().KeyPress(c); }, "|Key|PressS||"},
      {"us", [](auto& v) { v.Input().KeySysDown(TSystemButton::SYB_ALT); }, "|Key|DWSB|ALT|"},
      {"us", [](auto& v) { v.Input().KeySysUp(TSystemButton::SYB_CTRL); }, "|Key|UPSB|CTRL|"},
      {"us", [](auto& v) { v.Input().KeySysUp(TSystemButton::SYB_SHIFT); }, "|Key|UPSB|SHIF|"},
      {"us", [](auto& v) { v.Input().KeySysDown(TSystemButton::SYB_WIN); }, "|Key|DWSB|WIN|"},
      {"de", [](auto& v) { auto k = vk(0xBB); v.Input().KeyUpSTD(k, Qt::ShiftModifier); }, "|KeySPE|Up|187|*|00000407"},
      // The form follows the key code read as a character: 0xBA is a letter there.
      {"de", [](auto& v) { auto k = vk(0xBA); v.Input().KeyUpSTD(k, Qt::NoModifier); }, "|KeySTD|Up|186|\xC3\xBC|00000407"},
      {"us", [](auto& v) { auto k = vk(0x2E); v.Input().KeyUpSTD(k, Qt::NoModifier); }, "|KeyLNG|Up|46|00000409"},
      {"de", [](auto& v) { auto k = vk(0xE2); v.Input().KeyUpSTD(k, Qt::GroupSwitchModifier); }, "|PipeUp|226|00000407"},
      {"us", [](auto& v) { auto k = vk('1'); v.Input().KeyDownSTD(k, Qt::NoModifier); }, "|KeySTD|Down|49|1|00000409"},
      {"us", [](auto& v) { auto k = vk(0xA2); v.Input().KeyDownSYS(k); }, "|KeySYS|Down|162|00000409"},
      {"us", [](auto& v) { v.Input().ReleaseKeys(false, true, false); }, "|ResetKey|1|0|1|"},
      {"us", [](auto& v) { v.SendMouseMove(-3, 0); }, "|Mouse|Move|-3|0|1280|720|0|0|0"},
      {"us", [](auto& v) {
         // The flags of a mouse event come from this stored state: Alt and Shift give 1|0|1
         // although the call itself passes NoModifier.
         v.Input().SYS_Key_Action(TSystemButton::SYB_ALT, true);
         v.Input().SYS_Key_Action(TSystemButton::SYB_SHIFT, true);
         v.SendMouseDown(Qt::MiddleButton, Qt::NoModifier, 7, 8);
       },
       "|Mouse|Down|7|8|Middle|1280|720|1|0|1"},
      {"us", [](auto& v) { v.SendMouseUp(Qt::BackButton, Qt::NoModifier, 7, 8); }, "|Mouse|Up|7|8|Left|1280|720|0|0|0"},
      {"us", [](auto& v) {
         // The wheel call has no modifier argument, so the stored state is what sets its Ctrl
         // flag.
         v.Input().SYS_Key_Action(TSystemButton::SYB_CTRL, true);
         v.SendMouseWheel(1, 2, 120);
       },
       "|Mouse|Wheel|1|2|120|1280|720|0|1|0"},
      {"us", [](auto& v) { v.SendDoubleClick(); }, "|Mouse|DBLClick|"},
      {"us", [](auto& v) { v.Input().TrapMouseClickPath(QPoint(-1, 42)); }, "|MouseTrap|-1|42|"},
      {"us", [](auto& v) { v.Input().SendCtrlAltCanc(); }, "|SpecialKey|CTRLATLCANC|"},
      {"us", [](auto& v) { v.Input().SendLockDesktop(); }, "|SpecialKey|Lock|"},
      {"us", [](auto& v) { v.Input().SendViewDesktop(); }, "|SpecialKey|ShowDesktop|"},
      {"us", [](auto& v) { v.Input().SendWinTab(); }, "|SpecialKey|WINTAB|"},
      {"us", [](auto& v) { v.Input().SendReleaseAllSpecialKey(); }, "|RelSpecialKey|"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(n++);
    Layout = QString::fromLatin1(row.Layout);
    // Clears what the row before held down, such as the Windows and Shift keys of the code point
    // row.
    V->Input().Reset_SYS_Key();
    row.Do(*V);
    EXPECT_EQ(SentBytes(), std::vector<QByteArray>{row.Expect});
  }
}

namespace {
// Matches any part of a line, so a short text also counts the longer lines that contain it.
int LinesWith(const QStringList& lines, const QString& part) {
  return int(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); }));
}
// The common start of the sender's drop lines; the number of dropped events can follow it.
const QString kDropped = QStringLiteral("[SendDesktopEvent] the peer takes no desktop events");
}  // namespace

// The events wait on the viewer's sender: the thread that makes them goes on at once, and
// they reach the peer in the order they were made.
TEST_F(ViewerTest, RefusedSendsWaitOnTheSenderAndArriveInOrder) {
  AttachPeer();
  V->SetDesktop(1920, 1080);
  // With the clock closed a pause does not end before Open, which holds the sender after its first
  // refusal.
  Clock->Close();
  {
    // The sender thread uses the peer too, so the test changes its fields under the lock.
    std::lock_guard l(Peer->Lock);
    Peer->RefuseFirst = 2;
  }
  quint16 k = 65;
  V->Input().KeyDown_(k, Qt::NoModifier);
  V->SendMouseMove(1, 2);
  V->SendMouseMove(3, 4);
  // Back here while the first event waits for its retry.
  ASSERT_TRUE(WaitFor([&] { return Clock->SleepingNow() == 1; }));
  // The two moves must not overtake the key that waits for its retry, so the peer has nothing yet.
  EXPECT_TRUE(Peer->TakeEvents().empty());
  Clock->Open();
  EXPECT_EQ(TakeEvents(), (std::vector<QString>{QStringLiteral("|Key|Down|65|a|EN|"),
                                                QStringLiteral("|Mouse|Move|1|2|1920|1080|0|0|0"),
                                                QStringLiteral("|Mouse|Move|3|4|1920|1080|0|0|0")}));
  std::lock_guard l(Peer->Lock);
  // Two refusals and three deliveries make five attempts.
  EXPECT_EQ(Peer->DesktopAttempts, 5);
  // The pauses belong to the sender: the thread that made the events did not sleep on the clock.
  EXPECT_FALSE(Clock->SleptOn(std::this_thread::get_id()));
}

TEST_F(ViewerTest, AFailedPeerDropsWhatIsQueuedWithOneLine) {
  AttachPeer();
  Clock->Close();
  {
    std::lock_guard l(Peer->Lock);
    Peer->RefuseDesktopEvents = true;
  }
  // The first event ends up in the sender's hands and the other two queue behind it.
  for (int i = 1; i <= 3; ++i) V->SendMouseMove(i, i);
  ASSERT_TRUE(WaitFor([&] { return Clock->SleepingNow() == 1; }));
  // Changed while the sender sleeps, so the sender meets the failed state when it wakes.
  Peer->Status.store(TPeerConnectionStatus::pcFAILED);
  Clock->Open();
  // Waits until the sender has dealt with the queue; without it the counts below would race with
  // that thread.
  ASSERT_TRUE(V->Input().FlushDesktopEvents());
  {
    std::lock_guard l(Peer->Lock);
    // One attempt came before the pause and one after it.
    EXPECT_EQ(Peer->DesktopAttempts, 2);  // the two behind the failed one were never tried
  }
  auto lines = TakeLines();
  // This count and the next match the same line, as the longer text begins with the shorter. Its 2
  // covers the events still queued, not the one that failed.
  EXPECT_EQ(LinesWith(lines, kDropped), 1) << lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(LinesWith(lines, kDropped + QStringLiteral(": 2 queued dropped")), 1);

  // Still failed: more failures add no line; the trap query says its own.
  V->Input().SendWinTab();
  ASSERT_TRUE(V->Input().FlushDesktopEvents());
  V->Input().TrapMouseClickPath(QPoint(1, 1));
  ASSERT_TRUE(V->Input().FlushDesktopEvents());
  lines = TakeLines();
  EXPECT_EQ(LinesWith(lines, kDropped), 0);
  EXPECT_EQ(LinesWith(lines, QStringLiteral("[TrapMouseClickPath] pack not sende")), 1);

  // The peer back: events flow again.
  {
    std::lock_guard l(Peer->Lock);
    Peer->RefuseDesktopEvents = false;
  }
  // Both the refusal and the failed state are undone before the next event is made.
  Peer->Status.store(TPeerConnectionStatus::pcCONNECTED);
  V->SendMouseMove(9, 9);
  // Just the new event: what was dropped does not come back with the peer.
  EXPECT_EQ(TakeEvents().size(), 1u);
}

// A live peer that refuses one event through all its retries loses that event only.
TEST_F(ViewerTest, RetriesRunOutForOneEventOnly) {
  AttachPeer();
  V->SetDesktop(1920, 1080);
  {
    std::lock_guard l(Peer->Lock);
    // Twenty refusals are exactly the attempts of one event, so the first move uses them up and
    // the second is taken at its first try.
    Peer->RefuseFirst = 20;
  }
  V->SendMouseMove(1, 1);
  V->SendMouseMove(2, 2);
  EXPECT_EQ(TakeEvents(), std::vector<QString>{QStringLiteral("|Mouse|Move|2|2|1920|1080|0|0|0")});
  // Running out of retries is not a failed peer, so no drop line may appear.
  EXPECT_EQ(LinesWith(TakeLines(), kDropped), 0);
}

// Destroying the viewer joins the sender, which is held in a pause here. This thread is then stuck
// inside reset, so a second one has to open the clock.
TEST_F(ViewerTest, ShutdownJoinsTheSenderInTheMiddleOfARetry) {
  AttachPeer();
  Clock->Close();
  {
    std::lock_guard l(Peer->Lock);
    Peer->RefuseDesktopEvents = true;
  }
  V->SendMouseMove(1, 1);
  V->SendMouseMove(2, 2);
  ASSERT_TRUE(WaitFor([&] { return Clock->SleepingNow() == 1; }));
  // The retry goes on once the viewer has let go of its peer on the way down.
  std::thread opener([this] {
    // At most 2000 waits of 5 ms, about 10 seconds. After that the clock is opened anyway, so a
    // line that does not come cannot hang the test.
    for (int i = 0; i < 2000; ++i) {
      {
        // The thread inside reset writes its log lines at the same time.
        std::lock_guard g(LinesLock);
        if (Lines.contains(QStringLiteral("[Destroy] Free _CanvasOption "))) break;
      }
      // Real time, since the fake clock stands still until this thread opens it.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Clock->Open();
  });
  V.reset();
  opener.join();
  // Nothing of the viewer's still runs: the peer is ours alone and was tried once.
  EXPECT_EQ(Peer.use_count(), 1);
  std::lock_guard l(Peer->Lock);
  // The pause ended after the viewer had let go of its peer, so neither the retry nor the second
  // move reached it.
  EXPECT_EQ(Peer->DesktopAttempts, 1);
}
