// The dispatcher of the server's texts (login replies, notifications, commands), the ICE
// server sources and the connection-state values and texts.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "FakeFormHooks.h"
#include "CloudTestSupport.h"
#include "SignallingTestSupport.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_HostVars.h"
#include "UN_MainFormVars.h"
#include "UN_SignallingClient.h"
#include "UN_SignallingIce.h"
#include "UN_SignallingService.h"
#include "MessageUnit.h"

using namespace corvane::test::signalling;

namespace {

struct Recorder {
  int saved = 0, companion = 0, books = 0, idShown = 0, reachable = 0;
  std::vector<std::string> calls;
  QString check, warning, lastCompanionId;
  std::vector<std::pair<QString, QString>> balloons;
  QStringList told, added, peers;
  bool sconfIce = false;
  std::map<QString, QString> tokens;
  // One open viewer and an OK answer are the defaults, so a disconnect command runs through to its
  // end unless a test sets these otherwise.
  int viewers = 1;
  int boxResult = MU_mrOk;
  QString boxTitle, boxText;
  int boxMs = 0;
  QString updateLink = "https://updates.invalid/u.zip";
  int updateSteps = 2;  // how many of check and download succeed

  // The lambdas hold a pointer to this recorder, not copies of its fields. A client built earlier
  // therefore sees a later change of a field at its next call, and the recorder must stay at its
  // address for as long as such a client can call a hook.
  TFakeSignallingFormHooks Hooks() {
    TFakeSignallingFormHooks h;
    h.SaveRemoteIDAndGUIDFn = [this](const QString&, const QString&) { ++saved; };
    h.CompanionFileFn = [this](const QString& id, const QString&) {
      ++companion;
      lastCompanionId = id;
    };
    h.AddressBooksChangedFn = [this] { ++books; };
    h.IdAndPasswordChangedFn = [this] { ++idShown; };
    h.PrepareReachableFn = [this] { ++reachable; };
    h.TrayBalloonFn = [this](const QString& t, const QString& x) { balloons.push_back({t, x}); };
    h.TellControllersRemovedFromBookFn = [this](const QString& f) { told << f; };
    h.AddedToAddressBookFn = [this](const QString& id) { added << id; };
    h.WarningFn = [this](const QString& w) { warning = w; };
    h.PeerMessageFn = [this](const QString& t) { peers << t; };
    h.CommandTerminateFn = [this] { calls.push_back("terminate"); };
    h.ViewerCountFn = [this] { return viewers; };
    h.DisconnectWarningFn = [this](const QString& title, const QString& text, int ms) {
      calls.push_back("box");
      boxTitle = title;
      boxText = text;
      boxMs = ms;
      return boxResult;
    };
    h.DisconnectAndCloseViewersFn = [this] { calls.push_back("disconnect"); };
    // Check and download share one number: with updateSteps 0 the check fails, with 1 the check
    // passes (1 > 0) and the download fails (1 > 1 is false), with 2 both pass. The link is filled
    // in even when the check fails.
    h.ControlUpdateFn = [this](QString& link) {
      calls.push_back("check");
      link = updateLink;
      return updateSteps > 0;
    };
    h.RunAutoUpdateFn = [this](const QString& link) {
      calls.push_back("download:" + link.toStdString());
      return updateSteps > 1;
    };
    h.SaveTemporaryPasswordFn = [this] {
      calls.push_back("keep-password");
      return true;
    };
    h.LaunchAutoUpdaterFn = [this] {
      calls.push_back("updater");
      return true;
    };
    h.StoppaDisinstallaServizioFn = [this](bool ask) {
      calls.push_back(ask ? "uninstall:ask" : "uninstall");
      return true;
    };
    // The ICE test depends on this address: entries of a login reply whose url differs from it are
    // expected to be dropped.
    h.CoturnAddressFn = [] { return QStringLiteral("turn.example.invalid"); };
    h.SConfHasIceFn = [this] { return sconfIce; };
    h.ShowAccountVerificationFn = [this](const QString& c) { check = c; };
    h.LoginValuesFn = [] {
      TSignalLoginValues v;
      v.operator_user = "op";
      return v;
    };
    // Looking up an unknown user gives an empty token and also leaves an empty entry in the map.
    h.StoredTokenFn = [this](const QString& u) { return tokens[u]; };
    h.StoreTokenFn = [this](const QString& u, const QString& t, int) { tokens[u] = t; };
    return h;
  }
};

// Drives a client by handing server texts straight to ClientMessage and looks at what came out in
// three places: the GV_ globals, the client's own state and the recorder.
class SignallingClientTest : public ::testing::Test {
 protected:
  // The globals outlive a single test, so they are set back before the client is built; otherwise
  // an ID, an ICE list or an operator left by an earlier test would decide the result of the next.
  // Password mode "C" is the one in which an update has no keep-password step.
  void SetUp() override {
    GV_IDRemote.set("");
    GV_GuidRemote.set("");
    GV_IceServers.set({});
    GV_LatestVersion.set({});
    GV_OperatorInfo.set({});
    GV_bStartedByService = false;
    GV_PasswordMode.set("C");
    client = std::make_unique<TSignallingClient>(clock, std::make_unique<TFakeSignallingFormHooks>(rec.Hooks()));
    client->Connection().SetManualTick(true);
  }
  void Login(const std::string& extra) {
    client->ClientMessage(QString::fromStdString(
        R"({"msg":"response","type":"login","result":"authorized","id_remote":"123456789","guid_remote":"g-1")" + extra +
        "}"));
  }
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // Declared before the client on purpose: members are destroyed in reverse order, so the client
  // and its hooks go first and cannot reach a recorder that is already gone.
  Recorder rec;
  std::unique_ptr<TSignallingClient> client;
};

TEST_F(SignallingClientTest, AcceptedLoginStoresTheIdOnceAndWritesTheCompanionFileEachTime) {
  Login(R"(,"your_ip":"198.51.100.4")");
  EXPECT_EQ(GV_IDRemote.get(), "123456789");
  EXPECT_EQ(GV_GuidRemote.get(), "g-1");
  EXPECT_EQ(GV_ComputerInfo.get().Ip, "198.51.100.4");
  EXPECT_EQ(client->State().GetClientStatus(), CT_TClientState::Connected);
  EXPECT_EQ(rec.reachable, 1);
  EXPECT_EQ(rec.idShown, 1);
  // Nothing differs from the first login, so the save count stays at 1 while the companion file is
  // written a second time.
  Login("");
  EXPECT_EQ(rec.saved, 1);
  EXPECT_EQ(rec.companion, 2);
  // The ID is unchanged and the GUID is new; that alone counts as a change and must be saved,
  // which brings the count to 2.
  client->ClientMessage(R"({"msg":"response","type":"login","result":"authorized","id_remote":"123456789","guid_remote":"g-2"})");
  EXPECT_EQ(rec.saved, 2);
  EXPECT_EQ(GV_GuidRemote.get(), "g-2");
}

TEST_F(SignallingClientTest, RefusedLoginAndLoginWithoutIdChangeNothingButTheWatchdog) {
  client->ClientMessage(R"({"msg":"response","type":"login","result":"unauthorized","id_remote":"123456789"})");
  EXPECT_EQ(GV_IDRemote.get(), "");
  EXPECT_EQ(client->State().GetClientStatus(), CT_TClientState::Disconnected);
  // Raised by hand so that the check for false below shows that an authorized reply clears it,
  // even when the reply brings no ID and leaves the computer disconnected.
  client->_modified = true;
  client->Connection().WebSocketBeforeWatchDog();
  client->ClientMessage(R"({"msg":"response","type":"login","result":"authorized"})");
  EXPECT_FALSE(client->_modified);
  EXPECT_EQ(client->Connection().ConnectionAttempt(), 0);
  EXPECT_EQ(GV_IDRemote.get(), "");
  EXPECT_EQ(client->State().GetClientStatus(), CT_TClientState::Disconnected);
  EXPECT_EQ(rec.companion, 0);
}

TEST_F(SignallingClientTest, AddressBooksOfTheLastReplyOnlyAndNotificationsKeepThemCurrent) {
  Login(R"(,"addressbooks":[{"company":"A","id":"1"},{"company":"B","id":"2"}])");
  // This list replaces the one before instead of adding to it, and an entry needs both a company
  // and an id. Of the three entries just "C" qualifies, so the size is 1 and neither "A" nor "B"
  // is left.
  Login(R"(,"addressbooks":[{"company":"C","id":"3","ma_username":"mc"},{"company":"no id"},{"id":"no company"}])");
  ASSERT_EQ(client->InAddressBooks().size(), 1);
  EXPECT_EQ(client->InAddressBooks()[0].MaUsername, "mc");

  // The sender's name becomes the title of the balloon, while the new entry is listed under
  // id_master_account. A later removal has to name that id.
  client->ClientMessage(R"({"msg":"notification","type":"hostinbook","from":"Dana","id_master_account":"7"})");
  ASSERT_EQ(client->InAddressBooks().size(), 2);
  EXPECT_EQ(client->InAddressBooks()[1].id, "7");
  EXPECT_EQ(rec.balloons.back().first, "Dana");

  // Here "from" carries the id of the book. An id that is not listed leaves the list alone, but
  // the controllers are told all the same.
  client->ClientMessage(R"({"msg":"notification","type":"remfrombook","from":"99"})");  // not listed
  EXPECT_EQ(client->InAddressBooks().size(), 2);
  EXPECT_EQ(rec.told, QStringList{"99"});
  client->ClientMessage(R"({"msg":"notification","type":"remfrombook","from":"3"})");
  ASSERT_EQ(client->InAddressBooks().size(), 1);
  EXPECT_EQ(client->InAddressBooks()[0].id, "7");
  // An empty id is dropped before the controllers are told: the count stays at the 2 reached with
  // "99" and "3".
  client->ClientMessage(R"({"msg":"notification","type":"remfrombook","from":""})");
  EXPECT_EQ(rec.told.size(), 2);

  client->ClientMessage(R"({"msg":"notification","type":"addtobook","error":"","result":"ok","id_remote":"555"})");
  EXPECT_EQ(rec.added, QStringList{"555"});
  // The error text decides that this is a failure, and the user then gets a warning with the ID in
  // groups of three digits: 123456789 appears as 123 456 789.
  client->ClientMessage(R"({"msg":"notification","type":"addtobook","error":"denied","id_remote":"123456789"})");
  EXPECT_TRUE(rec.warning.contains("123 456 789")) << rec.warning.toStdString();
}

TEST_F(SignallingClientTest, IceServersOfTheReplyOnlyForThisCountrysCoturnAndNotOverTheConfiguredOnes) {
  // Entry a matches the address given by CoturnAddressFn and is complete; b names another host and
  // is dropped; c matches but has a port that is no number, so it is kept and its URL has no port.
  const std::string ice =
      R"(,"iceservers":[{"id":"a","url":"turn.example.invalid","tipo":"turn","port":"3478","username":"u","password":"p","transport":"udp"},)"
      R"({"id":"b","url":"elsewhere.invalid","tipo":"turn","port":"3478"},{"id":"c","url":"turn.example.invalid","tipo":"stun","port":"x"}])";
  Login(ice);
  auto list = GV_IceServers.get();
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(SI_IceUrl(list["a"]), "turn:turn.example.invalid:3478?transport=udp");
  EXPECT_EQ(SI_IceUrl(list["c"]), "stun:turn.example.invalid");

  // A reply whose servers are all dropped still replaces the list, so the two entries from the
  // login before do not survive it.
  Login(R"(,"iceservers":[{"id":"b","url":"elsewhere.invalid"}])");
  EXPECT_TRUE(GV_IceServers.get().isEmpty());

  QHash<QString, CT_IceServer> configured;
  configured.insert("0", CT_IceServer{"0", "conf.invalid", "", "", 0, "", ""});
  GV_IceServers.set(configured);
  // With this switch on, the configured entry "0" must outlast a reply that would otherwise bring
  // two servers.
  rec.sconfIce = true;
  Login(ice);
  EXPECT_EQ(GV_IceServers.get().keys(), QStringList{"0"});
}

TEST_F(SignallingClientTest, AMandatoryVersionKeepsTheComputerUnreachableUnlessStartedByTheService) {
  const std::string v = R"(,"info_version":[{"link":"l","major":"4","minor":"9","release":"0","build":"1","priority":"1","is_beta":"0","date_of_release":"2026-01-02T03:04:05Z"}])";
  Login(v);
  EXPECT_EQ(GV_LatestVersion.get().Priority, 1);
  EXPECT_EQ(GV_LatestVersion.get().Minor, 9);
  EXPECT_EQ(client->State().GetClientStatus(), CT_TClientState::Disconnected);
  EXPECT_EQ(rec.reachable, 0);
  EXPECT_EQ(rec.idShown, 1);  // shown all the same
  // The same reply now leads to Connected: a program started by the service is not held back by a
  // mandatory version.
  GV_bStartedByService = true;
  Login(v);
  EXPECT_EQ(client->State().GetClientStatus(), CT_TClientState::Connected);
  // SetUp clears this flag just for tests of this fixture, so it is put back here for the plain
  // tests of the same process.
  GV_bStartedByService = false;
}

// A cmd counts in a bare command, a notification and even a refused login reply. In a text with
// msg "message" another computer wrote the content, so the text is passed on as a peer message and
// its cmd must not run.
TEST_F(SignallingClientTest, ServerCommandsRunOnlyFromTheServersOwnMessages) {
  struct Case {
    const char* text;
    std::vector<std::string> calls;
    int peers;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"disconnect"})", {"box", "disconnect"}, 0},
      {R"({"msg":"notification","type":"x","cmd":"uninstall"})", {"uninstall"}, 0},
      {R"({"msg":"response","type":"login","result":"no","cmd":"update"})",
       {"check", "download:https://updates.invalid/u.zip", "updater"}, 0},
      {R"({"cmd":"terminate"})", {"terminate"}, 0},
      {R"({"cmd":"reboot"})", {}, 0},
      {R"({"msg":"message","from":"1","to":"2","type":"offer","cmd":"terminate"})", {}, 1},
      {R"({"msg":"message","from":"1","to":"2","type":"x","cmd":"uninstall"})", {}, 1},
      {R"({"msg":"message","from":"1","to":"2","type":"x","cmd":"update"})", {}, 1},
      {R"({"msg":"message","from":"1","to":"2","type":"x","cmd":"disconnect"})", {}, 1},
      {R"({"cmd":5})", {}, 0},
      {"not json {", {}, 0},
  };
  for (const auto& c : cases) {
    rec.calls.clear();
    rec.peers.clear();
    rec.balloons.clear();
    client->ClientMessage(c.text);
    QCoreApplication::sendPostedEvents();  // "update" and "uninstall" run once the message's handling returned
    EXPECT_EQ(rec.calls, c.calls) << c.text;
    EXPECT_EQ(rec.peers.size(), c.peers) << c.text;
    // The expected balloon follows the parser: a text that is neither a peer message nor malformed
    // is announced once, even if no step belongs to its command. Peer messages and malformed texts
    // are expected to show none.
    const bool command = c.peers == 0 && SP_ReadServerText(c.text).Kind != TServerTextKind::Malformed;
    EXPECT_EQ(rec.balloons.size(), command ? 1u : 0u) << c.text;
  }
  EXPECT_EQ(client->State().GetClientStatus(), CT_TClientState::Disconnected);
}

