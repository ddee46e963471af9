// Desktop events injected through XTest into a window of the test's own, in a US and a
// German keyboard layout, and the keypad with Num Lock on and off.

#include <gtest/gtest.h>

#include <QProcess>

#include <memory>
#include <thread>

#include "QXTCDesktopEventExecutor.h"
#include "QXTCMonitors.h"
#include "XvfbServer.h"
#include "X11Fixtures.h"
#include "X11TestWindow.h"
#include "XScreen.h"

#include <X11/XKBlib.h>

using corvane::test::X11TestWindow;
using corvane::test::XvfbServer;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// Splits the screen into two RandR monitors side by side: LEFT (with the screen's output)
// and RIGHT.
bool SplitScreen(Display* dpy, int width, int height) {
  return corvane::test::LayOutMonitors(dpy, {{"LEFT", 0, 0, width / 2, height}, {"RIGHT", width / 2, 0, width / 2, height}})
             .size() == 2;
}

// How many keys the X server holds down.
int KeysHeld(Display* dpy) {
  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  int held = 0;
  for (char k : keys) held += __builtin_popcount(static_cast<unsigned char>(k));
  return held;
}

bool SetLayout(const QString& display, const QString& layout) {
  return QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), display, layout}) == 0;
}

class XTestInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.ok());
    xvfb.exportDisplay();
  }

  // An executor on the real injector whose host layout is read from the display.
  std::unique_ptr<TDesktopEventExecutor> MakeExecutor(QPoint monitorOrigin = QPoint()) {
    injector = std::shared_ptr<corvane::platform::InputInjector>(corvane::platform::InputInjector::create(xvfb.display()));
    if (!injector) return nullptr;
    TDesktopEventHost host;
    host.TranslateCoordinatesOnActiveMonitor = [monitorOrigin](int X, int Y) { return monitorOrigin + QPoint(X, Y); };
    host.WriteLog = [this](const QString& msg, bool, bool) { logs << msg; };
    return std::make_unique<TDesktopEventExecutor>(injector, host);
  }

  void Send(TDesktopEventExecutor& ev, const QStringList& texts, bool json = false) {
    for (const QString& t : texts) {
      if (json)
        ev.DoDesktopEventJSON(t);
      else
        ev.DoDesktopEvent(t, QStringLiteral("111222333"));
    }
  }

  XvfbServer xvfb{1280, 720};
  std::shared_ptr<corvane::platform::InputInjector> injector;
  QStringList logs;
};

TEST_F(XTestInjection, MovesAndClicksOnTheMappedPoint) {
  X11TestWindow win(xvfb.display(), 0, 0, 1280, 720);
  ASSERT_TRUE(win.ok());
  auto ev = MakeExecutor(QPoint(0, 0));
  ASSERT_TRUE(ev);
  Send(*ev, {QStringLiteral("|Mouse|Move|640|360|1280|720|0|0|0|")});
  EXPECT_EQ(win.pointer(), QPoint(640, 360));
  Send(*ev, {QStringLiteral("|Mouse|Move|1279|719|1280|720|0|0|0|")});
  EXPECT_EQ(win.pointer(), QPoint(1279, 719));
  Send(*ev, {QStringLiteral("|Mouse|Move|17|23|1280|720|0|0|0|"), QStringLiteral("|Mouse|Down|0|0|Left|1280|720|0|0|0|"),
             QStringLiteral("|Mouse|Up|0|0|Left|1280|720|0|0|0|"),
             QStringLiteral("|Mouse|Down|0|0|Right|1280|720|0|0|0|"),
             QStringLiteral("|Mouse|Up|0|0|Right|1280|720|0|0|0|")});
  ASSERT_TRUE(win.waitFor([&] { return win.clicks().size() >= 2; }, 10000));
  EXPECT_EQ(win.clicks()[0], std::make_pair(1u, QPoint(17, 23)));
  EXPECT_EQ(win.clicks()[1], std::make_pair(3u, QPoint(17, 23)));
}

