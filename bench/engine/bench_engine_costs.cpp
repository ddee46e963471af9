// What streaming and the data path cost, each figure beside the same figure of the reference
// pipeline (reference_peer: the smallest webrtcbin pair) from the same run, as a ratio. Two
// processes per pair on 127.0.0.1; every figure is the min/median/max of interleaved rounds,
// with the machine's load average before and after.
//  - Streaming a moving Xvfb screen at 30 fps, every encoder at 2 Mbit/s: cores of the sending
//    and of the receiving process, frames per second received and the sender's resident memory,
//    at 1280x720 (VP8, VP9, H264) and 1920x1080 (VP8). Each codec beside the reference with the
//    same codec and the engine's own encoder settings, and beside the working example's stock
//    settings of that codec.
//  - Several controllers (1280x720 VP8): one process streams one capture through one encoder
//    over every connection, beside the reference that likewise captures and encodes once and
//    feeds every connection through a tee. Sending cores, receiving cores per controller, frames
//    per second of the slowest controller.
//  - One encoder shared by the controllers (1280x720 VP8, 1, 2 and 4 controllers): the engine
//    beside the reference that encodes once and feeds every connection through a tee (with the
//    engine's encoder settings and with the stock ones), each as a ratio to its own figure with
//    one controller, and the engine's figure as a ratio to the reference's.
//  - Data: one ordered channel, messages of 1 KiB, 16 KiB, 64 KiB (the largest one SCTP hands on
//    whole) and 1 MiB (the engine cuts it into pieces and joins them again, the reference sends
//    64 KiB pieces and counts them); the receiving process only counts bytes. MiB/s until the last
//    byte has arrived.
// The receiving side of the reference decodes with the engine's own receiving end, and neither
// capture draws the pointer. Every case prints the machine's load after each of its rounds.
// Encoder threads: the engine's encoder picks them by its rule when it learns the picture size;
// the reference with the engine's settings applies the same rule at the same point of its own
// start (reference_peer "auto"). Both encoders run on a thread named "wait:src" whose workers
// carry its name: every row prints the threads so counted in the sending process.
// A run whose process ends (a crash) stops at once with a line saying so and runs again, at
// most kRetries times; a run that still fails is reported and left out of the figures.
//  - A still 1920x1080 screen (VP8, one controller): the cores of both sides while nothing
//    changes, beside the reference whose capture reads every frame; then the time from a change
//    after 1.5 still seconds to the controller's first frame that shows it (its pixels checked).
//  - The allocator (1920x1080 VP8 and H264, the engine alone): with the C library's bound for
//    mapping large allocations apart fixed at 128 KiB in both processes, beside the allocator as
//    the engine leaves it: CPU milliseconds and minor page faults per frame on each side.
// Usage: bench_engine_costs [seconds per streaming run, default 10]
//                           [stream|data|all|controllers|sharing|vp8|h264|still|allocator]
//                           [rounds, default 3] [data message sizes, e.g. 65536,1048576; default all four]
// bench/costs.sh runs this and the log benchmark: every figure of the cost aims in one command.
#include "EnginePeer.h"
#include "PeerProcess.h"
#include "ProcessCpu.h"
#include "XvfbServer.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

using corvane::test::EnginePeer;
using corvane::test::PeerProcess;
using corvane::test::XvfbServer;

namespace {

using Clock = std::chrono::steady_clock;

using corvane::bench::cpuSeconds;
using corvane::bench::minorFaults;

// How a child process ended ("crashed (signal 11)"), or empty while it runs (or never ran). The child stays
// waitable (WNOWAIT): PeerProcess::stop reaps it.
std::string endedHow(pid_t pid) {
  if (pid <= 0) return {};
  siginfo_t info{};
  if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid) return {};
  if (info.si_code == CLD_EXITED) return "ended (exit code " + std::to_string(info.si_status) + ")";
  return "crashed (signal " + std::to_string(info.si_status) + (info.si_code == CLD_DUMPED ? ", core" : "") + ")";
}

// The first of the processes that has ended, as "<role> <pid> crashed (signal 11)"; empty while all run.
std::string firstEnded(const std::vector<std::pair<const char*, PeerProcess*>>& processes) {
  for (const auto& [role, p] : processes) {
    const std::string how = endedHow(p->pid());
    if (!how.empty()) return std::string(role) + " " + std::to_string(p->pid()) + " " + how;
  }
  return {};
}

// Threads of the process named like its encoder's streaming thread ("wait:src"): the encoder's
// own thread and its workers.
int encoderThreadsOf(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return 0;
  int count = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/comm");
    std::string name;
    if (std::getline(in, name) && name == "wait:src") ++count;
  }
  ::closedir(dir);
  return count;
}

