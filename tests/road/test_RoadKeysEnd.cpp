// The end of a controller's input on the host (the real CorvaneRemote on a display of its own).
// A controller of the test's own (signalling messages and a plain webrtcbin peer) floods the
// host with key presses and pointer moves and then sends the close word: from shortly after the
// end nothing more reaches the host's desktop, no key stays down, and the keys bound for a
// character the host's keymap lacks are unbound again. A controller that holds a key and falls
// silent (gone without a word) has it let go within seconds, long before the watchdog ends its
// session, while a controller that holds a key and answers keeps it. The keys each controller
// holds are its own: of two controllers that hold a key, the one that falls silent loses its
// key and the other keeps its own. A desktop viewer ended by SIGTERM sends its close word: the
// host ends the session at once. A long text of characters the host's keymap lacks, sent as one
// "SimulateInput", binds few keys, lets another controller's keys and a new controller's "init"
// through while it is typed, and stops with its control.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "RoadKeys.h"
#include "RoadTransfer.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;
using namespace corvane::test::signalling;

TEST(RoadKeysEnd, AfterAFloodAndTheCloseWordNothingMoreReachesTheDesktopAndTheKeymapIsAsBefore) {
  KeysSession s;
  const std::vector<KeySym> before = keyboardMapping(s.session.host.Display());
  ASSERT_TRUE(s.Start());
  ASSERT_FALSE(before.empty());

  // A key reaches the pattern; a character the host's US keymap has no key for is typed through a
  // key bound for it.
  // The host's own windows may take the keyboard as the session starts: the host's user clicks
  // into the pattern again until a key arrives there.
  ASSERT_TRUE(s.Wait([&] {
    s.pattern->TakeFocus();
    s.Event("|Key|Down|66|b||");
    s.Event("|Key|Up|66|b||");
    return s.pattern->WaitFor([&] { return s.pattern->Typed().contains(QStringLiteral("b")); }, 3000);
  }, kStepMs)) << "typed: " << s.pattern->Typed().toStdString() << " keys " << s.pattern->Keys().size();
  ASSERT_TRUE(s.Event("|Key|WCDown|é|0|") && s.Event("|Key|WCup|é|0|"));
  ASSERT_TRUE(s.Wait([&] { return keyboardMapping(s.Host()) != before; }, kStepMs)) << "no key bound for \"é\"";

  // The flood: presses of every letter without their releases, then pointer moves, then the
  // close word.
  constexpr int kPresses = 3000, kMoves = 3000;
  for (int i = 0; i < kPresses; ++i) {
    const int vk = 65 + i % 26;
    ASSERT_TRUE(s.Event("|Key|Down|" + std::to_string(vk) + "|" + std::string(1, char('a' + i % 26)) + "||"));
  }
  for (int i = 0; i < kMoves; ++i)
    ASSERT_TRUE(s.Event("|Mouse|Move|" + std::to_string(100 + i % 700) + "|" + std::to_string(100 + i % 500) +
                        "|1024|768|0|0|0"));
  ASSERT_TRUE(s.Word("|Exec|CCall|"));
  ASSERT_TRUE(s.Wait([&] { return s.Removed(); }, kStepMs)) << s.session.host.AllLogs().right(4000).toStdString();

  // From two seconds after the end: no key down, no key, no pointer move.
  s.Wait([] { return false; }, 2000);
  const auto keys = s.pattern->Keys().size();
  const QPoint pointer = pointerOf(s.Host());
  s.Wait([] { return false; }, 2000);
  EXPECT_EQ(s.pattern->Keys().size(), keys) << "keys still arrive";
  EXPECT_EQ(pointerOf(s.Host()), pointer) << "the pointer still moves";
  EXPECT_TRUE(keysDown(s.Host()).empty()) << "keys down: " << testing::PrintToString(keysDown(s.Host()));
  EXPECT_EQ(keyboardMapping(s.Host()), before) << "the keymap is not as it was before the session";
}

