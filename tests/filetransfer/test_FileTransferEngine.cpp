// Two engines back to back: files of every edge size in push and pull, both directions,
// resume, faults injected in the sender, stops from either side, crafted commands and packets.

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackPair.h"
#include "QXTCFileTransferMessages.h"
#include "QXTCUtils.h"

using corvane::test::TLoopbackPair;
using corvane::test::TLoopSide;
using corvane::test::WaitFor;

namespace {

constexpr int kChunk = 1000;
// A fixed time in the past, so a delivered file that shows it must have been given the sender's
// time and not the time of writing.
const QDateTime kStamp(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::LocalTime);

// The i / 251 term keeps the bytes from repeating every 256, and the seed makes files differ, so a
// swapped chunk or a mixed-up file shows in the comparison.
QByteArray Pattern(qsizetype n, int seed = 1) {
  QByteArray b(n, Qt::Uninitialized);
  for (qsizetype i = 0; i < n; ++i) b[i] = static_cast<char>((i * 131 + seed * 17 + i / 251) & 0xFF);
  return b;
}

// A missing file and an empty one both give an empty array, so tests check existence separately.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The content is closed before the time is set on a second handle, because flushing a later write
// would move the modification time again. ReadWrite opens the file without cutting it.
QString MakeSource(const QString& folder, const QString& name, const QByteArray& data) {
  QDir().mkpath(folder);
  const QString path = folder + "/" + name;
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(data);
  f.close();
  QFile touch(path);
  touch.open(QIODevice::ReadWrite);
  touch.setFileTime(kStamp, QFileDevice::FileModificationTime);
  return path;
}

// Both roads are started by the controlling side. They differ in which engine reads the file and
// which one writes it.
enum class Road { SendToHost, FetchFromHost };

class FileTransferEngine : public ::testing::Test {
 protected:
  // The two engines share one disk, so each gets its own temp folder. That lets a test tell whose
  // part file was left behind.
  void SetUp() override {
    pair = std::make_unique<TLoopbackPair>();
    FT_ChunkSize.store(kChunk);
    pair->control->engine->SetTempPath(dir.path() + "/ctrl-temp");
    pair->host->engine->SetTempPath(dir.path() + "/host-temp");
  }
  void TearDown() override { pair.reset(); }

  // Starts one file on a road; returns the destination path.
  QString Start(Road road, const QString& source, std::int64_t size) {
    // Each road has its own destination folder. The returned path is where the file will appear:
    // the transfer is still under way, so callers must wait for it.
    const QString dest = dir.path() + (road == Road::SendToHost ? "/host-dst" : "/ctrl-dst");
    if (road == Road::SendToHost)
      pair->control->engine->PrepareToTransferLocalFiles({source}, "222222222", dest, "PC", "PC", true, false, 1);
    else
      pair->control->engine->PrepareToRequestRemoteFiles({source + "|" + QString::number(size)}, "222222222", dest,
                                                         "PC", true, false, 1);
    return dest + "/" + QFileInfo(source).fileName();
  }
  // The folder of the side that reads the file, so source and destination never coincide even
  // though both sides use one disk.
  QString SourceFolder(Road road) { return dir.path() + (road == Road::SendToHost ? "/ctrl-src" : "/host-src"); }
  // Both sides have to be idle and the controller's count of running files back at zero. Tests
  // wait for this before they read counters or start the next file.
  bool BothIdle() { return pair->control->Idle() && pair->host->Idle() && pair->control->engine->NumFileInQueue() == 0; }

  QTemporaryDir dir;
  std::unique_ptr<TLoopbackPair> pair;
};

struct SizeCase {
  const char* name;
  qsizetype size;
};
// The last size is 25007 bytes: 25 full chunks and one of 7 bytes, or two full groups of ten and a
// third of six chunks.
const SizeCase kSizes[] = {
    {"empty", 0}, {"one byte", 1}, {"one chunk", kChunk}, {"one chunk and a byte", kChunk + 1}, {"26 chunks", 25 * kChunk + 7}};

// Runs 2 roads x 3 modes x 5 sizes = 30 files one after another through the same pair, so state
// left by one transfer would disturb the next.
TEST_F(FileTransferEngine, FilesArriveByteIdenticalWithTheSendersTimeExceptAnEmptyOneInThePipeForm) {
  struct Mode {
    const char* name;
    bool push;
    bool json;
    const char* ext;
  };
  const Mode modes[] = {{"pull, pipe form", false, false, ".bin"},
                        {"push zlib, JSON", true, true, ".txt"},
                        {"push raw, pipe form", true, false, ".zip"}};
  // Made while this test ran (the file system's clock may lag the wall clock by a tick).
  const QDateTime testStart = QDateTime::currentDateTime().addSecs(-1);
  // One second of slack on both ends absorbs coarse file times. kStamp lies far outside this
  // window, so the two outcomes cannot be confused.
  const auto madeJustNow = [&](const QString& path) {
    const QDateTime made = QFileInfo(path).lastModified();
    return made >= testStart && made <= QDateTime::currentDateTime().addSecs(1);
  };
  std::vector<std::pair<QString, std::string>> keepTheirOwnTime;
  int n = 0;
  for (const Road road : {Road::SendToHost, Road::FetchFromHost}) {
    for (const auto& mode : modes) {
      pair->Configure(mode.push, mode.json);
      for (const auto& size : kSizes) {
        // The counter is raised here and used again for the name below, so each of the 30 files
        // has its own content and its own path.
        const QByteArray data = Pattern(size.size, ++n);
        const QString name = QStringLiteral("f%1").arg(n) + mode.ext;
        const QString dest = Start(road, MakeSource(SourceFolder(road), name, data), size.size);
        const std::string what = std::string(road == Road::SendToHost ? "send " : "fetch ") + mode.name + " " + size.name;
        ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(dest) && BothIdle(); })) << what;
        EXPECT_EQ(ReadAll(dest), data) << what;
        if (size.size == 0 && !mode.json) {
          // The pipe form tells no time for an empty file: it keeps the time it was made.
          EXPECT_TRUE(madeJustNow(dest)) << what << " " << QFileInfo(dest).lastModified().toString().toStdString();
          // Four files end up here, f1, f11, f16 and f26: the empty one of the two pipe modes on
          // each road. They are checked again after the other files have passed.
          keepTheirOwnTime.push_back({dest, what});
        } else {
          // The time is set right after the record is released.
          EXPECT_TRUE(WaitFor([&] { return QFileInfo(dest).lastModified() == kStamp; }, 5000)) << what;
        }
        // A received file must not be writable by others, on either side.
        EXPECT_EQ(QFileInfo(dest).permissions() & QFileDevice::WriteOther, 0) << what;
      }
    }
  }
  // Nothing set a time on them later, while the files after them arrived.
  for (const auto& [dest, what] : keepTheirOwnTime) EXPECT_TRUE(madeJustNow(dest)) << what;
  // Part files are moved into place, never left behind.
  EXPECT_TRUE(QDir(dir.path() + "/ctrl-temp").entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(QDir(dir.path() + "/host-temp").entryList(QDir::Files).isEmpty());
}