TEST_F(XTestInjection, TwoMonitorsListAndMapCoordinatesOntoTheActiveOne) {
  X11TestWindow win(xvfb.display(), 0, 0, 1280, 720);
  ASSERT_TRUE(win.ok());
  ASSERT_TRUE(SplitScreen(win.display(), 1280, 720));
  std::shared_ptr<corvane::platform::MonitorProvider> provider = corvane::platform::MonitorProvider::create(xvfb.display());
  ASSERT_TRUE(provider);
  TMonitorHost host;
  host.ChangeMonitor = [](int) { return true; };
  TQXTCMonitorControl monitors(provider, host);
  const auto list = monitors.GetMonitorInfo();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, QStringLiteral("LEFT"));
  EXPECT_TRUE(list[0].Primary);
  EXPECT_EQ(list[1].name, QStringLiteral("RIGHT"));
  EXPECT_EQ(list[1].wdith, 640);
  EXPECT_EQ(TQXTCMonitorControl::MakeMonCHA(static_cast<int>(list.size()), 1), QStringLiteral("|MonCHA|2|1|"));
  monitors.SetActiveMonitor(1);
  EXPECT_EQ(monitors.MonResText(), QStringLiteral("|MonRes|0:640x720<|"));

  injector = std::shared_ptr<corvane::platform::InputInjector>(corvane::platform::InputInjector::create(xvfb.display()));
  ASSERT_TRUE(injector);
  TDesktopEventHost evHost;
  evHost.TranslateCoordinatesOnActiveMonitor = [&](int X, int Y) { return monitors.TranslateCoordinatesOnActiveMonitor(X, Y); };
  TDesktopEventExecutor ev(injector, evHost);
  Send(ev, {QStringLiteral("|Mouse|Move|10|20|640|720|0|0|0|")});
  EXPECT_EQ(win.pointer(), QPoint(650, 20));
  monitors.HandleChangeActiveMonitor(QStringLiteral("0"));
  Send(ev, {QStringLiteral("|Mouse|Move|10|20|640|720|0|0|0|")});
  EXPECT_EQ(win.pointer(), QPoint(10, 20));
}

struct LayoutCase {
  const char* layout;
  QStringList events;  // pipe-form events
  QString json;        // a SimulateInput value typed after them
  QString expected;
};

TEST_F(XTestInjection, TypesIntoAWindowInUsAndGermanLayouts) {
  const LayoutCase cases[] = {
      // A US host: "@" is a key of its own layout; the other characters are typed through
      // temporary keys.
      {"us",
       {QStringLiteral("|Key|PressS|@"), QStringLiteral("|KeySTD|Down|90|z|00000409|"),
        QStringLiteral("|KeySTD|Up|90|z|00000409|"), QStringLiteral("|KeySTD|Down|50|@|00000407|"),
        QStringLiteral("|KeySTD|Up|50|@|00000407|")},
       QString::fromUtf8("ßäé€"),
       QString::fromUtf8("@z@ßäé€")},
      // A German host driven by a US controller: "@", "ß", "ä" and "€" through the keys of the
      // German layout (AltGr included), "é" (a dead-key character there) through a temporary key.
      {"de",
       {QStringLiteral("|KeySTD|Down|50|@|00000409|"), QStringLiteral("|KeySTD|Up|50|@|00000409|"),
        QStringLiteral("|KeySTD|Down|189|\u00df|00000409|"), QStringLiteral("|KeySTD|Up|189|\u00df|00000409|"),
        QStringLiteral("|KeySTD|Down|222|\u00e4|00000409|"), QStringLiteral("|KeySTD|Up|222|\u00e4|00000409|"),
        QStringLiteral("|KeySTD|Down|69|\u20ac|00000409|"), QStringLiteral("|KeySTD|Up|69|\u20ac|00000409|"),
        QStringLiteral("|KeySTD|Down|90|z|00000407|"), QStringLiteral("|KeySTD|Up|90|z|00000407|"),
        QStringLiteral("|Key|PressS|@")},
       QString::fromUtf8("é"),
       QString::fromUtf8("@ßä€z@é")},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.layout);
    ASSERT_TRUE(SetLayout(xvfb.display(), QString::fromLatin1(c.layout)));
    X11TestWindow win(xvfb.display(), 100, 100, 400, 300);
    ASSERT_TRUE(win.ok());
    auto ev = MakeExecutor();
    ASSERT_TRUE(ev);
    Send(*ev, {QStringLiteral("|Mouse|Move|200|200|1280|720|0|0|0|")});
    Send(*ev, c.events);
    Send(*ev, {QStringLiteral(R"({"Command":"SimulateInput","Value":"%1"})").arg(c.json)}, true);
    win.waitFor([&] { return win.typed().size() >= c.expected.size(); }, 10000);
    EXPECT_EQ(win.typed(), c.expected);
    // Nothing stays held down after the characters.
    EXPECT_EQ(KeysHeld(win.display()), 0);
    ev.reset();
    injector.reset();
  }
}

