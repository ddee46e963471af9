// The switches that act at once: multi-user mode, automatic start and the beta channel,
// against a recording service pipe and against the emulated service table.
#include <gtest/gtest.h>

#include <QLabel>

#include "Services.h"
#include "SettingsTestSupport.h"
#include "UN_HostVars.h"

using namespace corvane::test;

namespace {

// One row of the multi-user table: the stored value and environment before the flip, the answer to
// queue, and what must be left behind afterwards. The initialisers are positional, so a field
// added or moved here shifts the meaning of each row.
struct MultiUserCase {
  const char* name;
  bool startOn;        // stored and shown before the flip
  bool multiUser;      // running with -MULTIUSER
  bool installed, running, accepts, remote;
  int answer;          // answer to the question (when one is asked)
  QString text;        // the first box shown
  const char* stored;  // "MultiUser" afterwards ("" absent)
  bool switchOn;
  QStringList trace;
};

}  // namespace

// Each row gets its own fixture, flips the real switch on the page once, and then compares four
// results: the ordered trace, the stored value, the switch position and the text of the box.
TEST(SettingsSwitches, MultiUserModeByServiceStateAndAnswer) {
  const QString restart =
      QStringLiteral("To activate multi-user mode it is necessary to restart Corvane Remote. Are you sure you want to proceed?");
  const QString unattended =
      QStringLiteral("To activate multi-user mode you must activate unattended access. Are you sure you want to proceed?");
  const QString deactivate = QStringLiteral(
      "To deactivate multi-user mode it is necessary to deactivate unattended access. Are you sure you want to proceed?");
  // The trace is compared in order. When the service accepts, the mode request comes first, then
  // leaving the gateway, closing the bridge and exiting with 0. When it refuses, the trace ends
  // after the request and both the store and the switch stay off. A stopped service takes the
  // install path with the unattended access question instead, and in a remote session the switch
  // goes back on with no service action.
  const MultiUserCase cases[] = {
      {"service ready and accepts", false, false, true, true, true, false, MU_mrOk, restart, "1",
       true,
       {QStringLiteral("service:mode:1"), QStringLiteral("gateway:leave:%1").arg(int(CT_TReasonsToDisconnect::toRestart)),
        QStringLiteral("bridge:close"), QStringLiteral("exit:0")}},
      {"service ready and refuses", false, false, true, true, false, false, MU_mrOk, restart, "0", false,
       {QStringLiteral("service:mode:1")}},
      {"service installed but stopped", false, false, true, false, true, false, MU_mrOk, unattended, "1", true,
       {QStringLiteral("service:install:0:MULTIUSER")}},
      {"activation declined", false, false, false, false, true, false, MU_mrAbort, unattended, "0", false, {}},
      {"off in a remote session", true, true, true, true, true, true, MU_mrOk,
       QStringLiteral("To deactivate multi-user you should run in a console session"), "1", true, {}},
      {"off in the console, yes", true, true, true, true, true, false, MU_mrOk, deactivate, "0", false,
       {QStringLiteral("service:remove:0")}},
      {"off in the console, no", true, true, true, true, true, false, MU_mrAbort, deactivate, "1", true, {}},
  };
  for (const MultiUserCase& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsFixture f;
    // The value is stored before the fill so that the page shows it. toggle() then flips away from
    // startOn: a row starting with "1" tests switching off, a row starting with "0" switching on.
    GV_SystemDB->SetConfigValue(QStringLiteral("MultiUser"), c.startOn ? QStringLiteral("1") : QStringLiteral("0"),
                                c.startOn ? 1 : 0);
    f.fill();
    GV_MultiUser = c.multiUser;
    f.env.installed = c.installed;
    f.env.running = c.running;
    f.env.acceptsMode = c.accepts;
    f.env.remoteSession = c.remote;
    f.boxes.answer(c.answer);
    f.sw("scGPToggleSwitch_MultiUser")->toggle();
    // The flag is global, so it is reset before the checks. The ASSERT further down can leave the
    // whole test, and a flag still set would reach later tests.
    GV_MultiUser = false;
    EXPECT_EQ(f.env.trace.items(), c.trace);
    EXPECT_EQ(GV_SystemDB->GetConfigValueS(QStringLiteral("MultiUser")), QString::fromLatin1(c.stored));
    // The setting has a text and a number form that must agree: "1" goes with 1, while "0" or an
    // absent value goes with 0.
    EXPECT_EQ(GV_SystemDB->GetConfigValueN(QStringLiteral("MultiUser")), QLatin1String(c.stored) == QLatin1String("1") ? 1 : 0);
    EXPECT_EQ(f.sw("scGPToggleSwitch_MultiUser")->isChecked(), c.switchOn);
    // This one is an ASSERT because the next line indexes the first box.
    ASSERT_EQ(f.boxes.boxes.size(), 1u);
    EXPECT_EQ(f.boxes.boxes[0].text, c.text);
    EXPECT_FALSE(GV_SettingsLoading.load());
  }
}