TEST_F(FileTransferEngine, ResumedPullAsksOnlyForTheGroupsThatAreMissing) {
  pair->Configure(false, false);
  // 60123 bytes: 60 full chunks and a last one of 123.
  const QByteArray data = Pattern(60 * kChunk + 123, 7);  // 61 chunks
  const QString source = MakeSource(SourceFolder(Road::FetchFromHost), "big.bin", data);
  // First attempt: the link to the receiver dies after chunk 35.
  pair->host->onChunk = [](QByteArray& packet) {
    // The hook sees each packet before delivery, and returning false loses it. Chunks 1 to 35 get
    // through, and everything after them vanishes without an error to the sender.
    QString e;
    auto p = FT_ParseChunkPacket(packet, e);
    return p && p->Chunk <= 35;
  };
  const QString dest = Start(Road::FetchFromHost, source, data.size());
  ASSERT_TRUE(WaitFor([&] { return BothIdle(); }));
  EXPECT_FALSE(QFileInfo::exists(dest));
  // The broken transfer leaves its part file behind, which is what the second attempt builds on.
  ASSERT_EQ(QDir(dir.path() + "/ctrl-temp").entryList(QDir::Files).size(), 1);

  pair->host->onChunk = nullptr;
  // The packet counter is reset and the confirmations are counted from here, because the first
  // attempt has already added to both.
  pair->host->chunkPackets.store(0);
  const int skippedBefore = pair->host->CountTexts("|Checkusum10OK|");
  Start(Road::FetchFromHost, source, data.size());
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(dest) && BothIdle(); }));
  EXPECT_EQ(ReadAll(dest), data);
  // Groups 1, 11 and 21 come from the part file; chunks 31 to 61 travel.
  EXPECT_EQ(pair->host->CountTexts("|Checkusum10OK|") - skippedBefore, 3);
  // Chunks 31 to 35 were already in the part file, but their group of ten was incomplete, so it
  // travels whole: 61 - 30 = 31 packets.
  EXPECT_EQ(pair->host->chunkPackets.load(), 31);
  // This counter runs over both attempts: 35 full chunks, then 30 full ones and the 123 bytes,
  // 65123 in all. The groups taken from the part file add nothing.
  EXPECT_EQ(pair->control->engine->BytesReceived(), 35 * kChunk + 31 * kChunk - kChunk + 123);
}

TEST_F(FileTransferEngine, FetchOverAnIdenticalFileEndsWithTheCheckWithoutAChunk) {
  int n = 0;
  for (const bool json : {false, true}) {
    pair->Configure(false, json);
    // 25000 bytes make 25 chunks, so the third group has only five. It must be confirmed like a
    // full one for the file to end without a chunk.
    const QByteArray data = Pattern(25 * kChunk, ++n);  // groups 1, 11 and 21, the last one short
    const QString source = MakeSource(SourceFolder(Road::FetchFromHost), QStringLiteral("same%1.bin").arg(n), data);
    const QString dest = Start(Road::FetchFromHost, source, data.size());
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(dest) && BothIdle(); })) << json;

    // The first fetch has just sent its chunks, so the counters start afresh here to measure the
    // second fetch alone.
    pair->host->chunkPackets.store(0);
    const int confirmedBefore = pair->host->CountTexts("|Checkusum10OK|");
    // The confirmations come in the pipe form, so the check goes back in it, JSON peer or not.
    const QString checking = QStringLiteral("|CheckingFile|C|");
    const int checksBefore = pair->control->CountTexts(checking);
    // The same source goes to the same destination again, and this time the receiver already holds
    // identical content.
    Start(Road::FetchFromHost, source, data.size());
    // The last group is confirmed too: the file completes without a chunk and the receiver
    // tells the sender that it checks the file.
    ASSERT_TRUE(WaitFor([&] { return pair->control->CountTexts(checking) == checksBefore + 1 && BothIdle(); }))
        << json;
    EXPECT_EQ(pair->host->CountTexts("|Checkusum10OK|") - confirmedBefore, 3) << json;
    // No chunk may travel in this round, so the end of the file has to come from the last group's
    // confirmation and not from the arrival of a last chunk.
    EXPECT_EQ(pair->host->chunkPackets.load(), 0) << json;
    EXPECT_EQ(ReadAll(dest), data) << json;
  }
}

