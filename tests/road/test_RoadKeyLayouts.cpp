// Keyboards of more than one layout, the keypad, the Menu key and dead keys between two real
// programs: keys pressed with XTest on the supporter's display, where its viewer has the
// keyboard, and what the host's display receives.
//
// The text typed with two layouts is typed as typing tools do it (xdotool's "type", a password
// manager's auto-type): each character on a key of a group that has it, that group locked for
// the key and the group before locked again after it, whichever group is active.

#include <gtest/gtest.h>

#include <QProcess>
#include <QThread>

#include <algorithm>
#include <map>
#include <optional>

#include "RoadSupport.h"
#include "VirtualKeys.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

#include <X11/XKBlib.h>

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

bool setKeymap(const QString& Display, const QStringList& Args) {
  return QProcess::execute(QStringLiteral("setxkbmap"), QStringList{QStringLiteral("-display"), Display} + Args) == 0;
}

// The supporter's keyboard as a typing tool drives it.
class Typist {
 public:
  explicit Typist(const QString& Display) : d_(openDisplayQuietly(Display)) {}
  ~Typist() {
    if (d_) XCloseDisplay(d_);
  }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;
  bool ok() const { return d_ != nullptr; }

  void LockGroup(int Group) {
    XkbLockGroup(d_, XkbUseCoreKbd, unsigned(Group));
    XSync(d_, False);
  }
  int ActiveGroup() {
    XkbStateRec st{};
    XkbGetState(d_, XkbUseCoreKbd, &st);
    return st.group;
  }
  void Key(KeyCode Code, bool Down) {
    XTestFakeKeyEvent(d_, Code, Down ? True : False, CurrentTime);
    XSync(d_, False);
    QThread::msleep(5);
  }
  void TapSym(KeySym Sym) {
    const KeyCode code = XKeysymToKeycode(d_, Sym);
    Key(code, true);
    Key(code, false);
  }

  // Types Text, each character on a key of a group that has it: with OtherGroupsFirst a group
  // other than the active one where one has it (the case of a tool that switches groups),
  // else the active group. False when a character has no key in any group.
  bool Type(const QString& Text, bool OtherGroupsFirst) {
    bool all = true;
    for (const QChar c : Text) all = TypeOne(c, OtherGroupsFirst) && all;
    return all;
  }

 private:
  bool Find(KeySym Sym, int Group, KeyCode& Code, int& Level) {
    int min = 0, max = 0;
    XDisplayKeycodes(d_, &min, &max);
    XkbDescPtr xkb = XkbGetMap(d_, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!xkb) return false;
    bool found = false;
    for (int level = 0; level < 4 && !found; ++level)
      for (int kc = min; kc <= max && !found; ++kc) {
        if (Group >= XkbKeyNumGroups(xkb, kc) || level >= XkbKeyGroupWidth(xkb, kc, Group)) continue;
        if (XkbKeySymEntry(xkb, kc, level, Group) != Sym) continue;
        Code = KeyCode(kc);
        Level = level;
        found = true;
      }
    XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
    return found;
  }

  // The number of groups of the keymap.
  int Groups() {
    XkbDescPtr xkb = XkbGetMap(d_, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!xkb) return 1;
    int n = 1;
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) n = std::max(n, int(XkbKeyNumGroups(xkb, kc)));
    XkbFreeKeyboard(xkb, XkbAllComponentsMask, True);
    return n;
  }

  bool TypeOne(QChar C, bool OtherGroupsFirst) {
    const KeySym sym = corvane::platform::keysymOfChar(C.unicode());
    const int active = ActiveGroup();
    std::vector<int> groups;
    for (int g = 0, n = Groups(); g < n; ++g)
      if (g != active) groups.push_back(g);
    if (OtherGroupsFirst)
      groups.push_back(active);
    else
      groups = {active};
    for (const int group : groups) {
      KeyCode code = 0;
      int level = 0;
      if (!Find(sym, group, code, level)) continue;
      const KeyCode shift = XKeysymToKeycode(d_, XK_Shift_L), level3 = XKeysymToKeycode(d_, XK_ISO_Level3_Shift);
      if (group != active) LockGroup(group);
      if (level & 2) Key(level3, true);
      if (level & 1) Key(shift, true);
      Key(code, true);
      Key(code, false);
      if (level & 1) Key(shift, false);
      if (level & 2) Key(level3, false);
      if (group != active) LockGroup(active);
      return true;
    }
    return false;
  }

  ::Display* d_;
};

