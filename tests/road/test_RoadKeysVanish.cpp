// Controllers that vanish, and texts, on the host (the real CorvaneRemote on a display of its own,
// controllers of the test's own). A controller of an old version, which the host never asks
// whether it is there, holds a key and vanishes without a word (its process killed, its network
// gone): the key is let go and the controller leaves the host's list within ten seconds. A
// controller that vanishes while its text is typed types nothing from two seconds after. While
// one controller's text is typed, another's keys reach the host within a second each. A text with
// a zero-width no-break space, combining marks and characters beyond the first plane arrives
// whole and in order.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include "RoadKeys.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;
using namespace corvane::test::signalling;

// A "SimulateInput" of the text.
std::string SimulateInput(const QString& Text) {
  const QJsonObject json{{QStringLiteral("Command"), QStringLiteral("SimulateInput")},
                         {QStringLiteral("Value"), Text},
                         {QStringLiteral("KeyboardLayout"), QStringLiteral("00000409")}};
  return QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
}

// Every key the host presses goes to the watch (whichever of the host's windows takes the
// focus): a key of the controller reaches it, and what it typed until then is left out.
testing::AssertionResult WatchKeys(KeysSession& S, KeyWatch& Keys, QString& Before) {
  if (!S.Wait([&] { return Keys.Grab(); }, kStepMs)) return testing::AssertionFailure() << "no grab";
  const int b = Keys.KeycodeOf(XK_b);
  if (!S.Wait([&] {
        S.Event("|Key|Down|66|b||");
        S.Event("|Key|Up|66|b||");
        return S.Wait([&] { return Keys.Presses(b) > 0; }, 2000);
      }, kStepMs))
    return testing::AssertionFailure() << "no key reaches the watch";
  Before = Keys.Typed();
  return testing::AssertionSuccess();
}

TEST(RoadKeysVanish, AnOldControllerThatVanishesHoldingAKeyLosesItAndLeavesTheHostsList) {
  KeysSession s(QStringLiteral("4.7.3.3"));  // never asked whether it is there
  ASSERT_TRUE(s.Start());
  KeyWatch keys(s.Host());
  QString before;
  ASSERT_TRUE(WatchKeys(s, keys, before));
  // It holds "a"; its keyboard repeats the press while the key is held.
  const int a = keys.KeycodeOf(XK_a);
  ASSERT_TRUE(s.Event("|Key|Down|65|a||"));
  ASSERT_TRUE(s.Wait([&] { return !keysDown(s.Host()).empty(); }, kStepMs));
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(s.Event("|Key|Down|65|a||"));
    s.Wait([] { return false; }, 100);
  }
  EXPECT_FALSE(keysDown(s.Host()).empty()) << "a key the controller holds and repeats was cut short";

  s.session.ctrl->peer.vanish();
  QElapsedTimer gone;
  gone.start();
  EXPECT_TRUE(s.Wait([&] { return keysDown(s.Host()).empty(); }, 10000))
      << "keys down: " << testing::PrintToString(keysDown(s.Host()));
  EXPECT_TRUE(s.Wait([&] { return s.Removed(); }, std::max<qint64>(0, 10000 - gone.elapsed())))
      << "still listed after " << gone.elapsed() << " ms\n"
      << s.session.host.AllLogs().right(3000).toStdString();
  // Nothing more arrives.
  const int presses = keys.Presses(a);
  s.Wait([] { return false; }, 1500);
  EXPECT_EQ(keys.Presses(a), presses) << "the key still repeats";
  EXPECT_TRUE(keysDown(s.Host()).empty());
}

TEST(RoadKeysVanish, AControllerThatVanishesDuringItsTextTypesNothingFromTwoSecondsAfter) {
  KeysSession s;
  ASSERT_TRUE(s.Start());
  KeyWatch keys(s.Host());
  QString before;
  ASSERT_TRUE(WatchKeys(s, keys, before));
  constexpr int kLength = 3000;
  ASSERT_TRUE(s.Word(GreekText(24, kLength)));
  ASSERT_TRUE(s.Wait([&] { return keys.Typed().size() > before.size() + 20; }, kStepMs)) << "the text does not arrive";
  s.answers = false;
  s.session.ctrl->peer.vanish();
  s.Wait([] { return false; }, 2000);
  const auto typed = keys.Typed().size();
  s.Wait([] { return false; }, 2000);
  EXPECT_EQ(keys.Typed().size(), typed) << "the text still arrives";
  EXPECT_LT(typed, before.size() + kLength) << "the whole text was typed before the check";
  EXPECT_TRUE(keysDown(s.Host()).empty());
}

