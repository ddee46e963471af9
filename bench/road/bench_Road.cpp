// The whole road between two real programs (the road fixture: two roots, two X displays, the
// local service on 127.0.0.1), one fresh pair per iteration, their start not counted:
// - FirstPicture/direct and FirstPicture/relay: from CONNECT pressed on the supporter's home
//   page (the host needs no approval; the typing of the ID and password before it is not
//   counted) until the supporter's screen shows the host's test pattern in the viewer window
//   (read every 50 ms from the window's area); "relay" goes through a coturn of the
//   benchmark's own with relay candidates only in both programs. Beside it, from the same run:
//   the time until the viewer reported its connection to the service ("viewer_first_frame_s")
//   and, from the logs of both programs, the time of each step from CONNECT ("sNN_<step>",
//   means over the runs; each run's row goes to standard error): the connection dialog, "init"
//   sent, "init" on the host, the host's offer made, the desktop viewer started (the offer
//   reached the supporter), the viewer's window after HELLO, the viewer's peer made, its answer
//   made, ICE checking, ICE and DTLS connected on each side, the first frame in the viewer.
//   With CORVANE_BENCH_KEEP_LOGS=<folder> every log of both computers is kept, one subfolder
//   per run. Beside each direct run, in the same state of the machine (both programs up and
//   idle, before CONNECT), the yardstick's first frame: the reference pair of the engine
//   benchmarks started on the host's display, from the start of its two processes to the first
//   frame decoded ("reference_first_frame_s"). CORVANE_BENCH_PROGRAMS=<build>,<build>... runs
//   the programs of each build folder in turn, one run each per round (CORVANE_BENCH_ROUNDS,
//   default 2), and prints each folder's medians side by side with the ratio to the reference.
// - SessionCpu/direct and SessionCpu/relay: CPU of each program with the sibling programs it
//   started (share of one core) over a few seconds in a session, first while the host's screen
//   stands still, then while a window on it changes colour thirty times a second.
// - SendCost: the host program's own process sending a 1920x1080 screen that changes as a whole
//   thirty times a second, CPU ms a second and resident MB, beside the engine benchmarks'
//   yardstick (reference_peer, H264 with the engine's encoder settings) on the same display,
//   capturing as many frames a second as the host program sends at its default video quality.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#ifdef REFERENCE_PEER
#include "PeerProcess.h"
#endif
#include "RoadClose.h"
#include "RoadRelay.h"
#include "RoadSupport.h"
#include "QXTCVideQualityParameters.h"
#include "TurnServer.h"
// X last: its macros clash with Qt headers.
#include "HomePage.h"
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

// One line of a log with the time of day it was written (ms since midnight).
struct LogLine {
  int Ms = 0;
  QString File, Text;
};

// Every stamped line of every log of a machine root. Program lines carry " - hh:mm.ss.zzz - ",
// the components' own logs "D/M/Y hh:mm.ss.zzz - ".
std::vector<LogLine> rootLogLines(const QString& Root) {
  static const QRegularExpression stamp(QStringLiteral("(\\d\\d):(\\d\\d)\\.(\\d\\d)\\.(\\d\\d\\d) - "));
  std::vector<LogLine> out;
  QDirIterator it(Root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString name = QFileInfo(f.fileName()).fileName();
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
      const auto m = stamp.match(line);
      if (!m.hasMatch()) continue;
      const int t = ((m.captured(1).toInt() * 60 + m.captured(2).toInt()) * 60 + m.captured(3).toInt()) * 1000 +
                    m.captured(4).toInt();
      out.push_back({t, name, line.mid(m.capturedEnd()).trimmed()});
    }
  }
  return out;
}

// The time of the first line that contains Text (in a file whose name contains File when
// given), -1 when none does.
int firstLine(const std::vector<LogLine>& Lines, const QString& Text, const QString& File = QString()) {
  int best = -1;
  for (const LogLine& l : Lines)
    if ((File.isEmpty() || l.File.contains(File)) && l.Text.contains(Text) && (best < 0 || l.Ms < best)) best = l.Ms;
  return best;
}