QString printableAscii() {
  QString text;
  for (char16_t c = 0x20; c <= 0x7E; ++c) text += QChar(c);
  return text;
}

// Connected, the host's pattern has the keyboard, the supporter's viewer has it too.
void connectRoad(Road& road) {
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
}

// What arrives on the host once typed: the text the pattern got after Count characters or the
// time is up.
QString arrived(Road& road, qsizetype Count, int TimeoutMs = 60000) {
  road.Pattern->WaitFor([&] { return road.Pattern->Typed().size() >= Count; }, TimeoutMs);
  return road.Pattern->Typed();
}

// Both keyboards took their keymaps: letters whose places differ between layouts, typed in the
// active group, arrive as typed.
bool keymapsTaken(Road& road, Typist& supporter) {
  const QString probe = QStringLiteral("zyaq");
  return road.Wait([&] {
    road.Pattern->TakeFocus();
    road.Pattern->Clear();
    supporter.Type(probe, false);
    return arrived(road, probe.size(), 10000) == probe;
  }, 60000);
}

// Connected as connectRoad, and both keyboards took their keymaps.
void connectWithKeymaps(Road& road, Typist& supporter) {
  ASSERT_TRUE(supporter.ok());
  connectRoad(road);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(keymapsTaken(road, supporter)) << road.Pattern->Typed().toStdString();
}

// Num Lock of a display, as its person sets it, and whether it is on.
void setNumLock(const QString& Display, bool On) {
  ::Display* d = openDisplayQuietly(Display);
  if (!d) return;
  const unsigned mask = XkbKeysymToModifiers(d, XK_Num_Lock);
  XkbLockModifiers(d, XkbUseCoreKbd, mask, On ? mask : 0);
  XSync(d, False);
  XCloseDisplay(d);
}
bool numLockOn(const QString& Display) {
  ::Display* d = openDisplayQuietly(Display);
  if (!d) return false;
  const unsigned mask = XkbKeysymToModifiers(d, XK_Num_Lock);
  XkbStateRec st{};
  XkbGetState(d, XkbUseCoreKbd, &st);
  XCloseDisplay(d);
  return mask != 0 && (st.locked_mods & mask) == mask;
}

TEST(RoadKeyLayouts, TextTypedInAnyGroupArrivesWholeAndANewLayoutIsFollowedFromTheNextKey) {
  Road road;
  connectRoad(road);
  if (HasFatalFailure()) return;
  Typist supporter(road.Supporter.Display());
  ASSERT_TRUE(supporter.ok());

  const struct {
    const char* keymap;  // the supporter's layouts, as setxkbmap takes them
    int group;           // the supporter's active group
    const char* host;    // the host's layout
  } cases[] = {
      {"us,de", 0, "us"}, {"us,de", 1, "us"}, {"us,de", 1, "de"}, {"de,us", 0, "us"},
      {"de,us", 0, "de"}, {"de,us", 1, "us"}, {"us,fr", 0, "us"}, {"us,fr", 1, "us"},
      {"us,fr", 1, "fr"},
  };
  const QString text = printableAscii();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("supporter ") + c.keymap + " group " + std::to_string(c.group) + ", host " + c.host);
    ASSERT_TRUE(setKeymap(road.Supporter.Display(), {QStringLiteral("-layout"), QString::fromLatin1(c.keymap)}));
    supporter.LockGroup(c.group);
    ASSERT_TRUE(setKeymap(road.Host.Display(), {QString::fromLatin1(c.host)}));
    ASSERT_TRUE(keymapsTaken(road, supporter)) << road.Pattern->Typed().toStdString();
    road.Pattern->Clear();
    EXPECT_TRUE(supporter.Type(text, true));
    EXPECT_EQ(arrived(road, text.size()).toStdString(), text.toStdString());
  }

  // A layout set while the viewer has the keyboard is the layout of the very next key.
  supporter.LockGroup(0);
  ASSERT_TRUE(setKeymap(road.Host.Display(), {QStringLiteral("us")}));
  ASSERT_TRUE(setKeymap(road.Supporter.Display(), {QStringLiteral("-layout"), QStringLiteral("us")}));
  ASSERT_TRUE(keymapsTaken(road, supporter)) << road.Pattern->Typed().toStdString();
  const char* const switches[] = {"de", "us", "fr", "us,de"};
  for (const char* layout : switches) {
    SCOPED_TRACE(std::string("supporter switched to ") + layout);
    road.Pattern->Clear();
    ASSERT_TRUE(setKeymap(road.Supporter.Display(), {QStringLiteral("-layout"), QString::fromLatin1(layout)}));
    const QString probe = QStringLiteral("zyaqm");
    EXPECT_TRUE(supporter.Type(probe, false));
    EXPECT_EQ(arrived(road, probe.size()).toStdString(), probe.toStdString());
  }
}

