// What streaming and the data path cost, each figure beside the same figure of the reference
// pipeline (reference_peer: the smallest webrtcbin pair with the settings of the measured
// working example) from the same run, as a ratio. Two processes per pair on 127.0.0.1.
//  - Streaming a moving Xvfb screen at 30 fps: cores of the sending and of the receiving
//    process and frames per second received, at 1280x720 (VP8, VP9, H264) and 1920x1080 (VP8).
//  - Two controllers at once (1280x720 VP8): one process streams one capture over two
//    connections; the reference runs two pairs. Sending cores summed, receiving cores per
//    controller, frames per second of the slower controller.
//  - Data: one ordered channel, messages of 1 KiB, 16 KiB, 64 KiB and 1 MiB; the receiving
//    process only counts bytes. MB/s until the last byte has arrived.
// Usage: bench_engine_costs [seconds per streaming run, default 10] [stream|data|all|two]
// bench/costs.sh runs this and the log benchmark: every figure of the cost aims in one command.
#include "EnginePeer.h"
#include "PeerProcess.h"
#include "XvfbServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using corvane::test::EnginePeer;
using corvane::test::PeerProcess;
using corvane::test::XvfbServer;

namespace {

using Clock = std::chrono::steady_clock;

// CPU seconds (user and system) the process has used so far.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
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

// A sending and a receiving process whose signalling lines go to each other.
struct Pair {
  std::unique_ptr<PeerProcess> sender, receiver;
  std::string codec;  // the offer is reordered to prefer it (our engine only)