TEST_F(FileTransferEngine, FaultsInTheSenderLeaveNoFileAndAnErrorOnBothSides) {
  struct Fault {
    const char* name;
    bool push;
    // The hook may change the packet in place or damage the source behind it. Returning true lets
    // the packet go on, so these faults arrive as altered data and not as a loss.
    std::function<bool(QByteArray&, const QString& source)> hook;
  };
  // The chunk number is a nine-character decimal field at offset 33 of the packet header.
  auto chunkOf = [](const QByteArray& p) { return p.mid(33, 9).toInt(); };
  const Fault faults[] = {
      {"corrupted byte, pull with checksum", false,
       [=](QByteArray& p, const QString&) {
         // The packet keeps its length and its header, so the header gives no sign of the fault
         // and it has to be found in the content.
         if (chunkOf(p) == 4) p[60] = static_cast<char>(p[60] ^ 0x5A);
         return true;
       }},
      {"corrupted zlib stream, push", true,
       [=](QByteArray& p, const QString&) {
         if (chunkOf(p) == 4) p[52] = static_cast<char>(p[52] ^ 0x5A);
         return true;
       }},
      {"short chunk, pull", false,
       [=](QByteArray& p, const QString&) {
         if (chunkOf(p) == 4) {
           p.chop(1);
           // The header is rewritten to match the shortened payload. The packet is therefore
           // consistent in itself and can only be refused because chunk 4 should be 1000 bytes
           // long.
           FT_SetChunkHeaderNumbers(p, 4, static_cast<int>(p.size() - FT_ChunkHeaderSize));
         }
         return true;
       }},
      {"failed read, push", true,
       [=](QByteArray& p, const QString& source) {
         // The source shrinks from 12000 to 3010 bytes while the transfer runs, so a read of chunk
         // 4 finds at most 10 bytes and later chunks find none.
         if (chunkOf(p) == 3) QFile::resize(source, 3 * kChunk + 10);
         return true;
       }},
      {"failed read, pull", false,
       [=](QByteArray& p, const QString& source) {
         if (chunkOf(p) == 3) QFile::resize(source, 3 * kChunk + 10);
         return true;
       }},
  };
  int n = 0;
  for (const auto& fault : faults) {
    pair->Configure(fault.push, false);
    ++n;
    const QString source =
        MakeSource(SourceFolder(Road::SendToHost), QStringLiteral("fault%1.txt").arg(n), Pattern(12 * kChunk, n));
    // The hook refers to this round's fault and source, so it is taken off again before the round
    // ends.
    pair->control->onChunk = [&](QByteArray& p) { return fault.hook(p, source); };
    // Final statuses pile up over the rounds. Remembering their number lets the search below begin
    // with those of this file.
    const size_t before = pair->control->Finals().size();
    const QString dest = Start(Road::SendToHost, source, 12 * kChunk);
    // The end of the file on the controlling side: its first final status after the start.
    QString id;
    ASSERT_TRUE(WaitFor([&] {
      const auto finals = pair->control->Finals();
      // FTS_Verifying is passed over because it is an intermediate state, and the file's real end
      // follows it.
      for (size_t i = before; i < finals.size() && id.isEmpty(); ++i)
        if (finals[i].status != TQXTCFileTrasnferStatus::FTS_Verifying) id = finals[i].id;
      return BothIdle() && !id.isEmpty();
    })) << fault.name;
    EXPECT_FALSE(QFileInfo::exists(dest)) << fault.name;
    EXPECT_EQ(pair->control->FinalOf(id), TQXTCFileTrasnferStatus::FTS_FileError) << fault.name;
    // The host's status may come in after both sides are idle, so it is waited for and not read
    // once.
    EXPECT_TRUE(WaitFor([&] { return pair->host->FinalOf(id) == TQXTCFileTrasnferStatus::FTS_FileError; }))
        << fault.name;
    pair->control->onChunk = nullptr;
    // A clean file after each fault still goes through.
    const QByteArray ok = Pattern(3 * kChunk + 1, 99 + n);
    // The seed 99 + n sets this content apart from the faulty file's, and its size of 3001 bytes
    // adds a one-byte last chunk.
    const QString okDest =
        Start(Road::SendToHost, MakeSource(SourceFolder(Road::SendToHost), QStringLiteral("ok%1.bin").arg(n), ok), ok.size());
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(okDest) && BothIdle(); })) << fault.name;
    EXPECT_EQ(ReadAll(okDest), ok);
  }
}

