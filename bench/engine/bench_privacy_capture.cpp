// What the privacy screen costs the capture: the composed picture (every top-level window drawn
// from its own pixmap through Composite and XRender, the privacy window left out, read back
// through shared memory) beside the plain capture (the root window read through shared memory),
// at 1280x720 and 1920x1080 on an Xvfb screen with eight windows on it.
//  - GrabRoot / ComposeScreen: one picture per iteration, wall time: what one frame costs where
//    the screen changes at every frame.
//  - SourceCpu: the engine's screen source through its C interface on a still screen for five
//    seconds (after one to settle) at 30 frames per second, privacy screen off (0) and on (1):
//    the cores (CPU seconds per wall second) of this process and of the X server (which does
//    the composing), and the frames per second delivered (a still screen's picture goes out
//    again after 1, 2 and every 4 seconds). Aim with the privacy screen on: at most 0.05 cores
//    at 1920x1080, this process and the server together.
//  - ChangeLatency: the time from a change of the top window to the first frame the local
//    renderer gets that shows it (its pixels checked), each change after 0.7 still seconds,
//    privacy screen off (0) and on (1): min/median/max in milliseconds over the changes (aim:
//    within one frame interval, 33.3 ms at 30 fps).
// Usage: bench_privacy_capture [Google Benchmark options]
#include "CorvaneKOLT.h"
#include "PrivacyScreen.h"
#include "ProcessCpu.h"
#include "XvfbServer.h"

#include <benchmark/benchmark.h>

#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Xlib last: its macros clash with Qt headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

using corvane::test::XvfbServer;

namespace {

// An Xvfb screen of the size with eight overlapping coloured windows, and DISPLAY set to it.
struct Screen {
  Screen(int w, int h) : xvfb(w, h) {
    if (!xvfb.ok()) return;
    xvfb.exportDisplay();
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    for (int i = 0; i < 8; ++i) {
      Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), i * w / 12, i * h / 12, unsigned(w / 2),
                                       unsigned(h / 2), 1, 0, 0x203040u * unsigned(i + 1));
      XMapWindow(dpy, win);
      windows.push_back(win);
    }
    XSync(dpy, False);
  }
  ~Screen() {
    if (dpy) XCloseDisplay(dpy);
  }
  bool ok() const { return dpy != nullptr; }
  XvfbServer xvfb;
  Display* dpy = nullptr;
  std::vector<Window> windows;  // bottom to top
};