TEST_F(SignallingClientTest, DisconnectCommandAsksWithATimedWarningOnlyWhileViewersAreOpen) {
  struct Case {
    const char* name;
    int viewers;
    int answer;
    std::vector<std::string> calls;
  };
  // Without viewers there is nobody to ask and nothing to close, so not even the box appears. With
  // viewers, an OK answer goes on to the disconnect and an abort ends after the box.
  const std::vector<Case> cases = {
      {"NoViewer", 0, MU_mrOk, {}},
      {"OkOrTimedOut", 2, MU_mrOk, {"box", "disconnect"}},
      {"Closed", 2, MU_mrAbort, {"box"}},
  };
  for (const Case& c : cases) {
    rec.calls.clear();
    rec.viewers = c.viewers;
    rec.boxResult = c.answer;
    client->ClientMessage(R"({"cmd":"disconnect"})");
    EXPECT_EQ(rec.calls, c.calls) << c.name;
  }
  // These values come from the last case that opened the box; they also pin the time it stays
  // open, 10000 ms, which is ten seconds.
  EXPECT_EQ(rec.boxTitle, "Warning");
  EXPECT_EQ(rec.boxText,
            "The license administrator requested the disconnection of your remote access session. Ask your "
            "administrator for more information or try again later.");
  EXPECT_EQ(rec.boxMs, 10000);
}