// The steps of the road from CONNECT to the picture, each the first log line that marks it on
// the supporter's (S) or the host's (H) computer, in the order they happen.
struct Step {
  const char* Name;
  char Computer;
  const char* Text;
  const char* File;
};
const Step kSteps[] = {
    {"dialog", 'S', "[TFMessageConnectionInProgress] shown:", nullptr},
    {"init_sent", 'S', "[Answer] :", nullptr},
    {"init_on_host", 'H', "init connection with", nullptr},
    {"offer_made", 'H', "[TPrimaryForm.rtcClientSdpCreateSuccess]", nullptr},
    {"viewer_started", 'S', "[GF_StartQXDesktopViewer] params", nullptr},
    {"viewer_hello", 'S', "[DesktopViewer] status shown: Connecting", "DesktopViewer"},
    {"viewer_peer", 'S', "[TQXTCDesktopControl.AddPeer] AddPeer done", nullptr},
    {"answer_made", 'S', "[TPipeViewer.DataIn] GC_CREATESUCCESS", nullptr},
    {"ice_checking", 'S', "[ClientWebRTCOnStatusChanged] CHECKING", nullptr},
    {"dtls_host", 'H', "[ClientWebRTCOnStatusChanged] CONNECTED", nullptr},
    {"dtls_viewer", 'S', "[ClientWebRTCOnStatusChanged] CONNECTED", nullptr},
    {"first_frame", 'S', "[RenderFrame]: Try SetDesktop", nullptr},
};

// Seconds from Origin (ms since midnight) to each step; -1 for a step not logged.
std::vector<double> stepTimes(const std::vector<LogLine>& Supporter, const std::vector<LogLine>& Host, int Origin) {
  std::vector<double> out;
  for (const Step& s : kSteps) {
    const int t = firstLine(s.Computer == 'S' ? Supporter : Host, QString::fromLatin1(s.Text),
                            s.File ? QString::fromLatin1(s.File) : QString());
    out.push_back(t < 0 ? -1 : double(t - Origin) / 1000.0);
  }
  return out;
}

// Copies every log of both computers into the folder named by CORVANE_BENCH_KEEP_LOGS (when
// set), one subfolder per run.
void keepLogs(Road& R, const QString& Run) {
  const QString keep = qEnvironmentVariable("CORVANE_BENCH_KEEP_LOGS");
  if (keep.isEmpty()) return;
  for (const RoadComputer* c : {&R.Host, &R.Supporter}) {
    const QString to = keep + QLatin1Char('/') + Run + QLatin1Char('/') + c->Name;
    QDir().mkpath(to);
    QDirIterator it(c->Root + QStringLiteral("/ProgramData/CorvaneRemote/Logs"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString f = it.next();
      QFile::copy(f, to + QLatin1Char('/') + QFileInfo(f).fileName());
    }
  }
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
  explicit Pair(QSize HostScreen = QSize(1024, 768)) : road(HostScreen), screen(HostScreen) {}
  Road road;
  QSize screen;  // the host's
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

// The host's pattern in the supporter's viewer window, read from that window's area of the
// screen only (a whole-screen read on a busy machine takes long enough to blur the figure).
bool patternShown(Road& R) {
  const QRect viewer = R.ViewerRect();
  if (viewer.isEmpty()) return false;
  ::Display* d = XOpenDisplay(R.Supporter.Display().toLocal8Bit().constData());
  if (!d) return false;
  QImage shot;
  const QRect area = viewer.intersected(QRect(0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))));
  if (!area.isEmpty())
    if (XImage* img = XGetImage(d, DefaultRootWindow(d), area.x(), area.y(), unsigned(area.width()),
                                unsigned(area.height()), AllPlanes, ZPixmap)) {
      if (img->bits_per_pixel == 32) {
        shot = QImage(area.width(), area.height(), QImage::Format_RGB32);
        for (int y = 0; y < area.height(); ++y)
          std::memcpy(shot.scanLine(y), img->data + size_t(y) * size_t(img->bytes_per_line), size_t(area.width()) * 4);
      }
      XDestroyImage(img);
    }
  XCloseDisplay(d);
  return !shot.isNull() && findPattern(shot, shot.rect()).Shown();
}

// Runs the service until Cond holds, checking it every 50 ms (a check reads the screen).
bool waitClosely(const std::function<bool()>& Cond, int TimeoutMs) {
  QElapsedTimer throttle;
  throttle.start();
  bool first = true;
  return signalling::WaitUntil(
      [&] {
        if (!first && throttle.elapsed() < 50) return false;
        first = false;
        throttle.restart();
        return Cond();
      },
      TimeoutMs);
}