// A child process that keeps the screen moving, ended by its pid.
class MovingScreen {
 public:
  MovingScreen(const std::string& display, int width, int height) {
    const std::string caps = "video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
                             ",framerate=30/1";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("gst-launch-1.0", "gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=colors",
               "horizontal-speed=4", "!", caps.c_str(), "!", "ximagesink", ("display=" + display).c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~MovingScreen() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// Counts the changes of a screen as its X server reports them: a Damage report on the root
// window each time the changed area goes from empty to not, emptied at every report. That is
// what a capture that reads only after a change can read at most; a screen generator that
// falls behind shows here with fewer than its 30 a second.
class ChangeCounter {
 public:
  explicit ChangeCounter(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    int error = 0;
    if (!dpy_ || !XDamageQueryExtension(dpy_, &event_, &error) || ::pipe(wake_) != 0) return;
    damage_ = XDamageCreate(dpy_, DefaultRootWindow(dpy_), XDamageReportNonEmpty);
    XSync(dpy_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~ChangeCounter() {
    if (thread_.joinable()) {
      const char c = 0;
      (void)!::write(wake_[1], &c, 1);
      thread_.join();
    }
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
    if (dpy_) XCloseDisplay(dpy_);
  }
  uint64_t count() const { return count_; }
  // The counter of the moving screen the streams run on now, if any.
  static const ChangeCounter* current;

 private:
  void run() {
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      while (XPending(dpy_) > 0) {
        XEvent event;
        XNextEvent(dpy_, &event);
        if (event.type != event_ + XDamageNotify) continue;
        ++count_;
        XDamageSubtract(dpy_, damage_, None, None);
      }
      XFlush(dpy_);
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
    }
  }

  Display* dpy_ = nullptr;
  int event_ = 0;
  XID damage_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<uint64_t> count_{0};
  std::thread thread_;
};
const ChangeCounter* ChangeCounter::current = nullptr;

// A sending and a receiving process whose signalling lines go to each other.
struct Pair {
  std::unique_ptr<PeerProcess> sender, receiver;

  bool start(const std::string& senderProgram, const std::string& senderArg, const std::string& receiverProgram,
             const std::string& receiverArg) {
    return start(senderProgram, std::vector<std::string>{senderArg}, receiverProgram,
                 std::vector<std::string>{receiverArg});
  }
  bool start(const std::string& senderProgram, const std::vector<std::string>& senderArgs,
             const std::string& receiverProgram, const std::vector<std::string>& receiverArgs) {
    sender = std::make_unique<PeerProcess>([this](const std::string& line) { receiver->send(line); });
    receiver = std::make_unique<PeerProcess>([this](const std::string& line) { sender->send(line); });
    return receiver->start(receiverProgram, receiverArgs) && sender->start(senderProgram, senderArgs);
  }
  ~Pair() {
    if (sender) sender->send("QUIT");
    if (receiver) receiver->send("QUIT");
    if (sender) sender->stop(5000);
    if (receiver) receiver->stop(5000);
  }
};

// The pair's process that has ended, and how; empty while both run.
std::string endedOf(Pair& pair) {
  return firstEnded({{"sender", pair.sender.get()}, {"receiver", pair.receiver.get()}});
}

uint64_t framesOf(PeerProcess& receiver) {
  receiver.send("FRAMES?");
  std::string line;
  if (!receiver.waitLine("FRAMES ", line, 5000)) return 0;
  return std::stoull(line.substr(7));
}

struct StreamFigures {
  bool ok = false;
  std::string failure;  // why not, when a process ended
  double sendCores = 0, receiveCores = 0, fps = 0, sendMiB = 0;
  double sendFaults = 0, receiveFaults = 0;  // minor page faults a second (receiving: the mean)
  int threads = 0;  // encoder threads of the sending processes
  double changes = -1;  // changes a second of the moving screen meanwhile (-1: not counted)
};

// A run that failed because a process ended.
StreamFigures ended(const std::string& why) {
  StreamFigures f;
  f.failure = why;
  return f;
}

// Resident memory of a process in MiB.
double residentMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// The one-minute load average of the machine.
double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// Streams for `seconds` after a warm-up of 3 s from the first frame on every receiver. Sending
// cores are those of all senders together, receiving cores those of one receiver (the mean),
// frames per second those of the slowest receiver, memory that of all senders together.
StreamFigures measureStreams(const std::vector<PeerProcess*>& senders, const std::vector<PeerProcess*>& receivers,
                             int seconds) {
  StreamFigures f;
  std::vector<std::pair<const char*, PeerProcess*>> all;
  for (PeerProcess* p : senders) all.emplace_back("sender", p);
  for (PeerProcess* p : receivers) all.emplace_back("receiver", p);
  // Sleeps up to `seconds`, false as soon as a process has ended.
  const auto sleepWatching = [&all](std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      if (!firstEnded(all).empty()) return false;
      std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100), end - Clock::now()));
    }
    return firstEnded(all).empty();
  };
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (PeerProcess* r : receivers)
    while (framesOf(*r) == 0) {
      if (!firstEnded(all).empty()) return ended(firstEnded(all));
      if (Clock::now() > deadline) return f;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  if (!sleepWatching(std::chrono::seconds(3))) return ended(firstEnded(all));
  const auto cpuOf = [](const std::vector<PeerProcess*>& list) {
    double sum = 0;
    for (PeerProcess* p : list) sum += cpuSeconds(p->pid());
    return sum;
  };
  std::vector<uint64_t> frames0;
  const ChangeCounter* screen = ChangeCounter::current;
  const uint64_t changes0 = screen ? screen->count() : 0;
  const auto faultsOf = [](const std::vector<PeerProcess*>& list) {
    double sum = 0;
    for (PeerProcess* p : list) sum += double(minorFaults(p->pid()));
    return sum;
  };
  const double s0 = cpuOf(senders), r0 = cpuOf(receivers);
  const double sf0 = faultsOf(senders), rf0 = faultsOf(receivers);
  for (PeerProcess* r : receivers) frames0.push_back(framesOf(*r));
  const auto t0 = Clock::now();
  if (!sleepWatching(std::chrono::seconds(seconds) / 2)) return ended(firstEnded(all));
  for (PeerProcess* p : senders) f.threads += encoderThreadsOf(p->pid());  // halfway through, on both sides
  if (!sleepWatching(std::chrono::seconds(seconds) - std::chrono::seconds(seconds) / 2)) return ended(firstEnded(all));
  const double s1 = cpuOf(senders), r1 = cpuOf(receivers);
  const double sf1 = faultsOf(senders), rf1 = faultsOf(receivers);
  std::vector<uint64_t> frames1;
  for (PeerProcess* r : receivers) frames1.push_back(framesOf(*r));
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  if (screen) f.changes = double(screen->count() - changes0) / elapsed;
  f.sendCores = (s1 - s0) / elapsed;
  f.receiveCores = (r1 - r0) / elapsed / double(receivers.size());
  f.sendFaults = (sf1 - sf0) / elapsed;
  f.receiveFaults = (rf1 - rf0) / elapsed / double(receivers.size());
  f.fps = -1;
  for (size_t i = 0; i < receivers.size(); ++i) {
    const double fps = double(frames1[i] - frames0[i]) / elapsed;
    if (f.fps < 0 || fps < f.fps) f.fps = fps;
  }
  for (PeerProcess* p : senders) f.sendMiB += residentMiB(p->pid());
  if (!firstEnded(all).empty()) return ended(firstEnded(all));
  f.ok = true;
  return f;
}

// How a case is streamed: by the engine, or by the reference with the engine's encoder settings
// or with the working example's stock ones. Every one at the same bit rate.
enum class Kind { Engine, ReferenceEngineSettings, ReferenceStock };
const char* kindName(Kind k) {
  return k == Kind::Engine ? "engine" : k == Kind::ReferenceEngineSettings ? "ref, engine settings" : "ref, stock settings";
}

struct Case {
  int width, height;
  std::string codec;
  int controllers;
  bool preview = false;  // the engine's sender has a local preview as the host program's
};

constexpr int kBitrate = 2000000;

// One sending process that streams one capture over n connections, one receiving process each.
// Its signalling lines carry "@<k> " when prefixed; offers are reordered to prefer codec.
// `begin` starts the sender (its READY seen) and asks it to stream when that takes a line.
StreamFigures streamOneSender(int n, const std::string& codec, bool prefixed, const std::string& receiverProgram,
                              const std::vector<std::string>& receiverArgs,
                              const std::function<bool(PeerProcess&)>& begin, int seconds) {
  std::vector<std::unique_ptr<PeerProcess>> receivers(n);
  std::unique_ptr<PeerProcess> sender;
  const auto toReceiver = [&receivers, &codec](int k, const std::string& line) {
    if (line.rfind("SDP offer ", 0) == 0) {
      const std::string sdp = EnginePeer::unbase64(line.substr(10));
      receivers[k]->send("SDP offer " + EnginePeer::base64(EnginePeer::preferCodec(sdp, codec)));
    } else {
      receivers[k]->send(line);
    }
  };
  sender = std::make_unique<PeerProcess>([&toReceiver, n, prefixed](const std::string& line) {
    if (!prefixed) toReceiver(0, line);
    else if (line.size() > 3 && line[0] == '@' && line[1] >= '0' && line[1] < '0' + n && line[2] == ' ')
      toReceiver(line[1] - '0', line.substr(3));
  });
  for (int k = 0; k < n; ++k)
    receivers[k] = std::make_unique<PeerProcess>([&sender, k, prefixed](const std::string& line) {
      sender->send(prefixed ? "@" + std::to_string(k) + " " + line : line);
    });
  StreamFigures f;
  bool started = true;
  for (int k = 0; k < n && started; ++k) {
    std::vector<std::string> args = receiverArgs;
    if (!args.empty() && args[0] == "222") args[0] += std::to_string(k);
    started = receivers[k]->start(receiverProgram, args);
    if (!started) f = ended("receiver does not start " + endedHow(receivers[k]->pid()));
  }
  if (started && begin(*sender)) {
    std::vector<PeerProcess*> rs;
    for (auto& r : receivers) rs.push_back(r.get());
    f = measureStreams({sender.get()}, rs, seconds);
  } else if (started) {
    f = ended("sender does not stream " + endedHow(sender->pid()));
  }
  // Every process ends before any of them is destroyed: their readers call into each other.
  sender->send("QUIT");
  for (auto& r : receivers) r->send("QUIT");
  sender->stop(5000);
  for (auto& r : receivers) r->stop(5000);
  return f;
}

// The engine: one process streams one capture over every connection, one receiver each.
StreamFigures streamEngine(const Case& c, int seconds) {
  const int n = c.controllers;
  const bool preview = c.preview;
  return streamOneSender(n, c.codec, n > 1, ENGINE_TEST_PEER, {"222"}, [n, preview](PeerProcess& sender) {
    std::string line;
    if (!sender.start(ENGINE_TEST_PEER, "111", n > 1 ? std::to_string(n) : std::string())) return false;
    if (preview) sender.send("PREVIEW");
    sender.send("SCREEN 30 " + std::to_string(kBitrate));
    return sender.waitLine("OFFERED", line, 10000);
  }, seconds);
}

// The reference's encoder threads: with the engine's settings, the engine's rule applied by the
// reference itself when its encoder learns the picture size, as the engine's encoder does (for
// H264, whose encoder takes no thread count once it plays, at its start for the case's size).
std::string referenceThreads(bool engineSettings, const Case& c) {
  if (!engineSettings) return "1";
  return "auto=" + std::to_string(c.width) + "x" + std::to_string(c.height);
}

// The reference that encodes once: one process, a tee after its encoder, one payloader and
// webrtcbin per controller.
StreamFigures streamSharedReference(const Case& c, bool engineSettings, int seconds) {
  const std::string threads = referenceThreads(engineSettings, c);
  const std::vector<std::string> args{"offer-video-shared", std::to_string(c.controllers), c.codec,
                                      engineSettings ? "engine" : "stock", std::to_string(kBitrate), threads};
  return streamOneSender(c.controllers, c.codec, true, REFERENCE_PEER, {"answer"}, [&args](PeerProcess& sender) {
    return sender.start(REFERENCE_PEER, args);  // it says READY once its pipeline runs
  }, seconds);
}

// One reference pair (capture and encoder) per controller, cores summed.
StreamFigures streamReference(const Case& c, bool engineSettings, int seconds) {
  const std::string threads = referenceThreads(engineSettings, c);
  std::vector<std::unique_ptr<Pair>> pairs;
  std::vector<PeerProcess*> senders, receivers;
  for (int k = 0; k < c.controllers; ++k) {
    pairs.push_back(std::make_unique<Pair>());
    const std::vector<std::string> args{"offer-video", c.codec, engineSettings ? "engine" : "stock",
                                        std::to_string(kBitrate), threads};
    if (!pairs.back()->start(REFERENCE_PEER, args, REFERENCE_PEER, {"answer"}))
      return ended("pair does not start " + endedOf(*pairs.back()));
    senders.push_back(pairs.back()->sender.get());
    receivers.push_back(pairs.back()->receiver.get());
  }
  return measureStreams(senders, receivers, seconds);
}

StreamFigures stream(Kind kind, const Case& c, int seconds) {
  if (kind == Kind::Engine) return streamEngine(c, seconds);
  // Several controllers: like the engine, the reference captures and encodes once.
  if (c.controllers > 1) return streamSharedReference(c, kind == Kind::ReferenceEngineSettings, seconds);
  return streamReference(c, kind == Kind::ReferenceEngineSettings, seconds);
}

double ratio(double ours, double reference) { return reference > 0 ? ours / reference : 0; }

struct Spread {
  std::vector<double> values;
  double at(double q) const {
    if (values.empty()) return 0;
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
  }
  std::string text(const char* format) const {
    char out[96];
    std::snprintf(out, sizeof out, (std::string(format) + "/" + format + "/" + format).c_str(), at(0), at(0.5), at(1));
    return out;
  }
};

// The one-minute load average after each round, as printed beside a case's figures.
std::string loadsText(const std::vector<double>& loads) {
  std::string text;
  char one[16];
  for (double l : loads) {
    std::snprintf(one, sizeof one, " %.1f", l);
    text += one;
  }
  return text;
}

struct Row {
  Spread send, receive, fps, mib, threads, changes;
  int failed = 0;
  void add(const StreamFigures& f) {
    if (!f.ok) {
      ++failed;
      return;
    }
    send.values.push_back(f.sendCores);
    receive.values.push_back(f.receiveCores);
    fps.values.push_back(f.fps);
    mib.values.push_back(f.sendMiB);
    threads.values.push_back(f.threads);
    if (f.changes >= 0) changes.values.push_back(f.changes);
  }
  // The figures' columns, as printed after the row's name.
  std::string text() const {
    char out[400];
    std::snprintf(out, sizeof out, "send cores %s  receive cores %s  fps %s  sender MiB %s  encoder threads %s%s%s",
                  send.text("%.2f").c_str(), receive.text("%.2f").c_str(), fps.text("%.1f").c_str(),
                  mib.text("%.1f").c_str(), threads.text("%.0f").c_str(),
                  changes.values.empty() ? "" : ("  screen changes/s " + changes.text("%.1f")).c_str(),
                  failed ? (" (" + std::to_string(failed) + " run(s) failed)").c_str() : "");
    return out;
  }
};

// Runs made again after a process of theirs ended, before the run counts as failed.
constexpr int kRetries = 2;

// Runs `run` until it does not fail because a process ended, at most kRetries times more; says
// so for every such run.
StreamFigures withRetries(const std::string& what, int round, const std::function<StreamFigures()>& run) {
  for (int attempt = 0;; ++attempt) {
    StreamFigures f = run();
    if (f.ok || f.failure.empty()) return f;
    std::printf("  round %d, %s: %s; %s\n", round + 1, what.c_str(), f.failure.c_str(),
                attempt < kRetries ? "the run starts again" : "no more tries, the run is left out");
    std::fflush(stdout);
    if (attempt >= kRetries) return f;
  }
}

// Every kind streams the case once per round, in an order that turns from round to round, so
// that a change in the machine's load falls on all of them alike. Figures are min/median/max.
void runCase(const Case& c, int rounds, int seconds) {
  const Kind kinds[] = {Kind::Engine, Kind::ReferenceEngineSettings, Kind::ReferenceStock};
  Row rows[3];
  std::vector<double> loads;
  const double load0 = loadAverage();
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 3; ++i) {
      const int k = (r + i) % 3;
      const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.codec + " x" +
                               std::to_string(c.controllers) + ", " + kindName(kinds[k]);
      rows[k].add(withRetries(what, r, [&] { return stream(kinds[k], c, seconds); }));
    }
    loads.push_back(loadAverage());
  }
  const double load1 = loadAverage();
  std::printf("%dx%d %s, %d controller(s)%s%s, %d bit/s, %d rounds of %d s, load %.1f -> %.1f, after each round%s "
              "(min/median/max)\n",
              c.width, c.height, c.codec.c_str(), c.controllers,
              c.controllers > 1 ? " (the references capture and encode once)" : "",
              c.preview ? ", the engine's sender with the host program's local preview" : "", kBitrate, rounds, seconds, load0,
              load1, loadsText(loads).c_str());
  for (int k = 0; k < 3; ++k) {
    std::printf("  %-21s %s\n", kindName(kinds[k]), rows[k].text().c_str());
  }
  const Row& e = rows[0];
  const Row& ref = rows[1];
  std::printf("  engine / ref with engine settings (medians): send x%.2f  receive x%.2f  fps x%.2f  memory x%.2f\n",
              ratio(e.send.at(0.5), ref.send.at(0.5)), ratio(e.receive.at(0.5), ref.receive.at(0.5)),
              ratio(e.fps.at(0.5), ref.fps.at(0.5)), ratio(e.mib.at(0.5), ref.mib.at(0.5)));
  // The engine reads the screen only after a change, the references capture 30 frames a second
  // whatever changes: alike only while the screen changes 30 times a second.
  Spread changes;
  for (const Row& row : rows) changes.values.insert(changes.values.end(), row.changes.values.begin(), row.changes.values.end());
  if (!changes.values.empty() && changes.at(0.5) < 27)
    std::printf("  NOTE the screen generator fell behind: %.1f changes a second (median), not 30. The engine sends a frame "
                "per change and the references capture 30 a second, so fps x%.2f (and the cores) compare the "
                "generator's rate with the references' capture rate; the engine delivered %.0f%% of the changes\n",
                changes.at(0.5), ratio(e.fps.at(0.5), ref.fps.at(0.5)), 100 * ratio(e.fps.at(0.5), changes.at(0.5)));
  if (e.threads.at(0.5) != ref.threads.at(0.5))
    std::printf("  NOTE encoder threads differ (medians: engine %.0f, ref with engine settings %.0f): the ratios compare "
                "encoders of unequal threads\n",
                e.threads.at(0.5), ref.threads.at(0.5));
  std::fflush(stdout);
}