// A key's meaning on the host, the same for a keypad key and the key it stands for.
quint32 meaningOf(quint32 Sym) {
  static const std::map<quint32, quint32> same = {
      {XK_KP_Home, XK_Home},   {XK_KP_Left, XK_Left},   {XK_KP_Up, XK_Up},           {XK_KP_Right, XK_Right},
      {XK_KP_Down, XK_Down},   {XK_KP_Prior, XK_Prior}, {XK_KP_Next, XK_Next},       {XK_KP_End, XK_End},
      {XK_KP_Begin, XK_Clear}, {XK_KP_Insert, XK_Insert}, {XK_KP_Delete, XK_Delete}, {XK_KP_Enter, XK_Return},
      {XK_KP_Divide, XK_slash}, {XK_KP_Multiply, XK_asterisk}, {XK_KP_Subtract, XK_minus}, {XK_KP_Add, XK_plus},
      {XK_KP_Decimal, XK_period}};
  if (Sym >= XK_KP_0 && Sym <= XK_KP_9) return Sym - XK_KP_0 + XK_0;
  const auto it = same.find(Sym);
  return it == same.end() ? Sym : it->second;
}

TEST(RoadKeyLayouts, TheKeypadTheMenuKeyAndDeadKeysReachTheHostAsPressed) {
  Road road;
  Typist supporter(road.Supporter.Display());
  connectWithKeymaps(road, supporter);
  if (HasFatalFailure()) return;

  // The keys the host's window got, by meaning, leaving out the modifiers and the locks.
  const auto keysArrived = [&](qsizetype Count) {
    QList<quint32> out;
    road.Pattern->WaitFor([&] {
      out.clear();
      for (const auto& [sym, state] : road.Pattern->Keys())
        if (!(sym >= XK_Shift_L && sym <= XK_Hyper_R) && !(sym >= XK_ISO_Lock && sym <= XK_ISO_Level5_Lock) &&
            sym != XK_Num_Lock)
          out << meaningOf(sym);
      return out.size() >= Count;
    }, 60000);
    return out;
  };
  const KeySym keypad[] = {XK_KP_0, XK_KP_1, XK_KP_2, XK_KP_3, XK_KP_4, XK_KP_5, XK_KP_6,
                           XK_KP_7, XK_KP_8, XK_KP_9, XK_KP_Decimal, XK_KP_Divide, XK_KP_Multiply,
                           XK_KP_Subtract, XK_KP_Add, XK_KP_Enter};
  // The keypad with Num Lock on: digits, the decimal point, the operators and Enter.
  road.Pattern->Clear();
  supporter.TapSym(XK_Num_Lock);
  for (const KeySym k : keypad) supporter.TapSym(k);
  const QList<quint32> withNumLock = {XK_0, XK_1, XK_2, XK_3, XK_4, XK_5, XK_6, XK_7, XK_8, XK_9,
                                      XK_period, XK_slash, XK_asterisk, XK_minus, XK_plus, XK_Return};
  EXPECT_EQ(keysArrived(withNumLock.size()), withNumLock);
  // With Num Lock off the same keys move and edit; the operators and Enter stay.
  road.Pattern->Clear();
  supporter.TapSym(XK_Num_Lock);
  const KeyCode places[] = {90, 87, 88, 89, 83, 84, 85, 79, 80, 81, 91};  // the keypad's 0 to 9 and its point
  for (const KeyCode kc : places) {
    supporter.Key(kc, true);
    supporter.Key(kc, false);
  }
  for (const KeySym k : {XK_KP_Divide, XK_KP_Multiply, XK_KP_Subtract, XK_KP_Add, XK_KP_Enter}) supporter.TapSym(k);
  const QList<quint32> withoutNumLock = {XK_Insert, XK_End,   XK_Down,  XK_Next,     XK_Left,  XK_Clear, XK_Right, XK_Home,
                                         XK_Up,     XK_Prior, XK_Delete, XK_slash, XK_asterisk, XK_minus, XK_plus, XK_Return};
  EXPECT_EQ(keysArrived(withoutNumLock.size()), withoutNumLock);

  // The Menu key reaches the host's window; the keys after it too (no menu of the viewer took them).
  road.Pattern->Clear();
  supporter.TapSym(XK_Menu);
  supporter.TapSym(XK_b);
  supporter.TapSym(XK_Menu);
  supporter.TapSym(XK_c);
  EXPECT_EQ(keysArrived(4), (QList<quint32>{XK_Menu, XK_b, XK_Menu, XK_c}));

  // A French supporter's dead circumflex and "e" reach a French host as those two keys, as a
  // controller of any build sends them to a host of its layout, and the host's window composes
  // them; a US host gets the character they make.
  ASSERT_TRUE(setKeymap(road.Supporter.Display(), {QStringLiteral("fr")}));
  for (const char* host : {"fr", "us"}) {
    SCOPED_TRACE(std::string("host ") + host);
    ASSERT_TRUE(setKeymap(road.Host.Display(), {QString::fromLatin1(host)}));
    ASSERT_TRUE(keymapsTaken(road, supporter)) << road.Pattern->Typed().toStdString();
    road.Pattern->Clear();
    supporter.TapSym(XK_dead_circumflex);
    supporter.TapSym(XK_e);
    supporter.TapSym(XK_dead_circumflex);
    supporter.TapSym(XK_space);
    supporter.TapSym(XK_a);
    EXPECT_EQ(arrived(road, 3).toStdString(), QStringLiteral("\u00ea^a").toStdString());
    if (QLatin1String(host) == QLatin1String("fr")) {
      EXPECT_EQ(keysArrived(5), (QList<quint32>{XK_dead_circumflex, XK_e, XK_dead_circumflex, XK_space, XK_a}));
    }
  }
}

