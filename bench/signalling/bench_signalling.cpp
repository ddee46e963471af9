// Signalling through the local service over TLS on 127.0.0.1:
//   BM_LoginRoundTrip: open the websocket, send "login", receive the accepted reply.
//   BM_RelayedEnvelopes: envelopes of one computer relayed to another (items per second).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>

#include "HostGate.h"
#include "LocalSignallingService.h"
#include "UN_SignallingConnection.h"
#include "UN_SignallingProtocol.h"

using namespace corvane::test::localservice;

namespace {

// Both benchmarks build their own Service, whose constructor starts the listener and writes the
// test CA file, so that a Peer gets one ready endpoint. A Peer turns the connection's hooks into
// two things that can be waited for: its id, set by the login reply, and a count of peer messages.
// The benchmark bodies drive the Qt event loop through Pump until these reach the wanted state.
// Envelopes are built from the ids in the replies, so both peers must be logged in before the
// first one is made.
struct Service {
  TestPki pki = MakeTestPki();
  std::shared_ptr<LocalRestState> state = std::make_shared<LocalRestState>();
  // Built from state and pki, and members are initialised in declaration order, so those two must
  // stay above it.
  LocalSignallingService signalling{state, pki};
  QTemporaryDir dir;
  TSignalEndpoint endpoint;
  Service() {
    endpoint.Host = "127.0.0.1";
    endpoint.Port = signalling.Start(0);
    endpoint.CaFile = dir.path() + "/ca.pem";
    pki.WriteCaPem(endpoint.CaFile.toStdString());
  }
};

// Tests cond before the clock, so a condition that already holds returns true without handling an
// event. processEvents does not wait for events to come, so this is a busy poll; it gives false
// once timeoutMs has passed.
bool Pump(const std::function<bool()>& cond, int timeoutMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The hooks keep a pointer to this object, so a Peer must stay where it was built. conn is
// declared last and thus destroyed first, while the fields its hooks write to still exist.
struct Peer {
  std::string id, guid;
  std::atomic<int64_t> received{0};
  std::unique_ptr<TSignallingConnection> conn;
  Peer(const TSignalEndpoint& e, const QString& password) {
    TSignallingConnection::Hooks h;
    h.LoginText = [password] {
      TSignalLoginValues v;
      v.password_remote = password;
      return SP_Login(v);
    };
    h.ServerText = [this](const QString& t) {
      const TServerText r = SP_ReadServerText(t);
      if (r.Kind == TServerTextKind::LoginReply) {
        id = SP_Str(r.Json, "id_remote").toStdString();
        guid = SP_Str(r.Json, "guid_remote").toStdString();
      } else if (r.Kind == TServerTextKind::PeerMessage) {
        ++received;
      }
    };
    conn = std::make_unique<TSignallingConnection>(nullptr, h);
    conn->SetEndpoint(e);
  }
};

void BM_LoginRoundTrip(benchmark::State& state) {
  Service svc;
  for (auto _ : state) {
    Peer p(svc.endpoint, "bench-pw");
    p.conn->StartSocketConnection();
    // The Peer is local to the loop body, so each timed iteration also holds its construction and
    // destruction.
    if (!Pump([&] { return !p.id.empty(); })) {
      state.SkipWithError("no login reply");
      break;
    }
  }
}
BENCHMARK(BM_LoginRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RelayedEnvelopes(benchmark::State& state) {
  Service svc;
  Peer a(svc.endpoint, "pw-a"), b(svc.endpoint, "pw-b");
  a.conn->StartSocketConnection();
  b.conn->StartSocketConnection();
  if (!Pump([&] { return !a.id.empty() && !b.id.empty(); })) {
    state.SkipWithError("no login");
    return;
  }
  const int64_t now = svc.state->Now();
  svc.state->Locked([&](ServiceData& d) { return CheckHostPassword(d, b.id, "pw-b", false, a.guid, now); });
  TSignalOwnValues own;
  own.id = QString::fromStdString(a.id);
  const QString env = PrepareJSONMessage(own, QString::fromStdString(b.id), "candidate",
                                         SP_CandidatePayload(0, "0", "candidate:1 1 UDP 2122252543 127.0.0.1 50000 typ host"));
  constexpr int kBatch = 200;
  int64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) a.conn->SendToSocketServer(env);
    sent += kBatch;
    // Neither sent nor b.received goes back to zero between iterations: the first batch waits for
    // 200, the second for 400.
    if (!Pump([&] { return b.received.load() >= sent; })) {
      state.SkipWithError("envelopes lost");
      break;
    }
  }
  state.SetItemsProcessed(sent);
}
BENCHMARK(BM_RelayedEnvelopes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Has to exist before the benchmarks run, since Pump processes events through it.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