TEST(SettingsSwitches, MultiUserReadsTheEmulatedServiceTable) {
  SettingsFixture f;
  TSettingsEnv program = TSettingsEnv::Program();
  // Only the two state queries are replaced by the program's own. Install and mode requests still
  // go to the recording environment, so the test has to install and start the service itself.
  f.page->Env().ServiceInstalled = program.ServiceInstalled;
  f.page->Env().ServiceRunning = program.ServiceRunning;
  f.fill();
  const QString name = QStringLiteral("CorvaneService");
  corvane::platform::ServiceConfig c;
  c.name = name;
  c.displayName = QStringLiteral("CorvaneRemoteService");
  // The shell hands its process over, so that stopping the service ends it: a stop ends the
  // service's own process only, and a child of the shell would outlive the test.
  c.binaryPath = QStringLiteral("/bin/sh -c \"exec sleep 60\"");
  ASSERT_TRUE(corvane::platform::services::install(c));
  // Installed but stopped: the service is installed and started with the reason.
  f.boxes.answer(MU_mrOk);
  f.sw("scGPToggleSwitch_MultiUser")->setChecked(true);
  EXPECT_EQ(f.env.trace.items(), QStringList{QStringLiteral("service:install:0:MULTIUSER")});
  // Running: the service pipe is asked to change the mode.
  ASSERT_TRUE(corvane::platform::services::start(name));
  f.env.trace.clear();
  f.p().SetAllSettingsFields(QStringLiteral("test"));
  // The store is put back to off and the page filled again, so that setChecked(true) below is a
  // real change. Qt emits no signal when a box already has the requested state.
  GV_SystemDB->SetConfigValue(QStringLiteral("MultiUser"), QStringLiteral("0"), 0);
  f.p().SetAllSettingsFields(QStringLiteral("test"));
  // With a refusal the trace holds the mode request alone, without the leave, close and exit steps
  // that follow an accepted one.
  f.env.acceptsMode = false;
  f.boxes.answer(MU_mrOk);
  f.sw("scGPToggleSwitch_MultiUser")->setChecked(true);
  EXPECT_EQ(f.env.trace.items(), QStringList{QStringLiteral("service:mode:1")});
  EXPECT_EQ(GV_SystemDB->GetConfigValueS(QStringLiteral("MultiUser")), QStringLiteral("0"));
  corvane::platform::services::stop(name, 5000);
  corvane::platform::services::remove(name);
}

