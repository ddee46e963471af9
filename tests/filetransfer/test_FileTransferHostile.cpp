// What a peer or another local user can try against the receiving side: chunk counts that
// would size memory, a flood of files sent at once, a destination folder that is or becomes a
// link, and a part file swapped before it is put in place.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "LoopbackPair.h"
#include "QXTCFileTransferMessages.h"
#include "QXTCUtils.h"

using corvane::test::TLoopbackPair;
using corvane::test::WaitFor;

namespace {

constexpr int kChunk = 1000;
const QString kHost = QStringLiteral("222222222");
const QString kControl = QStringLiteral("111111111");

// A figure of /proc/self/status in kB ("VmRSS:").
std::int64_t StatusKb(const char* key) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// Descriptors or threads of this process.
int Entries(const char* folder) {
  const QDir dir(QString::fromLatin1(folder));
  return int(dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
}

// The host's engine on its own: the test plays the controller and reads what the host answers.
class HostUnderAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    FT_ChunkSize.store(kChunk);
    pair = std::make_unique<TLoopbackPair>();
    pair->Configure(false, false);
    pair->host->onText = [](QString&) { return false; };
    host().SetTempPath(dir.path() + "/host-temp");
  }
  void TearDown() override { pair.reset(); }

  TQXTCFileTransfer& host() { return *pair->host->engine; }
  static QString IdOf(const QString& path, const QString& dest) {
    return UT_MakeFileId(path, kControl, kHost, dest, "PC");
  }
  void Offer(const QString& path, const QString& dest, std::int64_t size, int chunk = kChunk) {
    host().HandlePeerCommand(kControl, FT_Cmd_ReceiveFile(false, path, dest, 1, chunk, size, true, false));
  }
  void Describe(const QString& id, std::int64_t chunks, std::int64_t size) {
    host().HandlePeerCommand(kControl, FT_Cmd_InfoFile(false, 'H', id, int(std::min<std::int64_t>(chunks, INT32_MAX)),
                                                       "-1", size, 0, false, 32, true, QString(), QString()));
  }

  QTemporaryDir dir;
  std::unique_ptr<TLoopbackPair> pair;
};

