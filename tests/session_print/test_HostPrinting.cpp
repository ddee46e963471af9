// The printing part alone, on a recording session context: the controller's list is bounded
// per host, a chunk is taken only for a file its sender announced, a pull ends when its host
// goes, and the host answers a chunk request with that chunk's exact bytes.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

#include "FakeSessionContext.h"
#include "QXTCClass.h"
#include "QXTCHostPrinting.h"
#include "RTCTPeerClass.h"
#include "EventPump.h"

namespace {

using session_test::FakeSessionContext;

constexpr int kChunk = TTFileToPrint::kPrintChunkSize;

// Time stands still unless a test moves it: a pull waits for its chunk until the chunk comes.
class StillClock final : public corvane::platform::Clock {
 public:
  // Atomic because the test thread moves the time while a pull may be reading it from another
  // thread.
  std::int64_t steadyMs() override { return now.load(); }
  std::int64_t utcMs() override { return now.load(); }
  // Sleeps a real millisecond whatever was asked and leaves `now` alone, so a waiting loop yields
  // the processor without bringing its own timeout nearer.
  void sleepMs(int) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
  std::atomic<std::int64_t> now{0};
};

bool WaitFor(const std::function<bool()>& Condition) { return corvane::test::pumpUntil(Condition, 20000); }

// Pads the number to 17 digits, so idOf(9) is "p" followed by sixteen zeros and a 9. The refusal
// test spells that id out in an expected log line, so both must change together.
QString idOf(int i) { return QStringLiteral("p%1").arg(i, 17, 10, QLatin1Char('0')); }

// The bar at each end yields an empty piece: "|AFTP|" becomes "", "AFTP", "", which puts the word
// at index 1.
QStringList pieces(const QString& Text) { return Text.split(QLatin1Char('|')); }

struct TEvent {
  QString peer, id;
  TFileToPrintStatus status;
  int number = 0;  // the progress sent, or the bytes of a file received
};

// One printing part plays both ends. The type of the peers a test adds decides whether it acts as
// controller, pulling files from a host, or as host, serving a controller's requests.
class HostPrinting : public ::testing::Test {
 protected:
  static constexpr int kBound = 3;

  void SetUp() override {
    TQXTCHostPrinting::TEvents events;
    events.Owner = [this] { return std::weak_ptr<const void>(owner); };
    events.Stopping = [this] { return stopping.load(); };
    events.Receive = [this](const QString& peer, const QString& id, const QString&, TFileToPrintStatus s,
                            const QByteArray& data) {
      // The events share the context's lock with the tests, which must hold it while reading
      // `received` or `sending`.
      std::lock_guard l(ctx.Lock);
      received.push_back({peer, id, s, int(data.size())});
    };
    events.Sending = [this](const QString& peer, const QString& id, TFileToPrintStatus s, int progress, int, int) {
      std::lock_guard l(ctx.Lock);
      sending.push_back({peer, id, s, progress});
    };
    part = std::make_unique<TQXTCHostPrinting>(ctx, controls, mainThread, clock, kBound, std::move(events));
  }
  void TearDown() override {
    // Raised before Join: with the clock standing still, a pull left waiting for a chunk has no
    // timeout to end it.
    stopping.store(true);
    part->Join();
  }

