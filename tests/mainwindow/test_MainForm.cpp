// The main window with recording services: its start order, its close paths in order, the
// session and display events, the hand-over of interface calls to the main thread and the
// small pieces (busy bar, alias shortcut, fade message).

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QDir>

#include <thread>

#include "MainFormTestSupport.h"
#include "NamedEvent.h"
#include "ScriptedMessageBoxes.h"
#include "UN_GlobalFunctions.h"
#include "UN_HomePage.h"
#include "UN_HostServices.h"
#include "WebrtcClientVcl.h"
#include "QXTCDesktopControl.h"
#include "UN_MainFormEngines.h"
#include "UN_LanguageFunction.h"
#include "UN_ViewerList.h"
#include "UN_MainFormVars.h"
#include "UN_SmallWindows.h"

using namespace corvane::test;

// The engine-library check probes GStreamer, whose GLib keeps one-time tables for the life of
// the process (made while its plugins load). Nothing of the window allocates through GLib.
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\nleak:libglib-2.0.so\n"; }

namespace {

class MainFormTest : public ::testing::Test {
 protected:
  // These globals belong to the process and outlive a test, so they are put back before each one.
  // A window reads them during its start. A test that needs another value sets it after this and
  // before it calls create().
  void SetUp() override {
    GV_bAppTerminating = false;
    GV_bStartedByService = false;
    GV_MultiUser = false;
    GV_IsElevatedAsSystem = false;
    GV_bMainMutexExisted = false;
    GV_bSessionUserKnown = true;
    GV_bIsRebranded = false;
  }
  // The start sequence runs inside Create, so its trace can be compared as soon as this returns.
  // What is meant to steer the start, such as globals, stored settings or svc fields, has to be
  // set before the call.
  std::shared_ptr<TPrimaryForm> create() { return TPrimaryForm::Create(svc.make()); }
  // Ends the window as the host does after the loop: its threads are joined by then.
  void finish(std::shared_ptr<TPrimaryForm>& form) {
    // The pointer comes in by reference, so the reset empties the test's own pointer and the
    // window ends here, not at the end of the test body. AccessorsAndIdList relies on this when it
    // expects the weak reference to have expired.
    form->hide();
    form.reset();
  }

  // Members are destroyed in reverse order, so the scripted boxes go first and the program root
  // last. A window has to be finished inside the test body, because it uses all three.
  ProgramRoot root;
  RecordingServices svc;
  ScriptedMessageBoxes boxes;
};

// The order matters: StartOrder compares the whole trace with it, and kJoinAll derives the stop
// and join entries from it. AccessorsAndIdList uses its length, so a new thread has to be added
// here at its place in the start.
const QStringList kThreadsInOrder{
    QStringLiteral("start:TTHUdateLabelConnectionState"),
    QStringLiteral("start:TTHControlIfModulesIsActive"),
    QStringLiteral("start:TTHControlsAreConnected"),
    QStringLiteral("start:TTHStartInboxViewerProgramAndSincronizeInvite"),
    QStringLiteral("start:TTHClearOldSqlLiteDbData"),
    QStringLiteral("start:TTHShowUpdateBellButtonBadge"),
    QStringLiteral("start:TTHGetPromoNotifications"),
    QStringLiteral("start:TTHShowPromoNotifications"),
    QStringLiteral("start:TTHSetRegistryKeyForHookExecution"),
};

// ---- Start ----

struct StartCase {
  // Becomes the end of the test's name, so it may hold letters and digits but no spaces or dashes.
  const char* name;
  bool engineLoaded;
  bool multiUser;
  // Sets two globals at once: rebranding on and invitations off. The start must then leave out the
  // bell thread.
  bool rebrandedWithoutInvitations;
  bool expectSocket;
  CT_TClientState expectState;
};

class StartOrder : public MainFormTest, public ::testing::WithParamInterface<StartCase> {};

// Builds the expected trace from the case and compares it as a whole, so a missing, an additional
// or a misplaced entry fails. With nine threads in the list, MultiUser expects 1 + 1 + 9 = 11
// entries, NoInvitations 1 + 8 = 9, and EngineLibraryProblem the nine threads without a socket.
TEST_P(StartOrder, SocketThenThreadsInTheirOrder) {
  const StartCase c = GetParam();
  // All four settings must be in place before create(), which reads them while it runs.
  svc.engineLoaded = c.engineLoaded;
  GV_MultiUser = c.multiUser;
  GV_bIsRebranded = c.rebrandedWithoutInvitations;
  GV_RebrandingInvitations = !c.rebrandedWithoutInvitations;
  // The ID the server gave at an earlier start.
  GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("123456789"), 123456789);
  auto form = create();
  QStringList expected;
  if (c.expectSocket) expected << QStringLiteral("socket:start");
  // The session-type watch comes after the socket and ahead of the common threads, and is expected
  // on a multi-user computer alone.
  if (c.multiUser) expected << QStringLiteral("start:TTHControlTypeSession");
  // "Bell" occurs in one name of the list, TTHShowUpdateBellButtonBadge, so the filter drops
  // exactly that thread.
  for (const QString& t : kThreadsInOrder)
    if (!(c.rebrandedWithoutInvitations && t.contains(QStringLiteral("Bell")))) expected << t;
  EXPECT_EQ(svc.trace.items(), expected);
  EXPECT_EQ(form->GetClientStatus(), c.expectState);
  // A library problem is a state the window shows, not a reason to end: no exit is expected in any
  // of the cases.
  EXPECT_EQ(svc.exits.load(), 0);
  // Own ID and password are on the home page after the first show.
  form->show();
  EXPECT_EQ(form->PGV_Main()->currentWidget()->objectName(), QStringLiteral("Page_Home"));
  EXPECT_EQ(GV_IDRemote.get(), QStringLiteral("123456789"));
  // The ID is kept as plain digits and grouped in threes just for display: 123456789 is shown as
  // 123 456 789.
  EXPECT_EQ(form->HomePage().LabelID()->text(), QStringLiteral("123 456 789"));
  EXPECT_FALSE(form->HomePage().LabelPassword()->text().isEmpty());
  // A generated password is shown; the user's own never is.
  EXPECT_EQ(form->HomePage().LabelPassword()->text(),
            GV_PasswordMode.get() == QStringLiteral("A") ? GV_TemporaryPassword.get() : QStringLiteral("*******"));
  GV_bIsRebranded = false;
  GV_MultiUser = false;
  finish(form);
}

INSTANTIATE_TEST_SUITE_P(
    MainForm, StartOrder,
    ::testing::Values(StartCase{"Engine", true, false, false, true, CT_TClientState::Disconnected},
                      StartCase{"EngineLibraryProblem", false, false, false, false, CT_TClientState::DLLProblem},
                      StartCase{"MultiUser", true, true, false, true, CT_TClientState::Disconnected},
                      StartCase{"NoInvitations", true, false, true, true, CT_TClientState::Disconnected}),
    [](const auto& info) { return std::string(info.param.name); });

