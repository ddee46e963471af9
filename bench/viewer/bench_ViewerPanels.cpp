// Frames per second the raster and the OpenGL panel draw at 1280x720 and 1920x1080, the CPU
// the whole process spends per frame, and the time from a frame's arrival to its paint. Runs
// on its own Xvfb (Mesa's software OpenGL). One iteration: a new frame handed to the viewer,
// then the event loop until the panel has painted it.

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>

#include "QXTCPaintPanelBase.h"
#include "QXTCWinViewer.h"
#include "XvfbServer.h"

namespace {

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_PanelFrames(benchmark::State& state) {
  const auto mode = TRenderingMode(state.range(0));
  const int w = int(state.range(1)), h = int(state.range(2));
  TViewerOptions o;
  o.StartSupervision = false;
  auto v = TQXTCWinViewer::Create(nullptr, o);
  v->resize(w, h);
  v->show();
  v->SetDesktop(w, h);
  v->Frames().SetRenderingMode(mode);
  if (v->Frames().RenderPanel()->RenderingMode() != mode) {
    state.SkipWithError("panel not available");
    return;
  }
  QByteArray frame(w * h * 4, '\x40');
  v->SetFrame(frame.constData(), frame.size());
  auto* panel = dynamic_cast<TPaintPanelBase*>(v->Frames().RenderPanel()->CurrentWidget());
  QElapsedTimer clock;
  double latencyMs = 0;
  const double cpu0 = ProcessCpuSeconds();
  int n = 0;
  for (auto _ : state) {
    frame[(n * 4) % frame.size()] = char(n);
    const int painted = panel->PaintedFrames();
    clock.start();
    v->SetFrame(frame.constData(), frame.size());
    while (panel->PaintedFrames() == painted) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    latencyMs += clock.nsecsElapsed() / 1e6;
    ++n;
  }
  const double cpu = ProcessCpuSeconds() - cpu0;
  state.counters["fps"] = benchmark::Counter(double(n), benchmark::Counter::kIsRate);
  state.counters["arrival_to_paint_ms"] = n ? latencyMs / n : 0;
  state.counters["process_cpu_ms_per_frame"] = n ? cpu * 1000 / n : 0;
}

BENCHMARK(BM_PanelFrames)
    ->ArgNames({"opengl", "w", "h"})
    ->Args({0, 1280, 720})
    ->Args({0, 1920, 1080})
    ->Args({1, 1280, 720})
    ->Args({1, 1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  corvane::test::XvfbServer xvfb(1920, 1080);
  if (!xvfb.ok()) return 1;
  xvfb.exportDisplay();
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
