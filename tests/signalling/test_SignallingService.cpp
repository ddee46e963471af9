// The signalling service with no window: the connection, the client, the one table of the peer
// messages and the two roads are the service's own. A CONNECT given to the service writes
// "init" to the server, and the host's "offer", relayed by the server as text, goes from the
// client through the service's table to the road, which hands it to the host's desktop viewer
// and so ends the attempt's wait.

#include <gtest/gtest.h>

#include "../signalling/SignallingTestSupport.h"
#include "FakeFormHooks.h"
#include "FakeSignallingWindow.h"
#include "UN_GlobalVars.h"
#include "UN_SignallingService.h"

namespace {

using namespace corvane::test::signalling;

// The program's side of the road: the real REST calls; the viewers recorded.
struct ViewerRecord {
  QStringList ids, types, texts;
};
class RecordingOutgoingProgram final : public TOutgoingProgramHooks {
 public:
  explicit RecordingOutgoingProgram(ViewerRecord& R) : r_(R) {}
  TWhereIsHostReply WhereIsHost(const QString& Target, const QString& Pwd, const QString& Hashed,
                                const QString& Token) override {
    return OC_WhereIsHost(Target, Pwd, Hashed, Token);
  }
  QString OtpToken(const QString& Code, const QString& HostId, const QString& HostGuid) override {
    return OC_OtpToken(Code, HostId, HostGuid);
  }
  TSignalOwnValues OwnValues() override {
    TSignalOwnValues v;
    v.id = GV_IDRemote.get();
    return v;
  }
  QString OwnId() override { return GV_IDRemote.get(); }
  bool BringViewerToFront(const QString&) override { return false; }
  void RetireViewer(const QString&) override {}
  bool HasViewer(const QString& Id) override { return r_.ids.contains(Id); }
  void HandToViewer(const TPeerEnvelope& Message, TQXTCVideoQualty) override {
    r_.ids << Message.From;
    r_.types << Message.Type;
    r_.texts << Message.Text;
  }
  TQXTCVideoQualty QualityPreset() override { return TQXTCVideoQualty::VQ_NONE; }

 private:
  ViewerRecord& r_;
};

TEST(SignallingService, TheHostsRelayedOfferGoesThroughTheServiceToTheViewerWithNoWindow) {
  LocalService svc;
  const int restPort = svc.StartRest();
  ASSERT_GT(restPort, 0);
  ASSERT_TRUE(LoadRestSettingsOf(svc, restPort));
  GV_NewConnectionParam.set(TNewConnectionParam{});
  GV_OperatorInfo.set(CT_TOperatorInfo{});
  GV_IDRemote.set(QString());
  GV_GuidRemote.set(QString());

  RawPeer host{svc.Endpoint()};
  host.password = QStringLiteral("host-road-pw");
  TFakeSignallingFormHooks program;
  program.LoginValuesFn = [] {
    TSignalLoginValues v;
    v.password_remote = QStringLiteral("controller-pw");
    return v;
  };
  ViewerRecord viewer;
  auto clock = std::make_shared<FakeClock>();
  TSignallingService service(clock, std::make_unique<TFakeSignallingFormHooks>(program),
                             std::make_unique<RecordingOutgoingProgram>(viewer), [&svc] { return svc.Endpoint(); });
  // No window: what a person would see and answer is only the attempt's wait and its warnings.
  TFakeSignallingWindow observer;
  QStringList warnings;
  observer.WarningFn = [&](const QString& Text) { warnings << Text; };
  service.Attach(observer, observer);
  TSignallingConnection& own = service.Client().Connection();
  own.SetManualTick(true);
  service.StartSocketConnection();
  host.conn->StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return !host.id.empty() && !GV_IDRemote.get().isEmpty() && !GV_GuidRemote.get().isEmpty(); },
                        20000, {host.conn.get(), &own}));
  const QString hostId = QString::fromStdString(host.id);

  // The wait: the events and both connections run, the road's clock moves 30 ms a round; the
  // host answers the "init" it got with an "offer" for this computer.
  bool answered = false;
  bool ended = false;
  observer.WaitFn = [&](const std::function<bool()>& Poll) {
    ended = WaitUntil([&] {
      if (!answered && host.HasText("\"type\":\"init\"")) {
        answered = true;
        TSignalOwnValues hostOwn;
        hostOwn.id = hostId;
        host.conn->SendToSocketServer(PrepareJSONMessage(hostOwn, GV_IDRemote.get(), QStringLiteral("offer"),
                                                         SP_SdpPayload(QStringLiteral("offer"), "v=0")));
      }
      if (Poll()) return true;
      clock->Advance(30);
      return false;
    }, 60000, {host.conn.get(), &own});
  };
  TConnectRequest request;
  request.HostId = hostId;
  request.Pwd = QStringLiteral("host-road-pw");
  service.ConnectToHost(request);

  EXPECT_TRUE(ended);
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QStringLiteral(" | ")).toStdString();
  EXPECT_TRUE(answered) << "the host never got \"init\"";
  ASSERT_EQ(viewer.ids, QStringList{hostId});
  EXPECT_EQ(viewer.types, QStringList{QStringLiteral("offer")});
  EXPECT_TRUE(viewer.texts[0].contains(QStringLiteral("\"type\":\"offer\"")));
  EXPECT_TRUE(GV_NewConnectionParam.get().ResponceReceived);
  EXPECT_FALSE(service.Outgoing().Busy());

  // A later message of that host goes to its open viewer the same way; one of a computer this
  // one has no viewer of is left alone.
  service.OnPeerMessage(TPeerEnvelope(hostId, QStringLiteral("candidate"), QStringLiteral("{}")));
  service.OnPeerMessage(TPeerEnvelope(QStringLiteral("987654321"), QStringLiteral("candidate"), QStringLiteral("{}")));
  EXPECT_EQ(viewer.ids, (QStringList{hostId, hostId}));
  service.Detach();
}

}  // namespace
