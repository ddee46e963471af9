// Two processes with real data channels over 127.0.0.1: this process is the controlling
// computer (111111111), filetransfer_peer the host (222222222). Files of the edge sizes and of
// a few MB go in push (compressed and raw) and pull mode, and a pull whose receiver is killed
// resumes with only the missing groups. (bench_filetransfer moves 200 MB in every mode.)

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "ClientLink.h"
#include "ClientRelay.h"
#include "PeerProcess.h"
#include "TempRoot.h"

namespace {

using corvane::test::PeerProcess;
using corvane::test::TClientRelay;

constexpr int kPull = 40301001;  // the receiver pulls; texts in the pipe form
constexpr int kPush = 40800001;  // the receiver asks for a push; texts in JSON
const QDateTime kStamp(QDate(2022, 7, 8), QTime(9, 10, 11), Qt::LocalTime);
// Large enough for several ten-chunk groups of 60000 bytes and a short last chunk.
constexpr qint64 kSeveralMegabytes = 3LL << 20;

bool WaitFor(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Bytes that zlib shrinks a little but not to nothing.
void WriteSource(const QString& path, qint64 size, int seed) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QByteArray block(1 << 20, Qt::Uninitialized);
  std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
  for (qint64 done = 0; done < size;) {
    for (qsizetype i = 0; i < block.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      block[i] = static_cast<char>((x & 0x3F) + (i % 7));
    }
    const qint64 n = std::min<qint64>(block.size(), size - done);
    f.write(block.constData(), n);
    done += n;
  }
  f.close();
  QFile t(path);
  t.open(QIODevice::ReadWrite);
  t.setFileTime(kStamp, QFileDevice::FileModificationTime);
}

QByteArray Md5Of(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray();
  QCryptographicHash h(QCryptographicHash::Md5);
  h.addData(&f);
  return h.result();
}

// A relay that holds back the chunk packets from chunk `holdFrom` on until Release(): the
// receiver can then be killed with its part file partly written, on a machine of any speed.
class THoldingRelay : public TClientRelay {
 public:
  THoldingRelay(std::shared_ptr<TWebRtcClientVcl> client, int holdFrom)
      : TClientRelay(QStringLiteral("111111111"), std::move(client)), _holdFrom(holdFrom) {}

  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                            std::uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                            int MSTimeOut) override {
    if (SendType == TPackType::PkT_FileChunk && msg_data.mid(33, 9).toInt() >= _holdFrom) {
      std::unique_lock lock(_m);
      _cv.wait(lock, [&] { return _released; });
    }
    return TClientRelay::SecureSendPackToPeer(idPeer, SendType, msg_txt, datachannel, CreateDataChannel, msg_data,
                                              MSTimeOut);
  }
  void Release() {
    {
      std::lock_guard lock(_m);
      _released = true;
    }
    _cv.notify_all();
  }

 private:
  const int _holdFrom;
  std::mutex _m;
  std::condition_variable _cv;
  bool _released = false;
};

class TwoProcesses : public ::testing::Test {
 protected:
  // A fresh connection whose peers announce `version` to each other; with holdFrom > 0 the
  // controller holds back the chunks from that one on (see THoldingRelay).
  void Open(int version, int holdFrom = 0) {
    Close();
    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(ENGINE_PATH));
    ASSERT_TRUE(client->ReadyForConnection());
    client->SetActive(true);
    if (holdFrom > 0) {
      holding = std::make_shared<THoldingRelay>(client, holdFrom);
      relay = holding;
    } else {
      relay = std::make_shared<TClientRelay>(QStringLiteral("111111111"), client);
    }
    TClientRelay::Attach(relay);
    relay->engine->SetTempPath(root.path() + "/ctrl-temp");
    relay->engine->SetLogPath(root.path() + "/ctrl-");
    relay->engine->SetDebugOn(true);
    relay->engine->SetLogActive(true);
    host = std::make_unique<PeerProcess>([this](const std::string& line) {
      if (fromHost) fromHost(line);
    });
    fromHost = corvane::test::signalling(client, QStringLiteral("222222222"), [this](const std::string& line) {
      if (host) host->send(line);
    });
    ASSERT_TRUE(host->start(FILETRANSFER_PEER, ENGINE_PATH));
    host->send("TEMP " + (root.path() + "/host-temp").toStdString());
    TPeerValues values;
    values.Device = QStringLiteral("PC");
    values.FullRemoteVersion = version;
    peer = client->AddPeer(QStringLiteral("222222222"), client->FindEndPoint(), false, values);
    ASSERT_TRUE(peer);
    host->send("OFFER 111111111 " + std::to_string(version));
    ASSERT_TRUE(WaitFor(
        [&] {
          const auto s = peer->GetConnectionStatus();
          return s == TPeerConnectionStatus::pcCONNECTED || s == TPeerConnectionStatus::pcCOMPLETED;
        },
        30000));
  }
  void Close() {
    if (holding) holding->Release();
    holding.reset();
    if (host) host->stop(20000);
    host.reset();
    if (relay) relay->Stop();
    if (client) client->SetActive(false);
    fromHost = nullptr;
    peer.reset();
    relay.reset();
    client.reset();
  }
  void TearDown() override { Close(); }

  bool HostIdle() {
    host->send("IDLE?");
    std::string line;
    return host->waitLine("IDLE", line, 5000) && line == "IDLE 1";
  }
  bool ControllerIdle() {
    return relay->engine->FilesInQueue().Count() == 0 && relay->engine->RequestFiles().Count() == 0 &&
           relay->engine->WaitingList().Count() == 0;
  }

  // Sends (toHost) or fetches one file and checks that it arrived whole with the sender's
  // time, or, when told no time (an empty file in the pipe form), with the time it was made.
  void Move(bool toHost, const QString& name, qint64 size, int seed, bool keepsItsOwnTime = false) {
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);  // a file system's clock lags a tick
    const QString src = root.path() + (toHost ? "/ctrl-src/" : "/host-src/") + name;
    const QString destDir = root.path() + (toHost ? "/host-dst" : "/ctrl-dst");
    const QString dest = destDir + "/" + name;
    WriteSource(src, size, seed);
    if (toHost)
      relay->engine->PrepareToTransferLocalFiles({src}, "222222222", destDir, "PC", "PC", true, false, 1);
    else
      relay->engine->PrepareToRequestRemoteFiles({src + "|" + QString::number(size)}, "222222222", destDir, "PC", true,
                                                 false, 1);
    const std::string what = (toHost ? "to host " : "from host ") + name.toStdString();
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(dest) && ControllerIdle(); }, 240000)) << what;
    ASSERT_TRUE(WaitFor([&] { return HostIdle(); }, 10000)) << what;
    EXPECT_EQ(QFileInfo(dest).size(), size) << what;
    EXPECT_EQ(Md5Of(dest), Md5Of(src)) << what;
    if (keepsItsOwnTime) {
      const QDateTime made = QFileInfo(dest).lastModified();
      EXPECT_TRUE(made >= started && made <= QDateTime::currentDateTime().addSecs(1)) << what;
    } else {
      EXPECT_TRUE(WaitFor([&] { return QFileInfo(dest).lastModified() == kStamp; }, 5000)) << what;
    }
  }

  corvane::test::TempRoot root;
  std::shared_ptr<TWebRtcClientVcl> client;
  std::shared_ptr<TClientRelay> relay;
  std::shared_ptr<THoldingRelay> holding;
  std::shared_ptr<TPeer> peer;
  std::unique_ptr<PeerProcess> host;
  std::function<void(const std::string&)> fromHost;
};