// An Xvfb screen of the size asked for, kept moving; made again when the size changes.
class MovingDisplay {
 public:
  bool show(int width, int height) {
    if (xvfb_ && width == width_ && height == height_) return true;
    if (ChangeCounter::current == changes_.get()) ChangeCounter::current = nullptr;
    changes_.reset();
    moving_.reset();
    xvfb_ = std::make_unique<XvfbServer>(width, height);
    if (!xvfb_->ok()) {
      std::printf("Xvfb does not start\n");
      return false;
    }
    xvfb_->exportDisplay();
    moving_ = std::make_unique<MovingScreen>(xvfb_->display().toStdString(), width, height);
    changes_ = std::make_unique<ChangeCounter>(xvfb_->display().toStdString());
    ChangeCounter::current = changes_.get();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    width_ = width;
    height_ = height;
    return true;
  }
  ~MovingDisplay() {
    if (ChangeCounter::current == changes_.get()) ChangeCounter::current = nullptr;
  }

 private:
  int width_ = 0, height_ = 0;
  std::unique_ptr<XvfbServer> xvfb_;
  std::unique_ptr<MovingScreen> moving_;
  std::unique_ptr<ChangeCounter> changes_;
};

// The engine at 1920x1080 (VP8, H264) with the C library's bound for mapping large allocations
// apart fixed at its initial 128 KiB in both processes (MALLOC_MMAP_THRESHOLD_, what
// mallopt(M_MMAP_THRESHOLD) sets: every picture mapped and unmapped) beside the allocator as the
// engine leaves it, taking turns within every round: cores and minor page faults per frame of
// the sending and the receiving process.
void runAllocator(int rounds, int seconds) {
  MovingDisplay display;
  if (!display.show(1920, 1080)) return;
  const char* names[] = {"bound fixed at 128 KiB", "as the engine leaves it"};
  for (const char* codec : {"VP8", "H264"}) {
    const Case c{1920, 1080, codec, 1};
    Spread sendMs[2], receiveMs[2], sendFaults[2], receiveFaults[2], fps[2];
    int failed[2] = {0, 0};
    std::vector<double> loads;
    const double load0 = loadAverage();
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < 2; ++i) {
        const int k = (r + i) % 2;
        if (k == 0) ::setenv("MALLOC_MMAP_THRESHOLD_", "131072", 1);
        const std::string what = std::string("1920x1080 ") + codec + ", " + names[k];
        const StreamFigures f = withRetries(what, r, [&] { return streamEngine(c, seconds); });
        ::unsetenv("MALLOC_MMAP_THRESHOLD_");
        if (!f.ok || f.fps <= 0) {
          ++failed[k];
          continue;
        }
        sendMs[k].values.push_back(1000 * f.sendCores / f.fps);
        receiveMs[k].values.push_back(1000 * f.receiveCores / f.fps);
        sendFaults[k].values.push_back(f.sendFaults / f.fps);
        receiveFaults[k].values.push_back(f.receiveFaults / f.fps);
        fps[k].values.push_back(f.fps);
      }
      loads.push_back(loadAverage());
    }
    std::printf("1920x1080 %s, 1 controller, %d bit/s, %d rounds of %d s, load %.1f -> %.1f, after each round%s "
                "(min/median/max; core-ms: CPU milliseconds per received frame)\n",
                codec, kBitrate, rounds, seconds, load0, loadAverage(), loadsText(loads).c_str());
    for (int k = 0; k < 2; ++k)
      std::printf("  %-24s send core-ms/frame %s  receive core-ms/frame %s  send faults/frame %s  receive faults/frame %s"
                  "  fps %s%s\n",
                  names[k], sendMs[k].text("%.2f").c_str(), receiveMs[k].text("%.2f").c_str(),
                  sendFaults[k].text("%.0f").c_str(), receiveFaults[k].text("%.0f").c_str(), fps[k].text("%.1f").c_str(),
                  failed[k] ? (" (" + std::to_string(failed[k]) + " run(s) failed)").c_str() : "");
    std::printf("  as left / bound fixed (medians): send x%.2f  receive x%.2f per frame\n",
                ratio(sendMs[1].at(0.5), sendMs[0].at(0.5)), ratio(receiveMs[1].at(0.5), receiveMs[0].at(0.5)));
    std::fflush(stdout);
  }
}

