// The desktop session through a logind of the test's own (python3-dbusmock on a private bus):
// which session is the program's own, which of logind's signals reach the program as which
// event, and the lock asked of the own session.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <unistd.h>

#include <vector>

#include "LoginSessions.h"
#include "LogindMock.h"
#include "EventPump.h"

namespace {

using corvane::platform::LoginSessionEvent;
using corvane::platform::LoginSessions;
using corvane::test::LogindMock;

using corvane::test::pumpUntil;

// The bus of every test here starts with two sessions: c1 on display :7, the own one when the
// program is started on :7, and c2 on :8 for user 1001, whose signals and locks must not be mixed
// up with those of c1.
class LoginSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    mock = std::make_unique<LogindMock>(dir.path());
    ASSERT_TRUE(mock->ok()) << mock->error().toStdString();
    ASSERT_TRUE(mock->logindOnBus());
    own = mock->AddSession(QStringLiteral("c1"), QStringLiteral(":7"));
    other = mock->AddSession(QStringLiteral("c2"), QStringLiteral(":8"), 1001, QStringLiteral("other"));
    ASSERT_FALSE(own.isEmpty());
    ASSERT_FALSE(other.isEmpty());
  }
  std::unique_ptr<LoginSessions> make() {
    // The callback keeps a pointer to the fixture and appends to its events. The tests hold the
    // returned object in a local variable, so it is gone before the fixture is.
    return std::make_unique<LoginSessions>([this](LoginSessionEvent e) { events.push_back(e); }, mock->address());
  }
  // The events that came, once the last one expected has come (signals arrive in order).
  std::vector<LoginSessionEvent> eventsUpTo(size_t count) {
    // The result of the wait is dropped on purpose: when too few events come, the short list makes
    // the caller's comparison fail and shows what did come. An unwanted event sent before the last
    // expected one is already in the list, because of the order.
    pumpUntil([&] { return events.size() >= count; });
    return events;
  }

  // Members are destroyed in reverse order, so the mock goes before the folder it was given.
  QTemporaryDir dir;
  std::unique_ptr<LogindMock> mock;
  QString own, other;
  std::vector<LoginSessionEvent> events;
};

// One start of the program: display and xdgSession are handed to start() as they stand, and an
// empty expected id means that no session is the program's own.
struct FindCase {
  const char* name;
  const char* display;
  const char* xdgSession;
  bool byPid;  // logind knows this process's session
  const char* expected;
};

class FindOwnSession : public LoginSessionsTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindOwnSession, TakesTheSessionLogindNamesForThisProgram) {
  const FindCase c = GetParam();
  if (c.byPid) {
    // The method body is Python run by the mock. It names c2 for this process's pid alone, so the
    // answer c2 on display :7, which is c1's, can come only from the pid. It has to be in place
    // before start() does its lookup.
    ASSERT_TRUE(mock->AddManagerMethod(
        QStringLiteral("GetSessionByPID"), QStringLiteral("u"), QStringLiteral("o"),
        QStringLiteral("ret = '/org/freedesktop/login1/session/c2' if args[0] == %1 else None").arg(::getpid())));
  }
  auto s = make();
  // Finding no own session is no failure: start() still returns true and leaves the error empty,
  // also in the cases that expect no id.
  ASSERT_TRUE(s->start(QString::fromLatin1(c.display), QString::fromLatin1(c.xdgSession)));
  EXPECT_EQ(s->sessionId(), QString::fromLatin1(c.expected));
  EXPECT_EQ(s->error(), QString());
}

// The first two cases use :7, the display of c1, and expect c2, so a name or a pid goes before the
// display. In "unix:8.0" the host part and the screen .0 do not count, which leaves :8 and so c2.
// In "otherhost:7" the number would fit c1, but the display is on another machine.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindOwnSession,
    ::testing::Values(FindCase{"NamedByTheEnvironment", ":7", "c2", false, "c2"},
                      FindCase{"OfThisProcess", ":7", "", true, "c2"},
                      FindCase{"OnThisDisplay", ":7", "", false, "c1"},
                      FindCase{"OnThisDisplayWithScreen", "unix:8.0", "", false, "c2"},
                      FindCase{"UnknownNameFallsBackToTheDisplay", ":7", "nosuch", false, "c1"},
                      FindCase{"NoneOnThisDisplay", ":9", "", false, ""},
                      FindCase{"RemoteDisplayIsNoneOfOurs", "otherhost:7", "", false, ""},
                      FindCase{"NoDisplay", "", "", false, ""}),
    [](const ::testing::TestParamInfo<FindCase>& i) { return std::string(i.param.name); });