TEST(RoadKeysEnd, AKeyOfAControllerThatFallsSilentIsLetGoLongBeforeTheWatchdog) {
  KeysSession s;
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.Event("|Key|Down|65|a||"));
  ASSERT_TRUE(s.Wait([&] { return !keysDown(s.Host()).empty(); }, kStepMs));

  // While the controller answers, the key it holds stays down (and repeats).
  s.Wait([] { return false; }, 3000);
  EXPECT_FALSE(keysDown(s.Host()).empty()) << "a key the controller holds was cut short";

  // Silent from now on, as a controller that has gone: the key is let go within seconds, while
  // the watchdog (which needs about twenty) has not yet ended the session.
  s.answers = false;
  QElapsedTimer silent;
  silent.start();
  EXPECT_TRUE(s.Wait([&] { return keysDown(s.Host()).empty(); }, 8000))
      << "keys down: " << testing::PrintToString(keysDown(s.Host()));
  EXPECT_FALSE(s.Removed()) << "let go only by the watchdog's end, after " << silent.elapsed() << " ms";
  const auto keys = s.pattern->Keys().size();
  s.Wait([] { return false; }, 1000);
  EXPECT_EQ(s.pattern->Keys().size(), keys) << "the key still repeats";
}

// Whether the host's display holds down the key that types Sym.
bool symDown(const QString& Display, KeySym Sym) {
  ::Display* d = openDisplayQuietly(Display);
  if (!d) return false;
  const int code = XKeysymToKeycode(d, Sym);
  XCloseDisplay(d);
  const std::vector<int> down = keysDown(Display);
  return std::find(down.begin(), down.end(), code) != down.end();
}

TEST(RoadKeysEnd, EachControllerHoldsItsOwnKeysAndASilentOneLosesOnlyItsOwn) {
  KeysSession s;
  ASSERT_TRUE(s.Start());
  // A second controller joins the session and answers the host's liveness questions.
  PlainController b(s.session.svc);
  b.peer.onMessage = [&](const PlainPeer::Message& m) {
    if (m.bytes == bytesOf("0|ARUAL|")) b.peer.send("DataChannel_", bytesOf("0|IAMAL|"));
  };
  const auto wait = [&](const std::function<bool()>& Cond, int TimeoutMs) {
    return s.Wait([&] {
      b.conn->Tick();
      return Cond();
    }, TimeoutMs);
  };
  ASSERT_TRUE(b.SignIn());
  QString lookupError;
  ASSERT_TRUE(b.Wait([&] { return b.LookUp(s.session.restPort, s.session.host.Id, s.session.host.Password, lookupError); },
                     kStepMs))
      << lookupError.toStdString();
  b.Init(s.session.host.Id);
  ASSERT_TRUE(wait([&] { return b.peer.hasOpenChannel("DataChannelDE_") && b.peer.hasOpenChannel("DataChannel_"); },
                   kStepMs))
      << s.session.host.AllLogs().right(6000).toStdString();
  const auto eventOfB = [&](const std::string& Text) { return b.peer.send("DataChannelDE_", bytesOf("3" + Text)); };

  // A holds "a"; B moves the pointer and holds "b": B's events ran last.
  ASSERT_TRUE(s.Event("|Key|Down|65|a||"));
  ASSERT_TRUE(wait([&] { return symDown(s.Host(), XK_a); }, kStepMs));
  ASSERT_TRUE(eventOfB("|Mouse|Move|300|200|1024|768|0|0|0"));
  ASSERT_TRUE(eventOfB("|Key|Down|66|b||"));
  ASSERT_TRUE(wait([&] { return symDown(s.Host(), XK_b); }, kStepMs));

  // A falls silent: its key is let go within seconds; B's stays down while B answers.
  s.answers = false;
  QElapsedTimer silent;
  silent.start();
  EXPECT_TRUE(wait([&] { return !symDown(s.Host(), XK_a); }, 8000))
      << "keys down: " << testing::PrintToString(keysDown(s.Host()));
  EXPECT_FALSE(s.Removed()) << "let go only by the watchdog's end, after " << silent.elapsed() << " ms";
  EXPECT_TRUE(symDown(s.Host(), XK_b)) << "the key of the controller that answers was let go";
  wait([] { return false; }, 3000);
  EXPECT_TRUE(symDown(s.Host(), XK_b)) << "the key of the controller that answers was let go";
  EXPECT_FALSE(symDown(s.Host(), XK_a)) << "the silent controller's key is down again";
}