// Runs the cases, with one moving Xvfb screen per picture size.
void runCases(const std::vector<Case>& cases, int rounds, int seconds) {
  MovingDisplay display;
  for (const Case& c : cases) {
    if (!display.show(c.width, c.height)) return;
    runCase(c, rounds, seconds);
  }
}

// A still screen, painted once: a few rectangles of colour on the root window.
class StillDisplay {
 public:
  bool show(int width, int height) {
    xvfb_ = std::make_unique<XvfbServer>(width, height);
    if (!xvfb_->ok()) {
      std::printf("Xvfb does not start\n");
      return false;
    }
    xvfb_->exportDisplay();
    dpy_ = XOpenDisplay(xvfb_->display().toStdString().c_str());
    if (!dpy_) return false;
    width_ = width;
    height_ = height;
    gc_ = XCreateGC(dpy_, DefaultRootWindow(dpy_), 0, nullptr);
    for (int i = 0; i < 12; ++i)
      fill((i * 0x2b5d13) & 0xffffff, (i % 4) * width / 4, (i / 4) * height / 3, width / 4, height / 3);
    return true;
  }
  // A change: one square of a new colour, drawn and flushed to the server.
  void fill(unsigned long colour, int x, int y, int width, int height) {
    XSetForeground(dpy_, gc_, colour);
    XFillRectangle(dpy_, DefaultRootWindow(dpy_), gc_, x, y, unsigned(width), unsigned(height));
    XSync(dpy_, False);
  }
  ~StillDisplay() {
    if (dpy_) {
      XFreeGC(dpy_, gc_);
      XCloseDisplay(dpy_);
    }
  }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  std::unique_ptr<XvfbServer> xvfb_;
  Display* dpy_ = nullptr;
  GC gc_ = nullptr;
  int width_ = 1, height_ = 1;
};

