// Controllers that vanish, and texts, on the host (the real CorvaneRemote on a display of its own,
// controllers of the test's own). A controller of an old version, which the host never asks
// whether it is there, holds a key during its text and vanishes without a word (its process
// killed, its network gone): the key is let go within three seconds of its last repeat, nothing
// of its text arrives from ten seconds after, and it leaves the host's list within twenty. A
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

TEST(RoadKeysVanish, AnOldControllerThatVanishesHoldingAKeyDuringItsTextLosesTheKeyTheTextAndItsPlaceOnTheList) {
  KeysSession s(QStringLiteral("4.7.3.3"));  // never asked whether it is there
  ASSERT_TRUE(s.Start());
  KeyWatch keys(s.Host());
  QString before;
  ASSERT_TRUE(WatchKeys(s, keys, before));
  // It holds "a" (its keyboard repeats the press while the key is held) and types a long text of
  // letters the keymap lacks meanwhile.
  const int a = keys.KeycodeOf(XK_a);
  ASSERT_TRUE(s.Event("|Key|Down|65|a||"));
  ASSERT_TRUE(s.Wait([&] { return keys.Presses(a) > 0; }, kStepMs));
  constexpr int kLength = 3000;
  ASSERT_TRUE(s.Word(GreekText(24, kLength)));
  QElapsedTimer lastRepeat;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(s.Event("|Key|Down|65|a||"));
    lastRepeat.start();
    s.Wait([] { return false; }, 100);
  }
  ASSERT_TRUE(s.Wait([&] { return keys.Typed().size() > before.size() + 20; }, kStepMs)) << "the text does not arrive";
  ASSERT_FALSE(keysDown(s.Host()).empty());

  s.session.ctrl->peer.vanish();
  QElapsedTimer gone;
  gone.start();
  // The key is let go within three seconds of its last repeat (the watch's pass after that).
  EXPECT_TRUE(s.Wait([&] { return keysDown(s.Host()).empty(); }, int(std::max<qint64>(0, 3500 - lastRepeat.elapsed()))))
      << "keys down " << lastRepeat.elapsed() << " ms after the last repeat: " << testing::PrintToString(keysDown(s.Host()));
  // Nothing of the text arrives from ten seconds after.
  s.Wait([&] { return gone.elapsed() >= 10000; }, 11000);
  const auto typed = keys.Typed().size();
  EXPECT_LT(typed, before.size() + kLength) << "the whole text was typed";
  // It leaves the host's list within twenty seconds.
  EXPECT_TRUE(s.Wait([&] { return s.Removed(); }, int(std::max<qint64>(0, 20000 - gone.elapsed()))))
      << "still listed after " << gone.elapsed() << " ms\n"
      << s.session.host.AllLogs().right(3000).toStdString();
  EXPECT_EQ(keys.Typed().size(), typed) << "the text still arrived after ten seconds";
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