int nowOfDay() { return QTime::currentTime().msecsSinceStartOfDay(); }

// The build folders whose programs FirstPicture runs, in turn from one iteration to the next
// (CORVANE_BENCH_PROGRAMS, separated by commas; the build of CORVANE_TEST_BINARY_DIR alone when
// unset), so that two builds' programs compare in one run on the same machine load.
QStringList programFolders() {
  QStringList out = qEnvironmentVariable("CORVANE_BENCH_PROGRAMS").split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (out.isEmpty()) out << programBuildDir();
  return out;
}

// Rounds of FirstPicture (CORVANE_BENCH_ROUNDS, default 2): each round runs every program folder once.
int firstPictureRounds() {
  bool ok = false;
  const int n = qEnvironmentVariableIntValue("CORVANE_BENCH_ROUNDS", &ok);
  return ok && n > 0 ? n : 2;
}

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

double medianOf(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

#ifdef REFERENCE_PEER
// The yardstick's first frame: a plain webrtcbin pair (bench/engine/reference_peer, H264 with
// the engine's own encoder settings, the receiving side decoding with the engine's own receiving
// end) started as two new processes on 127.0.0.1, the sender capturing Display; seconds from
// the start of both processes to the first frame the receiving side decoded, -1 when none came.
double referenceFirstFrame(const QString& Display, QSize Screen, int Fps) {
  const QByteArray display = qgetenv("DISPLAY");
  qputenv("DISPLAY", Display.toLocal8Bit());
  QElapsedTimer clock;
  clock.start();
  std::unique_ptr<PeerProcess> sender, receiver;
  sender = std::make_unique<PeerProcess>([&receiver](const std::string& line) { receiver->send(line); });
  receiver = std::make_unique<PeerProcess>([&sender](const std::string& line) { sender->send(line); });
  const std::string size = "auto=" + std::to_string(Screen.width()) + "x" + std::to_string(Screen.height());
  const bool started = receiver->start(REFERENCE_PEER, std::vector<std::string>{"answer"}) &&
                       sender->start(REFERENCE_PEER, std::vector<std::string>{"offer-video", "H264", "engine", "2000000",
                                                                              size, std::to_string(Fps)});
  qputenv("DISPLAY", display);
  double at = -1;
  for (std::string line; started && at < 0 && clock.elapsed() < 20000;) {
    receiver->send("FRAMES?");
    if (!receiver->waitLine("FRAMES ", line, 5000)) break;
    if (std::atoll(line.c_str() + 7) > 0)
      at = double(clock.nsecsElapsed()) / 1e9;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (at < 0)
    std::fprintf(stderr, "the reference pair %s\n", started ? "decoded no frame within 20 s" : "did not start");
  sender->send("QUIT");
  receiver->send("QUIT");
  sender->stop(5000);
  receiver->stop(5000);
  return at;
}
#endif

// What FirstPicture measured for one program folder.
struct FolderFigures {
  std::vector<double> picture, reference, ratio, engine, reported, load;
  std::vector<std::vector<double>> steps;
};

void FirstPicture(benchmark::State& state) {
  const bool relayed = state.range(0) != 0;
  constexpr size_t kCount = sizeof kSteps / sizeof kSteps[0];
  const QStringList folders = programFolders();
  const QByteArray ownBuild = qgetenv("CORVANE_TEST_BINARY_DIR");
  std::vector<FolderFigures> figures(size_t(folders.size()));
  for (FolderFigures& f : figures) f.steps.resize(kCount);
  int iteration = 0;
  for (auto _ : state) {
    const int folder = iteration % int(folders.size());
    FolderFigures& figure = figures[size_t(folder)];
    qputenv("CORVANE_TEST_BINARY_DIR", folders[folder].toLocal8Bit());
    Pair p;
    const bool startedPair = p.Start(relayed);
    qputenv("CORVANE_TEST_BINARY_DIR", ownBuild);
    if (!startedPair) return state.SkipWithError(p.failure.toStdString().c_str());
    // The person types the host's ID and password; the clock starts when CONNECT is pressed.
    p.road.Wait([&] { return p.road.BothOnline(); }, kStepMs);
    HomeBoxes boxes;
    if (!p.road.Wait([&] { return findHomeBoxes(p.road.Supporter.Display(), boxes); }, 30000))
      return state.SkipWithError("no home page");
    double reference = -1;
#ifdef REFERENCE_PEER
    // The yardstick in the same state of the machine: both programs up and idle, the host's
    // pattern on its display.
    if (!relayed)
      reference = referenceFirstFrame(p.road.Host.Display(), p.screen,
                                      GV_VideoQualitySettings.GetVideoParameters(TQXTCVideoQualty::VQ_Medium).MaxFramerate);
#endif
    const double load = loadAverage();
    const QString display = p.road.Supporter.Display();
    clickAt(display, boxes.X, boxes.IdY);
    pressKey(display, XK_a, true);
    typeText(display, p.road.Host.Id);
    clickAt(display, boxes.X, boxes.PasswordY);
    pressKey(display, XK_a, true);
    typeText(display, p.road.Host.Password);
    pressKey(display, XK_Tab);
    const int connectedAt = nowOfDay();
    QElapsedTimer clock;
    clock.start();
    pressKey(display, XK_space);
    double reportedAt = -1;
    const bool seen = waitClosely(
        [&] {
          if (reportedAt < 0 && viewerReportedConnection(p.road)) reportedAt = double(clock.nsecsElapsed()) / 1e9;
          return patternShown(p.road);
        },
        kStepMs);
    const double total = double(clock.nsecsElapsed()) / 1e9;
    state.SetIterationTime(total);
    ++iteration;
    if (!seen) {
      keepLogs(p.road, QStringLiteral("relay%1-run%2-failed").arg(int(relayed)).arg(iteration));
      if (p.relay) std::fprintf(stderr, "the relay's log:\n%s\n", qPrintable(p.relay->log()));
      return state.SkipWithError("the viewer did not show the host's pattern");
    }
    if (reportedAt < 0 && viewerReportedConnection(p.road)) reportedAt = double(clock.nsecsElapsed()) / 1e9;
    if (reportedAt >= 0) figure.reported.push_back(reportedAt);
    figure.picture.push_back(total);
    figure.load.push_back(load);
    if (reference > 0) {
      figure.reference.push_back(reference);
      figure.ratio.push_back(total / reference);
    }
    // The logs are written by a thread of their own: read once the last step is in them.
    const QString lastStep = QString::fromLatin1(kSteps[kCount - 1].Text);
    p.road.Wait([&] { return firstLine(rootLogLines(p.road.Supporter.Root), lastStep) >= 0; }, 10000);
    const auto supporter = rootLogLines(p.road.Supporter.Root), host = rootLogLines(p.road.Host.Root);
    const std::vector<double> steps = stepTimes(supporter, host, connectedAt);
    std::fprintf(stderr, "FirstPicture/relay:%d run %d (%s) load %.2f: picture %.3f s", int(relayed), iteration,
                 qPrintable(folders[folder]), load, total);
    if (reference > 0) std::fprintf(stderr, ", reference %.3f s (x%.2f)", reference, total / reference);
    std::fprintf(stderr, "; steps (s from CONNECT):");
    for (size_t i = 0; i < kCount; ++i) {
      std::fprintf(stderr, " %s=%.3f", kSteps[i].Name, steps[i]);
      if (steps[i] >= 0) figure.steps[i].push_back(steps[i]);
    }
    std::fprintf(stderr, "\n");
    keepLogs(p.road, QStringLiteral("relay%1-run%2").arg(int(relayed)).arg(iteration));
    const int frameAt = firstLine(supporter, QStringLiteral("First frame recived"));
    if (frameAt >= 0) figure.engine.push_back(double(frameAt - connectedAt) / 1000.0);
  }
  // Medians of each program folder, side by side; counters of the first (of every one, named
  // pN_..., when there are more).
  const double loadAfter = loadAverage();
  std::printf("\nFirstPicture/relay:%d, medians over the runs of each program folder (load %.2f at the end):\n",
              int(relayed), loadAfter);
  for (int f = 0; f < folders.size(); ++f) {
    const FolderFigures& figure = figures[size_t(f)];
    const auto range = [](const std::vector<double>& v) {
      if (v.empty()) return std::string("-");
      const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
      char text[64];
      std::snprintf(text, sizeof text, "%.2f-%.2f", *lo, *hi);
      return std::string(text);
    };
    std::printf("  %s: %zu runs at load %s: picture %.3f s (%s)", qPrintable(folders[f]), figure.picture.size(),
                range(figure.load).c_str(), medianOf(figure.picture), range(figure.picture).c_str());
    if (!figure.reference.empty())
      std::printf(", reference %.3f s, picture/reference x%.2f (median of the runs' ratios x%.2f)", medianOf(figure.reference),
                  medianOf(figure.picture) / medianOf(figure.reference), medianOf(figure.ratio));
    if (!figure.engine.empty()) std::printf(", engine's first frame %.3f s", medianOf(figure.engine));
    std::printf("\n   ");
    for (size_t i = 0; i < kCount; ++i) std::printf(" %s=%.3f", kSteps[i].Name, medianOf(figure.steps[i]));
    std::printf("\n");
    const std::string prefix = folders.size() > 1 ? QStringLiteral("p%1_").arg(f + 1).toStdString() : std::string();
    const auto counter = [&](const std::string& Name, const std::vector<double>& V) {
      if (!V.empty()) state.counters[prefix + Name] = medianOf(V);
    };
    counter("picture_s", figure.picture);
    counter("reference_first_frame_s", figure.reference);
    counter("viewer_first_frame_s", figure.reported);
    counter("engine_first_frame_s", figure.engine);
    for (size_t i = 0; i < kCount; ++i)
      counter(QStringLiteral("s%1_%2").arg(i + 1, 2, 10, QLatin1Char('0')).arg(QLatin1String(kSteps[i].Name)).toStdString(),
              figure.steps[i]);
  }
  std::fflush(stdout);
}
BENCHMARK(FirstPicture)
    ->ArgName("relay")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(firstPictureRounds() * int(programFolders().size()))
    ->Unit(benchmark::kMillisecond);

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

#ifdef REFERENCE_PEER
// CPU ticks (utime + stime) and resident kB of one process.
std::pair<long long, long long> processTicksAndRss(pid_t Pid) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  long long ticks = 0;
  if (const auto close = stat.rfind(')'); close != std::string::npos) {
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i < 14 && rest >> field; ++i) {
    }
    rest >> utime >> stime;
    ticks = utime + stime;
  }
  long long rssKb = 0;
  std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) rssKb = std::atoll(line.c_str() + 6);
  return {ticks, rssKb};
}