TEST_F(FileTransferEngine, StopFromEitherSideEndsBothRecordsAndTheQueueMovesOn) {
  for (const bool fromHost : {false, true}) {
    for (const bool push : {false, true}) {
      pair->Configure(push, true);
      std::atomic<int> packets{0};
      // The pause stretches the transfer: 300 packets passing one by one take at least 900 ms, so
      // a stop given after 20 of them falls in the middle of the file.
      pair->control->onChunk = [&](QByteArray&) {
        ++packets;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return true;
      };
      // Gives "00", "01", "10" and "11" for the four arrangements, so that their files do not
      // overwrite each other.
      const QString tag = QStringLiteral("%1%2").arg(fromHost).arg(push);
      const QString first =
          Start(Road::SendToHost, MakeSource(SourceFolder(Road::SendToHost), "stop" + tag + ".bin", Pattern(300 * kChunk)),
                300 * kChunk);
      const QByteArray nextData = Pattern(5 * kChunk, 3);
      const QString next =
          Start(Road::SendToHost, MakeSource(SourceFolder(Road::SendToHost), "next" + tag + ".bin", nextData),
                nextData.size());
      // Waiting for 20 packets makes sure that the stop hits a running transfer and not one that
      // is still being arranged.
      ASSERT_TRUE(WaitFor([&] { return packets.load() >= 20; }));
      QString id;
      if (fromHost) {
        const auto recs = pair->host->engine->RequestFiles().ToArray();
        // Only the first file may have a record here, since the second waits for its turn. The id
        // is taken from the stopping side's own registry.
        ASSERT_EQ(recs.size(), 1u);
        id = recs.front()->GetId();
        pair->host->engine->StopTransferFile(id, 'R', 'H');
      } else {
        const auto recs = pair->control->engine->FilesInQueue().ToArray();
        ASSERT_EQ(recs.size(), 1u);
        id = recs.front()->GetId();
        pair->control->engine->StopTransferFile(id, 'Q', 'C');
      }
      // The second file was queued behind the stopped one, so its arrival shows that the stop gave
      // the slot back.
      ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(next) && BothIdle(); })) << fromHost << push;
      EXPECT_EQ(ReadAll(next), nextData);
      EXPECT_FALSE(QFileInfo::exists(first));
      // The final status may follow the idle state, and both sides must report the cancellation no
      // matter which of them stopped.
      EXPECT_TRUE(WaitFor([&] { return pair->control->FinalOf(id) == TQXTCFileTrasnferStatus::FTS_Cancelled; }, 5000));
      EXPECT_TRUE(WaitFor([&] { return pair->host->FinalOf(id) == TQXTCFileTrasnferStatus::FTS_Cancelled; }, 5000));
      // The hook counts into `packets`, which ends with this round, so it must be gone before
      // then.
      pair->control->onChunk = nullptr;
    }
  }
}

TEST_F(FileTransferEngine, StopWhileThePeerIsGoneStillRemovesTheRecord) {
  pair->Configure(false, false);
  // Dropping the chunks keeps the transfer unfinished, so the record is still there when the stop
  // comes.
  pair->control->onChunk = [](QByteArray&) { return false; };  // nothing arrives
  Start(Road::SendToHost, MakeSource(SourceFolder(Road::SendToHost), "gone.bin", Pattern(50 * kChunk)), 50 * kChunk);
  ASSERT_TRUE(WaitFor([&] { return pair->control->engine->FilesInQueue().Count() == 1; }));
  const QString id = pair->control->engine->FilesInQueue().ToArray().front()->GetId();
  // The peer goes away before the stop is given, so no answer from it can be needed to remove the
  // record.
  pair->control->peerPresent.store(false);
  pair->control->engine->StopTransferFile(id, 'Q', 'C');
  // The record leaves the queue first, its slot is given back just after.
  EXPECT_TRUE(WaitFor([&] { return pair->control->engine->FilesInQueue().Count() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return pair->control->engine->NumFileInQueue() == 0; }));
}

TEST_F(FileTransferEngine, SilentPushSenderEndsTheFileAfterTheTimeOut) {
  pair->Configure(true, true);
  // Shortens the silence limit to half a second, so that the test does not have to sit through the
  // regular one.
  pair->host->engine->SetPushSilenceTimeoutMs(500);
  // Chunks 1 and 2 arrive and the rest vanish. The receiver has begun the file and then hears
  // nothing more, while the sender gets no error.
  pair->control->onChunk = [](QByteArray& p) { return p.mid(33, 9).toInt() < 3; };
  const QString dest =
      Start(Road::SendToHost, MakeSource(SourceFolder(Road::SendToHost), "silent.txt", Pattern(10 * kChunk)), 10 * kChunk);
  ASSERT_TRUE(WaitFor([&] { return BothIdle(); }));
  EXPECT_FALSE(QFileInfo::exists(dest));
  // The host's final status may come just after the idle state, and back() needs at least one
  // entry.
  ASSERT_TRUE(WaitFor([&] { return !pair->host->Finals().empty(); }, 5000));
  EXPECT_EQ(pair->host->Finals().back().status, TQXTCFileTrasnferStatus::FTS_FileError);
}

// A sender that hands every packet to a side of the pair and says that its data channels hold
// `buffered` bytes queued.
class TPacedSender final : public ISecureSender {
 public:
  explicit TPacedSender(std::shared_ptr<TLoopSide> s) : side(std::move(s)) {}
  bool SecureSendPackToPeer(const QString& idPeer, TPackType SendType, const QString& msg_txt,
                            std::uint64_t& datachannel, bool CreateDataChannel, const QByteArray& msg_data,
                            int MSTimeOut) override {
    return side->SecureSendPackToPeer(idPeer, SendType, msg_txt, datachannel, CreateDataChannel, msg_data, MSTimeOut);
  }
  // Reports that no limit is known and leaves the output value alone, so the engine has to judge
  // by the buffered amount.
  bool DataChannelQueueLimit(std::uint64_t, std::int64_t&) override { return false; }
  std::int64_t DataChannelBufferedAmount(std::uint64_t) override {
    // Counts the questions so that a test can see the push polling while it waits. Both members
    // are atomic because the engine may ask from its own thread.
    asked.fetch_add(1);
    return buffered.load();
  }
  const std::shared_ptr<TLoopSide> side;
  std::atomic<std::int64_t> buffered{0};
  std::atomic<int> asked{0};
};

