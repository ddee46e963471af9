// Push (zlib-compressed, and raw for an already-compressed type) and pull of one file (200 MB
// unless a size in MB is given) from this process to filetransfer_peer over 127.0.0.1, in MB/s and as a share of the raw data-channel rate
// measured in the same run: the same bytes as 60000-byte messages on one channel, paced the
// way the push sender paces itself. Aim: at least 90 % of the raw rate. Each file that arrives
// is compared with its source byte for byte ("whole" or "DIFFERS").

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "ClientLink.h"
#include "ClientRelay.h"
#include "PeerProcess.h"

namespace {

using corvane::test::PeerProcess;
using corvane::test::TClientRelay;
using Clock = std::chrono::steady_clock;

constexpr int kPull = 40301001;
constexpr int kPush = 40800001;

bool WaitFor(const std::function<bool()>& pred, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

struct Session {
  std::shared_ptr<TWebRtcClientVcl> client;
  std::shared_ptr<TClientRelay> relay;
  std::shared_ptr<TPeer> peer;
  std::unique_ptr<PeerProcess> host;
  std::shared_ptr<std::function<void(const std::string&)>> fromHost =
      std::make_shared<std::function<void(const std::string&)>>();

  bool Open(int version, const QString& root) {
    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(ENGINE_PATH));
    if (!client->ReadyForConnection()) return false;
    client->SetActive(true);
    relay = std::make_shared<TClientRelay>(QStringLiteral("111111111"), client);
    TClientRelay::Attach(relay);
    relay->engine->SetTempPath(root + "/ctrl-temp");
    auto signal = fromHost;
    host = std::make_unique<PeerProcess>([signal](const std::string& line) {
      if (*signal) (*signal)(line);
    });
    PeerProcess* h = host.get();
    *fromHost = corvane::test::signalling(client, QStringLiteral("222222222"), [h](const std::string& l) { h->send(l); });
    if (!host->start(FILETRANSFER_PEER, ENGINE_PATH)) return false;
    host->send("TEMP " + (root + "/host-temp").toStdString());
    TPeerValues values;
    values.Device = QStringLiteral("PC");
    values.FullRemoteVersion = version;
    peer = client->AddPeer(QStringLiteral("222222222"), client->FindEndPoint(), false, values);
    if (!peer) return false;
    host->send("OFFER 111111111 " + std::to_string(version));
    return WaitFor(
        [&] {
          const auto s = peer->GetConnectionStatus();
          return s == TPeerConnectionStatus::pcCONNECTED || s == TPeerConnectionStatus::pcCOMPLETED;
        },
        30000);
  }
  void Close() {
    if (host) host->stop(20000);
    host.reset();
    if (relay) relay->Stop();
    if (client) client->SetActive(false);
    *fromHost = nullptr;
    peer.reset();
    relay.reset();
    client.reset();
  }
  long long CountedBytes() {
    host->send("COUNT?");
    std::string line;
    if (!host->waitLine("COUNTED", line, 10000)) return -1;
    std::istringstream in(line);
    std::string word;
    long long n = 0, bytes = -1;
    in >> word >> n >> bytes;
    return bytes;
  }
};

// MB/s of `total` bytes in 60048-byte messages on one ordered channel, until all arrived.
double RawRate(Session& s, qint64 total) {
  s.host->send("COUNT");
  QString label;
  const TRtcHandle dc = s.peer->CreateDataChannelOrdered(label, TQXTCDataChannelPriority::DPC_kLow);
  const QByteArray message(60048, 'r');
  const qint64 count = (total + 59999) / 60000;
  const auto start = Clock::now();
  for (qint64 i = 0; i < count; ++i) {
    while (s.client->GetDCBufferedAmount(dc) >= 131072) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!corvane::test::sendWithRetry([&] { return s.peer->SendDataToPeer(message, dc); })) return 0;
  }
  const long long expected = count * static_cast<long long>(message.size());
  if (!WaitFor([&] { return s.CountedBytes() >= expected; }, 600000)) return 0;
  const double secs = Seconds(start);
  s.peer->CloseDataChannel(dc);
  s.host->send("RELAY");
  return total / 1048576.0 / secs;
}

double FileRate(Session& s, const QString& src, const QString& destDir, qint64 size) {
  const QString dest = destDir + "/" + QFileInfo(src).fileName();
  QFile::remove(dest);
  const auto start = Clock::now();
  s.relay->engine->PrepareToTransferLocalFiles({src}, "222222222", destDir, "PC", "PC", true, false, 1);
  if (!WaitFor([&] { return QFileInfo(dest).size() == size && s.relay->engine->FilesInQueue().Count() == 0; }, 1800000))
    return 0;
  return size / 1048576.0 / Seconds(start);
}

// True when both files hold the same bytes.
bool SameBytes(const QString& a, const QString& b) {
  QFile fa(a), fb(b);
  if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) return false;
  while (!fa.atEnd())
    if (fa.read(1 << 20) != fb.read(1 << 20)) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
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
  std::printf("file-transfer between two processes, %lld MB\n", static_cast<long long>(size >> 20));
  // The same bytes under a name of an already-compressed type travel raw.
  QFile::copy(src, root + "/src/payload.zip");
  struct Mode {
    const char* name;
    int version;
    const char* file;
  };
  for (const Mode mode : {Mode{"push", kPush, "payload.bin"}, Mode{"push-raw", kPush, "payload.zip"},
                          Mode{"pull", kPull, "payload.bin"}}) {
    Session s;
    if (!s.Open(mode.version, root)) {
      std::printf("%s: no connection\n", mode.name);
      return 1;
    }
    const double raw = RawRate(s, size);
    const double rate = FileRate(s, root + "/src/" + mode.file, root + "/dst-" + mode.name, size);
    const bool whole = SameBytes(root + "/src/" + mode.file, root + "/dst-" + mode.name + "/" + mode.file);
    std::printf("%-8s %8.1f MB/s   raw channel %8.1f MB/s   ratio %5.1f %%   %s\n", mode.name, rate, raw,
                raw > 0 ? 100.0 * rate / raw : 0.0, whole ? "whole" : "DIFFERS");
    s.Close();
  }
  return 0;
}
