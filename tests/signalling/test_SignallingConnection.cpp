// The signalling websocket against the local service over TLS on 127.0.0.1: login, the
// certificate check, "ping"/"IDNOTFOUND", the watchdog's schedule on a fake clock, a restart
// of the service, the engine-library check, configuration errors, and writes from many threads.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <map>
#include <mutex>
#include <thread>

#include "FakeFormHooks.h"
#include "CloudTestSupport.h"
#include "HostGate.h"
#include "SignallingTestSupport.h"
#include "UN_GlobalVars.h"
#include "UN_SignallingClient.h"

using namespace corvane::test::signalling;
using corvane::test::localservice::ServiceData;

namespace {

// The device secret of this computer's installation.
const char* kOwnDevice = "3e9d7c1a-5b2f-4d6e-8a0c-1f2e3d4c5b6a";

// The login of this computer as the program makes it: its ID and GUID as they stand, its device
// secret, and Password.
TSignalLoginValues OwnLoginValues(const char* Password) {
  TSignalLoginValues v;
  v.password_remote = Password;
  v.id_remote = GV_IDRemote.get();
  v.remote_guid = GV_GuidRemote.get();
  v.device_guid = kOwnDevice;
  return v;
}

void Grant(LocalService& svc, const std::string& host, const std::string& controllerId) {
  const int64_t now = svc.state->Now();
  svc.state->Locked([&](ServiceData& d) {
    return corvane::test::localservice::CheckHostPassword(d, host, d.FindComputer(host)->password, false,
                                                          controllerId, now);
  });
}

TEST(SignallingConnection, LogsInGetsAnIdAndShowsItOnTheHomePage) {
  LocalService svc;
  auto clock = std::make_shared<FakeClock>();
  GV_IDRemote.set("");
  GV_GuidRemote.set("");
  GV_PasswordMode.set("A");
  GV_TemporaryPassword.set("abc1234");
  // Passwords never reach the program log (checked on every log file when the tests end).
  corvane::test::cloud::RegisterSecret("abc1234");
  TFakeSignallingFormHooks hooks;
  hooks.LoginValuesFn = [] {
    TSignalLoginValues v;
    v.password_remote = GV_TemporaryPassword.get();
    v.id_remote = GV_IDRemote.get();
    v.remote_guid = GV_GuidRemote.get();
    v.device_guid = kOwnDevice;
    return v;
  };
  int saved = 0;
  hooks.SaveRemoteIDAndGUIDFn = [&](const QString&, const QString&) { ++saved; };
  TSignallingClient client(clock, std::make_unique<TFakeSignallingFormHooks>(hooks));
  client.Connection().SetManualTick(true);
  client.Connection().SetEndpoint(svc.Endpoint());
  client.Connection().StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return client.State().GetClientStatus() == CT_TClientState::Connected; }, 20000,
                        {&client.Connection()}));
  const QString id = GV_IDRemote.get();
  EXPECT_EQ(id.size(), 9);
  EXPECT_EQ(client.HomePageId(), id.left(3) + " " + id.mid(3, 3) + " " + id.mid(6));
  EXPECT_EQ(client.HomePagePassword(), "abc1234");
  EXPECT_TRUE(client.RenewButtonVisible());
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(svc.signalling->Online(), 1);

  // The server's text-level probe is answered, and never reaches the dispatcher.
  svc.signalling->PingAll();
  ASSERT_TRUE(WaitUntil([&] { return svc.signalling->PongsReceived() == 1; }));

  // An envelope for an ID nobody has: the outgoing attempt is marked failed.
  GV_NewConnectionParam.update([](TNewConnectionParam& p) { p = TNewConnectionParam{}; });
  TSignalOwnValues own;
  own.id = id;
  client.Connection().SendToSocketServer(PrepareJSONMessage(own, "999999999", "init", ""));
  ASSERT_TRUE(WaitUntil([] { return GV_NewConnectionParam.get().Error; }));
  EXPECT_EQ(GV_NewConnectionParam.get().ErrorType, "IDNOTFOUND");

  // A new password while connected: sent with "updatelogin1", the service keeps it.
  ASSERT_TRUE(client.RenewPassword());
  const QString fresh = GV_TemporaryPassword.get();
  corvane::test::cloud::RegisterSecret(fresh.toStdString());
  corvane::test::cloud::RegisterSecret(SP_ControlDigest(fresh).toStdString());
  EXPECT_NE(fresh, "abc1234");
  ASSERT_TRUE(WaitUntil([&] {
    return svc.state->Locked([&](ServiceData& d) { return d.FindComputer(id.toStdString())->password; }) ==
           fresh.toStdString();
  }));
  // Same ID and GUID on the next login: not persisted again.
  client.Connection().RestartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return client.Connection().ConnectCount() == 2 && client.State().GetClientStatus() == CT_TClientState::Connected; }, 20000,
                        {&client.Connection()}));
  EXPECT_EQ(GV_IDRemote.get(), id);
  EXPECT_EQ(saved, 1);
}