TEST_F(LoginSessionsTest, OnlyTheOwnSessionsSignalsArriveAsItsEvents) {
  auto s = make();
  ASSERT_TRUE(s->start(QStringLiteral(":7"), QString()));
  ASSERT_EQ(s->sessionId(), QStringLiteral("c1"));
  // Of the eight signals sent here four must leave no trace: the Lock, Unlock and removal of c2,
  // and the shutdown with false. Each goes out just before one that counts, so a leak would show
  // up inside the list of four.
  ASSERT_TRUE(mock->EmitSession(other, QStringLiteral("Lock")));
  ASSERT_TRUE(mock->EmitSession(own, QStringLiteral("Lock")));
  ASSERT_TRUE(mock->EmitSession(other, QStringLiteral("Unlock")));
  ASSERT_TRUE(mock->EmitSession(own, QStringLiteral("Unlock")));
  ASSERT_TRUE(mock->EmitPrepareForShutdown(false));  // a shutdown called off
  ASSERT_TRUE(mock->EmitPrepareForShutdown(true));
  ASSERT_TRUE(mock->EmitSessionRemoved(QStringLiteral("c2"), other));
  ASSERT_TRUE(mock->EmitSessionRemoved(QStringLiteral("c1"), own));
  EXPECT_EQ(eventsUpTo(4), (std::vector<LoginSessionEvent>{LoginSessionEvent::Lock, LoginSessionEvent::Unlock,
                                                           LoginSessionEvent::Logoff, LoginSessionEvent::Terminate}));
  // The removed session is no longer the program's own: its signals say nothing any more.
  EXPECT_EQ(s->sessionId(), QString());
  // This Lock must be dropped. The shutdown after it concerns the whole machine and still counts
  // without an own session, so it marks the point by which a leaked Lock would have arrived.
  ASSERT_TRUE(mock->EmitSession(own, QStringLiteral("Lock")));
  ASSERT_TRUE(mock->EmitPrepareForShutdown(true));
  EXPECT_EQ(eventsUpTo(5).size(), 5u);
  EXPECT_EQ(events.back(), LoginSessionEvent::Logoff);
}

TEST_F(LoginSessionsTest, ANewSessionOnTheOwnDisplayIsTheLogonOfAProgramWithoutOne) {
  auto s = make();
  ASSERT_TRUE(s->start(QStringLiteral(":5"), QString()));
  ASSERT_EQ(s->sessionId(), QString());
  const QString elsewhere = mock->AddSession(QStringLiteral("c3"), QStringLiteral(":6"), 1002, QStringLiteral("p3"));
  const QString here = mock->AddSession(QStringLiteral("c4"), QStringLiteral(":5"), 1003, QStringLiteral("p4"));
  // The session on the wrong display is announced first: if the display were not compared, c3
  // would become the own session and the id check below would fail.
  ASSERT_TRUE(mock->EmitSessionNew(QStringLiteral("c3"), elsewhere));
  ASSERT_TRUE(mock->EmitSessionNew(QStringLiteral("c4"), here));
  EXPECT_EQ(eventsUpTo(1), std::vector<LoginSessionEvent>{LoginSessionEvent::Logon});
  EXPECT_EQ(s->sessionId(), QStringLiteral("c4"));
  // From then on it is the own session; a further new one on the display changes nothing.
  const QString later = mock->AddSession(QStringLiteral("c5"), QStringLiteral(":5"), 1004, QStringLiteral("p5"));
  // Neither c5 nor the Lock of c3 may add an event. The Lock of c4 comes last and ends the wait,
  // so the list must hold just the Logon and this Lock.
  ASSERT_TRUE(mock->EmitSessionNew(QStringLiteral("c5"), later));
  ASSERT_TRUE(mock->EmitSession(elsewhere, QStringLiteral("Lock")));
  ASSERT_TRUE(mock->EmitSession(here, QStringLiteral("Lock")));
  EXPECT_EQ(eventsUpTo(2), (std::vector<LoginSessionEvent>{LoginSessionEvent::Logon, LoginSessionEvent::Lock}));
  EXPECT_EQ(s->sessionId(), QStringLiteral("c4"));
}

