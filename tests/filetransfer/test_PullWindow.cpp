// A pulling receiver with several chunk requests in flight: the window is used and never
// exceeded, files arrive byte-identical whatever order or pace the sender answers in, a sender
// that answers one request at a time is not asked twice, resume still skips the groups held
// here, and a chunk that never comes still ends the file.

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>

#include "LoopbackPair.h"
#include "QXTCFileTransferMessages.h"

using corvane::test::TLoopbackPair;
using corvane::test::TLoopSide;
using corvane::test::WaitFor;

namespace {

constexpr int kChunk = 1000;

QByteArray Pattern(qsizetype n, int seed) {
  QByteArray b(n, Qt::Uninitialized);
  for (qsizetype i = 0; i < n; ++i) b[i] = static_cast<char>((i * 97 + seed * 31 + i / 509) & 0xFF);
  return b;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int ChunkOf(const QByteArray& packet) { return packet.mid(33, 9).toInt(); }

// The chunk number of a "SendMeChunk" in the pipe form, 0 for any other text.
int RequestedChunk(const QString& text) {
  const QStringList f = text.split(QLatin1Char('|'));
  return f.value(1) == QLatin1String("SendMeChunk") ? f.value(4).toInt() : 0;
}

class PullWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    FT_ChunkSize.store(kChunk);
    pair.Configure(false, false);  // the receiver pulls; texts in the pipe form
    pair.control->engine->SetTempPath(dir.path() + "/ctrl-temp");
    pair.host->engine->SetTempPath(dir.path() + "/host-temp");
  }
  void TearDown() override { FT_PullWindow.store(8); }

  // The controlling computer sends (toHost) or fetches a file; returns its destination.
  QString Start(bool toHost, const QString& name, const QByteArray& data) {
    const QString src = dir.path() + (toHost ? "/ctrl-src/" : "/host-src/") + name;
    QDir().mkpath(QFileInfo(src).path());
    QFile f(src);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    const QString destDir = dir.path() + (toHost ? "/host-dst" : "/ctrl-dst");
    if (toHost)
      pair.control->engine->PrepareToTransferLocalFiles({src}, "222222222", destDir, "PC", "PC", true, false, 1);
    else
      pair.control->engine->PrepareToRequestRemoteFiles({src + "|" + QString::number(data.size())}, "222222222",
                                                        destDir, "PC", true, false, 1);
    return destDir + "/" + name;
  }
  TLoopSide& Puller(bool toHost) { return toHost ? *pair.host : *pair.control; }
  TLoopSide& Sender(bool toHost) { return toHost ? *pair.control : *pair.host; }
  bool BothIdle() { return pair.control->Idle() && pair.host->Idle() && pair.control->engine->NumFileInQueue() == 0; }

  // Counts the puller's requests and the sender's packets, and the most requests out at once:
  // those the puller has sent and not yet written the chunk of.
  void Watch(bool toHost) {
    Puller(toHost).onText = [this, toHost](QString& t) {
      if (const int n = RequestedChunk(t)) {
        const int written = Written(toHost);
        std::lock_guard lock(m);
        asked.push_back(n);
        maxOut = std::max<int>(maxOut, static_cast<int>(asked.size()) - written);
      }
      return true;
    };
    Sender(toHost).onChunk = [this](QByteArray&) {
      std::lock_guard lock(m);
      ++answered;
      return true;
    };
  }
  // Chunks the puller holds of the file it receives.
  int Written(bool toHost) {
    auto& list = toHost ? pair.host->engine->RequestFiles() : pair.control->engine->FilesInQueue();
    int n = 0;
    for (const auto& rec : list.ToArray()) n += rec->GetReceivedChunks();
    return n;
  }
  int TimesAsked(int chunk) {
    std::lock_guard lock(m);
    return static_cast<int>(std::count(asked.begin(), asked.end(), chunk));
  }

  QTemporaryDir dir;
  TLoopbackPair pair;
  std::mutex m;
  std::vector<int> asked;
  int answered = 0;
  int maxOut = 0;
};

TEST_F(PullWindow, FilesArriveByteIdenticalWithTheWindowFullButNeverExceeded) {
  struct Case {
    int window;
    bool toHost;
  };
  const Case cases[] = {{1, true}, {2, false}, {8, true}, {8, false}};
  int seed = 0;
  for (const auto& c : cases) {
    FT_PullWindow.store(c.window);
    {
      std::lock_guard lock(m);
      asked.clear();
      answered = 0;
      maxOut = 0;
    }
    Watch(c.toHost);
    const QByteArray data = Pattern(30 * kChunk + 7, ++seed);  // 31 chunks
    const QString dest = Start(c.toHost, QStringLiteral("w%1.bin").arg(seed), data);
    const std::string what = "window " + std::to_string(c.window) + (c.toHost ? " to host" : " from host");
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(dest) && BothIdle(); })) << what;
    EXPECT_EQ(ReadAll(dest), data) << what;
    std::lock_guard lock(m);
    EXPECT_EQ(maxOut, c.window) << what;
    EXPECT_EQ(asked.size(), 31u) << what;  // each chunk once
    EXPECT_EQ(answered, 31) << what;
  }
}

