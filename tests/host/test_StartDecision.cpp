// The start-up's decision, row by row: which facts lead to which road, and which actions
// it calls on the way; and the session kind it is given, as logind tells it, which also
// decides, in multi-user mode, the database of the own identity.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <stdexcept>
#include <string>

#include "LogindMock.h"
#include "TempRoot.h"
#include "UN_ConfigKeys.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_StartDecision.h"

namespace {

// One start-up in the table: the facts it begins with, what the fake actions answer, and what must
// come out. The rows fill it by position, so a field added or moved here shifts the values after
// it in each row. In AutoElevationRefusedEnds, for example, false and 1223 after the facts are
// relaunchOk and relaunchError, and the last true and false before the road are needElevation and
// carryOn.
struct Row {
  // Becomes part of the gtest test name, so it has to be unique within the table and hold only
  // letters, digits and underscores.
  const char* name;
  TStartFacts facts;
  // Results of the fake actions.
  bool relaunchOk = false;
  // Tells two failed automatic elevations apart: with 1223 the start ends as ElevationRefused
  // after "NE", with 50 it goes on to the user's hand-over, "NEU".
  uint32_t relaunchError = 0;
  // Shared by both hand-over fakes; the letter S or U in calls shows which of them ran. Some rows
  // set it to true although no hand-over may happen, as FirstInstanceDoesNotHandOver does: a wrong
  // call would then change the road as well as the letters.
  bool handOverResult = false;
  // Reported through the reference argument, apart from the result. A false result without an
  // error means nobody took the start over and it goes on; with an error it ends, except in a
  // remote session.
  bool handOverError = false;
  int consoleUpdate = 0;  // 0 refused, 1 accepted, 2 raises
  // Answers for the removal too: InstallService and UninstallService both return it.
  bool installOk = false;
  // Also true in rows that expect no N, such as ServiceStartsHidden and
  // ElevatedAsSystemIsTheWindow, which prove that the question is not even asked there.
  bool needElevation = false;
  // Expected.
  bool carryOn;
  TStartRoad road;
  // The order counts, and an empty string means that no action may be called at all. The letters
  // are given out by the lambdas in TakesItsRoad.
  const char* calls;  // letters of the actions called, in order
};

// Sets the listed flags through pointers to members and leaves the others at the defaults of
// TStartFacts. The session user is a parameter of its own because nearly all rows need it known:
// facts({}) is a plain start by a known user.
TStartFacts facts(std::initializer_list<bool TStartFacts::*> on, bool sessionUserKnown = true) {
  TStartFacts f;
  f.SessionUserKnown = sessionUserKnown;
  for (auto m : on) f.*m = true;
  return f;
}

using F = TStartFacts;

// To read a row, follow its letters. AutoElevationFailedHandsOverAsUser has no special fact; N
// answers true, E fails with 50, U succeeds, so the calls are "NEU" and the start ends as
// HandedOver. With U finding nobody, the next row has the same letters but ends in the window.
const Row kRows[] = {
    {"AnythingElseIsTheWindow", facts({}), false, 0, false, false, 0, false, false, true, TStartRoad::Window, "N"},
    {"CuiaRelaunchesAndEndsWhateverTheResult", facts({&F::ChangeUIAccess}), false, 5, false, false, 0, false, false, false,
     TStartRoad::RelaunchedElevated, "E"},
    {"ToElevateRelaunchesAndEnds", facts({&F::ToElevate}), true, 0, false, false, 0, false, false, false,
     TStartRoad::RelaunchedElevated, "E"},
    {"NoSessionUserSkipsTheFirstLadder", facts({&F::ToElevate}, false), false, 0, false, false, 0, false, false, true,
     TStartRoad::Window, "N"},
    {"SysnaeNeitherHandsOverNorElevates", facts({&F::SystemNoAutoElevation, &F::MutexMissingOrExisted}), false, 0, true,
     false, 0, false, false, true, TStartRoad::Window, "N"},
    {"UserWithAnotherInstanceHandsOverAndEnds", facts({&F::MutexMissingOrExisted}), false, 0, true, false, 0, false,
     false, false, TStartRoad::HandedOver, "U"},
    {"UserHandOverFindingNothingGoesOn", facts({&F::MutexMissingOrExisted}), false, 0, false, false, 0, false, false, true,
     TStartRoad::Window, "UN"},
    {"UserHandOverErrorEnds", facts({&F::MutexMissingOrExisted}), false, 0, false, true, 0, false, false, false,
     TStartRoad::HandOverFailed, "U"},
    {"UserHandOverErrorInRemoteSessionKeepsItsResult", facts({&F::MutexMissingOrExisted, &F::RemoteSession}), false, 0,
     false, true, 0, false, false, true, TStartRoad::Window, "UN"},
    {"FirstInstanceDoesNotHandOver", facts({}), false, 0, true, false, 0, false, false, true, TStartRoad::Window, "N"},
    {"RebootDoesNotHandOver", facts({&F::MutexMissingOrExisted, &F::Reboot}), false, 0, true, false, 0, false, false, true,
     TStartRoad::Window, "N"},
    {"SystemHandsOverAsSystem", facts({&F::SystemOrDebugger, &F::MutexMissingOrExisted}), false, 0, true, false, 0, false,
     false, false, TStartRoad::HandedOver, "S"},
    {"SystemHandOverErrorEnds", facts({&F::SystemOrDebugger, &F::MutexMissingOrExisted}), false, 0, false, true, 0, false,
     false, false, TStartRoad::HandOverFailed, "S"},
    {"ServiceStartsHidden", facts({&F::StartedByService}), false, 0, false, false, 0, false, true, true,
     TStartRoad::WindowHidden, ""},
    {"ServiceWithoutSessionUserStartsHidden", facts({&F::StartedByService, &F::SystemOrDebugger}, false), false, 0, false,
     false, 0, false, false, true, TStartRoad::WindowHidden, ""},
    {"ConsoleUpdateAcceptedReplacesTheHandOver", facts({&F::ChangeUIAccess, &F::RunAutoUpdate}), false, 0, false, false,
     1, false, false, false, TStartRoad::ConsoleUpdate, "EC"},
    {"ConsoleUpdateRefusedLetsCuiaGoOn", facts({&F::ChangeUIAccess, &F::RunAutoUpdate}), false, 0, false, false, 0, false,
     false, true, TStartRoad::Window, "ECN"},
    {"ConsoleUpdateThatRaisesGoesOn", facts({&F::RunAutoUpdate}), false, 0, false, false, 2, false, false, true,
     TStartRoad::Window, "CN"},
    {"InstallServiceStartedEnds", facts({&F::InstallService}), false, 0, false, false, 0, true, false, false,
     TStartRoad::ServiceStarted, "I"},
    // A copy started to install the service (as root, for a user who asked) never goes on to
    // its window: it ends with an exit code that says the install failed.
    {"InstallServiceFailedEndsWithoutTheWindow", facts({&F::InstallService, &F::MutexMissingOrExisted}), false, 0, true,
     false, 0, false, false, false, TStartRoad::ServiceNotInstalled, "I"},
    {"InstallServiceAfterAcceptedUpdateNeverInstalls", facts({&F::InstallService, &F::RunAutoUpdate}), false, 0, false,
     false, 1, true, false, false, TStartRoad::ConsoleUpdate, "C"},
    // The copy run as root to remove the service neither hands over nor opens a window.
    {"UninstallServiceEndsWhateverTheResult", facts({&F::UninstallService, &F::MutexMissingOrExisted}), false, 0, true,
     false, 0, false, false, false, TStartRoad::ServiceRemoved, "R"},
    {"UninstallServiceThatRemovedEnds", facts({&F::UninstallService, &F::ToElevate}), false, 0, false, false, 0, true,
     false, false, TStartRoad::ServiceRemoved, "R"},
    {"ElevatedAsSystemIsTheWindow", facts({&F::ElevatedAsSystem}), false, 0, false, false, 0, false, true, true,
     TStartRoad::Window, ""},
    {"AutoElevationRelaunchesAndEnds", facts({}), true, 0, false, false, 0, false, true, false,
     TStartRoad::RelaunchedElevated, "NE"},
    {"AutoElevationRefusedEnds", facts({}), false, 1223, false, false, 0, false, true, false,
     TStartRoad::ElevationRefused, "NE"},
    {"AutoElevationFailedHandsOverAsUser", facts({}), false, 50, true, false, 0, false, true, false,
     TStartRoad::HandedOver, "NEU"},
    {"AutoElevationFailedAndNobodyRunsOpensTheWindow", facts({}), false, 50, false, false, 0, false, true, true,
     TStartRoad::Window, "NEU"},
    {"AutoElevationFailedAndHandOverErrorEnds", facts({}), false, 50, false, true, 0, false, true, false,
     TStartRoad::HandOverFailed, "NEU"},
};

class StartDecision : public ::testing::TestWithParam<Row> {};

// Each fake action first adds its letter to calls and then gives the row's answer, so a single run
// of GF_DecideStart yields both the road and the trace of how it was reached. The lambdas hold
// references to locals, so they are good only within this test body.
TEST_P(StartDecision, TakesItsRoad) {
  const Row& r = GetParam();
  std::string calls;
  TStartActions a;
  // The error is written on success as well; rows whose relaunch works pass 0.
  a.RelaunchElevated = [&](uint32_t& err) {
    calls += 'E';
    err = r.relaunchError;
    return r.relaunchOk;
  };
  a.HandOverAsSystem = [&](bool& error) {
    calls += 'S';
    error = r.handOverError;
    return r.handOverResult;
  };
  a.HandOverAsUser = [&](bool& error) {
    calls += 'U';
    error = r.handOverError;
    return r.handOverResult;
  };
  // The letter is added before the throw, so an update that raises still shows up in the trace.
  // The row expecting "CN" passes only if GF_DecideStart catches the exception and goes on to the
  // next question.
  a.ConsoleUpdate = [&]() -> bool {
    calls += 'C';
    if (r.consoleUpdate == 2) throw std::runtime_error("update failed");
    return r.consoleUpdate == 1;
  };
  a.InstallService = [&] {
    calls += 'I';
    return r.installOk;
  };
  a.UninstallService = [&] {
    calls += 'R';
    return r.installOk;
  };
  a.NeedAutoElevation = [&] {
    calls += 'N';
    return r.needElevation;
  };
  const TStartDecision d = GF_DecideStart(r.facts, a);
  EXPECT_EQ(d.CarryOn, r.carryOn);
  // Compared by name so that a failure prints readable text instead of a bare enum value. Two
  // roads with the same name would count as equal here.
  EXPECT_STREQ(GF_StartRoadName(d.Road), GF_StartRoadName(r.road));
  EXPECT_EQ(calls, r.calls);
  // Only a failed install or removal ends with an error code.
  const bool failedTask = r.road == TStartRoad::ServiceNotInstalled || (r.road == TStartRoad::ServiceRemoved && !r.installOk);
  // The two removal rows show the difference: both end as ServiceRemoved, but the one with
  // installOk false expects kCommandTaskFailedExitCode and the one with true expects 0.
  // HandOverFailed and ElevationRefused also expect 0.
  EXPECT_EQ(d.ExitCode, failedTask ? kCommandTaskFailedExitCode : 0);
}

// Names each test after its row, as in
// Ladder/StartDecision.TakesItsRoad/FirstInstanceDoesNotHandOver, so that a single row can be
// picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(Ladder, StartDecision, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The session kind comes from logind: a user's start whose hand-over fails ends in a console
// session and goes on to the window in a remote one.
TEST(StartDecisionSession, AFailedHandOverEndsOnlyWhereLogindSaysTheSessionIsNotRemote) {
  // Two folders for two separate buses, one with logind and one without. Declared before the
  // mocks, they are destroyed after them.
  QTemporaryDir busDir, otherBusDir;
  corvane::test::LogindMock logind(busDir.path());
  ASSERT_TRUE(logind.ok() && logind.logindOnBus()) << logind.error().toStdString();
  const QString remote = logind.AddSession(QStringLiteral("r1"), QStringLiteral(":71"));
  ASSERT_TRUE(logind.SetSessionProperties(remote, {{QStringLiteral("Remote"), true}}));
  ASSERT_FALSE(logind.AddSession(QStringLiteral("c1"), QStringLiteral(":72")).isEmpty());
  corvane::test::LogindMock noLogind(otherBusDir.path(), false);
  ASSERT_TRUE(noLogind.ok());

  struct Case {
    const char* name;
    QString bus, display, sessionId;
    bool carryOn;
  };
  // The displays are crossed on purpose. The first case gives r1's id with c1's display and must
  // be remote, the third gives c1's id with r1's display and must not be: the id wins over the
  // display. Without an id the display decides, and where no session or no logind is found the
  // answer is "not remote".
  const Case cases[] = {
      {"remote session named by its id", logind.address(), QStringLiteral(":72"), QStringLiteral("r1"), true},
      {"remote session on the display", logind.address(), QStringLiteral(":71"), QString(), true},
      {"console session", logind.address(), QStringLiteral(":71"), QStringLiteral("c1"), false},
      {"no own session", logind.address(), QStringLiteral(":73"), QString(), false},
      {"no logind on the bus", noLogind.address(), QStringLiteral(":71"), QStringLiteral("r1"), false},
  };
  for (const Case& c : cases) {
    TStartFacts f;
    f.MutexMissingOrExisted = true;
    // The only fact that differs between the cases, so a different road can come only from what
    // logind answered.
    f.RemoteSession = GF_StartInRemoteSession(c.bus, c.display, c.sessionId);
    TStartActions a;
    // The same answer as in the table's two UserHandOverError rows: an error and no hand-over.
    a.HandOverAsUser = [](bool& error) {
      error = true;
      return false;
    };
    const TStartDecision d = GF_DecideStart(f, a);
    EXPECT_EQ(d.CarryOn, c.carryOn) << c.name;
    // Checked against literal text, unlike in the table, where both sides go through
    // GF_StartRoadName: a changed road name shows up here.
    EXPECT_STREQ(GF_StartRoadName(d.Road), c.carryOn ? "Window" : "HandOverFailed") << c.name;
  }
}

// "ID", "guid_remote" and "is_onbook" are read from, and written to, the user database in a
// remote session (as the start asks logind) with the multi-user switch on; else the system
// database.
TEST(StartDecisionSession, TheIdentityIsTheUsersInARemoteSessionInMultiUserMode) {
  QTemporaryDir busDir;
  corvane::test::LogindMock logind(busDir.path());
  ASSERT_TRUE(logind.ok() && logind.logindOnBus()) << logind.error().toStdString();
  const QString remote = logind.AddSession(QStringLiteral("r1"), QStringLiteral(":71"));
  ASSERT_TRUE(logind.SetSessionProperties(remote, {{QStringLiteral("Remote"), true}}));
  ASSERT_FALSE(logind.AddSession(QStringLiteral("c1"), QStringLiteral(":72")).isEmpty());
  corvane::test::TempRoot root;
  QDir().mkpath(DB_SystemDBFolder());
  QDir().mkpath(DB_UserDBFolder());
  GV_SystemDB = std::make_unique<TDBUser>(DB_SystemDBFolder());
  GV_UserDB = std::make_unique<TDBUser>(DB_UserDBFolder());
  ASSERT_EQ(GV_SystemDB->ConnectDB(), QString());
  ASSERT_EQ(GV_UserDB->ConnectDB(), QString());
  // Both databases get the same three keys with different values, so each value read back tells
  // which database it came from: "guid-222222222" can only be the user's.
  for (const auto& [db, id] : {std::pair{GV_SystemDB.get(), "111111111"}, std::pair{GV_UserDB.get(), "222222222"}}) {
    db->SetConfigValue(QStringLiteral("ID"), QString::fromLatin1(id), 0);
    db->SetConfigValue(QStringLiteral("guid_remote"), QStringLiteral("guid-") + QString::fromLatin1(id), 0);
    db->SetConfigValue(QStringLiteral("is_onbook"), QStringLiteral("onbook-") + QString::fromLatin1(id), 0);
  }
  struct Case {
    const char* name;
    QString session;
    bool multiUser;
    bool user;
  };
  // The user's database needs both conditions. The second and third case each take one of them
  // away and must fall back to the system database.
  const Case cases[] = {{"remote session, multi-user", QStringLiteral("r1"), true, true},
                        {"remote session, single-user", QStringLiteral("r1"), false, false},
                        {"console session, multi-user", QStringLiteral("c1"), true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No session has display :73 here, so the session id alone decides. The getters below take no
    // arguments; this flag and GV_MultiUser have to be set before they are called.
    GV_bRemoteSession = GF_StartInRemoteSession(logind.address(), QStringLiteral(":73"), c.session);
    GV_MultiUser = c.multiUser;
    const QString id = QString::fromLatin1(c.user ? "222222222" : "111111111");
    EXPECT_EQ(GF_GetIDRemote(), id);
    EXPECT_EQ(GF_GetGuidRemote(), QStringLiteral("guid-") + id);
    EXPECT_EQ(GF_GetIsOnBook(), QStringLiteral("onbook-") + id);
    // Where the program writes them after its sign-in.
    for (const char* key : {"ID", "guid_remote", "is_onbook"})
      EXPECT_EQ(CK_Database(QString::fromLatin1(key)), c.user ? GV_UserDB.get() : GV_SystemDB.get()) << key;
  }
  // These are globals that outlive the test, and the last case leaves the multi-user switch on;
  // other tests in the same process would see it.
  GV_MultiUser = false;
  GV_bRemoteSession = false;
  // The databases are released while root, and with it the temporary folder, still exists.
  GV_SystemDB.reset();
  GV_UserDB.reset();
}

}  // namespace
