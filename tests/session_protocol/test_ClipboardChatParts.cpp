// The clipboard and chat parts of the session alone, on a recording session context: what
// they hand to the secure sender, what they raise, and what they refuse.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Clock.h"
#include "FakeSessionContext.h"
#include "QXTCChatPart.h"
#include "QXTCClipboardCodec.h"
#include "QXTCClipboardPart.h"
#include "QXTCThreads.h"
#include "RTCTPeerClass.h"

namespace {

// Time that moves only when something sleeps.
class StepClock final : public corvane::platform::Clock {
 public:
  std::int64_t steadyMs() override { return Now.load(); }
  std::int64_t utcMs() override { return Now.load(); }
  void sleepMs(int ms) override {
    Now += ms;
    ++Sleeps;
  }
  std::atomic<std::int64_t> Now{1000};
  std::atomic<int> Sleeps{0};
};

// A peer without a transport: every packet handed to it directly is refused.
TPeerRef peer(const QString& Id, TPeerType Type, int Version = 40800001) {
  auto p = std::make_shared<TPeer>(TPeer::TPrivate{}, nullptr, Id, 0, QStringLiteral("PC"), Type);
  p->SetFullversionRemote(Version);
  return p;
}

struct Raised {
  QString Peer, Format, Values;
};

class ClipboardPart : public ::testing::Test {
 protected:
  ClipboardPart() {
    Ctx.Peers.insert("C", peer("C", TPeerType::TPType_Control));
    Ctx.Peers.insert("OLD", peer("OLD", TPeerType::TPType_Control, 40301001));
    Ctx.Peers.insert("H", peer("H", TPeerType::TPType_Host));
  }
  TQXTCClipboardPart::TCallbacks callbacks() {
    return {[this](const TPeerRef& p, const QString& f, const QString& v) {
              std::lock_guard l(Lock);
              Events.push_back({p->GetIdPeer(), f, v});
            },
            [] { return true; },
            [](const TPeerRef& p) {
              TQXTCWordSender s;
              s.Id = p->GetIdPeer();
              // "S" stands for a peer that is no registered controller.
              s.Control = p->GetPeerType() == TPeerType::TPType_Control && s.Id != "S";
              s.Host = p->GetPeerType() == TPeerType::TPType_Host;
              return s;
            },
            [this] { return Stopping.load(); }};
  }
  session_test::FakeSessionContext Ctx;
  std::shared_ptr<StepClock> Clock = std::make_shared<StepClock>();
  TMainThreadCaller Main;
  std::atomic<bool> Stopping{false};
  std::mutex Lock;
  std::vector<Raised> Events;
  TQXTCClipboardPart Part{Ctx, Clock, Main, callbacks()};
};

TEST_F(ClipboardPart, ReceivedTextIsReadByTheSendersVersion) {
  const QString text = QString::fromUtf8("\u00fc\U0001F600");
  Part.ReceiveText(Ctx.Peers.value("OLD"), text.toUtf8());
  Part.ReceiveText(Ctx.Peers.value("H"), corvane::protocol::EncodeUtf16LE(text));
  Part.ReceiveText(Ctx.Peers.value("C"), QByteArray());  // empty: nothing raised
  Part.ReceiveFiles(Ctx.Peers.value("C"), corvane::protocol::EncodeClipboardFiles("/a\u00e9"));
  ASSERT_EQ(Events.size(), 3u);
  EXPECT_EQ(Events[0].Peer + Events[0].Format + Events[0].Values, "OLDCLIPTXT" + text);
  EXPECT_EQ(Events[1].Peer + Events[1].Format + Events[1].Values, "HCLIPTXT" + text);
  EXPECT_EQ(Events[2].Format + Events[2].Values, QString::fromUtf8("CLIPFILE/a\u00e9"));
}

TEST_F(ClipboardPart, RefusesUnknownSendersAndAnUnsharedClipboard) {
  const auto stranger = peer("S", TPeerType::TPType_Control);
  Part.ReceiveText(stranger, "x");
  Part.SetShare(false);
  Part.ReceiveText(Ctx.Peers.value("C"), corvane::protocol::EncodeUtf16LE("x"));
  Part.ReceiveFiles(Ctx.Peers.value("C"), corvane::protocol::EncodeUtf16LE("x"));
  EXPECT_TRUE(Events.empty());
  EXPECT_EQ(Ctx.LogCopy(), (QStringList{"E refused clipboard from S: unknown sender",
                                        "E refused clipboard from C: clipboard not shared",
                                        "E refused clipboard files from C: clipboard not shared"}));
}

TEST_F(ClipboardPart, SignalWordsRaiseReadOrPaste) {
  Part.OnSignal("C", "RECBR");
  Part.OnSignal("C", "ACSPEPASTE");
  Part.OnSignal("C", "DOSPEPASTE");
  Part.OnSignal("gone", "DOSPEPASTE");
  Part.OnSignal("gone", "RECBR");
  ASSERT_EQ(Events.size(), 3u);
  EXPECT_EQ(Events[0].Format, "READ");
  EXPECT_EQ(Events[1].Format, "ACSPEPASTE");
  EXPECT_EQ(Events[2].Format, "ACSPEPASTE");
  EXPECT_EQ(Ctx.LogCopy(), QStringList{"E [ClientWebRTCReceiveData]: (DOSPEPASTE) peer null: gone"});
}

TEST_F(ClipboardPart, SpecialPasteGoesThroughTheSecureSender) {
  Part.SendActiveSpecialPaste(Ctx.Peers.value("H"));
  Part.SendActiveSpecialPaste(nullptr);
  const auto sent = Ctx.SentCopy();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Peer, "H");
  EXPECT_EQ(sent[0].Type, TPackType::PkT_TXT);
  EXPECT_EQ(sent[0].Text, "|ACSPEPASTE|");
}

