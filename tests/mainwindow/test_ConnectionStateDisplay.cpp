// The rebranded home page, and the connection state as the user sees it: the window's status line, bullet and tray request
// per state, and the display thread that notices a change, redraws once, and on Connected
// publishes the console status, adds a rebranded program to its partner's address book once
// and lets a pending link connection start.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <mutex>
#include <set>
#include <thread>
#include <atomic>

#include "MainFormTestSupport.h"
#include "ScriptedMessageBoxes.h"
#include "StandInMainForm.h"
#include "UN_DBUser.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_HomePage.h"
#include "UN_Ini.h"
#include "UN_SignallingState.h"
#include "UN_TTHUdateLabelConnectionState.h"

using namespace corvane::test;

namespace {

// Checks the two halves of the state display apart: the real primary form runs against recording
// services, and the real display thread runs against a fake form. In the window tests a state goes
// in through SetFormStatus or updateAppState, and the label, the bullet's style sheet and the
// recorded service calls are compared. In the thread tests the fake form raises a flag, and the
// thread answers with SetFormStatus, which lowers it again. Much of the input travels through
// process-wide GV_ variables, so the fixtures set several of them before each test. The helper
// here cuts seven characters from the first # of a style sheet, such as #00ff00, or returns an
// empty string.
QString colourOf(QLabel* l) {
  const QString css = l->styleSheet();
  const int i = css.indexOf(QLatin1Char('#'));
  return i < 0 ? QString() : css.mid(i, 7);
}

// The service callbacks hold the address of svc, so a form must be gone before the fixture is. The
// tests keep the form as a local and reset it at their end.
class ConnectionStateWindowTest : public ::testing::Test {
 protected:
  // These globals outlive a test, so they are set again before each one. The version text becomes
  // part of the expected tray title.
  void SetUp() override {
    GV_bStartedByService = false;
    GV_MultiUser = false;
    GV_IsElevatedAsSystem = false;
    GV_bMainMutexExisted = false;
    GV_bIsRebranded = false;
    GV_VersionText.set(QStringLiteral("4.1.2"));
  }
  // Declared first and therefore destroyed last: its destructor releases the global databases and
  // logs after the services are gone.
  ProgramRoot root;
  RecordingServices svc;
  ScriptedMessageBoxes boxes;
};

TEST_F(ConnectionStateWindowTest, EachStateShowsItsLineBulletAndTrayRequest) {
  struct Case {
    const char* name;
    CT_TClientState state;
    bool customServer;
    bool service;
    QString line;
    QString colour;
    QString tray;  // text|icon of the request
  };
  const QString title = GF_GetProgramName() + QStringLiteral(" 4.1.2");
  // Only Connected uses icon 0; the other states use 1. For Connected the window line may name a
  // custom host while the tray speaks of receive mode, and a start by the service changes the tray
  // text alone. In the remaining states line and tray text are the same.
  const std::vector<Case> cases = {
      {"ConnectedDefault", CT_TClientState::Connected, false, false, "Connected (secure connection)", "#00ff00",
       "Connected in receive mode.|0"},
      {"ConnectedCustom", CT_TClientState::Connected, true, false, "Connected to relay.invalid: 4443 (secure connection)",
       "#00ff00", "Connected in receive mode.|0"},
      {"ConnectedByService", CT_TClientState::Connected, false, true, "Connected (secure connection)", "#00ff00",
       GF_GetProgramName() + " running as service and minimized. Connected in receive mode|0"},
      {"DisconnectedCustom", CT_TClientState::Disconnected, true, false, "Connection in progress to relay.invalid: 4443",
       "#ff0000", "Connection in progress to relay.invalid: 4443|1"},
      {"DisconnectedDefault", CT_TClientState::Disconnected, false, false, "Connection in progress", "#ff0000",
       "Connection in progress|1"},
      {"NoInternet", CT_TClientState::NoInternet, false, false, "No internet connection", "#ffffff",
       "No internet connection|1"},
      {"DLLProblem", CT_TClientState::DLLProblem, false, false, "Impossible to connect", "#ff0000",
       "Impossible to connect|1"},
  };
  auto form = TPrimaryForm::Create(svc.make());
  form->show();
  // The wait matters because a hidden window leaves its status line alone for ordinary states, as
  // the next test shows.
  ASSERT_TRUE(pumpUntil([&] { return form->IsVisible(); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host alone decides whether the server is named: the port is 4443 in each row, yet it
    // appears only in the rows with the custom host.
    GV_WEBSocketHost.set(c.customServer ? QStringLiteral("relay.invalid") : GF_DefaultRelayHost());
    GV_WEBSocketPort = 4443;
    GV_bStartedByService = c.service;
    // Cleared just before the calls under test, since the whole trace is compared and an entry
    // from the form's start would break the match.
    svc.trace.clear();
    // Raised on purpose, so that finding it lowered further down shows that the full redraw clears
    // it.
    form->SetUpdateLabelStatus(true);
    form->SetFormStatus(c.state, false);
    EXPECT_EQ(form->StatusBar().LabStatus()->text(), c.line);
    EXPECT_EQ(colourOf(form->StatusBar().ConnectionStatusBullet()), c.colour);
    // The recorder joins title, text and icon with bars, so the case's "text|icon" only needs the
    // title in front.
    EXPECT_EQ(svc.trace.items(), QStringList{QStringLiteral("tray:") + title + "|" + c.tray});
    EXPECT_FALSE(form->GetUpdateStatus());
    EXPECT_FALSE(form->GetUpdateLabelStatus());
    // Only the label: no tray request.
    svc.trace.clear();
    form->SetFormStatus(c.state, true);
    EXPECT_TRUE(svc.trace.items().isEmpty());
  }
  GV_bStartedByService = false;
  form->hide();
  form.reset();
}

TEST_F(ConnectionStateWindowTest, HiddenWindowShowsOnlyTheLibraryProblem) {
  GV_WEBSocketHost.set(GF_DefaultRelayHost());
  auto form = TPrimaryForm::Create(svc.make());
  // A marker text: if it is still there after the call, the label was not written.
  form->StatusBar().LabStatus()->setText(QStringLiteral("unchanged"));
  form->SetFormStatus(CT_TClientState::Connected, false);
  EXPECT_EQ(form->StatusBar().LabStatus()->text(), "unchanged");
  // The window is still hidden here, yet this state is written to the label and the bullet.
  form->SetFormStatus(CT_TClientState::DLLProblem, false);
  EXPECT_EQ(form->StatusBar().LabStatus()->text(), "Impossible to connect");
  EXPECT_EQ(colourOf(form->StatusBar().ConnectionStatusBullet()), "#ff0000");
  form.reset();
}

TEST_F(ConnectionStateWindowTest, ChangesRaiseTheRedrawFlagOnceAndTheLabelRedrawHasItsOwnBalloon) {
  GV_WEBSocketHost.set(GF_DefaultRelayHost());
  GV_WEBSocketPort = 443;
  auto form = TPrimaryForm::Create(svc.make());
  form->SetFormStatus(CT_TClientState::Disconnected, false);  // clears the flags of the start
  // Reporting the state the form already has is no change, so the redraw flag stays down.
  form->StatusBar().updateAppState(CT_TClientState::Disconnected);
  EXPECT_FALSE(form->GetUpdateStatus());
  // A real change stores the new state at once and only raises the flag; drawing is left to a
  // later call.
  form->StatusBar().updateAppState(CT_TClientState::Connected);
  EXPECT_TRUE(form->GetUpdateStatus());
  EXPECT_EQ(form->GetClientStatus(), CT_TClientState::Connected);

  const QString title = GF_GetProgramName() + QStringLiteral(" 4.1.2");
  svc.trace.clear();
  // This path has its own tray text: it names host and port even for the default server, while the
  // window line stays short.
  form->StatusBar().UpdateStateLabel(true);
  EXPECT_EQ(form->StatusBar().LabStatus()->text(), "Connected (secure connection)");
  EXPECT_EQ(svc.trace.items(),
            QStringList{"tray:" + title + "|Connected to " + GF_DefaultRelayHost() + ": 443 (secure connection)|0"});
  EXPECT_FALSE(form->GetUpdateStatus());
  svc.trace.clear();
  form->StatusBar().UpdateStateLabel(false);
  // With false the tray request still goes out, but with empty title and text and icon 0.
  EXPECT_EQ(svc.trace.items(), QStringList{"tray:||0"});

  // The library problem shows nothing here.
  form->StatusBar().updateAppState(CT_TClientState::DLLProblem);
  form->StatusBar().LabStatus()->setText(QStringLiteral("unchanged"));
  svc.trace.clear();
  form->StatusBar().UpdateStateLabel(true);
  EXPECT_EQ(form->StatusBar().LabStatus()->text(), "unchanged");
  EXPECT_TRUE(svc.trace.items().isEmpty());
  form.reset();
}

// ---- The rebranded home page ----

// The display thread read "Disconnected" and asks the window to show it; the login makes the
// state "Connected" before the main thread serves that request (a busy main thread, past the
// request's 2 s bound) or before the request is even made. The old request neither shows nor
// stores the old state, and the newer change stays to be shown.
TEST_F(ConnectionStateWindowTest, ALateRedrawOfAnOlderStateDoesNotHideTheNewerOne) {
  GV_WEBSocketHost.set(GF_DefaultRelayHost());
  GV_WEBSocketPort = 443;
  auto form = TPrimaryForm::Create(svc.make());
  form->show();
  ASSERT_TRUE(pumpUntil([&] { return form->IsVisible(); }));
  struct Case {
    const char* name;
    bool onlyLabel;
    bool changeFirst;  // the state changes before the request is made
  };
  const Case cases[] = {
      {"label redraw served after the bound", true, false},
      {"full step served after the bound", false, false},
      {"label redraw of a state read before the change", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs this starting point, because the previous one ended in Connected. Called from
    // the main thread, the older state is applied at once, and the redraw flag is lowered with it.
    form->SetFormStatus(CT_TClientState::Disconnected, false);
    ASSERT_EQ(form->StatusBar().LabStatus()->text(), "Connection in progress");
    if (c.changeFirst) form->StatusBar().updateAppState(CT_TClientState::Connected);
    std::atomic<bool> returned{false};
    // The request has to come from another thread, as the display thread's does. The lambda refers
    // to locals of this loop pass, so the thread is joined before the pass ends.
    std::thread display([&] {
      form->SetFormStatus(CT_TClientState::Disconnected, c.onlyLabel);
      returned = true;
    });
    if (!c.changeFirst) {
      // The main thread serves nothing until the request gives up waiting.
      QElapsedTimer waited;
      // The loop sleeps without handling events, so the request cannot be served meanwhile. The 20
      // s limit lies far above the request's own bound and only keeps a hang from lasting forever.
      waited.start();
      while (!returned.load() && waited.elapsed() < 20000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(returned.load());
      // The caller has already left, so a request still in the queue now carries an outdated
      // state.
      form->StatusBar().updateAppState(CT_TClientState::Connected);
    }
    // Events are pumped before the join because the worker may still be waiting for the main
    // thread; joining first would hold up the very thread that serves it.
    ASSERT_TRUE(pumpUntil([&] { return returned.load(); }));
    display.join();
    // Delivers whatever is still queued, so a late redraw has had its chance to do damage before
    // the checks.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(form->GetClientStatus(), CT_TClientState::Connected);
    // If the old request had lowered this flag, the display thread would see nothing to do and
    // Connected would stay unshown.
    EXPECT_TRUE(form->GetUpdateStatus());
    // The next step of the display thread shows the current state.
    form->SetFormStatus(form->GetClientStatus(), false);
    EXPECT_EQ(form->StatusBar().LabStatus()->text(), "Connected (secure connection)");
    EXPECT_FALSE(form->GetUpdateStatus());
  }
  form->hide();
  form.reset();
}

TEST(RebrandedHomePage, OptionsBarCountsTheButtonsLeft) {
  struct Case {
    // Without rebranding the other flags are ignored and six buttons stay. Otherwise a false einv
    // takes one away, ro takes three, and ro without rs takes two more: the last row gives 6 - 1 -
    // 3 - 2 = 0.
    bool rebranded, ro, rs, einv;
    int buttons;
    bool hideConnect, hideRemote, hideInvite;
    int logo;
  };
  const std::vector<Case> cases = {
      {false, true, false, false, 6, false, false, false, -1},  // no rebranding data: nothing trimmed
      {true, false, false, true, 6, false, false, false, -1},
      {true, false, false, false, 5, false, false, true, -1},
      {true, true, true, true, 3, true, false, false, 37},
      {true, true, true, false, 2, true, false, true, 37},
      {true, true, false, true, 1, true, true, false, 37},
      {true, true, false, false, 0, true, true, true, 37},
  };
  for (const Case& c : cases) {
    const THomePageRebranding r = HP_RebrandedHomePage(c.rebranded, c.ro, c.rs, c.einv);
    // Names the row by its four flags, for example 1101 for the row that leaves one button.
    const std::string name = std::to_string(c.rebranded) + std::to_string(c.ro) + std::to_string(c.rs) +
                             std::to_string(c.einv);
    EXPECT_EQ(r.OptionsBarButtons, c.buttons) << name;
    EXPECT_EQ(r.HideConnectControls, c.hideConnect) << name;
    // The account is disabled in exactly the rows that hide the connect controls, so both share
    // one expected value.
    EXPECT_EQ(r.DisableAccount, c.hideConnect) << name;
    EXPECT_EQ(r.HideRemoteAndOptions, c.hideRemote) << name;
    EXPECT_EQ(r.HideInvitation, c.hideInvite) << name;
    EXPECT_EQ(r.LeftLogoWidth, c.logo) << name;
  }
}

TEST_F(ConnectionStateWindowTest, AReceiveOnlyBuildShowsNoWayToConnectElsewhere) {
  for (bool receiveOnly : {false, true}) {
    // The flags are set before the form is created, and each pass builds a fresh one under its own
    // setting.
    GV_bIsRebranded = true;
    GV_RebrandingReceiveOnly = receiveOnly;
    GV_RebrandingKeepRemoteButtons = false;
    GV_RebrandingInvitations = false;
    auto form = TPrimaryForm::Create(svc.make());
    form->show();
    ASSERT_TRUE(pumpUntil([&] { return form->IsVisible(); }));
    // Agrees with the table above: without invitations 6 - 1 = 5 buttons remain, and receive-only
    // without the remote buttons leaves none.
    EXPECT_EQ(form->HomePage().OptionsBarButtons(), receiveOnly ? 0 : 5);
    // A Qt widget counts as visible only when its parents are shown too, which is why the form has
    // to be visible before these checks.
    EXPECT_EQ(form->EdIDTargetHost()->isVisible(), !receiveOnly);
    EXPECT_EQ(form->findChild<QWidget*>("btnConnect")->isVisible(), !receiveOnly);
    EXPECT_EQ(form->findChild<QWidget*>("scGPPasswordEdit_HomeConnect")->isVisible(), !receiveOnly);
    // The own ID and password stay: a receive-only computer is still reached by them.
    EXPECT_TRUE(form->HomePage().LabelID()->isVisible());
    EXPECT_TRUE(form->HomePage().LabelPassword()->isVisible());
    form->hide();
    form.reset();
  }
  GV_bIsRebranded = false;
  // SetUp does not touch this flag, so leaving it set would carry over into later tests.
  GV_RebrandingReceiveOnly = false;
}

TEST_F(ConnectionStateWindowTest, OwnIdAndPasswordWithTheirButtons) {
  int renewed = 0;
  // make() creates the signalling object, so it has to run before Renew can be set on it.
  TMainFormServices s = svc.make();
  svc.signalling->Renew = [&] {
    ++renewed;
    return true;
  };
  auto form = TPrimaryForm::Create(std::move(s));
  // The identity as the start left it: the user's own password.
  GV_IDRemote.set(QStringLiteral("123456789"));
  GV_TemporaryPassword.set(QStringLiteral("my-own-secret"));
  GV_PasswordMode.set(QStringLiteral("C"));
  form->show();
  ASSERT_TRUE(pumpUntil([&] { return form->IsVisible(); }));
  form->SetFormInormationforShow();
  // The buttons are found by object name, so renaming them in the form breaks this test; the
  // assertions stop it before a null pointer is used.
  auto* renew = form->findChild<QPushButton*>("scGPCharGlyphButton_RefreshPswd");
  auto* copy = form->findChild<QPushButton*>("scGPCharGlyphButton_CopyID");
  ASSERT_NE(renew, nullptr);
  ASSERT_NE(copy, nullptr);
  // The user's own password is never shown and not renewed here.
  EXPECT_EQ(form->HomePage().LabelID()->text(), "123 456 789");
  // The mask has seven characters although the password has thirteen, so it does not give away the
  // length.
  EXPECT_EQ(form->HomePage().LabelPassword()->text(), "*******");
  EXPECT_FALSE(renew->isVisible());

  GV_TemporaryPassword.set(QStringLiteral("a1b2c3d"));
  // Mode A shows the password in clear and offers the renew button; mode C above masks the one and
  // hides the other.
  GV_PasswordMode.set(QStringLiteral("A"));
  form->SetFormInormationforShow();
  EXPECT_EQ(form->HomePage().LabelPassword()->text(), "a1b2c3d");
  EXPECT_TRUE(renew->isVisible());
  renew->click();
  EXPECT_EQ(renewed, 1);
  // The button must be usable again once the renewal has returned.
  EXPECT_TRUE(renew->isEnabled());

  svc.trace.clear();
  copy->click();
  // The clipboard gets the plain digits, without the blanks that the label shows between the
  // groups of three.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "123456789");
  EXPECT_EQ(svc.trace.items(), QStringList{"balloon:ID copied into clipboard"});
  form->hide();
  form.reset();
}

// ---- The display thread ----

// A window whose state the test sets; it records what the thread asks of it.
class FakeForm : public TStandInMainForm {
 public:
  CT_TClientState GetClientStatus() override { return state.load(); }
  bool GetUpdateStatus() override { return updateStatus.load(); }
  bool GetUpdateLabelStatus() override { return updateLabelStatus.load(); }
  // The call is recorded before the flags go down, so a test that sees a flag lowered can rely on
  // finding the entry in the list.
  void SetFormStatus(CT_TClientState Status, bool OnlyLabel) override {
    {
      std::lock_guard<std::mutex> lock(m);
      shown.push_back({Status, OnlyLabel});
    }
    updateStatus = false;
    updateLabelStatus = false;
  }
  bool AddHostToAddressBookFromRebranding(const QString& ma, const QString& id, const QString& pwd) override {
    std::lock_guard<std::mutex> lock(m);
    added << ma + "|" + id + "|" + pwd;
    return true;
  }
  void CheckAndGetAutomaticConnect() override { ++automaticConnect; }

  // The state is written before the flag. The other way round, the thread could see the flag and
  // still read the old state.
  void change(CT_TClientState s) {
    state = s;
    updateStatus = true;
  }
  // Returns a copy made under the lock, because the thread may append while the test compares.
  std::vector<std::pair<CT_TClientState, bool>> shownNow() {
    std::lock_guard<std::mutex> lock(m);
    return shown;
  }
  QStringList addedNow() {
    std::lock_guard<std::mutex> lock(m);
    return added;
  }

  std::atomic<CT_TClientState> state{CT_TClientState::Disconnected};
  std::atomic<bool> updateStatus{false}, updateLabelStatus{false};
  std::atomic<int> automaticConnect{0};
  std::mutex m;
  std::vector<std::pair<CT_TClientState, bool>> shown;
  QStringList added;
};

// The thread's callbacks use this fixture's members, so each test keeps the thread in a local that
// ends before the fixture does.
class ConnectionStateThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GV_bIsRebranded = false;
    GV_RebrandingMasterAccount.set(QString());
    GV_IDRemote.set(QStringLiteral("123456789"));
    GV_TemporaryPassword.set(QStringLiteral("a1b2c3d"));
    ASSERT_TRUE(dir.isValid());
    ini = dir.path() + "/qxch.ini";
    dbFolder = dir.path() + "/db/";
    QDir().mkpath(dbFolder);
    // Creates the database and closes it again before a thread starts, so that the later lookups
    // can open it without creating it. An empty text from ConnectDB means success.
    TDBUser db(dbFolder);
    ASSERT_TRUE(db.ConnectDB().isEmpty());
    db.Disconnect();
  }
  // The names in running are the services reported as running, none by default. The set is
  // captured by value, because the thread goes on asking after this function has returned.
  std::unique_ptr<TTHUdateLabelConnectionState> start(std::set<QString> running = {}) {
    TConnectionStateThreadDeps d;
    d.UserInfoSet = [] { return true; };
    d.DbFolder = [this] { return dbFolder; };
    d.QxchIniPath = [this] { return ini; };
    d.ServiceRunning = [running](const QString& s) { return running.count(s) != 0; };
    d.ConsoleCall = [this] { ++consoleCalls; };
    d.InAddressBooks = [this] {
      std::lock_guard<std::mutex> lock(booksMutex);
      return books;
    };
    d.RebrandingAbm = [this] { return abm.load(); };
    d.RebrandingPassword = [] { return QString(); };
    auto t = std::make_unique<TTHUdateLabelConnectionState>(form, QStringLiteral("/opt/corvane/CorvaneRemote"), d);
    t->Start();
    return t;
  }
  // Opens its own connection for each lookup and closes it again, so none stays open between
  // checks.
  QString dbValue(const QString& key) {
    TDBUser db(dbFolder);
    EXPECT_TRUE(db.ConnectDBNoCreate().isEmpty());
    const QString v = db.GetConfigValueS(key);
    db.Disconnect();
    return v;
  }

  ProgramRoot root;
  QTemporaryDir dir;
  QString ini, dbFolder;
  std::shared_ptr<FakeForm> form = std::make_shared<FakeForm>();
  std::atomic<int> consoleCalls{0};
  std::atomic<bool> abm{false};
  std::mutex booksMutex;
  QList<CT_inAddresBookEl> books;
};

TEST_F(ConnectionStateThreadTest, AChangeIsShownOnceAndOnlyConnectedDoesTheConnectedWork) {
  auto t = start({TTHUdateLabelConnectionState::kConsoleService});
  form->change(CT_TClientState::Disconnected);
  ASSERT_TRUE(pumpUntil([&] { return t->FullSteps() == 1; }));
  // The step count and the lowered flag are waited for separately, so the test does not depend on
  // which of them comes first.
  ASSERT_TRUE(pumpUntil([&] { return !form->updateStatus.load(); }));
  EXPECT_EQ(form->shownNow(), (std::vector<std::pair<CT_TClientState, bool>>{{CT_TClientState::Disconnected, false}}));
  // The console service counts as running here, so the missing file shows that Disconnected
  // publishes nothing.
  EXPECT_FALSE(QFile::exists(ini));
  EXPECT_EQ(form->automaticConnect.load(), 0);

  // Only the texts: the label is redrawn without the full step.
  form->updateLabelStatus = true;
  // The label flag alone leads to a redraw with OnlyLabel set, and the count of full steps stays
  // at 1.
  ASSERT_TRUE(pumpUntil([&] { return form->shownNow().size() == 2; }));
  EXPECT_EQ(form->shownNow()[1], std::make_pair(CT_TClientState::Disconnected, true));
  EXPECT_EQ(t->FullSteps(), 1);

  form->change(CT_TClientState::Connected);
  // Serves as the end mark of the connected work: the checks that follow do not wait, so they rely
  // on this call coming after the console call.
  ASSERT_TRUE(pumpUntil([&] { return form->automaticConnect.load() == 1; }));
  EXPECT_EQ(t->FullSteps(), 2);
  EXPECT_EQ(consoleCalls.load(), 1);
  t->Stop();
  EXPECT_TRUE(t->Join(20000));
  EXPECT_TRUE(t->Finished());
}

TEST_F(ConnectionStateThreadTest, ConsoleStatusIsWrittenOnlyWhileAConsoleServiceRuns) {
  {
    // The block ends the thread object before the file and the database are examined.
    auto t = start();
    form->change(CT_TClientState::Connected);
    ASSERT_TRUE(pumpUntil([&] { return form->automaticConnect.load() == 1; }));
  }
  EXPECT_FALSE(QFile::exists(ini));
  EXPECT_TRUE(dbValue("CHPI").isEmpty());
  EXPECT_EQ(consoleCalls.load(), 0);

  GV_WEBSocketHost.set(QStringLiteral("relay.invalid"));
  GV_WEBSocketPort = 4443;
  {
    auto t = start({TTHUdateLabelConnectionState::kZedService});
    form->change(CT_TClientState::Connected);
    // The count reaches 2 because both threads of this test share one form.
    ASSERT_TRUE(pumpUntil([&] { return form->automaticConnect.load() == 2; }));
  }
  EXPECT_EQ(consoleCalls.load(), 0);  // the management service is called only when it runs
  auto read = [&](const char* key) { return IniReadString(ini, "CH", key, "<none>", true); };
  const QString line = DecryptWithMachineKey(read("CHLN"));
  EXPECT_TRUE(line.startsWith("123456789-")) << line.toStdString();
  EXPECT_EQ(read("CHPI"), QString::number(QCoreApplication::applicationPid()));
  // The time stamp has fourteen digits, year to second, as in 20260102030405.
  EXPECT_EQ(read("CHKA").size(), 14);
  EXPECT_EQ(read("CHBS"), "0");
  EXPECT_EQ(read("CHFP"), "/opt/corvane/CorvaneRemote");
  EXPECT_EQ(read("CHGA"), "relay.invalid:4443");
  EXPECT_EQ(read("SHORTID"), "123456789");
  EXPECT_EQ(read("CHCO"), "1");
  EXPECT_TRUE(read("CHREBRFP").trimmed().isEmpty());  // a single blank, read back trimmed
  // Reading the value cannot tell a blank from an empty text, so the key's presence is checked
  // through the section's list of names.
  EXPECT_TRUE(TOwnIniFile(ini).ReadSection("CH").contains("CHREBRFP"));
  EXPECT_EQ(dbValue("SHORTID"), "123456789");
  EXPECT_EQ(dbValue("CHGA"), "relay.invalid:4443");
  // Both copies are compared after decryption, so the encrypted texts themselves need not be
  // equal.
  EXPECT_EQ(DecryptWithMachineKey(dbValue("CHLN")), line);
  EXPECT_TRUE(dbValue("CHREBRFP").isEmpty());
}

TEST_F(ConnectionStateThreadTest, ARebrandedProgramJoinsItsPartnersAddressBookOncePerRun) {
  struct Case {
    const char* name;
    bool listed, abm;
    // The partner is added only when it is not listed yet and the flag is off; either condition
    // failing gives 0.
    int adds;
  };
  for (const Case& c : {Case{"NotListed", false, false, 1}, Case{"Listed", true, false, 0},
                        Case{"FlagOff", false, true, 0}}) {
    SCOPED_TRACE(c.name);
    // A new form per row starts the counters and lists from zero, so the waits for 1 and 2 below
    // hold in each row.
    form = std::make_shared<FakeForm>();
    // Set again for each row, since handling the partner empties it.
    GV_RebrandingMasterAccount.set(QStringLiteral("partner"));
    abm = c.abm;
    {
      std::lock_guard<std::mutex> lock(booksMutex);
      books = c.listed ? QList<CT_inAddresBookEl>{{"Partner Ltd", "7", "partner"}} : QList<CT_inAddresBookEl>{};
    }
    auto t = start();
    form->change(CT_TClientState::Connected);
    ASSERT_TRUE(pumpUntil([&] { return form->automaticConnect.load() == 1; }));
    form->change(CT_TClientState::Disconnected);
    // The thread must have taken the Disconnected step before the next change; otherwise the two
    // changes could merge and the second Connected would prove nothing.
    ASSERT_TRUE(pumpUntil([&] { return t->FullSteps() == 2; }));
    form->change(CT_TClientState::Connected);
    ASSERT_TRUE(pumpUntil([&] { return form->automaticConnect.load() == 2; }));
    // Account, own ID and temporary password, joined by the fake form. A second entry would mean
    // that the reconnect added the partner again.
    const QStringList expected = c.adds ? QStringList{"partner|123456789|a1b2c3d"} : QStringList{};
    EXPECT_EQ(form->addedNow(), expected);
    // Listed or not, the partner is handled once per run unless the flag forbids it.
    EXPECT_EQ(GV_RebrandingMasterAccount.get().isEmpty(), !c.abm);
  }
}

TEST(ConsoleStatusKeys, ValuesAndOrderOfTheKeys) {
  TConsoleStatusInput in;
  in.Id = "123456789";
  in.HostPassword = "pw";
  in.Pid = 42;
  // A fixed time makes the stamp predictable; the field expects UTC.
  in.NowUtc = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
  in.StartedByService = true;
  in.ExeName = "/x/CorvaneRemote";
  in.ProgramVersion = "4.1.2.7";
  in.VersionText = "4.1.2 (7)";
  in.Host = "h.invalid";
  in.Port = 443;
  // Returns the text unchanged in place of encryption, so the composed value can be read directly.
  auto plain = [](const QString& t) { return t; };
  auto keys = SS_ConsoleStatusKeys(in, plain);
  QStringList names;
  for (const auto& k : keys) names << k.Key;
  EXPECT_EQ(names, (QStringList{"CHLN", "CHPI", "CHKA", "CHBS", "CHFP", "CHPV", "CHGA", "SHORTID", "CHCO", "CHREBRFP"}));
  // ConsoleAllowed is not set yet, so a 0 takes the place of the password hash although a host
  // password is given.
  EXPECT_EQ(keys[0].IniValue, "123456789-0");
  EXPECT_EQ(keys[2].IniValue, "20260102030405");
  EXPECT_EQ(keys[3].IniValue, "1");
  EXPECT_EQ(keys[5].IniValue, "4.1.2.7");
  // The two stores differ for this key: the ini file gets the program version, the database the
  // version text meant for display.
  EXPECT_EQ(keys[5].DbValue, "4.1.2 (7)");
  EXPECT_EQ(keys[6].IniValue, "h.invalid:443");
  // Without rebranding the ini value is a single blank, and the key is kept out of the database.
  EXPECT_EQ(keys[9].IniValue, " ");
  EXPECT_FALSE(keys[9].InDb);

  in.ConsoleAllowed = true;
  in.Rebranded = true;
  in.RebrandingAU = "reseller-7";
  // The wrapper makes it visible what goes through encryption: ID, dash and hash as one text, and
  // the same result for the ini file and the database.
  keys = SS_ConsoleStatusKeys(in, [](const QString& t) { return "enc(" + t + ")"; });
  EXPECT_EQ(keys[0].IniValue, "enc(123456789-" + SHA256Hex("pw") + ")");
  EXPECT_EQ(keys[0].DbValue, keys[0].IniValue);
  EXPECT_EQ(keys[9].IniValue, "reseller-7");
}

}  // namespace