TEST(SignallingConnection, CustomPasswordIsHiddenAndRenewNeedsConnection) {
  auto clock = std::make_shared<FakeClock>();
  TSignallingClient client(clock, std::make_unique<TFakeSignallingFormHooks>());
  client.Connection().SetManualTick(true);
  GV_PasswordMode.set("C");
  GV_TemporaryPassword.set("secret");
  EXPECT_EQ(client.HomePagePassword(), "*******");
  EXPECT_FALSE(client.RenewButtonVisible());
  GV_PasswordMode.set("A");
  EXPECT_FALSE(client.RenewPassword());  // not connected: nothing changes
  EXPECT_EQ(GV_TemporaryPassword.get(), "secret");
}

TEST(SignallingConnection, RefusesALoginWithAWrongDigestOrSomebodyElsesId) {
  LocalService svc;
  RawPeer owner(svc.Endpoint());
  owner.conn->StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return !owner.id.empty(); }, 20000, {owner.conn.get()}));

  RawPeer forged(svc.Endpoint());
  forged.forcedControl = QString(64, '0');
  forged.conn->StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return forged.HasText("unauthorized"); }, 20000, {forged.conn.get()}));
  EXPECT_TRUE(forged.id.empty());

  RawPeer thief(svc.Endpoint());
  thief.claimId = QString::fromStdString(owner.id);
  thief.claimGuid = "guid-of-someone-else";
  thief.conn->StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return thief.HasText("unauthorized"); }, 20000, {thief.conn.get()}));
  EXPECT_TRUE(thief.id.empty());
  EXPECT_EQ(svc.signalling->Online(), 1);
}

TEST(SignallingConnection, RefusesAServerItsCaFileDoesNotTrust) {
  LocalService svc;
  QTemporaryDir dir;
  const QString otherCa = dir.path() + "/other.pem";
  corvane::test::localservice::MakeTestPki("Some Other CA").WriteCaPem(otherCa.toStdString());
  TSignalEndpoint e = svc.Endpoint();
  e.CaFile = otherCa;
  RawPeer peer(e);
  peer.conn->StartSocketConnection();
  // The attempt fails and the next one is planned; the login never leaves.
  ASSERT_TRUE(WaitUntil([&] { return peer.conn->NextAttemptMs() != 0; }, 20000, {peer.conn.get()}));
  EXPECT_EQ(peer.conn->ConnectCount(), 0);
  EXPECT_EQ(svc.signalling->Online(), 0);
  // The person is told why, in words, with the server's address.
  EXPECT_EQ(peer.conn->Problem(),
            QStringLiteral("Cannot connect to 127.0.0.1: %1: the server's certificate is not trusted (wrong or outdated CA file)")
                .arg(e.Port));
}