TEST_F(HostUnderAttack, AnnouncedChunkCountsSizeNoMemory) {
  const QString dest = dir.path() + "/in";
  struct Case {
    const char* name;
    std::int64_t size, chunks;
    bool accepted;
  };
  const Case cases[] = {
      {"2147483647 chunks of 1 byte", 2147483647, 2147483647, false},
      {"a count that does not match the size", 1000, 2000000000, false},
      {"the most chunks a file may have", FT_MaxChunkCount, FT_MaxChunkCount, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = QStringLiteral("/far/%1.bin").arg(c.chunks);
    const QString id = IdOf(path, dest);
    Offer(path, dest, c.size, 1);
    ASSERT_TRUE(host().RequestFiles().TryGet(id));
    const std::int64_t before = StatusKb("VmRSS:");
    Describe(id, c.chunks, c.size);
    const std::int64_t grown = StatusKb("VmRSS:") - before;
    EXPECT_LT(grown, 16 * 1024) << grown << " kB";
    EXPECT_EQ(host().RequestFiles().TryGet(id) != nullptr, c.accepted);
    if (c.accepted) {
      host().StopTransferFile(id, 'R', 'H');
      ASSERT_TRUE(WaitFor([&] { return !host().RequestFiles().TryGet(id); }));
    }
  }
  EXPECT_EQ(pair->host->CountTexts("|VerFFailed|"), 2);
}

TEST_F(HostUnderAttack, FilesSentAtOnceAreBoundedPerPeer) {
  const QString dest = dir.path() + "/in";
  Write(dest + "/same.bin", "held");  // every record would hold the existing file open
  const int fdsBefore = Entries("/proc/self/fd");
  const int threadsBefore = Entries("/proc/self/task");
  constexpr int kOffers = 3000;
  for (int i = 0; i < kOffers; ++i) Offer(QStringLiteral("/far/%1/same.bin").arg(i), dest, 3 * kChunk);
  EXPECT_EQ(host().RequestFiles().Count(), kMaxTransfersPerPeer);
  EXPECT_EQ(pair->host->CountTexts("|FileLocked|"), kOffers - kMaxTransfersPerPeer);
  EXPECT_LE(Entries("/proc/self/fd") - fdsBefore, 3 * kMaxTransfersPerPeer + 8);
  // Pulled: one worker per file in transfer, not per offer.
  for (int i = 0; i < kOffers; ++i)
    Describe(IdOf(QStringLiteral("/far/%1/same.bin").arg(i), dest), 3, 3 * kChunk);
  EXPECT_LE(Entries("/proc/self/task") - threadsBefore, kMaxTransfersPerPeer + 8);
  // The files of the peer that are in transfer go on; once they end, new ones are taken.
  for (const auto& r : host().RequestFiles().ToArray()) host().StopTransferFile(r->GetId(), 'R', 'H');
  ASSERT_TRUE(WaitFor([&] { return host().RequestFiles().Count() == 0; }));
  Offer("/far/late/same.bin", dest, 3 * kChunk);
  EXPECT_TRUE(host().RequestFiles().TryGet(IdOf("/far/late/same.bin", dest)));
}

TEST_F(HostUnderAttack, ADestinationThatIsALinkIsRefused) {
  const QString target = dir.path() + "/elsewhere";
  ASSERT_TRUE(QDir().mkpath(target));
  ASSERT_TRUE(QDir().mkpath(dir.path() + "/real"));
  ASSERT_TRUE(QFile::link(target, dir.path() + "/link"));
  const QString cases[] = {dir.path() + "/link", dir.path() + "/link/sub", dir.path() + "/real/../link"};
  for (const QString& dest : cases) {
    SCOPED_TRACE(dest.toStdString());
    const int locked = pair->host->CountTexts("|FileLocked|");
    Offer("/far/x.bin", dest, 3 * kChunk);
    EXPECT_FALSE(host().RequestFiles().TryGet(IdOf("/far/x.bin", dest)));
    EXPECT_EQ(pair->host->CountTexts("|FileLocked|"), locked + 1);
  }
  EXPECT_TRUE(QDir(target).isEmpty());
}

// Both engines for real: the controller sends a file to the host.
class SendToHost : public ::testing::Test {
 protected:
  void SetUp() override {
    FT_ChunkSize.store(kChunk);
    pair = std::make_unique<TLoopbackPair>();
    pair->control->engine->SetTempPath(dir.path() + "/ctrl-temp");
    pair->host->engine->SetTempPath(dir.path() + "/host-temp");
    source = dir.path() + "/src/file.bin";
    Write(source, data);
  }
  void TearDown() override {
    pair.reset();
    FT_BeforePutInPlace = nullptr;
  }
  // Sends the file into dest and waits until both sides are done; the final status at the host.
  std::optional<TQXTCFileTrasnferStatus> Send(const QString& dest) {
    pair->control->engine->PrepareToTransferLocalFiles({source}, kHost, dest, "PC", "PC", true, false, 1);
    const QString id = UT_MakeFileId(source, kHost, kControl, dest, "PC");
    std::optional<TQXTCFileTrasnferStatus> final;
    EXPECT_TRUE(WaitFor([&] {
      const auto all = pair->host->Finals();
      for (std::size_t i = seenFinals; i < all.size(); ++i)
        if (all[i].id == id && all[i].status != TQXTCFileTrasnferStatus::FTS_Verifying) final = all[i].status;
      return final && pair->control->Idle() && pair->host->Idle();
    }));
    seenFinals = pair->host->Finals().size();
    return final;
  }

  QTemporaryDir dir;
  std::unique_ptr<TLoopbackPair> pair;
  QString source;
  std::size_t seenFinals = 0;
  const QByteArray data = QByteArray(3 * kChunk + 7, 'd');
};

TEST_F(SendToHost, AFolderSwappedForALinkMidTransferDoesNotReceiveTheFile) {
  for (bool push : {false, true}) {
    SCOPED_TRACE(push ? "push" : "pull");
    pair->Configure(push, false);
    const QString dest = dir.path() + (push ? "/dst-push" : "/dst-pull");
    const QString target = dir.path() + (push ? "/target-push" : "/target-pull");
    ASSERT_TRUE(QDir().mkpath(dest) && QDir().mkpath(target));
    std::atomic<bool> swapped{false};
    pair->control->onChunk = [&](QByteArray&) {
      if (!swapped.exchange(true)) {
        EXPECT_EQ(::rename(QFile::encodeName(dest).constData(), QFile::encodeName(dest + ".moved").constData()), 0);
        EXPECT_TRUE(QFile::link(target, dest));
      }
      return true;
    };
    Send(dest);
    EXPECT_TRUE(swapped.load());
    EXPECT_TRUE(QDir(target).isEmpty());
    // The file went where the folder had been opened.
    EXPECT_EQ(ReadAll(dest + ".moved/file.bin"), data);
    pair->control->onChunk = nullptr;
  }
}

TEST_F(SendToHost, APartFileSwappedBeforeItIsPutInPlaceNeverArrives) {
  const QByteArray forged = QByteArray(data.size(), 'X');
  std::atomic<int> swaps{0};
  FT_BeforePutInPlace = [&](const QString& part) {
    // Another user with a way into the folder of part files moves ours away and puts theirs.
    ++swaps;
    EXPECT_EQ(::rename(QFile::encodeName(part).constData(), QFile::encodeName(part + ".moved").constData()), 0);
    Write(part, forged);
  };
  // Part files beside the destination (the file is linked in) or on another file system
  // (it is copied through its descriptor), where one is at hand.
  QTemporaryDir elsewhere(QStringLiteral("/dev/shm/ft-XXXXXX"));
  QStringList temps{dir.path() + "/host-temp"};
  struct stat a {}, b {};
  if (elsewhere.isValid() && ::stat(QFile::encodeName(dir.path()).constData(), &a) == 0 &&
      ::stat(QFile::encodeName(elsewhere.path()).constData(), &b) == 0 && a.st_dev != b.st_dev)
    temps << elsewhere.path() + "/host-temp";
  int sent = 0;
  for (const QString& temp : temps) {
    pair->host->engine->SetTempPath(temp);
    for (bool push : {false, true}) {
      SCOPED_TRACE((push ? "push into " : "pull into ") + temp.toStdString());
      pair->Configure(push, false);
      // The same file twice: the second time the part file the other user left is there.
      const QString dest = dir.path() + "/dst";
      QFile::remove(dest + "/file.bin");
      EXPECT_EQ(Send(dest), TQXTCFileTrasnferStatus::FTS_Completed);
      EXPECT_EQ(ReadAll(dest + "/file.bin"), data);
      EXPECT_EQ(QFileInfo(dest + "/file.bin").lastModified().toSecsSinceEpoch(),
                QFileInfo(source).lastModified().toSecsSinceEpoch());
      ++sent;
    }
  }
  EXPECT_EQ(swaps.load(), sent);
}

TEST_F(SendToHost, PartFilesOnlyInAFolderOfOurOwn) {
  // Another user made the folder of part files first, open to all.
  const QString temp = dir.path() + "/squatted";
  ASSERT_TRUE(QDir().mkpath(temp));
  ASSERT_EQ(::chown(QFile::encodeName(temp).constData(), 4321, 4321), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(temp).constData(), 0777), 0);
  pair->host->engine->SetTempPath(temp);
  const QString dest = dir.path() + "/dst";
  EXPECT_NE(Send(dest), TQXTCFileTrasnferStatus::FTS_Completed);
  EXPECT_FALSE(QFile::exists(dest + "/file.bin"));
  EXPECT_TRUE(QDir(temp).isEmpty());
  // A folder of our own with our mode is used.
  ASSERT_EQ(::chown(QFile::encodeName(temp).constData(), ::geteuid(), ::getegid()), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(temp).constData(), 0700), 0);
  EXPECT_EQ(Send(dest), TQXTCFileTrasnferStatus::FTS_Completed);
  EXPECT_EQ(ReadAll(dest + "/file.bin"), data);
}

}  // namespace