  bool start(const std::string& senderProgram, const std::string& senderArg, const std::string& receiverProgram,
             const std::string& receiverArg) {
    sender = std::make_unique<PeerProcess>([this](const std::string& line) {
      if (!codec.empty() && line.rfind("SDP offer ", 0) == 0) {
        const std::string sdp = EnginePeer::unbase64(line.substr(10));
        receiver->send("SDP offer " + EnginePeer::base64(EnginePeer::preferCodec(sdp, codec)));
      } else {
        receiver->send(line);
      }
    });
    receiver = std::make_unique<PeerProcess>([this](const std::string& line) { sender->send(line); });
    return receiver->start(receiverProgram, receiverArg) && sender->start(senderProgram, senderArg);
  }
  ~Pair() {
    if (sender) sender->send("QUIT");
    if (receiver) receiver->send("QUIT");
    if (sender) sender->stop(5000);
    if (receiver) receiver->stop(5000);
  }
};

uint64_t framesOf(PeerProcess& receiver) {
  receiver.send("FRAMES?");
  std::string line;
  if (!receiver.waitLine("FRAMES ", line, 5000)) return 0;
  return std::stoull(line.substr(7));
}

struct StreamFigures {
  bool ok = false;
  double sendCores = 0, receiveCores = 0, fps = 0;
};

// Streams for `seconds` after a warm-up of 3 s from the first frame on every receiver. Sending
// cores are those of all senders together, receiving cores those of one receiver (the mean),
// frames per second those of the slowest receiver.
StreamFigures measureStreams(const std::vector<PeerProcess*>& senders, const std::vector<PeerProcess*>& receivers,
                             int seconds) {
  StreamFigures f;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (PeerProcess* r : receivers)
    while (framesOf(*r) == 0) {
      if (Clock::now() > deadline) return f;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto cpuOf = [](const std::vector<PeerProcess*>& list) {
    double sum = 0;
    for (PeerProcess* p : list) sum += cpuSeconds(p->pid());
    return sum;
  };
  std::vector<uint64_t> frames0;
  const double s0 = cpuOf(senders), r0 = cpuOf(receivers);
  for (PeerProcess* r : receivers) frames0.push_back(framesOf(*r));
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double s1 = cpuOf(senders), r1 = cpuOf(receivers);
  std::vector<uint64_t> frames1;
  for (PeerProcess* r : receivers) frames1.push_back(framesOf(*r));
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  f.sendCores = (s1 - s0) / elapsed;
  f.receiveCores = (r1 - r0) / elapsed / double(receivers.size());
  f.fps = -1;
  for (size_t i = 0; i < receivers.size(); ++i) {
    const double fps = double(frames1[i] - frames0[i]) / elapsed;
    if (f.fps < 0 || fps < f.fps) f.fps = fps;
  }
  f.ok = true;
  return f;
}

StreamFigures measureStream(Pair& pair, int seconds) {
  return measureStreams({pair.sender.get()}, {pair.receiver.get()}, seconds);
}

double ratio(double ours, double reference) { return reference > 0 ? ours / reference : 0; }

void printStream(const std::string& name, const StreamFigures& ours, const StreamFigures& ref) {
  if (!ours.ok || !ref.ok) {
    std::printf("%-22s %s\n", name.c_str(), !ours.ok ? "engine: no frames" : "reference: no frames");
    return;
  }
  std::printf("%-22s send cores %.3f (ref %.3f, x%.2f)  receive cores %.3f (ref %.3f, x%.2f)  fps %.1f (ref %.1f, x%.2f)\n",
              name.c_str(), ours.sendCores, ref.sendCores, ratio(ours.sendCores, ref.sendCores), ours.receiveCores,
              ref.receiveCores, ratio(ours.receiveCores, ref.receiveCores), ours.fps, ref.fps, ratio(ours.fps, ref.fps));
  std::fflush(stdout);
}

StreamFigures streamReference(int seconds) {
  Pair pair;
  if (!pair.start(REFERENCE_PEER, "offer-video", REFERENCE_PEER, "answer")) return {};
  return measureStream(pair, seconds);
}

StreamFigures streamEngine(const std::string& codec, int seconds) {
  Pair pair;
  pair.codec = codec;
  if (!pair.start(ENGINE_TEST_PEER, "111", ENGINE_TEST_PEER, "222")) return {};
  pair.sender->send("SCREEN 30");
  std::string line;
  if (!pair.sender->waitLine("OFFERED", line, 10000)) return {};
  return measureStream(pair, seconds);
}

// A host with two controllers: our engine streams one screen capture over two connections of
// one process; the reference, which has no such sharing, runs two pairs at once (two captures
// and two encoders), its sending cores summed over both.
StreamFigures streamEngineTwoControllers(int seconds) {
  std::unique_ptr<PeerProcess> receivers[2], sender;
  sender = std::make_unique<PeerProcess>([&receivers](const std::string& line) {
    if (line.size() > 3 && line[0] == '@' && (line[1] == '0' || line[1] == '1') && line[2] == ' ')
      receivers[line[1] - '0']->send(line.substr(3));
  });
  for (int k = 0; k < 2; ++k)
    receivers[k] = std::make_unique<PeerProcess>([&sender, k](const std::string& line) {
      std::string tagged = "@0 ";
      tagged[1] = char('0' + k);
      sender->send(tagged + line);
    });
  StreamFigures f;
  if (receivers[0]->start(ENGINE_TEST_PEER, "2220") && receivers[1]->start(ENGINE_TEST_PEER, "2221") &&
      sender->start(ENGINE_TEST_PEER, "111", "2")) {
    std::string line;
    sender->send("SCREEN 30");
    if (sender->waitLine("OFFERED", line, 10000))
      f = measureStreams({sender.get()}, {receivers[0].get(), receivers[1].get()}, seconds);
  }
  // Every process ends before any of them is destroyed: their readers call into each other.
  for (auto* p : {sender.get(), receivers[0].get(), receivers[1].get()}) p->send("QUIT");
  for (auto* p : {sender.get(), receivers[0].get(), receivers[1].get()}) p->stop(5000);
  return f;
}

StreamFigures streamReferenceTwoControllers(int seconds) {
  Pair first, second;
  if (!first.start(REFERENCE_PEER, "offer-video", REFERENCE_PEER, "answer") ||
      !second.start(REFERENCE_PEER, "offer-video", REFERENCE_PEER, "answer"))
    return {};
  return measureStreams({first.sender.get(), second.sender.get()}, {first.receiver.get(), second.receiver.get()},
                        seconds);
}

void runStreaming(int seconds) {
  std::printf("aims at 1280x720 VP8: send cores <= 0.40, receive cores <= 0.15, fps >= 29\n");
  struct Case {
    int width, height;
    const char* codec;
  };
  const Case cases[] = {{1280, 720, "VP8"}, {1280, 720, "VP9"}, {1280, 720, "H264"}, {1920, 1080, "VP8"}};
  int lastWidth = 0, lastHeight = 0;
  std::unique_ptr<XvfbServer> xvfb;
  std::unique_ptr<MovingScreen> moving;
  StreamFigures reference;
  for (const Case& c : cases) {
    if (c.width != lastWidth || c.height != lastHeight) {
      moving.reset();
      xvfb = std::make_unique<XvfbServer>(c.width, c.height);
      if (!xvfb->ok()) {
        std::printf("Xvfb does not start\n");
        return;
      }
      xvfb->exportDisplay();
      moving = std::make_unique<MovingScreen>(xvfb->display().toStdString(), c.width, c.height);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      reference = streamReference(seconds);  // the reference streams VP8, as in the working example
      lastWidth = c.width;
      lastHeight = c.height;
    }
    const StreamFigures ours = streamEngine(c.codec, seconds);
    printStream(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.codec, ours, reference);
    if (c.width == 1280 && std::string(c.codec) == "VP8") {
      // Receive cores are per controller, frames per second those of the slower one.
      const StreamFigures ref2 = streamReferenceTwoControllers(seconds);
      printStream("1280x720 VP8 2 ctrl", streamEngineTwoControllers(seconds), ref2);
    }
  }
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

// Sends `count` messages of `size` bytes and waits until the receiver has counted them all.
double dataMBps(Pair& pair, size_t size, int count, bool reference) {
  std::string line;
  const uint64_t before = countedBytes(pair);
  const uint64_t expected = before + uint64_t(size) * uint64_t(count);
  const auto t0 = Clock::now();
  pair.sender->send((reference ? "SEND " : "BLAST 0 ") + std::to_string(size) + " " + std::to_string(count));
  const auto deadline = t0 + std::chrono::seconds(120);
  while (countedBytes(pair) < expected) {
    if (Clock::now() > deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  pair.sender->waitLine("SENT ", line, 5000);
  return double(expected - before) / secs / 1e6;
}

void runData() {
  const size_t sizes[] = {1024, 16 * 1024, 64 * 1024, 1024 * 1024};
  Pair ref, ours;
  std::string line;
  if (!ref.start(REFERENCE_PEER, "offer", REFERENCE_PEER, "answer")) {
    std::printf("reference pair does not start\n");
    return;
  }
  if (!ours.start(ENGINE_TEST_PEER, "111", ENGINE_TEST_PEER, "222")) {
    std::printf("engine pair does not start\n");
    return;
  }
  ours.sender->send("OFFER");
  if (!ours.sender->waitLine("OFFERED", line, 10000)) {
    std::printf("engine pair makes no offer\n");
    return;
  }
  ours.receiver->send("COUNT");
  ours.receiver->waitLine("COUNTING", line, 5000);
  // Warm both channels up (open, first messages through).
  std::this_thread::sleep_for(std::chrono::seconds(3));
  dataMBps(ref, 1024, 10, true);
  dataMBps(ours, 1024, 10, false);
  for (size_t size : sizes) {
    const size_t total = size <= 1024 ? 20u << 20 : 100u << 20;
    const int count = int(total / size);
    const double r = dataMBps(ref, size, count, true);
    const double o = dataMBps(ours, size, count, false);
    std::printf("data %7zu B messages  %.1f MB/s (ref %.1f MB/s, x%.2f)\n", size, o, r, ratio(o, r));
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a peer that ended shows as a missing answer, not a dead benchmark
  setenv("CORVANE_ICE_ADDRESSES", "127.0.0.1", 1);
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("usage: %s [seconds per streaming run, default 10] [stream|data|all|two]\n"
                "Streaming and data costs of the engine beside a plain webrtcbin pair's, as ratios.\n"
                "bench/costs.sh runs this and the log benchmark (every figure of the cost aims).\n",
                argv[0]);
    return 0;
  }
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  const std::string what = argc > 2 ? argv[2] : "all";
  std::printf("cores available: %ld\n", ::sysconf(_SC_NPROCESSORS_ONLN));
  if (what == "all" || what == "data") runData();
  if (what == "all" || what == "stream") runStreaming(seconds);
  if (what == "two") {  // two controllers only (1280x720 VP8, no reference)
    XvfbServer xvfb(1280, 720);
    if (!xvfb.ok()) return 1;
    xvfb.exportDisplay();
    MovingScreen moving(xvfb.display().toStdString(), 1280, 720);
    const StreamFigures f = streamEngineTwoControllers(seconds);
    std::printf("1280x720 VP8 2 ctrl    send cores %.3f  receive cores %.3f  fps %.1f%s\n", f.sendCores,
                f.receiveCores, f.fps, f.ok ? "" : " (no frames)");
  }
  return 0;
}