TEST_F(SignallingClientTest, UpdateCommandLeavesTheServerOnlyWhenEveryStepRan) {
  struct Case {
    const char* name;
    int steps;
    const char* mode;
    std::vector<std::string> calls;
    CT_TClientState after;
  };
  const std::string dl = "download:https://updates.invalid/u.zip";
  // A failing step ends the chain and leaves the computer connected. Mode "A" adds keep-password
  // between the download and the updater, so the password is stored before the updater is
  // launched.
  const std::vector<Case> cases = {
      {"CheckFails", 0, "A", {"check"}, CT_TClientState::Connected},
      {"DownloadFails", 1, "A", {"check", dl}, CT_TClientState::Connected},
      {"AutomaticPassword", 2, "A", {"check", dl, "keep-password", "updater"}, CT_TClientState::Disconnected},
      {"CustomPassword", 2, "C", {"check", dl, "updater"}, CT_TClientState::Disconnected},
  };
  for (const Case& c : cases) {
    // A successful update leaves the state at Disconnected, so each case logs in again to start
    // from Connected.
    Login("");
    ASSERT_EQ(client->State().GetClientStatus(), CT_TClientState::Connected) << c.name;
    rec.calls.clear();
    rec.updateSteps = c.steps;
    GV_PasswordMode.set(c.mode);
    client->ClientMessage(R"({"cmd":"update"})");
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(rec.calls, c.calls) << c.name;
    EXPECT_EQ(client->State().GetClientStatus(), c.after) << c.name;
  }
  EXPECT_EQ(client->LinkUpdate(), "https://updates.invalid/u.zip");
}

