// Remote printing on the component over the in-process fake engine library, with the real
// clock: the host serves a print file only to the controller it offered it to, within the
// rights; the controller pulls announced files chunk by chunk and ends a pull whose chunk fails.

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "ComponentFixture.h"
#include "QXTCClass.h"

namespace {

using session_test::Values;
using session_test::WaitFor;

constexpr int kChunk = TTFileToPrint::kPrintChunkSize;
const QString kId = QStringLiteral("q20261213010203456");

QByteArray bytesOf(int n, quint32 seed = 7) {
  QByteArray b(n, '\0');
  QRandomGenerator gen(seed);
  for (int i = 0; i < n; ++i) b[i] = static_cast<char>(gen.bounded(256));
  return b;
}

QByteArray md5Upper(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex().toUpper(); }

// The packet of one chunk as the host builds it.
QByteArray chunkPacket(const QString& id, int n, int count, const QByteArray& data, const QByteArray& sum) {
  return id.toUtf8() + QByteArray::number(n).rightJustified(3, '0') + QByteArray::number(count).rightJustified(3, '0') +
         QByteArray::number(data.size()).rightJustified(6, '0') + data + sum;
}

struct Received {
  QString peer, id;
  TFileToPrintStatus status;
  QByteArray data;
};

class Printing : public session_test::DesktopControl {
 protected:
  void SetUp() override {
    DesktopControl::SetUp();
    // The waits for chunks run on the real clock.
    dc = TQXTCDesktopControl::Create();
    dc->SetClientWebRTC(client);
    dc->SetLogPath(logDir.path() + "/");
    dc->SetDebugOn(true);
    dc->SetLogActive(true);
    dc->OnReceiveFileToPrint.Set([this](const QString& peer, const QString& id, const QString&,
                                        TFileToPrintStatus status, const QByteArray& data) {
      std::lock_guard l(lock);
      received.push_back({peer, id, status, data});
    });
    dc->OnSendingfileToPrint.Set([this](const QString&, const QString&, TFileToPrintStatus status, int p, int t, int s) {
      std::lock_guard l(lock);
      sending.push_back({static_cast<int>(status), p, t, s});
    });
  }
  TPeerRef peer(const QString& id, bool isControl, bool shareFiles = true) {
    TPeerValues v = Values();
    v.ShareFiles = shareFiles;
    return addPeerOffMain(id, isControl, v);
  }
  // Messages sent to one peer with the given tag ('0' texts, '8' print chunks), tag removed.
  std::vector<QByteArray> sentTo(const TPeerRef& p, char tag) {
    std::vector<QByteArray> out;
    for (const auto& s : fake_engine::SentMessages())
      if (s.channel == p->DataChannel() && !s.bytes.empty() && s.bytes[0] == tag)
        out.push_back(QByteArray::fromStdString(s.bytes.substr(1)));
    return out;
  }
  bool wasSent(const TPeerRef& p, char tag, const QByteArray& bytes) {
    const auto all = sentTo(p, tag);
    return std::find(all.begin(), all.end(), bytes) != all.end();
  }
  bool waitSent(const TPeerRef& p, char tag, const QByteArray& bytes) {
    return WaitFor([&] { return wasSent(p, tag, bytes); });
  }
  // Handled on a thread of its own, so the word has been dispatched when this returns.
  void say(const TPeerRef& p, const QString& text) {
    std::thread([&] { dc->ClientWebRTCReceiveData(p, text); }).join();
  }
  void deliverChunk(const TPeerRef& p, const QByteArray& packet) {
    fake_engine::Deliver(p->DataChannel(), "8" + packet.toStdString());
  }
  QString log() {
    const QString mark = QStringLiteral("[T] mark %1").arg(++marks);
    dc->WriteLog(mark, true, true);
    const QString file = logDir.path() + "/QXTC_DControl_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
    QString text;
    EXPECT_TRUE(WaitFor([&] {
      QFile f(file);
      if (!f.open(QIODevice::ReadOnly)) return false;
      text = QString::fromUtf8(f.readAll());
      return text.contains(mark);
    }));
    return text;
  }
  QString printFile(const QByteArray& data) {
    const QString path = files.filePath(QStringLiteral("job%1.pdf").arg(++jobs));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return path;
  }
  // Offers a file to the controller and returns the id it announced.
  QString offer(const TPeerRef& control, const QString& path, std::int64_t size, int chunks) {
    const auto before = sentTo(control, '0').size();
    EXPECT_TRUE(dc->SendFileToControlPrinter(control->GetIdPeer(), path));
    QString id;
    EXPECT_TRUE(WaitFor([&] {
      const auto all = sentTo(control, '0');
      for (std::size_t i = before; i < all.size(); ++i)
        if (all[i].startsWith("|CRMFTP|")) id = QString::fromUtf8(all[i]).section('|', 2, 2);
      return !id.isEmpty();
    }));
    EXPECT_TRUE(wasSent(control, '0', "|CRMFTP|" + id.toUtf8() + "|" + QByteArray::number(size) + "|" +
                                          QByteArray::number(chunks) + "|"));
    return id;
  }
  std::vector<Received> takeReceived() {
    std::lock_guard l(lock);
    return std::exchange(received, {});
  }

