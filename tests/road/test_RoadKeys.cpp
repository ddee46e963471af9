// Keys as a supporter presses them, between two real programs: the supporter's keyboard (US,
// German, French) pressed key by key with XTest on the supporter's display, where its viewer
// has the keyboard, and what arrives on the host's display: the characters, the modifiers a
// client sees with each key, the keys left down, and the shortcuts of a shell in a terminal.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include "RoadSupport.h"
#include "VirtualKeys.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

#include <X11/XKBlib.h>

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

bool setLayout(const QString& Display, const QString& Layout) {
  return QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), Display, Layout}) == 0;
}

// A person's keyboard on an X display: keys pressed and let go one at a time, in the order the
// caller gives, each on the key the display's keymap gives it.
class Keyboard {
 public:
  explicit Keyboard(const QString& Display) : d_(openDisplayQuietly(Display)) {}
  ~Keyboard() {
    if (d_) XCloseDisplay(d_);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
  bool ok() const { return d_ != nullptr; }

  KeyCode Code(KeySym Sym) { return XKeysymToKeycode(d_, Sym); }
  void Key(KeyCode Code, bool Down) {
    XTestFakeKeyEvent(d_, Code, Down ? True : False, CurrentTime);
    XSync(d_, False);
    QThread::msleep(15);
  }
  void Tap(KeyCode Code) {
    Key(Code, true);
    Key(Code, false);
  }

  // Types Text as a person with this keymap does: Shift and AltGr for the levels that need them,
  // a character that only a dead key gives as that dead key and a space. False when the keymap
  // has no way to type a character (the rest is typed).
  bool Type(const QString& Text) {
    bool all = true;
    for (const QChar c : Text) all = TypeOne(c) && all;
    return all;
  }

  // Binds a key the keymap leaves empty to Sym, as xdotool does to type a character the keymap
  // lacks; 0 when none is left.
  KeyCode BindSpareKey(KeySym Sym) {
    int min = 0, max = 0;
    XDisplayKeycodes(d_, &min, &max);
    for (int kc = max; kc >= min; --kc) {
      if (XkbKeycodeToKeysym(d_, KeyCode(kc), 0, 0) != NoSymbol) continue;
      KeySym syms[2] = {Sym, Sym};
      XChangeKeyboardMapping(d_, kc, 2, syms, 1);
      XSync(d_, False);
      return KeyCode(kc);
    }
    return 0;
  }

 private:
  bool Find(KeySym Sym, KeyCode& Code, int& Level) {
    int min = 0, max = 0;
    XDisplayKeycodes(d_, &min, &max);
    for (int level = 0; level < 4; ++level)
      for (int kc = min; kc <= max; ++kc)
        if (XkbKeycodeToKeysym(d_, KeyCode(kc), 0, level) == Sym) {
          Code = KeyCode(kc);
          Level = level;
          return true;
        }
    return false;
  }

  bool TypeOne(QChar C) {
    if (C == QLatin1Char('\r')) {
      Tap(Code(XK_Return));
      return true;
    }
    KeyCode code = 0;
    int level = 0;
    if (Find(corvane::platform::keysymOfChar(C.unicode()), code, level)) {
      Press(code, level);
      return true;
    }
    // The accents a keyboard has only as dead keys: the dead key, then a space.
    const std::pair<char16_t, KeySym> dead[] = {{u'^', XK_dead_circumflex}, {u'`', XK_dead_grave},
                                                {u'\u00B4', XK_dead_acute}, {u'~', XK_dead_tilde}};
    for (const auto& [ch, sym] : dead)
      if (C == QChar(ch) && Find(sym, code, level)) {
        Press(code, level);
        Tap(Code(XK_space));
        return true;
      }
    return false;
  }

  void Press(KeyCode Code, int Level) {
    const KeyCode shift = this->Code(XK_Shift_L), altGr = this->Code(XK_ISO_Level3_Shift);
    if (Level & 2) Key(altGr, true);
    if (Level & 1) Key(shift, true);
    Tap(Code);
    if (Level & 1) Key(shift, false);
    if (Level & 2) Key(altGr, false);
  }

  ::Display* d_;
};

// A process of this machine runs with this command line (its words each ended by a NUL).
bool running(const QByteArray& CommandLine) {
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
    if (QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid)); f.open(QIODevice::ReadOnly) && f.readAll() == CommandLine)
      return true;
  return false;
}

