// The outgoing attempt through the local signalling and REST service: the controller's "init"
// reaches the host only after the host's password was given, the host's reply ends the wait,
// and a host that is not online ends it with the server's "IDNOTFOUND".

#include <gtest/gtest.h>

#include <QFile>

#include "FakeFormHooks.h"
#include "../signalling/SignallingTestSupport.h"
#include "UN_GlobalVars.h"
#include "UN_OutgoingConnection.h"
#include "UN_OutgoingProgram.h"
#include "UN_SignallingService.h"
#include "UN_RestSettings.h"

namespace {

using namespace corvane::test::signalling;
namespace ls = corvane::test::localservice;

// The controller's connection: peer messages and "IDNOTFOUND" go to the road.
struct Controller {
  // This clock belongs to the connection alone. The road runs on another one, so moving the road's
  // time toward its time-out doesn't age the connection.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<TSignallingConnection> conn;
  // Not owned, and null until the fixture has built its road; the hooks test it because login
  // messages arrive before that.
  TOutgoingConnection* road = nullptr;
  QString id, guid;
  explicit Controller(const TSignalEndpoint& e) {
    TSignallingConnection::Hooks h;
    h.LoginText = [] {
      TSignalLoginValues v;
      v.password_remote = QStringLiteral("controller-pw");
      return SP_Login(v);
    };
    // Each server text is read once and sorted by kind: an authorized login gives the ID and guid,
    // and a peer message goes on to the road. The hooks capture this object, so it has to stay
    // where it was built.
    h.ServerText = [this](const QString& t) {
      const TServerText r = SP_ReadServerText(t);
      if (r.Kind == TServerTextKind::LoginReply && SP_Str(r.Json, "result") == QLatin1String("authorized")) {
        id = SP_Str(r.Json, "id_remote");
        guid = SP_Str(r.Json, "guid_remote");
      }
      if (r.Kind == TServerTextKind::PeerMessage && road)
        road->OnPeerMessage(SP_Str(r.Json, "from"), SP_Str(r.Json, "type"), t);
    };
    h.IdNotFound = [this] {
      if (road) road->OnIdNotFound();
    };
    conn = std::make_unique<TSignallingConnection>(clock, h);
    // The connection doesn't tick by itself; the tests hand it to WaitUntil, which keeps it going.
    conn->SetManualTick(true);
    conn->SetEndpoint(e);
  }
};

// Real connections for host and controller meet at one local service, and the road is joined to
// the controller's. Just the dialog's wait, the viewer and the warnings are replaced by hooks.
class OutgoingSignallingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int restPort = svc.StartRest();
    ASSERT_GT(restPort, 0);
    ASSERT_TRUE(LoadRestSettingsOf(svc, restPort));
    GV_NewConnectionParam.set(TNewConnectionParam{});
    GV_OperatorInfo.set(CT_TOperatorInfo{});

    // Set before the host connects, and the same password the first test gives to ConnectToHost.
    host.password = QStringLiteral("host-road-pw");
    host.conn->StartSocketConnection();
    controller.conn->StartSocketConnection();
    // Both IDs come from the service at login, so nothing that uses them, such as the controller's
    // guid below, can be set up earlier.
    ASSERT_TRUE(WaitUntil([&] { return !host.id.empty() && !controller.id.isEmpty(); }, 20000,
                          {host.conn.get(), controller.conn.get()}));
    GV_GuidRemote.set(controller.guid);