TEST_F(ClipboardPart, PiecesEndAtTheTimeoutOrWhenTheOwnerStops) {
  // The peer takes nothing: the first piece is tried until its time is over.
  EXPECT_FALSE(Part.SendPieces("C", "abc", 200));
  EXPECT_GE(Clock->Sleeps.load(), 4);
  EXPECT_FALSE(Part.SendPieces("C", QByteArray(), 200));
  EXPECT_FALSE(Part.SendPieces("nobody", "abc", 200));
  Stopping = true;
  const int before = Clock->Sleeps.load();
  EXPECT_FALSE(Part.SendPieces("C", "abc", 1000000));
  EXPECT_EQ(Clock->Sleeps.load(), before);
  // A peer that has gone ends the send at once, with a line.
  Ctx.Peers.value("C")->SetConnectionStatus(TPeerConnectionStatus::pcFAILED);
  Stopping = false;
  EXPECT_FALSE(Part.SendPieces("C", "abc", 1000000));
  EXPECT_TRUE(Ctx.LogCopy().contains("E [TQXTCDesktopControl.SecureSendClipboardToPeer] peer disconnected "));
}

TEST_F(ClipboardPart, TextOfTheLogonScreenIsKept) {
  EXPECT_EQ(Part.ClipboardOnLogon(), "");
  Part.SetClipboardOnLogon("p/w");
  EXPECT_EQ(Part.ClipboardOnLogon(), "p/w");
  EXPECT_FALSE(Part.SendText("C", QString()));
  EXPECT_FALSE(Part.SendText("nobody", "x"));
}

class ChatPart : public ::testing::Test {
 protected:
  TQXTCChatPart::TCallbacks callbacks() {
    return {[this](const QString& id, const QString& msg) {
              std::lock_guard l(Lock);
              Got << id + ":" + msg;
            },
            [] { return true; },
            [](const TPeerRef& p) {
              TQXTCWordSender s;
              s.Id = p->GetIdPeer();
              s.Host = p->GetPeerType() == TPeerType::TPType_Host;
              return s;
            },
            [this] { return CanSend.load(); }, [this] { return Owner; }};
  }
  session_test::FakeSessionContext Ctx;
  std::atomic<bool> CanSend{true};
  std::shared_ptr<void> Owner = std::make_shared<int>(0);
  std::mutex Lock;
  QStringList Got;
};

TEST_F(ChatPart, SendsOnItsOwnThreadAndLogsAFailure) {
  TQXTCChatPart part(Ctx, callbacks());
  part.Send("H", QString::fromUtf8("ciao \u00e9"));
  part.JoinAll();
  Ctx.SendResult = false;
  part.Send("X", "y");
  part.JoinAll();
  part.Send("", "y");
  part.Send("H", "");
  CanSend = false;
  part.Send("H", "y");
  part.JoinAll();
  const auto sent = Ctx.SentCopy();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Type, TPackType::PkT_ChatMSG);
  EXPECT_EQ(sent[0].Peer, "H");
  EXPECT_EQ(sent[0].Data, QByteArray("ciao \xc3\xa9"));
  EXPECT_EQ(Ctx.LogCopy(), QStringList{"E [TTHSendChatMessage] sending to X failed"});
}

TEST_F(ChatPart, NothingIsSentOnceTheOwnerHasGone) {
  TQXTCChatPart part(Ctx, callbacks());
  Owner.reset();
  part.Send("H", "x");
  part.JoinAll();
  EXPECT_TRUE(Ctx.SentCopy().empty());
}

TEST_F(ChatPart, ReceivesFromKnownSendersOnly) {
  TQXTCChatPart part(Ctx, callbacks());
  part.Receive(peer("H", TPeerType::TPType_Host), QByteArray("ciao \xc3\xa9"));
  part.Receive(peer("S", TPeerType::TPType_Control), "x");
  part.Receive(nullptr, "x");
  EXPECT_EQ(Got, QStringList{QString::fromUtf8("H:ciao \u00e9")});
  EXPECT_EQ(Ctx.LogCopy(), QStringList{"E refused chat from S: unknown sender"});
}

}  // namespace