TEST(RoadKeysVanish, AnotherControllersKeysReachTheHostWithinASecondEachWhileATextIsTyped) {
  KeysSession s;
  ASSERT_TRUE(s.Start());
  OtherController b(s.session);
  ASSERT_TRUE(b.SignInAndLookUp());
  KeyWatch keys(s.Host());
  const auto waitAll = [&](const std::function<bool()>& Cond, int TimeoutMs) {
    return WaitUntil([&] {
      s.pattern->WaitFor([] { return false; }, 0);
      return Cond();
    }, TimeoutMs, {s.session.ctrl->conn.get(), b.ctrl.conn.get()});
  };
  b.Join();
  ASSERT_TRUE(waitAll([&] { return b.ctrl.peer.hasOpenChannel("DataChannelDE_"); }, kStepMs));
  QString before;
  ASSERT_TRUE(WatchKeys(s, keys, before));
  std::vector<int> digits;
  for (KeySym sym = XK_0; sym <= XK_9; ++sym) digits.push_back(keys.KeycodeOf(sym));

  // A's text: letters the keymap lacks, more of them than the display's spare keys.
  constexpr int kLength = 3000;
  ASSERT_TRUE(s.Word(GreekText(24, kLength)));
  ASSERT_TRUE(waitAll([&] { return keys.Typed().size() > before.size() + 20; }, kStepMs)) << "the text does not arrive";
  // B types ten digits at a person's pace, each after the one before arrived.
  std::vector<qint64> took;
  for (int i = 0; i < 10; ++i) {
    const std::string vk = std::to_string(48 + i), ch(1, char('0' + i));
    QElapsedTimer sent;
    sent.start();
    ASSERT_TRUE(b.Event("|Key|Down|" + vk + "|" + ch + "||") && b.Event("|Key|Up|" + vk + "|" + ch + "||"));
    ASSERT_TRUE(waitAll([&] { return keys.Presses(digits[i]) > 0; }, kStepMs)) << "digit " << i << " never came";
    took.push_back(sent.elapsed());
    waitAll([] { return false; }, 150);
  }
  EXPECT_LT(keys.Typed().size(), before.size() + kLength + 10) << "the whole text was typed before B's keys";
  for (std::size_t i = 0; i < took.size(); ++i) EXPECT_LE(took[i], 1000) << "digit " << i << " took " << took[i] << " ms";
}

TEST(RoadKeysVanish, ATextWithAZeroWidthNoBreakSpaceCombiningMarksAndCharactersBeyondTheFirstPlaneArrivesWhole) {
  KeysSession s;
  ASSERT_TRUE(s.Start());
  KeyWatch keys(s.Host());
  QString before;
  ASSERT_TRUE(WatchKeys(s, keys, before));
  // The mark at the text's start and at the start of later parts of it, a character beyond the
  // first plane across such a boundary.
  QString text = QChar(0xfeff) + QStringLiteral("Gr\u00fc\u00dfe, e") + QChar(0x301) + QStringLiteral("a") + QChar(0x308) +
                 QStringLiteral(" x") + QChar(0xfeff) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("yz");
  while (text.size() < 40) text += QString::fromUtf8("\xF0\x90\x8D\x88") + QChar(0xfeff) + QStringLiteral("q");
  ASSERT_TRUE(s.Word(SimulateInput(text)));
  s.Wait([&] { return keys.Typed().size() >= before.size() + text.size(); }, kStepMs);
  EXPECT_EQ(keys.Typed().mid(before.size()), text);
  EXPECT_TRUE(keysDown(s.Host()).empty());
}

}  // namespace
