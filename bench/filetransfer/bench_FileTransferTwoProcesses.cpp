// Push (zlib-compressed, and raw for an already-compressed type) and pull of one file (200 MB
// unless a size in MB is given) from this process to filetransfer_peer over 127.0.0.1, in MB/s
// and as a share of the raw data-channel rate measured in the same run: the same bytes as
// 60000-byte messages on one channel, paced the way the push sender paces itself. The pull
// runs with 1, 2, 4 and 8 chunk requests in flight. Aim: at least 90 % of the raw rate.
// A round whose raw rate is not measured (the host does not answer, or the bytes stop) has no
// yardstick: it is reported as failed and left out of the figures.
//   bench_filetransfer [MB, default 200] [all | pull, default all] [rounds, default 1]

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

#include "TwoProcessSession.h"

namespace {

using corvane::test::TTwoProcessSession;
using corvane::test::FileMd5;
using corvane::test::WaitUntil;
using Clock = std::chrono::steady_clock;
using Session = TTwoProcessSession;

constexpr int kPull = 40301001;
constexpr int kPush = 40800001;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// True once the host process has ended (it stays waitable for PeerProcess::stop).
bool HostEnded(Session& s) {
  const pid_t pid = s.host->pid();
  siginfo_t info{};
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// The host has handled every line sent to it before: it answers "COUNT?" in turn.
bool HostCaughtUp(Session& s) { return s.CountedBytes() >= 0; }

// MB/s of `total` bytes in 60048-byte messages on one ordered channel, until all arrived; 0, with
// a line saying why, when the host does not count them all. The host counts from "COUNT" on and
// hands chunks to its file-transfer engine again from "RELAY" on: no message is sent before it
// has taken "COUNT", and no file before it has taken "RELAY".
double RawRate(Session& s, qint64 total) {
  s.host->send("COUNT");
  if (!HostCaughtUp(s)) {
    std::printf("  raw rate: the host does not answer\n");
    return 0;
  }
  QString label;
  const TRtcHandle dc = s.peer->CreateDataChannelOrdered(label, TQXTCDataChannelPriority::DPC_kLow);
  const QByteArray message(60048, 'r');
  const qint64 count = (total + 59999) / 60000;
  const auto start = Clock::now();
  for (qint64 i = 0; i < count; ++i) {
    // The channel drains while the host takes the bytes (polled every millisecond, as the push
    // sender paces itself); it stops for good when the host ends.
    for (const auto waiting = Clock::now(); s.client->GetDCBufferedAmount(dc) >= 131072;) {
      if (HostEnded(s) || Seconds(waiting) > 30) {
        std::printf("  raw rate: %s after %lld of %lld messages\n",
                    HostEnded(s) ? "the host process ended" : "the channel does not drain for 30 s", i, count);
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!corvane::test::sendWithRetry([&] { return s.peer->SendDataToPeer(message, dc); })) {
      std::printf("  raw rate: message %lld of %lld is not taken\n", i, count);
      return 0;
    }
  }
  const long long expected = count * static_cast<long long>(message.size());
  // Waits while bytes keep arriving; a host that ends or stops counting for 30 s fails the rate.
  long long seen = 0;
  auto progress = Clock::now();
  for (long long now; (now = s.CountedBytes()) < expected;) {
    if (now < 0 || Seconds(progress) > 30) {
      std::printf("  raw rate: %s after %lld of %lld bytes\n",
                  now < 0 ? "the host does not answer" : "no byte more for 30 s", seen, expected);
      return 0;
    }
    if (now > seen) {
      seen = now;
      progress = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double secs = Seconds(start);
  s.peer->CloseDataChannel(dc);
  s.host->send("RELAY");
  if (!HostCaughtUp(s)) {
    std::printf("  raw rate: the host does not answer after RELAY\n");
    return 0;
  }
  return total / 1048576.0 / secs;
}

double FileRate(Session& s, const QString& src, const QString& destDir, qint64 size) {
  const QString dest = destDir + "/" + QFileInfo(src).fileName();
  QFile::remove(dest);
  const auto start = Clock::now();
  s.relay->engine->PrepareToTransferLocalFiles({src}, "222222222", destDir, "PC", "PC", true, false, 1);
  const auto whole = [&] { return QFileInfo(dest).size() == size && s.relay->engine->FilesInQueue().Count() == 0; };
  if (!WaitUntil([&] { return HostEnded(s) || whole(); }, 1800000) || HostEnded(s)) {
    std::printf("  file: %s\n", HostEnded(s) ? "the host process ended" : "not whole after 30 minutes");
    return 0;
  }
  return size / 1048576.0 / Seconds(start);
}

// "min/median/max" of the figures.
std::string Spread(std::vector<double> v) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.1f/%.1f/%.1f", v.front(), v[v.size() / 2], v.back());
  return text;
}

std::string Load() {
  QFile f(QStringLiteral("/proc/loadavg"));
  if (!f.open(QIODevice::ReadOnly)) return "?";
  return f.readLine().split(' ').mid(0, 3).join(' ').toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::signal(SIGPIPE, SIG_IGN);  // a host that ended shows as a missing answer, not a dead benchmark
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::unsetenv("DISPLAY");
  ::setenv("CORVANE_ICE_ADDRESSES", "127.0.0.1", 0);
  const qint64 size = (argc > 1 ? std::atoll(argv[1]) : 200) << 20;
  QTemporaryDir dir;
  const QString root = dir.path();
  QDir().mkpath(root + "/src");
  const QString src = root + "/src/payload.bin";
  {
    QFile f(src);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    QByteArray block(1 << 20, Qt::Uninitialized);
    std::uint32_t x = 88172645u;
    for (qint64 done = 0; done < size; done += block.size()) {
      for (qsizetype i = 0; i < block.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        block[i] = static_cast<char>(x);
      }
      f.write(block.constData(), std::min<qint64>(block.size(), size - done));
    }
  }
  const bool pullOnly = argc > 2 && std::strcmp(argv[2], "pull") == 0;
  const int rounds = std::max(argc > 3 ? std::atoi(argv[3]) : 1, 1);
  std::printf("file-transfer between two processes, %lld MB, %d round(s), load %s\n", static_cast<long long>(size >> 20),
              rounds, Load().c_str());
  // The same bytes under a name of an already-compressed type travel raw.
  QFile::copy(src, root + "/src/payload.zip");
  const QByteArray sum = FileMd5(src);
  struct Mode {
    const char* name;
    int version;
    const char* file;
    int window;  // chunk requests the puller keeps in flight; 0 for a push
  };
  std::vector<Mode> modes;
  const auto nameOf = [](const Mode& mode) {
    return mode.window > 0 ? std::string(mode.name) + " w=" + std::to_string(mode.window) : std::string(mode.name);
  };
  if (!pullOnly) modes = {Mode{"push", kPush, "payload.bin", 0}, Mode{"push-raw", kPush, "payload.zip", 0}};
  for (const int w : {1, 2, 4, 8}) modes.push_back(Mode{"pull", kPull, "payload.bin", w});
  std::vector<std::vector<double>> rates(modes.size()), raws(modes.size()), ratios(modes.size());
  std::vector<int> failed(modes.size(), 0);
  bool allSame = true;
  // The modes take turns within each round; the raw rate is measured right before and right
  // after each file, on the same connection, and the file's rate is set against their mean.
  for (int round = 0; round < rounds; ++round) {
    for (size_t m = 0; m < modes.size(); ++m) {
      const Mode& mode = modes[m];
      Session s;
      if (!s.Open(mode.version, root)) {
        std::printf("%s: no connection\n", mode.name);
        return 1;
      }
      if (mode.window > 0) s.host->send("WINDOW " + std::to_string(mode.window));
      const double before = RawRate(s, size);
      const QString destDir = root + "/dst-" + mode.name;
      const double rate = before > 0 ? FileRate(s, root + "/src/" + mode.file, destDir, size) : 0;
      // Whatever the file's last messages start ends before the raw bytes are counted again.
      if (before > 0) WaitUntil([&] { return HostEnded(s) || (s.HostIdle() && s.ControllerIdle()); }, 10000);
      const double after = before > 0 ? RawRate(s, size) : 0;
      const bool same = FileMd5(destDir + "/" + mode.file) == sum;
      QDir(destDir).removeRecursively();
      s.Close();
      if (before <= 0 || after <= 0) {
        std::printf("round %d %s: no raw rate (before %.1f, after %.1f MB/s): the round failed and is left out\n",
                    round + 1, nameOf(mode).c_str(), before, after);
        ++failed[m];
        continue;
      }
      allSame = allSame && same;
      const double raw = (before + after) / 2;
      rates[m].push_back(rate);
      raws[m].push_back(raw);
      ratios[m].push_back(raw > 0 ? 100.0 * rate / raw : 0.0);
    }
  }
  std::printf("%-9s %22s   %22s   %25s   %s\n", "", "MB/s min/median/max", "raw channel MB/s",
              "ratio % min/median/max", "failed rounds");
  int failedRounds = 0;
  for (size_t m = 0; m < modes.size(); ++m) {
    std::printf("%-9s %22s   %22s   %25s   %d\n", nameOf(modes[m]).c_str(), Spread(rates[m]).c_str(),
                Spread(raws[m]).c_str(), Spread(ratios[m]).c_str(), failed[m]);
    failedRounds += failed[m];
  }
  std::printf("files %s\n", allSame ? "byte-identical" : "DIFFER");
  return allSame && failedRounds == 0 ? 0 : 1;
}
