// The words this side sends about itself, built alone on a recording context: what reaches
// which peer, and what is held back (a log-on state to a peer without JSON commands, a log-on
// command to an unknown host, the private mode when no controller is registered).

#include <gtest/gtest.h>

#include "FakeSessionContext.h"
#include "QXTCSessionWordsOut.h"
#include "RTCTPeerClass.h"

namespace {

using session_test::FakeSessionContext;

struct SessionWordsOut : ::testing::Test {
  FakeSessionContext ctx;
  TControls controls;
  // Read by the callback at the moment of the call, so a test can switch JSON support on or off
  // after the words object is built.
  bool json = true;
  QStringList guarded;
  // Declared last because it takes references to ctx and controls, and its callbacks use json and
  // guarded; these must exist before it and outlive it.
  TQXTCSessionWordsOut words{ctx, controls,
                             TQXTCSessionWordsOut::TCallbacks{[this](const QString&) { return json; },
                                                              [this](const QString& l) { guarded << l; }}};

  static TControlRef control(const QString& id) {
    return std::make_shared<TControlPC>(id, "1.2.3.4", "", "pc", "", "", "", "PC", 40800001);
  }
  // Keeps the order of sending, so a test can compare the whole list. Messages of other kinds are
  // skipped.
  QStringList sentTo(const QString& peer) {
    QStringList out;
    for (const auto& s : ctx.SentCopy())
      if (s.Peer == peer && s.Type == TPackType::PkT_TXT) out << s.Text;
    return out;
  }
};

TEST_F(SessionWordsOut, EachWordGoesToItsPeerAsTheCodecWritesIt) {
  EXPECT_TRUE(words.SendRigthsToControl("C", true, false, true));
  EXPECT_TRUE(words.SendPrivateModeStatus("C", "1"));
  words.SendGUIStatus("C");
  // The three flags true, false, true become 1|0|1 in the order of the arguments.
  EXPECT_EQ(sentTo("C"), (QStringList{"|CORIGHTS|1|0|1|", "|PRVMode|1|", TQXTCSessionWordsOut::GUIStatusText()}));
  EXPECT_TRUE(guarded.isEmpty());
}

TEST_F(SessionWordsOut, ARefusedSendIsReportedToTheCaller) {
  // The context now refuses what it is given, and that result has to come back through both
  // methods.
  ctx.SendResult = false;
  EXPECT_FALSE(words.SendRigthsToControl("C", false, true, false));
  EXPECT_FALSE(words.SendPrivateModeStatus("C", "0"));
}

TEST_F(SessionWordsOut, ThePrivateModeGoesToEveryRegisteredController) {
  // With an empty registry nothing is sent, but the attempt leaves a line in the log.
  words.SendPrivateModeStatusToControls("1");
  EXPECT_TRUE(ctx.SentCopy().empty());
  EXPECT_TRUE(ctx.LogCopy().join('\n').contains("no control to send"));

  controls.AddOrReplaceCounted(control("A"));
  controls.AddOrReplaceCounted(control("B"));
  words.SendPrivateModeStatusToControls("0");
  EXPECT_EQ(sentTo("A"), QStringList{"|PRVMode|0|"});
  EXPECT_EQ(sentTo("B"), QStringList{"|PRVMode|0|"});
  // The total shows that no message went to anyone besides A and B.
  EXPECT_EQ(ctx.SentCopy().size(), 2u);
}

TEST_F(SessionWordsOut, WordsThatNeedSomethingOfThePeerAreHeldBackWithoutIt) {
  json = false;
  EXPECT_FALSE(words.SendLogonInfoStatusMessage("C", "text"));
  words.SendLoginCMD("H", "user", "secret");  // H is no peer of this side
  // A null device is dropped quietly; the single check below covers this call and the two before
  // it.
  words.SendDeviceWord(nullptr, "|homedc|", "[SendHomeToDevice]");
  EXPECT_TRUE(ctx.SentCopy().empty());

  json = true;
  EXPECT_TRUE(words.SendLogonInfoStatusMessage("C", "text"));
  // Stops here if nothing was sent, as the next line reads the first element.
  ASSERT_EQ(sentTo("C").size(), 1);
  EXPECT_TRUE(sentTo("C")[0].contains("LogonActive"));
}

TEST_F(SessionWordsOut, TheLogOnCommandAndDeviceWordsReachAKnownPeer) {
  // A bare peer with a null second argument is enough, since the words go out through the context
  // and not through the peer itself.
  const auto host = std::make_shared<TPeer>(TPeer::TPrivate{}, nullptr, "H", 0, "PC", TPeerType::TPType_Host);
  // This entry is what makes H a known host; without it the log-on command is held back, as in the
  // previous test.
  ctx.Peers.insert("H", host);
  words.SendLoginCMD("H", "user", "secret");
  words.SendDeviceWord(host, "|homedc|", "[SendHomeToDevice]");
  const auto texts = sentTo("H");
  ASSERT_EQ(texts.size(), 2);
  EXPECT_TRUE(texts[0].contains("user"));
  EXPECT_EQ(texts[1], "|homedc|");
  // The log line joins the caller's tag and the word, so a device word can be traced to its
  // origin.
  EXPECT_TRUE(ctx.LogCopy().join('\n').contains("[SendHomeToDevice] : |homedc|"));
  // The credentials never reach the log.
  EXPECT_FALSE(ctx.LogCopy().join('\n').contains("secret"));
}

}  // namespace
