// A question that another computer's message raises on the host does not hold up the host's
// signalling: while a connect-back invitation stands unanswered, the host answers the service's
// ping, a second computer's connection request reaches its approval dialog, and the heartbeat
// goes on without the host signing in again. The same invitation again (two together) is
// answered No at once instead of being asked after the first.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>

#include "RoadQuestions.h"
#include "UN_Invitations.h"
#include "UN_SignallingConnection.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

const QString kNotice = QStringLiteral("Notice");

// A computer of the service beside the two programs: it signs in as itself, knows the host's
// password and sends the host connect-back invitations with its own code.
struct Inviter {
  Road& road;
  signalling::RawPeer peer;
  explicit Inviter(Road& R) : road(R), peer(R.svc.Endpoint()) { peer.password = QStringLiteral("inviterpw7"); }
  QString Id() const { return QString::fromStdString(peer.id); }
  bool SignIn() {
    peer.conn->StartSocketConnection();
    return road.Wait([&] { return !peer.id.empty(); }, 30000);
  }
  // Gives the service the host's password, as a computer that may talk to the host.
  bool Unlock() {
    auto rf = signalling::RestClientOf(road.svc, road.RestPort);
    return rf->WhereIsHost(road.Host.Id, road.Host.Password, QString::fromStdString(peer.guid), "", "") &&
           rf->getErrID().isEmpty();
  }
  QString Invitation() const {
    TSignalJson payload;
    payload["code"] =
        INV_ConnectBackCode(QDateTime::currentDateTimeUtc(), Id(), QStringLiteral("inviterpw7")).toStdString();
    return QString::fromStdString(SP_Write(payload, TJsonWriter::General));
  }
  void Invite() { peer.Send(road.Host.Id.toStdString(), QStringLiteral("invite"), Invitation()); }
};

TEST(RoadQuestionsOpen, AnOpenInvitationQuestionLeavesTheSignallingServedAndARepeatIsAnsweredNo) {
  Road road;
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
  // No pipe bridge beside the host: its late raise of the window could cover the question.
  road.Host.LeaveOut = {QStringLiteral("CorvanePipeBridge")};
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(hostWithoutBridgeCameToFront(road)) << road.Host.Log().right(3000).toStdString();
  Inviter inviter(road);
  ASSERT_TRUE(inviter.SignIn());
  ASSERT_TRUE(inviter.Unlock());
  RoadComputer& host = road.Host;
  const QString notAccepted =
      QStringLiteral("[TPrimaryForm.DoOnPeerMessage] invite from ") + inviter.Id() + QStringLiteral(" not accepted");
  const QString notStacked = GuardedQuestion::Line(kNotice, QStringLiteral("not asked, the same question is open"));
  const auto questionStands = [&] { return !windowTitled(host.Display(), kNotice).Rect.isEmpty(); };

  // Two invitations together: the first is asked, the second answered No while the first stands.
  // (Sent again when the service found the host away, signing in again on a loaded machine.)
  ASSERT_TRUE(road.Wait([&] { return road.BothOnline(); }, kStepMs));
  int away = inviter.peer.idNotFound.load();
  inviter.Invite();
  inviter.Invite();
  std::optional<GuardedQuestion> g;
  ASSERT_TRUE(road.Wait([&] {
    if (inviter.peer.idNotFound.load() > away && !GuardedQuestion::Shown(host.Log(), kNotice, 1)) {
      away = inviter.peer.idNotFound.load();
      inviter.Invite();
      inviter.Invite();
    }
    return (g = GuardedQuestion::Shown(host.Log(), kNotice, 1)) && questionStands();
  }, kStepMs)) << host.Log().right(3000).toStdString();
  const int signIns = host.LogCount(kSignIn);
  QElapsedTimer standing;
  standing.start();
  EXPECT_TRUE(road.Wait([&] { return host.LogCount(notStacked) == 1 && host.LogCount(notAccepted) == 1; }, 30000))
      << host.Log().right(3000).toStdString();
  EXPECT_TRUE(questionStands());

  // The service's ping is answered by every computer, the host too.
  const int64_t pongs = road.svc.signalling->PongsReceived();
  const int online = road.svc.signalling->Online();
  road.svc.signalling->PingAll();
  EXPECT_TRUE(road.Wait([&] { return road.svc.signalling->PongsReceived() >= pongs + online; }, 30000))
      << "pongs " << road.svc.signalling->PongsReceived() - pongs << " of " << online;

  // A second computer's connection request is answered: its approval dialog shows.
  road.Connect();
  EXPECT_TRUE(road.WaitForApprovalDialog(kStepMs)) << host.Log().right(3000).toStdString();
  EXPECT_TRUE(questionStands());

  // A heartbeat and the time its answer may take pass with the question open: the host stays
  // signed in on the same connection.
  const int heartbeatSpan = TSignallingConnection::kHeartbeatMs + TSignallingConnection::kHeartbeatTimeoutMs + 2000;
  road.Wait([&] { return standing.elapsed() > heartbeatSpan || host.LogHas(QStringLiteral("heartbeat time-out")); },
            heartbeatSpan + 10000);
  EXPECT_TRUE(questionStands());
  EXPECT_FALSE(host.LogHas(QStringLiteral("heartbeat time-out"))) << host.Log().right(3000).toStdString();
  EXPECT_EQ(host.LogCount(kSignIn), signIns) << host.Log().right(3000).toStdString();

  // The person refuses the connection and says No to the invitation (the request brought the
  // host's window to the front: the person brings the question back over it first).
  EXPECT_TRUE(road.Refuse());
  raiseWindow(host.Display(), kNotice);
  EXPECT_TRUE(pressUntilGone(road, host, kNotice, g->No));
  EXPECT_TRUE(road.Wait([&] { return host.LogCount(notAccepted) == 2; }, 30000)) << host.Log().right(3000).toStdString();
  // A later message of the inviter is handled, and the repeat was never asked.
  inviter.peer.Send(host.Id.toStdString(), QStringLiteral("wolok"));
  EXPECT_TRUE(road.Wait([&] { return host.LogHas(QStringLiteral("wolok from ") + inviter.Id()); }, 30000));
  EXPECT_FALSE(GuardedQuestion::Shown(host.Log(), kNotice, 2).has_value()) << host.Log().right(3000).toStdString();
  EXPECT_FALSE(questionStands());
  EXPECT_FALSE(host.LogHas(QStringLiteral("[TPrimaryForm.RevertConnection]")));
  EXPECT_TRUE(host.Program->running());
}

}  // namespace