// Printable ASCII, and what else the layout's keys type.
QString textOf(const QString& Layout) {
  QString text;
  for (char16_t c = 0x20; c <= 0x7E; ++c) text += QChar(c);
  if (Layout == QLatin1String("de")) text += QStringLiteral("\u00e4\u00f6\u00fc\u00c4\u00d6\u00dc\u00df\u00a7\u00b0\u20ac\u00b5\u00b2\u00b3");
  if (Layout == QLatin1String("fr")) text += QStringLiteral("\u00e9\u00e8\u00e7\u00e0\u00f9\u00a3\u00a4\u00b5\u00a7\u00b2\u00b0\u20ac");
  return text;
}

// Both keyboards were set to a layout: typed until keys whose places differ between layouts
// arrive as typed, so that both programs have read the new keymap.
bool layoutsTaken(Road& road, Keyboard& supporter) {
  const QString probe = QStringLiteral("zyaq");
  return road.Wait([&] {
    road.Pattern->TakeFocus();
    road.Pattern->Clear();
    supporter.Type(probe);
    road.Pattern->WaitFor([&] { return road.Pattern->Typed().size() >= probe.size(); }, 10000);
    return road.Pattern->Typed() == probe;
  }, 60000);
}

// Connected, the host's pattern has the keyboard, the supporter's viewer has it too.
void connectRoad(Road& road) {
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
}

TEST(RoadKeys, EveryCharacterOfAUsAGermanAndAFrenchKeyboardArrivesOnAUsHostAndOnOneOfTheSameLayout) {
  Road road;
  connectRoad(road);
  if (HasFatalFailure()) return;
  Keyboard supporter(road.Supporter.Display());
  ASSERT_TRUE(supporter.ok());

  const std::pair<const char*, const char*> pairs[] = {
      {"us", "us"}, {"de", "us"}, {"fr", "us"}, {"de", "de"}, {"fr", "fr"}, {"us", "de"}};
  for (const auto& [mine, theirs] : pairs) {
    const QString layout = QString::fromLatin1(mine);
    SCOPED_TRACE(std::string("supporter ") + mine + ", host " + theirs);
    ASSERT_TRUE(setLayout(road.Supporter.Display(), layout));
    ASSERT_TRUE(setLayout(road.Host.Display(), QString::fromLatin1(theirs)));
    ASSERT_TRUE(layoutsTaken(road, supporter)) << road.Pattern->Typed().toStdString();
    road.Pattern->Clear();
    QString text = textOf(layout);
    EXPECT_TRUE(supporter.Type(text));
    // A dead key with the letter after it.
    if (layout != QLatin1String("us")) {
      supporter.Tap(supporter.Code(XK_dead_circumflex));
      supporter.Type(QStringLiteral("e"));
      text += QStringLiteral("\u00ea");
    }
    road.Pattern->WaitFor([&] { return road.Pattern->Typed().size() >= text.size(); }, 60000);
    EXPECT_EQ(road.Pattern->Typed().toStdString(), text.toStdString());
    // Every key the host pressed is up again once the supporter let go of all of them.
    EXPECT_TRUE(road.Pattern->WaitFor([&] { return keysDown(road.Host.Display()).empty(); }, 30000))
        << "keys down: " << ::testing::PrintToString(keysDown(road.Host.Display()));
  }
}