void GrabRoot(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  Screen screen(w, h);
  if (!screen.ok()) return state.SkipWithError("no Xvfb");
  Display* dpy = screen.dpy;
  XShmSegmentInfo info{};
  XImage* image = XShmCreateImage(dpy, DefaultVisual(dpy, 0), unsigned(DefaultDepth(dpy, 0)), ZPixmap, nullptr, &info,
                                  unsigned(w), unsigned(h));
  info.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
  info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  XShmAttach(dpy, &info);
  XSync(dpy, False);
  shmctl(info.shmid, IPC_RMID, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(XShmGetImage(dpy, DefaultRootWindow(dpy), image, 0, 0, AllPlanes));
  XShmDetach(dpy, &info);
  XSync(dpy, False);
  shmdt(info.shmaddr);
  image->data = nullptr;
  XDestroyImage(image);
  state.SetItemsProcessed(state.iterations());
}

void ComposeScreen(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  Screen screen(w, h);
  if (!screen.ok()) return state.SkipWithError("no Xvfb");
  auto window = corvane::engine::PrivacyWindow::create(std::string(), "private", "title");
  if (!window) return state.SkipWithError("no privacy window");
  auto composer = corvane::engine::ScreenComposer::create(std::string(), 0, 0, w, h, window->window());
  if (!composer) return state.SkipWithError("no Composite");
  window->show();
  // Every iteration composes, whether or not a window changed.
  for (auto _ : state) benchmark::DoNotOptimize(composer->grab());
  state.SetItemsProcessed(state.iterations());
}

// The engine's screen source of the display in DISPLAY with a local renderer, privacy screen
// on or off.
struct Source {
  Source(int w, int h, bool privacy, VideoRendererCallback* renderer) {
    rtc_init();
    factory = rtc_create_factory(0);
    source = rtc_create_source(w, h, 30, 999, 0, 0);
    if (!source) return;
    track = rtc_create_videotrack(factory, source, "ARDAMSv0");
    rtc_add_renderer(track, renderer);
    const uint16_t text[] = {'p', 0};
    ok = !privacy || rtc_set_activate_BlackScreen(source, text, text) == 0;
    this->privacy = privacy;
  }
  ~Source() {
    if (source && privacy) rtc_set_deactivate_BlackScreen(source);
    if (source) rtc_destroy_video_source(source);
    rtc_destroy_factory(factory);
  }
  rtc_handle factory = 0, source = 0, track = 0;
  bool ok = false, privacy = false;
};

struct Counter {
  VideoRendererCallback cb{this, nullptr, &Counter::frame};
  std::atomic<int> frames{0};
  static void frame(void* arg, const uint8_t*, int32_t, int32_t) { static_cast<Counter*>(arg)->frames++; }
};

void SourceCpu(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  Screen screen(w, h);
  if (!screen.ok()) return state.SkipWithError("no Xvfb");
  Counter counter;
  Source source(w, h, state.range(2) != 0, &counter.cb);
  if (!source.source) return state.SkipWithError("no screen source");
  if (!source.ok) return state.SkipWithError("no privacy screen");
  const pid_t self = ::getpid(), server = screen.xvfb.pid();
  double own = 0, serverCpu = 0, frames = 0, seconds = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the first pictures are taken
    const int f0 = counter.frames;
    const double c0 = corvane::bench::cpuSeconds(self), s0 = corvane::bench::cpuSeconds(server);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    own += corvane::bench::cpuSeconds(self) - c0;
    serverCpu += corvane::bench::cpuSeconds(server) - s0;
    frames += counter.frames - f0;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["cores"] = seconds > 0 ? own / seconds : 0;
  state.counters["server_cores"] = seconds > 0 ? serverCpu / seconds : 0;
  state.counters["cores_together"] = seconds > 0 ? (own + serverCpu) / seconds : 0;
  state.counters["fps"] = seconds > 0 ? frames / seconds : 0;
}

// A local renderer that tells when a frame shows a colour at a point (within a small
// difference: the frames went through I420).
struct Watcher {
  VideoRendererCallback cb{this, nullptr, &Watcher::frame};
  int x = 0, y = 0;
  std::mutex mutex;
  std::condition_variable shown;
  uint32_t wanted = 0;  // 0xRRGGBB
  bool watching = false;
  static void frame(void* arg, const uint8_t* pixels, int32_t w, int32_t h) {
    auto* self = static_cast<Watcher*>(arg);
    std::lock_guard<std::mutex> lock(self->mutex);
    if (!self->watching || self->x >= w || self->y >= h) return;
    const uint8_t* p = pixels + (size_t(self->y) * size_t(w) + size_t(self->x)) * 4;  // BGRA
    const auto near = [](int a, int b) { return std::abs(a - b) <= 24; };
    if (near(p[2], int(self->wanted >> 16 & 0xff)) && near(p[1], int(self->wanted >> 8 & 0xff)) &&
        near(p[0], int(self->wanted & 0xff))) {
      self->watching = false;
      self->shown.notify_all();
    }
  }
};

void ChangeLatency(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  Screen screen(w, h);
  if (!screen.ok()) return state.SkipWithError("no Xvfb");
  Watcher watcher;
  // The middle of the top window.
  watcher.x = 7 * w / 12 + w / 4;
  watcher.y = 7 * h / 12 + h / 4;
  Source source(w, h, state.range(2) != 0, &watcher.cb);
  if (!source.source) return state.SkipWithError("no screen source");
  if (!source.ok) return state.SkipWithError("no privacy screen");
  const Window top = screen.windows.back();
  std::vector<double> ms;
  int missed = 0, changes = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // still meanwhile
    const uint32_t colour = changes++ % 2 ? 0x20c040u : 0xc04020u;
    {
      std::lock_guard<std::mutex> lock(watcher.mutex);
      watcher.wanted = colour;
      watcher.watching = true;
    }
    const auto t0 = std::chrono::steady_clock::now();
    XSetWindowBackground(screen.dpy, top, colour);
    XClearWindow(screen.dpy, top);
    XSync(screen.dpy, False);
    std::unique_lock<std::mutex> lock(watcher.mutex);
    if (watcher.shown.wait_for(lock, std::chrono::seconds(5), [&] { return !watcher.watching; })) {
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    } else {
      watcher.watching = false;
      ++missed;
    }
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["min_ms"] = ms.front();
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
  }
  state.counters["missed"] = missed;
}

}  // namespace

BENCHMARK(GrabRoot)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(ComposeScreen)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(SourceCpu)
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ChangeLatency)->Args({1920, 1080, 0})->Args({1920, 1080, 1})->Iterations(15)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