TEST_F(PullWindow, ChunksAnsweredOutOfOrderAreWrittenAtTheirOffsets) {
  // The sender holds every even chunk back until the odd one after it has gone.
  std::mutex held;
  QByteArray even;
  pair.host->onChunk = [&](QByteArray& p) {
    std::lock_guard lock(held);
    if (ChunkOf(p) % 2 == 0) {
      even = p;
      return false;
    }
    if (!even.isEmpty()) {
      for (const QByteArray& d : {p, even})
        pair.control->Enqueue([c = pair.control.get(), d] { c->engine->HandleChunkPacket("222222222", d, TChunkThread::Caller); });
      even.clear();
      return false;
    }
    return true;
  };
  const QByteArray data = Pattern(20 * kChunk + 3, 5);  // 21 chunks: pairs 2/3 ... 20/21
  const QString dest = Start(false, "swapped.bin", data);
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(dest) && BothIdle(); }));
  EXPECT_EQ(ReadAll(dest), data);
}

TEST_F(PullWindow, ASenderThatAnswersSlowlyOneAtATimeIsNotAskedTwice) {
  // An older sender: one request after the other, each answered 200 ms later. The eighth
  // request of the window waits 1.6 s for its chunk, longer than a request waits before it
  // is repeated, without being late: the chunks before it are still coming.
  Watch(true);
  pair.control->onChunk = [this](QByteArray&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard lock(m);
    ++answered;
    return true;
  };
  const QByteArray data = Pattern(9 * kChunk + 500, 9);  // 10 chunks
  const QString dest = Start(true, "slow.bin", data);
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(dest) && BothIdle(); }));
  EXPECT_EQ(ReadAll(dest), data);
  std::lock_guard lock(m);
  EXPECT_EQ(asked.size(), 10u);
  EXPECT_EQ(answered, 10);
}

TEST_F(PullWindow, AChunkThatNeverComesEndsTheFileOnBothSides) {
  Watch(false);
  pair.host->onChunk = [this](QByteArray& p) {
    std::lock_guard lock(m);
    ++answered;
    return ChunkOf(p) != 5;
  };
  const QString dest = Start(false, "lost.bin", Pattern(20 * kChunk, 3));
  ASSERT_TRUE(WaitFor([&] { return BothIdle() && !pair.host->Finals().empty(); }));
  EXPECT_FALSE(QFileInfo::exists(dest));
  const QString id = pair.host->Finals().back().id;
  EXPECT_EQ(pair.control->FinalOf(id), TQXTCFileTrasnferStatus::FTS_FileError);
  EXPECT_EQ(pair.host->FinalOf(id), TQXTCFileTrasnferStatus::FTS_FileError);
  // Asked three times, as a single request is, while the chunks after it came once each.
  EXPECT_EQ(TimesAsked(5), 3);
  EXPECT_EQ(TimesAsked(6), 1);
  // The next file goes through.
  pair.host->onChunk = nullptr;
  const QByteArray ok = Pattern(12 * kChunk, 4);
  const QString okDest = Start(false, "after.bin", ok);
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(okDest) && BothIdle(); }));
  EXPECT_EQ(ReadAll(okDest), ok);
}

TEST_F(PullWindow, ResumeSendsNoChunkOfAGroupHeldHereAndAsksBeyondAGroupOnlyAfterItsAnswer) {
  const QByteArray data = Pattern(45 * kChunk + 10, 6);  // 46 chunks
  // First attempt: nothing after chunk 27 arrives; chunks 1 to 27 stay in the part file.
  pair.host->onChunk = [](QByteArray& p) { return ChunkOf(p) <= 27; };
  const QString dest = Start(false, "resume.bin", data);
  ASSERT_TRUE(WaitFor([&] { return BothIdle(); }));
  ASSERT_FALSE(QFileInfo::exists(dest));

  Watch(false);
  std::vector<int> sent;
  std::mutex sentLock;
  pair.host->onChunk = [&](QByteArray& p) {
    std::lock_guard lock(sentLock);
    sent.push_back(ChunkOf(p));
    return true;
  };
  const int confirmedBefore = pair.host->CountTexts("|Checkusum10OK|");
  Start(false, "resume.bin", data);
  ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(dest) && BothIdle(); }));
  EXPECT_EQ(ReadAll(dest), data);
  // Groups 1 and 11 come from the part file; group 21 lacks 28 to 30 and travels from 21 on.
  EXPECT_EQ(pair.host->CountTexts("|Checkusum10OK|") - confirmedBefore, 2);
  std::vector<int> expected;
  for (int n = 21; n <= 46; ++n) expected.push_back(n);
  {
    std::lock_guard lock(sentLock);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, expected);
  }
  // Only the first chunk of a group held here is asked for.
  expected.insert(expected.begin(), {1, 11});
  std::lock_guard lock(m);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, expected);
}

}  // namespace