// Age counts in whole days and a log goes once it is more than seven. Seven days and five hours
// are 622800 seconds, still seven whole days, so that file stays. Eight days and a minute are
// 691260 seconds, and that file goes.
TEST_F(MainFormTest, LogsOlderThanSevenWholeDaysAreDeletedAtStart) {
  struct Case {
    const char* name;
    qint64 ageSecs;
    bool kept;
  };
  const Case cases[] = {{"today.log", 3600, true},
                        {"seven_days_and_hours.log", 7 * 86400 + 5 * 3600, true},
                        {"eight_days.log", 8 * 86400 + 60, false}};
  const QDateTime now = QDateTime::currentDateTime();
  for (const Case& c : cases) {
    QFile f(GV_ProgramLogPath + QString::fromLatin1(c.name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    // The buffered byte must reach the file before the time is set. If it were written at the
    // close instead, the modification time would become the present and the old logs would look
    // new.
    f.flush();
    // The time can be set just on an open file. The file is closed when f leaves the loop body,
    // before the window starts and looks for old logs.
    ASSERT_TRUE(f.setFileTime(now.addSecs(-c.ageSecs), QFileDevice::FileModificationTime));
  }
  auto form = create();
  for (const Case& c : cases)
    EXPECT_EQ(QFileInfo::exists(GV_ProgramLogPath + QString::fromLatin1(c.name)), c.kept) << c.name;
  finish(form);
}

TEST_F(MainFormTest, DeviceGuidIsMadeOnceAndKept) {
  // Empties the stored value, so the first start has to make a GUID and the second one has
  // something to keep.
  GV_SystemDB->SetConfigValue(QStringLiteral("Device_GUID"), QString(), 0);
  auto form = create();
  const QString guid = GV_Device_GUID.get();
  // 32 hexadecimal digits and 4 hyphens make 36 characters, so the GUID is stored without braces.
  EXPECT_EQ(guid.size(), 36);
  finish(form);
  auto again = create();
  EXPECT_EQ(GV_Device_GUID.get(), guid);
  finish(again);
}

// The password incoming controllers must give: the stored host password of an unattended
// computer, else a temporary one made for this run.
TEST_F(MainFormTest, TheSessionEngineTakesTheHostPasswordOfTheRun) {
  struct Case {
    const char* stored;
    const char* mode;
  };
  // One window for each case. A stored password gives mode C and becomes the host password itself;
  // an empty one gives mode A, where some non-empty password must still be in force.
  for (const Case& c : {Case{"s3cret-Pw", "C"}, Case{"", "A"}}) {
    // Emptied before each start, so that a temporary password of an earlier window cannot pass for
    // one made in this run.
    GV_TemporaryPassword.set(QString());
    ASSERT_TRUE(GF_SaveHostPassword(QString::fromUtf8(c.stored), true));
    auto form = create();
    ASSERT_NE(form->Engines(), nullptr);
    EXPECT_EQ(GV_PasswordMode.get(), QString::fromLatin1(c.mode)) << c.stored;
    // Looks at the first character, so it is true for a non-empty stored password. Without one the
    // value is not known beforehand, and the next line asks just that there is one.
    if (*c.stored) { EXPECT_EQ(GV_HostPassword.get(), QString::fromUtf8(c.stored)); }
    EXPECT_FALSE(GV_HostPassword.get().isEmpty());
    // The engine must hold the same password as the global. If the two differed, a controller
    // giving the right password would be turned away.
    EXPECT_EQ(form->Engines()->RTCDesktopControl->GetPassword(), GV_HostPassword.get()) << c.stored;
    finish(form);
  }
  GV_TemporaryPassword.set(QString());
}

// A desktop viewer's HELLO names the web domain of the language the program runs in.
TEST_F(MainFormTest, ViewersGetTheWebDomainOfTheCurrentLanguage) {
  auto form = create();
  // The function reads the language each time it is called. That is why the loop can change the
  // global and call again without making a new window.
  const auto domain = GV_ViewerList.Context().Seams.LanguageDomain;
  ASSERT_TRUE(domain);
  // Three languages have a domain of their own here. Dutch stands for those without one and the
  // empty name for no language at all; both fall back to .com.
  const std::pair<const char*, const char*> cases[] = {
      {"Italian", ".it"}, {"PortugueseBr", ".com.br"}, {"German", ".de"}, {"Dutch", ".com"}, {"", ".com"}};
  // The language is a process-wide value that SetUp does not reset, so it is kept here and put
  // back after the loop.
  const QString before = GV_sCurrentLanguageName;
  for (const auto& [language, expected] : cases) {
    GV_sCurrentLanguageName = QString::fromLatin1(language);
    EXPECT_EQ(domain(), QString::fromLatin1(expected)) << language;
  }
  GV_sCurrentLanguageName = before;
  finish(form);
}

TEST_F(MainFormTest, AnotherInstanceWithoutRightsEndsThisOneAfterTheNotice) {
  // SetUp has left the elevated flag off. The existing mutex therefore leads to a notice and the
  // end of this instance, not to the question about closing the others.
  GV_bMainMutexExisted = true;
  auto form = create();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Notice"));
  // Create still returns a window here: the exit service of the test counts the call and does not
  // end the process. This is why the checks after it can run.
  EXPECT_EQ(svc.exits.load(), 1);
  EXPECT_TRUE(svc.trace.has(QStringLiteral("bridge:close")));
  // Nothing of the start ran after the decision to end.
  EXPECT_FALSE(svc.trace.has(QStringLiteral("socket:start")));
  EXPECT_FALSE(svc.trace.has(QStringLiteral("start:TTHUdateLabelConnectionState")));
  finish(form);
}

// Each service writes its own word to the trace, so the order of the hand-over can be read from
// it: both instances are asked to close, one wait covers them together, then both get the shutdown
// event, although the wait reported success.
TEST_F(MainFormTest, AsSystemOtherInstancesAreClosedWhenConfirmed) {
  GV_IsElevatedAsSystem = true;
  TMainFormServices s = svc.make();
  s.OtherInstances = [](qint64) { return QList<qint64>{101, 102}; };
  // Decides between the two ways of taking over. Without the service this instance closes the
  // others itself and goes on; with it, as in the next test, the service gets the job and this
  // instance ends.
  s.ServiceInstalled = [] { return false; };
  s.SendCloseToApp = [this](qint64 pid) {
    svc.trace.add(QStringLiteral("terminate:%1").arg(pid));
    return true;
  };
  s.WaitForProcessesToExit = [this](const QList<qint64>&, int ms) {
    svc.trace.add(QStringLiteral("wait:%1").arg(ms));
    return true;
  };
  s.SignalShutdownEvent = [this](qint64 pid) {
    svc.trace.add(QStringLiteral("shutdown:%1").arg(pid));
    return true;
  };
  // Has to be queued before Create, because the question is asked during the start, before the
  // test gets control back.
  boxes.answer(MU_mrOk);
  auto form = TPrimaryForm::Create(std::move(s));
  const QStringList t = svc.trace.items();
  ASSERT_GE(t.size(), 5);
  // Compares the first five entries alone, since the normal start follows them in the same trace.
  EXPECT_EQ(t.mid(0, 5), (QStringList{"terminate:101", "terminate:102", "wait:3000", "shutdown:101", "shutdown:102"}));
  EXPECT_TRUE(svc.trace.has(QStringLiteral("socket:start")));
  EXPECT_EQ(svc.exits.load(), 0);
  GV_IsElevatedAsSystem = false;
  finish(form);
}

TEST_F(MainFormTest, AsSystemWithTheServiceOneLineNamesTheFirstInstanceAndThisOneEnds) {
  GV_IsElevatedAsSystem = true;
  TMainFormServices s = svc.make();
  s.OtherInstances = [](qint64) { return QList<qint64>{101, 102}; };
  s.ServiceInstalled = [] { return true; };
  // Declared before the window, so that it outlives the service that writes to it by reference.
  QStringList lines;
  s.SendToService = [&lines](const QString& l) {
    lines << l;
    return false;  // not connected: the process still ends
  };
  boxes.answer(MU_mrOk);
  auto form = TPrimaryForm::Create(std::move(s));
  // Two other instances are running, yet one line is sent, and it carries the first process ID,
  // 101.
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0], QStringLiteral("{\"command\":\"STARTINSESSION\",\"killpid\":\"101\",\"session\":\"%1\"}")
                          .arg(GV_SessionId.load()));
  // The service call returned false, and the exit must come all the same. Otherwise a service that
  // does not answer would leave two instances running.
  EXPECT_EQ(svc.exits.load(), 1);
  GV_IsElevatedAsSystem = false;
  finish(form);
}

