// The real CorvaneRemote as a host, signed in to the local service, controlled by a peer that
// is plain webrtcbin and the signalling messages alone (no engine library): it signs in as a
// computer of its own, looks the host up with its password, sends "init", answers the host's
// offer and exchanges candidates. It must see the host's screen, its mouse move must move the
// host's pointer, its liveness replies must keep the session up for a minute, and every message
// the host sends must start with one of the protocol's tag bytes. A file it pulls chunk by chunk
// must arrive whole, and the host must still end in order afterwards.

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "PlainController.h"
#include "PlainSession.h"
#include "QXTCFileTransferCodec.h"
#include "RoadSupport.h"
#include "UN_RestFunction2_0.h"
// X last: its macros clash with Qt headers.
#include "XScreen.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;
using namespace corvane::test::signalling;

const std::string kTags = "0123456789C";

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

TEST(WirePlainController, SeesTheHostMovesItsPointerAndKeepsTheSessionAlive) {
  PlainSession session;
  ASSERT_TRUE(session.Start());
  RoadComputer& host = session.host;
  PlainController& ctrl = *session.ctrl;
  std::atomic<int> probes{0}, answered{0};
  ctrl.peer.onMessage = [&](const PlainPeer::Message& m) {
    if (m.bytes != bytesOf("0|ARUAL|")) return;
    // The first three probes go unanswered; from the fourth on each is answered. Without the
    // answers the host closes the session at its next check after the fourth.
    if (++probes >= 4 && ctrl.peer.send("DataChannel_", bytesOf("0|IAMAL|"))) ++answered;
  };
  ctrl.Init(host.Id);

  // The picture.
  ASSERT_TRUE(ctrl.Wait([&] { return ctrl.peer.frames.load() > 0; }, kStepMs))
      << "offers " << ctrl.offers.load() << "\n" << host.AllLogs().right(6000).toStdString();

  // The pointer, moved as the controller's desktop events say.
  ASSERT_TRUE(ctrl.Wait([&] { return ctrl.peer.hasOpenChannel("DataChannelDE_"); }, kStepMs));
  ASSERT_NE(pointerOf(host.Display()), QPoint(300, 200));
  ASSERT_TRUE(ctrl.peer.send("DataChannelDE_", bytesOf("3|Mouse|Move|300|200|1024|768|0|0|0")));
  EXPECT_TRUE(ctrl.Wait([&] { return pointerOf(host.Display()) == QPoint(300, 200); }, kStepMs))
      << "pointer at " << pointerOf(host.Display()).x() << "," << pointerOf(host.Display()).y();

  // Liveness: a host that did not take the answers would close the session at its check after
  // the fourth probe; one that takes them probes again each time the controller falls silent.
  // The sixth probe comes two answered rounds past the point where a silent controller is cut.
  const QString unreliable = QStringLiteral("Connection closed because control is unreliable");
  EXPECT_TRUE(ctrl.Wait([&] { return probes.load() >= 6 || host.AllLogs().contains(unreliable); }, 90000))
      << "probes " << probes.load();
  EXPECT_GE(probes.load(), 6);
  EXPECT_GE(answered.load(), 2);
  EXPECT_FALSE(host.AllLogs().contains(unreliable));
  EXPECT_TRUE(ctrl.peer.hasOpenChannel("DataChannel_"));

  // Every message of the host starts with a tag byte.
  const auto got = ctrl.peer.messages();
  ASSERT_FALSE(got.empty());
  for (const auto& m : got) {
    ASSERT_FALSE(m.bytes.empty()) << "on " << m.label;
    EXPECT_NE(kTags.find(char(m.bytes[0])), std::string::npos)
        << "first byte " << int(m.bytes[0]) << " on " << m.label << ": "
        << std::string(m.bytes.begin(), m.bytes.begin() + std::min<size_t>(m.bytes.size(), 40));
  }
}