// "update" waits for the network (the version check, the download): it runs after the handling
// of the server's message has returned, once however often it is repeated meanwhile, and a
// later one runs again.
TEST_F(SignallingClientTest, UpdateRunsAfterTheMessagesHandlingAndARepeatMeanwhileIsIgnored) {
  // With 0 the update ends at the check, so each run leaves exactly one "check" in the list and
  // counting the runs is easy.
  rec.updateSteps = 0;
  client->ClientMessage(R"({"cmd":"update"})");
  EXPECT_TRUE(rec.calls.empty()) << "nothing runs inside the message's handling";
  client->ClientMessage(R"({"cmd":"update"})");
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(rec.calls, std::vector<std::string>{"check"});
  // A repeat while the update runs (its steps run nested loops) is ignored too.
  rec.calls.clear();
  rec.updateSteps = 2;
  int repeats = 0;
  rec.updateLink = "https://updates.invalid/v.zip";
  auto hooks = rec.Hooks();
  hooks.ControlUpdateFn = [&](QString& link) {
    rec.calls.push_back("check");
    // The repeat is sent during the first check and the events are then pumped at once, as a
    // nested loop would do. If the repeat were queued, a second "check" would be recorded inside
    // the first. The counter limits this to the first check, so the update sent later is not
    // disturbed.
    if (repeats++ == 0) client->ClientMessage(R"({"cmd":"update"})");
    QCoreApplication::sendPostedEvents();
    link = rec.updateLink;
    return false;
  };
  client = std::make_unique<TSignallingClient>(clock, std::make_unique<TFakeSignallingFormHooks>(hooks));
  client->Connection().SetManualTick(true);
  client->ClientMessage(R"({"cmd":"update"})");
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(rec.calls, std::vector<std::string>{"check"});
  // The update before it ended with a failed check; this one must still run, so the mark for a
  // running update has to be taken down on failure too. That makes two checks in all.
  client->ClientMessage(R"({"cmd":"update"})");
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"check", "check"}));
}

