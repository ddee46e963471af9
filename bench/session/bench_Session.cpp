// The session engine against a controller in another process over 127.0.0.1: how many
// secure sends per second a connected controller takes, and how long it takes from the
// host's AddPeer to the first frame at the controller.

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "SessionLink.h"
#include "XvfbServer.h"

namespace {

using session_test::Controller;
using session_test::SessionHost;

struct Setup {
  Setup() {
    ::setenv("CORVANE_ICE_ADDRESSES", "127.0.0.1", 0);
    ok = xvfb.ok();
    if (ok) xvfb.exportDisplay();
  }
  corvane::test::XvfbServer xvfb{640, 480};
  QTemporaryDir logs;
  bool ok = false;
};

Setup& setup() {
  static Setup s;
  return s;
}

// A host with one connected controller, kept for the whole run.
SessionHost& connected() {
  static SessionHost host;
  static bool started = [] {
    if (!setup().ok || !host.Start(setup().logs.path())) return false;
    Controller* c = host.Join("BENCH");
    std::string frame;
    return c && c->process().waitLine("FRAME", frame, 60000);
  }();
  (void)started;
  return host;
}

void BM_SecureSendText(benchmark::State& state) {
  SessionHost& host = connected();
  if (!host.dc) {
    state.SkipWithError("no connected controller");
    return;
  }
  const QString text = QStringLiteral("|Bench|") + QString(int(state.range(0)), QLatin1Char('x')) + "|";
  std::int64_t failed = 0;
  for (auto _ : state) {
    std::uint64_t channel = 0;
    if (!host.dc->SecureSendPackToPeer("BENCH", TPackType::PkT_TXT, text, channel, false, QByteArray(), 3000))
      ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * text.size());
  state.counters["failed"] = double(failed);
}
BENCHMARK(BM_SecureSendText)->Arg(16)->Arg(4096)->UseRealTime();

// One controller process per iteration: from AddPeer to its first decoded frame.
void BM_AddPeerToFirstFrame(benchmark::State& state) {
  if (!setup().ok) {
    state.SkipWithError("no display");
    return;
  }
  connected().Stop();  // the engine library takes one client at a time
  int n = 0;
  for (auto _ : state) {
    SessionHost host;
    if (!host.Start(setup().logs.path())) {
      state.SkipWithError("engine library not bound");
      return;
    }
    const QString id = QStringLiteral("FIRST%1").arg(n++);
    Controller* c = host.Prepare(id);
    const auto start = std::chrono::steady_clock::now();
    std::string frame;
    const bool got = c && host.Offer(id) && c->process().waitLine("FRAME", frame, 60000);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    host.Stop();
    if (!got) {
      state.SkipWithError("no frame");
      return;
    }
  }
}
BENCHMARK(BM_AddPeerToFirstFrame)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
