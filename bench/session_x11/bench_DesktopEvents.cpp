// Desktop events from text to injection:
//  - ExecuteRecording: the grammar and primitives alone, against the recording injector.
//  - ExecuteXTest: the same events injected through XTest into an Xvfb of the benchmark's own.
//  - QueueToInjection: the time from DoEvent on the desktop-event queue to the end of the
//    XTest injection of that event (one event in flight at a time).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "QXTCDesktopEventExecutor.h"
#include "QXTCDesktopEventThread.h"
#include "RecordingInputInjector.h"
#include "XvfbServer.h"

namespace {

// ExecuteRecording and ExecuteXTest run these five events in turn through the same loop and differ
// only in the injector behind the executor. QueueToInjection sends a single mouse move through the
// queue instead, with a wrapper around the real injector that counts finished sendInput calls. The
// benchmark thread notes the count, queues the event, sleeps until the count has risen and reports
// that span as the iteration's time.
const QString kEvents[] = {
    QStringLiteral("|Mouse|Move|100|50|1280|720|0|0|0|"), QStringLiteral("|KeySTD|Down|65|a|00000409|"),
    QStringLiteral("|KeySTD|Up|65|a|00000409|"),          QStringLiteral("|Mouse|Move|640|360|1280|720|0|0|0|"),
    QStringLiteral("|Key|PressS|@"),
};

// Fixed answers in place of a real host: coordinates come back unchanged, and the layout is the
// 00000409 that the key events name.
TDesktopEventHost Host() {
  TDesktopEventHost h;
  h.TranslateCoordinatesOnActiveMonitor = [](int X, int Y) { return QPoint(X, Y); };
  h.HostKeyboardLayout = [](QString& klid, QString& code) {
    klid = QStringLiteral("00000409");
    code = QStringLiteral("US");
  };
  return h;
}

void Run(benchmark::State& state, std::shared_ptr<InputInjector> injector) {
  TDesktopEventExecutor ex(std::move(injector), Host());
  size_t i = 0;
  // The order matters: index 1 presses the key and index 2 lets it go. Iteration 5 starts again at
  // index 0.
  for (auto _ : state) ex.DoDesktopEvent(kEvents[i++ % std::size(kEvents)], QStringLiteral("111"));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void ExecuteRecording(benchmark::State& state) {
  auto fake = std::make_shared<corvane::test::RecordingInputInjector>();
  Run(state, fake);
}

void ExecuteXTest(benchmark::State& state) {
  corvane::test::XvfbServer xvfb(1280, 720);
  // Declared after xvfb, so the injector is destroyed while its X server still runs.
  auto injector = std::shared_ptr<InputInjector>(InputInjector::create(xvfb.display()));
  if (!injector) {
    state.SkipWithError("no Xvfb");
    return;
  }
  Run(state, injector);
}

// The XTest injector, telling when an injection has ended.
class Timed : public InputInjector {
 public:
  explicit Timed(std::unique_ptr<InputInjector> real) : real_(std::move(real)) {}
  bool sendInput(const std::vector<InjectedInput>& inputs) override {
    // The count rises only once the real call has returned, and also when it returned false, so a
    // failed injection still wakes the waiting benchmark.
    const bool ok = real_->sendInput(inputs);
    {
      std::lock_guard lock(mutex);
      ++done;
    }
    cv.notify_all();
    return ok;
  }
  std::int16_t vkKeyScan(char16_t ch) override { return real_->vkKeyScan(ch); }
  std::uint16_t scanCodeOf(std::uint16_t vk) override { return real_->scanCodeOf(vk); }
  std::int16_t keyState(std::uint16_t vk) override { return real_->keyState(vk); }
  QSize primaryScreenSize() override { return real_->primaryScreenSize(); }
  void pause(int ms) override { real_->pause(ms); }

  // Guards done; the benchmark locks it and waits on cv directly, which is why the three are
  // public.
  std::mutex mutex;
  std::condition_variable cv;
  long done = 0;

 private:
  std::unique_ptr<InputInjector> real_;
};

void QueueToInjection(benchmark::State& state) {
  corvane::test::XvfbServer xvfb(1280, 720);
  auto real = InputInjector::create(xvfb.display());
  if (!real) {
    state.SkipWithError("no Xvfb");
    return;
  }
  auto timed = std::make_shared<Timed>(std::move(real));
  auto ex = std::make_shared<TDesktopEventExecutor>(timed, Host());
  TTDesktopEvent queue{std::weak_ptr<IDesktopControl>()};
  // The function holds a share of the executor, and queue, declared last, is destroyed first, so a
  // request finds executor and injector alive.
  queue.SetExecutor([ex](const TEventRequest& r) { ex->DoDesktopEvent(r.cmd, r.idPeer); });
  for (auto _ : state) {
    long before = 0;
    {
      // Read before DoEvent: an injection that ends before the wait begins has already raised
      // done, and the wait returns without sleeping.
      std::lock_guard lock(timed->mutex);
      before = timed->done;
    }
    const auto t0 = std::chrono::steady_clock::now();
    queue.DoEvent(QStringLiteral("|Mouse|Move|10|10|1280|720|0|0|0|"), QStringLiteral("111"), false);
    std::unique_lock lock(timed->mutex);
    // There is no time limit, so the event queued above must be one that leads to a sendInput
    // call; otherwise the benchmark hangs here.
    timed->cv.wait(lock, [&] { return timed->done > before; });
    // The span includes the waking of this thread, not only queue and injection.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}

}  // namespace

BENCHMARK(ExecuteRecording);
BENCHMARK(ExecuteXTest);
// Manual time takes the value given to SetIterationTime, which leaves out the reading of the count
// before each event.
BENCHMARK(QueueToInjection)->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