// ---- Close ----

TEST_F(MainFormTest, CloseWithoutConnectionsRunsTheSequenceInOrder) {
  auto form = create();
  form->show();
  // Drops the entries of the start, so that the positions below belong to the close.
  svc.trace.clear();
  form->CloseButtonClick();
  // The click may return before the sequence has finished, so events are run until the exit is
  // counted. The trace is read after that, when it is complete.
  ASSERT_TRUE(pumpUntil([&] { return svc.exits.load() == 1; }));
  const QStringList t = svc.trace.items();
  // Gives -1 for an entry that is not in the trace. Each EXPECT_LT therefore also proves that the
  // entry on its right is present, since its position must be greater than a number that is at
  // least -1.
  auto at = [&](const char* s) { return t.indexOf(QString::fromLatin1(s)); };
  ASSERT_GE(at("wallpaper:show"), 0) << t.join(QLatin1Char(',')).toStdString();
  EXPECT_LT(at("wallpaper:show"), at("stop:TTHUdateLabelConnectionState"));
  EXPECT_LT(at("stop:TTHShowUpdateBellButtonBadge"), at("socket:stop"));
  // The number at the end is the disconnect reason as an integer, the same form the Gateway test
  // builds from its cases.
  EXPECT_LT(at("socket:stop"), at("controls:close:2"));
  EXPECT_LT(at("controls:close:2"), at("rtc:off"));
  EXPECT_LT(at("rtc:off"), at("bridge:close"));
  // Threads are told to stop early and joined late. Between the two the socket, the controls, the
  // engine and the bridge are closed, and the joins come before the exit.
  EXPECT_LT(at("bridge:close"), at("join:TTHUdateLabelConnectionState"));
  EXPECT_LT(at("join:TTHSetRegistryKeyForHookExecution"), at("exit:0"));
  EXPECT_EQ(t.last(), QStringLiteral("exit:0"));
  // The threads that the withdrawal leaves alone are still joined by the exit.
  EXPECT_LT(at("stop:TTHClearOldSqlLiteDbData"), at("exit:0"));
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(GV_bAppTerminating.load());
  EXPECT_TRUE(form->ClosePart().CloseAllTask());
  EXPECT_FALSE(form->isVisible());
  finish(form);
}

TEST_F(MainFormTest, ActiveConnectionsAskAndRefusingKeepsEverything) {
  auto form = create();
  form->show();
  // Set after the start, so the connections exist when the close looks for them. With no peers and
  // no viewers, as in the test before, no question is asked.
  svc.peers = 1;
  svc.viewers = 1;
  svc.trace.clear();
  boxes.answer(MU_mrAbort);
  form->CloseButtonClick();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("There are active connections. Close the program anyway?"));
  // The question comes before the first step of the sequence. After a refusal nothing has been
  // stopped, so nothing has to be started again.
  EXPECT_TRUE(svc.trace.items().isEmpty());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(svc.exits.load(), 0);
  // Accepting tells the viewers to close first.
  boxes.answer(MU_mrOk);
  form->CloseButtonClick();
  ASSERT_TRUE(pumpUntil([&] { return svc.exits.load() == 1; }));
  // The trace needs no second clear, because the refused close left it empty.
  EXPECT_LT(svc.trace.indexOf(QStringLiteral("viewers:close")), svc.trace.indexOf(QStringLiteral("wallpaper:show")));
  finish(form);
}

TEST_F(MainFormTest, CloseFromTheTrayDuringASessionAsksOnTheMainThread) {
  auto form = create();
  form->show();
  svc.peers = 1;
  boxes.answer(MU_mrAbort);
  // Stands for the thread on which the tray's request arrives. It is joined before events are run,
  // so the call must return without waiting for the person's answer.
  std::thread pipe([&] { form->CloseFromTaskBar(); });
  pipe.join();
  // The box appears while the main thread runs its events, which is where a widget may be shown.
  ASSERT_TRUE(pumpUntil([&] { return boxes.boxes.size() == 1; }));
  // Refused: the program keeps running, whatever time passes.
  EXPECT_EQ(svc.exits.load(), 0);
  EXPECT_TRUE(form->isVisible());
  boxes.answer(MU_mrOk);
  std::thread again([&] { form->CloseFromTaskBar(); });
  again.join();
  // The earlier refusal is not remembered: the second request asks anew, and this time the program
  // ends.
  ASSERT_TRUE(pumpUntil([&] { return svc.exits.load() == 1; }));
  finish(form);
}