// CPU milliseconds a second of process Pid over Seconds, and its resident MB at the end.
std::pair<double, double> cpuMsPerSecond(pid_t Pid, int Seconds) {
  const long long t0 = processTicksAndRss(Pid).first;
  std::this_thread::sleep_for(std::chrono::seconds(Seconds));
  const auto [t1, rss] = processTicksAndRss(Pid);
  return {double(t1 - t0) * 1000.0 / double(sysconf(_SC_CLK_TCK)) / double(Seconds), double(rss) / 1024.0};
}

// The frames the reference's receiving side has received so far; -1 when it does not say.
long long referenceFrames(PeerProcess& Receiver) {
  Receiver.send("FRAMES?");
  std::string line;
  return Receiver.waitLine("FRAMES ", line, 5000) ? std::atoll(line.c_str() + 7) : -1;
}

// SendCost: what the real host program's own process costs to send a 1920x1080 screen whose
// whole area changes colour thirty times a second, and its resident memory while streaming.
// The host program sends at most the frames a second of the video quality its viewer asks for
// at its start (VQ_Medium: 15), however often the screen changes. Beside it, in the same
// iteration and on the same display, the yardstick of the engine benchmarks
// (bench/engine/reference_peer: a plain webrtcbin pair, H264 with the engine's own encoder
// settings at 2 Mbit/s) capturing that same number of frames a second: like for like, each
// sending process's CPU milliseconds per second, and the frames a second the reference's
// receiving side got. The two take turns, three times; figures are medians.
void SendCost(benchmark::State& state) {
  constexpr int kSeconds = 8, kTurns = 3;
  const QSize screen(1920, 1080);
  const int fps = GV_VideoQualitySettings.GetVideoParameters(TQXTCVideoQualty::VQ_Medium).MaxFramerate;
  std::fprintf(stderr, "the screen changes 30 times a second; the host program and the reference send at most %d frames "
                       "a second (the host's default video quality, VQ_Medium)\n", fps);
  for (auto _ : state) {
    Pair p(screen);
    if (!p.Start(false)) return state.SkipWithError(p.failure.toStdString().c_str());
    std::vector<double> host, hostRss, reference, referenceRss, referenceFps;
    for (int turn = 0; turn < kTurns; ++turn) {
      {
        MovingPicture picture(p.road.Host.Display(), QRect(QPoint(0, 0), screen));
        p.road.Connect();
        if (!p.road.Wait([&] { return p.road.ViewerShown(); }, kStepMs))
          return state.SkipWithError("the supporter's viewer did not show");
        std::this_thread::sleep_for(std::chrono::seconds(3));  // streaming has settled
        const auto [ms, rss] = cpuMsPerSecond(pid_t(p.road.Host.Program->process_.processId()), kSeconds);
        host.push_back(ms);
        hostRss.push_back(rss);
      }
      if (!p.road.CloseViewer() || !p.road.Wait([&] { return !p.road.ViewerShown(); }, kStepMs))
        return state.SkipWithError("the viewer did not close");
      p.road.Wait([&] { return processOnRoot(p.road.Supporter.Root, QStringLiteral("CorvaneDesktopViewer")) == 0; },
                  kStepMs);
      {
        MovingPicture picture(p.road.Host.Display(), QRect(QPoint(0, 0), screen));
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", p.road.Host.Display().toLocal8Bit());
        std::unique_ptr<PeerProcess> sender, receiver;
        sender = std::make_unique<PeerProcess>([&receiver](const std::string& line) { receiver->send(line); });
        receiver = std::make_unique<PeerProcess>([&sender](const std::string& line) { sender->send(line); });
        const bool started = receiver->start(REFERENCE_PEER, std::vector<std::string>{"answer"}) &&
                             sender->start(REFERENCE_PEER, std::vector<std::string>{"offer-video", "H264", "engine", "2000000",
                                                                                    "auto=1920x1080", std::to_string(fps)});
        qputenv("DISPLAY", display);
        if (!started) return state.SkipWithError("the reference pair did not start");
        bool frames = false;
        for (int i = 0; i < 200 && !frames; ++i) {
          frames = referenceFrames(*receiver) > 0;
          if (!frames) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!frames) return state.SkipWithError("the reference pair streamed no frame");
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const long long before = referenceFrames(*receiver);
        const auto [ms, rss] = cpuMsPerSecond(sender->pid(), kSeconds);
        const long long after = referenceFrames(*receiver);
        reference.push_back(ms);
        referenceRss.push_back(rss);
        referenceFps.push_back(before >= 0 && after >= before ? double(after - before) / kSeconds : 0);
        sender->send("QUIT");
        receiver->send("QUIT");
        sender->stop(5000);
        receiver->stop(5000);
      }
    }
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    for (int turn = 0; turn < kTurns; ++turn)
      std::fprintf(stderr, "turn %d: host %.1f CPU ms/s %.1f MB, reference %.1f CPU ms/s %.1f MB at %.1f frames/s received\n",
                   turn + 1, host[size_t(turn)], hostRss[size_t(turn)], reference[size_t(turn)],
                   referenceRss[size_t(turn)], referenceFps[size_t(turn)]);
    state.counters["max_fps"] = fps;
    state.counters["host_cpu_ms_per_s"] = median(host);
    state.counters["host_rss_mb"] = median(hostRss);
    state.counters["reference_cpu_ms_per_s"] = median(reference);
    state.counters["reference_fps"] = median(referenceFps);
    state.counters["reference_rss_mb"] = median(referenceRss);
    state.counters["host_to_reference"] = median(reference) > 0 ? median(host) / median(reference) : 0;
    state.SetIterationTime(double(2 * kTurns * kSeconds));
  }
}
BENCHMARK(SendCost)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  // Both programs gather candidates on loopback only, as the relay of the benchmark listens there.
  ::setenv("CORVANE_ICE_ADDRESSES", "127.0.0.1", 0);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