TEST_F(SignallingClientTest, CommandsWhoseStepsThisBuildLacksChangeNothing) {
  Recorder bare;
  TFakeSignallingFormHooks h;
  // Three hooks are filled and the rest stay unset. One viewer and an OK answer take the
  // disconnect command past its question, up to the step that has no hook.
  h.TrayBalloonFn = [&](const QString& t, const QString& x) { bare.balloons.push_back({t, x}); };
  h.ViewerCountFn = [] { return 1; };
  h.DisconnectWarningFn = [](const QString&, const QString&, int) { return MU_mrOk; };
  TSignallingClient c(clock, std::make_unique<TFakeSignallingFormHooks>(h));
  c.Connection().SetManualTick(true);
  c.ClientMessage(R"({"msg":"response","type":"login","result":"authorized","id_remote":"123456789","guid_remote":"g"})");
  ASSERT_EQ(c.State().GetClientStatus(), CT_TClientState::Connected);
  for (const char* cmd : {R"({"cmd":"update"})", R"({"cmd":"uninstall"})", R"({"cmd":"disconnect"})"})
    c.ClientMessage(cmd);
  EXPECT_EQ(c.State().GetClientStatus(), CT_TClientState::Connected);
  // One balloon for each of the three commands and none for the login, which is why index 1 is the
  // uninstall command.
  EXPECT_EQ(bare.balloons.size(), 3u);
  EXPECT_EQ(bare.balloons[1].second, "Cmd uninstall received");
}

TEST_F(SignallingClientTest, BeforeEachHeartbeatAnIdleComputerKeptAwakeSimulatesActivity) {
  struct Case {
    bool prevent;
    uint32_t idle;
    int simulated;
  };
  // The limit is inclusive: 49 idle seconds do nothing and 50 simulate activity once. With the
  // prevent switch off, even 600 seconds have no effect.
  for (const Case& c : {Case{false, 600, 0}, Case{true, 49, 0}, Case{true, 50, 1}, Case{true, 3600, 1}}) {
    int simulated = 0;
    TFakeSignallingFormHooks h;
    h.PreventSystemSleepFn = [&] { return c.prevent; };
    h.UserIdleSecondsFn = [&] { return c.idle; };
    h.SimulateUserActivityFn = [&] { ++simulated; };
    TSignallingClient k(clock, std::make_unique<TFakeSignallingFormHooks>(h));
    k.WebSocketBeforeHeartBeat();
    EXPECT_EQ(simulated, c.simulated) << c.prevent << " " << c.idle;
  }
}