TEST_F(MainFormTest, StartedByTheServiceAHandCloseOnlyHides) {
  // Changes what the close button means: with this flag the window hides, a balloon says so, and
  // no part of the closing sequence runs.
  GV_bStartedByService = true;
  auto form = create();
  form->show();
  svc.trace.clear();
  form->CloseButtonClick();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(svc.exits.load(), 0);
  // The count comes first because the next two lines read entry 0. It also shows that no thread or
  // socket was stopped.
  ASSERT_EQ(svc.trace.items().size(), 1);
  EXPECT_TRUE(svc.trace.items()[0].startsWith(QStringLiteral("balloon:")));
  EXPECT_TRUE(svc.trace.items()[0].contains(QStringLiteral("running as service and minimized")));
  // Once the program ends by its own decision the same close runs the sequence.
  GV_bAppTerminating = true;
  // The same service-started window now closes for good: the terminating flag outweighs the
  // started-by-service one.
  form->close();
  ASSERT_TRUE(pumpUntil([&] { return svc.exits.load() == 1; }));
  GV_bStartedByService = false;
  finish(form);
}

TEST_F(MainFormTest, SettingsBeingSavedAreNeverCutOff) {
  auto form = create();
  form->show();
  // Holds back the end of the program while settings are being written. The close may be asked for
  // in the meantime, but it waits until the flag is cleared.
  form->ClosePart().SetWaitForCloseApp(true);
  svc.trace.clear();
  form->CloseButtonClick();
  // Well past the old 5 s limit: still waiting, nothing ended.
  pumpUntil([] { return false; }, 6000);
  EXPECT_EQ(svc.exits.load(), 0);
  EXPECT_FALSE(svc.trace.has(QStringLiteral("bridge:close")));
  // Clearing the flag is enough: the close asked for earlier goes on by itself, without a second
  // click.
  form->ClosePart().SetWaitForCloseApp(false);
  ASSERT_TRUE(pumpUntil([&] { return svc.exits.load() == 1; }));
  finish(form);
}

// A case pairs a reason with what it must stop. If closing is set, the terminating flag, the
// thread stops and the engine's end are expected; closesControls says whether connected
// controllers are dropped as well.
struct GatewayCase {
  const char* name;
  CT_TReasonsToDisconnect reason;
  bool closing;
  bool closesControls;
};

class Gateway : public MainFormTest, public ::testing::WithParamInterface<GatewayCase> {};

TEST_P(Gateway, ReasonDecidesWhatIsStopped) {
  const GatewayCase c = GetParam();
  auto form = create();
  svc.trace.clear();
  // The trace and the flag are checked right after the call without running events, so the steps
  // have to be done by the time it returns.
  EXPECT_TRUE(form->DisconnectFromGateway(c.reason));
  EXPECT_EQ(GV_bAppTerminating.load(), c.closing);
  EXPECT_EQ(svc.trace.has(QStringLiteral("stop:TTHUdateLabelConnectionState")), c.closing);
  EXPECT_EQ(svc.trace.has(QStringLiteral("rtc:off")), c.closing);
  EXPECT_EQ(svc.trace.has(QStringLiteral("controls:close:%1").arg(int(c.reason))), c.closesControls);
  // Expected for each of the four reasons: leaving the gateway always ends the socket, whatever
  // else stays up.
  EXPECT_TRUE(svc.trace.has(QStringLiteral("socket:stop")));
  // The session-type watch, the clean-up and the registry writer are never signalled here.
  EXPECT_FALSE(svc.trace.has(QStringLiteral("stop:TTHClearOldSqlLiteDbData")));
  EXPECT_FALSE(svc.trace.has(QStringLiteral("stop:TTHSetRegistryKeyForHookExecution")));
  // The closing reasons leave this flag set, so it is put back before the window ends.
  GV_bAppTerminating = false;
  finish(form);
}