// The engine on a still screen: its cores while nothing changes (measureStreams), then the time
// from each of `changes` changes, each after a still second and a half, to the controller's
// first frame that shows it (the receiving process checks the pixels of every frame, and says so
// on its output, where the benchmark waits for the line).
struct StillFigures {
  StreamFigures stream;
  std::vector<double> latencyMs;
  int missed = 0;  // changes no frame showed within five seconds
};

StillFigures stillEngine(StillDisplay& display, int seconds, int changes) {
  StillFigures f;
  Pair pair;
  std::string line;
  if (!pair.start(ENGINE_TEST_PEER, "111", ENGINE_TEST_PEER, "222")) {
    f.stream = ended("pair does not start " + endedOf(pair));
    return f;
  }
  pair.sender->send("SCREEN 30 " + std::to_string(kBitrate));
  if (!pair.sender->waitLine("OFFERED", line, 10000)) {
    f.stream = ended("sender does not stream " + endedOf(pair));
    return f;
  }
  f.stream = measureStreams({pair.sender.get()}, {pair.receiver.get()}, seconds);
  if (!f.stream.ok) return f;
  // The controller's picture size: the changes are watched at the same place of its frames.
  int frameWidth = 1920, frameHeight = 1080;
  pair.receiver->send("FRAMES?");
  if (pair.receiver->waitLine("FRAMES ", line, 5000)) {
    std::istringstream in(line.substr(7));
    uint64_t count = 0;
    in >> count >> frameWidth >> frameHeight;
  }
  for (int i = 0; i < changes; ++i) {
    // Still for a second and a half: the change comes to a capture that was asleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const unsigned long colour = (0x3f1a77u * unsigned(i + 1)) & 0xffffff;
    const int x = 64 + 32 * i, y = 64;
    // The middle of the square, which every colour of the series differs from the one before.
    char watch[64];
    std::snprintf(watch, sizeof watch, "WATCH %d %d %06lx", (x + 100) * frameWidth / display.width(),
                  (y + 100) * frameHeight / display.height(), colour);
    pair.receiver->send(watch);
    if (!pair.receiver->waitLine("WATCHING", line, 5000)) {
      ++f.missed;
      continue;
    }
    const auto t0 = Clock::now();
    display.fill(colour, x, y, 200, 200);
    if (pair.receiver->waitLine("SHOWN", line, 5000))
      f.latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    else
      ++f.missed;
  }
  return f;
}