  QTemporaryDir logDir, files;
  int marks = 0, jobs = 0;
  std::vector<Received> received;
  std::vector<std::array<int, 4>> sending;
};

TEST_F(Printing, TheHostServesAFileOnlyToTheControllerItWasOfferedTo) {
  const auto c = peer("C", true), d = peer("D", true), n = peer("N", true, false);
  ASSERT_TRUE(c && d && n);
  const QByteArray data = bytesOf(2 * kChunk + 45200);
  const QString path = printFile(data);
  EXPECT_FALSE(dc->SendFileToControlPrinter("U", path)) << "not a controller of this host";
  EXPECT_FALSE(dc->SendFileToControlPrinter("C", files.filePath("missing.pdf")));
  EXPECT_FALSE(dc->SendFileToControlPrinter("N", path)) << "a controller without file sharing";
  const QString id = offer(c, path, data.size(), 3);
  ASSERT_TRUE(TTFileToPrint::IsValidId(id));

  // Another controller, one without file sharing and chunks outside the file get nothing.
  say(d, "|CSMFTP|" + id + "|1|");
  say(n, "|CSMFTP|" + id + "|1|");
  say(c, "|CSMFTP|" + id + "|0|");
  say(c, "|CSMFTP|" + id + "|4|");
  say(c, "|CSMFTP|" + id + "|x|");
  say(c, "|CSMFTP|../x|1|");
  say(c, "|ERFTP|../x|E|");
  // The one it was offered to gets each chunk it asks for, in the packet's exact form.
  say(c, "|CSMFTP|" + id + "|2|");
  say(c, "|CSMFTP|" + id + "|3|");
  const QByteArray second = data.mid(kChunk, kChunk), last = data.mid(2 * kChunk);
  ASSERT_TRUE(waitSent(c, '8', chunkPacket(id, 3, 3, last, md5Upper(last))));
  EXPECT_EQ(sentTo(c, '8'), (std::vector<QByteArray>{chunkPacket(id, 2, 3, second, md5Upper(second)),
                                                     chunkPacket(id, 3, 3, last, md5Upper(last))}));
  EXPECT_TRUE(chunkPacket(id, 3, 3, last, md5Upper(last)).mid(18, 12) == "003003045200");
  EXPECT_TRUE(sentTo(d, '8').empty());
  EXPECT_TRUE(sentTo(n, '8').empty());

  // Only that controller ends the job; the job's file then goes.
  say(d, "|ERFTP|" + id + "|O|");
  say(n, "|ERFTP|" + id + "|O|");
  QString text = log();
  EXPECT_TRUE(text.contains("refused ERFTP from D (not offered to it)"));
  EXPECT_TRUE(text.contains("refused ERFTP from N (no file sharing)"));
  EXPECT_TRUE(text.contains("refused CSMFTP from N (no file sharing)"));
  EXPECT_TRUE(text.contains("refused CSMFTP from C (bad id)"));
  EXPECT_TRUE(text.contains("refused ERFTP from C (bad id)"));
  EXPECT_FALSE(text.contains("../x"));
  EXPECT_TRUE(text.contains("refused CSMFTP from D (not offered to it)"));
  EXPECT_TRUE(QFileInfo::exists(path));
  EXPECT_EQ(dc->FilesToPrintCount(), 1);
  say(c, "|ERFTP|" + id + "|E|");
  EXPECT_TRUE(WaitFor([&] { return !QFileInfo::exists(path) && dc->FilesToPrintCount() == 0; }));
  text = log();
  EXPECT_TRUE(text.contains("[ClientWebRTCReceiveData]: Error " + id));
  EXPECT_TRUE(text.contains("[ClientWebRTCReceiveData]: GV_ListFileToPrint void"));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard l(lock);
    return !sending.empty() && sending.back() == std::array<int, 4>{4, 0, 0, 0};
  }));
}

