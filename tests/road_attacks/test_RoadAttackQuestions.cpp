// Every question that another computer's message raises on the host is one a stray key or an
// early click cannot answer yes: the approval of a connection ("init" of a computer that
// knows the host's password), a stranger's connect-back invitation ("invite") and a
// controller's elevation request ("AUTOELEVATE"). The host's person types elsewhere when the
// question comes: Return answers No. A Yes clicked as soon as it shows is not taken. The same
// request while its question is open is not stacked on it.

#include <gtest/gtest.h>

#include <QDateTime>

#include <unistd.h>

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

    // Yes clicked as soon as the question shows: not taken, the question stays. The same
    // request again meanwhile brings no second question.
    const int earlyBefore = host.LogCount(early);
    noBefore = host.LogCount(no);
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
    EXPECT_FALSE(GuardedQuestion::Shown(host.Log(), q.title, shown + 1).has_value());
    // The person's No closes it.
    EXPECT_TRUE(pressUntilGone(road, host, q.title, g->No));
    EXPECT_TRUE(x.Wait([&] { return host.LogCount(no) > noBefore; }));
    EXPECT_FALSE(host.LogHas(yes)) << host.Log().right(3000).toStdString();
  }
  // None of it ended the host or its session.
  EXPECT_TRUE(host.Program->running());
  EXPECT_TRUE(road.ViewerShown());
  EXPECT_FALSE(host.AllLogs().contains(QStringLiteral("fatal signal")));
}

}  // namespace