    hooks.WhereIsHostFn = OC_WhereIsHost;
    hooks.OtpTokenFn = OC_OtpToken;
    hooks.SignallingConnectedFn = [] { return true; };
    hooks.SendTextFn = [this](const QString& t) { controller.conn->SendToSocketServer(t); };
    hooks.OwnValuesFn = [this] {
      TSignalOwnValues v;
      v.id = controller.id;
      return v;
    };
    hooks.OwnIdFn = [this] { return controller.id; };
    hooks.WarningFn = [this](const QString& t, const QStringList&, int) { warnings << t; };
    hooks.HandToViewerFn = [this](const QString& id, const QString& text, TQXTCVideoQualty) {
      viewer << id;
      viewerTexts << text;
    };
    // The wait: the event loop and both connections run; the road's clock moves 30 ms a round.
    hooks.RunInProgressFn = [this](const QString&, const std::function<bool()>& poll, const std::function<void()>&) {
      // The 60000 here limits the wait itself, apart from the road's clock, which gains 30 ms in
      // each round that the poll leaves open.
      const bool ended = WaitUntil(
          [&] {
            // The "init" stays in the host's texts, so without the flag the host would send its
            // offer again in each round.
            if (answerInit && host.HasText("\"type\":\"init\"") && !answered) {
              answered = true;
              TSignalOwnValues own;
              own.id = QString::fromStdString(host.id);
              host.conn->SendToSocketServer(PrepareJSONMessage(own, controller.id, QStringLiteral("offer"),
                                                               SP_SdpPayload(QStringLiteral("offer"), "v=0")));
            }
            if (poll()) return true;
            roadClock->Advance(30);
            return false;
          },
          60000, {host.conn.get(), controller.conn.get()});
      EXPECT_TRUE(ended);
    };
    road = std::make_unique<TOutgoingConnection>(roadClock, std::make_unique<TFakeOutgoingHooks>(hooks));
    // From here on, peer messages and "IDNOTFOUND" reach the road.
    controller.road = road.get();
  }
  // The road is declared after the controller and so destroyed before it; clearing the pointer
  // keeps a late message from reaching a road that is gone.
  void TearDown() override { controller.road = nullptr; }

  void connect(const QString& id, const QString& pwd) {
    TConnectRequest r;
    r.HostId = id;
    r.Pwd = pwd;
    road->ConnectToHost(r);
  }

  // Must stay the first member: the host and the controller take their endpoint from it while they
  // are being built.
  LocalService svc;
  RawPeer host{svc.Endpoint()};
  Controller controller{svc.Endpoint()};
  std::shared_ptr<FakeClock> roadClock = std::make_shared<FakeClock>();
  TFakeOutgoingHooks hooks;
  std::unique_ptr<TOutgoingConnection> road;
  QStringList warnings, viewer, viewerTexts;
  bool answerInit = true, answered = false;
};

TEST_F(OutgoingSignallingTest, InitReachesTheHostAndItsReplyIsHandedToTheViewer) {
  connect(QString::fromStdString(host.id), QStringLiteral("host-road-pw"));
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(" | ").toStdString();
  EXPECT_TRUE(host.HasText("\"type\":\"init\""));
  EXPECT_TRUE(GV_NewConnectionParam.get().Connected);
  // Stops the test on a mismatch, because the next line reads the first viewer text.
  ASSERT_EQ(viewer, QStringList{QString::fromStdString(host.id)});
  EXPECT_TRUE(viewerTexts[0].contains(QStringLiteral("\"type\":\"offer\"")));
  EXPECT_FALSE(road->Busy());
}

TEST_F(OutgoingSignallingTest, AHostThatIsNotOnlineEndsTheWaitWithIdNotFound) {
  // The computer is added to the service's data without any connection, so its password is
  // accepted but nobody can receive the "init".
  svc.state->Locked([](ls::ServiceData& d) {
    ls::ComputerRecord& c = d.AddNewComputer();
    c.password = "offline-pw";
    return 0;
  });
  // The lambda returns the ID by value, so a copy leaves the lock and not a reference into the
  // list.
  const QString offline = QString::fromStdString(svc.state->Locked([](ls::ServiceData& d) { return d.computers.back().id_remote; }));
  // The fixture's host is still online; keeping it silent leaves "IDNOTFOUND" as the one reply
  // that can end the wait.
  answerInit = false;
  connect(offline, QStringLiteral("offline-pw"));
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_EQ(warnings[0], QStringLiteral("Unable to connect to @1. Target computer not found"));
  EXPECT_TRUE(viewer.isEmpty());
  // The road's clock starts at 1'000'000, so the difference is the time the attempt waited.
  EXPECT_LT(roadClock->steadyMs() - 1'000'000, 60000);  // at once, not at the time-out
}

}  // namespace