TEST_F(Printing, StoppingWithdrawsTheOffersAndRefusesFurtherRequests) {
  const auto c = peer("C", true);
  ASSERT_TRUE(c);
  const QByteArray data = bytesOf(1000);
  const QString path = printFile(data);
  const QString id = offer(c, path, data.size(), 1);
  dc->StopSendFileToControlPrinter();
  EXPECT_TRUE(dc->SendFileControlPrinterStopped());
  EXPECT_TRUE(wasSent(c, '0', "|AFTP|"));
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_EQ(dc->FilesToPrintCount(), 0);
  const QString another = printFile(data);
  EXPECT_FALSE(dc->SendFileToControlPrinter("C", another));
  say(c, "|CSMFTP|" + id + "|1|");
  log();
  EXPECT_TRUE(sentTo(c, '8').empty());
  dc->StartSendFileToControlPrinter();
  offer(c, another, data.size(), 1);
}

TEST_F(Printing, TheControllerPullsAnnouncedFilesOneAfterAnotherAndHandsThemOnWhole) {
  const auto h = peer("H", false);
  ASSERT_TRUE(h);
  const QString second = QStringLiteral("r20261213010203457");
  const QByteArray a = bytesOf(kChunk + 10), b = bytesOf(300, 3);
  say(h, "|CRMFTP|" + kId + "|" + QString::number(a.size()) + "|2|");
  ASSERT_TRUE(waitSent(h, '0', "|CSMFTP|" + kId.toUtf8() + "|1|"));
  // A second file while the first is pulled waits its turn.
  say(h, "|CRMFTP|" + second + "|300|1|");
  ASSERT_TRUE(WaitFor([&] { return dc->FilesToPrintCount() == 2; }));
  deliverChunk(h, chunkPacket(kId, 1, 2, a.left(kChunk), md5Upper(a.left(kChunk))));
  ASSERT_TRUE(waitSent(h, '0', "|CSMFTP|" + kId.toUtf8() + "|2|"));
  deliverChunk(h, chunkPacket(kId, 2, 2, a.mid(kChunk), md5Upper(a.mid(kChunk))));
  ASSERT_TRUE(waitSent(h, '0', "|ERFTP|" + kId.toUtf8() + "|O|"));
  ASSERT_TRUE(waitSent(h, '0', "|CSMFTP|" + second.toUtf8() + "|1|"));
  deliverChunk(h, chunkPacket(second, 1, 1, b, md5Upper(b)));
  ASSERT_TRUE(waitSent(h, '0', "|ERFTP|" + second.toUtf8() + "|O|"));
  ASSERT_TRUE(WaitFor([&] { return dc->FilesToPrintCount() == 0; }));

  std::vector<std::pair<std::string, int>> events;
  for (const auto& r : takeReceived()) {
    EXPECT_EQ(r.peer, "H");
    events.emplace_back(r.id.toStdString(), static_cast<int>(r.status));
    if (r.status == TFileToPrintStatus::Complete) {
      EXPECT_TRUE(r.data == (r.id == kId ? a : b)) << r.id.toStdString();
    }
  }
  const std::vector<std::pair<std::string, int>> expected = {
      {kId.toStdString(), 1}, {second.toStdString(), 0}, {kId.toStdString(), 4},
      {second.toStdString(), 1}, {second.toStdString(), 4}};
  EXPECT_EQ(events, expected);
}

TEST_F(Printing, TheControllerRefusesAnnouncementsItCannotTakeSafely) {
  const auto h = peer("H", false), c = peer("C", true);
  ASSERT_TRUE(h && c);
  const struct {
    TPeerRef from;
    QString text;
    const char* why;
  } cases[] = {
      {h, "|CRMFTP|../x|100|1|", "bad id"},
      {h, "|CRMFTP|../../../../tmp/x1|100|1|", "bad id"},
      {h, "|CRMFTP||100|1|", "bad id"},
      {h, "|CRMFTP|" + kId + "|0|0|", "bad size"},
      {h, "|CRMFTP|" + kId + "|" + QString::number(TTFileToPrint::kMaxFileSize + 1) + "|1000|", "bad size"},
      {h, "|CRMFTP|" + kId + "|200000|1|", "bad size"},
      {h, "|CRMFTP|" + kId + "|-5|1|", "bad size"},
      {c, "|CRMFTP|" + kId + "|100|1|", "wrong direction"},
  };
  for (const auto& k : cases) {
    say(k.from, k.text);
    const QString text = log();
    EXPECT_TRUE(text.contains(QStringLiteral("refused CRMFTP from %1 (%2)").arg(k.from->GetIdPeer(), k.why)))
        << k.text.toStdString();
    EXPECT_FALSE(text.contains("../")) << "a refusal logs the peer and the word only";
  }
  EXPECT_EQ(dc->FilesToPrintCount(), 0);
  EXPECT_TRUE(sentTo(h, '0').empty());
  EXPECT_TRUE(takeReceived().empty());
}