TEST_F(SignallingClientTest, OperatorAccountFromRepliesAndSignedOutAccountsIgnoreTokens) {
  corvane::test::cloud::RegisterSecret("tok-secret-1");
  corvane::test::cloud::RegisterSecret("tok-secret-2");
  // expires_in arrives as text and is stored as the number 100. The token is also kept through
  // StoreTokenFn under the user name "op".
  Login(R"(,"access_token":"tok-secret-1","expires_in":"100","roles":"ADMIN","id_user":"u9","username":"op","ma_username":"m")");
  EXPECT_EQ(GV_OperatorInfo.get().sToken, "tok-secret-1");
  EXPECT_EQ(GV_OperatorInfo.get().iToken_expires, 100);
  EXPECT_EQ(GV_OperatorInfo.get().sOperatorID, "u9");
  EXPECT_EQ(rec.tokens["op"], "tok-secret-1");

  // While this flag is set the reply must not sign the operator in: the role ends up empty
  // although the replies named ADMIN, and the verification shows VOID. Once it is cleared, a reply
  // with the same token is accepted with the role USER.
  client->_NoAccount = true;
  client->ClientMessage(R"({"msg":"response","type":"updatelogin","access_token":"tok-secret-2","roles":"ADMIN"})");
  EXPECT_TRUE(GV_OperatorInfo.get().sOperatorRole.isEmpty());
  EXPECT_EQ(rec.check, "VOID");
  client->_NoAccount = false;
  client->ClientMessage(R"({"msg":"response","type":"updatelogin","access_token":"tok-secret-2","roles":"USER"})");
  EXPECT_EQ(GV_OperatorInfo.get().sOperatorRole, "USER");
  // This reply has no expires_in, so a default takes the place of the 100 from the login.
  EXPECT_EQ(GV_OperatorInfo.get().iToken_expires, 604800);
  EXPECT_EQ(rec.check, "OK");
}

TEST(SignallingDisconnect, TheSessionEngineStaysOnlyWhileItHasPeersAndTheNetworkIsThere) {
  struct Case {
    const char* name;
    bool noInternet, engineConnected;
    int peers;
    QStringList calls;
  };
  // With a network, the engine goes off only if it is connected and has no peers left. Without
  // one, the peers no longer matter: controls are closed first, then WebRTC, and the engine last,
  // if it was connected.
  const std::vector<Case> cases = {
      {"PeersKeepTheSession", false, true, 2, {}},
      {"NoPeersLeave", false, true, 0, {"engine:off"}},
      {"EngineAlreadyOff", false, false, 0, {}},
      {"NoNetworkClosesEverything", true, true, 2, {"controls:close", "rtc:off", "engine:off"}},
      {"NoNetworkEngineOff", true, false, 0, {"controls:close", "rtc:off"}},
  };
  // The window's engines as the case has them; the rest of the window is not asked.
  struct Window : ISignallingWindowWork {
    // A reference to the entry of the case table, so a Window must not outlive its case; the loop
    // below builds a new one for each.
    const Case& c;
    QStringList calls;
    explicit Window(const Case& C) : c(C) {}
    bool EngineUsable() override { return true; }
    bool SessionConnected() override { return c.engineConnected; }
    int SessionPeers() override { return c.peers; }
    void ConnectSession(const QString&) override { calls << "engine:on"; }
    void DisconnectSession() override { calls << "engine:off"; }
    void CloseAllControlConnections(CT_TReasonsToDisconnect r) override {
      EXPECT_EQ(r, CT_TReasonsToDisconnect::toDisconnect);
      calls << "controls:close";
    }
    void DeactivateWebRtcClient() override { calls << "rtc:off"; }
    void TellControllersRemovedFromBook(const QString&) override { calls << "book"; }
    bool UseMasterAccountSwitch() override { return false; }
    bool ControlUpdate(QString&) override { return false; }
    bool RunAutoUpdate() override { return false; }
    bool LaunchAutoUpdater() override { return false; }
    bool StoppaDisinstallaServizio(bool) override { return false; }
    bool IsConnectedController(const QString&) override { return false; }
    IIncomingEngine* IncomingEngine() override { return nullptr; }
    bool IsController(const QString&) override { return false; }
    void DisconnectControl(const QString&) override {}
  };
  for (const Case& c : cases) {
    Window w(c);
    SC_AfterDisconnect(c.noInternet, &w);
    EXPECT_EQ(w.calls, c.calls) << c.name;
  }
  // Before a window is attached nothing is there to close.
  SC_AfterDisconnect(true, nullptr);
}

TEST(SignallingIce, UrlOfEachEntry) {
  // The fields are id, host, user, password, port, type and transport. A part that is missing
  // takes its separator with it: port 0 gives no ":0", an empty type no leading colon, an empty
  // transport no "?transport=".
  const std::vector<std::pair<CT_IceServer, const char*>> cases = {
      {{"", "h.invalid", "", "", 3478, "turn", "tcp"}, "turn:h.invalid:3478?transport=tcp"},
      {{"", "h.invalid", "", "", 0, "stun", ""}, "stun:h.invalid"},
      {{"", "h.invalid", "", "", 0, "turns", "udp"}, "turns:h.invalid?transport=udp"},
      {{"", "h.invalid", "", "", 19302, "", ""}, "h.invalid:19302"},
  };
  for (const auto& [s, url] : cases) EXPECT_EQ(SI_IceUrl(s).toStdString(), url);
}

