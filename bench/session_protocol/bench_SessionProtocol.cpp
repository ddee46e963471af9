// The session words: texts parsed and dispatched per second on one component (fake engine
// library in-process), and the round trip of a text word between two processes over the real
// engine library ("|HeartBeat|" to a controller, its "|ImAlive|" back).

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "FakeEngine.h"
#include "QXTCDesktopControl.h"
#include "QXTCProtocolJson.h"
#ifdef SESSION_PEER
#include "SessionLink.h"
#include "XvfbServer.h"
#endif

namespace {

// One component, built at first use, serves BM_DispatchText: a client over the fake engine, a
// control on that client and one registered peer, with each text handed straight to the control's
// receive method. BM_ParseJson needs none of it and times the parser alone. The round trip drops
// that component first, then starts a host with one joined controller and waits, after every send,
// for that controller's next message event.
struct Dispatch {
  Dispatch() {
    fake_engine::Reset();
    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(FAKE_ENGINE_PATH));
    client->SetActive(true);
    dc = TQXTCDesktopControl::Create();
    dc->SetClientWebRTC(client);
    TPeerValues v;
    v.Device = "PC";
    v.FullRemoteVersion = 40800001;
    peer = dc->AddPeer("B", client->FindEndPoint(), true, 0, v, false);
    // The handler keeps this, so the object must stay at one address; the static in dispatch()
    // does.
    dc->OnReceiveCMDAppMessage.Set([this](const QString&, const QString&) { handled.fetch_add(1); });
  }
  std::shared_ptr<TWebRtcClientVcl> client;
  std::shared_ptr<TQXTCDesktopControl> dc;
  TPeerRef peer;
  std::atomic<std::int64_t> handled{0};
};

// Built by the first caller, thus after main has made the QCoreApplication; an object at namespace
// scope would come before it.
Dispatch& dispatch() {
  static Dispatch d;
  return d;
}

void BM_DispatchText(benchmark::State& state) {
  auto& d = dispatch();
  const QString texts[] = {QStringLiteral("|Exec|CInvCon|42|"), QStringLiteral("|NoSuchWord|1|2|"),
                           JsonCmd_LogonActive("x")};
  const QString& text = texts[state.range(0)];
  for (auto _ : state) d.dc->ClientWebRTCReceiveData(d.peer, text);
  state.SetItemsProcessed(state.iterations());
}
// Each argument is an index into texts, so a fourth text needs Arg(3) here, and a higher one would
// read past the array.
BENCHMARK(BM_DispatchText)->Arg(0)->Arg(1)->Arg(2);

void BM_ParseJson(benchmark::State& state) {
  const QString text = JsonCmd_ProgFile('C', 'S', "F1", "/home/u/file.bin", 1000000, "/tmp", 50, 500000, 20, 63000,
                                        true, false);
  for (auto _ : state) benchmark::DoNotOptimize(ParseProtocolJson(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseJson);

#ifdef SESSION_PEER
void BM_TextRoundTripBetweenProcesses(benchmark::State& state) {
  ::setenv("CORVANE_ICE_ADDRESSES", "127.0.0.1", 0);
  // The static Dispatch stays behind with null pointers and is not built again, so BM_DispatchText
  // has to run before this benchmark, as the order of registration has it.
  dispatch().dc.reset();  // the engine library takes one client at a time
  dispatch().client.reset();
  static corvane::test::XvfbServer xvfb{320, 240};
  if (!xvfb.ok()) {
    state.SkipWithError("no display");
    return;
  }
  xvfb.exportDisplay();
  QTemporaryDir logs;
  session_test::SessionHost host;
  if (!host.Start(logs.path()) || !host.Join("RT")) {
    state.SkipWithError("no controller");
    return;
  }
  std::mutex lock;
  std::condition_variable answered;
  std::int64_t answers = 0;
  host.dc->OnPeerEvent.Set([&](const QString& id, TPerrEvent e) {
    if (id != "RT" || e != TPerrEvent::TPE_Msg) return;
    std::lock_guard l(lock);
    ++answers;
    answered.notify_all();
  });
  std::int64_t lost = 0;
  for (auto _ : state) {
    std::int64_t before;
    {
      // Counted before the send, so an answer that beats the wait is not missed: with before at 7,
      // it makes answers 8 and the wait returns at once.
      std::lock_guard l(lock);
      before = answers;
    }
    std::uint64_t channel = 0;
    host.dc->SecureSendPackToPeer("RT", TPackType::PkT_TXT, "|HeartBeat|GUI|", channel, false, QByteArray(), 3000);
    std::unique_lock l(lock);
    // A round without an answer ends after 5 seconds and counts as lost, but its waiting time
    // stays in the result.
    if (!answered.wait_for(l, std::chrono::seconds(5), [&] { return answers > before; })) ++lost;
  }
  state.counters["lost"] = double(lost);
  // The handler refers to locals of this function, so it is taken off before they go.
  host.dc->OnPeerEvent.Set(nullptr);
  host.Stop();
}
BENCHMARK(BM_TextRoundTripBetweenProcesses)->UseRealTime()->Iterations(200);
#endif

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // The benchmarks run off the main thread, as the transport delivers.
  std::thread run([] { benchmark::RunSpecifiedBenchmarks(); });
  run.join();
  benchmark::Shutdown();
  return 0;
}
