// Turning unattended access on and off: the decisions of the window's service operations,
// step by step, on the service table of a test root. Questions, prompts, elevation and the
// restart are recorded; the service table, the program folder and the marker files are real.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include "CloudTestSupport.h"
#include "LocalPipe.h"
#include "ServiceTestSupport.h"
#include "MachineRoot.h"
#include "Services.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_ProgramState.h"
#include "UN_ServiceControl.h"
#include "UN_ServiceFlow.h"
#include "UN_ServicePipe.h"

namespace pf = corvane::platform;

namespace {

// A file that is missing or cannot be opened reads as empty, so a comparison with the expected
// content fails instead of stopping the test.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the user answers and what the system does; everything asked is recorded.
struct Script {
  // The install cases fill this struct by position, so the order of the fields matters: {true,
  // "abcd", true} agrees to set a password, types abcd and confirms, and leaves the rest at the
  // defaults.
  bool passwordQuestion = false;
  // Empty stands for a cancelled prompt.
  QString typedPassword;
  // The answer to each question that Ask does not recognise by its first words.
  bool confirm = false;
  bool elevated = true;
  bool adminQuestion = false;
  bool startedByService = false;
  bool multiUser = false;
};

// Runs the real TServiceFlow against a scripted person and system. A test fills a Script, wraps it
// in ScriptedHooks and calls the flow; what the flow asked or ordered is then read from calls and
// switchState, and the outcome from the service table and the files.
class ServiceFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString root = QString::fromLocal8Bit(qgetenv("CORVANE_ROOT"));
    // The folder the service runs from is kept apart from home/bin, where the program lies now, so
    // an install has to copy the file and the test can see that it did.
    GV_ProgramFilesPath = root + QStringLiteral("/opt/CorvaneRemote/");
    GV_ProgramDataPath = root + QStringLiteral("/data/");
    QDir().mkpath(GV_ProgramDataPath);
    QDir().mkpath(root + QStringLiteral("/home/bin"));
    GV_AppExeName = QStringLiteral("CorvaneRemote");
    GV_AppFileName = root + QStringLiteral("/home/bin/CorvaneRemote");
    QFile f(GV_AppFileName);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("the program");
    f.close();
    // A fixed number that the tests look for again, in killbill.ini after an install and in the
    // CLOSEAREMOTE line sent to the service.
    GV_OwnPid = 4321;
    // These flags are global to the process, so each test sets them anew rather than take what an
    // earlier one left.
    GV_MultiUser = false;
    GV_bAppTerminating = false;
    GV_bIsRebranded = false;
  }
  // Stops the service before removing it, since some tests leave one running. It does nothing to
  // the table when no service is installed, so tests may also call it between their cases, and the
  // framework's own call afterwards does no harm.
  void TearDown() override {
    if (pf::services::isInstalled(TServiceFlow::ServiceName)) {
      pf::services::stop(TServiceFlow::ServiceName, 5000);
      pf::services::remove(TServiceFlow::ServiceName);
    }
    GV_bAppTerminating = false;
  }

  // The script's answers; everything asked is recorded in the fixture.
  class ScriptedHooks : public TServiceFlowHooks {
   public:
    // The script is copied, so it must be complete before the hooks are made; later changes to it
    // have no effect. The fixture is held by reference, so elevatedError and elevatedCopy are read
    // at the moment of the call.
    ScriptedHooks(ServiceFlow& F, const Script& S) : f(F), s(S) {}
    // Tells the questions apart by their opening words and checks how long each may stand before
    // it closes by itself. A question with a new wording falls through to the last branch: it is
    // answered with confirm and must have the 10000 limit.
    bool Ask(const QString& title, const QString& text, int autoClose) override {
      f.calls << QStringLiteral("ask ") + text.left(20);
      EXPECT_FALSE(title.isEmpty());
      if (text.startsWith(QStringLiteral("A password must be set"))) {
        EXPECT_EQ(autoClose, 10000);
        return s.passwordQuestion;
      }
      if (text.startsWith(QStringLiteral("The program does not have sufficient"))) {
        // This question has to wait for the person: 0 is expected here, where the others are given
        // 10000.
        EXPECT_EQ(autoClose, 0);
        return s.adminQuestion;
      }
      EXPECT_EQ(autoClose, 10000);
      return s.confirm;
    }
    QString AskPassword() override {
      f.calls << QStringLiteral("password prompt");
      return s.typedPassword;
    }
    // The text follows a prefix of five characters, which the removal test cuts off again with
    // mid(5).
    void Warn(const QString&, const QString& text) override { f.calls << QStringLiteral("warn ") + text; }
    void SetSwitch(bool on) override { f.switchState = on ? 1 : 0; }
    bool IsElevated() override { return s.elevated; }
    // Starts nothing. It records the command line and each handed-over value as an entry of its
    // own, then plays the elevated copy's part by calling elevatedCopy, but only when the start is
    // to succeed.
    uint32_t RunElevated(const QString& program, const QStringList& args, const QMap<QString, QString>& handOver,
                         qint64& pid) override {
      f.calls << QStringLiteral("elevated ") + program + QLatin1Char(' ') + args.join(QLatin1Char(' '));
      for (auto it = handOver.cbegin(); it != handOver.cend(); ++it) f.calls << QStringLiteral("hand over ") + it.key() + QLatin1Char('=') + it.value();
      pid = 0;
      // The copy's work is done before this returns, so WaitForEnd and WaitForExitCode can report
      // a finished process at once.
      if (f.elevatedError == 0 && f.elevatedCopy) f.elevatedCopy(args);
      return f.elevatedError;
    }
    bool WaitForEnd(qint64, int) override { return true; }
    void CloseOtherCopies() override { f.calls << QStringLiteral("close copies"); }
    void DisconnectFromGateway(CT_TReasonsToDisconnect) override { f.calls << QStringLiteral("disconnect"); }
    void ClosePipeBridge() override { f.calls << QStringLiteral("close bridge"); }
    void Restart() override { f.calls << QStringLiteral("restart"); }
    void AppTerminate() override { f.calls << QStringLiteral("terminate"); }
    void Busy(bool) override {}
    // Only recorded: the install cases get a real entry in the service table, but this hook runs
    // no service program.
    bool StartService() override {
      f.calls << QStringLiteral("start service");
      return true;
    }
    int WaitForExitCode(qint64, int) override { return 0; }
    void SleepProcessingMessages(int) override {}
    bool MultiUser() override { return s.multiUser; }
    bool StartedByService() override { return s.startedByService; }
    // The real pipe client, owned by the fixture, so the flow's messages can reach a FakeService
    // that a test has listening.
    CPipeToService* Pipe() override { return f.pipe_.get(); }

   private:
    ServiceFlow& f;
    Script s;
  };

  bool installed() const { return pf::services::isInstalled(TServiceFlow::ServiceName); }
  // A failed ASSERT leaves only this helper, not the test that called it; the test goes on without
  // the service.
  void installStoppedService() {
    ASSERT_TRUE(ServiceInstall(QStringLiteral("/bin/true"), TServiceFlow::ServiceName, TServiceFlow::DisplayName,
                               QString(), QString(), false));
  }
  // A service whose program runs until it is stopped.
  void installRunningService() {
    const QString script = GV_ProgramDataPath + QStringLiteral("service.sh");
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // With exec the shell becomes sleep itself, so stopping the service's process leaves no child
    // behind.
    f.write("#!/bin/sh\nexec sleep 120\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(ServiceInstall(script, TServiceFlow::ServiceName, TServiceFlow::DisplayName, QString(), QString(), false));
    // This starts the service for real, unlike the StartService hook, which only records.
    ASSERT_TRUE(ServiceStart(QString(), TServiceFlow::ServiceName));
  }

  corvane::test::cloud::DatabasesFixture dbs_;
  std::unique_ptr<CPipeToService> pipe_ = std::make_unique<CPipeToService>();
  // One entry per event, in the order they came. The tests mostly use contains, which compares
  // whole entries, so a changed wording in a hook must be changed in the tests too.
  QStringList calls;
  int switchState = -1;  // -1: never set
  // The elevated start's error, and what the elevated copy does with its arguments (it has
  // ended when the start returns).
  uint32_t elevatedError = 0;
  std::function<void(const QStringList&)> elevatedCopy;
};

}  // namespace