TEST_F(FileTransferEngine, APushWaitsWhileItsSenderSaysTheDataChannelIsFull) {
  pair->Configure(true, true);
  const auto paced = std::make_shared<TPacedSender>(pair->control);
  // 2^40 bytes lies far beyond any queue limit, so the channel counts as full until the test sets
  // it to 0.
  paced->buffered.store(std::int64_t{1} << 40);
  // The sender is exchanged before the file starts, so the push meets the full channel from the
  // beginning.
  pair->control->engine->SetSecureSender(paced);
  const QByteArray data = Pattern(5 * kChunk + 3, 9);
  const QString dest =
      Start(Road::SendToHost, MakeSource(SourceFolder(Road::SendToHost), "paced.txt", data), data.size());
  // The first chunk opens the channel; the second waits for room on it.
  ASSERT_TRUE(WaitFor([&] { return paced->asked.load() >= 3; }));
  // By now the engine has asked at least three times, and still only one packet has gone out. It
  // is waiting, not merely slow.
  EXPECT_EQ(pair->control->chunkPackets.load(), 1);
  paced->buffered.store(0);
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(dest) && BothIdle(); }));
  EXPECT_EQ(ReadAll(dest), data);
  // 5003 bytes are six chunks. Exactly six packets show that the held push went on where it stood
  // and sent nothing twice.
  EXPECT_EQ(pair->control->chunkPackets.load(), 6);
}

