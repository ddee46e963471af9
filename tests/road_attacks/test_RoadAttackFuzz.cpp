// A computer signed in as itself sends every kind of peer message, in the form a sender gives
// it, bare, with values of the wrong kinds and with a payload that is no object, to a host and
// to a supporter (both real programs). Without the password of the computer the service passes
// none of them on; with it, none starts a session, answers with a session description, wakes
// a computer or elevates: only the person at the computer can let a session begin (the
// approval dialog), and both programs keep running and signed in.

#include <gtest/gtest.h>

#include <QUdpSocket>

#include "RoadAttack.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

const char* const kKinds[] = {"offer", "answer", "candidate", "notallowed", "conerr", "invite", "session_invite",
                              "AUTOELEVATE", "wol", "wolok", "init"};

// The payload a sender of the kind gives (empty: none).
QString fullPayload(const QString& Type) {
  auto text = [](const TSignalJson& j) { return QString::fromStdString(SP_Write(j, TJsonWriter::General)); };
  const QString sdp = QStringLiteral("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n");
  if (Type == QLatin1String("offer") || Type == QLatin1String("answer")) return SP_SdpPayload(Type, sdp);
  if (Type == QLatin1String("candidate")) return SP_CandidatePayload(0, "0", "candidate:1 1 UDP 1 127.0.0.1 9 typ host");
  if (Type == QLatin1String("invite")) return text({{"code", "123 456 789"}});
  if (Type == QLatin1String("session_invite"))
    return text({{"code", "123 456 789"}, {"note", "hello"}, {"AllowFileSharing", "1"}, {"AllowOnlyVieving", "0"},
                 {"ShareClipboard", "1"}, {"NeedApprovation", "0"}});
  if (Type == QLatin1String("wol")) return text({{"mac_addresses", "00:11:22:33:44:55"}, {"giveSocketMsgBack", "1"}});
  return {};
}

// Every form of one kind from the fuzzer to a computer.
QStringList formsOf(const TSignalOwnValues& Own, const QString& To, const QString& Type) {
  QStringList out;
  if (Type == QLatin1String("AUTOELEVATE"))
    out << PrepareJSONMesssageToElevate(Own, To, QStringLiteral("admin"), QStringLiteral("admin-pw"), QString());
  else if (Type == QLatin1String("init"))
    // It announces an invitation that grants everything and needs no approval.
    out << PrepareJSONMessage(Own, To, Type, QString(), TSignalQuality::VQ_Highest,
                              TSignalInvite{true, false, false, true});
  else
    out << PrepareJSONMessage(Own, To, Type, fullPayload(Type));
  const TSignalJson bare{{"msg", "message"},
                         {"from", Own.id.toStdString()},
                         {"to", To.toStdString()},
                         {"type", Type.toStdString()}};
  out << QString::fromStdString(bare.dump());
  TSignalJson wrong = bare;
  wrong["payload"] = {{"type", 7},      {"sdp", {"x"}},          {"label", "NaN"},        {"id", TSignalJson::object()},
                      {"candidate", nullptr}, {"code", 12}, {"mac_addresses", {1}}, {"giveSocketMsgBack", true}};
  wrong["VideoSetting"] = 3;
  wrong["Invite"] = 1;
  wrong["NeedApprovation"] = 0;
  wrong["remoteguid"] = nullptr;
  wrong["el_username"] = 5;
  out << QString::fromStdString(wrong.dump());
  TSignalJson notObject = bare;
  notObject["payload"] = "{\"type\":";
  out << QString::fromStdString(notObject.dump());
  return out;
}

TEST(RoadAttackFuzz, NoPeerMessageReachesASessionWithoutThePasswordAndTheApproval) {
  Road road;
  QUdpSocket wake;  // where a wake-on-LAN packet of either program would go
  ASSERT_TRUE(wake.bind(QHostAddress::LocalHost, 0));
  for (RoadComputer* c : {&road.Host, &road.Supporter}) {
    c->SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
    c->SetUserSetting(QStringLiteral("WakeOnLanAddress"), QStringLiteral("127.0.0.1"));
    c->SetUserSetting(QStringLiteral("WakeOnLanPorts"), QString::number(wake.localPort()));
  }
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  Hostile f(road, QStringLiteral("fuzzerpw41"));
  ASSERT_TRUE(f.SignIn());
  const QString fid = QString::fromStdString(f.Id());
  TSignalOwnValues own;
  own.id = fid;
  own.remoteguid = QString::fromStdString(f.peer.guid);
  RoadComputer* const targets[] = {&road.Host, &road.Supporter};

  // Without the password: the service passes nothing on, and says so for each.
  const int64_t relayed = road.svc.signalling->Relayed();
  int sent = 0;
  for (RoadComputer* c : targets)
    for (const char* kind : kKinds)
      for (const QString& text : formsOf(own, c->Id, QString::fromLatin1(kind))) {
        f.peer.conn->SendToSocketServer(text);
        ++sent;
      }
  EXPECT_TRUE(signalling::WaitUntil([&] { return f.peer.idNotFound.load() >= sent; }, 30000, {f.peer.conn.get()}));
  EXPECT_EQ(road.svc.signalling->Relayed(), relayed);

  // With the password of each (the session set-up and every other kind first, "init" last).
  const int wolBefore[] = {road.Host.LogCount(QStringLiteral("wol refused: ") + fid),
                           road.Supporter.LogCount(QStringLiteral("wol refused: ") + fid)};
  for (RoadComputer* c : targets) ASSERT_TRUE(f.Unlock(c->Id, c->Password)) << c->Name.toStdString();
  for (const char* kind : kKinds)
    for (RoadComputer* c : targets)
      for (const QString& text : formsOf(own, c->Id, QString::fromLatin1(kind))) f.peer.conn->SendToSocketServer(text);
  // Each program handles its texts in order: the last one says it has seen them all.
  for (RoadComputer* c : targets) {
    f.peer.Send(c->Id.toStdString(), QStringLiteral("fuzzend"));
    const QString seen = QStringLiteral("fuzzend dropped: no session with ") + fid;
    EXPECT_TRUE(f.Wait([&] { return c->LogHas(seen); })) << c->Log().right(4000).toStdString();
    // Only a computer of the account or a controller may have it wake others.
    EXPECT_TRUE(f.Wait([&] { return c->LogCount(QStringLiteral("wol refused: ") + fid) > wolBefore[c == &road.Supporter]; }));
    // Its person is asked, nothing more.
    EXPECT_TRUE(f.Wait([&] { return approvalShownFor(*c, f.Id()).has_value(); })) << c->Log().right(4000).toStdString();
    EXPECT_FALSE(c->LogHas(QStringLiteral("init Connection accepted from ") + fid));
    EXPECT_FALSE(c->LogHas(QStringLiteral("init InitializeClientRTCConnection")));
    for (const auto& w : topLevelWindows(c->Display(), 100, 50))
      EXPECT_FALSE(w.Title.contains(fid)) << "a viewer for the fuzzer on " << c->Name.toStdString();
    EXPECT_TRUE(c->Program->running()) << c->Name.toStdString();
  }
  for (const char* answer : {"\"type\":\"offer\"", "\"type\":\"answer\"", "\"type\":\"candidate\"", "\"type\":\"wolok\""})
    EXPECT_FALSE(f.peer.HasText(answer)) << answer;
  EXPECT_FALSE(road.HostHasController());
  EXPECT_FALSE(wake.hasPendingDatagrams());
  EXPECT_TRUE(road.BothOnline());
  EXPECT_EQ(road.svc.signalling->Online(), 3);
}

}  // namespace