TEST_F(LoginSessionsTest, TheLockGoesToTheOwnSessionOnly) {
  auto s = make();
  ASSERT_TRUE(s->start(QStringLiteral(":7"), QString()));
  int done = 0;
  bool doneOk = false;
  QString why;
  // A true return says only that the request went out; whether logind accepted it comes through
  // the callback, once the event loop has run.
  ASSERT_TRUE(s->lock(why, [&](bool ok, const QString&) {
    ++done;
    doneOk = ok;
  }));
  ASSERT_TRUE(pumpUntil([&] { return done == 1; }));
  EXPECT_TRUE(doneOk);
  EXPECT_EQ(mock->Calls(own, QStringLiteral("Lock")), 1);
  EXPECT_EQ(mock->Calls(other, QStringLiteral("Lock")), 0);
  // logind answers a lock with the session's Lock signal: it arrives as the own event.
  EXPECT_EQ(eventsUpTo(1), std::vector<LoginSessionEvent>{LoginSessionEvent::Lock});
}

TEST_F(LoginSessionsTest, WithoutAnOwnSessionTheLockIsRefusedAndNothingIsLocked) {
  auto s = make();
  ASSERT_TRUE(s->start(QStringLiteral(":9"), QString()));
  QString why;
  // Without an own session the refusal comes at once as the return value, with the reason in why,
  // and no callback is needed.
  EXPECT_FALSE(s->lock(why));
  EXPECT_FALSE(why.isEmpty());
  EXPECT_EQ(mock->Calls(own, QStringLiteral("Lock")), 0);
  EXPECT_EQ(mock->Calls(other, QStringLiteral("Lock")), 0);
}

TEST_F(LoginSessionsTest, ALockLogindRefusesIsReportedAsRefused) {
  // From here on the own session's Lock raises a D-Bus error. It is set on that one session
  // object, so finding the session in start() works as before.
  ASSERT_TRUE(mock->AddMethod(own, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"), QString(),
                              QString(),
                              QStringLiteral("raise dbus.exceptions.DBusException('Access denied', "
                                             "name='org.freedesktop.DBus.Error.AccessDenied')")));
  auto s = make();
  ASSERT_TRUE(s->start(QStringLiteral(":7"), QString()));
  int done = 0;
  // It starts as true, so the false expected below can only have been set by the callback.
  bool doneOk = true;
  QString refusal, why;
  ASSERT_TRUE(s->lock(why, [&](bool ok, const QString& error) {
    ++done;
    doneOk = ok;
    refusal = error;
  }));
  ASSERT_TRUE(pumpUntil([&] { return done == 1; }));
  EXPECT_FALSE(doneOk);
  EXPECT_TRUE(refusal.contains(QStringLiteral("Access denied"))) << refusal.toStdString();
}

TEST_F(LoginSessionsTest, ARemovedOwnSessionIsNotLocked) {
  auto s = make();
  ASSERT_TRUE(s->start(QStringLiteral(":7"), QString()));
  ASSERT_TRUE(mock->EmitSessionRemoved(QStringLiteral("c1"), own));
  // The wait is needed before lock() is tried: until the removal signal has been handled, c1 still
  // counts as the own session.
  ASSERT_EQ(eventsUpTo(1), std::vector<LoginSessionEvent>{LoginSessionEvent::Terminate});
  QString why;
  EXPECT_FALSE(s->lock(why));
  EXPECT_EQ(mock->Calls(own, QStringLiteral("Lock")), 0);
}

TEST(LoginSessionsWithoutLogind, ABusWithoutLogindIsSaidAndNothingWaits) {
  QTemporaryDir dir;
  // The second argument leaves logind off the bus, so the bus itself can be reached but the name
  // org.freedesktop.login1 has no owner.
  LogindMock bus(dir.path(), false);
  ASSERT_TRUE(bus.ok());
  LoginSessions s([](LoginSessionEvent) {}, bus.address());
  // Unlike a missing session, a missing logind makes start() fail, even though a session name is
  // given.
  EXPECT_FALSE(s.start(QStringLiteral(":7"), QStringLiteral("c1")));
  EXPECT_TRUE(s.error().contains(QStringLiteral("org.freedesktop.login1"))) << s.error().toStdString();
  QString why;
  EXPECT_FALSE(s.lock(why));
  EXPECT_FALSE(why.isEmpty());
}

TEST(LoginSessionsWithoutLogind, NoBusAtAllIsSaid) {
  QTemporaryDir dir;
  // The address names a socket in a fresh, empty folder, so connecting fails; the error must carry
  // the path.
  LoginSessions s([](LoginSessionEvent) {}, QStringLiteral("unix:path=") + dir.path() + QStringLiteral("/none"));
  EXPECT_FALSE(s.start(QStringLiteral(":7"), QString()));
  EXPECT_TRUE(s.error().contains(dir.path())) << s.error().toStdString();
}

}  // namespace
