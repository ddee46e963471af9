// CPU time per second of the streaming side: a 1280x720 Xvfb screen at 30 fps, VP8, to one and
// to two controllers (peer processes on 127.0.0.1). The time is this process's user and system
// time over five seconds of streaming, after every controller has decoded its first frame.
#include "EngineFixture.h"
#include "XvfbServer.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace corvane::test;

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void StreamingCpu(benchmark::State& state) {
  setenv("CORVANE_ICE_ADDRESSES", "127.0.0.1", 1);
  XvfbServer xvfb(1280, 720);
  if (!xvfb.ok()) {
    state.SkipWithError("Xvfb");
    return;
  }
  xvfb.exportDisplay();
  const int controllers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<std::unique_ptr<EngineConnection>> conns;
    for (int i = 0; i < controllers; ++i) {
      auto c = std::make_unique<EngineConnection>("VP8");
      if (!c->start(true, 30)) {
        state.SkipWithError("setup");
        return;
      }
      conns.push_back(std::move(c));
    }
    std::string line;
    for (auto& c : conns)
      if (!c->remote->waitLine("FIRSTFRAME", line, 20000)) {
        state.SkipWithError("no frame");
        return;
      }
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    state.SetIterationTime(wall);
    state.counters["cpu_s_per_s"] = cpu / wall;
  }
}

}  // namespace

BENCHMARK(StreamingCpu)->Arg(1)->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
