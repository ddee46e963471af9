// The session-word fuzzing at a larger size than the tests run it: for each kind of sender,
// runs of 50,000 seeded random inputs (a new seed for every run) against a component with
// recording fakes. A run in which a sender without the right caused an effect, or in which
// the component could not be driven, stops the benchmark with an error naming the kind and
// the seed, so the run can be repeated in the tests' harness. CORVANE_FUZZ_SEED sets the
// first seed (default 1).

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "SessionFuzz.h"

namespace {

using session_fuzz::TSender;

std::uint32_t firstSeed() {
  const char* text = std::getenv("CORVANE_FUZZ_SEED");
  return text ? std::uint32_t(std::strtoul(text, nullptr, 10)) : 1u;
}

void BM_SessionFuzz(benchmark::State& state) {
  const auto kind = TSender(state.range(0));
  const int inputs = int(state.range(1));
  std::uint32_t seed = firstSeed();
  std::int64_t delivered = 0;
  for (auto _ : state) {
    QTemporaryDir sandbox;
    std::string failure;
    const auto effects = session_fuzz::Run(kind, seed, inputs, sandbox.path() + "/files",
                                           QString::fromUtf8(FAKE_ENGINE_PATH), failure);
    delivered += effects.inputs;
    std::string problems = failure;
    for (const auto& v : session_fuzz::Violations(kind, effects)) problems += (problems.empty() ? "" : "; ") + v;
    if (!problems.empty()) {
      state.SkipWithError((std::string(session_fuzz::SenderName(kind)) + ", seed " + std::to_string(seed) + ": " +
                           problems)
                              .c_str());
      break;
    }
    ++seed;
  }
  state.SetItemsProcessed(delivered);
  state.SetLabel(session_fuzz::SenderName(kind));
}
BENCHMARK(BM_SessionFuzz)
    ->ArgsProduct({{int(TSender::Unregistered), int(TSender::ViewOnly), int(TSender::Host), int(TSender::FullControl)},
                   {50000}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The runs keep the main thread's loop going themselves (the component hands work to it).
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