// Each case starts with the service absent and checks the result, the table and the switch
// together. For "password typed" no password is stored, the person agrees to set one, types abcd
// and confirms; elevated is true by default, so the service is installed and the switch is left
// alone at -1. A refusal with no caller named turns the switch to 0, while one with MULTIUSER as
// the caller does not touch it.
TEST_F(ServiceFlow, InstallDecisions) {
  struct Case {
    const char* name;
    bool passwordSet;
    Script script;
    bool askUser;
    QString caller;
    bool result, installedAfter;
    int switchAfter;
  } cases[] = {
      {"no password, question declined", false, {}, true, QString(), false, false, 0},
      {"no password, declined from the multi-user switch", false, {}, false, QStringLiteral("MULTIUSER"), false, false, -1},
      {"no password, prompt cancelled", false, {true, QString()}, true, QString(), false, false, 0},
      {"password typed", false, {true, QStringLiteral("abcd"), true}, true, QString(), true, true, -1},
      {"restart not confirmed", true, {false, QString(), false}, true, QString(), false, false, 0},
      {"not elevated, admin question declined", true, {false, QString(), true, false, false}, true, QString(), false, false, 0},
      {"not elevated, elevated copy started", true, {false, QString(), true, false, true}, true, QString(), false, false, 0},
      {"elevated, without asking", true, {}, false, QStringLiteral("MULTIUSER"), true, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so what the last one recorded has to go first.
    calls.clear();
    switchState = -1;
    // Emptying HP takes away the password an earlier case stored or typed; the next line puts one
    // back only where the case wants it.
    GV_SystemDB->SetConfigValue(QStringLiteral("HP"), QString(), 0);
    if (c.passwordSet) GF_SaveHostPassword(QStringLiteral("secret1"), true);
    QFile::remove(GF_CorvaneServiceBinaryPath());
    ScriptedHooks hooks(*this, c.script);
    TServiceFlow flow(hooks);
    EXPECT_EQ(flow.InstallaAvviaServizio(c.askUser, c.caller), c.result) << calls.join(QLatin1String(" | ")).toStdString();
    EXPECT_EQ(installed(), c.installedAfter);
    EXPECT_EQ(switchState, c.switchAfter);
    if (c.script.elevated == false && c.script.adminQuestion) {
      // The elevated copy takes the password and the control values of its own program folder
      // from the hand-over: none on its command line.
      const QString expected = QStringLiteral("elevated ") + GV_AppFileName + QStringLiteral(" -INSTALLSERVICE * * *");
      EXPECT_TRUE(calls.contains(expected)) << calls.join(QLatin1String(" | ")).toStdString();
      const QString folder = GF_ProgramFilesPathOf(pf::elevatedMachineRoot());
      EXPECT_TRUE(calls.contains(QStringLiteral("hand over CONSOLE=") + GF_ConsoleControlDigest(folder)));
      EXPECT_TRUE(calls.contains(QStringLiteral("hand over INSTALLER=") + GF_InstallerControlDigest(folder)));
      // This copy installs nothing itself: it hands the work over and ends, which is why the case
      // expects false and no service. No elevatedCopy is set here, so the hand-over has no effect
      // on the table.
      EXPECT_TRUE(calls.contains(QStringLiteral("terminate")));
    }
    if (c.installedAfter) {
      // The path is kept in the table with quotation marks around it.
      EXPECT_EQ(pf::services::binaryPath(TServiceFlow::ServiceName),
                QLatin1Char('"') + GV_ProgramFilesPath + GV_AppExeName + QLatin1Char('"'));
      // The program runs from its own folder: copied there before the service was made.
      EXPECT_EQ(readAll(GV_ProgramFilesPath + GV_AppExeName), QByteArray("the program"));
      // The running program leaves its own process id under the name killbill.ini, the file from
      // which the service learns which installing window to close.
      EXPECT_EQ(readAll(GV_ProgramDataPath + QStringLiteral("killbill.ini")).trimmed(), QByteArray("4321"));
      EXPECT_TRUE(calls.contains(QStringLiteral("start service")));
      EXPECT_TRUE(calls.contains(QStringLiteral("close bridge")));
      EXPECT_TRUE(calls.contains(QStringLiteral("close copies")));
      EXPECT_TRUE(GV_bAppTerminating.load());
      EXPECT_TRUE(GF_IsHostPasswordSet());
      // The next case expects to begin without a service, and with the terminating flag that this
      // install set cleared again.
      ASSERT_TRUE(ServiceUninstall(TServiceFlow::ServiceName));
      GV_bAppTerminating = false;
    } else {
      EXPECT_FALSE(calls.contains(QStringLiteral("start service")));
    }
  }
}

// Here the call to turn on ends as a removal: it returns false, the old service is gone, no new
// one is started, and the program restarts.
TEST_F(ServiceFlow, TurningOnWhileInstalledRemovesFirstAndRestarts) {
  GF_SaveHostPassword(QStringLiteral("secret1"), true);
  installStoppedService();
  Script s;
  s.confirm = true;
  ScriptedHooks hooks(*this, s);
  TServiceFlow flow(hooks);
  EXPECT_FALSE(flow.InstallaAvviaServizio(true, QString()));
  EXPECT_FALSE(installed());
  EXPECT_TRUE(calls.contains(QStringLiteral("restart")));
  EXPECT_FALSE(calls.contains(QStringLiteral("start service")));
  EXPECT_EQ(switchState, 0);  // refreshed after the removal
}

// The program that the service itself started leaves the service in place, and the switch is set
// back to 1 to match the table.
TEST_F(ServiceFlow, ServiceProgramDeclinesRemoval) {
  installStoppedService();
  Script s;
  s.startedByService = true;
  ScriptedHooks hooks(*this, s);
  TServiceFlow flow(hooks);
  EXPECT_FALSE(flow.StoppaDisinstallaServizio(true));
  EXPECT_TRUE(installed());
  EXPECT_EQ(switchState, 1);
  EXPECT_FALSE(calls.contains(QStringLiteral("restart")));
}

TEST_F(ServiceFlow, RemovalOfARunningServiceInMultiUserMode) {
  installRunningService();
  ScriptedHooks plain(*this, {});
  // The return value tells more than the switch: 2 for a running service, 1 for an installed one
  // that is stopped, 0 for none.
  EXPECT_EQ(TServiceFlow(plain).RefreshServiceSwitch(), 2);
  // The service is asked to close the instances first and answers at once.
  corvane::test::FakeService service(QStringLiteral("{\"command\":\"ACTDONE\"}"));
  // An empty file is enough, since the test only checks that the removal deletes it.
  QFile rebr(GV_ProgramDataPath + QStringLiteral("rebrname.ini"));
  ASSERT_TRUE(rebr.open(QIODevice::WriteOnly));
  rebr.close();
  Script s;
  s.multiUser = true;
  ScriptedHooks hooks(*this, s);
  TServiceFlow flow(hooks);
  EXPECT_TRUE(flow.StoppaDisinstallaServizio(false));
  EXPECT_FALSE(installed());
  EXPECT_EQ(switchState, 0);
  EXPECT_TRUE(calls.contains(QStringLiteral("restart")));
  EXPECT_TRUE(calls.contains(QStringLiteral("disconnect")));
  EXPECT_FALSE(QFile::exists(GV_ProgramDataPath + QStringLiteral("rebrname.ini")));
  // Comparing the whole list also proves that nothing else was sent: one line, carrying GV_OwnPid
  // as the pid.
  EXPECT_EQ(service.lines(), QStringList{QStringLiteral("{\"command\":\"CLOSEAREMOTE\",\"pid\":\"4321\"}")});
}

// No service is installed, so the removal has nothing to remove. The call still returns true and
// the program restarts; ask decides only whether the failure is shown. confirm is true so that a
// question cannot stop the asked pass.
TEST_F(ServiceFlow, RemovalFailuresAreShownOnlyWhenAskedAndTheProgramRestartsAnyway) {
  for (bool ask : {true, false}) {
    SCOPED_TRACE(ask);
    calls.clear();
    Script s;
    s.confirm = true;
    ScriptedHooks hooks(*this, s);
    TServiceFlow flow(hooks);
    EXPECT_TRUE(flow.StoppaDisinstallaServizio(ask));
    const bool warned = std::any_of(calls.begin(), calls.end(), [](const QString& c) { return c.startsWith(QStringLiteral("warn ")); });
    EXPECT_EQ(warned, ask);
    EXPECT_TRUE(calls.contains(QStringLiteral("restart")));
  }
}

// Without root the removal is ordered from a copy run as root with the control values of root's
// program folder; this copy waits for it and reads the table. A copy that cannot be started
// changes nothing: the switch shows the service again and nothing restarts.
TEST_F(ServiceFlow, RemovalWithoutRootGoesThroughTheAdministratorsCopy) {
  // Plays an elevated copy that does its job: the service really leaves the table before
  // RunElevated returns.
  const auto removes = [](const QStringList&) { ServiceUninstall(TServiceFlow::ServiceName); };
  const QString removal = QStringLiteral("elevated ") + GV_AppFileName + QStringLiteral(" -UNINSTALLSERVICE * *");
  // The return value and the restart go together, but neither means the service is gone. In "left
  // in place" the copy starts without error and removes nothing, so the call returns true and
  // restarts while the switch stays at 1. Only a failed start, error 5 here, gives false and no
  // restart.
  struct Case {
    const char* name;
    uint32_t error;
    std::function<void(const QStringList&)> copy;
    bool removed, restarted;
    const char* warning;  // shown to a person who asked; none when empty
  } const cases[] = {
      {"removed", 0, removes, true, true, ""},
      {"not started", 5, nullptr, false, false, "Errore nell`esecuzione del processo con privilegi di amministratore: 5 "},
      {"left in place", 0, [](const QStringList&) {}, false, true, "CorvaneService is still installed"},
  };
  for (const Case& c : cases) {
    for (bool ask : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (ask ? " asked" : " not asked"));
      // Each pass needs a service of its own, because the one before was removed by the copy or by
      // TearDown.
      installRunningService();
      calls.clear();
      switchState = -1;
      Script s;
      s.elevated = false;
      elevatedError = c.error;
      elevatedCopy = c.copy;
      ScriptedHooks hooks(*this, s);
      EXPECT_EQ(TServiceFlow(hooks).StoppaDisinstallaServizio(ask), c.restarted);
      EXPECT_TRUE(calls.contains(removal)) << calls.join(QLatin1Char('\n')).toStdString();
      const QString folder = GF_ProgramFilesPathOf(pf::elevatedMachineRoot());
      EXPECT_TRUE(calls.contains(QStringLiteral("hand over INSTALLER=") + GF_InstallerControlDigest(folder)));
      EXPECT_EQ(installed(), !c.removed);
      EXPECT_EQ(switchState, c.removed ? 0 : 1);
      EXPECT_EQ(calls.contains(QStringLiteral("restart")), c.restarted);
      QStringList warnings;
      for (const QString& call : calls)
        if (call.startsWith(QStringLiteral("warn "))) warnings << call.mid(5);
      if (ask && *c.warning) {
        // Exactly one warning, compared by its beginning only. The 5 in the "not started" text is
        // that case's error, so the number has to reach the person.
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_TRUE(warnings.first().startsWith(QString::fromUtf8(c.warning))) << warnings.first().toStdString();
      } else {
        // Not asked, the same failures pass in silence; a successful removal warns in neither
        // pass.
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
      }
      // Two of the three cases leave the service running, and the next pass could not start from a
      // fresh install without this.
      TearDown();
    }
  }
}

