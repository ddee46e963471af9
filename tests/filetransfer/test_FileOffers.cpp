// A peer answering an offer ("SendMeFile" with caller "H") gets only the file offered to it,
// and only while that offer is open: it ends with its transfer, its error, its stop and its peer.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "LoopbackPair.h"
#include "QXTCFileTransferMessages.h"
#include "QXTCUtils.h"

using corvane::test::TLoopbackPair;
using corvane::test::WaitFor;

namespace {

// Each source file holds 3 * kChunk = 3000 bytes, so an offer with chunk length 1000 stands for
// three chunks.
constexpr int kChunk = 1000;
const QString kHost = QStringLiteral("222222222");
const QString kControl = QStringLiteral("111111111");
const QString kStranger = QStringLiteral("333333333");

class FileOffers : public ::testing::Test {
 protected:
  // Each test gets a fresh pair and folder. The three sources are written before any offer because
  // an offer whose file is missing is not served. The log is switched on because one test reads it
  // back.
  void SetUp() override {
    FT_ChunkSize.store(kChunk);
    pair = std::make_unique<TLoopbackPair>();
    pair->Configure(false, false);
    // The controller's messages are only recorded: the test plays the host.
    pair->control->onText = [](QString&) { return false; };
    engine().SetTempPath(dir.path() + "/temp");
    engine().SetLogPath(dir.path() + "/");
    engine().SetLogActive(true);
    src = dir.path() + "/src/";
    ASSERT_TRUE(QDir().mkpath(src));
    for (const char* name : {"offered.bin", "other.bin", "second.bin"}) {
      QFile f(src + name);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(3 * kChunk, 'x'));
    }
  }
  // Drops the pair while the temporary folder still exists, since `dir` goes only with the fixture
  // itself.
  void TearDown() override { pair.reset(); }

  TQXTCFileTransfer& engine() { return *pair->control->engine; }
  // Builds the id from the same path, peers, folder and device as the engine does for an offer
  // made by Offer(). A change to kDest or "PC" on one side alone would turn every served case into
  // a refusal.
  static QString IdOf(const QString& path) { return UT_MakeFileId(path, kHost, kControl, kDest, "PC"); }
  void Offer(const QString& path) { engine().SendFile(kHost, path, kDest, 3 * kChunk, 1, true, false); }
  // The host's answer to an offer; true when the file was served (described to the asker).
  bool Ask(const QString& from, const QString& path, const QString& id) {
    // The recorded texts pile up over the cases of a test, so only a rise above this count shows
    // that this very request was answered.
    const int before = pair->control->CountTexts("|InfoFile|");
    engine().HandlePeerCommand(from, FT_Cmd_SendMeFile(false, 'H', path, id, kDest, 1, kChunk, true, false, ""));
    const bool described = pair->control->CountTexts("|InfoFile|") > before;
    const auto rec = engine().FilesInQueue().TryGet(id);
    // Cross-checks the answer against the registry: a served request leaves a record under this id
    // that belongs to the asker, and a refused one leaves none for it. EXPECT lets the caller
    // still get its result.
    EXPECT_EQ(described, rec && rec->GetIdPeer() == from) << path.toStdString();
    return described;
  }
  // Joins the log files lying directly in the folder, in whatever order the iterator gives them,
  // so callers should look for single phrases and not for an order of lines.
  QString Log() {
    QString all;
    QDirIterator it(dir.path(), {"QXTC_FileTr*"}, QDir::Files);
    while (it.hasNext()) {
      QFile f(it.next());
      if (f.open(QIODevice::ReadOnly)) all += QString::fromUtf8(f.readAll());
    }
    return all;
  }

  static inline const QString kDest = QStringLiteral("/in/");
  QTemporaryDir dir;
  QString src;
  std::unique_ptr<TLoopbackPair> pair;
};

