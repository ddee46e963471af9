// A controller asks the host to restart as an administrator: the supporter presses Elevate in
// the viewer and types an administrator's name and password; the host, run by a person who is
// not root (uid 65534), asks its person and lets the credentials answer the real, setuid pkexec
// through its own polkit agent; polkit's real helper checks them with PAM. ctest runs this test
// through private-system-bus (a polkit of the test's own, tests/support/polkitd_agent.py, that
// asks the agent for an administrator) and test-accounts ("corvadmin" in "sudo", passwords of
// pam_matrix). The person's No stops the request; a wrong password leaves the host running
// with "incorrect credentials"; the right one brings up the root copy and the first host ends.
// With "Require confirmation to elevate" off nobody is asked and the credentials decide.
// The failure's notice goes to the pipe bridge, which shows it: the host runs on whether its
// bridge is missing from the program folder or was there and has ended.

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <iostream>

#include "Elevation.h"
#include "Registry.h"
#include "UN_DBUser.h"
#include "UN_GlobalVars.h"
#include "RoadElevation.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The host's pipe bridge, run from its program folder.
qint64 bridgeOf(const QString& folder) {
  for (const corvane::platform::ProcessInfo& p : corvane::platform::listProcesses())
    if (p.exePath == folder + QStringLiteral("/CorvanePipeBridge")) return p.pid;
  return 0;
}

// Runs Fn with this process's databases opened on root's machine root, the one the host's root
// copy runs on (written before a root copy runs there, or read while it runs).
void onRootsMachineRoot(Road& road, const QString& adminRoot, const std::function<void()>& Fn) {
  const QString root = road.Host.Root;
  const std::optional<PersonAccount> person = road.Host.Person;
  road.Host.Root = adminRoot;
  road.Host.Person.reset();
  road.Host.ChangeUserDatabase([&](TDBUser&) { Fn(); });
  road.Host.Root = root;
  road.Host.Person = person;
}

// The identity and password rows of the system database, as stored.
QString identityRows() {
  QString rows;
  if (!GV_SystemDB) return rows;
  auto& q = GV_SystemDB->qry;
  q.SetSQL(QStringLiteral("SELECT Key, SValue, NValue FROM Configs WHERE Key IN ('ID', 'guid_remote', 'Device_GUID', "
                          "'HP', 'THP') ORDER BY Key"));
  for (q.Open(); !q.Eof(); q.Next())
    rows += q.Field(0).toString() + QLatin1Char('=') + q.Field(1).toString() + QLatin1Char('/') + q.Field(2).toString() +
            QLatin1Char('\n');
  q.Close();
  return rows;
}

// The copies of the program file in Folder that run, whoever runs them.
QList<qint64> runningCopies(const QString& folder) {
  QList<qint64> out;
  for (const corvane::platform::ProcessInfo& p : corvane::platform::listProcesses())
    if (p.exePath == folder + QStringLiteral("/CorvaneRemote")) out << p.pid;
  return out;
}

// The host's person answers the consent question: Yes (pressed again until its moment has
// come), or closes it (No).
bool consent(Road& road, bool yes) {
  if (!road.Wait([&] { return !windowTitled(road.Host.Display(), kConsentTitle).Rect.isEmpty(); }, kStepMs)) return false;
  // The box's Yes: the right one of the two buttons (121 x 30) at its bottom right corner.
  const QRect box = windowTitled(road.Host.Display(), kConsentTitle).Rect;
  if (yes) return pressUntilGone(road, road.Host, kConsentTitle, QPoint(box.right() - 6 - 60, box.bottom() - 6 - 15));
  closeWindow(road.Host.Display(), kConsentTitle);
  return road.Wait([&] { return windowTitled(road.Host.Display(), kConsentTitle).Rect.isEmpty(); }, kStepMs);
}


