// Every question that another computer's message raises on the host is one a stray key or an
// early click cannot answer yes: the approval of a connection ("init" of a computer that
// knows the host's password), a stranger's connect-back invitation ("invite") and a
// controller's elevation request ("AUTOELEVATE"). The host's person types elsewhere when the
// question comes: Return answers No. A Yes clicked as soon as it shows is not taken. The same
// request while its question is open is answered No at once, and nothing of it is asked later.

#include <gtest/gtest.h>

#include <QDateTime>

#include <unistd.h>

#include "QXTCSignallingCodec.h"
#include "RoadAttack.h"
#include "RoadQuestions.h"
#include "UN_Invitations.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

struct PeerQuestion {
  const char* name;
  QString title;                                       // the host's question
  std::function<void(Road&, Hostile&)> ask;            // what raises it, once more
  std::function<QString(Road&, Hostile&)> no;          // the host's line of a No
  std::function<QString(Road&, Hostile&)> yes;         // a line of the host only a Yes writes
  std::function<QString(Road&, Hostile&)> notStacked;  // the host's line of a request while it is open
};

TEST(RoadAttackQuestions, ReturnAndAnEarlyClickAnswerEveryQuestionAPeerRaisesWithNo) {
  ASSERT_EQ(::geteuid(), 0u) << "the host runs as a person who is not root (its viewer offers Elevate)";
  Road road;
  road.Host.Person = PersonAccount{};
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
  // No pipe bridge beside the host: the bridge brings the host's window to the front from a
  // process of its own, at a moment of its own. A request's question may show before it, and
  // with no window manager on the test's display (one keeps a dialog above the window it
  // belongs to) the window would then cover the question that the person is to click.
  road.Host.LeaveOut = {QStringLiteral("CorvanePipeBridge")};
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(hostWithoutBridgeCameToFront(road)) << road.Host.Log().right(3000).toStdString();
  ASSERT_TRUE(road.ShowPattern());
  // The supporter controls the host (an elevation request comes only from a controller).
  ASSERT_TRUE(road.ConnectAndSee(true)) << road.Failure.toStdString();
  Hostile x(road, QStringLiteral("hostilepw32"));
  ASSERT_TRUE(x.SignIn());
  const QString hostileId = QString::fromStdString(x.Id());
  RoadComputer& host = road.Host;

  const PeerQuestion questions[] = {
      {"approval of a connection", QStringLiteral("Connection Request"),
       [](Road& r, Hostile& h) {
         ASSERT_TRUE(h.Unlock(r.Host.Id, r.Host.Password));
         h.peer.Send(r.Host.Id.toStdString(), QStringLiteral("init"));
       },
       [](Road&, Hostile& h) { return QStringLiteral("[UAreNotAllowedToconnect] : ") + QString::fromStdString(h.Id()); },
       [](Road&, Hostile& h) { return QStringLiteral("init Connection accepted from ") + QString::fromStdString(h.Id()); },
       [](Road&, Hostile& h) { return QStringLiteral("init already waiting for approval ") + QString::fromStdString(h.Id()); }},
      {"elevation", kConsentTitle,
       [](Road& r, Hostile&) { ASSERT_TRUE(askElevation(r, QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"))); },
       [](Road&, Hostile&) { return QStringLiteral("self-elevate not allowed by the user"); },
       [](Road&, Hostile&) { return QStringLiteral("[GF_RestartProgramToAdministrativeUserWithCredentials]"); },
       [](Road&, Hostile&) { return GuardedQuestion::Line(kConsentTitle, QStringLiteral("not asked, the same question is open")); }},
      {"connect-back invitation of a stranger", QStringLiteral("Notice"),
       [](Road& r, Hostile& h) {
         TSignalJson payload;
         payload["code"] = INV_ConnectBackCode(QDateTime::currentDateTimeUtc(), QString::fromStdString(h.Id()),
                                               QStringLiteral("strangerpw5"))
                               .toStdString();
         h.peer.Send(r.Host.Id.toStdString(), QStringLiteral("invite"),
                     QString::fromStdString(SP_Write(payload, TJsonWriter::General)));
       },
       [](Road&, Hostile& h) {
         return QStringLiteral("[TPrimaryForm.DoOnPeerMessage] invite from ") + QString::fromStdString(h.Id()) +
                QStringLiteral(" not accepted");
       },
       [](Road&, Hostile&) { return QStringLiteral("[TPrimaryForm.RevertConnection]"); },
       [](Road&, Hostile&) {
         return GuardedQuestion::Line(QStringLiteral("Notice"), QStringLiteral("not asked, the same question is open"));
       }},
  };
  for (const PeerQuestion& q : questions) {
    SCOPED_TRACE(q.name);
    const QString no = q.no(road, x), yes = q.yes(road, x), notStacked = q.notStacked(road, x);
    const QString early = GuardedQuestion::Line(q.title, QStringLiteral("Yes pressed "));
    // Questions of its kind shown before (the supporter's approval at the start).
    int shown = host.LogCount(GuardedQuestion::Line(q.title, QStringLiteral("shown, ")));
    std::optional<GuardedQuestion> g;
    const auto ask = [&] {
      q.ask(road, x);
      ++shown;
      ASSERT_TRUE(x.Wait([&] {
        return (g = GuardedQuestion::Shown(host.Log(), q.title, shown)) &&
               !windowTitled(host.Display(), q.title).Rect.isEmpty();
      })) << "no guarded question \"" << q.title.toStdString() << "\"\n" << host.Log().right(3000).toStdString();
    };

    // Return, typed by the person into the window that had the keyboard: No.
    int noBefore = host.LogCount(no);
    ask();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(focusWindow(host.Display(), q.title));
    pressKey(host.Display(), XK_Return);
    EXPECT_TRUE(x.Wait([&] { return host.LogCount(no) > noBefore || host.LogHas(yes); }, 20000))
        << host.Log().right(3000).toStdString();
    EXPECT_EQ(host.LogCount(no), noBefore + 1) << host.Log().right(3000).toStdString();
    EXPECT_TRUE(x.Wait([&] { return windowTitled(host.Display(), q.title).Rect.isEmpty(); }, 30000));

    // Yes clicked as soon as the question shows: not taken, the question stays. The same request
    // again meanwhile is answered No at once, on the connection that brought the first (the
    // question holds up nothing the host does, so it never loses its connection and signs in
    // again), and brings no second question, neither then nor once the first is answered.
    const int earlyBefore = host.LogCount(early);
    noBefore = host.LogCount(no);
    const int signIns = host.LogCount(kSignIn);
    ask();
    if (HasFatalFailure()) return;
    clickAt(host.Display(), g->Yes.x(), g->Yes.y());
    EXPECT_TRUE(x.Wait([&] {
      return host.LogCount(early) > earlyBefore || windowTitled(host.Display(), q.title).Rect.isEmpty();
    }, kStepMs)) << host.Log().right(3000).toStdString();
    EXPECT_EQ(host.LogCount(early), earlyBefore + 1) << host.Log().right(3000).toStdString();
    EXPECT_FALSE(windowTitled(host.Display(), q.title).Rect.isEmpty());
    const int notStackedBefore = host.LogCount(notStacked);
    q.ask(road, x);
    EXPECT_TRUE(x.Wait([&] { return host.LogCount(notStacked) > notStackedBefore; })) << host.Log().right(3000).toStdString();
    EXPECT_EQ(host.LogCount(kSignIn), signIns) << "the host lost its connection while the question stood\n"
                                               << host.Log().right(3000).toStdString();
    EXPECT_FALSE(GuardedQuestion::Shown(host.Log(), q.title, shown + 1).has_value());
    // The person's No closes it.
    EXPECT_TRUE(pressUntilGone(road, host, q.title, g->No));
    EXPECT_TRUE(x.Wait([&] { return host.LogCount(no) > noBefore; }));
    EXPECT_FALSE(host.LogHas(yes)) << host.Log().right(3000).toStdString();
    EXPECT_FALSE(GuardedQuestion::Shown(host.Log(), q.title, shown + 1).has_value()) << host.Log().right(3000).toStdString();
    EXPECT_EQ(host.LogCount(kSignIn), signIns) << host.Log().right(3000).toStdString();
  }
  // None of it ended the host or its session.
  EXPECT_TRUE(host.Program->running());
  EXPECT_TRUE(road.ViewerShown());
  EXPECT_FALSE(host.AllLogs().contains(QStringLiteral("fatal signal")));
}

// A controller sends two requests to elevate together, in one breath: the host's person is asked
// once, the second is answered No at once, and once the person answered the first nothing more
// is asked. The controller here is a computer of the service that knows the host's password and
// was let in by the host's person.
TEST(RoadAttackQuestions, TwoRequestsToElevateSentTogetherAskOnce) {
  ASSERT_EQ(::geteuid(), 0u) << "the host runs as a person who is not root (it may be asked to elevate)";
  Road road;
  road.Host.Person = PersonAccount{};
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
  road.Host.LeaveOut = {QStringLiteral("CorvanePipeBridge")};  // see the test above
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(hostWithoutBridgeCameToFront(road)) << road.Host.Log().right(3000).toStdString();
  RoadComputer& host = road.Host;
  Hostile x(road, QStringLiteral("hostilepw32"));
  ASSERT_TRUE(x.SignIn());
  const QString id = QString::fromStdString(x.Id());

  // It connects, and the host's person allows it (pressed again while the press is lost).
  ASSERT_TRUE(x.Unlock(host.Id, host.Password));
  x.peer.Send(host.Id.toStdString(), QStringLiteral("init"));
  static const QRegularExpression approval(
      QStringLiteral("\\[TFMessageIncomingConnection\\] shown for (\\d+) Allow (\\d+),(\\d+) Refuse "));
  QPoint allow;
  ASSERT_TRUE(x.Wait([&] {
    for (auto it = approval.globalMatch(host.Log()); it.hasNext();) {
      const auto m = it.next();
      if (m.captured(1) == id) allow = QPoint(m.captured(2).toInt(), m.captured(3).toInt());
    }
    return !allow.isNull();
  })) << host.Log().right(3000).toStdString();
  const QString accepted = QStringLiteral("init Connection accepted from ") + id;
  ASSERT_TRUE(x.Wait([&] {
    if (host.LogHas(accepted)) return true;
    if (raiseWindow(host.Display(), QStringLiteral("Connection Request"))) clickAt(host.Display(), allow.x(), allow.y());
    return x.Wait([&] { return host.LogHas(accepted); }, 2000);
  }, 30000)) << host.Log().right(3000).toStdString();

  // The two requests, one right after the other.
  TSignalOwnValues own;
  own.id = id;
  own.remoteguid = QString::fromStdString(x.peer.guid);
  const QString request =
      PrepareJSONMesssageToElevate(own, host.Id, QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"), QString());
  const int signIns = host.LogCount(kSignIn);
  x.peer.conn->SendToSocketServer(request);
  x.peer.conn->SendToSocketServer(request);
  const QString notStacked = GuardedQuestion::Line(kConsentTitle, QStringLiteral("not asked, the same question is open"));
  std::optional<GuardedQuestion> g;
  ASSERT_TRUE(x.Wait([&] {
    return (g = GuardedQuestion::Shown(host.Log(), kConsentTitle, 1)) && host.LogHas(notStacked) &&
           !windowTitled(host.Display(), kConsentTitle).Rect.isEmpty();
  })) << host.Log().right(3000).toStdString();
  EXPECT_EQ(host.LogCount(notStacked), 1);
  // The second one's No is the request's refusal.
  const QString no = QStringLiteral("self-elevate not allowed by the user");
  EXPECT_EQ(host.LogCount(no), 1);

  // The person's No: the first is refused, and the second is not asked after it.
  EXPECT_TRUE(pressUntilGone(road, host, kConsentTitle, g->No));
  EXPECT_TRUE(x.Wait([&] { return host.LogCount(no) == 2; })) << host.Log().right(3000).toStdString();
  // A message that comes after both: once its line is there, whatever the requests left to do is done.
  x.peer.Send(host.Id.toStdString(), QStringLiteral("wolok"));
  EXPECT_TRUE(x.Wait([&] { return host.LogHas(QStringLiteral("[TPrimaryForm.ReceiveWolOk] wolok from ") + id); }))
      << host.Log().right(3000).toStdString();
  EXPECT_FALSE(GuardedQuestion::Shown(host.Log(), kConsentTitle, 2).has_value()) << host.Log().right(3000).toStdString();
  EXPECT_TRUE(windowTitled(host.Display(), kConsentTitle).Rect.isEmpty());
  EXPECT_EQ(host.LogCount(no), 2);
  EXPECT_FALSE(host.LogHas(QStringLiteral("[GF_RestartProgramToAdministrativeUserWithCredentials]")));
  EXPECT_EQ(host.LogCount(kSignIn), signIns) << host.Log().right(3000).toStdString();
  EXPECT_TRUE(host.Program->running());
}

}  // namespace