TEST_F(FileTransferEngine, SchedulerStartsOneFileAtATimeButClipboardFilesEvenSo) {
  pair->Configure(false, false);
  pair->control->onText = [](QString&) { return false; };  // offers are only recorded
  auto& engine = *pair->control->engine;
  const QString a = MakeSource(SourceFolder(Road::SendToHost), "a.bin", Pattern(10));
  const QString clip = MakeSource(SourceFolder(Road::SendToHost), "clip.bin", Pattern(10));
  // Setting the counter by hand stands in for a running transfer, so no real one can finish and
  // free the slot during the test.
  engine.SetNumFileInQueue(1);  // one file already in transfer
  engine.PrepareToTransferLocalFiles({a}, "222222222", dir.path() + "/d", "PC", "PC", true, false, 1);
  // That something does not happen can only be seen by waiting: one second gives the scheduler
  // time to start the file if it were going to.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(engine.WaitingList().Count(), 1);
  EXPECT_EQ(pair->control->CountTexts("|ReceiveFile|"), 0);
  // Removes the waiting file so that the counts below concern only the two files queued next.
  engine.WaitingList().Clear();
  engine.PrepareToTransferLocalFiles({clip}, "222222222", dir.path() + "/d", "PC", "PC", false, true, 1);
  engine.PrepareToTransferLocalFiles({a}, "222222222", dir.path() + "/d", "PC", "PC", true, false, 1);
  ASSERT_TRUE(WaitFor([&] { return pair->control->CountTexts("|ReceiveFile|") == 1; }));
  // One is the transfer faked above, the other the clipboard file, which starts although the slot
  // is taken.
  EXPECT_EQ(engine.NumFileInQueue(), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(engine.WaitingList().Count(), 1);  // the window file still waits
  EXPECT_EQ(engine.GetTotalFileToReceive(), 1);
}

TEST(FileTransferEvents, WorkerEventsRunOnTheMainThreadAndAWaitEndsWithTheEngine) {
  auto engine = TQXTCFileTransfer::Create(false);
  std::atomic<int> calls{0};
  std::atomic<bool> onMain{false};
  // The callback runs on the main thread while the test polls, so its results are kept in atomics
  // that outlive it.
  engine->OnFileComplete = [&](const QString&, const QString&, std::int64_t, const QString&, int,
                               TQXTCFileTrasnferStatus, int) {
    onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    ++calls;
  };
  auto raise = [&] {
    engine->SyncOnFileComplete("id", "222222222", 1, "f", 0, TQXTCFileTrasnferStatus::FTS_Completed, 1, true, false);
  };
  std::thread worker(raise);
  // The main thread has to process events here, because the callback is delivered to it while the
  // worker waits. Joining the worker first would leave each waiting for the other.
  ASSERT_TRUE(WaitFor([&] {
    QCoreApplication::processEvents();
    return calls.load() == 1;
  }));
  worker.join();
  EXPECT_TRUE(onMain.load());
  // Nobody serves the main thread now: the waiting worker is released by the shutdown.
  std::thread waiting(raise);
  // Gives the second worker time to reach its wait. The main thread processes no events meanwhile,
  // so only the shutdown can release it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  engine->Shutdown();
  waiting.join();
  // Lets anything still queued run now, while the variables used by the callback exist.
  QCoreApplication::processEvents();
}

// ---- Crafted input from the peer ------------------------------------------------------------

class CraftedInput : public FileTransferEngine {
 protected:
  // The host is offered a 5-chunk file into its folder and asks for chunk 1.
  QString Offer(const QString& name = "a.bin") {
    pair->Configure(false, false);
    pair->control->linkUp.store(false);  // the controller's engine stays out of it
    target = dir.path() + "/target/";
    // The command is handed to the host's engine directly. With the controller's link down, the
    // test alone decides what the host hears next.
    pair->host->engine->HandlePeerCommand("111111111",
                                          FT_Cmd_ReceiveFile(false, name, target, 1, kChunk, 5 * kChunk, true, false));
    const auto recs = pair->host->engine->RequestFiles().ToArray();
    EXPECT_FALSE(recs.empty());
    const QString id = recs.empty() ? QString() : recs.back()->GetId();
    // Answers the host's request with 5 chunks and 5000 bytes, after which the record is ready to
    // take chunks.
    pair->host->engine->HandlePeerCommand(
        "111111111", FT_Cmd_InfoFile(false, 'H', id, 5, "-1", 5 * kChunk, 0, false, 32, true, "", ""));
    return id;
  }
  // Gives null once the transfer has ended, which the tests use to tell a dropped packet from an
  // ended file.
  std::shared_ptr<IFileControl> Record(const QString& id) { return pair->host->engine->RequestFiles().TryGet(id); }
  QStringList OutsideTarget() {
    QStringList out;
    // Looks at the top level of the test folder only. Anything there besides the target and the
    // two temp folders was written where it should not be.
    for (const QString& e : QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
      if (e != "target" && e != "host-temp" && e != "ctrl-temp") out << e;
    return out;
  }
  QString target;
};

TEST_F(CraftedInput, OffersWithUnsafeNamesOrSizesAreRefused) {
  struct Case {
    const char* name;
    QString fname, folder;
    std::int64_t size;
    int chunk;
  };
  const QString t = dir.path() + "/target/";
  // The first four cases break the name or the folder, the other four the file size or the chunk
  // length. The remaining values are valid, so each refusal has a single cause.
  const Case cases[] = {
      {"dot dot", "..", t, 10, kChunk},
      {"dot dot from a PC", "C:\\x\\..", t, 10, kChunk},
      {"folder climbing out", "a.bin", t + "../../etc/", 10, kChunk},
      {"relative folder", "a.bin", "target/", 10, kChunk},
      {"negative size", "a.bin", t, -5, kChunk},
      {"huge size", "a.bin", t, std::int64_t{1} << 50, kChunk},
      {"chunk length 0", "a.bin", t, 10, 0},
      {"chunk length too large", "a.bin", t, 10, 5000000},
  };
  pair->Configure(false, false);
  pair->control->linkUp.store(false);
  for (const auto& c : cases) {
    pair->host->engine->HandlePeerCommand("111111111",
                                          FT_Cmd_ReceiveFile(false, c.fname, c.folder, 1, c.chunk, c.size, true, false));
    // The count is read straight after the call: a refused offer must leave no record at all, not
    // even for a moment that the next case could see.
    EXPECT_EQ(pair->host->engine->RequestFiles().Count(), 0) << c.name;
  }
  EXPECT_TRUE(OutsideTarget().isEmpty()) << OutsideTarget().join(",").toStdString();
  // A path is cut to its file name, which lands inside the folder.
  pair->host->engine->HandlePeerCommand(
      "111111111", FT_Cmd_ReceiveFile(false, "/etc/../../x/passwd", t, 1, kChunk, 10, true, false));
  ASSERT_EQ(pair->host->engine->RequestFiles().Count(), 1);
  EXPECT_EQ(pair->host->engine->RequestFiles().ToArray().front()->GetFileName(), t + "passwd");
}

TEST_F(CraftedInput, PacketsThatDoNotHoldAreDroppedAndNothingIsStored) {
  const QString id = Offer();
  auto rec = Record(id);
  ASSERT_TRUE(rec);
  // The valid packet from which the faulty ones are made, so that each case differs from an
  // acceptable packet in one respect.
  const QByteArray good = FT_MakeChunkHeader('H', id, 1, kChunk) + Pattern(kChunk);
  QByteArray badLength = good;
  badLength.chop(1);
  QByteArray hugeChunk = good;
  // Overwrites the nine digits of the chunk number and leaves the rest intact. The header still
  // holds, but the number lies far outside the five chunks of the file.
  hugeChunk.replace(33, 9, "999999999");
  struct Case {
    const char* name;
    QString from;
    QByteArray packet;
  };
  const Case cases[] = {
      {"another peer", "333333333", good},
      {"bad header", "111111111", QByteArray("garbage")},
      {"wrong length", "111111111", badLength},
      {"other caller type", "111111111", FT_MakeChunkHeader('C', id, 1, kChunk) + Pattern(kChunk)},
      {"unknown file", "111111111", FT_MakeChunkHeader('H', QString(32, 'A'), 1, kChunk) + Pattern(kChunk)},
  };
  for (const auto& c : cases) {
    // TChunkThread::Caller handles the packet within this call, so the record can be checked right
    // afterwards without waiting.
    pair->host->engine->HandleChunkPacket(c.from, c.packet, TChunkThread::Caller);
    EXPECT_EQ(rec->GetReceivedChunks(), 0) << c.name;
    // The very same record must still be there: a packet that does not hold, or comes from another
    // peer, may not end somebody's transfer.
    EXPECT_EQ(Record(id), rec) << c.name;
  }
  // A chunk number outside the file from the right peer ends the transfer.
  pair->host->engine->HandleChunkPacket("111111111", hugeChunk, TChunkThread::Caller);
  // Unlike the dropped packets above, this one comes from the right peer for a known file, so the
  // record ends and the sender is told once.
  EXPECT_FALSE(Record(id));
  EXPECT_EQ(pair->host->CountTexts("|VerFFailed|H|" + id), 1);
  EXPECT_TRUE(OutsideTarget().isEmpty());
}

TEST_F(CraftedInput, ChunksOfTheWrongShapeEndTheTransfer) {
  struct Case {
    const char* name;
    QByteArray payload;
  };
  const Case cases[] = {
      {"chunk length 0", QByteArray()},
      {"short chunk", Pattern(kChunk - 1)},
      {"long chunk", Pattern(kChunk + 1)},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A wrong chunk ends its transfer, so each case needs a new offer under its own name.
    const QString id = Offer(QStringLiteral("s%1.bin").arg(++n));
    pair->host->engine->HandleChunkPacket(
        "111111111", FT_MakeChunkHeader('H', id, 1, static_cast<int>(c.payload.size())) + c.payload,
        TChunkThread::Caller);
    EXPECT_FALSE(Record(id)) << c.name;
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("s%1.bin").arg(n))) << c.name;
  }
}