// Each round offers the same file, runs the case's preparation, sends one request and then checks
// whether the original offer is still open, whatever file, id or peer the request named.
TEST_F(FileOffers, OnlyTheOpenOfferOfTheSamePeerIsServed) {
  const QString offered = src + "offered.bin", other = src + "other.bin";
  // `served` and `open` are independent: a request for the wrong file is refused but leaves the
  // offer open (false, true), while an ended transfer closes it (false, false).
  struct Case {
    const char* name;
    std::function<void()> before;  // after the offer of "offered.bin"
    QString from, path, id;
    bool served;
    bool open;  // the offer is still open after the answer
  };
  // An ASSERT inside one of these lambdas returns from the lambda only. The loop then still sends
  // its request, so one failed preparation can show up as two failures.
  const Case cases[] = {
      {"the offered file", [] {}, kHost, offered, IdOf(offered), true, true},
      {"a file not offered", [] {}, kHost, other, IdOf(other), false, true},
      {"the offered id with another path", [] {}, kHost, other, IdOf(offered), false, true},
      {"the offered path with another id", [] {}, kHost, offered, IdOf(other), false, true},
      {"a path outside the offer", [] {}, kHost, "/etc/passwd", IdOf("/etc/passwd"), false, true},
      {"another peer", [] {}, kStranger, offered, IdOf(offered), false, true},
      {"after the transfer ended",
       [&] {
         // The request is served first so that there is a running transfer for the completion to
         // end. The same holds for the failed and the stopped case.
         ASSERT_TRUE(Ask(kHost, offered, IdOf(offered)));
         engine().HandlePeerCommand(kHost, FT_Cmd_FileComplete(false, 'H', IdOf(offered), false));
         ASSERT_FALSE(engine().FilesInQueue().TryGet(IdOf(offered)));
       },
       kHost, offered, IdOf(offered), false, false},
      {"after the host could not take it",
       [&] { engine().HandlePeerCommand(kHost, FT_Cmd_FileLocked(false, IdOf(offered), true, 3 * kChunk)); }, kHost,
       offered, IdOf(offered), false, false},
      {"after the transfer failed",
       [&] {
         ASSERT_TRUE(Ask(kHost, offered, IdOf(offered)));
         engine().HandlePeerCommand(kHost, FT_Cmd_VerFFailed(false, 'H', IdOf(offered), false, offered, 3 * kChunk,
                                                             'S', true, false));
         ASSERT_FALSE(engine().FilesInQueue().TryGet(IdOf(offered)));
       },
       kHost, offered, IdOf(offered), false, false},
      {"after the transfer was stopped",
       [&] {
         ASSERT_TRUE(Ask(kHost, offered, IdOf(offered)));
         engine().StopTransferFile(IdOf(offered), 'Q', 'H');
         // The stop may take effect after the call returns, so the request is sent only once the
         // record has left the queue.
         ASSERT_TRUE(WaitFor([&] { return !engine().FilesInQueue().TryGet(IdOf(offered)); }));
       },
       kHost, offered, IdOf(offered), false, false},
      {"after the file went", [&] { QFile::remove(offered); }, kHost, offered, IdOf(offered), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case may delete the source. Writing the same 3000 bytes again keeps the rounds independent
    // of their order in the table.
    if (!QFile::exists(offered)) {
      QFile f(offered);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(3 * kChunk, 'x'));
    }
    Offer(offered);
    c.before();
    EXPECT_EQ(Ask(c.from, c.path, c.id), c.served);
    EXPECT_EQ(engine().IsOffered(kHost, IdOf(offered), offered), c.open);
    // Only a served case leaves a transfer running. It is stopped and waited for, so that the next
    // round starts with no record and no offer. A refused case may leave its offer open, and the
    // next round simply offers the same path and id again.
    if (c.served) {
      engine().StopTransferFile(IdOf(offered), 'Q', 'H');
      ASSERT_TRUE(WaitFor([&] { return engine().FilesInQueue().Count() == 0 && engine().OpenOffers() == 0; }));
    }
  }
  // A refusal names the peer and the word, never the file.
  const QString log = Log();
  EXPECT_TRUE(log.contains("refused SendMeFile from 333333333: not offered to this peer")) << log.toStdString();
  EXPECT_FALSE(log.contains("passwd"));
}

TEST_F(FileOffers, OffersEndWithTheirPeerAndStayBounded) {
  const QString offered = src + "offered.bin";
  Offer(offered);
  Offer(src + "second.bin");
  ASSERT_EQ(engine().OpenOffers(), 2);
  // No message is sent here: the offers must vanish because the engine itself notices that the
  // peer is absent.
  pair->control->peerPresent.store(false);  // the host has gone
  ASSERT_TRUE(WaitFor([&] { return engine().OpenOffers() == 0; }));
  pair->control->peerPresent.store(true);
  EXPECT_FALSE(Ask(kHost, offered, IdOf(offered)));

  // The oldest offers of a peer give way to new ones.
  for (int i = 0; i < kMaxOffersPerPeer + 5; ++i) Offer(src + QStringLiteral("f%1.bin").arg(i));
  // kMaxOffersPerPeer + 5 offers push out the five oldest, f0 to f4, so f5 is the oldest one left.
  // These files were never created, and their offers count all the same.
  EXPECT_EQ(engine().OpenOffers(), kMaxOffersPerPeer);
  EXPECT_FALSE(engine().IsOffered(kHost, IdOf(src + "f0.bin"), src + "f0.bin"));
  EXPECT_TRUE(engine().IsOffered(kHost, IdOf(src + "f5.bin"), src + "f5.bin"));
  // An offer that never left is no offer.
  pair->control->linkUp.store(false);
  // With the link down the offer cannot be sent, and the engine must not remember it as open.
  Offer(offered);
  EXPECT_FALSE(engine().IsOffered(kHost, IdOf(offered), offered));
}

TEST_F(FileOffers, FilesSentToTheHostStillArriveWhole) {
  // Both engines for real: the host answers the offer and the file arrives.
  pair->control->onText = nullptr;
  pair->host->engine->SetTempPath(dir.path() + "/host-temp");
  const QString dest = dir.path() + "/dst";
  engine().PrepareToTransferLocalFiles({src + "offered.bin", src + "other.bin"}, kHost, dest, "PC", "PC", true, false,
                                       1);
  // Existence alone could be seen before the engines have finished their bookkeeping, so the size
  // and the offer count are read only when both sides are idle as well.
  ASSERT_TRUE(WaitFor([&] {
    return QFile::exists(dest + "/offered.bin") && QFile::exists(dest + "/other.bin") && pair->control->Idle() &&
           pair->host->Idle();
  }));
  EXPECT_EQ(QFile(dest + "/other.bin").size(), 3 * kChunk);
  EXPECT_EQ(engine().OpenOffers(), 0);
}

}  // namespace