// A still 1920x1080 screen with one controller (VP8): the engine beside the reference with the
// engine's settings, whose capture reads every frame; then the first change after a still period.
void runStill(int rounds, int seconds) {
  StillDisplay display;
  if (!display.show(1920, 1080)) return;
  const Case c{1920, 1080, "VP8", 1};
  Row engine, reference;
  Spread latency;
  int missed = 0;
  std::vector<double> loads;
  const double load0 = loadAverage();
  for (int r = 0; r < rounds; ++r) {
    StillFigures still;
    engine.add(withRetries("still screen, engine", r, [&] {
      still = stillEngine(display, seconds, 5);
      return still.stream;
    }));
    for (double ms : still.latencyMs) latency.values.push_back(ms);
    missed += still.missed;
    reference.add(withRetries("still screen, ref", r, [&] { return stream(Kind::ReferenceEngineSettings, c, seconds); }));
    loads.push_back(loadAverage());
  }
  std::printf("a still 1920x1080 screen, VP8, one controller, %d rounds of %d s, load %.1f -> %.1f, after each round%s "
              "(min/median/max; aims for the engine: send and receive cores <= 0.02)\n",
              rounds, seconds, load0, loadAverage(), loadsText(loads).c_str());
  std::printf("  %-21s %s\n", "engine", engine.text().c_str());
  std::printf("  %-21s %s\n", kindName(Kind::ReferenceEngineSettings), reference.text().c_str());
  std::printf("  engine / ref (medians): send x%.2f  receive x%.2f\n", ratio(engine.send.at(0.5), reference.send.at(0.5)),
              ratio(engine.receive.at(0.5), reference.receive.at(0.5)));
  std::printf("  a change after 1.5 still seconds to the controller's first frame that shows it: %s ms over %zu "
              "changes%s (aim: within one frame interval, 33.3 ms at 30 fps)\n",
              latency.text("%.1f").c_str(), latency.values.size(),
              missed ? (", " + std::to_string(missed) + " not shown within 5 s").c_str() : "");
  std::fflush(stdout);
}

// One encoder shared by the controllers: the engine and the references that encode once, with
// 1, 2 and 4 controllers of one 1280x720 VP8 capture. Every run of a round in an order that
// turns from round to round; the sending process's cores as a ratio to the same kind's with one
// controller, and the engine's beside the reference's.
void runSharing(int rounds, int seconds) {
  const int counts[] = {1, 2, 4};
  enum { kEngine, kRefEngineSettings, kRefStock, kKinds };
  const char* names[kKinds] = {"engine", "ref encoding once, engine settings", "ref encoding once, stock settings"};
  MovingDisplay display;
  if (!display.show(1280, 720)) return;
  Row rows[3][kKinds];
  std::vector<double> loads;
  const double load0 = loadAverage();
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 3 * kKinds; ++i) {
      const int run = (i + r * 4) % (3 * kKinds);
      const int n = run / kKinds, kind = run % kKinds;
      const Case c{1280, 720, "VP8", counts[n]};
      rows[n][kind].add(withRetries("sharing, " + std::to_string(counts[n]) + " controller(s) " + names[kind], r, [&] {
        return kind == kEngine ? streamEngine(c, seconds)
                               : streamSharedReference(c, kind == kRefEngineSettings, seconds);
      }));
    }
    loads.push_back(loadAverage());
  }
  std::printf("one encoder shared by the controllers: 1280x720 VP8, %d bit/s, %d rounds of %d s, load %.1f -> %.1f, "
              "after each round%s (min/median/max)\n", kBitrate, rounds, seconds, load0, loadAverage(),
              loadsText(loads).c_str());
  for (int n = 0; n < 3; ++n)
    for (int k = 0; k < kKinds; ++k)
      std::printf("  %d controller(s) %-35s %s\n", counts[n], names[k], rows[n][k].text().c_str());
  std::printf("  send cores against one controller (medians; aims for the engine: two <= x1.20, four <= x1.60):\n");
  for (int k = 0; k < kKinds; ++k)
    std::printf("    %-35s two x%.2f  four x%.2f\n", names[k], ratio(rows[1][k].send.at(0.5), rows[0][k].send.at(0.5)),
                ratio(rows[2][k].send.at(0.5), rows[0][k].send.at(0.5)));
  for (int n = 0; n < 3; ++n)
    std::printf("  engine / ref encoding once (medians), %d controller(s): engine settings x%.2f, stock x%.2f\n",
                counts[n], ratio(rows[n][kEngine].send.at(0.5), rows[n][kRefEngineSettings].send.at(0.5)),
                ratio(rows[n][kEngine].send.at(0.5), rows[n][kRefStock].send.at(0.5)));
  std::fflush(stdout);
}

