// The whole road between two real programs (the road fixture: two roots, two X displays, the
// local service on 127.0.0.1), one fresh pair per iteration, their start not counted:
// - FirstPicture/direct and FirstPicture/relay: from CONNECT pressed on the supporter's home
//   page (the host needs no approval) until the supporter's screen shows the host's test
//   pattern in the viewer window; "relay" goes through a coturn of the benchmark's own with
//   relay candidates only in both programs. Beside it, from the same run: the time until the
//   viewer reported its first frame from the engine ("viewer_first_frame_s", through its
//   program's report to the service) and, where the viewer keeps a log, until it logged that
//   frame ("engine_first_frame_s").
// - SessionCpu/direct and SessionCpu/relay: CPU of each program with the sibling programs it
//   started (share of one core) over a few seconds in a session, first while the host's screen
//   stands still, then while a window on it changes colour thirty times a second.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTime>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "RoadRelay.h"
#include "RoadSupport.h"
#include "TurnServer.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// The time of day of the first log line of any log of the root that contains Text (ms since
// midnight), -1 when none does. Log lines carry "hh:mm.ss.zzz".
int firstLogTime(const QString& Root, const QString& Text) {
  static const QRegularExpression stamp(QStringLiteral(" - (\\d\\d):(\\d\\d)\\.(\\d\\d)\\.(\\d\\d\\d) - "));
  int best = -1;
  QDirIterator it(Root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadOnly)) continue;
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
      if (!line.contains(Text)) continue;
      const auto m = stamp.match(line);
      if (!m.hasMatch()) continue;
      const int t = ((m.captured(1).toInt() * 60 + m.captured(2).toInt()) * 60 + m.captured(3).toInt()) * 1000 +
                    m.captured(4).toInt();
      if (best < 0 || t < best) best = t;
      break;
    }
  }
  return best;
}

// The viewer tells its program, which tells the service, that it is connected to the host once
// the engine handed it the first frame ("CONTOHOST"; seen at the next check of the road, within
// 200 ms).
bool viewerReportedConnection(Road& R) {
  return R.ServiceState().Locked([](localservice::ServiceData& d) {
    for (const auto& r : d.requests)
      if (r.path == "/api/computers/controlconnecthost") return true;
    return false;
  });
}

// A pair of computers ready for CONNECT: both signed in, the host's pattern shown, the host
// unattended; through the relay when one is given.
struct Pair {
  Road road;
  std::unique_ptr<TurnServer> relay;
  QString failure;

  bool Start(bool Relayed) {
    if (Relayed) {
      relay = std::make_unique<TurnServer>(road.Base.path());
      if (!relay->ok()) return fail(relay->error());
      if (!useRelayOnly(road, *relay)) return fail(QStringLiteral("relay settings not written"));
    }
    if (!road.Start()) return fail(road.Failure);
    if (!road.ShowPattern()) return fail(QStringLiteral("no test pattern"));
    return true;
  }
  bool fail(const QString& Why) {
    failure = Why;
    return false;
  }
};