TEST_F(TwoProcesses, FilesOfEdgeSizesAndSeveralMegabytesArriveWhole) {
  const qint64 sizes[] = {0, 1, 60000, 60001};
  struct Mode {
    const char* name;
    int version;
    const char* ext;
  };
  const Mode modes[] = {{"pull", kPull, ".bin"}, {"push-zlib", kPush, ".bin"}, {"push-raw", kPush, ".zip"}};
  int seed = 0;
  for (const auto& mode : modes) {
    Open(mode.version);
    for (const bool toHost : {true, false}) {
      for (const qint64 size : sizes)
        Move(toHost, QStringLiteral("%1-%2-%3%4").arg(mode.name).arg(toHost).arg(size).arg(mode.ext), size, ++seed,
             size == 0 && mode.version == kPull);
    }
    Move(true, QStringLiteral("%1-big%2").arg(mode.name).arg(mode.ext), kSeveralMegabytes, ++seed);
  }
  Move(false, QStringLiteral("fetched-big.bin"), kSeveralMegabytes, ++seed);
  EXPECT_TRUE(QDir(root.path() + "/ctrl-temp").entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(QDir(root.path() + "/host-temp").entryList(QDir::Files).isEmpty());
}

TEST_F(TwoProcesses, PullResumesAfterTheReceiverWasKilled) {
  const qint64 size = kSeveralMegabytes;
  const int chunks = static_cast<int>((size + 59999) / 60000);
  const QString src = root.path() + "/ctrl-src/resume.bin";
  const QString destDir = root.path() + "/host-dst";
  WriteSource(src, size, 42);
  // The receiver is killed when about half of the chunks are in its part file.
  Open(kPull, chunks / 2);
  relay->engine->PrepareToTransferLocalFiles({src}, "222222222", destDir, "PC", "PC", true, false, 1);
  const QString tempDir = root.path() + "/host-temp";
  auto partSize = [&] {
    const QStringList parts = QDir(tempDir).entryList({"*.qxpf"}, QDir::Files);
    return parts.isEmpty() ? qint64(0) : QFileInfo(tempDir + "/" + parts.first()).size();
  };
  ASSERT_TRUE(WaitFor([&] { return partSize() >= (chunks / 2 - 1) * qint64(60000); }, 240000));
  host->send("EXIT");
  host->stop(5000);
  host.reset();
  holding->Release();
  const qint64 kept = partSize();
  ASSERT_LT(kept, size);
  const int groups = static_cast<int>(kept / 60000) / 10;
  // The controller notices that its peer is gone and gives the slot back.
  client->CloseCall(QStringLiteral("222222222"), true);
  ASSERT_TRUE(WaitFor([&] { return ControllerIdle(); }, 30000));

  Open(kPull);
  relay->engine->PrepareToTransferLocalFiles({src}, "222222222", destDir, "PC", "PC", true, false, 1);
  const QString dest = destDir + "/resume.bin";
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(dest) && ControllerIdle(); }, 240000));
  EXPECT_EQ(Md5Of(dest), Md5Of(src));
  EXPECT_EQ(relay->GroupsConfirmed(), groups);
  EXPECT_EQ(relay->DistinctChunksSent(), chunks - 10 * groups);
  std::cout << "kept " << kept << " bytes: " << groups << " groups confirmed, " << relay->DistinctChunksSent()
            << " chunks sent (" << relay->chunkPackets.load() << " packets)\n";
}

}  // namespace