// An installed service counts as on even while it is stopped: the switch goes from 0 to 1 with no
// start.
TEST_F(ServiceFlow, SwitchFollowsTheServiceTable) {
  ScriptedHooks hooks(*this, {});
  TServiceFlow flow(hooks);
  EXPECT_EQ(flow.RefreshServiceSwitch(), 0);
  EXPECT_EQ(switchState, 0);
  installStoppedService();
  EXPECT_EQ(flow.RefreshServiceSwitch(), 1);
  EXPECT_EQ(switchState, 1);
}

TEST_F(ServiceFlow, ElevatedInstallTakesTheStoredPasswordForAStar) {
  // Replaces the install's pauses with nothing, so the test does not have to sit through them.
  GF_ServiceInstallSleep() = [](int) {};
  GV_AppFileName = QStringLiteral("/bin/true");  // the service's program: ends at once
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored);
    // The pass with a password runs first, so without this the second would find kept-pw still
    // stored and install.
    GV_SystemDB->SetConfigValue(QStringLiteral("HP"), QString(), 0);
    if (stored) GF_SaveHostPassword(QStringLiteral("kept-pw"), true);
    // The star asks for the stored password, and the x fills the place of the other control value.
    // One value that matches, the installer's digest at the end, is enough for the install to go
    // ahead.
    GV_CommandLineArgs = {GV_AppFileName, QStringLiteral("-INSTALLSERVICE"), QStringLiteral("*"), QStringLiteral("x"),
                          GF_InstallerControlDigest()};
    GF_IstallCorvaneService();
    // With no password stored there is nothing for the star to stand for, and nothing is
    // installed.
    EXPECT_EQ(installed(), stored);
    if (stored) {
      // The star is not itself saved as the password: the stored one is unchanged after the
      // install.
      EXPECT_EQ(GF_GetHostPassword(false), QStringLiteral("kept-pw"));
    }
    if (installed()) {
      // Without this the second pass would see the first one's service and take it for an install
      // of its own.
      ASSERT_TRUE(ServiceUninstall(TServiceFlow::ServiceName));
    }
  }
}

// The copy run as root removes the running service only for a caller that knows a control value.
TEST_F(ServiceFlow, CommandLineRemovalNeedsAControlValue) {
  for (bool known : {false, true}) {
    SCOPED_TRACE(known);
    installRunningService();
    // In the first pass neither x nor y is a control value, so the call returns false and the
    // service stays. In the second the digest in the last place is enough, although x is still
    // wrong.
    GV_CommandLineArgs = {GV_AppFileName, QStringLiteral("-UNINSTALLSERVICE"), QStringLiteral("x"),
                          known ? GF_InstallerControlDigest() : QStringLiteral("y")};
    EXPECT_EQ(GF_DisinstallaCorvaneService(), known);
    EXPECT_EQ(installed(), !known);
    // The refused pass leaves its service running, which has to go before the next one is
    // installed.
    TearDown();
  }
}