// A German host: a German controller's keys by the virtual keys its layout gives them land on
// the same keys; a control character from a controller of another layout is its letter's key
// with Ctrl, on the host's own place of that letter.
TEST_F(XTestInjection, AGermanHostPressesTheGermanKeysAndAControlCharacterWithCtrl) {
  ASSERT_TRUE(SetLayout(xvfb.display(), QStringLiteral("de")));
  X11TestWindow win(xvfb.display(), 100, 100, 400, 300);
  ASSERT_TRUE(win.ok());
  injector = std::shared_ptr<corvane::platform::InputInjector>(corvane::platform::InputInjector::create(xvfb.display()));
  ASSERT_TRUE(injector);
  TDesktopEventHost host;
  host.HostKeyboardLayout = [](QString& klid, QString& code) {
    klid = QStringLiteral("de");
    code = QStringLiteral("GR");
  };
  TDesktopEventExecutor ev(injector, host);
  Send(ev, {QStringLiteral("|Mouse|Move|200|200|1280|720|0|0|0|"),
            // The keys of ü, ß, z and - on a German keyboard, and AltGr (Ctrl with Alt) with Q.
            QStringLiteral("|Key|Down|186||GR|"), QStringLiteral("|Key|Up|186||GR|"),
            QStringLiteral("|Key|Down|219||GR|"), QStringLiteral("|Key|Up|219||GR|"),
            QStringLiteral("|Key|Down|90||GR|"), QStringLiteral("|Key|Up|90||GR|"),
            QStringLiteral("|Key|Down|189||GR|"), QStringLiteral("|Key|Up|189||GR|"),
            QStringLiteral("|Key|Down|17||GR|"), QStringLiteral("|Key|Down|18||GR|"),
            QStringLiteral("|Key|Down|81|@|GR|"), QStringLiteral("|Key|Up|81|@|GR|"),
            QStringLiteral("|Key|Up|18||GR|"), QStringLiteral("|Key|Up|17||GR|"),
            // Ctrl+Z of a US controller.
            QStringLiteral("|Key|Down|17||US|"), QStringLiteral("|Key|Down|90|\x1a|US|"),
            QStringLiteral("|Key|Up|90|\x1a|US|"), QStringLiteral("|Key|Up|17||US|")});
  win.waitFor([&] { return win.typed().size() >= 6; }, 10000);
  EXPECT_EQ(win.typed(), QString::fromUtf8("\xc3\xbc\xc3\x9fz-@z"));
  std::vector<std::pair<std::uint32_t, unsigned>> letters;
  for (const auto& k : win.keys())
    if (k.keysym < 0xfe00) letters.push_back({k.keysym, k.state & ControlMask});
  ASSERT_FALSE(letters.empty());
  EXPECT_EQ(letters.back(), (std::pair<std::uint32_t, unsigned>{XK_z, ControlMask}));
  EXPECT_EQ(KeysHeld(win.display()), 0);
  injector.reset();
}

TEST_F(XTestInjection, TheKeyBesideTheLeftShiftTypesLessAndGreaterWhetherTheKeymapHasItOrNot) {
  const QStringList events = {QStringLiteral("|Key|Down|226||US|"), QStringLiteral("|Key|Up|226||US|"),
                              QStringLiteral("|Key|Down|16||US|"),  QStringLiteral("|Key|Down|226||US|"),
                              QStringLiteral("|Key|Up|226||US|"),   QStringLiteral("|Key|Up|16||US|")};
  for (const bool keymapHasTheKey : {true, false}) {
    SCOPED_TRACE(keymapHasTheKey ? "key in the keymap" : "key not in the keymap");
    ASSERT_TRUE(SetLayout(xvfb.display(), QStringLiteral("us")));
    X11TestWindow win(xvfb.display(), 100, 100, 400, 300);
    ASSERT_TRUE(win.ok());
    if (!keymapHasTheKey) {
      // A keyboard of 104 keys: its keymap leaves the place of that key (keycode 94) empty.
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(win.display(), 94, 1, &none, 1);
      XSync(win.display(), False);
    }
    auto ev = MakeExecutor();
    ASSERT_TRUE(ev);
    Send(*ev, {QStringLiteral("|Mouse|Move|200|200|1280|720|0|0|0|")});
    Send(*ev, events);
    win.waitFor([&] { return win.typed().size() >= 2; }, 10000);
    EXPECT_EQ(win.typed(), QStringLiteral("<>"));
    ev.reset();
    injector.reset();
  }
}

