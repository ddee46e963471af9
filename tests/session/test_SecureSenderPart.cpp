// The secure sender alone, on a client bound to the in-process fake engine library and a
// session context that hands out the peers: peers it refuses without a wait, a refusing peer
// given up once the time-out has passed, the clipboard file lists reported once taken, what
// it answers of a data channel.

#include <gtest/gtest.h>

#include <thread>

#include "FakeEngine.h"
#include "FakeSessionContext.h"
#include "QXTCSecureSender.h"
#include "SessionTestSupport.h"
#include "WebrtcClientVcl.h"

namespace {

using session_test::FakeClock;

class SecureSender : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_engine::Reset();
    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(FAKE_ENGINE_PATH));
    ASSERT_TRUE(client->ReadyForConnection());
    client->SetActive(true);
    TPeerValues v;
    v.Device = "PC";
    v.FullRemoteVersion = 40800001;
    std::thread([&] { peer = client->AddPeer("P", client->FindEndPoint(), true, v); }).join();
    ASSERT_TRUE(peer);
    peer->SetConnectionStatus(TPeerConnectionStatus::pcCONNECTED);
    context.Peers.insert("P", peer);
    sender = std::make_unique<TQXTCSecureSender>(
        context, clock, [this] { return withClient ? client : nullptr; },
        [this](const QString& id, const QByteArray& list) { clipFiles.push_back(id + "=" + QString::fromUtf8(list)); });
  }
  void TearDown() override {
    sender.reset();
    context.Peers.clear();
    peer.reset();
    client.reset();
  }
  bool SendText(const QString& id, int timeout = 3000) {
    std::uint64_t channel = 0;
    return sender->SecureSendPackToPeer(id, TPackType::PkT_TXT, "|x|", channel, false, QByteArray(), timeout);
  }
  static int Sends() { return int(fake_engine::SentMessages().size()); }

  std::shared_ptr<TWebRtcClientVcl> client;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  session_test::FakeSessionContext context;
  TPeerRef peer;
  bool withClient = true;
  std::unique_ptr<TQXTCSecureSender> sender;
  QStringList clipFiles;
};

TEST_F(SecureSender, PeersItCannotReachAreRefusedWithoutAWait) {
  EXPECT_TRUE(SendText("P"));
  EXPECT_EQ(Sends(), 1);
  struct Case {
    const char* name;
    TPeerConnectionStatus status;
    const char* id;
    bool transport;
  } const cases[] = {{"absent", TPeerConnectionStatus::pcCONNECTED, "nobody", true},
                     {"closed", TPeerConnectionStatus::pcCLOSED, "P", true},
                     {"disconnected", TPeerConnectionStatus::pcDISCONNECTED, "P", true},
                     {"failed", TPeerConnectionStatus::pcFAILED, "P", true},
                     {"no transport", TPeerConnectionStatus::pcCONNECTED, "P", false}};
  for (const auto& c : cases) {
    peer->SetConnectionStatus(c.status);
    withClient = c.transport;
    EXPECT_FALSE(SendText(c.id)) << c.name;
    EXPECT_EQ(Sends(), 1) << c.name;
    EXPECT_EQ(clock->sleeps(), 0) << c.name;
  }
}

TEST_F(SecureSender, ARefusingPeerIsGivenUpOnceTheTimeOutHasPassed) {
  fake_engine::Settings().sendResult = false;
  EXPECT_FALSE(SendText("P", 100));
  // 0, 50, 100 and 150 ms: the attempt at exactly the time-out is followed by one more.
  EXPECT_EQ(Sends(), 4);
  EXPECT_EQ(clock->sleeps(), 3);
  // The peer takes it again: the next send goes at once.
  fake_engine::Settings().sendResult = true;
  EXPECT_TRUE(SendText("P", 100));
  EXPECT_EQ(clock->sleeps(), 3);
}

TEST_F(SecureSender, AClipboardFileListIsReportedOnlyOnceThePeerTookIt) {
  std::uint64_t channel = 0;
  EXPECT_TRUE(sender->SecureSendPackToPeer("P", TPackType::PkT_ClipFile, QString(), channel, false, "/a|/b", 3000));
  fake_engine::Settings().sendResult = false;
  EXPECT_FALSE(sender->SecureSendPackToPeer("P", TPackType::PkT_ClipFile, QString(), channel, false, "/c", -1));
  EXPECT_EQ(clipFiles, QStringList{"P=/a|/b"});
}

TEST_F(SecureSender, AnswersOfADataChannelComeFromTheTransport) {
  QString label;
  const std::uint64_t channel = peer->CreateDataChannelOrdered(label, TQXTCDataChannelPriority::DPC_kLow);
  ASSERT_NE(channel, 0u);
  fake_engine::Settings().bufferedAmount = 4096;
  std::int64_t limit = 0;
  EXPECT_TRUE(sender->DataChannelQueueLimit(channel, limit));
  EXPECT_EQ(limit, 1);  // what the fake library reports as its queue size
  EXPECT_EQ(sender->DataChannelBufferedAmount(channel), 4096);
  // No channel, or no transport: nothing known.
  limit = 7;
  EXPECT_FALSE(sender->DataChannelQueueLimit(0, limit));
  EXPECT_LT(sender->DataChannelBufferedAmount(0), 0);
  withClient = false;
  EXPECT_FALSE(sender->DataChannelQueueLimit(channel, limit));
  EXPECT_LT(sender->DataChannelBufferedAmount(channel), 0);
  EXPECT_EQ(limit, 7);
}

}  // namespace
