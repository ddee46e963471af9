// What the privacy screen costs the capture: the composed picture (every top-level window drawn
// from its own pixmap through Composite and XRender, the privacy window left out, read back
// through shared memory) beside today's capture (the root window read through shared memory, as
// ximagesrc reads it), at 1280x720 and 1920x1080 on an Xvfb screen with eight windows on it.
//  - GrabRoot / ComposeScreen: one picture per iteration, wall time.
//  - SourceCpu: the engine's screen source through its C interface for three seconds at 30
//    frames per second, privacy screen off (0) and on (1): the process's CPU milliseconds per
//    delivered frame and the frames per second delivered (counters).
// Usage: bench_privacy_capture [Google Benchmark options]
#include "CorvaneKOLT.h"
#include "PrivacyScreen.h"
#include "XvfbServer.h"

#include <benchmark/benchmark.h>

#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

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
    }
    XSync(dpy, False);
  }
  ~Screen() {
    if (dpy) XCloseDisplay(dpy);
  }
  bool ok() const { return dpy != nullptr; }
  XvfbServer xvfb;
  Display* dpy = nullptr;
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
  auto composer = corvane::engine::ScreenComposer::create(std::string(), 0, 0, w, h);
  if (!window || !composer) return state.SkipWithError("no Composite");
  window->show();
  for (auto _ : state) benchmark::DoNotOptimize(composer->compose(window->window()));
  state.SetItemsProcessed(state.iterations());
}

double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Counter {
  VideoRendererCallback cb{this, nullptr, &Counter::frame};
  std::atomic<int> frames{0};
  static void frame(void* arg, const uint8_t*, int32_t, int32_t) { static_cast<Counter*>(arg)->frames++; }
};

void SourceCpu(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const bool privacy = state.range(2) != 0;
  Screen screen(w, h);
  if (!screen.ok()) return state.SkipWithError("no Xvfb");
  rtc_init();
  const rtc_handle factory = rtc_create_factory(0);
  const rtc_handle source = rtc_create_source(w, h, 30, 999, 0, 0);
  if (!source) return state.SkipWithError("no screen source");
  const rtc_handle track = rtc_create_videotrack(factory, source, "ARDAMSv0");
  Counter counter;
  rtc_add_renderer(track, &counter.cb);
  const uint16_t text[] = {'p', 0};
  if (privacy && rtc_set_activate_BlackScreen(source, text, text) != 0) return state.SkipWithError("no privacy");
  double cpu = 0, frames = 0, seconds = 0;
  for (auto _ : state) {
    const int f0 = counter.frames;
    const double c0 = cpuMs();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    cpu += cpuMs() - c0;
    frames += counter.frames - f0;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu / frames : 0;
  state.counters["fps"] = seconds > 0 ? frames / seconds : 0;
  if (privacy) rtc_set_deactivate_BlackScreen(source);
  rtc_destroy_video_source(source);
  rtc_destroy_factory(factory);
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

BENCHMARK_MAIN();
