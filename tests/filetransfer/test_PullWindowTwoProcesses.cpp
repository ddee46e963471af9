// Two processes with real data channels over 127.0.0.1: this process sends a file, the host
// (filetransfer_peer) pulls it with several chunk requests in flight and is killed half-way;
// the next attempt takes the whole ten-chunk groups from the part file and sends the rest.

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "TempRoot.h"
#include "TwoProcessSession.h"

namespace {

using corvane::test::TTwoProcessSession;
using corvane::test::FileMd5;
using corvane::test::WaitUntil;

constexpr int kPull = 40301001;  // the receiver pulls; texts in the pipe form
constexpr qint64 kChunk = 60000;

TEST(PullWindowTwoProcesses, APullKilledHalfWayResumesFromItsLastWholeGroup) {
  corvane::test::TempRoot root;
  const qint64 size = 46 * kChunk + 123;  // 47 chunks
  const QString src = root.path() + "/ctrl-src/resume.bin";
  const QString destDir = root.path() + "/host-dst";
  const QString tempDir = root.path() + "/host-temp";
  QDir().mkpath(QFileInfo(src).path());
  {
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray data(size, Qt::Uninitialized);
    std::uint32_t x = 2463534242u;
    for (qsizetype i = 0; i < data.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      data[i] = static_cast<char>(x);
    }
    f.write(data);
  }
  auto partSize = [&] {
    const QStringList parts = QDir(tempDir).entryList({"*.qxpf"}, QDir::Files);
    return parts.isEmpty() ? qint64(0) : QFileInfo(tempDir + "/" + parts.first()).size();
  };

  {
    TTwoProcessSession first;
    ASSERT_TRUE(first.Open(kPull, root.path()));
    first.host->send("WINDOW 8");
    // Chunks 1 to 25 arrive; the requests after them stay unanswered until the host dies.
    first.relay->dropChunk = [](const QByteArray& p) { return p.mid(33, 9).toInt() > 25; };
    first.relay->engine->PrepareToTransferLocalFiles({src}, "222222222", destDir, "PC", "PC", true, false, 1);
    ASSERT_TRUE(WaitUntil([&] { return partSize() == 25 * kChunk; }, 120000)) << partSize();
    first.host->send("EXIT");
    first.host->stop(5000);
    first.host.reset();
    first.client->CloseCall(QStringLiteral("222222222"), true);
    ASSERT_TRUE(WaitUntil([&] { return first.ControllerIdle(); }, 30000));
  }

  TTwoProcessSession again;
  ASSERT_TRUE(again.Open(kPull, root.path()));
  again.host->send("WINDOW 8");
  again.relay->engine->PrepareToTransferLocalFiles({src}, "222222222", destDir, "PC", "PC", true, false, 1);
  const QString dest = destDir + "/resume.bin";
  ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(dest) && again.ControllerIdle(); }, 120000));
  EXPECT_EQ(FileMd5(dest), FileMd5(src));
  // Groups 1 and 11 were whole; group 21 held only 21 to 25 and travels again from 21.
  EXPECT_EQ(again.relay->GroupsConfirmed(), 2);
  EXPECT_EQ(again.relay->DistinctChunksSent(), 47 - 20);
  EXPECT_TRUE(WaitUntil([&] { return again.HostIdle(); }, 10000));
  EXPECT_TRUE(QDir(tempDir).entryList({"*.qxpf"}, QDir::Files).isEmpty());
}

}  // namespace