void FirstPicture(benchmark::State& state) {
  const bool relayed = state.range(0) != 0;
  double engineSum = 0, reportedSum = 0;
  int runs = 0, reported = 0;
  for (auto _ : state) {
    Pair p;
    if (!p.Start(relayed)) return state.SkipWithError(p.failure.toStdString().c_str());
    const int connectedAt = QTime::currentTime().msecsSinceStartOfDay();
    QElapsedTimer clock;
    clock.start();
    p.road.Connect();
    double reportedAt = -1;
    const bool seen = p.road.Wait(
        [&] {
          if (reportedAt < 0 && viewerReportedConnection(p.road)) reportedAt = double(clock.nsecsElapsed()) / 1e9;
          return p.road.PatternInViewer().Shown();
        },
        kStepMs);
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    if (!seen) return state.SkipWithError("the viewer did not show the host's pattern");
    if (reportedAt < 0 && viewerReportedConnection(p.road)) reportedAt = double(clock.nsecsElapsed()) / 1e9;
    if (reportedAt >= 0) {
      reportedSum += reportedAt;
      ++reported;
    }
    const int frameAt = firstLogTime(p.road.Supporter.Root, QStringLiteral("First frame recived"));
    if (frameAt >= 0) {
      engineSum += double(frameAt - connectedAt) / 1000.0;
      ++runs;
    }
  }
  if (reported > 0) state.counters["viewer_first_frame_s"] = reportedSum / reported;
  if (runs > 0) state.counters["engine_first_frame_s"] = engineSum / runs;
}
BENCHMARK(FirstPicture)->ArgName("relay")->Arg(0)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// CPU time (user + system, in clock ticks) of a process and every process below it.
long long treeTicks(pid_t Root) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long long> ticks;
  QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    bool ok = false;
    const pid_t pid = pid_t(QFileInfo(it.next()).fileName().toInt(&ok));
    if (!ok) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long long ppid = 0, skip = 0, utime = 0, stime = 0;
    rest >> state >> ppid;
    for (int i = 0; i < 9; ++i) rest >> skip;
    rest >> utime >> stime;
    parent[pid] = pid_t(ppid);
    ticks[pid] = utime + stime;
  }
  long long sum = 0;
  for (const auto& [pid, t] : ticks) {
    for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == Root) {
        sum += t;
        break;
      }
  }
  return sum;
}

// Share of one core each program (with its siblings) used over Seconds.
std::pair<double, double> cpuShares(Road& R, int Seconds) {
  const pid_t host = pid_t(R.Host.Program->process_.processId());
  const pid_t supporter = pid_t(R.Supporter.Program->process_.processId());
  const long long h0 = treeTicks(host), s0 = treeTicks(supporter);
  QElapsedTimer clock;
  clock.start();
  R.Wait([&] { return clock.elapsed() >= Seconds * 1000; }, Seconds * 1000 + 5000);
  const double wall = double(clock.elapsed()) / 1000.0, hz = double(sysconf(_SC_CLK_TCK));
  return {double(treeTicks(host) - h0) / hz / wall, double(treeTicks(supporter) - s0) / hz / wall};
}

// A window on the display that changes colour thirty times a second while the object lives.
class MovingPicture {
 public:
  MovingPicture(const QString& Display, const QRect& Area) {
    worker_ = std::thread([this, Display, Area] {
      ::Display* d = XOpenDisplay(Display.toLocal8Bit().constData());
      if (!d) return;
      const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), Area.x(), Area.y(), unsigned(Area.width()),
                                           unsigned(Area.height()), 0, 0, 0);
      XSetWindowAttributes a{};
      a.override_redirect = True;
      XChangeWindowAttributes(d, w, CWOverrideRedirect, &a);
      XMapRaised(d, w);
      for (unsigned long i = 0; !stop_.load(); ++i) {
        XSetWindowBackground(d, w, (i * 0x3F1D57ul) & 0xFFFFFFul);
        XClearWindow(d, w);
        XFlush(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
      XDestroyWindow(d, w);
      XCloseDisplay(d);
    });
  }
  ~MovingPicture() {
    stop_ = true;
    worker_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

void SessionCpu(benchmark::State& state) {
  const bool relayed = state.range(0) != 0;
  constexpr int kSeconds = 8;
  for (auto _ : state) {
    Pair p;
    if (!p.Start(relayed)) return state.SkipWithError(p.failure.toStdString().c_str());
    p.road.Connect();
    if (!p.road.Wait([&] { return p.road.PatternInViewer().Shown(); }, kStepMs))
      return state.SkipWithError("the viewer did not show the host's pattern");
    const auto idle = cpuShares(p.road, kSeconds);
    std::pair<double, double> moving;
    {
      const QRect area = p.road.Pattern->Area();
      MovingPicture picture(p.road.Host.Display(), QRect(area.center() - QPoint(100, 75), QSize(200, 150)));
      moving = cpuShares(p.road, kSeconds);
    }
    state.counters["host_idle_cpu"] = idle.first;
    state.counters["supporter_idle_cpu"] = idle.second;
    state.counters["host_moving_cpu"] = moving.first;
    state.counters["supporter_moving_cpu"] = moving.second;
    state.SetIterationTime(double(2 * kSeconds));
  }
}
BENCHMARK(SessionCpu)->ArgName("relay")->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