// The handler is called directly on a check box local to the test. One fixture serves all rows, so
// the trace and the boxes are cleared for each.
TEST(SettingsSwitches, AutomaticStartInstallsOrRemovesUnlessMultiUser) {
  SettingsFixture f;
  f.fill();
  QCheckBox start;
  struct Case {
    const char* name;
    bool multiUser, installed, running, turnOn;
    QStringList trace;
    bool switchOn;
    int boxes;
  };
  // Turning on acts only when the service is missing, and turning off only when it is installed.
  // In a multi-user instance, turning off removes nothing: one box appears and the switch returns
  // to on.
  const Case cases[] = {
      {"on while not installed", false, false, false, true, {QStringLiteral("service:install:1:")}, true, 0},
      {"on while installed and running", false, true, true, true, {}, true, 0},
      {"off while installed", false, true, true, false, {QStringLiteral("service:remove:1")}, false, 0},
      {"off while not installed", false, false, false, false, {}, false, 0},
      {"off in a multi-user instance", true, true, true, false, {}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GV_SettingsLoading = true;
    // The box is preset to the opposite state with the loading flag raised, so that the later
    // setChecked is a true change and the preset does not count as a user's flip.
    start.setChecked(!c.turnOn);
    GV_SettingsLoading = false;
    f.env.trace.clear();
    f.boxes.boxes.clear();
    GV_MultiUser = c.multiUser;
    f.env.installed = c.installed;
    f.env.running = c.running;
    start.setChecked(c.turnOn);
    f.p().scGPToggleSwitch_StartServiceChangeState(&start);
    GV_MultiUser = false;
    EXPECT_EQ(f.env.trace.items(), c.trace);
    EXPECT_EQ(start.isChecked(), c.switchOn);
    EXPECT_EQ(int(f.boxes.boxes.size()), c.boxes);
  }
}

TEST(SettingsSwitches, BetaChannelStoresItsConsentAndChecksAgain) {
  struct Case {
    const char* name;
    bool from, to;
    int answer;
    const char* stored;
    bool switchOn;
    int checks;
  };
  // Only joining asks a question; the answer in the "left" row is never needed. Declining still
  // expects one update check, although the stored value and the switch end up off.
  const Case cases[] = {
      {"joined", false, true, MU_mrOk, "1", true, 1},
      {"declined", false, true, MU_mrAbort, "0", false, 1},
      {"left", true, false, MU_mrOk, "0", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsFixture f;
    GV_UserDB->SetConfigValue(QStringLiteral("BetaChannel"), c.from ? QStringLiteral("1") : QStringLiteral("0"), 0);
    f.fill();
    // Filling alone must already carry the stored value into the global flag, before any flip.
    EXPECT_EQ(GV_bBetaChannel.load(), c.from);
    f.boxes.answer(c.answer);
    f.sw("scGPToggleSwitch_BetaChannel")->setChecked(c.to);
    EXPECT_EQ(GV_UserDB->GetConfigValueS(QStringLiteral("BetaChannel")), QString::fromLatin1(c.stored));
    EXPECT_EQ(f.sw("scGPToggleSwitch_BetaChannel")->isChecked(), c.switchOn);
    EXPECT_EQ(GV_bBetaChannel.load(), c.switchOn);
    // Only the update checks are counted, so other trace entries would not fail the row.
    EXPECT_EQ(f.env.trace.items().count(QStringLiteral("update:check")), c.checks);
    EXPECT_TRUE(f.page->Control<QLabel>("scGPLabel_MessageUpdate")->text().endsWith(QLatin1String("is up to date")));
    EXPECT_EQ(int(f.boxes.boxes.size()), c.to ? 1 : 0);
  }
}

TEST(SettingsSwitches, FillingStartsNoServiceActionRestartOrUpdateCheck) {
  SettingsFixture f;
  // An installed and running service gives a wrongly triggered handler something to act on, which
  // would then show up in the trace or as a box.
  f.env.installed = f.env.running = true;
  GV_SystemDB->SetConfigValue(QStringLiteral("MultiUser"), QStringLiteral("1"), 1);
  GV_UserDB->SetConfigValue(QStringLiteral("BetaChannel"), QStringLiteral("1"), 0);
  f.fill();
  // The second fill reverses both values, so the switches have to change state while being filled,
  // whatever position they had at the start.
  GV_SystemDB->SetConfigValue(QStringLiteral("MultiUser"), QStringLiteral("0"), 0);
  GV_UserDB->SetConfigValue(QStringLiteral("BetaChannel"), QStringLiteral("0"), 0);
  f.fill();
  EXPECT_TRUE(f.env.trace.items().isEmpty());
  EXPECT_TRUE(f.boxes.boxes.empty());
  EXPECT_FALSE(GV_bBetaChannel.load());
}
