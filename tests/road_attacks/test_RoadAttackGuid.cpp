// What a computer receives from the real programs it talks to does not let it act as them.
// The GUID in their envelopes signs nobody in and asks for no permission in their name, and
// the permission a controller got with a host's password is of no use to anybody else.

#include <gtest/gtest.h>

#include "RoadAttack.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

struct Identity {
  std::string guid, device;
};

Identity identityOf(Road& road, const QString& Id) {
  return road.svc.state->Locked([&](localservice::ServiceData& d) {
    const auto* c = d.FindComputer(Id.toStdString());
    return c ? Identity{c->guid, c->device_guid} : Identity{};
  });
}

TEST(RoadAttackGuid, AGuidFromAnEnvelopeSignsNobodyInAndOpensNoHost) {
  Road road;
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  RoadComputer& host = road.Host;        // Z: a host the supporter unlocks
  RoadComputer& supporter = road.Supporter;  // C
  Hostile x(road, QStringLiteral("hostilepw31"));
  ASSERT_TRUE(x.SignIn());
  const Identity c = identityOf(road, supporter.Id), z = identityOf(road, host.Id);
  ASSERT_FALSE(c.device.empty());
  ASSERT_FALSE(z.device.empty());
  const QString refused = QStringLiteral("You are not allowed to connect to");

  // The supporter unlocks the host: it gives the host's password; the host's user refuses.
  road.Connect();
  ASSERT_TRUE(road.WaitForApprovalDialog()) << host.Log().right(3000).toStdString();
  ASSERT_TRUE(road.Refuse());
  ASSERT_TRUE(x.Wait([&] { return supporter.LogCount(refused) >= 1; })) << supporter.Log().right(3000).toStdString();
  closeDialogs(supporter);
  ASSERT_TRUE(x.Wait([&] { return dialogsOf(supporter) == 0; }, 30000));

  // The supporter connects to the hostile computer, which receives its "init": the GUID is in
  // it, the device secret is not.
  road.Connect(QString::fromStdString(x.Id()), x.peer.password);
  ASSERT_TRUE(x.Wait([&] { return x.peer.HasText("\"type\":\"init\""); })) << supporter.Log().right(3000).toStdString();
  const std::string init = x.peer.TextWith("\"type\":\"init\"");
  EXPECT_NE(init.find("\"remoteguid\":\"" + c.guid + "\""), std::string::npos) << init;
  EXPECT_EQ(init.find(c.device), std::string::npos) << init;
  x.peer.Send(supporter.Id.toStdString(), QStringLiteral("notallowed"));
  ASSERT_TRUE(x.Wait([&] { return supporter.LogCount(refused) >= 2; })) << supporter.Log().right(3000).toStdString();
  closeDialogs(supporter);
  ASSERT_TRUE(x.Wait([&] { return dialogsOf(supporter) == 0; }, 30000));
  TSignalOwnValues own;
  own.id = QString::fromStdString(x.Id());
  own.remoteguid = QString::fromStdString(x.peer.guid);

  // With that GUID it names the supporter in a look-up of its own ID and password, as if the
  // supporter asked again to control it (it may repeat that whenever it likes). The supporter
  // did not ask: neither what a controller sends to open or steer a session on the supporter
  // nor a host's answer reaches it, and the supporter never acts as its host (checked at the
  // end, when an answer would long have come).
  ASSERT_TRUE(x.Unlock(QString::fromStdString(x.Id()), x.peer.password, c.guid));
  for (const char* kind : {"AUTOELEVATE", "session_invite", "wol", "answer", "offer", "candidate", "invite", "init"}) {
    const QString type = QString::fromLatin1(kind);
    const QString text = type == QLatin1String("AUTOELEVATE")
                             ? PrepareJSONMesssageToElevate(own, supporter.Id, QStringLiteral("admin"),
                                                            QStringLiteral("admin-pw"), QString())
                             : PrepareJSONMessage(own, supporter.Id, type, QString());
    EXPECT_FALSE(x.SendAndSettle(text)) << kind;
  }

  // It signs in as the supporter with that GUID: refused; the supporter stays signed in.
  const int supporterDrops = supporter.LogCount(QStringLiteral("[WebSocketDisconnect]"));
  EXPECT_FALSE(x.SignInAs(supporter.Id.toStdString(), c.guid, x.peer.password));
  // Its "init" to the host the supporter unlocked, in its own name and in the supporter's,
  // reaches nothing.
  EXPECT_FALSE(x.SendAndSettle(PrepareJSONMessage(own, host.Id, QStringLiteral("init"), QString())));
  TSignalOwnValues asSupporter = own;
  asSupporter.id = supporter.Id;
  asSupporter.remoteguid = QString::fromStdString(c.guid);
  EXPECT_FALSE(x.SendAndSettle(PrepareJSONMessage(asSupporter, host.Id, QStringLiteral("init"), QString())));
  EXPECT_FALSE(approvalShownFor(host, x.Id()).has_value());

  // The other way round: the hostile computer controls the host with the host's password (its
  // user told it); the host's answer carries the host's GUID.
  const int hostDrops = host.LogCount(QStringLiteral("[WebSocketDisconnect]"));
  ASSERT_TRUE(x.Unlock(host.Id, host.Password));
  x.peer.Send(host.Id.toStdString(), QStringLiteral("init"));
  std::optional<QPoint> refuse;
  ASSERT_TRUE(x.Wait([&] { return (refuse = approvalShownFor(host, x.Id())).has_value(); }))
      << host.Log().right(3000).toStdString();
  ASSERT_TRUE(x.Wait([&] {
    if (x.peer.HasText("\"type\":\"notallowed\"")) return true;
    if (raiseWindow(host.Display(), QStringLiteral("Connection Request"))) clickAt(host.Display(), refuse->x(), refuse->y());
    return x.Wait([&] { return x.peer.HasText("\"type\":\"notallowed\""); }, 2000);
  })) << host.Log().right(3000).toStdString();
  const std::string answer = x.peer.TextWith("\"type\":\"notallowed\"");
  EXPECT_NE(answer.find(z.guid), std::string::npos) << answer;
  EXPECT_EQ(answer.find(z.device), std::string::npos) << answer;
  // With the GUID and the password it knows it does not take the host's ID.
  EXPECT_FALSE(x.SignInAs(host.Id.toStdString(), z.guid, host.Password));

  EXPECT_FALSE(supporter.LogHas(QStringLiteral("init AddPeer ") + QString::fromStdString(x.Id())))
      << supporter.Log().right(3000).toStdString();
  EXPECT_FALSE(x.peer.HasText("\"type\":\"offer\""));

  EXPECT_EQ(road.svc.signalling->Online(), 3);
  EXPECT_TRUE(road.BothOnline());
  EXPECT_EQ(supporter.LogCount(QStringLiteral("[WebSocketDisconnect]")), supporterDrops);
  EXPECT_EQ(host.LogCount(QStringLiteral("[WebSocketDisconnect]")), hostDrops);
  EXPECT_TRUE(host.Program->running());
  EXPECT_TRUE(supporter.Program->running());
}

}  // namespace
