// Messages per second on each channel of a peer and bytes per second through a per-file
// channel, from this process's client component to the one in webrtc_client_peer over
// 127.0.0.1. A batch counts once the far side has raised the event of its last message.

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "ClientLink.h"
#include "PeerProcess.h"

namespace {

using namespace std::chrono_literals;
using corvane::test::PeerProcess;

// All benchmarks share one connection, made by connect() on the first call of link() and kept
// until the process ends. connect() starts the peer process, joins the signalling of both sides,
// and sends a probe on each channel before it marks the link ok. run() then sends a batch on one
// channel and polls the far side's count until it has risen by the size of the batch, so the time
// covers delivery and not just queueing.
struct Link {
  std::shared_ptr<TWebRtcClientVcl> client;
  std::unique_ptr<PeerProcess> host;
  std::shared_ptr<TPeer> peer;
  TRtcHandle file = 0;
  bool ok = false;

  // Messages the far side has counted so far.
  long long counted() {
    host->send("COUNT?");
    std::string line;
    if (!host->waitLine("COUNTED", line, 10000)) return -1;
    // The first word is skipped and the number after it taken: "COUNTED 2000" gives 2000. No reply
    // within 10 s gives -1.
    std::istringstream in(line);
    std::string word;
    long long n = -1;
    in >> word >> n;
    return n;
  }
};

// Each early return leaves ok false, which run() reports as a skipped benchmark.
Link connect() {
  Link l;
  ::unsetenv("DISPLAY");  // no screen to stream: the channels have the connection to themselves
  ::setenv("CORVANE_ICE_ADDRESSES", "127.0.0.1", 0);
  l.client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(ENGINE_PATH));
  if (!l.client->ReadyForConnection()) return l;
  l.client->SetActive(true);
  // The process object needs its line handler when it is built, while the real handler needs the
  // process to send its answers. The shared, still empty function breaks this circle; it is filled
  // before start(), so no line from the peer meets it empty.
  auto fromHost = std::make_shared<std::function<void(const std::string&)>>();
  l.host = std::make_unique<PeerProcess>([fromHost](const std::string& line) {
    if (*fromHost) (*fromHost)(line);
  });
  // Points to the heap object that l.host owns, so it stays valid when the Link is returned from
  // here.
  PeerProcess* host = l.host.get();
  *fromHost = corvane::test::signalling(l.client, QStringLiteral("HOST"), [host](const std::string& line) { host->send(line); });
  if (!host->start(WEBRTC_CLIENT_PEER, ENGINE_PATH)) return l;
  TPeerValues values;
  values.Device = QStringLiteral("PC");
  values.FullRemoteVersion = 40800001;
  l.peer = l.client->AddPeer(QStringLiteral("HOST"), 0, false, values);
  host->send("OFFER CTRL");
  QString label;
  l.file = l.peer->CreateDataChannelOrdered(label, TQXTCDataChannelPriority::DPC_kHigh);
  // Every channel is open once a message goes through on each.
  l.ok = corvane::test::sendWithRetry([&] { return l.peer->SendChatMessage("x"); }, 30s) &&
         corvane::test::sendWithRetry([&] { return l.peer->SendDesktopEvent("x"); }, 30s) &&
         corvane::test::sendWithRetry([&] { return l.peer->SendFileListToPeer(QByteArray("2Lx")); }, 30s) &&
         corvane::test::sendWithRetry([&] { return l.peer->SendDataToPeer(QByteArray("x"), l.file); }, 30s);
  // Probes may still be under way. One arriving after run() has read its base would count towards
  // the batch and end the wait a message too early.
  std::this_thread::sleep_for(500ms);
  host->send("COUNT");
  return l;
}

Link& link() {
  // A failed connect() is kept as well: later benchmarks skip at once instead of trying again.
  static Link l = connect();
  return l;
}

enum class Kind { Main, Desktop, FileLists, File };

// False makes run() offer the same message again after 1 ms, so a kind that could never be sent
// would keep it looping.
bool sendOne(Link& l, Kind kind, const QByteArray& payload) {
  switch (kind) {
    case Kind::Main: return l.peer->SendChatMessage(payload);
    case Kind::Desktop: return l.peer->SendDesktopEvent(payload);
    case Kind::FileLists: return l.peer->SendFileListToPeer(QByteArray("2L") + payload);
    case Kind::File: return l.peer->SendDataToPeer(payload, l.file);
  }
  return false;
}

void run(benchmark::State& state, Kind kind, int size, int batch) {
  Link& l = link();
  if (!l.ok) {
    state.SkipWithError("no connection to webrtc_client_peer");
    return;
  }
  const QByteArray payload(size, 'x');
  long long messages = 0;
  for (auto _ : state) {
    // The count is never assumed to start at zero: with a base of 2000 and a batch of 2000 the
    // wait ends at 4000. This query and the 2 ms polling steps lie inside the timed loop, so small
    // batches would mostly measure them.
    const long long base = l.counted();
    for (int i = 0; i < batch; ++i)
      while (!sendOne(l, kind, payload)) std::this_thread::sleep_for(1ms);  // queue full: wait for room
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (l.counted() < base + batch && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
    messages += batch;
  }
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(messages * (size + 1));
}

void BM_MessagesMainChannel(benchmark::State& state) { run(state, Kind::Main, 100, 2000); }
void BM_MessagesDesktopEvents(benchmark::State& state) { run(state, Kind::Desktop, 100, 2000); }
void BM_MessagesFileLists(benchmark::State& state) { run(state, Kind::FileLists, 100, 2000); }
void BM_MessagesFileChannel(benchmark::State& state) { run(state, Kind::File, 100, 2000); }
void BM_BytesFileChannel(benchmark::State& state) { run(state, Kind::File, int(state.range(0)), 400); }

BENCHMARK(BM_MessagesMainChannel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MessagesDesktopEvents)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MessagesFileLists)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MessagesFileChannel)->Unit(benchmark::kMillisecond)->UseRealTime();
// With 400 messages a batch, one iteration moves 6.25 MiB at 16 KiB and 100 MiB at 256 KiB.
BENCHMARK(BM_BytesFileChannel)->Arg(16 * 1024)->Arg(64 * 1024)->Arg(256 * 1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