TEST(RoadKeys, ShortcutsKeepTheirModifiersAndNoKeyStaysDownWhateverTheOrderOfRelease) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  Keyboard supporter(road.Supporter.Display());
  ASSERT_TRUE(supporter.ok());
  // Two characters a US keyboard has no key for, on keys bound to them before the viewer starts.
  const KeyCode uUmlaut = supporter.BindSpareKey(XK_udiaeresis), euro = supporter.BindSpareKey(XK_EuroSign);
  ASSERT_TRUE(uUmlaut != 0 && euro != 0);
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  const KeyCode ctrl = supporter.Code(XK_Control_L), shift = supporter.Code(XK_Shift_L), alt = supporter.Code(XK_Alt_L);

  for (const char* theirs : {"us", "de"}) {
    SCOPED_TRACE(std::string("host ") + theirs);
    ASSERT_TRUE(setLayout(road.Host.Display(), QString::fromLatin1(theirs)));
    ASSERT_TRUE(layoutsTaken(road, supporter)) << road.Pattern->Typed().toStdString();
    road.Pattern->Clear();
    // Alt+F, Ctrl+Shift+T, Ctrl+C and Ctrl+Z as a person presses them.
    supporter.Key(alt, true);
    supporter.Tap(supporter.Code(XK_f));
    supporter.Key(alt, false);
    supporter.Key(ctrl, true);
    supporter.Key(shift, true);
    supporter.Tap(supporter.Code(XK_t));
    supporter.Key(shift, false);
    supporter.Tap(supporter.Code(XK_c));
    supporter.Tap(supporter.Code(XK_z));
    supporter.Key(ctrl, false);
    // "<" on the comma key with Shift let go first, then "a": the next "<" still arrives.
    for (int i = 0; i < 2; ++i) {
      supporter.Key(shift, true);
      supporter.Key(supporter.Code(XK_comma), true);
      supporter.Key(shift, false);
      supporter.Key(supporter.Code(XK_comma), false);
      supporter.Type(QStringLiteral("a"));
    }
    const auto letters = [&] {
      QList<QPair<quint32, quint32>> out;
      for (const auto& [sym, state] : road.Pattern->Keys()) {
        const quint32 mods = state & (ShiftMask | ControlMask | Mod1Mask);
        if (sym < 0xfe00) out << qMakePair(quint32(sym), mods);
      }
      return out;
    };
    const QList<QPair<quint32, quint32>> expect = {
        {XK_f, Mod1Mask},         {XK_T, ControlMask | ShiftMask}, {XK_c, ControlMask}, {XK_z, ControlMask},
        {XK_less, 0},             {XK_a, 0},                       {XK_less, 0},        {XK_a, 0}};
    road.Pattern->WaitFor([&] { return letters().size() >= expect.size(); }, 60000);
    QList<QPair<quint32, quint32>> got = letters();
    // "<" comes with Shift where the host's keymap has it on Shift and the comma key.
    for (auto& [sym, mods] : got)
      if (sym == XK_less) mods &= ~quint32(ShiftMask);
    EXPECT_EQ(got, expect);
    EXPECT_TRUE(road.Pattern->WaitFor([&] { return keysDown(road.Host.Display()).empty(); }, 30000))
        << "keys down: " << ::testing::PrintToString(keysDown(road.Host.Display()));
  }

  // Characters a US keyboard has no key for, typed on keys bound to them for the moment.
  ASSERT_TRUE(setLayout(road.Host.Display(), QStringLiteral("us")));
  ASSERT_TRUE(layoutsTaken(road, supporter)) << road.Pattern->Typed().toStdString();
  road.Pattern->Clear();
  supporter.Tap(uUmlaut);
  supporter.Tap(euro);
  road.Pattern->WaitFor([&] { return road.Pattern->Typed().size() >= 2; }, 60000);
  EXPECT_EQ(road.Pattern->Typed().toStdString(), QStringLiteral("\u00fc\u20ac").toStdString());
}