// Every read of the settings table as a whole fails, while a setting read or written by its key
// still works (the program signs in as before): the table becomes a view of its rows with one
// row more that fails whenever a read comes past it, which only a read beside the key's index does.
bool breakReadsOfTheWholeSettingsTable(TDBUser& db) {
  const char* sql =
      "ALTER TABLE Configs RENAME TO ConfigsKept;"
      "CREATE INDEX ConfigsKept_Key ON ConfigsKept (Key);"
      "INSERT INTO ConfigsKept (Key, SValue, NValue) VALUES ('~unreadable', '-9223372036854775808', 0);"
      "CREATE VIEW Configs AS SELECT Key, SValue, NValue FROM ConfigsKept"
      "  WHERE abs(CASE WHEN Key = '~unreadable' THEN CAST(SValue AS INTEGER) ELSE 0 END) >= 0;"
      "CREATE TRIGGER ConfigsInsert INSTEAD OF INSERT ON Configs BEGIN"
      "  INSERT INTO ConfigsKept (Key, SValue, NValue) VALUES (NEW.Key, NEW.SValue, NEW.NValue); END;"
      "CREATE TRIGGER ConfigsUpdate INSTEAD OF UPDATE ON Configs BEGIN"
      "  UPDATE ConfigsKept SET SValue = NEW.SValue, NValue = NEW.NValue WHERE Key = OLD.Key; END;"
      "CREATE TRIGGER ConfigsDelete INSTEAD OF DELETE ON Configs BEGIN"
      "  DELETE FROM ConfigsKept WHERE Key = OLD.Key; END;";
  char* error = nullptr;
  const bool ok = sqlite3_exec(db.dbRemote, sql, nullptr, nullptr, &error) == SQLITE_OK;
  if (!ok) std::cerr << "cannot break the settings table: " << (error ? error : "?") << std::endl;
  sqlite3_free(error);
  return ok;
}

// The host's person allows; a wrong password fails while no pipe bridge runs beside the host
// (none in its program folder) to show the notice: the host runs on, still controlled.
TEST(RoadElevation, TheHostsPersonDecidesAWrongPasswordFailsTheRightOneElevates) {
  Road road;
  ASSERT_TRUE(hostOfAPersonAndPolkitAsksAnAdministrator(road));
  road.Host.LeaveOut = {QStringLiteral("CorvanePipeBridge")};
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(hostWithoutBridgeCameToFront(road)) << road.Host.Log().right(3000).toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  const QString folder = road.Host.Root + QStringLiteral("/program");
  const auto hostSince = [&](qsizetype mark) { return road.Host.Log().mid(mark); };

  // The host's person says No: nothing more happens.
  qsizetype mark = road.Host.Log().size();
  ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"))) << windowsOf(road);
  ASSERT_TRUE(consent(road, false)) << hostSince(mark).toStdString();
  ASSERT_TRUE(road.Wait([&] { return hostSince(mark).contains(QStringLiteral("self-elevate not allowed by the user")); },
                        kStepMs))
      << hostSince(mark).toStdString();
  EXPECT_FALSE(hostSince(mark).contains(QStringLiteral("PF_RunProcessAsUser")));
  EXPECT_EQ(elevatedCopy(folder), 0);

  // A wrong password: the host says so and runs on, still controlled; its notice had no bridge.
  mark = road.Host.Log().size();
  ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Wrongpass7")));
  ASSERT_TRUE(consent(road, true)) << hostSince(mark).toStdString();
  ASSERT_TRUE(road.Wait([&] {
    return hostSince(mark).contains(QStringLiteral("Elevation failed: GC_MSG_ELEVATE Wrong Credential "));
  }, kStepMs)) << hostSince(mark).toStdString();
  EXPECT_TRUE(hostSince(mark).contains(QStringLiteral("[GF_ShowTrayIconBalloon] - GV_PipeBridgeStarted false")));
  EXPECT_EQ(elevatedCopy(folder), 0);
  stillControlled(road);

  // The right one, asked once more of the same host: the root copy comes up and the first host
  // leaves and ends, on its own.
  mark = road.Host.Log().size();
  ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Rightpass7")));
  ASSERT_TRUE(consent(road, true)) << hostSince(mark).toStdString() << road.Host.AllLogs().right(3000).toStdString();
  EXPECT_FALSE(road.Host.AllLogs().contains(QStringLiteral("fatal signal"))) << road.Host.AllLogs().right(4000).toStdString();
  ASSERT_TRUE(road.Wait([&] { return hostSince(mark).contains(QStringLiteral("GC_MSG_ELEVATE OK ")); }, kStepMs))
      << hostSince(mark).toStdString();
  // The supporter's viewer says at once that the host's program restarts (it waits a while
  // before it asks for the host again), rather than leaving "Connected" over a still picture.
  const QString restarting = QStringLiteral("[DesktopViewer] status shown: Disconnected by the remote client because the "
                                            "program is restarting. Waiting for reconnection...");
  EXPECT_TRUE(road.Wait([&] { return road.Supporter.AllLogs().contains(restarting); }, 10000)) << windowsOf(road);
  qint64 pid = 0;
  ASSERT_TRUE(road.Wait([&] { return (pid = elevatedCopy(folder)) != 0; }, kStepMs));
  EXPECT_TRUE(road.Wait([&] { return !road.Host.Program->running(); }, kStepMs)) << hostSince(mark).toStdString();
  EXPECT_EQ(road.Host.Program->process_.exitCode(), 0);
  EXPECT_TRUE(hostSince(mark).contains(QStringLiteral("[DisconnectFromGateway]: toRestart done")));
  EXPECT_FALSE(road.Host.AllLogs().contains(QStringLiteral("fatal signal")));
  // The root copy runs on root's own machine root with the host's ID.
  EXPECT_TRUE(road.Wait([&] {
    return programLog(road.Host.Person->AdminRoot)
        .contains(QStringLiteral("[GF_TakeElevationHandOver] ID ") + QString(road.Host.Id).remove(QLatin1Char(' ')));
  }, kStepMs)) << programLog(road.Host.Person->AdminRoot).toStdString();
  ::kill(pid_t(pid), SIGKILL);
  corvane::platform::waitForProcessesToExit({pid}, 10000);
}

