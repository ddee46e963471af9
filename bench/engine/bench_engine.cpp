// Two processes on 127.0.0.1 through the engine library's C interface:
//  - DataChannelThroughput: 100 MB over one ordered channel in 60000-byte messages (the size of
//    file chunks), with the flow control of the file sender (buffered amount below a high mark);
//    the time runs until the far side, which only counts bytes, has received the last byte.
//    (bench_engine_costs measures other message sizes beside the reference pipeline.)
//  - OfferToFirstFrame: from the offer to the first decoded frame of a 1280x720 Xvfb screen at
//    the far side.
#include "EngineFixture.h"
#include "TestPattern.h"
#include "XvfbServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

using namespace corvane::test;

namespace {

void DataChannelThroughput(benchmark::State& state) {
  setenv("CORVANE_ICE_ADDRESSES", "127.0.0.1", 1);
  const size_t total = 100u * 1000u * 1000u, chunk = 60000, high = 4u << 20;
  for (auto _ : state) {
    EngineConnection c;
    if (!c.start(false)) {
      state.SkipWithError("connection");
      return;
    }
    const auto message = patternMessage(0, 0, chunk);
    if (!c.local->sendWithRetry(0, message, 15000)) {
      state.SkipWithError("channel does not open");
      return;
    }
    std::string line;
    c.remote->waitLine("RECV ", line, 5000);
    // From here the far side only counts bytes: no hash, no line per message.
    c.remote->send("COUNT");
    c.remote->waitLine("COUNTING", line, 5000);
    const auto t0 = std::chrono::steady_clock::now();
    size_t sent = 0, messages = 0;
    while (sent < total) {
      if (rtc_get_buffered_amount(c.local->channel(0)) >= int64_t(high)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      if (!c.local->send(0, message)) continue;
      sent += chunk;
      ++messages;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool complete = false;
    while (!complete && std::chrono::steady_clock::now() < deadline) {
      c.remote->send("COUNTED?");
      if (!c.remote->waitLine("COUNTED ", line, 5000)) break;
      std::istringstream counted(line.substr(8));
      uint64_t gotMessages = 0, gotBytes = 0;
      counted >> gotMessages >> gotBytes;
      complete = gotBytes >= sent;
      if (!complete) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!complete) {
      state.SkipWithError("messages lost");
      return;
    }
    state.counters["messages"] = double(messages);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(secs);
    state.counters["MB_per_s"] = double(sent) / secs / 1e6;
  }
}

void OfferToFirstFrame(benchmark::State& state) {
  setenv("CORVANE_ICE_ADDRESSES", "127.0.0.1", 1);
  XvfbServer xvfb(1280, 720);
  if (!xvfb.ok()) {
    state.SkipWithError("Xvfb");
    return;
  }
  xvfb.exportDisplay();
  for (auto _ : state) {
    EngineConnection c("VP8");
    std::chrono::steady_clock::time_point t0;
    // start() makes the source and the offer; time from just before the offer.
    c.local = std::make_unique<EnginePeer>();
    c.remote = std::make_unique<PeerProcess>([&](const std::string& l) { c.local->handleSignal(l); });
    c.local->onSignal = [&](const std::string& l) { c.remote->send(l); };
    if (!c.remote->start(ENGINE_TEST_PEER, "222") || !c.local->create("111") || !c.local->addScreen(30)) {
      state.SkipWithError("setup");
      return;
    }
    t0 = std::chrono::steady_clock::now();
    c.local->offer();
    std::string line;
    if (!c.remote->waitLine("FIRSTFRAME", line, 20000)) {
      state.SkipWithError("no frame");
      return;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(secs);
    state.counters["ms"] = secs * 1000;
  }
}

}  // namespace

BENCHMARK(DataChannelThroughput)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OfferToFirstFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