// Which words each refusal of the certificate gives; errors that are not the certificate's
// give none, and an untrusted CA is said before the other causes.
TEST(SignallingConnection, CertificateRefusalsInWordsForThePerson) {
  const struct {
    std::vector<QSslError::SslError> errors;
    const char* said;  // after "Cannot connect to h: 1: the server's certificate "
  } cases[] = {
      {{QSslError::SelfSignedCertificateInChain}, "is not trusted (wrong or outdated CA file)"},
      {{QSslError::UnableToGetLocalIssuerCertificate}, "is not trusted (wrong or outdated CA file)"},
      {{QSslError::CertificateExpired}, "has expired or is not valid yet"},
      {{QSslError::CertificateNotYetValid}, "has expired or is not valid yet"},
      {{QSslError::HostNameMismatch}, "is for another name"},
      {{QSslError::HostNameMismatch, QSslError::CertificateExpired, QSslError::CertificateUntrusted},
       "is not trusted (wrong or outdated CA file)"},
      {{QSslError::CertificateBlacklisted}, "was refused"},
      {{}, nullptr},
      {{QSslError::NoError}, nullptr},
  };
  for (const auto& c : cases) {
    QList<QSslError> errors;
    for (auto e : c.errors) errors << QSslError(e);
    const QString got = SC_CertificateProblem(errors, QStringLiteral("h"), 1);
    if (!c.said)
      EXPECT_TRUE(got.isEmpty()) << got.toStdString();
    else
      EXPECT_EQ(got, QStringLiteral("Cannot connect to h: 1: the server's certificate ") + QString::fromUtf8(c.said));
  }
}

TEST(SignallingConnection, ConfigurationErrorsAreReportedAndNothingStarts) {
  const std::vector<std::pair<TSignalEndpoint, const char*>> cases = [] {
    std::vector<std::pair<TSignalEndpoint, const char*>> v;
    TSignalEndpoint noHost;
    v.push_back({noHost, "no host"});
    TSignalEndpoint badPort;
    badPort.Host = "127.0.0.1";
    badPort.Port = 70000;
    v.push_back({badPort, "port"});
    TSignalEndpoint badCa;
    badCa.Host = "127.0.0.1";
    badCa.CaFile = "/nonexistent/ca.pem";
    v.push_back({badCa, "CA file"});
    return v;
  }();
  for (const auto& [endpoint, why] : cases) {
    RawPeer peer(endpoint);
    int reported = 0;
    QObject::connect(peer.conn.get(), &TSignallingConnection::configurationFailed, [&] { ++reported; });
    peer.conn->StartSocketConnection();
    EXPECT_EQ(reported, 1) << why;
    EXPECT_TRUE(peer.conn->ConfigurationError()) << why;
    EXPECT_EQ(peer.conn->NextAttemptMs(), 0) << why;
    peer.clock->Advance(120000);
    peer.conn->Tick();
    EXPECT_EQ(peer.conn->ConnectCount(), 0) << why;
  }
}

TEST(SignallingConnection, EngineLibraryFailureIsRetriedOnTheWatchdogSchedule) {
  LocalService svc;
  auto clock = std::make_shared<FakeClock>();
  bool usable = false;
  TFakeSignallingFormHooks hooks;
  hooks.EngineUsableFn = [&] { return usable; };
  hooks.LoginValuesFn = [] {
    TSignalLoginValues v;
    v.password_remote = "pw-engine";
    return v;
  };
  TSignallingClient client(clock, std::make_unique<TFakeSignallingFormHooks>(hooks));
  client.Connection().SetManualTick(true);
  client.Connection().SetEndpoint(svc.Endpoint());
  client.Connection().StartSocketConnection();
  EXPECT_EQ(client.State().GetClientStatus(), CT_TClientState::DLLProblem);
  EXPECT_EQ(client.Connection().NextAttemptMs(), clock->steadyMs() + 3000);
  clock->Advance(3000);
  client.Connection().Tick();  // still unusable: planned again
  EXPECT_EQ(client.State().GetClientStatus(), CT_TClientState::DLLProblem);
  EXPECT_EQ(client.Connection().ConnectCount(), 0);
  usable = true;
  clock->Advance(3000);
  ASSERT_TRUE(WaitUntil([&] { return client.State().GetClientStatus() == CT_TClientState::Connected; }, 20000,
                        {&client.Connection()}));
}

struct ScheduleCase {
  const char* name;
  qint64 lastPeerAgoMs;  // -1: never
  int first;             // interval after the disconnect
};