// A shell in a terminal on the host: the supporter clicks into it (the host's display has a
// window manager, as the README's road asks), ends a sleep with Ctrl+C and edits a line with
// Ctrl+A, Ctrl+E and Ctrl+U.
TEST(RoadKeys, ShortcutsActInAShellInATerminalOnTheHost) {
  Road road;
  connectRoad(road);
  if (HasFatalFailure()) return;
  const QPoint terminalPoint = road.ViewerPointOf(QPoint(200, 600));
  ASSERT_FALSE(terminalPoint.isNull());
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), road.Host.Display());
  env.insert(QStringLiteral("HOME"), work.path());
  env.insert(QStringLiteral("PS1"), QStringLiteral("$ "));
  QProcess wm, terminal;
  wm.setProcessEnvironment(env);
  wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
  ASSERT_TRUE(wm.waitForStarted());
  terminal.setProcessEnvironment(env);
  terminal.setWorkingDirectory(work.path());
  terminal.start(QStringLiteral("xterm"), {QStringLiteral("-fa"), QStringLiteral("Monospace"), QStringLiteral("-fs"),
                                          QStringLiteral("10"), QStringLiteral("-geometry"), QStringLiteral("80x8+0+520"),
                                          QStringLiteral("-e"), QStringLiteral("bash"), QStringLiteral("--norc"),
                                          QStringLiteral("--noprofile"), QStringLiteral("-i")});
  ASSERT_TRUE(terminal.waitForStarted());
  const auto stop = qScopeGuard([&] {
    terminal.kill();
    terminal.waitForFinished(5000);
    wm.kill();
    wm.waitForFinished(5000);
  });
  Keyboard supporter(road.Supporter.Display());
  ASSERT_TRUE(supporter.ok());
  const auto readFile = [&](const char* Name) {
    QFile f(work.filePath(QString::fromLatin1(Name)));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
  };
  // The shell answers once it has the keyboard.
  ASSERT_TRUE(road.Wait([&] {
    clickAt(road.Supporter.Display(), terminalPoint.x(), terminalPoint.y());
    supporter.Type(QStringLiteral("echo ready >ready\r"));
    return readFile("ready") == QLatin1String("ready");
  }, 60000)) << "the terminal on the host never took the keys typed after a click into it";

  const KeyCode ctrl = supporter.Code(XK_Control_L);
  const auto ctrlTap = [&](KeySym Sym) {
    supporter.Key(ctrl, true);
    supporter.Tap(supporter.Code(Sym));
    supporter.Key(ctrl, false);
  };
  for (const char* theirs : {"us", "de"}) {
    SCOPED_TRACE(std::string("host ") + theirs);
    ASSERT_TRUE(setLayout(road.Host.Display(), QString::fromLatin1(theirs)));
    QFile::remove(work.filePath(QStringLiteral("status")));
    QFile::remove(work.filePath(QStringLiteral("line")));
    QFile::remove(work.filePath(QStringLiteral("cut")));
    supporter.Type(QStringLiteral("sleep 1234\r"));
    // Ctrl+C ends the sleep once it runs: the shell's status says a SIGINT ended it.
    ASSERT_TRUE(road.Wait([] { return running(QByteArray("sleep\0" "1234\0", 11)); }, 60000));
    ctrlTap(XK_c);
    supporter.Type(QStringLiteral("echo $? >status\r"));
    EXPECT_TRUE(road.Wait([&] { return readFile("status") == QLatin1String("130"); }, 60000)) << readFile("status").toStdString();
    // Ctrl+A to the start of the line, Ctrl+E to its end.
    supporter.Type(QStringLiteral("cho moved"));
    ctrlTap(XK_a);
    supporter.Type(QStringLiteral("e"));
    ctrlTap(XK_e);
    supporter.Type(QStringLiteral(" >line\r"));
    EXPECT_TRUE(road.Wait([&] { return readFile("line") == QLatin1String("moved"); }, 60000)) << readFile("line").toStdString();
    // Ctrl+U takes the line back.
    supporter.Type(QStringLiteral("garbage"));
    ctrlTap(XK_u);
    supporter.Type(QStringLiteral("echo cut >cut\r"));
    EXPECT_TRUE(road.Wait([&] { return readFile("cut") == QLatin1String("cut"); }, 60000)) << readFile("cut").toStdString();
  }
  // The keypad's Enter ends a line as Return does.
  supporter.Type(QStringLiteral("echo keypad >keypad"));
  supporter.Tap(supporter.Code(XK_KP_Enter));
  EXPECT_TRUE(road.Wait([&] { return readFile("keypad") == QLatin1String("keypad"); }, 60000)) << readFile("keypad").toStdString();
}

}  // namespace