TEST_F(CraftedInput, CommandsAboutAnotherPeersFileAreRefused) {
  const QString id = Offer();
  auto rec = Record(id);
  const QString intruder = "333333333";
  for (const QString& cmd :
       {FT_Cmd_InfoFile(false, 'H', id, 5, "-1", 5 * kChunk, 0, false, 0, true, "", ""), FT_Cmd_FileError(false, 'H', id),
        FT_Cmd_StopTransferFile(false, id), FT_Cmd_Checkusum10OK('H', id, 1)}) {
    // True means that the command was recognised, not that it was carried out, so the record has
    // to be checked as well.
    EXPECT_TRUE(pair->host->engine->HandlePeerCommand(intruder, cmd)) << cmd.toStdString();
    EXPECT_EQ(Record(id), rec) << cmd.toStdString();
    // A stop from a stranger must not even set the flag that would end the file later.
    EXPECT_FALSE(rec->GetStopToTransferFile());
  }
  // Counts that do not fit the announced size end the file, from the right peer.
  const QString other = Offer("counts.bin");
  // 5000 bytes at 1000 each are 5 chunks, so a count of 99999 contradicts the size already
  // offered.
  pair->host->engine->HandlePeerCommand(
      "111111111", FT_Cmd_InfoFile(false, 'H', other, 99999, "-1", 5 * kChunk, 0, false, 0, true, "", ""));
  EXPECT_FALSE(Record(other));
}

}  // namespace

namespace {

// An offer in the pipe form is answered in the pipe form whatever its two flags, which go back
// as they came ("0" for true).
TEST_F(CraftedInput, AnOfferIsAskedForWithItsFlagsInEveryArrangement) {
  pair->Configure(false, false);
  pair->control->linkUp.store(false);
  const QString t = dir.path() + "/target/";
  int n = 0;
  for (const char* onFileTransfer : {"0", "1"}) {
    for (const char* onClipboard : {"0", "1"}) {
      const QString name = QStringLiteral("/x/f%1.bin").arg(++n);
      const QString flags = QString::fromLatin1(onFileTransfer) + "|" + onClipboard + "|";
      // The message is written out by hand, so the test fixes the wire form itself and does not
      // depend on the function that builds offers.
      pair->host->engine->HandlePeerCommand("111111111", "|ReceiveFile|" + name + "|" + t + "|1|1000|5000|" + flags);
      // The id is computed with the sender first and the host second, as the receiving engine must
      // do to arrive at the same value.
      const QString id = UT_MakeFileId(name, "111111111", "222222222", t, "PC");
      // The answer repeats name, folder, numbers and both flags, but not the size, and closes with
      // an empty field. Each name is used once, so exactly one match is expected.
      EXPECT_EQ(pair->host->CountTexts("|SendMeFile|H|" + name + "|" + id + "|" + t + "|1|1000|" + flags + "|"), 1)
          << flags.toStdString();
    }
  }
}

// The request names the folder as the host keeps it, closed by its separator, in every
// arrangement of the flags: a clipboard file (no folder made for it) as much as a file for the
// transfer window; with all seven fields as they are written and without the closing "|"; in
// both forms.
TEST_F(CraftedInput, AnOfferIsAskedForWithItsFolderClosedInEveryArrangement) {
  const QString open = dir.path() + "/target";
  // The folder exists beforehand, so the engine has no reason to create it or to announce that it
  // did.
  QDir().mkpath(open);
  struct Case {
    const char* name;
    QString folder;
    bool onFileTransfer, onClipboard;
    QString asked;
  };
  const Case cases[] = {
      {"file for the window", open, true, false, open + "/"},
      {"clipboard file", open, false, true, open + "/"},
      {"clipboard file for the window", open, true, true, open + "/"},
      {"dragged file", open, false, false, open + "/"},
      {"clipboard file, folder closed already", open + "/", false, true, open + "/"},
      {"clipboard file without a folder", "", false, true, "/"},
  };
  QStringList sent;
  std::mutex lock;
  pair->host->onText = [&](QString& t) {
    // The hook may run on an engine thread while the test reads the list, so both take the lock.
    std::lock_guard l(lock);
    sent << t;
    return true;
  };
  pair->control->linkUp.store(false);
  int n = 0;
  for (const bool json : {false, true}) {
    pair->Configure(false, json);
    for (const char* ending : {"|", ""}) {
      // The closing "|" exists only in the pipe form, so for JSON the second ending would repeat
      // the first.
      if (json && *ending == 0) continue;
      for (const auto& c : cases) {
        const QString name = QStringLiteral("/x/o%1.bin").arg(++n);
        QString offer = FT_Cmd_ReceiveFile(json, name, c.folder, 1, kChunk, 5000, c.onFileTransfer, c.onClipboard);
        if (!json && *ending == 0) offer.chop(1);
        const std::string what = std::string(c.name) + (json ? ", JSON" : *ending ? "" : ", no closing |");
        {
          // The lock is given up before the command is handled, because the hook takes the same
          // lock while the engine answers. Holding it across that call could block the answer for
          // good.
          std::lock_guard l(lock);
          sent.clear();
        }
        pair->host->engine->HandlePeerCommand("111111111", offer);
        std::lock_guard l(lock);
        std::vector<TFTMessage> asks;
        // Other messages may be sent along with the request, so the list is narrowed to
        // "SendMeFile" before exactly one is demanded.
        for (const QString& t : sent)
          if (auto m = TFTMessage::Parse(t); m && m->Command() == "SendMeFile") asks.push_back(*m);
        ASSERT_EQ(asks.size(), 1u) << what << ": " << sent.join(" ").toStdString();
        const TFTMessage& a = asks.front();
        EXPECT_EQ(a.IsJson(), json) << what;
        EXPECT_EQ(a.Text("Fname").toStdString(), name.toStdString()) << what;
        // The id is made from the folder as the offer wrote it, without the separator added, while
        // DestPath below carries the closed form. Mixing the two would give an id that the sender
        // does not know.
        EXPECT_EQ(a.Text("FileId").toStdString(),
                  UT_MakeFileId(name, "111111111", "222222222", c.folder, "PC").toStdString())
            << what;
        EXPECT_EQ(a.Text("DestPath").toStdString(), c.asked.toStdString()) << what;
        EXPECT_EQ(a.Flag("OnFileTransfer", true), c.onFileTransfer) << what;
        EXPECT_EQ(a.Flag("OnClipboard", false), c.onClipboard) << what;
        // The folder is there: nothing to announce.
        for (const QString& t : sent) EXPECT_FALSE(t.startsWith("|DCreated|")) << what << ": " << t.toStdString();
      }
    }
  }
}

// The chunks of a current peer: the header read on the caller's thread (one that does not hold
// refused there, once, in the session's log), then the chunk written in arrival order on the
// engine's chunk worker, which drops the chunk of a peer that has gone since.
class ChunkWorkerSession final : public TDesktopControlStub {
 public:
  // Notes who was asked for, in order. For "hold" it blocks until Release(), and the wait gives up
  // the lock so that other threads can still get in. Returning null means the peer is gone, so the
  // chunk is dropped.
  TPeerRef GetPeer(const QString& id) override {
    std::unique_lock l(lock);
    asked.push_back(id.toStdString());
    changed.notify_all();
    if (id == "hold") changed.wait(l, [&] { return released; });
    return nullptr;
  }
  // Marks error lines in the text, so that a test can compare wording and severity in one step.
  void WriteLog(const QString& Line, bool Error, bool) override {
    std::lock_guard l(lock);
    lines.push_back(Line.toStdString() + (Error ? " (error)" : ""));
  }
  // The flag is set under the lock, so a worker that is just about to wait cannot miss the
  // wake-up.
  void Release() {
    std::lock_guard l(lock);
    released = true;
    changed.notify_all();
  }
  // Takes the lock because the chunk worker may be adding to the list at the same time.
  std::size_t Asked() {
    std::lock_guard l(lock);
    return asked.size();
  }
  std::vector<std::string> asked, lines;
  std::condition_variable changed;
  bool released = false;
};

// Builds a valid packet for chunk 1 of a made-up file. Tests that need a faulty one cut it
// afterwards.
QByteArray ChunkOf(const QByteArray& Payload) {
  return FT_MakeChunkHeader('C', QString(32, 'A'), 1, static_cast<int>(Payload.size())) + Payload;
}

TEST(FileTransferChunks, CurrentPeersChunksAreReadOnceAndTakenInArrivalOrder) {
  auto dc = std::make_shared<ChunkWorkerSession>();
  auto engine = TQXTCFileTransfer::Create(false);
  engine->SetDesktopControl(dc);
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    const QString peer = QStringLiteral("p%1").arg(i);
    // With TChunkThread::ChunkWorker the call only reads the header and queues the chunk. The peer
    // is looked up later on the worker, which makes the order visible in `asked`.
    engine->HandleChunkPacket(peer, ChunkOf(QByteArray::number(i)), TChunkThread::ChunkWorker);
    expected.push_back(peer.toStdString());
    // Slipped in after the tenth chunk: the header announces one byte and none is left, hence
    // "0<>1" in the log. The chunks around it must keep their order.
    if (i == 9) engine->HandleChunkPacket("bad", ChunkOf("x").chopped(1), TChunkThread::ChunkWorker);
  }
  // The worker runs on its own, so the lists are compared only after it has asked for all 20
  // peers.
  ASSERT_TRUE(WaitFor([&] { return dc->Asked() == expected.size(); }));
  std::lock_guard l(dc->lock);
  EXPECT_EQ(dc->asked, expected);  // the malformed one never reached the worker
  EXPECT_EQ(dc->lines, std::vector<std::string>{"[ClientWebRTCReceiveDataByte]: " + QString(32, 'A').toStdString() +
                                                " wrong packet 0<>1 (error)"});
}