TEST(SignallingConnection, ReconnectIntervalFollowsPeerTrafficAndTheThirdAttemptWaitsAMinute) {
  const std::vector<ScheduleCase> cases = {
      {"10 s ago", 10'000, 3},          {"30 s ago", 30'000, 3},         {"31 s ago", 31'000, 10},
      {"never", -1, 10},                {"1 day ago", 86'400'000, 10},   {"2 days ago", 2 * 86'400'000LL, 20},
      {"7 days ago", 604'800'000, 20},  {"40 days ago", 40 * 86'400'000LL, 30},
  };
  for (const auto& c : cases) {
    auto clock = std::make_shared<FakeClock>();
    TSignallingConnection conn(clock, {});
    conn.SetManualTick(true);
    conn.SetLastPeerTrafficUtcMs(c.lastPeerAgoMs < 0 ? 0 : clock->utcMs() - c.lastPeerAgoMs);
    conn.SetWatchDog();
    EXPECT_EQ(conn.WatchdogIntervalSec(), c.first) << c.name;
    std::vector<int> seq;
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(conn.WebSocketBeforeWatchDog());
      seq.push_back(conn.WatchdogIntervalSec());
    }
    const int after = c.first < 60 ? 60 : c.first;
    EXPECT_EQ(seq, (std::vector<int>{c.first, c.first, after, after})) << c.name;
    conn.ResetWatchdog();
    EXPECT_EQ(conn.WatchdogIntervalSec(), 3);
    EXPECT_EQ(conn.ConnectionAttempt(), 0);
  }
}

TEST(SignallingConnection, NoInternetSkipsAttemptsWithoutCountingThem) {
  auto clock = std::make_shared<FakeClock>();
  bool online = false;
  TSignallingConnection::Hooks h;
  h.HasInternet = [&] { return online; };
  TSignallingConnection conn(clock, h);
  conn.SetManualTick(true);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(conn.WebSocketBeforeWatchDog());
  EXPECT_EQ(conn.ConnectionAttempt(), 0);
  online = true;
  EXPECT_TRUE(conn.WebSocketBeforeWatchDog());
  EXPECT_EQ(conn.ConnectionAttempt(), 1);
}