// The keypad's digits of a supporter whose Num Lock is on type digits on the host whether the
// host's Num Lock is on or off, and the host's Num Lock stays as its person set it.
TEST(RoadKeyLayouts, KeypadDigitsTypeDigitsWhateverTheHostsNumLock) {
  Road road;
  Typist supporter(road.Supporter.Display());
  connectWithKeymaps(road, supporter);
  if (HasFatalFailure()) return;
  setNumLock(road.Supporter.Display(), true);
  ASSERT_TRUE(numLockOn(road.Supporter.Display()));
  for (const bool hostNumLock : {false, true}) {
    SCOPED_TRACE(hostNumLock ? "the host's Num Lock on" : "the host's Num Lock off");
    setNumLock(road.Host.Display(), hostNumLock);
    ASSERT_EQ(numLockOn(road.Host.Display()), hostNumLock);
    road.Pattern->Clear();
    for (KeySym k = XK_KP_0; k <= XK_KP_9; ++k) supporter.TapSym(k);
    // A letter after the digits: once it has arrived, every digit had its turn.
    supporter.TapSym(XK_x);
    road.Pattern->WaitFor([&] { return road.Pattern->Typed().contains(QLatin1Char('x')); }, kStepMs);
    EXPECT_EQ(road.Pattern->Typed().toStdString(), "0123456789x");
    EXPECT_EQ(numLockOn(road.Host.Display()), hostNumLock) << "the host's Num Lock changed";
  }
}

}  // namespace