// "Require confirmation to elevate" off (an unattended computer): the controller's credentials
// alone decide, without a question; a wrong password is refused all the same.
TEST(RoadElevation, WithoutConfirmationTheCredentialsAloneDecide) {
  Road road;
  ASSERT_TRUE(hostOfAPersonAndPolkitAsksAnAdministrator(road));
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToElevate"), QStringLiteral("0"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  const QString folder = road.Host.Root + QStringLiteral("/program");
  const auto hostSince = [&](qsizetype mark) { return road.Host.Log().mid(mark); };
  const QString unasked = QStringLiteral("self-elevate without confirmation: not required by the settings");

  // The host's pipe bridge ends just before the request (the host starts it again in its own time).
  const qint64 bridge = bridgeOf(road.Host.Root + QStringLiteral("/program"));
  ASSERT_NE(bridge, 0);
  ::kill(pid_t(bridge), SIGKILL);
  ASSERT_TRUE(corvane::platform::waitForProcessesToExit({bridge}, 10000));
  qsizetype mark = road.Host.Log().size();
  ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Wrongpass7"))) << windowsOf(road);
  ASSERT_TRUE(road.Wait([&] {
    return hostSince(mark).contains(QStringLiteral("Elevation failed: GC_MSG_ELEVATE Wrong Credential "));
  }, kStepMs)) << hostSince(mark).toStdString();
  EXPECT_TRUE(hostSince(mark).contains(unasked));
  EXPECT_EQ(elevatedCopy(folder), 0);
  stillControlled(road);

  mark = road.Host.Log().size();
  ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Rightpass7")));
  ASSERT_TRUE(road.Wait([&] { return hostSince(mark).contains(QStringLiteral("GC_MSG_ELEVATE OK ")); }, kStepMs))
      << hostSince(mark).toStdString();
  EXPECT_TRUE(hostSince(mark).contains(unasked));
  qint64 pid = 0;
  ASSERT_TRUE(road.Wait([&] { return (pid = elevatedCopy(folder)) != 0; }, kStepMs));
  EXPECT_TRUE(road.Wait([&] { return !road.Host.Program->running(); }, kStepMs)) << hostSince(mark).toStdString();
  // No question was ever shown.
  EXPECT_EQ(road.Host.LogCount(GuardedQuestion::Line(kConsentTitle, QStringLiteral("shown, "))), 0);
  EXPECT_FALSE(road.Host.LogHas(QStringLiteral("self-elevate not allowed by the user")));
  ::kill(pid_t(pid), SIGKILL);
  corvane::platform::waitForProcessesToExit({pid}, 10000);
}

// "Require confirmation to elevate" off: two requests, the second while polkit still holds its
// answer to the first one's pkexec, bring one elevation. The second is refused at once (the host
// serves its messages while it waits) and says so in its log; the first then goes on alone.
TEST(RoadElevation, WithoutConfirmationARequestWhileOneRunsIsRefusedAtOnce) {
  Road road;
  ASSERT_TRUE(hostOfAPersonAndPolkitAsksAnAdministrator(road));
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToElevate"), QStringLiteral("0"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  const QString folder = road.Host.Root + QStringLiteral("/program");
  const qsizetype mark = road.Host.Log().size();
  const auto hostSince = [&] { return road.Host.Log().mid(mark); };
  const QString refused = QStringLiteral("self-elevate refused: another elevation is under way");
  const QString failed = QStringLiteral("Elevation failed: GC_MSG_ELEVATE Wrong Credential ");
  const int checksBefore = polkitChecks();

  HeldPolkitAnswers held;
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Wrongpass7"))) << windowsOf(road);
  ASSERT_TRUE(road.Wait([&] { return heldPolkitAnswers() == 1; }, kStepMs)) << hostSince().toStdString();
  ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Wrongpass7"))) << windowsOf(road);
  EXPECT_TRUE(road.Wait([&] { return hostSince().contains(refused); }, kStepMs)) << hostSince().toStdString();
  ASSERT_TRUE(held.Release());

  ASSERT_TRUE(road.Wait([&] { return hostSince().contains(failed); }, kStepMs)) << hostSince().toStdString();
  stillControlled(road);
  EXPECT_EQ(hostSince().count(failed), 1) << hostSince().toStdString();
  EXPECT_EQ(hostSince().count(refused), 1) << hostSince().toStdString();
  EXPECT_EQ(polkitChecks() - checksBefore, 1);
  EXPECT_EQ(elevatedCopy(folder), 0);
}