TEST_F(XTestInjection, CapsLockIsSwitchedOffBeforeUnicodeTyping) {
  ASSERT_TRUE(SetLayout(xvfb.display(), QStringLiteral("us")));
  X11TestWindow win(xvfb.display(), 0, 0, 400, 300);
  ASSERT_TRUE(win.ok());
  auto ev = MakeExecutor();
  ASSERT_TRUE(ev);
  Send(*ev, {QStringLiteral("|Mouse|Move|10|10|1280|720|0|0|0|"), QStringLiteral("|KeySYS|Down|20||"),
             QStringLiteral("|KeySYS|Up|20||")});
  EXPECT_TRUE(injector->keyState(20) & 1);
  Send(*ev, {QStringLiteral(R"({"Command":"SimulateInput","Value":"ab"})")}, true);
  win.waitFor([&] { return win.typed().size() >= 2; }, 10000);
  EXPECT_EQ(win.typed(), QStringLiteral("ab"));
  EXPECT_FALSE(injector->keyState(20) & 1);
}

// The keypad's digits type their digits and its navigation keys navigate, whether Num Lock is on
// or off, and Num Lock stays as it was.
TEST_F(XTestInjection, KeypadDigitsTypeDigitsAndNavigationKeysNavigateWhateverTheNumLock) {
  ASSERT_TRUE(SetLayout(xvfb.display(), QStringLiteral("us")));
  QStringList events;
  for (int vk = 96; vk <= 105; ++vk)
    events << QStringLiteral("|Key|Down|%1||US|").arg(vk) << QStringLiteral("|Key|Up|%1||US|").arg(vk);
  // Two digits of a controller of another layout, and End and Insert.
  events << QStringLiteral("|KeySTD|Down|97|1|00000409|") << QStringLiteral("|KeySTD|Up|97|1|00000409|")
         << QStringLiteral("|KeySYS|Down|105||") << QStringLiteral("|KeySYS|Up|105||")
         << QStringLiteral("|Key|Down|35||US|") << QStringLiteral("|Key|Up|35||US|")
         << QStringLiteral("|Key|Down|45||US|") << QStringLiteral("|Key|Up|45||US|");
  for (const bool numLock : {false, true}) {
    SCOPED_TRACE(numLock ? "Num Lock on" : "Num Lock off");
    X11TestWindow win(xvfb.display(), 100, 100, 400, 300);
    ASSERT_TRUE(win.ok());
    const unsigned mask = XkbKeysymToModifiers(win.display(), XK_Num_Lock);
    ASSERT_NE(mask, 0u);
    XkbLockModifiers(win.display(), XkbUseCoreKbd, mask, numLock ? mask : 0);
    XSync(win.display(), False);
    auto ev = MakeExecutor();
    ASSERT_TRUE(ev);
    Send(*ev, {QStringLiteral("|Mouse|Move|200|200|1280|720|0|0|0|")});
    Send(*ev, events);
    win.waitFor([&] { return win.keys().size() >= 14; }, 10000);
    EXPECT_EQ(win.typed(), QStringLiteral("012345678919"));
    std::vector<std::uint32_t> navigation;
    for (const auto& k : win.keys())
      if (k.keysym == XK_End || k.keysym == XK_Insert || k.keysym == XK_KP_End || k.keysym == XK_KP_Insert)
        navigation.push_back(k.keysym);
    EXPECT_EQ(navigation, (std::vector<std::uint32_t>{XK_End, XK_Insert}));
    EXPECT_EQ((injector->keyState(144) & 1) != 0, numLock) << "Num Lock changed";
    EXPECT_EQ(KeysHeld(win.display()), 0);
    ev.reset();
    injector.reset();
  }
}