TEST(SignallingIce, TheCustomFileWinsThenRestThenTheProgramList) {
  QTemporaryDir dir;
  const QString ini = dir.path() + "/ICEServers.ini";
  const TIceServerList program = {{"p", CT_IceServer{"p", "prog.invalid", "", "", 0, "stun", ""}}};
  const TIceServerList rest = {{"r", CT_IceServer{"r", "rest.invalid", "ru", "rp", 443, "turn", "tcp"}}};
  int restCalls = 0;
  TIceSources src;
  src.IniFile = ini;
  // Counts its calls so that the test can show that a load with true as first argument never asks
  // REST: the count is still 1 after the second load.
  src.Rest = [&] {
    ++restCalls;
    return rest;
  };
  src.ProgramList = [&] { return program; };

  // No file: the REST list, or the program list when asked not to call REST.
  auto got = KOLT_LoadIceServers(false, src);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (TIceServerEntry{"turn:rest.invalid:443?transport=tcp", "ru", "rp"}));
  got = KOLT_LoadIceServers(true, src);
  EXPECT_EQ(restCalls, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Url, "stun:prog.invalid");
  src.Rest = [] { return TIceServerList{}; };
  EXPECT_EQ(KOLT_LoadIceServers(false, src).size(), 1u);  // REST empty: the program list
  src.ProgramList = [] { return TIceServerList{}; };
  EXPECT_TRUE(KOLT_LoadIceServers(false, src).empty());

  // The file wins even when it lists nothing.
  src.ProgramList = [&] { return program; };
  {
    // An existing file with no rows is a deliberate empty list, so the program list, which has an
    // entry again, must not fill in for it.
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Info]\nrow=0\n");
  }
  EXPECT_TRUE(KOLT_LoadIceServers(false, src).empty());
  {
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The sections are numbered from 1 up to row. The port "x" cannot be read and is left out of
    // the URL, and the spaces around user name and password are trimmed.
    f.write("[Info]\nrow=2\n[1]\nurl=a.invalid\ntype=turn\nport=x\ntransport=udp\nusername= u1 \npassword= p1 \n"
            "[2]\nurl=b.invalid\ntype=stun\nport=3478\n");
  }
  got = KOLT_LoadIceServers(false, src);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (TIceServerEntry{"turn:a.invalid?transport=udp", "u1", "p1"}));
  EXPECT_EQ(got[1].Url, "stun:b.invalid:3478");
  {
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file promises a hundred million rows and has no section for any of them. Missing
    // sections still yield entries, so the result has exactly kMaxIceIniRows of them, and the cap
    // is what bounds the work.
    f.write("[Info]\nrow=100000000\n");
  }
  EXPECT_EQ(LoadIceServersFromIni(ini).size(), size_t(kMaxIceIniRows));
}

// However many servers the REST answer lists, and however long their names, the log says how
// many came and names the first few in short lines.
TEST(SignallingIce, TheLogCountsTheServersAndNamesAFewInShortLines) {
  TIceServerList rest;
  for (int i = 0; i < 40; ++i) {
    const QString id = QStringLiteral("s%1").arg(i);
    rest.emplace_back(id, CT_IceServer{id, id + ".invalid", "", "", 3478, "turn", "udp"});
  }
  // One host name of 5000 letters, placed first so that it is among the few servers the log names;
  // unshortened it would break the 400 byte limit checked below.
  rest[0].second.URL = QString(5000, QLatin1Char('h')) + ".invalid";
  TIceSources src;
  src.Rest = [&] { return rest; };
  // The log may hold lines of other tests, so two marker lines enclose the call and just the text
  // between them is examined.
  const QString begin = QStringLiteral("[SignallingIce test] many servers begin");
  const QString end = QStringLiteral("[SignallingIce test] many servers end");
  GF_WriteLog(begin, true);
  EXPECT_EQ(KOLT_LoadIceServers(false, src).size(), 40u);
  GF_WriteLog(end, true);
  ASSERT_TRUE(corvane::test::cloud::WaitForLogText(end));

  QByteArray logged;
  QDirIterator it(corvane::test::cloud::LogFolder(), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray all = f.readAll();
    const qsizetype from = all.indexOf(begin.toUtf8()), to = all.indexOf(end.toUtf8());
    // indexOf gives -1 for a missing marker, so a file counts only if it holds both in the right
    // order. If no file does, the text stays empty and the next check fails instead of passing on
    // nothing.
    if (from >= 0 && to > from) logged = all.mid(from, to - from);
  }
  ASSERT_FALSE(logged.isEmpty());
  const QList<QByteArray> lines = logged.split('\n');
  int urls = 0;
  for (const QByteArray& line : lines) {
    EXPECT_LT(line.size(), 400) << line.left(200).toStdString();
    if (line.contains("[TPrimaryForm.KOLT_LoadIceServers] url : ")) ++urls;
  }
  EXPECT_TRUE(logged.contains("[TPrimaryForm.KOLT_LoadIceServers] servers : 40"));
  EXPECT_GE(urls, 1);
  EXPECT_LE(urls, 5);
  EXPECT_TRUE(logged.contains("url : turn:hhhh"));
}