// A change of server and a refresh keep the program and its controllers and drop the socket alone.
// A restart and new display settings take everything down.
INSTANTIATE_TEST_SUITE_P(
    MainForm, Gateway,
    ::testing::Values(GatewayCase{"ChangeServer", CT_TReasonsToDisconnect::toChangeServer, false, false},
                      GatewayCase{"RefreshConnection", CT_TReasonsToDisconnect::toRefreshConnection, false, false},
                      GatewayCase{"Restart", CT_TReasonsToDisconnect::toRestart, true, true},
                      GatewayCase{"DisplaySettings", CT_TReasonsToDisconnect::toChangeDisplaySettings, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFormTest, RestartSavesAGeneratedPasswordAndStartsAgain) {
  auto form = create();
  // The password is carried over a restart when it was generated. Mode A is set here by hand, so
  // the test does not depend on the mode the start chose.
  GV_PasswordMode.set(QStringLiteral("A"));
  // Read before the restart, to compare with what the next run would be given.
  const QString password = GV_TemporaryPassword.get();
  svc.trace.clear();
  form->ClosePart().RebootCorvaneRemote();
  EXPECT_TRUE(svc.trace.has(QStringLiteral("restart")));
  EXPECT_LT(svc.trace.indexOf(QStringLiteral("controls:close:1")), svc.trace.indexOf(QStringLiteral("restart")));
  // Reads the password the way the next start can get it back. A person who was told the password
  // can go on using it after the restart.
  EXPECT_EQ(GF_TakeTemporaryPassword(), password);
  finish(form);
}

TEST_F(MainFormTest, ShutdownEventOfThisProcessClosesTheWindow) {
  auto form = create();
  form->show();
  // The name ends in this process's ID, so the signal reaches this instance and no other. The
  // window and the test meet through that name alone.
  auto ev = corvane::platform::NamedEvent::create(
      QStringLiteral("Global\\CorvaneRemote_Shutdown_") + QString::number(GV_OwnPid.load()), true, false);
  ASSERT_TRUE(ev);
  ev->set();
  ASSERT_TRUE(pumpUntil([&] { return svc.exits.load() == 1; }));
  finish(form);
}

// ---- Session and display events ----

struct SessionCase {
  // One session event with the trace it must leave. userKnown matters for logon and unlock: with
  // an unknown user the session has to be read again before anything relies on it.
  const char* name;
  int code;
  bool userKnown;
  QStringList expected;
};

class SessionEvents : public MainFormTest, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionEvents, EachEventDoesItsPart) {
  const SessionCase c = GetParam();
  auto form = create();
  svc.peers = 2;  // a logoff never asks, even with active connections
  GV_bSessionUserKnown = c.userKnown;
  svc.trace.clear();
  // The expected entries are compared directly afterwards, so the handler has to do its work
  // before it returns.
  form->WindowEvents().SessionChange(c.code);
  EXPECT_EQ(svc.trace.items(), c.expected);
  EXPECT_TRUE(boxes.boxes.empty());
  GV_bSessionUserKnown = true;
  finish(form);
}

// What a logoff or the end of a session leaves in the trace: the bridge first, then stop and join
// for one thread after the other, then the exit. With nine threads that is 1 + 18 + 1 = 20
// entries. It is built from kThreadsInOrder, which must stay defined above it in this file to be
// filled first.
const QStringList kJoinAll = [] {
  QStringList l{QStringLiteral("bridge:close")};
  for (const QString& s : kThreadsInOrder) {
    // Cuts off "start:", which is six characters long, and leaves the bare thread name.
    QString name = s.mid(6);
    l << QStringLiteral("stop:") + name << QStringLiteral("join:") + name;
  }
  l << QStringLiteral("exit:0");
  return l;
}();

// An unlock by an unknown user rereads the session and restarts the socket; a logon also loads the
// settings and hides the wallpaper. Reread comes first in both, as the steps after it depend on
// who the user is. A code the window does not know, here 42, must do nothing.
INSTANTIATE_TEST_SUITE_P(
    MainForm, SessionEvents,
    ::testing::Values(SessionCase{"Lock", 7, true, {}},
                      SessionCase{"UnlockKnownUser", 8, true, {}},
                      SessionCase{"UnlockUnknownUser", 8, false, {"session:reread:0", "socket:restart"}},
                      SessionCase{"Logon", 5, true, {"wallpaper:hide"}},
                      SessionCase{"LogonUnknownUser", 5, false,
                                  {"session:reread:1", "settings:load", "socket:restart", "wallpaper:hide"}},
                      SessionCase{"Logoff", 6, true, kJoinAll},
                      SessionCase{"Terminate", 11, true, kJoinAll},
                      SessionCase{"Unknown", 42, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// after is the monitor list found when the event comes, while width and height are what the event
// itself reports. controllers decides whether anyone has to be told of the change.
struct DisplayCase {
  const char* name;
  QList<TMainFormMonitor> after;
  int width, height, controllers;
  QStringList expected;
};

class DisplayChanges : public MainFormTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayChanges, OldListAgainstNewList) {
  const DisplayCase c = GetParam();
  // The list read at this start is the old one of the comparison, so the new monitors may be set
  // just after it.
  auto form = create();  // starts with one 1280x720 monitor
  svc.controllers = c.controllers;
  svc.monitors = c.after;
  svc.trace.clear();
  form->WindowEvents().DisplayChange(c.width, c.height);
  EXPECT_EQ(svc.trace.items(), c.expected);
  finish(form);
}

// The three hold a monitor's index, its place on the desktop and whether it is the primary one.
// The second begins at x = 1280, directly right of the first, which is 1280 pixels wide.
const TMainFormMonitor kOne{0, QRect(0, 0, 1280, 720), true};
const TMainFormMonitor kSecondPrimary{1, QRect(1280, 0, 1280, 720), true};
const TMainFormMonitor kFirstNotPrimary{0, QRect(0, 0, 1280, 720), false};

// The server's display is refreshed on any of the changes. Controllers hear of it if one is
// connected: a new size of the same monitor is sent as a resolution, a second monitor as a change
// of monitors.
INSTANTIATE_TEST_SUITE_P(
    MainForm, DisplayChanges,
    ::testing::Values(
        DisplayCase{"Unchanged", {kOne}, 1280, 720, 1, {}},
        DisplayCase{"ResolutionWithoutControllers", {{0, QRect(0, 0, 1920, 1080), true}}, 1920, 1080, 0,
                    {"server:display"}},
        DisplayCase{"ResolutionWithControllers", {{0, QRect(0, 0, 1920, 1080), true}}, 1920, 1080, 1,
                    {"server:display", "controls:resolution:1920x1080"}},
        DisplayCase{"SecondMonitorWithControllers", {kFirstNotPrimary, kSecondPrimary}, 1280, 720, 1,
                    {"server:display", "controls:monitors:1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainFormTest, ScreenValuesFollowThePrimaryMonitor) {
  auto form = create();  // starts with one 1280x720 monitor
  EXPECT_EQ(GV_ScreenWidth.load(), 1280);
  EXPECT_EQ(GV_ScreenHeight.load(), 720);
  EXPECT_EQ(GV_MonitorCount.load(), 1);
  EXPECT_EQ(GV_ActiveMonitor.load(), 0);
  EXPECT_EQ(GV_DefaultMonitor.load(), 0);
  // A second monitor that becomes the primary one, with a controller connected.
  svc.controllers = 1;
  svc.monitors = {kFirstNotPrimary, kSecondPrimary};
  // The size given here differs on purpose from the 1280x720 of both monitors. It shows that the
  // screen values come from the event, while the count and the active monitor come from the list.
  form->WindowEvents().DisplayChange(1920, 1080);
  EXPECT_EQ(GV_ScreenWidth.load(), 1920);
  EXPECT_EQ(GV_ScreenHeight.load(), 1080);
  EXPECT_EQ(GV_MonitorCount.load(), 2);
  // The primary flag has moved to the entry with index 1, and the active and the default monitor
  // follow it.
  EXPECT_EQ(GV_ActiveMonitor.load(), 1);
  EXPECT_EQ(GV_DefaultMonitor.load(), 1);
  finish(form);
}

// ---- Interface calls from other threads ----

TEST_F(MainFormTest, CallsFromAnotherThreadReachTheWidgetsOnTheMainThread) {
  auto form = create();
  form->show();
  // Only its address is compared, with the thread the window notes when it touches a widget.
  const void* mainThread = QThread::currentThread();
  // Written by the worker and read by the main thread while it runs events, hence atomic.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    form->Seted_IDTargetHost(QStringLiteral("123456789"));
    form->SetFormStatus(CT_TClientState::NoInternet, false);
    form->ShowThreadBar();
    form->SetFormInormationforShow();
    form->BringAppToFront(false);
    form->SetAppInForeground(uint64_t(form->winId()));
    done = true;
  });
  // The main thread waits on the worker without serving it first: queued calls never block.
  ASSERT_TRUE(pumpUntil([&] { return done.load(); }, 5000));
  // The worker has set done as its last step, so this join returns at once and cannot hold up the
  // event loop.
  worker.join();
  // The worker's call has returned, but the change of the widget may still be queued, so events
  // are run until the text is there.
  ASSERT_TRUE(pumpUntil([&] { return form->EdIDTargetHost()->text() == QStringLiteral("123 456 789"); }));
  ASSERT_TRUE(pumpUntil([&] { return form->StatusBar().ThreadBarRunning(); }));
  EXPECT_EQ(form->LastWidgetThread.load(), mainThread);
  EXPECT_EQ(form->GetClientStatus(), CT_TClientState::NoInternet);
  EXPECT_TRUE(pumpUntil([&] { return svc.trace.has(QStringLiteral("bridge:foreground")); }));
  // The worker started the bar and nothing else stops it, so it is ended here before the window
  // goes.
  form->StatusBar().HideThreadBar();
  finish(form);
}

TEST_F(MainFormTest, MainThreadBlockedOnAWorkerThatCallsTheWindowDoesNotDeadlock) {
  auto form = create();
  // The worker calls the window while the main thread joins it without an event loop.
  std::thread worker([&] {
    form->ShowThreadBar();
    form->BringAppToFront(true);
    form->CloseFromTaskBar();
    form->SetFormInormationforShow();
  });
  // No events run during this join. If one of the four calls waited for the main thread, both
  // threads would wait for each other and the test would never end.
  worker.join();
  // The worker's request to close is dealt with when events run again. With one peer it leads to
  // the question, and the queued refusal keeps the window open for the checks on the bar.
  svc.peers = 1;
  boxes.answer(MU_mrAbort);
  ASSERT_TRUE(pumpUntil([&] { return form->StatusBar().ThreadBarRunning(); }));
  form->StatusBar().HideThreadBar();
  ASSERT_TRUE(pumpUntil([&] { return !form->StatusBar().ThreadBarRunning(); }));
  finish(form);
}

TEST_F(MainFormTest, AccessorsAndIdList) {
  auto form = create();
  form->SetGroupIndex(3);
  form->SetComputerOffSet(7);
  EXPECT_EQ(form->GetGroupIndex(), 3);
  EXPECT_EQ(form->GetComputerOffSet(), 7);
  form->SetUpdateLabelStatus(false);
  EXPECT_FALSE(form->GetUpdateLabelStatus());
  // Called once with no list set and once more after a list was given; both have to be accepted.
  form->ResetIDList();
  form->SetIdList({QStringLiteral("111222333=true")});
  form->ResetIDList();
  form->RebootPCinSafeMode();
  // The trace was not cleared, so it holds the start: nine threads and the socket, ten entries.
  // None of the calls above, the restart in safe mode included, may have added one.
  EXPECT_TRUE(svc.trace.items().size() == int(kThreadsInOrder.size()) + 1);
  // Holders keep the window weakly: dropping a holder's reference leaves it alive.
  IRemoteMainFormWeak weak = std::static_pointer_cast<IRemoteMainForm>(form);
  { auto held = weak.lock(); }
  EXPECT_FALSE(weak.expired());
  finish(form);
  // The test held the last strong reference. If some part of the window kept one too, the window
  // would outlive finish() and this would fail.
  EXPECT_TRUE(weak.expired());
}

// ---- Small pieces ----

TEST_F(MainFormTest, ThreadBarStartsOnceAndStopsOnce) {
  auto form = create();
  // A child widget counts as visible just while its window is shown, so the checks on the panel
  // need this.
  form->show();
  form->ShowThreadBar();
  // The bar is already running, and asking again must leave it so. The second hide below is the
  // same case for a bar that has stopped.
  form->ShowThreadBar();
  EXPECT_TRUE(form->StatusBar().ThreadBarRunning());
  EXPECT_TRUE(form->StatusBar().PnlThreadBar()->isVisible());
  form->StatusBar().HideThreadBar();
  form->StatusBar().HideThreadBar();
  EXPECT_FALSE(form->StatusBar().ThreadBarRunning());
  EXPECT_FALSE(form->StatusBar().PnlThreadBar()->isVisible());
  finish(form);
}

// Advance keeps no state of its own: the caller passes both edges and the phase, so a sweep can be
// followed without a window or a timer. In phase 0 the right edge moves, in phase 1 the left edge
// follows it.
TEST(WorkingThreadBar, SweepsRightThenLeftAndStartsAgain) {
  int left = 0, right = 0, phase = 0;
  const int width = 100;  // step 2
  // Fifty steps of 2 bring the right edge to 100. The fifty-first call turns to phase 1 and leaves
  // the left edge at 0.
  for (int i = 0; i < 51; ++i) TWorkingThreadBar::Advance(width, left, right, phase);
  EXPECT_EQ(right, width);
  EXPECT_EQ(phase, 1);
  EXPECT_EQ(left, 0);
  // Forty-nine steps of 2 give 98. The next call would reach the width, so it sets both edges and
  // the phase back to 0; a full round takes 101 calls.
  for (int i = 0; i < 49; ++i) TWorkingThreadBar::Advance(width, left, right, phase);
  EXPECT_EQ(left, 98);
  TWorkingThreadBar::Advance(width, left, right, phase);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(right, 0);
  EXPECT_EQ(phase, 0);
  // A bar narrower than 50 pixels still moves.
  left = right = phase = 0;
  // 10 / 50 is 0 in whole numbers, so the step is raised to at least 1. A step of 0 would leave
  // the bar standing still.
  TWorkingThreadBar::Advance(10, left, right, phase);
  EXPECT_EQ(right, 1);
}

TEST_F(MainFormTest, AtSignAsksForAnAliasAndNeverReachesAControl) {
  auto form = create();
  form->show();
  // The alias must be in the user database before the key is pressed, as the lookup is made there.
  ASSERT_TRUE(GV_UserDB->InsertAlias(QStringLiteral("987654321"), QStringLiteral("office")));
  int clicks = 0;
  // Counts presses of the connect button, since a known alias fills in the ID and also starts the
  // connection.
  QObject::connect(form->findChild<QPushButton*>(QStringLiteral("btnConnect")), &QPushButton::clicked,
                   [&] { ++clicks; });
  // An unknown alias does nothing.
  boxes.answer(MU_mrOk, QStringLiteral("nobody"));
  QKeyEvent at(QEvent::KeyPress, Qt::Key_At, Qt::ShiftModifier, QStringLiteral("@"));
  // sendEvent delivers at once, and the queued answer closes the input box, so the result can be
  // checked on the next line.
  QApplication::sendEvent(form.get(), &at);
  EXPECT_TRUE(at.isAccepted());
  EXPECT_TRUE(form->EdIDTargetHost()->text().isEmpty());
  EXPECT_EQ(clicks, 0);
  boxes.answer(MU_mrOk, QStringLiteral("office"));
  // A new event, because the first one is already marked as accepted and could not show whether
  // this press was handled.
  QKeyEvent at2(QEvent::KeyPress, Qt::Key_At, Qt::ShiftModifier, QStringLiteral("@"));
  QApplication::sendEvent(form.get(), &at2);
  EXPECT_EQ(form->EdIDTargetHost()->text(), QStringLiteral("987 654 321"));
  EXPECT_EQ(clicks, 1);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Notice"));
  EXPECT_EQ(boxes.boxes[0].kind, MK_Input);
  finish(form);
}

TEST_F(MainFormTest, FadeMessageClosesItselfAfterItsFade) {
  auto form = create();
  form->show();
  form->StatusBar().ShowFadeMessage(QStringLiteral("Saved"));
  auto* fade = form->findChild<TFormFadeMessage*>();
  ASSERT_NE(fade, nullptr);
  // The message deletes itself, which turns this pointer to null. The plain pointer must not be
  // used once events run.
  QPointer<TFormFadeMessage> watch(fade);
  EXPECT_EQ(fade->scGPLabel_Message->text(), QStringLiteral("Saved"));
  EXPECT_DOUBLE_EQ(fade->windowOpacity(), 1.0);
  ASSERT_TRUE(pumpUntil([&] { return watch.isNull(); }));
  finish(form);
}

// A notice that no tray and no notification service showed is read on the home page's notice
// line, with a line break where its text has its "*".
TEST_F(MainFormTest, ANoticeInTheWindowReadsWithALineBreakForItsMark) {
  auto form = create();
  QLabel* line = form->HomePage().HomeNoticeLabel();
  // Removes what the start may have written, so that the wait below ends with this notice and not
  // an older one.
  line->clear();
  GF_ShowBalloonWithoutTray(QStringLiteral("Corvane Remote"), QStringLiteral("Remote control session ended.*ID: 123 456 789"),
                            true);
  ASSERT_TRUE(pumpUntil([&] { return !line->text().isEmpty(); }));
  EXPECT_EQ(line->text(), QStringLiteral("Remote control session ended.\nID: 123 456 789"));
  finish(form);
}

// The notice line of the home page grows with its text: after a one-line notice, a notice of two
// lines is as high as its two lines need (neither line cut).
TEST_F(MainFormTest, TheNoticeLineIsAsHighAsItsText) {
  auto form = create();
  // Heights come from the layout of a shown window, so the window has to be visible before they
  // are compared.
  form->show();
  QLabel* line = form->HomePage().HomeNoticeLabel();
  // Waits for the text and for the height together, because the layout follows the text a little
  // later. The needed height is asked for at the label's present width, so wrapped lines count
  // too.
  const auto shows = [&](const QString& Text, const QString& Shown) {
    GF_ShowBalloonWithoutTray(QStringLiteral("Corvane Remote"), Text, true);
    return pumpUntil([&] { return line->text() == Shown && line->height() >= line->heightForWidth(line->width()); });
  };
  EXPECT_TRUE(shows(QStringLiteral("Connected in receive mode."), QStringLiteral("Connected in receive mode.")));
  const int oneLine = line->height();
  EXPECT_TRUE(shows(QStringLiteral("Remote control session started by*ID: 123 456 789"),
                    QStringLiteral("Remote control session started by\nID: 123 456 789")))
      << line->height() << " rows for " << line->heightForWidth(line->width());
  EXPECT_GE(line->height(), 2 * line->fontMetrics().height());
  // Compared with the height measured for the one-line notice, this shows that the label grew and
  // was not simply high enough from the start.
  EXPECT_GT(line->height(), oneLine);
  finish(form);
}

TEST_F(MainFormTest, ResetOperatorInfoClearsTheSignedInOperator) {
  auto form = create();
  // The fields are changed inside one update call on the shared record, not through a copy that
  // would have to be written back.
  GV_OperatorInfo.update([](CT_TOperatorInfo& o) {
    o.sOperatorRole = QStringLiteral("admin");
    o.sToken = QStringLiteral("tok");
    o.iToken_expires = 3600;
    return 0;
  });
  form->ResetOperatorInfo();
  const CT_TOperatorInfo o = GV_OperatorInfo.get();
  EXPECT_TRUE(o.sOperatorRole.isEmpty());
  EXPECT_TRUE(o.sToken.isEmpty());
  EXPECT_EQ(o.iToken_expires, 0);
  // Unlike the expiry, the start of the token is not zeroed: it has to hold a value above 40000.
  EXPECT_GT(o.dToken_start, 40000.0);
  finish(form);
}

// ---- Home page controls ----

struct BoxesCase {
  const char* id;
  const char* password;
  THomeConnectCheck expect;
};

// The ID is judged before the password, so a bad ID is reported even when the password is fine.
// Spaces in the ID do not count: " 123 456 789 " is a valid ID of nine digits. A password of
// blanks counts as not set, three characters are too short and four are enough.
TEST(HomeConnectBoxes, WhatConnectMakesOfTheTwoBoxes) {
  const BoxesCase cases[] = {
      {"", "secret", THomeConnectCheck::AskForId},
      {"   ", "secret", THomeConnectCheck::AskForId},
      {"12345", "secret", THomeConnectCheck::WrongId},
      {"12345678a", "secret", THomeConnectCheck::WrongId},
      // 66 hexadecimal digits whose expiry (year 2000) has passed are no connect code.
      {"323030303031303130303030303031323334353637383961626364656667686970", "x", THomeConnectCheck::WrongId},
      {"123 456 789", "", THomeConnectCheck::PasswordNotSet},
      {"123456789", "   ", THomeConnectCheck::PasswordNotSet},
      {"123456789", "abc", THomeConnectCheck::ShortPassword},
      {" 123 456 789 ", "abcd", THomeConnectCheck::Connect},
  };
  for (const BoxesCase& c : cases)
    EXPECT_EQ(HP_CheckConnectBoxes(QString::fromUtf8(c.id), QString::fromUtf8(c.password)), c.expect)
        << c.id << " / " << c.password;
}

// Joins the text of all main log files, since a run may have written more than one. A file that
// cannot be opened is left out, and with no file the result is empty.
QString mainLogText() {
  QString all;
  for (const QFileInfo& fi : QDir(GV_ProgramLogPath).entryInfoList({QStringLiteral("Corvane_remote_*.log")})) {
    QFile f(fi.absoluteFilePath());
    if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
  }
  return all;
}

// The log is written by a thread of its own: a line shows up shortly after it was logged.
bool logHas(const QString& line) {
  // Reads the files anew on each try, for up to five seconds, and runs events in between.
  return pumpUntil([&] { return mainLogText().contains(line); }, 5000);
}

// Sends the key straight to the widget and returns when it has been handled, so the widget needs
// no keyboard focus.
void pressEnter(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

// Every control of the home page answers the person in one line and in the log, also where
// what it asks for is not possible now.
struct ControlCase {
  // An empty notice means that the notice line has to stay empty; the log line is required in each
  // case.
  const char* name;
  std::function<void(TPrimaryForm&)> act;
  const char* notice;
  const char* logLine;
};

// Sets both boxes anew, so nothing typed by an earlier case remains. Enter is pressed in the
// password box; the ID box has a case of its own below.
void typeAndPress(TPrimaryForm& f, const char* id, const char* password, bool enter) {
  f.EdIDTargetHost()->setText(QString::fromUtf8(id));
  f.HomePage().PasswordEditHomeConnect()->setText(QString::fromUtf8(password));
  if (enter)
    pressEnter(f.HomePage().PasswordEditHomeConnect());
  else
    f.ConnectButton()->click();
}

TEST_F(MainFormTest, EveryHomeControlSaysWhatItDid) {
  const ControlCase cases[] = {
      {"ConnectWithoutId", [](TPrimaryForm& f) { typeAndPress(f, "", "", false); },
       "Type the ID of the computer you want to connect to", "[TPrimaryForm.BT_connettiClick] no ID given"},
      {"ConnectWithIdAndPassword", [](TPrimaryForm& f) { typeAndPress(f, "123 456 789", "abcd", false); },
       "", "[TPrimaryForm.ConnectToHost] You are not connected with the server"},
      {"EnterInThePasswordBox", [](TPrimaryForm& f) { typeAndPress(f, "987654321", "abcd", true); },
       "", "[TPrimaryForm.ConnectToHost] You are not connected with the server"},
      {"EnterInTheIdBox",
       [](TPrimaryForm& f) {
         // The case before left an ID in this box. It is emptied so that Enter finds none and asks
         // for it.
         f.EdIDTargetHost()->setText(QString());
         pressEnter(f.EdIDTargetHost());
       },
       "Type the ID of the computer you want to connect to", "[TPrimaryForm.BT_connettiClick] no ID given"},
      {"RenewPasswordOffline", [](TPrimaryForm& f) { f.HomePage().RefreshPasswordButton()->click(); },
       "A new password needs the connection to the server",
       "[TPrimaryForm.scGPCharGlyphButton_RefreshPswdClick] no new password: not sent to the server"},
      {"CopyIdWithoutId", [](TPrimaryForm& f) { f.HomePage().CopyIdButton()->click(); },
       "There is no ID yet: the server gives it at the first connection",
       "[TPrimaryForm.scGPCharGlyphButton_CopyIdClick] no ID yet"},
  };
  // Set before the window is made, so that it starts without an ID; the copy button's case depends
  // on that.
  GV_IDRemote.set(QString());
  GV_PasswordMode.set(QStringLiteral("A"));
  auto form = create();
  form->FormShow();
  const QString passwordBefore = GV_TemporaryPassword.get();
  for (const ControlCase& c : cases) {
    // One window serves all cases, so the notice of the case before has to go first.
    form->HomePage().HomeNoticeLabel()->clear();
    c.act(*form);
    // The result is not checked, because two cases expect no notice. For them this waits the full
    // two seconds, which gives an unwanted notice time to appear.
    pumpUntil([&] { return !form->HomePage().HomeNoticeLabel()->text().isEmpty(); }, 2000);
    EXPECT_EQ(form->HomePage().HomeNoticeLabel()->text(), QString::fromUtf8(c.notice)) << c.name;
    EXPECT_TRUE(logHas(QString::fromUtf8(c.logLine))) << c.name;
  }
  // Nothing of it changed the own password.
  EXPECT_EQ(GV_TemporaryPassword.get(), passwordBefore);
  // A wrong ID empties its box, a short password asks for more, and neither asks to connect.
  const QString before = mainLogText();
  typeAndPress(*form, "12345", "abcd", false);
  EXPECT_TRUE(form->EdIDTargetHost()->text().isEmpty());
  EXPECT_EQ(form->EdIDTargetHost()->placeholderText(), QStringLiteral("Wrong ID"));
  typeAndPress(*form, "123456789", "abc", false);
  EXPECT_TRUE(form->HomePage().PasswordEditHomeConnect()->text().isEmpty());
  EXPECT_EQ(form->HomePage().PasswordEditHomeConnect()->placeholderText(), QStringLiteral("At least 4 chars long"));
  // Also makes the count below reliable: once this later line is in the file, a connection attempt
  // logged before it would be there as well.
  EXPECT_TRUE(logHas(QStringLiteral("[TPrimaryForm.BT_connettiClick] password too short")));
  EXPECT_EQ(mainLogText().count(QStringLiteral("[TPrimaryForm.ConnectToHost]")),
            before.count(QStringLiteral("[TPrimaryForm.ConnectToHost]")));
  finish(form);
}

// The window's WebRTC client: an engine library that does not load is said with its reason,
// in the log and the status line, and a new client tries again at the next check.
TEST_F(MainFormTest, EngineLibraryThatDoesNotLoadIsSaidAndTriedAgain) {
  TempRoot scratch;
  const QString library = scratch.path() + QStringLiteral("/libCorvaneKOLT.so");
  QFile garbage(library);
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  // 21 bytes repeated 20 times are 420 bytes, more than an ELF header needs. The loader then
  // complains about the header and not about a file that is too short, which is the reason
  // expected below.
  garbage.write(QByteArray("not a shared library\n").repeated(20));
  garbage.close();
  std::atomic<int> made{0};
  TMainFormServices s = svc.make();
  // Counts the clients made, which is how the test sees a fresh attempt. A new client is given the
  // same path each time, so the outcome changes with the file alone.
  s.CreateWebRtcClient = [&] {
    ++made;
    return std::make_shared<TWebRtcClientVcl>(library);
  };
  auto form = TPrimaryForm::Create(std::move(s));
  EXPECT_EQ(made.load(), 1);
  // The start found the library unusable: no connection, the problem state, and the reason.
  EXPECT_FALSE(svc.trace.has(QStringLiteral("socket:start")));
  EXPECT_EQ(form->GetClientStatus(), CT_TClientState::DLLProblem);
  EXPECT_TRUE(form->StatusBar().EngineProblem().contains(library)) << form->StatusBar().EngineProblem().toStdString();
  EXPECT_TRUE(form->StatusBar().EngineProblem().contains(QStringLiteral("invalid ELF header"))) << form->StatusBar().EngineProblem().toStdString();
  form->SetFormStatus(CT_TClientState::DLLProblem, true);
  // The status line names the file without its folder to stay short; the tooltip carries the full
  // reason with the path.
  EXPECT_EQ(form->StatusBar().LabStatus()->text(), QStringLiteral("Impossible to connect: libCorvaneKOLT.so: invalid ELF header"));
  EXPECT_EQ(form->StatusBar().LabStatus()->toolTip(), form->StatusBar().EngineProblem());
  EXPECT_TRUE(logHas(QStringLiteral("[TPrimaryForm.StartSocketConnection] the engine library cannot be loaded: ")));
  // The next check makes a new client, which loads the library again.
  EXPECT_FALSE(form->EngineUsable());
  EXPECT_EQ(made.load(), 2);
  // With the file gone the third attempt has to give a different reason. This shows that the
  // reason is renewed at each check and not kept from the first failure.
  QFile::remove(library);
  EXPECT_FALSE(form->EngineUsable());
  EXPECT_EQ(made.load(), 3);
  EXPECT_TRUE(form->StatusBar().EngineProblem().contains(QStringLiteral("Can not find dll in ") + library))
      << form->StatusBar().EngineProblem().toStdString();
  finish(form);
}

}  // namespace