// A controller written from the protocol pulls a file chunk by chunk: it asks for it with no
// compression and then for each chunk with "SendMeChunk". The host makes the channel for the
// chunks while it handles the first request (on webrtcbin's thread); the file arrives byte for
// byte, and a SIGTERM afterwards ends the host in order.
TEST(WirePlainController, PullsAFileChunkByChunkAndTheHostEndsInOrderAfterwards) {
  PlainSession session;
  ASSERT_TRUE(session.Start());
  RoadComputer& host = session.host;
  PlainController& ctrl = *session.ctrl;

  // The file on the host: three chunks and part of a fourth.
  constexpr int kChunk = 4096;
  QByteArray content;
  for (int i = 0; i < 3 * kChunk + 100; ++i) content.append(char((i * 131 + i / 251) & 0xff));
  const QString path = host.Root + QStringLiteral("/pulled.bin");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_EQ(f.write(content), content.size());
  }
  const QString fileId = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

  std::mutex mutex;
  int chunkCount = -1;  // from "InfoFile"
  std::map<int, QByteArray> chunks;
  QStringList refused;
  ctrl.peer.onMessage = [&](const PlainPeer::Message& m) {
    if (m.bytes.empty()) return;
    if (m.bytes == bytesOf("0|ARUAL|")) ctrl.peer.send("DataChannel_", bytesOf("0|IAMAL|"));
    const QByteArray body(reinterpret_cast<const char*>(m.bytes.data()) + 1, qsizetype(m.bytes.size() - 1));
    std::lock_guard<std::mutex> lock(mutex);
    if (m.bytes[0] == '0') {
      const auto message = corvane::protocol::TFileTransferMessage::Parse(QString::fromUtf8(body));
      if (message && message->Command() == QLatin1String("InfoFile")) chunkCount = int(message->Int("NChunks", 0));
      if (message && message->Command() == QLatin1String("FileError")) refused << QString::fromUtf8(body);
    } else if (m.bytes[0] == '1') {
      QString error;
      const auto header = corvane::protocol::ParseChunkHeader(body, error);
      if (header && header->FileId == fileId) chunks[header->Chunk] = body.mid(corvane::protocol::ChunkHeaderSize);
    }
  };
  auto sendText = [&](const QString& text) {
    const QByteArray bytes = QByteArrayLiteral("0") + text.toUtf8();
    return ctrl.peer.send("DataChannel_", std::vector<uint8_t>(bytes.begin(), bytes.end()));
  };

  ctrl.Init(host.Id);
  ASSERT_TRUE(ctrl.Wait([&] { return ctrl.peer.hasOpenChannel("DataChannel_"); }, kStepMs))
      << host.AllLogs().right(6000).toStdString();
  ASSERT_TRUE(sendText(corvane::protocol::EncodeSendMeFile(false, QLatin1Char('C'), path, fileId,
                                                           QStringLiteral("C:\\Pulled\\"), 1, kChunk, true, false,
                                                           QString())));
  auto known = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return chunkCount >= 0 || !refused.isEmpty();
  };
  ASSERT_TRUE(ctrl.Wait(known, kStepMs)) << host.AllLogs().right(6000).toStdString();
  ASSERT_EQ(chunkCount, 4) << refused.join(QLatin1Char(' ')).toStdString();
  for (int n = 1; n <= chunkCount; ++n)
    ASSERT_TRUE(sendText(corvane::protocol::EncodeSendMeChunk(false, QLatin1Char('C'), fileId, n, QString())));
  auto all = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return int(chunks.size()) == chunkCount;
  };
  ASSERT_TRUE(ctrl.Wait(all, kStepMs)) << [&] {
    std::lock_guard<std::mutex> lock(mutex);
    std::string got;
    for (const auto& [n, payload] : chunks) got += " " + std::to_string(n);
    return "chunks that came:" + got + "\n" + host.AllLogs().right(20000).toStdString();
  }();
  QByteArray pulled;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [n, payload] : chunks) pulled += payload;
  }
  EXPECT_EQ(pulled, content);

  // The host still answers its signals: SIGTERM ends it in order.
  ASSERT_EQ(::kill(pid_t(host.Program->process_.processId()), SIGTERM), 0);
  ASSERT_TRUE(host.Program->process_.waitForFinished(kStepMs)) << host.Log().right(3000).toStdString();
  EXPECT_EQ(host.Program->process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host.Program->process_.exitCode(), 0);
  EXPECT_TRUE(host.LogHas(QStringLiteral("[TPrimaryForm] exit 0"))) << host.Log().right(3000).toStdString();
}