// A host that announces print files without end: the controller keeps a bounded number per
// host (the puller works through them meanwhile), refuses the rest with one log line each
// time the bound is reached, finds listed files by id, and still takes another host's file.
TEST_F(Printing, AnnouncementsFromOneHostAreBounded) {
  const auto h = peer("H", false), k = peer("K", false);
  ASSERT_TRUE(h && k);
  constexpr int kAnnouncements = 100000;
  constexpr int kBound = TQXTCDesktopControl::kMaxFilesToPrintPerHost;
  const auto idOf = [](int i) { return QStringLiteral("f%1").arg(i, 17, 10, QLatin1Char('0')); };
  std::thread([&] {
    for (int i = 0; i < kAnnouncements; ++i) dc->ClientWebRTCReceiveData(h, "|CRMFTP|" + idOf(i) + "|1000|1|");
  }).join();
  const int listed = dc->FilesToPrintCount();
  EXPECT_LE(listed, kBound);
  EXPECT_GT(listed, kBound / 2);
  // The last file within the bound is there; the first one beyond it is not.
  EXPECT_TRUE(dc->GetFileToPrint(idOf(kBound - 1)));
  EXPECT_FALSE(dc->GetFileToPrint(idOf(kBound)));
  const QString text = log();
  const int refusals = text.count("refused CRMFTP from H (too many print files)");
  EXPECT_GE(refusals, 1);
  EXPECT_LT(refusals, 100) << "one line when the bound is reached, not one per refused file";
  {
    std::lock_guard l(lock);
    EXPECT_LT(received.size(), std::size_t(3 * kBound));
  }
  say(k, "|CRMFTP|k00000000000000001|1000|1|");
  EXPECT_TRUE(dc->GetFileToPrint("k00000000000000001"));
  // The host's word withdraws all of its files at once.
  say(h, "|AFTP|");
  EXPECT_FALSE(dc->GetFileToPrint(idOf(kBound - 1)));
  EXPECT_LE(dc->FilesToPrintCount(), 1);
}

TEST_F(Printing, AChunkThatFailsItsCheckEndsThePullWithItsError) {
  const auto h = peer("H", false), other = peer("H2", false);
  ASSERT_TRUE(h && other);
  const QByteArray a = bytesOf(kChunk + 10);
  const QByteArray first = a.left(kChunk);
  say(h, "|CRMFTP|" + kId + "|" + QString::number(a.size()) + "|2|");
  ASSERT_TRUE(waitSent(h, '0', "|CSMFTP|" + kId.toUtf8() + "|1|"));
  // A good chunk from a host that did not announce the file is not taken.
  deliverChunk(other, chunkPacket(kId, 1, 2, first, md5Upper(first)));
  // The announcing host's chunk whose checksum differs only in letter case fails.
  deliverChunk(h, chunkPacket(kId, 1, 2, first, md5Upper(first).toLower()));
  ASSERT_TRUE(waitSent(h, '0', "|ERFTP|" + kId.toUtf8() + "|E|"));
  EXPECT_TRUE(WaitFor([&] { return dc->FilesToPrintCount() == 0; }));
  EXPECT_FALSE(wasSent(h, '0', "|CSMFTP|" + kId.toUtf8() + "|2|"));
  const QString text = log();
  EXPECT_TRUE(text.contains("refused print chunk from H2 (not announced by it)"));
  EXPECT_TRUE(text.contains("[ClientWebRTCReceiveFileToPrint] Receive : " + kId + " not check"));
  for (const auto& r : takeReceived()) EXPECT_NE(r.status, TFileToPrintStatus::Complete);
}

TEST_F(Printing, AStalledChunkEndsThePullAfterItsTimeLimit) {
  const auto h = peer("H", false);
  ASSERT_TRUE(h);
  say(h, "|CRMFTP|" + kId + "|10|1|");
  ASSERT_TRUE(waitSent(h, '0', "|CSMFTP|" + kId.toUtf8() + "|1|"));
  ASSERT_TRUE(waitSent(h, '0', "|ERFTP|" + kId.toUtf8() + "|E|"));
  EXPECT_TRUE(log().contains("time to receive chunk [1] exceded"));
  // The withdrawn host's files go with its word.
  say(h, "|CRMFTP|r20261213010203457|10|1|");
  ASSERT_TRUE(waitSent(h, '0', "|CSMFTP|r20261213010203457|1|"));
  say(h, "|AFTP|");
  ASSERT_TRUE(waitSent(h, '0', "|ERFTP|r20261213010203457|E|"));
  EXPECT_EQ(dc->FilesToPrintCount(), 0);
}

}  // namespace
