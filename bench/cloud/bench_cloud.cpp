// The REST client against the local service on 127.0.0.1: the latency of one call on the
// calling thread, and requests per second through request threads (one at a time, waited
// for on the event loop, and several at once).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "LocalRestService.h"
#include "UN_GlobalVars.h"
#include "UN_RestFunction2_0.h"
#include "UN_RestThread.h"

namespace {

using namespace corvane::test::localservice;

// The temporary directory is declared first and so removed last, after the service that was set up
// with it has gone.
struct Service {
  Service() : pki(MakeTestPki()) {
    caFile = dir.path() + "/ca.pem";
    pki.WriteCaPem(caFile.toStdString());
    service = std::make_unique<LocalRestService>(std::make_shared<LocalRestState>(), pki);
    // Port 0 lets the system pick a free port; the real one comes back and goes into the settings
    // below, so the service must start before they are filled in.
    port = service->Start(0);
    GV_IDRemote.set("123456789");
    GV_RestApiURL.set("https://127.0.0.1");
    GV_RestApiPort = port;
    GV_RestApiPath.set("");
    GV_RestAPIAuthURL.set("https://127.0.0.1");
    GV_RestAPIAuthPort = port;
    GV_RestAPIAuthPath.set("/rest");
    TRestSettings s;
    // The client gets the test authority's certificate, so that it accepts the local service over
    // https.
    s.CaFile = caFile;
    s.TimeoutSeconds = 10;
    s.DirectPort = port;
    RS_Set(s);
  }
  QTemporaryDir dir;
  QString caFile;
  TestPki pki;
  std::unique_ptr<LocalRestService> service;
  int port = 0;
};

// Built on the first call. Each benchmark calls it before its loop, which keeps the start of the
// service out of the measured time.
Service& service() {
  static Service s;
  return s;
}

void BM_OneCallLatency(benchmark::State& state) {
  service();
  for (auto _ : state) {
    TRestFunctions2_0 rf;
    rf.SetHostURL(TRestThread::ApiBase());
    if (!rf.GetLastVersion()) state.SkipWithError("request failed");
  }
}
// Real time is used because the wait for an answer costs hardly any processor time.
BENCHMARK(BM_OneCallLatency)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RequestThreadOneAtATime(benchmark::State& state) {
  service();
  for (auto _ : state) {
    TRestThread th(CT_TThreadOperation::oGetCorvaneLastVersion);
    if (!th.RunAndWait()) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RequestThreadOneAtATime)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RequestThreadsAtOnce(benchmark::State& state) {
  service();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::unique_ptr<TRestThread>> threads;
    for (int i = 0; i < n; ++i)
      threads.push_back(std::make_unique<TRestThread>(CT_TThreadOperation::oGetCorvaneLastVersion));
    // All threads are created before the first one starts, so that their requests overlap.
    for (auto& t : threads) t->Start();
    for (auto& t : threads)
      if (!t->WaitFor(30000) || !t->get_result()) state.SkipWithError("request failed");
  }
  // One iteration counts as n requests: 10 iterations with 16 threads make 160 items.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RequestThreadsAtOnce)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The static service outlives main(), so it is stopped here while the application object still
  // exists.
  service().service->Stop();
  return 0;
}
