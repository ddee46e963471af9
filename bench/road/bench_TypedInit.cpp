// The host program's main thread while a controller's long text is typed: the real CorvaneRemote
// on a display of its own, signed in to the local service on 127.0.0.1, a controller of the
// benchmark's own in a session with it (signalling messages and a plain webrtcbin peer), a client
// of the benchmark's own holding the host display's keyboard and reading what is typed.
// - InitAnswer/idle: a new controller's "init" to the host's offer reaching it, nothing typed.
// - InitAnswer/ascii and InitAnswer/missing: the same while the session's controller has a text of
//   2,000 characters typed (one "SimulateInput": the printable ASCII characters again and again,
//   or 200 distinct CJK ideographs, which the US keymap lacks, again and again); the new
//   controller sends its "init" once the text is under way. Beside it the text's characters a
//   second on the host's display.
// Each round a new controller (it leaves the offer unanswered); a few rounds, each round's row on
// standard error. Run with CORVANE_TEST_BINARY_DIR set to the build folder.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "RoadKeys.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

constexpr int kLength = 2000;
constexpr int kRounds = 3;
// The new controller's "init" goes once this many characters of the text have arrived.
constexpr int kUnderWay = 100;

enum class Text { Nothing, Ascii, Missing };

QString MakeText(Text Kind) {
  QString text;
  for (int i = 0; i < kLength; ++i)
    text += Kind == Text::Ascii ? QChar(char16_t(0x20 + i % 95)) : QChar(char16_t(0x4e00 + i % 200));
  return text;
}

std::string SimulateInput(const QString& Text) {
  const QJsonObject json{{QStringLiteral("Command"), QStringLiteral("SimulateInput")},
                         {QStringLiteral("Value"), Text},
                         {QStringLiteral("KeyboardLayout"), QStringLiteral("00000409")}};
  return QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
}

double Median(std::vector<double> V) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

void InitAnswer(benchmark::State& state, Text Kind) {
  for (auto _ : state) {
    KeysSession s;
    if (auto started = s.Start(); !started) {
      state.SkipWithError(started.message());
      return;
    }
    KeyWatch keys(s.Host());
    std::vector<std::unique_ptr<OtherController>> others;
    std::vector<decltype(s.session.ctrl->conn.get())> conns{s.session.ctrl->conn.get()};
    const auto waitAll = [&](const std::function<bool()>& Cond, int TimeoutMs) {
      return WaitUntil([&] {
        s.pattern->WaitFor([] { return false; }, 0);
        return Cond();
      }, TimeoutMs, conns);
    };
    // The host's window may take the keyboard's focus as the session starts: the watch holds it.
    waitAll([] { return false; }, 1000);
    if (!keys.Grab()) {
      state.SkipWithError("the keyboard is not held");
      return;
    }
    const QString text = MakeText(Kind);
    std::vector<double> answers, rates;
    for (int round = 0; round < kRounds; ++round) {
      others.push_back(std::make_unique<OtherController>(s.session));
      OtherController& c = *others.back();
      c.ctrl.answersOffers = false;
      conns.push_back(c.ctrl.conn.get());
      if (!c.SignInAndLookUp()) {
        state.SkipWithError("the new controller did not look the host up");
        return;
      }
      const int before = int(keys.Typed().size());
      QElapsedTimer typing;
      typing.start();
      if (Kind != Text::Nothing) {
        if (!s.Word(SimulateInput(text))) {
          state.SkipWithError("the text was not sent");
          return;
        }
        if (!waitAll([&] { return keys.Typed().size() - before >= kUnderWay; }, kStepMs)) {
          state.SkipWithError("the text does not arrive");
          return;
        }
      }
      QElapsedTimer timer;
      timer.start();
      c.Join();
      if (!waitAll([&] { return c.ctrl.offers.load() > 0; }, kStepMs)) {
        state.SkipWithError("no offer for the new controller");
        return;
      }
      const double answer = double(timer.nsecsElapsed()) / 1e9;
      const int duringText = int(keys.Typed().size()) - before;
      double rate = 0;
      if (Kind != Text::Nothing) {
        // The rest of the text, before the next round (nothing for 5 s: it has ended).
        int seen = int(keys.Typed().size());
        QElapsedTimer quiet;
        quiet.start();
        waitAll([&] {
          const int now = int(keys.Typed().size());
          if (now != seen) {
            seen = now;
            quiet.restart();
          }
          return now - before >= kLength || quiet.elapsed() > 5000;
        }, 600000);
        const int arrived = int(keys.Typed().size()) - before;
        const double seconds = double(typing.nsecsElapsed() - (arrived < kLength ? 5'000'000'000LL : 0)) / 1e9;
        rate = seconds > 0 ? arrived / seconds : 0;
        rates.push_back(rate);
        std::fprintf(stderr, "round %d: init answered in %.3f s (%d characters typed until then), %d of %d characters at %.1f a second\n",
                     round + 1, answer, duringText, arrived, kLength, rate);
      } else {
        std::fprintf(stderr, "round %d: init answered in %.3f s\n", round + 1, answer);
      }
      answers.push_back(answer);
    }
    state.counters["init_answer_s"] = Median(answers);
    state.counters["init_answer_max_s"] = *std::max_element(answers.begin(), answers.end());
    if (Kind != Text::Nothing) state.counters["chars_per_s"] = Median(rates);
    state.SetIterationTime(Median(answers));
  }
}

}  // namespace

BENCHMARK_CAPTURE(InitAnswer, idle, Text::Nothing)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InitAnswer, ascii, Text::Ascii)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InitAnswer, missing, Text::Missing)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  ::setenv("CORVANE_ICE_ADDRESSES", "127.0.0.1", 0);
  // The services of the benchmark live in the emulated table, as the tests' do.
  ::setenv("CORVANE_SERVICE_TABLE", "emulated", 0);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