TEST(RoadKeysEnd, AViewerEndedBySigtermSendsItsCloseWord) {
  Road road;
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  const qint64 viewer = desktopViewerPid(road.Supporter.Root);
  ASSERT_GT(viewer, 0);
  ASSERT_EQ(::kill(pid_t(viewer), SIGTERM), 0);
  // The host ends the session at once, not after its watchdog's twenty seconds and more.
  EXPECT_TRUE(road.Wait([&] { return road.HostControllerRemoved(); }, 10000))
      << road.Host.Log().right(4000).toStdString();
  EXPECT_FALSE(road.Host.LogHas(QStringLiteral("Connection closed because control is unreliable")));
}


// A long text of characters the host's keymap lacks, sent as one "SimulateInput": a few letters
// again and again bind a key once each; a text of more letters than there are spare keys binds
// them anew at a bounded rate, takes turns with another controller's keys, lets a new
// controller's "init" be answered at once, and stops at the close word.
TEST(RoadKeysEnd, ALongTextTheKeymapLacksTakesTurnsAndEndsWithItsControl) {
  KeysSession s;
  ASSERT_TRUE(s.Start());
  OtherController b(s.session), c(s.session);
  ASSERT_TRUE(b.SignInAndLookUp());
  ASSERT_TRUE(c.SignInAndLookUp());
  KeymapChanges changes(s.Host());
  ASSERT_TRUE(changes.ok());
  KeyWatch keys(s.Host());
  const int q = keys.KeycodeOf(XK_q);
  const auto greek = [&] { return keys.Presses(0, {q}); };
  const auto waitAll = [&](const std::function<bool()>& Cond, int TimeoutMs) {
    return WaitUntil([&] {
      s.pattern->WaitFor([] { return false; }, 0);
      changes.Count();
      return Cond();
    }, TimeoutMs, {s.session.ctrl->conn.get(), b.ctrl.conn.get(), c.ctrl.conn.get()});
  };
  b.Join();
  ASSERT_TRUE(waitAll([&] { return b.ctrl.peer.hasOpenChannel("DataChannelDE_"); }, kStepMs));
  ASSERT_TRUE(keys.Grab());

  // Five letters a hundred times: a key bound for each, once.
  const int before = changes.Count();
  ASSERT_TRUE(s.Word(GreekText(5, 500)));
  EXPECT_TRUE(waitAll([&] { return greek() >= 500; }, kStepMs)) << greek();
  EXPECT_LE(changes.Count() - before, 5) << "keymap changes for five letters";

  // Twenty-four letters, more than the spare keys of the display.
  const int typed = greek(), start = changes.Count();
  QElapsedTimer sent;
  sent.start();
  ASSERT_TRUE(s.Word(GreekText(24, 1500)));
  ASSERT_TRUE(waitAll([&] { return greek() > typed; }, kStepMs));
  // The other controller's key reaches the host while the text is typed, and a new controller's
  // "init" is answered, each within seconds (a stalled host answers once the text is done, tens of
  // seconds later; the deadline leaves room for a loaded machine).
  constexpr int kPromptMs = 5000;
  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(b.Event("|Key|Down|81|q||") && b.Event("|Key|Up|81|q||"));
  EXPECT_TRUE(waitAll([&] { return keys.Presses(q) > 0; }, kPromptMs))
      << "the other controller's key after " << timer.elapsed() << " ms";
  timer.restart();
  c.Join();
  EXPECT_TRUE(waitAll([&] { return c.ctrl.offers.load() > 0; }, kPromptMs)) << "no offer after " << timer.elapsed() << " ms";

  // The close word: from two seconds after the end no more of the text, no key down.
  ASSERT_TRUE(s.Word("|Exec|CCall|"));
  ASSERT_TRUE(waitAll([&] { return s.Removed(); }, kStepMs)) << s.session.host.AllLogs().right(4000).toStdString();
  const qint64 typing = sent.elapsed();
  const int changed = changes.Count() - start;
  waitAll([] { return false; }, 2000);
  const int after = greek();
  waitAll([] { return false; }, 2000);
  EXPECT_EQ(greek(), after) << "the text still arrives";
  EXPECT_TRUE(keysDown(s.Host()).empty()) << "keys down: " << testing::PrintToString(keysDown(s.Host()));
  // Each spare key bound once, then no more than one change in 100 ms.
  EXPECT_LE(changed, 32 + typing / 100) << "keymap changes in " << typing << " ms";
}

}  // namespace