TEST(SignallingConnection, SurvivesARestartOfTheServiceOnTheWatchdogSchedule) {
  LocalService svc;
  auto clock = std::make_shared<FakeClock>();
  TFakeSignallingFormHooks hooks;
  hooks.LoginValuesFn = [] { return OwnLoginValues("pw-restart"); };
  bool noInternetSeen = false;
  hooks.DisconnectedFn = [&](bool noInternet) { noInternetSeen = noInternet; };
  GV_IDRemote.set("");
  GV_GuidRemote.set("");
  TSignallingClient client(clock, std::make_unique<TFakeSignallingFormHooks>(hooks));
  auto& conn = client.Connection();
  conn.SetManualTick(true);
  conn.SetEndpoint(svc.Endpoint());
  conn.StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return client.State().GetClientStatus() == CT_TClientState::Connected; }, 20000, {&conn}));
  const QString id = GV_IDRemote.get();
  const int port = svc.port;

  svc.Stop();
  ASSERT_TRUE(WaitUntil([&] { return client.State().GetClientStatus() == CT_TClientState::Disconnected; }, 20000, {&conn}));
  EXPECT_FALSE(noInternetSeen);
  EXPECT_TRUE(conn.Disconnected());
  // No peer traffic ever: 10 s, 10 s, then a minute from the third attempt on.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_EQ(conn.NextAttemptMs(), clock->steadyMs() + 10'000) << attempt;
    clock->Advance(10'000);
    conn.Tick();
    EXPECT_EQ(conn.ConnectionAttempt(), attempt);
    ASSERT_TRUE(WaitUntil([&] { return conn.NextAttemptMs() != 0; }, 20000)) << attempt;
  }
  EXPECT_EQ(conn.NextAttemptMs(), clock->steadyMs() + 60'000);

  ASSERT_EQ(svc.Start(port), port);
  clock->Advance(59'000);
  conn.Tick();
  EXPECT_EQ(conn.ConnectionAttempt(), 3);  // not yet
  clock->Advance(1'000);
  ASSERT_TRUE(WaitUntil([&] { return client.State().GetClientStatus() == CT_TClientState::Connected; }, 20000, {&conn}));
  EXPECT_EQ(GV_IDRemote.get(), id);  // the service kept the ID
  EXPECT_EQ(conn.ConnectionAttempt(), 0);
  EXPECT_EQ(conn.WatchdogIntervalSec(), 3);
}

// The first attempt reaches a listener that accepts and never answers: dropped after the
// connect time-out. The next attempt signs in; the old attempt's connection closing late, and
// the time that would have been its deadline passing, leave the new connection's state alone.
TEST(SignallingConnection, AnAttemptThatTimesOutDoesNotDisturbTheNextOne) {
  LocalService svc;
  const int port = svc.port;
  svc.Stop();
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, quint16(port)));
  auto clock = std::make_shared<FakeClock>();
  TFakeSignallingFormHooks hooks;
  hooks.LoginValuesFn = [] { return OwnLoginValues("pw-timeout"); };
  GV_IDRemote.set("");
  GV_GuidRemote.set("");
  TSignallingClient client(clock, std::make_unique<TFakeSignallingFormHooks>(hooks));
  std::vector<CT_TClientState> shown;
  client.SetStateSink([&](CT_TClientState s) { shown.push_back(s); });
  auto& conn = client.Connection();
  conn.SetManualTick(true);
  conn.SetEndpoint(svc.Endpoint());
  conn.StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return silent.hasPendingConnections(); }, 20000, {&conn}));
  QTcpSocket* stale = silent.nextPendingConnection();
  clock->Advance(TSignallingConnection::kConnectTimeoutMs - 1);
  conn.Tick();
  EXPECT_EQ(conn.NextAttemptMs(), 0);  // still waiting
  clock->Advance(2);
  conn.Tick();
  ASSERT_TRUE(WaitUntil([&] { return conn.NextAttemptMs() != 0; }, 20000));
  EXPECT_EQ(conn.ConnectCount(), 0);
  EXPECT_TRUE(shown.empty());

  silent.close();
  ASSERT_EQ(svc.Start(port), port);
  clock->Advance(3'000);
  ASSERT_TRUE(WaitUntil([&] { return client.State().GetClientStatus() == CT_TClientState::Connected; }, 20000, {&conn}));
  // The old attempt's connection ends now, and its deadline has long passed.
  stale->abort();
  clock->Advance(TSignallingConnection::kConnectTimeoutMs + 1);
  conn.Tick();
  // A heartbeat goes out and is answered on the new connection.
  clock->Advance(TSignallingConnection::kHeartbeatMs);
  conn.Tick();
  ASSERT_TRUE(conn.HeartbeatOutstanding());
  ASSERT_TRUE(WaitUntil([&] { return !conn.HeartbeatOutstanding(); }, 20000));
  conn.Tick();
  EXPECT_TRUE(conn.IsConnected());
  EXPECT_EQ(conn.ConnectCount(), 1);
  EXPECT_EQ(client.State().GetClientStatus(), CT_TClientState::Connected);
  EXPECT_EQ(shown, std::vector<CT_TClientState>{CT_TClientState::Connected});
  EXPECT_EQ(svc.signalling->Online(), 1);
  delete stale;
}

// Hooks that log in with Password and count the heartbeats in Count.
TSignallingConnection::Hooks CountingHeartbeats(const char* Password, int& Count) {
  TSignallingConnection::Hooks h;
  h.LoginText = [Password] {
    TSignalLoginValues v;
    v.password_remote = Password;
    return SP_Login(v);
  };
  h.BeforeHeartBeat = [&Count] { ++Count; };
  return h;
}