// The chunk in hand holds the engine's last reference: the engine, its queue and the queue's
// worker end on that worker; what was queued behind it is dropped.
TEST(FileTransferChunks, TheEngineReleasedOnItsChunkWorker) {
  // The last reference is dropped while another thread is at work, so the round is repeated to
  // meet different timings.
  for (int round = 0; round < 20; ++round) {
    auto dc = std::make_shared<ChunkWorkerSession>();
    auto engine = TQXTCFileTransfer::Create(false);
    engine->SetDesktopControl(dc);
    // Keeps the worker inside GetPeer(), so the next chunk stays queued behind it.
    engine->HandleChunkPacket("hold", ChunkOf("1"), TChunkThread::ChunkWorker);
    engine->HandleChunkPacket("never", ChunkOf("2"), TChunkThread::ChunkWorker);
    // The test may give up its reference only when the worker really is inside the first chunk.
    // Otherwise the engine could end on the test's thread.
    ASSERT_TRUE(WaitFor([&] { return dc->Asked() == 1; })) << "round " << round;
    const std::weak_ptr<TQXTCFileTransfer> weak = engine;
    // From here on only the chunk in hand keeps the engine alive, and its end can be watched
    // through the weak reference alone.
    engine.reset();
    dc->Release();
    ASSERT_TRUE(WaitFor([&] { return weak.expired(); })) << "round " << round;
    std::lock_guard l(dc->lock);
    // "never" was still queued when the engine ended, so its peer must not have been looked up.
    EXPECT_EQ(dc->asked, std::vector<std::string>{"hold"}) << "round " << round;
  }
}

}  // namespace