TEST(SignallingState, AChangeRaisesTheRedrawFlagOnce) {
  TConnectionStateHolder s;
  EXPECT_EQ(s.GetClientStatus(), CT_TClientState::Disconnected);
  // The result tells whether the state changed. Setting the state it already has returns false and
  // does not raise the redraw flag, neither at the start nor after the flags were cleared.
  EXPECT_FALSE(s.updateAppState(CT_TClientState::Disconnected));
  EXPECT_FALSE(s.GetUpdateStatus());
  EXPECT_TRUE(s.updateAppState(CT_TClientState::Connected));
  EXPECT_TRUE(s.GetUpdateStatus());
  s.ClearUpdateFlags();
  EXPECT_FALSE(s.updateAppState(CT_TClientState::Connected));
  EXPECT_FALSE(s.GetUpdateStatus());
}

TEST(SignallingState, TextsColoursAndTrayIconsOfEachState) {
  struct Case {
    CT_TClientState st;
    bool custom, service, inbound;
    const char* line;
    QColor colour;
    int tray;
    const char* balloon;
  };
  // A custom server adds its host and port to the status line while connected or connecting, but
  // not to the two error states. Running as a service changes just the balloon. An inbound session
  // switches the connected tray icon from 0 to 3, and each state that is not connected uses 1.
  const std::vector<Case> cases = {
      {CT_TClientState::Connected, false, false, false, "Connected (secure connection)", QColor(0, 255, 0), 0, "Connected in receive mode."},
      {CT_TClientState::Connected, true, false, true, "Connected to h.invalid: 4443 (secure connection)", QColor(0, 255, 0), 3, "Connected in receive mode."},
      {CT_TClientState::Connected, false, true, false, "Connected (secure connection)", QColor(0, 255, 0), 0, "Corvane running as service and minimized. Connected in receive mode"},
      {CT_TClientState::Disconnected, true, false, false, "Connection in progress to h.invalid: 4443", QColor(255, 0, 0), 1, "Connection in progress to h.invalid: 4443"},
      {CT_TClientState::Disconnected, false, false, false, "Connection in progress", QColor(255, 0, 0), 1, "Connection in progress"},
      {CT_TClientState::NoInternet, true, false, false, "No internet connection", QColor(255, 255, 255), 1, "No internet connection"},
      {CT_TClientState::DLLProblem, false, false, false, "Impossible to connect", QColor(255, 0, 0), 1, "Impossible to connect"},
  };
  for (const auto& c : cases) {
    const TStateDisplay d = SS_Display(c.st, c.custom, "h.invalid", 4443, c.service, c.inbound, "Corvane");
    EXPECT_EQ(d.StatusLine.toStdString(), c.line);
    EXPECT_EQ(d.Bullet, c.colour) << c.line;
    EXPECT_EQ(d.TrayIcon, c.tray) << c.line;
    EXPECT_EQ(d.BalloonText.toStdString(), c.balloon);
  }
}

}  // namespace

TEST(SignallingLogin, TheLoginCarriesTheShownMonitorAndItsSize) {
  // Four different values, so that two fields mixed up in the login would show.
  GV_ScreenWidth = 1280;
  GV_ScreenHeight = 800;
  GV_MonitorCount = 2;
  GV_ActiveMonitor = 1;
  const TSignalLoginValues v = SC_ProgramLoginValues();
  EXPECT_EQ(v.screen_width, 1280);
  EXPECT_EQ(v.screen_height, 800);
  EXPECT_EQ(v.num_monitor, 2);
  EXPECT_EQ(v.active_monitor, 1);
  // The globals are shared by the whole test process, so the made-up screen is taken back for the
  // tests that follow.
  GV_ScreenWidth = 0;
  GV_ScreenHeight = 0;
  GV_MonitorCount = 1;
  GV_ActiveMonitor = 0;
}