// Characters the keymap lacks are typed through spare keys bound once: a few letters typed
// among many others keep their keys, only the least recently used key is bound anew, and after
// the last session the keymap is as it was.
TEST_F(XTestInjection, SpareKeysStayBoundForTheLettersInUseAndGoBackAfterwards) {
  ASSERT_TRUE(SetLayout(xvfb.display(), QStringLiteral("us")));
  X11TestWindow win(xvfb.display(), 0, 0, 400, 300);
  ASSERT_TRUE(win.ok());
  corvane::test::KeymapChanges changes(xvfb.display());
  ASSERT_TRUE(changes.ok());
  auto ev = MakeExecutor();
  ASSERT_TRUE(ev);
  // Three letters in every round, and one of twenty others, more than the spare keys leave.
  QString text;
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i)
    text += QString::fromUtf8("\xCE\xB1\xCE\xB2\xCE\xB3") + QChar(char16_t(0x3b4 + i % 20));
  Send(*ev, {QStringLiteral(R"({"Command":"SimulateInput","Value":"%1"})").arg(text)}, true);
  // One change for each of the three and for each other letter at most; the three are never
  // bound anew.
  EXPECT_LE(changes.Count(), 3 + kRounds);
  EXPECT_EQ(KeysHeld(win.display()), 0);
  injector->restoreKeymap();
  int per = 0, min = 0, max = 0;
  XDisplayKeycodes(win.display(), &min, &max);
  // Nothing of the letters is left in the keymap.
  KeySym* syms = XGetKeyboardMapping(win.display(), KeyCode(min), max - min + 1, &per);
  ASSERT_TRUE(syms);
  int greek = 0;
  for (int i = 0; i < (max - min + 1) * per; ++i) greek += (syms[i] >= 0x7a1 && syms[i] <= 0x7ff) || (syms[i] >= 0x1000370 && syms[i] <= 0x10003ff);
  XFree(syms);
  EXPECT_EQ(greek, 0);
  ev.reset();
  injector.reset();
}


// A text is typed through the keys of the keymap that type its characters, Shift and the third
// level included, with no change of the keymap; a character the keymap lacks through a spare key,
// bound together with the others of the text the keymap lacks, as many at once as there are
// spare keys. A zero-width no-break space, combining marks and characters beyond the first plane
// arrive whole and in order.
TEST_F(XTestInjection, ATextTypesThroughTheKeymapsKeysAndBindsTheMissingCharactersTogether) {
  struct TextCase {
    const char* layout;
    QString text;
    int maxChanges;
  };
  QString greek;
  for (int i = 0; i < 24; ++i) greek += QChar(char16_t(i < 17 ? 0x3b1 + i : 0x3b2 + i));  // no final sigma
  const TextCase cases[] = {
      {"us", QStringLiteral("Hello, World! 0123456789 ~`!@#$%^&*()_+-={}[]|\\:;\"'<>,.?/ xyzXYZ"), 0},
      // AltGr's characters of the German layout: its third level.
      {"de", QString::fromUtf8("@\xE2\x82\xAC{[]}\\~|\xC2\xB5 \xC3\x9F\xC3\xA4Q"), 0},
      // More letters than the display's spare keys, twice: a few changes, not one a letter.
      {"us", greek + greek, 3},
      {"us",
       QString(QChar(0xfeff)) + QString::fromUtf8("e\xCC\x81" "a\xCC\x88 \xF0\x9F\x98\x80" "x\xF0\x90\x8D\x88") +
           QChar(0xfeff) + QStringLiteral("!"),
       1},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.text.toStdString());
    ASSERT_TRUE(SetLayout(xvfb.display(), QString::fromLatin1(c.layout)));
    X11TestWindow win(xvfb.display(), 0, 0, 400, 300);
    ASSERT_TRUE(win.ok());
    corvane::test::KeymapChanges changes(xvfb.display());
    ASSERT_TRUE(changes.ok());
    auto ev = MakeExecutor();
    ASSERT_TRUE(ev);
    Send(*ev, {QStringLiteral("|Mouse|Move|10|10|1280|720|0|0|0|")});
    // A slice at a time with what follows it, as the desktop-event queue hands a text over, while
    // the window reads what arrives, as a client does.
    std::thread typist([&] {
      constexpr qsizetype kSlice = 16;
      for (qsizetype at = 0; at < c.text.size(); at += kSlice)
        ev->TypeText(c.text.mid(at, kSlice), c.text.mid(at + kSlice, 64));
    });
    win.waitFor([&] { return win.typed().size() >= c.text.size(); }, 20000);
    typist.join();
    EXPECT_EQ(win.typed(), c.text);
    // Each change of the keymap is announced twice through XKB.
    EXPECT_LE(changes.Count(), 2 * c.maxChanges);
    EXPECT_EQ(KeysHeld(win.display()), 0);
    injector->restoreKeymap();
    ev.reset();
    injector.reset();
  }
}

}  // namespace
