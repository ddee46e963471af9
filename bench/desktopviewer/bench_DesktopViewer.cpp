// The desktop viewer's road.
// - RelayThroughViewerPipe: peer messages (a candidate-sized line) relayed per second from
//   the main program's side to a viewer's end of the pipe, counted when they arrive.
// - OfferToFirstPicture: the real viewer program against the host test program over
//   127.0.0.1 (CORVANE_ICE_ADDRESSES=127.0.0.1): from the host's offer relayed to the viewer
//   until the viewer's screen shows the host's red test window. Manual time, one session per
//   iteration.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <unistd.h>

#include "DesktopViewerE2ESupport.h"
#include "TempRoot.h"
#include "XvfbServer.h"
#include "X11TestWindow.h"

namespace {

using namespace corvane::test::desktopviewer;

void RelayThroughViewerPipe(benchmark::State& state) {
  corvane::test::TempRoot root;
  corvane::test::FakeViewerProgram program;
  const uint32_t pid = 4200000 + uint32_t(::getpid() % 100000);
  if (!program.listen(pid)) return state.SkipWithError("pipe");
  auto form = std::make_shared<corvane::test::ViewerRecordingForm>();
  TViewerSeams seams;
  seams.RunRest = [](TRestThread&) { return false; };
  seams.RestIceServers = [] { return TIceServerList{}; };
  seams.ProgramIceServers = [] { return TIceServerList{}; };
  auto viewer = std::make_shared<TPipeViewer>(kHost, root.path() + QStringLiteral("/user/"), form, 1, seams);
  viewer->_pid = pid;
  viewer->StartConnecting();
  if (!corvane::test::waitFor([&] { return !program.lines().isEmpty(); })) return state.SkipWithError("no HELLO");
  const QString line = envelope("ICE 0 " + hex(QStringLiteral("video0")) + " " +
                                hex(QStringLiteral("candidate:1 1 UDP 2015364095 127.0.0.1 40000 typ host")));
  int64_t sent = 0;
  for (auto _ : state) {
    viewer->Relay(line);
    ++sent;
  }
  const int64_t expected = sent + 1;  // and HELLO
  corvane::test::waitFor([&] { return program.lines().size() >= expected; }, 60000);
  state.SetItemsProcessed(sent);
  state.SetBytesProcessed(sent * (line.size() + 2));
}
BENCHMARK(RelayThroughViewerPipe)->UseRealTime();

void OfferToFirstPicture(benchmark::State& state) {
  qputenv("CORVANE_ICE_ADDRESSES", "127.0.0.1");
  for (auto _ : state) {
    corvane::test::TempRoot root;
    corvane::test::XvfbServer hostX{640, 480};
    corvane::test::XvfbServer viewerX{1024, 768};
    corvane::test::X11TestWindow pattern(hostX.display(), 0, 0, 320, 240);
    if (!hostX.ok() || !viewerX.ok() || !pattern.ok()) return state.SkipWithError("displays");
    XSetWindowBackground(pattern.display(), pattern.window(), 0xFF0000);
    XClearWindow(pattern.display(), pattern.window());
    XSync(pattern.display(), False);
    ViewerRoad road;
    road.viewerProgram = VIEWER_PROGRAM;
    if (!road.Start(hostX.display(), viewerX.display(), root.path() + QStringLiteral("/user/"), SESSION_SCREEN_HOST,
                    ENGINE_PATH) ||
        !road.StartViewer())
      return state.SkipWithError("start");
    QElapsedTimer t;
    t.start();
    road.Offer();
    const bool shown = corvane::test::waitFor([&] { return RedShareOfScreen(viewerX.display()) > 0.08; }, 60000);
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    road.Stop();
    if (!shown) return state.SkipWithError("no picture");
  }
}
BENCHMARK(OfferToFirstPicture)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