  TPeerRef addPeer(const QString& id, TPeerType type) {
    auto peer = TPeer::Create(nullptr, id, 0, QStringLiteral("PC"), type);
    peer->SetShareFiles(true);
    std::lock_guard l(ctx.Lock);
    ctx.Peers.insert(id, peer);
    return peer;
  }
  // The peer must have been added first. A refused word still counts as handled, so this passes
  // for refusals too, and tests look for those in the log.
  void say(const QString& from, const QString& text) {
    TQXTCWordSender sender;
    sender.Id = from;
    EXPECT_TRUE(part->HandlePrintWord(ctx.GetPeer(from), sender, pieces(text))) << text.toStdString();
  }
  // Searches everything sent since the test began and wants the exact text, so an expected message
  // must differ from earlier ones, as the chunk number makes it do.
  bool wasSent(const QString& peer, const QString& text) {
    for (const auto& s : ctx.SentCopy())
      if (s.Peer == peer && s.Type == TPackType::PkT_TXT && s.Text == text) return true;
    return false;
  }
  int logged(const QString& line) {
    int n = 0;
    for (const auto& l : ctx.LogCopy()) n += l.contains(line) ? 1 : 0;
    return n;
  }
  // A chunk with its checksum, handed in off the main thread as the transport does: handled
  // when this returns.
  void deliver(const TPeerRef& from, const QString& id, int n, const QByteArray& data) {
    // The sum matches the data, so when a chunk is refused its checksum is not the reason.
    const QString sum = TTFileToPrint::GetBufferChecksum(data);
    std::thread([&] { part->ClientWebRTCReceiveFileToPrint(from, id, n, 0, int(data.size()), sum, data); }).join();
  }

  FakeSessionContext ctx;
  TControls controls;
  TMainThreadCaller mainThread;
  std::shared_ptr<StillClock> clock = std::make_shared<StillClock>();
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  std::atomic<bool> stopping{false};
  std::vector<TEvent> received, sending;
  // Declared last and so destroyed first, while the context, controls and caller it was built on
  // still exist.
  std::unique_ptr<TQXTCHostPrinting> part;
};

TEST_F(HostPrinting, TheControllerKeepsABoundedNumberOfFilesPerHost) {
  addPeer("H", TPeerType::TPType_Host);
  addPeer("K", TPeerType::TPType_Host);
  // Six announcements against a bound of three: files 0 to 2 are listed, 3 to 5 are refused.
  for (int i = 0; i < kBound + 3; ++i) say("H", "|CRMFTP|" + idOf(i) + "|10|1|");
  EXPECT_EQ(part->FilesToPrintCount(), kBound);
  EXPECT_TRUE(part->GetFileToPrint(idOf(kBound - 1)));
  EXPECT_FALSE(part->GetFileToPrint(idOf(kBound)));
  EXPECT_EQ(logged("refused CRMFTP from H: too many print files"), 1) << "said once when the bound is reached";
  // Another host is not held back by it, and one id is listed once.
  say("K", "|CRMFTP|" + idOf(100) + "|10|1|");
  // File 0 is already listed for H, so an id is unique across hosts; the count is 3 + 1, not 3 +
  // 2.
  say("K", "|CRMFTP|" + idOf(0) + "|10|1|");
  EXPECT_EQ(part->FilesToPrintCount(), kBound + 1);
  EXPECT_EQ(logged("refused CRMFTP from K: already listed"), 1);
  // The first file is pulled, the others wait their turn.
  ASSERT_TRUE(WaitFor([&] { return wasSent("H", "|CSMFTP|" + idOf(0) + "|1|"); }));
  {
    std::lock_guard l(ctx.Lock);
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0].status, TFileToPrintStatus::Sending);
    EXPECT_EQ(received[1].status, TFileToPrintStatus::Queded);
  }
  // The host's withdrawal frees its place: its files go, the other host's stays.
  say("H", "|AFTP|");
  EXPECT_EQ(part->FilesToPrintCount(), 1);
  EXPECT_TRUE(part->GetFileToPrint(idOf(100)));
  say("H", "|CRMFTP|" + idOf(50) + "|10|1|");
  EXPECT_TRUE(part->GetFileToPrint(idOf(50)));
}

