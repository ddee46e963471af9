// A typed text on a real display: a "SimulateInput" of 2,000 characters goes through the
// desktop-event queue (slices of TTDesktopEvent::kTextSlice units, each with the next
// kTextAhead as look-ahead) to the executor's TypeText and the XTest injector, on an Xvfb of the
// benchmark's own, while a client window reads the key presses on a thread of its own as they
// come (as a real client does, every few milliseconds).
// - TypedText/<injector>/<text>: injector "today" (platform/InputInjectionX11.cpp) or
//   "1093a34" (ReferenceInjector1093a34.cpp, the injector of that commit, which has no
//   expectText); text "ascii" (the printable ASCII characters again and again) or "missing"
//   (200 distinct CJK ideographs, which the US keymap lacks, again and again).
//   Counters: chars_per_s (characters the window read, from the text handed to the queue to the
//   last character read), map_notify_per_s (XkbMapNotify on the core keyboard, as the tests'
//   KeymapChanges counts them), map_notify (their number), read (characters the window read)
//   and whole (the share of the runs in which the window read the text exactly; a run that did
//   not says on standard error where it differs). Each iteration is one text, on a fresh display.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "QXTCDesktopEventExecutor.h"
#include "QXTCDesktopEventThread.h"
#include "ReferenceInjector1093a34.h"
#include "XvfbServer.h"
// X last: its macros clash with Qt headers.
#include "X11TestWindow.h"
#include "XScreen.h"

namespace {

using namespace corvane::platform;
using Clock = std::chrono::steady_clock;

constexpr int kLength = 2000;
constexpr int kDistinctMissing = 200;

enum class Injector { Today, Reference1093a34 };
enum class Text { Ascii, Missing };

QString MakeText(Text Kind) {
  QString text;
  for (int i = 0; i < kLength; ++i)
    text += Kind == Text::Ascii ? QChar(char16_t(0x20 + i % 95)) : QChar(char16_t(0x4e00 + i % kDistinctMissing));
  return text;
}

TDesktopEventHost Host() {
  TDesktopEventHost h;
  h.TranslateCoordinatesOnActiveMonitor = [](int X, int Y) { return QPoint(X, Y); };
  h.HostKeyboardLayout = [](QString& klid, QString& code) {
    klid = QStringLiteral("00000409");
    code = QStringLiteral("US");
  };
  return h;
}

struct Result {
  double Seconds = 0;
  int Read = 0;
  int Notifies = 0;
  bool Whole = false;
};

// One text typed through the queue and the injector while the window reads it.
bool TypeOnce(Injector Which, Text Kind, Result& Out, QString& Error) {
  corvane::test::XvfbServer xvfb(1280, 720);
  if (!xvfb.ok()) {
    Error = QStringLiteral("no Xvfb");
    return false;
  }
  std::shared_ptr<InputInjector> injector = Which == Injector::Today
                                                ? std::shared_ptr<InputInjector>(InputInjector::create(xvfb.display()))
                                                : std::shared_ptr<InputInjector>(reference1093a34::createInjector(xvfb.display()));
  corvane::test::X11TestWindow window(xvfb.display(), 0, 0, 400, 300);
  corvane::test::KeymapChanges changes(xvfb.display());
  if (!injector || !window.ok() || !changes.ok()) {
    Error = QStringLiteral("no injector, window or XKB on the display");
    return false;
  }
  const QString text = MakeText(Kind);
  const int before = changes.Count();

  auto ex = std::make_shared<TDesktopEventExecutor>(injector, Host());
  std::atomic<bool> typed{false};
  TTDesktopEvent queue{std::weak_ptr<IDesktopControl>()};
  // As the host's input runs a request: a slice of a text through TypeText, a short text whole.
  queue.SetExecutor([ex, &typed](const TEventRequest& r) {
    if (r.isText)
      ex->TypeText(r.text, r.upcoming);
    else if (r.isJSON)
      ex->DoDesktopEventJSON(r.cmd);
    if (!r.isText || r.upcoming.isEmpty()) typed = true;
  });

  // The window, read on a thread of its own until it has the whole text or nothing more came
  // for two seconds after the last slice was typed.
  std::atomic<bool> ready{false};
  Clock::time_point start, last;
  int read = 0;
  QString got;
  std::thread reader([&] {
    const auto deadline = Clock::now() + std::chrono::seconds(600);
    ready = true;
    auto lastGrowth = Clock::now();
    for (;;) {
      window.waitFor([&] { return int(window.typed().size()) > read; }, 100);
      const int now = int(window.typed().size());
      if (now > read) {
        read = now;
        last = lastGrowth = Clock::now();
      }
      if (read >= text.size()) break;
      if (typed && Clock::now() - lastGrowth > std::chrono::seconds(2)) break;
      if (Clock::now() > deadline) break;
    }
    got = window.typed();
  });
  while (!ready) std::this_thread::yield();

  QJsonObject json{{QStringLiteral("Command"), QStringLiteral("SimulateInput")},
                   {QStringLiteral("Value"), text},
                   {QStringLiteral("KeyboardLayout"), QStringLiteral("00000409")}};
  start = Clock::now();
  queue.DoEvent(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)), QStringLiteral("111"), true);
  reader.join();

  Out.Seconds = read > 0 ? std::chrono::duration<double>(last - start).count() : 0;
  Out.Read = read;
  Out.Notifies = changes.Count() - before;
  Out.Whole = got == text;
  if (!Out.Whole) {
    qsizetype at = 0;
    while (at < got.size() && at < text.size() && got.at(at) == text.at(at)) ++at;
    std::fprintf(stderr, "not whole: %lld of %lld characters read, the first difference at %lld: U+%04X read for U+%04X\n",
                 static_cast<long long>(got.size()), static_cast<long long>(text.size()), static_cast<long long>(at),
                 at < got.size() ? unsigned(got.at(at).unicode()) : 0u, at < text.size() ? unsigned(text.at(at).unicode()) : 0u);
  }
  return true;
}

void TypedText(benchmark::State& state, Injector Which, Text Kind) {
  Result sum;
  int whole = 0;
  for (auto _ : state) {
    Result r;
    QString error;
    if (!TypeOnce(Which, Kind, r, error)) {
      state.SkipWithError(error.toStdString().c_str());
      return;
    }
    state.SetIterationTime(r.Seconds);
    sum.Seconds += r.Seconds;
    sum.Read += r.Read;
    sum.Notifies += r.Notifies;
    whole += r.Whole ? 1 : 0;
  }
  const double runs = double(state.iterations());
  state.counters["chars_per_s"] = sum.Seconds > 0 ? sum.Read / sum.Seconds : 0;
  state.counters["map_notify_per_s"] = sum.Seconds > 0 ? sum.Notifies / sum.Seconds : 0;
  state.counters["map_notify"] = sum.Notifies / runs;
  state.counters["read"] = sum.Read / runs;
  state.counters["whole"] = whole / runs;
}

}  // namespace

BENCHMARK_CAPTURE(TypedText, today/ascii, Injector::Today, Text::Ascii)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(TypedText, 1093a34/ascii, Injector::Reference1093a34, Text::Ascii)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(TypedText, today/missing, Injector::Today, Text::Missing)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(TypedText, 1093a34/missing, Injector::Reference1093a34, Text::Missing)
    ->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