TEST(SignallingConnection, HeartbeatEveryFifteenSecondsAndAConnectionWithoutAnswerIsDropped) {
  LocalService svc;
  RawPeer peer(svc.Endpoint());
  int beforeHeartbeat = 0;
  peer.conn.reset();
  peer.conn = std::make_unique<TSignallingConnection>(peer.clock, CountingHeartbeats("pw-heart", beforeHeartbeat));
  peer.conn->SetManualTick(true);
  peer.conn->SetEndpoint(svc.Endpoint());
  auto& conn = *peer.conn;
  conn.StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return svc.signalling->Online() == 1; }, 20000, {&conn}));
  peer.clock->Advance(14'999);
  conn.Tick();
  EXPECT_FALSE(conn.HeartbeatOutstanding());
  peer.clock->Advance(1);
  conn.Tick();
  EXPECT_TRUE(conn.HeartbeatOutstanding());
  EXPECT_EQ(beforeHeartbeat, 1);
  ASSERT_TRUE(WaitUntil([&] { return !conn.HeartbeatOutstanding(); }));  // answered
  EXPECT_TRUE(conn.IsConnected());

  // The next heartbeat gets no answer within 3 s (nothing is processed meanwhile): dropped.
  peer.clock->Advance(15'000);
  conn.Tick();
  ASSERT_TRUE(conn.HeartbeatOutstanding());
  peer.clock->Advance(3'001);
  conn.Tick();
  ASSERT_TRUE(WaitUntil([&] { return !conn.IsConnected(); }));
  EXPECT_NE(conn.NextAttemptMs(), 0);
}

// The connection's own timer wakes only for the next deadline: the connect time-out while
// opening, the heartbeat while signed in, the watchdog's attempt while the service is away,
// and nothing once it left the server. The clock stands still unless moved; re-arming the own
// timer at the moved clock (SetManualTick(false)) stands for that time passing, so the
// heartbeat and the reconnect below are the timer's own work, not a test's Tick.
TEST(SignallingConnection, TheOwnTimerIsArmedForTheNextDeadlineOnly) {
  LocalService svc;
  auto clock = std::make_shared<FakeClock>();
  int heartbeats = 0;
  TSignallingConnection conn(clock, CountingHeartbeats("pw-armed", heartbeats));
  conn.SetEndpoint(svc.Endpoint());
  EXPECT_EQ(conn.ArmedTimerMs(), -1);  // nothing to wait for

  conn.StartSocketConnection();
  EXPECT_EQ(conn.ArmedTimerMs(), TSignallingConnection::kConnectTimeoutMs + 1);
  ASSERT_TRUE(WaitUntil([&] { return svc.signalling->Online() == 1; }));
  EXPECT_EQ(conn.ArmedTimerMs(), TSignallingConnection::kHeartbeatMs);
  clock->Advance(TSignallingConnection::kHeartbeatMs - 1000);
  conn.Tick();  // nothing due: armed for what is left
  EXPECT_EQ(conn.ArmedTimerMs(), 1000);
  EXPECT_EQ(heartbeats, 0);

  clock->Advance(1000);
  conn.SetManualTick(false);
  ASSERT_TRUE(WaitUntil([&] { return heartbeats == 1 && !conn.HeartbeatOutstanding(); }));
  EXPECT_EQ(conn.ArmedTimerMs(), TSignallingConnection::kHeartbeatMs);  // answered: the next one

  const int port = svc.port;
  svc.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !conn.IsConnected() && conn.NextAttemptMs() != 0; }));
  EXPECT_EQ(conn.ArmedTimerMs(), conn.NextAttemptMs() - clock->steadyMs());
  EXPECT_EQ(conn.ArmedTimerMs(), 10'000);
  ASSERT_EQ(svc.Start(port), port);
  clock->Advance(10'000);
  conn.SetManualTick(false);
  ASSERT_TRUE(WaitUntil([&] { return conn.ConnectCount() == 2 && svc.signalling->Online() == 1; }));
  EXPECT_EQ(conn.ArmedTimerMs(), TSignallingConnection::kHeartbeatMs);

  conn.DisconnectFromGateway();
  ASSERT_TRUE(WaitUntil([&] { return !conn.IsConnected(); }));
  EXPECT_EQ(conn.ArmedTimerMs(), -1);
}

// The program's work on a text can run a nested event loop (its modal boxes do). A heartbeat
// that times out meanwhile drops the connection and the watchdog opens a new one: the socket
// that delivered the text is not destroyed while its own signal is still on the stack, is
// destroyed once the work has returned, and the new connection carries on.
TEST(SignallingConnection, ASocketReplacedDuringTheWorkOnItsTextOutlivesThatWork) {
  LocalService svc;
  auto clock = std::make_shared<FakeClock>();
  std::unique_ptr<TSignallingConnection> conn;
  std::string id;
  int logins = 0;
  bool inWork = false, destroyed = false, destroyedInWork = false, reconnectedInWork = false;
  TSignallingConnection::Hooks h;
  h.LoginText = [] {
    TSignalLoginValues v;
    v.password_remote = "pw-nested";
    return SP_Login(v);
  };
  h.ServerText = [&](const QString& t) {
    const TServerText r = SP_ReadServerText(t);
    if (r.Kind == TServerTextKind::LoginReply) {
      ++logins;
      id = SP_Str(r.Json, "id_remote").toStdString();
      return;
    }
    if (!t.contains(QLatin1String("\"box\""))) return;
    const QList<QWebSocket*> sockets = conn->findChildren<QWebSocket*>();
    ASSERT_EQ(sockets.size(), 1);
    QObject::connect(sockets.front(), &QObject::destroyed, [&] {
      destroyed = true;
      destroyedInWork = inWork;
    });
    inWork = true;
    // The box's own loop: the heartbeat goes out and gets no answer in time, then the
    // watchdog's next attempt signs in again.
    QEventLoop box;
    QTimer step;
    int phase = 0;
    QObject::connect(&step, &QTimer::timeout, [&] {
      if (phase == 0) {
        clock->Advance(TSignallingConnection::kHeartbeatMs);
        conn->Tick();
        clock->Advance(TSignallingConnection::kHeartbeatTimeoutMs + 1);
        conn->Tick();
        phase = 1;
      } else if (phase == 1 && !conn->IsConnected() && conn->NextAttemptMs() != 0) {
        clock->Advance(conn->NextAttemptMs() - clock->steadyMs());
        conn->Tick();
        phase = 2;
      } else if (phase == 2 && conn->IsConnected() && logins == 2) {
        reconnectedInWork = true;
        box.quit();
      }
    });
    QTimer::singleShot(20000, &box, &QEventLoop::quit);
    step.start(10);
    box.exec();
    inWork = false;
  };
  conn = std::make_unique<TSignallingConnection>(clock, h);
  conn->SetManualTick(true);
  conn->SetEndpoint(svc.Endpoint());
  conn->StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return logins == 1 && !id.empty(); }, 20000, {conn.get()}));

  ASSERT_TRUE(svc.signalling->SendTo(id, R"({"box":1})"));
  ASSERT_TRUE(WaitUntil([&] { return reconnectedInWork && !inWork; }, 30000));
  EXPECT_FALSE(destroyedInWork);
  ASSERT_TRUE(WaitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return destroyed;
  }));
  EXPECT_EQ(conn->findChildren<QWebSocket*>().size(), 1);
  // The new connection answers a heartbeat.
  clock->Advance(TSignallingConnection::kHeartbeatMs);
  conn->Tick();
  ASSERT_TRUE(conn->HeartbeatOutstanding());
  EXPECT_TRUE(WaitUntil([&] { return !conn->HeartbeatOutstanding(); }));
  EXPECT_TRUE(conn->IsConnected());
}