// The program cannot read its security settings: it takes the closed reading (approval, viewing
// only), and a controller's request to elevate with an administrator's right credentials is asked
// of the host's person all the same. The person's No stops it.
TEST(RoadElevation, UnreadableSettingsAskThePersonBeforeTheCredentialsDecide) {
  Road road;
  ASSERT_TRUE(hostOfAPersonAndPolkitAsksAnAdministrator(road));
  bool broken = false;
  road.Host.ChangeUserDatabase([&](TDBUser& db) { broken = breakReadsOfTheWholeSettingsTable(db); });
  ASSERT_TRUE(broken);
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString() << road.Host.Log().right(3000).toStdString();
  ASSERT_TRUE(road.Host.LogHas(QStringLiteral("[LoadSecurityOptions] user database not readable")))
      << road.Host.Log().right(3000).toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(true)) << road.Failure.toStdString();
  const QString folder = road.Host.Root + QStringLiteral("/program");
  const qsizetype mark = road.Host.Log().size();
  const auto hostSince = [&] { return road.Host.Log().mid(mark); };
  const QString unasked = QStringLiteral("self-elevate without confirmation");

  ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"))) << windowsOf(road);
  ASSERT_TRUE(road.Wait([&] {
    return !windowTitled(road.Host.Display(), kConsentTitle).Rect.isEmpty() || hostSince().contains(unasked);
  }, kStepMs)) << hostSince().toStdString();
  EXPECT_FALSE(hostSince().contains(unasked)) << hostSince().toStdString();
  ASSERT_TRUE(consent(road, false)) << hostSince().toStdString();
  ASSERT_TRUE(road.Wait([&] { return hostSince().contains(QStringLiteral("self-elevate not allowed by the user")); },
                        kStepMs))
      << hostSince().toStdString();
  EXPECT_FALSE(hostSince().contains(QStringLiteral("PF_RunProcessAsUser")));
  EXPECT_EQ(elevatedCopy(folder), 0);
  EXPECT_TRUE(road.Host.Program->running());
}

// The root copy is the computer of the person's program: it signs in with the ID handed over
// on its standard input, and root's own stored ID, GUIDs and passwords stay as they were.
TEST(RoadElevation, TheRootCopySignsInWithTheHandedOverIdAndLeavesRootsOwnIdentityAsItWas) {
  Road road;
  ASSERT_TRUE(hostOfAPersonAndPolkitAsksAnAdministrator(road));
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToElevate"), QStringLiteral("0"));
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  const QString folder = road.Host.Root + QStringLiteral("/program");
  const QString adminRoot = road.Host.Person->AdminRoot;
  // Root has an identity and a host password of its own.
  QString before;
  onRootsMachineRoot(road, adminRoot, [&] {
    GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("987654321"), 987654321);
    GV_SystemDB->SetConfigValue(QStringLiteral("guid_remote"), QStringLiteral("roots-own-guid"), 987654321);
    GV_SystemDB->SetConfigValue(QStringLiteral("Device_GUID"), QStringLiteral("roots-own-device"), 0);
    GV_SystemDB->SetConfigValue(QStringLiteral("HP"), QStringLiteral("roots-stored-password"), 0);
    before = identityRows();
  });
  ASSERT_TRUE(before.contains(QStringLiteral("ID=987654321/"))) << before.toStdString();
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();

  ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Rightpass7")));
  qint64 pid = 0;
  ASSERT_TRUE(road.Wait([&] { return (pid = elevatedCopy(folder)) != 0; }, kStepMs)) << road.Host.Log().right(3000).toStdString();
  const QString connected = QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1: %1").arg(road.svc.port);
  EXPECT_TRUE(road.Wait([&] {
    const QString log = programLog(adminRoot);
    return log.contains(connected) && !shownId(log).isEmpty();
  }, kStartMs)) << programLog(adminRoot).right(4000).toStdString();
  EXPECT_EQ(shownId(programLog(adminRoot)).toStdString(), QString(road.Host.Id).remove(QLatin1Char(' ')).toStdString());
  QString after;
  onRootsMachineRoot(road, adminRoot, [&] { after = identityRows(); });
  EXPECT_EQ(after.toStdString(), before.toStdString());
  ::kill(pid_t(pid), SIGKILL);
  corvane::platform::waitForProcessesToExit({pid}, 10000);
}