void runStreaming(int rounds, int seconds) {
  std::printf("aims at 1280x720 VP8: send cores <= 0.40, receive cores <= 0.15, fps >= 29\n");
  runCases({{1280, 720, "VP8", 1}, {1280, 720, "VP9", 1}, {1280, 720, "H264", 1}, {1280, 720, "VP8", 4},
            {1920, 1080, "VP8", 1}},
           rounds, seconds);
}

uint64_t countedBytes(Pair& pair) {
  std::string line;
  pair.receiver->send("COUNTED?");
  if (!pair.receiver->waitLine("COUNTED ", line, 5000)) return 0;
  std::istringstream in(line.substr(8));
  uint64_t messages = 0, bytes = 0;
  in >> messages >> bytes;
  return bytes;
}

struct DataFigures {
  bool ok = false;
  std::string failure;               // why not
  double mibps = 0;                  // until the last byte has arrived
  double sendMs = 0, receiveMs = 0;  // CPU milliseconds per MiB of the sending and receiving process
};

DataFigures dataFailure(const std::string& why) {
  DataFigures f;
  f.failure = why;
  return f;
}

// Sends `count` messages of `size` bytes and waits until the receiver has counted them all; ends
// at once when a process of the pair ends, and after 30 s without a byte more.
DataFigures dataMiBps(Pair& pair, size_t size, int count, bool reference) {
  std::string line;
  const uint64_t before = countedBytes(pair);
  const uint64_t expected = before + uint64_t(size) * uint64_t(count);
  const double send0 = cpuSeconds(pair.sender->pid()), receive0 = cpuSeconds(pair.receiver->pid());
  const auto t0 = Clock::now();
  pair.sender->send((reference ? "SEND " : "BLAST 0 ") + std::to_string(size) + " " + std::to_string(count));
  uint64_t seen = before;
  auto lastProgress = t0;
  for (uint64_t now; (now = countedBytes(pair)) < expected;) {
    if (const std::string why = endedOf(pair); !why.empty()) return dataFailure(why);
    if (now > seen) {
      seen = now;
      lastProgress = Clock::now();
    } else if (Clock::now() - lastProgress > std::chrono::seconds(30)) {
      return dataFailure("no byte more for 30 s (" + std::to_string(seen - before) + " of " +
                         std::to_string(expected - before) + " arrived)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  const double mib = double(expected - before) / (1024.0 * 1024.0);
  DataFigures f;
  f.receiveMs = (cpuSeconds(pair.receiver->pid()) - receive0) * 1000.0 / mib;
  pair.sender->waitLine("SENT ", line, 5000);
  f.sendMs = (cpuSeconds(pair.sender->pid()) - send0) * 1000.0 / mib;
  f.mibps = mib / secs;
  f.ok = true;
  return f;
}

// Figures of the data rows, min/median/max over the rounds.
struct DataRow {
  Spread mibps, sendMs, receiveMs;
  void add(const DataFigures& f) {
    if (!f.ok) return;
    mibps.values.push_back(f.mibps);
    sendMs.values.push_back(f.sendMs);
    receiveMs.values.push_back(f.receiveMs);
  }
};

// A pair of the data rows, started, connected and warmed up (channel open, first messages
// through); null, with a line saying why, when it does not get there.
std::unique_ptr<Pair> dataPair(bool reference) {
  auto pair = std::make_unique<Pair>();
  const char* name = reference ? "reference" : "engine";
  std::string line;
  const bool started = reference ? pair->start(REFERENCE_PEER, "offer", REFERENCE_PEER, "answer")
                                 : pair->start(ENGINE_TEST_PEER, "111", ENGINE_TEST_PEER, "222");
  if (!started) {
    std::printf("%s pair does not start %s\n", name, endedOf(*pair).c_str());
    return nullptr;
  }
  if (!reference) {
    pair->sender->send("OFFER");
    if (!pair->sender->waitLine("OFFERED", line, 10000)) {
      std::printf("engine pair makes no offer %s\n", endedOf(*pair).c_str());
      return nullptr;
    }
    pair->receiver->send("COUNT");
    pair->receiver->waitLine("COUNTING", line, 5000);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const DataFigures warm = dataMiBps(*pair, 1024, 10, reference);
  if (!warm.ok) {
    std::printf("%s pair does not carry data: %s\n", name, warm.failure.c_str());
    return nullptr;
  }
  return pair;
}

// A data pair, made again at most kRetries times when it does not get there (a process of it
// ended while it started: reference_peer crashes now and then in libgstwebrtc.so).
std::unique_ptr<Pair> dataPairWithRetries(bool reference) {
  for (int attempt = 0;; ++attempt) {
    if (auto pair = dataPair(reference)) return pair;
    if (attempt >= kRetries) return nullptr;
    std::printf("  %s pair: it starts again\n", reference ? "reference" : "engine");
    std::fflush(stdout);
  }
}

void runData(int rounds, const std::vector<size_t>& sizes) {
  std::unique_ptr<Pair> ref = dataPairWithRetries(true), ours = dataPairWithRetries(false);
  if (!ref || !ours) return;
  for (size_t size : sizes) {
    const size_t total = size <= 1024 ? 20u << 20 : 100u << 20;
    const int count = int(total / size);
    DataRow r, o;
    Spread paired;  // each round's engine rate over the reference's right beside it
    std::vector<double> loads;
    const double load0 = loadAverage();
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
      // The one that goes first turns from round to round. A round where a side failed (its
      // process ended, or its bytes stopped) is run again on a fresh pair, both sides.
      DataFigures fr, fo;
      for (int attempt = 0;; ++attempt) {
        fr = fo = DataFigures{};
        if (round % 2 == 0) fr = dataMiBps(*ref, size, count, true);
        if (fr.ok || round % 2 == 1) fo = dataMiBps(*ours, size, count, false);
        if (round % 2 == 1 && fo.ok) fr = dataMiBps(*ref, size, count, true);
        if (fr.ok && fo.ok) break;
        const bool refFailed = !fr.ok && !fr.failure.empty();
        std::printf("  data %zu B, round %d: %s pair: %s; %s\n", size, round + 1, refFailed ? "reference" : "engine",
                    (refFailed ? fr : fo).failure.c_str(),
                    attempt < kRetries ? "the round starts again on a new pair"
                                       : "no more tries, the round is left out");
        std::fflush(stdout);
        std::unique_ptr<Pair>& broken = refFailed ? ref : ours;
        broken.reset();
        broken = dataPairWithRetries(refFailed);
        if (!broken) return;
        if (attempt >= kRetries) break;
      }
      if (!fr.ok || !fo.ok) {
        ++failed;
        continue;
      }
      r.add(fr);
      o.add(fo);
      paired.values.push_back(ratio(fo.mibps, fr.mibps));
      loads.push_back(loadAverage());
    }
    std::printf("data %7zu B messages  MiB/s %s (ref %s, medians x%.2f; round by round x%s), load %.1f -> %.1f, "
                "after each round%s%s\n",
                size, o.mibps.text("%.1f").c_str(), r.mibps.text("%.1f").c_str(), ratio(o.mibps.at(0.5), r.mibps.at(0.5)),
                paired.text("%.2f").c_str(), load0, loadAverage(), loadsText(loads).c_str(),
                failed ? (", " + std::to_string(failed) + " round(s) failed and left out").c_str() : "");
    std::printf("  CPU ms per MiB: send %s (ref %s, medians x%.2f), receive %s (ref %s, medians x%.2f)\n",
                o.sendMs.text("%.1f").c_str(), r.sendMs.text("%.1f").c_str(), ratio(o.sendMs.at(0.5), r.sendMs.at(0.5)),
                o.receiveMs.text("%.1f").c_str(), r.receiveMs.text("%.1f").c_str(),
                ratio(o.receiveMs.at(0.5), r.receiveMs.at(0.5)));
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a peer that ended shows as a missing answer, not a dead benchmark
  setenv("CORVANE_ICE_ADDRESSES", "127.0.0.1", 1);
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: %s [seconds per streaming run, default 10] [stream|data|all|controllers|sharing|vp8|h264|preview|still|allocator] "
                "[rounds, default 3] [data message sizes in bytes, e.g. 65536,1048576]\n"
                "Streaming and data costs of the engine beside a plain webrtcbin pair's, as ratios.\n"
                "controllers: 1280x720 VP8 with one and with four controllers of one capture (the references\n"
                "capture and encode once too).\n"
                "vp8: 1280x720 and 1920x1080 VP8 with one controller.\n"
                "preview: 1920x1080 H264 with one controller, the engine's sender with the host program's local\n"
                "preview on its track.\n"
                "sharing: 1280x720 VP8 with 1, 2 and 4 controllers of one encoder, beside the reference that\n"
                "encodes once, as ratios to one controller.\n"
                "still: a still 1920x1080 screen with one controller, and the time from a change to its frame.\n"
                "allocator: 1920x1080 VP8 and H264 with the allocator's bound for mapping pictures apart fixed at\n"
                "128 KiB beside the allocator as the engine leaves it: cores and page faults per frame.\n"
                "bench/costs.sh runs this and the log benchmark (every figure of the cost aims).\n",
                argv[0]);
    return 0;
  }
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  const std::string what = argc > 2 ? argv[2] : "all";
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::printf("cores available: %ld, load %.1f\n", ::sysconf(_SC_NPROCESSORS_ONLN), loadAverage());
  // Data: the message sizes of a fifth argument ("65536,1048576"), or all of them.
  std::vector<size_t> sizes;
  for (std::istringstream in(argc > 4 ? argv[4] : ""); in.good();) {
    size_t size = 0;
    char comma = 0;
    if (in >> size && size > 0) sizes.push_back(size);
    in >> comma;
  }
  if (sizes.empty()) sizes = {1024, 16 * 1024, 64 * 1024, 1024 * 1024};
  if (what == "all" || what == "data") runData(rounds, sizes);
  if (what == "all" || what == "stream") runStreaming(rounds, seconds);
  if (what == "controllers") runCases({{1280, 720, "VP8", 1}, {1280, 720, "VP8", 4}}, rounds, seconds);
  if (what == "vp8") runCases({{1280, 720, "VP8", 1}, {1920, 1080, "VP8", 1}}, rounds, seconds);
  if (what == "h264") runCases({{1280, 720, "H264", 1}, {1920, 1080, "H264", 1}}, rounds, seconds);
  if (what == "preview") runCases({{1920, 1080, "H264", 1, true}}, rounds, seconds);
  if (what == "sharing") runSharing(rounds, seconds);
  if (what == "allocator") runAllocator(rounds, seconds);
  if (what == "all" || what == "still") runStill(rounds, seconds);
  return 0;
}