// A peer message passes between two computers of the account (both in its groups) without a
// password, both ways; a stranger, or a computer of the account writing to one outside it,
// gets "IDNOTFOUND" and nothing reaches the other side.
TEST(SignallingConnection, ComputersOfTheAccountTalkWithoutAPasswordStrangersDoNot) {
  LocalService svc;
  RawPeer a(svc.Endpoint()), b(svc.Endpoint());
  a.password = "pw-a";
  b.password = "pw-b";
  a.conn->StartSocketConnection();
  b.conn->StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return !a.id.empty() && !b.id.empty(); }, 20000, {a.conn.get(), b.conn.get()}));
  auto send = [&](RawPeer& from, RawPeer& to, const char* word) {
    TSignalOwnValues own;
    own.id = QString::fromStdString(from.id);
    from.conn->SendToSocketServer(PrepareJSONMessage(own, QString::fromStdString(to.id), word, "{}"));
  };
  auto countOf = [](RawPeer& p, const std::string& part) {
    std::lock_guard<std::mutex> l(p.mutex);
    return std::count_if(p.texts.begin(), p.texts.end(), [&](const std::string& t) { return t.find(part) != t.npos; });
  };
  struct Case {
    const char* name;
    std::vector<std::string> account;  // IDs in the account's groups
    bool passes;
  };
  const std::vector<Case> cases = {
      {"strangers", {}, false},
      {"only the sender in the account", {a.id}, false},
      {"only the receiver in the account", {b.id}, false},
      {"both in the account", {a.id, b.id}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::ordered_json computers = nlohmann::ordered_json::array();
    for (const auto& id : c.account) computers.push_back({{"id_remote", id}});
    svc.state->Locked([&](ServiceData& d) {
      d.groups = nlohmann::ordered_json::array({{{"id_group", "g1"}, {"name_group", "Office"}, {"computers", computers}}});
    });
    const std::string word = std::string("probe-") + std::to_string(&c - cases.data());
    const int refusedA = a.idNotFound, refusedB = b.idNotFound;
    const int64_t relayed = svc.signalling->Relayed();
    send(a, b, word.c_str());
    send(b, a, word.c_str());
    if (c.passes) {
      ASSERT_TRUE(WaitUntil([&] { return countOf(b, word) == 1 && countOf(a, word) == 1; }, 20000,
                            {a.conn.get(), b.conn.get()}));
      EXPECT_EQ(svc.signalling->Relayed(), relayed + 2);
    } else {
      ASSERT_TRUE(WaitUntil([&] { return a.idNotFound > refusedA && b.idNotFound > refusedB; },
                            20000, {a.conn.get(), b.conn.get()}));
      EXPECT_EQ(countOf(b, word), 0);
      EXPECT_EQ(countOf(a, word), 0);
      EXPECT_EQ(svc.signalling->Relayed(), relayed);
    }
  }
}