TEST_F(HostPrinting, AChunkIsTakenOnlyForAFileItsSenderAnnounced) {
  const auto h = addPeer("H", TPeerType::TPType_Host);
  const auto k = addPeer("K", TPeerType::TPType_Host);
  const auto c = addPeer("C", TPeerType::TPType_Control);
  // Seven bytes over one chunk makes the file two chunks long, matching the 2 announced below.
  const QByteArray data(kChunk + 7, 'd');
  const QByteArray first = data.left(kChunk);
  say("H", "|CRMFTP|" + idOf(1) + "|" + QString::number(data.size()) + "|2|");
  // Wait for the request, so that the refused chunks below arrive while the pull is really waiting
  // for chunk 1.
  ASSERT_TRUE(WaitFor([&] { return wasSent("H", "|CSMFTP|" + idOf(1) + "|1|"); }));

  const struct {
    TPeerRef from;
    QString id;
    // Each row breaks one rule: an unlisted id, a malformed id, a host that did not announce the
    // file, and a controller, which may not send chunks.
    const char* line;
  } refused[] = {
      {h, idOf(9), "[ClientWebRTCReceiveFileToPrint]  p00000000000000009 not found"},
      {h, QStringLiteral("../../etc/passwd"), "refused print chunk from H: bad id"},
      {k, idOf(1), "refused print chunk from K: not announced by it"},
      {c, idOf(1), "refused print chunk from C: wrong direction"},
  };
  for (const auto& r : refused) {
    deliver(r.from, r.id, 1, first);
    EXPECT_EQ(logged(QString::fromLatin1(r.line)), 1) << r.line;
  }
  // None of the four moved the pull: nothing was stored and chunk 2 was not requested.
  EXPECT_EQ(part->GetFileToPrint(idOf(1))->GetPosition(), 0);
  EXPECT_FALSE(wasSent("H", "|CSMFTP|" + idOf(1) + "|2|"));

  // The announcing host's chunk moves the pull on; the whole file is handed on at the end.
  deliver(h, idOf(1), 1, first);
  ASSERT_TRUE(WaitFor([&] { return wasSent("H", "|CSMFTP|" + idOf(1) + "|2|"); }));
  deliver(h, idOf(1), 2, data.mid(kChunk));
  ASSERT_TRUE(WaitFor([&] { return wasSent("H", "|ERFTP|" + idOf(1) + "|O|"); }));
  ASSERT_TRUE(WaitFor([&] { return part->FilesToPrintCount() == 0; }));
  // Taken after the last wait, since the Receive event needs this lock to record the completed
  // file.
  std::lock_guard l(ctx.Lock);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().status, TFileToPrintStatus::Complete);
  EXPECT_EQ(received.back().number, data.size()) << "the whole file's bytes";
}

TEST_F(HostPrinting, APullEndsWhenItsHostGoesAndTheNextAnnouncementStartsAnother) {
  TPeerRef h = addPeer("H", TPeerType::TPType_Host);
  // One byte over a chunk, so a pull that wrongly carried on would have to ask for chunk 2.
  say("H", "|CRMFTP|" + idOf(1) + "|" + QString::number(kChunk + 1) + "|2|");
  ASSERT_TRUE(WaitFor([&] { return wasSent("H", "|CSMFTP|" + idOf(1) + "|1|"); }));
  // The host goes while its chunk is on the way; the chunk still arrives.
  {
    std::lock_guard l(ctx.Lock);
    ctx.Peers.remove("H");
  }
  // Drops the test's own reference as well. The late chunk then comes from a separate object with
  // the same id that is not in the peer list.
  h.reset();
  const auto twin = TPeer::Create(nullptr, "H", 0, QStringLiteral("PC"), TPeerType::TPType_Host);
  deliver(twin, idOf(1), 1, QByteArray(kChunk, 'x'));
  ASSERT_TRUE(WaitFor([&] { return part->FilesToPrintCount() == 0; }));
  EXPECT_FALSE(wasSent("H", "|CSMFTP|" + idOf(1) + "|2|")) << "nothing more is asked of a host that has gone";
  // A pull has ended for good: the next file starts one of its own.
  addPeer("K", TPeerType::TPType_Host);
  say("K", "|CRMFTP|" + idOf(2) + "|10|1|");
  EXPECT_TRUE(WaitFor([&] { return wasSent("K", "|CSMFTP|" + idOf(2) + "|1|"); }));
}