// A controller asks for one elevation after another of a host that runs as root already (each
// restart then starts the copy itself, on the same machine root): each leaves exactly one
// program, the new copy, which ended the one that asked without a question to anyone, signed
// in with the same ID; the controller connects to it and sees the screen.
TEST(RoadElevation, ElevationsInARowEachLeaveOneSignedInProgramWithTheSameId) {
  ASSERT_EQ(::geteuid(), 0u) << "runs through private-system-bus and test-accounts, as root";
  Road road;
  // Nobody is asked, and root checks the credentials with the test's PAM service.
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToElevate"), QStringLiteral("0"));
  road.Host.ChangeUserDatabase([](TDBUser&) {
    corvane::platform::registry::writeString(corvane::platform::RegHive::LocalMachine,
                                             QStringLiteral("\\SOFTWARE\\CorvaneRemote\\Elevation"),
                                             QStringLiteral("PamService"), QStringLiteral("corvane-remote-test"));
  });
  ASSERT_TRUE(road.Start()) << road.Failure.toStdString();
  const QString folder = road.Host.Root + QStringLiteral("/program");
  ASSERT_TRUE(road.ShowPattern());
  ASSERT_TRUE(road.ConnectAndSee(false)) << road.Failure.toStdString();
  const QString connected = QStringLiteral("[TPrimaryForm.ShowStateLine] status shown: Connected to 127.0.0.1: %1").arg(road.svc.port);
  qint64 asking = road.Host.Program->process_.processId();
  constexpr int kElevations = 10;
  for (int n = 1; n <= kElevations; ++n) {
    SCOPED_TRACE(testing::Message() << "elevation " << n);
    const qsizetype mark = road.Host.Log().size();
    const auto since = [&] { return road.Host.Log().mid(mark); };
    ASSERT_TRUE(askElevation(road, QStringLiteral("corvadmin"), QStringLiteral("Rightpass7"))) << windowsOf(road);
    // One program only, a new one, signed in with the same ID.
    qint64 copy = 0;
    ASSERT_TRUE(road.Wait([&] {
      const QList<qint64> running = runningCopies(folder);
      copy = running.value(0);
      return running.size() == 1 && copy != asking && since().contains(connected) && shownId(since()) == road.Host.Id;
    }, kStepMs)) << "running: " << runningCopies(folder).size() << "\n" << since().right(5000).toStdString();
    EXPECT_FALSE(since().contains(QStringLiteral("There are other instances"))) << since().right(5000).toStdString();
    EXPECT_TRUE(since().contains(QStringLiteral("[GF_EndInstanceToKill] %1 ended").arg(asking))) << since().right(5000).toStdString();
    // The controller connects to it again and sees its screen (the pattern above the new window).
    const qsizetype supporterMark = road.Supporter.Log().size();
    ASSERT_TRUE(road.CloseViewer());
    ASSERT_TRUE(road.Wait([&] {
      return road.Supporter.Log().mid(supporterMark).contains(QStringLiteral("[TPrimaryForm.RemovePipeViewer] ") + road.Host.Id);
    }, 60000));
    ASSERT_TRUE(road.ShowPattern());
    road.Connect();
    EXPECT_TRUE(road.Wait([&] {
      return since().contains(QStringLiteral("[TPrimaryForm.RTCDesktopControlAddControl] Synchronize AddControlsToVisibleList"));
    }, kStepMs)) << since().right(3000).toStdString() << "\nsupporter:\n"
                 << road.Supporter.Log().mid(supporterMark).right(3000).toStdString();
    ASSERT_TRUE(road.WaitForPatternInViewer()) << windowsOf(road);
    asking = copy;
  }
  ::kill(pid_t(asking), SIGKILL);
  corvane::platform::waitForProcessesToExit({asking}, 10000);
}

}  // namespace