TEST(SignallingConnection, WritesFromEightThreadsArriveWholeAndInOrder) {
  LocalService svc;
  RawPeer a(svc.Endpoint()), b(svc.Endpoint());
  a.password = "pw-a";
  b.password = "pw-b";
  a.conn->StartSocketConnection();
  b.conn->StartSocketConnection();
  ASSERT_TRUE(WaitUntil([&] { return !a.id.empty() && !b.id.empty(); }, 20000, {a.conn.get(), b.conn.get()}));
  Grant(svc, b.id, a.id);

  constexpr int kThreads = 8, kEach = 150;
  const std::string bulk(2000, 'x');  // large enough that interleaved frames would show
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      TSignalOwnValues own;
      own.id = QString::fromStdString(a.id);
      for (int i = 0; i < kEach; ++i) {
        TSignalJson p;
        p["t"] = t;
        p["i"] = i;
        p["bulk"] = bulk;
        a.conn->SendToSocketServer(PrepareJSONMessage(own, QString::fromStdString(b.id), "candidate",
                                                      QString::fromStdString(p.dump())));
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> l(b.mutex);
    return b.texts.size() >= size_t(1 + kThreads * kEach);
  }, 60000, {a.conn.get(), b.conn.get()}));
  std::map<int, int> next;
  std::lock_guard<std::mutex> l(b.mutex);
  int envelopes = 0;
  for (const auto& text : b.texts) {
    const TServerText r = SP_ReadServerText(QString::fromStdString(text));
    if (r.Kind != TServerTextKind::PeerMessage) continue;
    ++envelopes;
    const auto p = TSignalJson::parse(SP_Str(r.Json, "payload").toStdString());
    ASSERT_EQ(p["bulk"], bulk);
    const int t = p["t"], i = p["i"];
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
  EXPECT_EQ(envelopes, kThreads * kEach);
}

}  // namespace