TEST_F(HostPrinting, AStalledChunkEndsThePullWithAnError) {
  addPeer("H", TPeerType::TPType_Host);
  say("H", "|CRMFTP|" + idOf(1) + "|10|1|");
  ASSERT_TRUE(WaitFor([&] { return wasSent("H", "|CSMFTP|" + idOf(1) + "|1|"); }));
  // Moved only once the request is out: the wait began at 0 and now looks 1501 ms old. Moved
  // earlier, the wait could begin at 1501 and never run out.
  clock->now.store(1501);
  ASSERT_TRUE(WaitFor([&] { return wasSent("H", "|ERFTP|" + idOf(1) + "|E|"); }));
  // Checked without waiting, so the log line has to be written before the ERFTP message goes out.
  EXPECT_EQ(logged(QStringLiteral("time to receive chunk [1] exceded")), 1);
  EXPECT_TRUE(WaitFor([&] { return part->FilesToPrintCount() == 0; }));
}

TEST_F(HostPrinting, TheHostAnswersARequestWithThatChunksExactBytes) {
  addPeer("C", TPeerType::TPType_Control);
  addPeer("D", TPeerType::TPType_Control);
  for (const char* id : {"C", "D"})
    controls.AddOrReplace(std::make_shared<TControlPC>(id, "", "", "", "", "", "", "PC", 40800001));
  QTemporaryDir dir;
  const QString path = dir.filePath("job.pdf");
  QByteArray data(2 * kChunk + 10, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern, so byte 0 is 0 but
  // byte 256 is 1, and different chunks get different contents.
  for (int i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);
  {
    // The inner scope closes the file, which flushes it to disk before the part reads it.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  EXPECT_FALSE(part->SendFileToControlPrinter("U", path)) << "not a controller";
  ASSERT_TRUE(part->SendFileToControlPrinter("C", path));
  QString id;
  // The part picks the id itself, so it is read from the announcement: in "|CRMFTP|id|size|3|"
  // field 0 is empty and field 2 is the id.
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& s : ctx.SentCopy())
      if (s.Peer == "C" && s.Text.startsWith("|CRMFTP|")) id = s.Text.section('|', 2, 2);
    return !id.isEmpty();
  }));
  EXPECT_TRUE(wasSent("C", "|CRMFTP|" + id + "|" + QString::number(data.size()) + "|3|"));

  // Two requests that must yield no data, one from a controller not offered the file and one past
  // the last of three chunks, come before the valid one.
  say("D", "|CSMFTP|" + id + "|2|");
  say("C", "|CSMFTP|" + id + "|4|");
  say("C", "|CSMFTP|" + id + "|2|");
  const QByteArray second = data.mid(kChunk, kChunk);
  // The id, then 002 for the chunk and 003 for the chunk count at the front of the digits, the raw
  // bytes, and an upper-case MD5 of this chunk alone.
  const QByteArray expected = id.toUtf8() + "002003102400" + second +
                              QCryptographicHash::hash(second, QCryptographicHash::Md5).toHex().toUpper();
  std::vector<std::pair<QString, QByteArray>> chunks;
  for (const auto& s : ctx.SentCopy())
    if (s.Type == TPackType::PkT_FileToPrintChunk) chunks.emplace_back(s.Peer, s.Data);
  const std::vector<std::pair<QString, QByteArray>> one{{QStringLiteral("C"), expected}};
  EXPECT_EQ(chunks, one) << "one chunk, to C only";
  EXPECT_EQ(logged("refused CSMFTP from D: not offered to it"), 1);
  EXPECT_EQ(logged("send chunk 4 / 3 ERR: READ FILE"), 1);
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard l(ctx.Lock);
    return !sending.empty() && sending.back().status == TFileToPrintStatus::Sending;
  }));

  // The job ends with the controller's word: the file goes.
  say("C", "|ERFTP|" + id + "|O|");
  // The controller's "O" removes the job from disk as well as from the list, both before say
  // returns.
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_EQ(part->FilesToPrintCount(), 0);
}

}  // namespace
