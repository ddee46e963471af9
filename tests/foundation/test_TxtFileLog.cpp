// The asynchronous text log: the three line styles byte for byte, dated files, the
// byte-order mark, files that cannot be written, destruction with lines queued, a full queue
// and many threads at once.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "LogFiles.h"
#include "UN_GlobalVars.h"
#include "ProcessThreads.h"
#include "UN_ThreadPool.h"
#include "UN_TxtFileLog.h"

namespace {

using namespace std::chrono_literals;

const QByteArray kBom("\xEF\xBB\xBF");

using corvane::test::readAll;
using corvane::test::waitForContent;
using corvane::test::threadsNamed;

// A clock that answers the logging thread with a fixed moment and the writer thread with
// the days of a script, one entry per written line (the last entry repeats).
class ScriptedClock {
 public:
  explicit ScriptedClock(QDateTime callerTime, QList<QDate> writerDays = {})
      : callerTime_(std::move(callerTime)), writerDays_(std::move(writerDays)) {
    if (writerDays_.isEmpty()) writerDays_.append(callerTime_.date());
  }
  TLogClock clock() {
    return [this] {
      if (std::this_thread::get_id() == caller_) return callerTime_;
      const int n = writerCalls_.fetch_add(1);
      if (n == blockOnCall_) block();
      return QDateTime(writerDays_.at(std::min<int>(n, writerDays_.size() - 1)), QTime(0, 0, 1));
    };
  }
  // Holds the writer inside the given call until release().
  void blockOnCall(int n) { blockOnCall_ = n; }
  bool waitBlocked() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 20s, [this] { return blocked_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void block() {
    std::unique_lock<std::mutex> lock(mutex_);
    blocked_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
  }
  QDateTime callerTime_;
  QList<QDate> writerDays_;
  const std::thread::id caller_ = std::this_thread::get_id();
  std::atomic<int> writerCalls_{0};
  int blockOnCall_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool blocked_ = false;
  bool released_ = false;
};

class TxtFileLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    GV_DebugMode = false;
    GV_ProcessId = 4321;
    GV_SessionId = 1;
    GV_ProcessUserName.set(QStringLiteral("svcuser"));
    GV_SessionUserName.set(QStringLiteral("anna"));
    GV_ProgramVersion.Major = 4;
    GV_ProgramVersion.Minor = 8;
    GV_ProgramVersion.Release = 0;
    GV_ProgramVersion.Build = 1;
  }
  void TearDown() override { GV_DebugMode = false; }
  QString base(const QString& name) const { return dir_.filePath(name); }

  QTemporaryDir dir_;
  const QDateTime moment_{QDate(2024, 3, 5), QTime(17, 42, 10, 7)};
};

TEST_F(TxtFileLogTest, ProgramStyleLineByteForByte) {
  ScriptedClock clock(moment_);
  TTxtFileLog log(base(QStringLiteral("Corvane_remote")), QStringLiteral(".log"), true, clock.clock());
  log._prefix.set(QStringLiteral("PROGRAM"));
  log.Log(QStringLiteral("[TPrimaryForm.FormCreate] started ü"), true);
  const QString path = base(QStringLiteral("Corvane_remote_20240305.log"));
  ASSERT_TRUE(waitForContent(path, "started"));
  EXPECT_EQ(readAll(path),
            kBom + QByteArray("<PROGRAM> [4321|1|svcuser|anna]4.8.0.1 - 17:42.10.007 - "
                              "[TPrimaryForm.FormCreate] started \xC3\xBC\r\n"));
}

TEST_F(TxtFileLogTest, ProgramStyleLineFollowsChangedValues) {
  ScriptedClock clock(moment_);
  const QString path = base(QStringLiteral("main.log"));
  {
    TTxtFileLog log(base(QStringLiteral("main")), QStringLiteral(".log"), false, clock.clock());
    log._prefix.set(QStringLiteral("PROGRAM"));
    log.Log(QStringLiteral("one"), true);
    GV_SessionUserName.set(QStringLiteral("bruno"));
    log.Log(QStringLiteral("two"), true);
    log._prefix.set(QStringLiteral("AUTO"));
    GV_SessionId = 2;
    log.Log(QStringLiteral("three"), true);
  }
  {
    // A new object in the same place starts from its own (empty) prefix.
    TTxtFileLog log(base(QStringLiteral("main")), QStringLiteral(".log"), false, clock.clock());
    log.Log(QStringLiteral("four"), true);
  }
  EXPECT_EQ(readAll(path), kBom + QByteArray("<PROGRAM> [4321|1|svcuser|anna]4.8.0.1 - 17:42.10.007 - one\r\n"
                                             "<PROGRAM> [4321|1|svcuser|bruno]4.8.0.1 - 17:42.10.007 - two\r\n"
                                             "<AUTO> [4321|2|svcuser|bruno]4.8.0.1 - 17:42.10.007 - three\r\n"
                                             "<> [4321|2|svcuser|bruno]4.8.0.1 - 17:42.10.007 - four\r\n"));
}

TEST_F(TxtFileLogTest, ProgramStyleWritesUnforcedLinesOnlyInDebugMode) {
  ScriptedClock clock(moment_);
  TTxtFileLog log(base(QStringLiteral("main")), QStringLiteral(".log"), false, clock.clock());
  log.Log(QStringLiteral("trace off"), false);
  GV_DebugMode = true;
  log.Log(QStringLiteral("trace on"), false);
  GV_DebugMode = false;
  log.Log(QStringLiteral("forced"), true);
  const QString path = base(QStringLiteral("main.log"));
  ASSERT_TRUE(waitForContent(path, "forced"));
  const QByteArray content = readAll(path);
  EXPECT_FALSE(content.contains("trace off"));
  EXPECT_TRUE(content.contains("trace on"));
  // An empty prefix is written as "<>".
  EXPECT_TRUE(content.startsWith(kBom + "<> [4321|"));
  EXPECT_EQ(content.count("\r\n"), 2);
}

TEST_F(TxtFileLogTest, ComponentLinesAreNumberedFromOne) {
  ScriptedClock clock(moment_);
  TTxtFileLog log(base(QStringLiteral("QXTC_DControl")), QStringLiteral(".log"), false, clock.clock());
  log.Log(QStringLiteral("first"));
  log.Log(QStringLiteral("second"));
  const QString path = base(QStringLiteral("QXTC_DControl.log"));
  ASSERT_TRUE(waitForContent(path, "second"));
  EXPECT_EQ(readAll(path), kBom + QByteArray("[1] 05/03/2024 17:42.10.007 - first\r\n"
                                             "[2] 05/03/2024 17:42.10.007 - second\r\n"));
}

TEST_F(TxtFileLogTest, ErrorLineEndsInLiteralMilliseconds) {
  ScriptedClock clock(moment_);
  TTxtFileLog log(base(QStringLiteral("LastErrorInfo")), QStringLiteral(".log"), false, clock.clock());
  log.LogError(4294967295u, QStringLiteral("Access violation"));
  const QString path = base(QStringLiteral("LastErrorInfo.log"));
  ASSERT_TRUE(waitForContent(path, "\r\n"));
  EXPECT_EQ(readAll(path), kBom + QByteArray("4294967295|Access violation|2024-03-05 17:42:10.000\r\n"));
}

TEST_F(TxtFileLogTest, LineWrittenAfterMidnightGoesToTheNextDaysFile) {
  // Both lines are logged on 5 March; the second is written on 6 March.
  ScriptedClock clock(moment_, {QDate(2024, 3, 5), QDate(2024, 3, 6)});
  TTxtFileLog log(base(QStringLiteral("QXTC_FileTr")), QStringLiteral(".log"), true, clock.clock());
  log.Log(QStringLiteral("before"));
  log.Log(QStringLiteral("after"));
  const QString day2 = base(QStringLiteral("QXTC_FileTr_20240306.log"));
  ASSERT_TRUE(waitForContent(day2, "after"));
  EXPECT_EQ(readAll(base(QStringLiteral("QXTC_FileTr_20240305.log"))),
            kBom + QByteArray("[1] 05/03/2024 17:42.10.007 - before\r\n"));
  EXPECT_TRUE(readAll(day2).startsWith(kBom + "[2] "));
}

TEST_F(TxtFileLogTest, ExistingFileGetsNoSecondByteOrderMark) {
  const QString path = base(QStringLiteral("TFileInfo.log"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old line\r\n");
  }
  ScriptedClock clock(moment_);
  TTxtFileLog log(base(QStringLiteral("TFileInfo")), QStringLiteral(".log"), false, clock.clock());
  log.Log(QStringLiteral("appended"));
  ASSERT_TRUE(waitForContent(path, "appended"));
  EXPECT_EQ(readAll(path), QByteArray("old line\r\n[1] 05/03/2024 17:42.10.007 - appended\r\n"));
}

TEST_F(TxtFileLogTest, FileThatCannotBeOpenedLosesOnlyItsOwnLines) {
  // Day 1's file cannot be opened (a folder stands in its place); day 2's can.
  ScriptedClock clock(moment_, {QDate(2024, 3, 5), QDate(2024, 3, 6), QDate(2024, 3, 5)});
  const QString day1 = base(QStringLiteral("TControlPC_20240305.log"));
  const QString day2 = base(QStringLiteral("TControlPC_20240306.log"));
  ASSERT_TRUE(QDir().mkdir(day1));
  TTxtFileLog log(base(QStringLiteral("TControlPC")), QStringLiteral(".log"), true, clock.clock());
  log.Log(QStringLiteral("lost"));
  log.Log(QStringLiteral("kept"));
  ASSERT_TRUE(waitForContent(day2, "kept"));
  ASSERT_TRUE(QDir().rmdir(day1));
  log.Log(QStringLiteral("back"));
  ASSERT_TRUE(waitForContent(day1, "back"));
  EXPECT_EQ(readAll(day1), kBom + QByteArray("[3] 05/03/2024 17:42.10.007 - back\r\n"));
  EXPECT_EQ(readAll(day2), kBom + QByteArray("[2] 05/03/2024 17:42.10.007 - kept\r\n"));
}

TEST_F(TxtFileLogTest, MissingFolderDropsTheLineSilently) {
  ScriptedClock clock(moment_);
  TTxtFileLog log(base(QStringLiteral("no/such/folder/x")), QStringLiteral(".log"), false, clock.clock());
  EXPECT_NO_THROW(log.LogError(1, QStringLiteral("nowhere")));
  TTxtFileLog other(base(QStringLiteral("y")), QStringLiteral(".log"), false, clock.clock());
  other.LogError(2, QStringLiteral("here"));
  ASSERT_TRUE(waitForContent(base(QStringLiteral("y.log")), "here"));
  EXPECT_FALSE(QDir(base(QStringLiteral("no"))).exists());  // no folder is created
}

TEST_F(TxtFileLogTest, DestructionWritesEveryQueuedLineInOrder) {
  ScriptedClock clock(moment_);
  clock.blockOnCall(0);
  auto log = std::make_unique<TTxtFileLog>(base(QStringLiteral("QXTC_WView")), QStringLiteral(".log"),
                                           true, clock.clock());
  for (int i = 0; i < 5; ++i) log->Log(QStringLiteral("line %1").arg(i + 1));
  ASSERT_TRUE(clock.waitBlocked());  // the writer is inside the first line
  std::thread destroyer([&] { log.reset(); });
  clock.release();
  destroyer.join();
  // Nothing is waited for: the file is complete when the log is gone.
  QByteArray expected = kBom;
  for (int i = 1; i <= 5; ++i) expected += QByteArray("[") + QByteArray::number(i) + "] 05/03/2024 17:42.10.007 - line " + QByteArray::number(i) + "\r\n";
  EXPECT_EQ(readAll(base(QStringLiteral("QXTC_WView_20240305.log"))), expected);

  // Released right after queuing, with the worker still idle or busy: all lines are there.
  for (int round = 0; round < 20; ++round) {
    const QString name = QStringLiteral("LastErrorInfo%1").arg(round);
    {
      TTxtFileLog quick(base(name), QStringLiteral(".log"), false, clock.clock());
      for (int i = 0; i < 50; ++i) quick.LogError(uint32_t(i), QStringLiteral("e"));
    }
    const QList<QByteArray> lines = readAll(base(name + QStringLiteral(".log"))).split('\n');
    ASSERT_EQ(lines.size(), 51) << round;  // 50 lines and what follows the last line end
    EXPECT_TRUE(lines.at(49).startsWith("49|e|")) << round;
  }
}

TEST_F(TxtFileLogTest, FullQueueCountsTheLinesItCouldNotKeep) {
  // The writer is held inside its first line while the caller logs far more than the queue
  // takes: every call returns, and the lines not kept are counted in a line of their own.
  ScriptedClock clock(moment_);
  clock.blockOnCall(0);
  auto log = std::make_unique<TTxtFileLog>(base(QStringLiteral("QXTC_D2D")), QStringLiteral(".log"), true,
                                           clock.clock());
  const QString text(1000, QLatin1Char('x'));
  const int total = int(TTxtFileLog::kMaxQueuedBytes / 1000) + 500;
  log->Log(QStringLiteral("first"));
  ASSERT_TRUE(clock.waitBlocked());
  for (int i = 1; i < total; ++i) log->Log(text);
  clock.release();
  log.reset();
  const QList<QByteArray> lines = readAll(base(QStringLiteral("QXTC_D2D_20240305.log"))).split('\n');
  ASSERT_GE(lines.size(), 3);
  const QByteArray notice = lines.at(lines.size() - 2);
  const QRegularExpression pattern(QStringLiteral(
      "^\\[(\\d+)\\] \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d\\.\\d\\d\\.\\d{3} - \\[TTxtFileLog\\] (\\d+) lines were not written: "
      "the log queue was full\r$"));
  const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(notice));
  ASSERT_TRUE(match.hasMatch()) << notice.left(200).constData();
  const int kept = int(lines.size()) - 2;  // without the notice and what follows the last line end
  const int lost = match.captured(2).toInt();
  EXPECT_GT(lost, 0);
  EXPECT_GT(kept, 1);
  EXPECT_EQ(kept + lost, total);
  EXPECT_EQ(match.captured(1).toInt(), total + 1);  // the notice takes the next number
  // The kept lines are the first ones, whole and in order.
  EXPECT_TRUE(lines.at(0).endsWith("first\r"));
  EXPECT_TRUE(lines.at(kept - 1).startsWith("[" + QByteArray::number(kept) + "] "));
  EXPECT_TRUE(lines.at(kept - 1).endsWith(QByteArray(1000, 'x') + "\r"));
}

TEST_F(TxtFileLogTest, LineLongerThanTheQueueBoundIsWrittenWhole) {
  ScriptedClock clock(moment_);
  const QString text(int(TTxtFileLog::kMaxQueuedBytes) + 1000, QLatin1Char('y'));
  {
    TTxtFileLog log(base(QStringLiteral("TFileInfo")), QStringLiteral(".log"), false, clock.clock());
    log.Log(text);
  }
  const QByteArray content = readAll(base(QStringLiteral("TFileInfo.log")));
  EXPECT_EQ(content.size(), 3 + qsizetype(std::strlen("[1] 05/03/2024 17:42.10.007 - ")) + text.size() + 2);
  EXPECT_TRUE(content.endsWith("yyy\r\n"));
  EXPECT_FALSE(content.contains("TTxtFileLog"));
}

TEST_F(TxtFileLogTest, ABoundedFileEndsWithOneLineSayingItIsFull) {
  // Every line here is 29 bytes; the bound holds the byte-order mark, four lines and the room
  // kept for the notice.
  const auto line = [](int id) { return QByteArray::number(id) + "|e|2024-03-05 17:42:10.000\r\n"; };
  constexpr qint64 kLine = 29;
  constexpr qint64 kRoom = qint64(TTxtFileLog::kBoundNoticeRoom);
  constexpr qint64 kBound = 3 + 4 * kLine + kRoom;
  const QRegularExpression notice(QStringLiteral(
      "^0\\|\\[TTxtFileLog\\] the file reached its bound of %1 bytes: the lines after this one are not written\\|"
      "2024-03-05 \\d\\d:\\d\\d:\\d\\d\\.000\r\n$").arg(kBound));
  struct Case {
    const char* name;
    qint64 before;  // bytes another writer left in the file; -1: no file
    int written;    // of the six lines
    bool noticed;
  } cases[] = {{"new file", -1, 4, true},
               {"room for one line", kBound - kRoom - kLine, 1, true},
               {"room for no line", kBound - kRoom, 0, true},
               {"full already", kBound - kRoom + 1, 0, false}};
  ScriptedClock clock(moment_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QStringLiteral("bounded_%1").arg(qint64(&c - cases));
    const QString path = base(name + QStringLiteral(".log"));
    if (c.before >= 0) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      ASSERT_TRUE(f.resize(c.before));
    }
    {
      TTxtFileLog log(base(name), QStringLiteral(".log"), false, clock.clock());
      log.SetMaxFileBytes(uint64_t(kBound));
      for (int id = 0; id < 6; ++id) log.LogError(uint32_t(id), QStringLiteral("e"));
    }
    const QByteArray content = readAll(path);
    EXPECT_LE(content.size(), kBound);
    QByteArray expected = c.before >= 0 ? QByteArray(c.before, '\0') : kBom;
    for (int id = 0; id < c.written; ++id) expected += line(id);
    ASSERT_TRUE(content.startsWith(expected)) << content.right(300).constData();
    const QByteArray rest = content.mid(expected.size());
    EXPECT_EQ(notice.match(QString::fromUtf8(rest)).hasMatch(), c.noticed) << rest.constData();
    // A later log of the same file writes nothing more to it.
    {
      TTxtFileLog again(base(name), QStringLiteral(".log"), false, clock.clock());
      again.SetMaxFileBytes(uint64_t(kBound));
      again.LogError(9, QStringLiteral("later"));
    }
    EXPECT_EQ(readAll(path), content);
  }
}

TEST_F(TxtFileLogTest, LinesOfManyThreadsAreEachWrittenOnceAndInTheirOrder) {
  constexpr int kThreads = 8, kLines = 2000;
  {
    TTxtFileLog log(base(QStringLiteral("TControlPC")), QStringLiteral(".log"), false, [this] { return moment_; });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i) log.LogError(uint32_t(t), QStringLiteral("line %1 ü").arg(i));
      });
    for (auto& th : threads) th.join();
  }
  const QByteArray content = readAll(base(QStringLiteral("TControlPC.log")));
  ASSERT_TRUE(content.startsWith(kBom));
  QList<QByteArray> lines = content.mid(3).split('\n');
  ASSERT_EQ(lines.size(), kThreads * kLines + 1);
  std::vector<int> next(kThreads, 0);
  for (int i = 0; i < kThreads * kLines; ++i) {
    const QList<QByteArray> fields = lines.at(i).split('|');
    ASSERT_EQ(fields.size(), 3) << i;
    const int t = fields.at(0).toInt();
    ASSERT_TRUE(t >= 0 && t < kThreads);
    ASSERT_EQ(fields.at(1), "line " + QByteArray::number(next[t]++) + " \xC3\xBC") << i;
    ASSERT_EQ(fields.at(2), "2024-03-05 17:42:10.000\r") << i;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
}

TEST_F(TxtFileLogTest, LinesQueuedOneAfterAnotherOnDifferentThreadsKeepThatOrder) {
  // Threads take turns under one lock: each line is queued after the one before it, whichever
  // thread queued that, and the file holds them in exactly that order.
  constexpr int kThreads = 8, kLines = 4000;
  {
    TTxtFileLog log(base(QStringLiteral("TSessionOrder")), QStringLiteral(".log"), false,
                    [this] { return moment_; });
    std::mutex turn;
    int next = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (;;) {
          std::lock_guard<std::mutex> lock(turn);
          if (next == kLines) return;
          log.LogError(uint32_t(next), QStringLiteral("x"));
          ++next;
        }
      });
    for (auto& th : threads) th.join();
  }
  const QList<QByteArray> lines = readAll(base(QStringLiteral("TSessionOrder.log"))).mid(3).split('\n');
  ASSERT_EQ(lines.size(), kLines + 1);
  for (int i = 0; i < kLines; ++i) ASSERT_TRUE(lines.at(i).startsWith(QByteArray::number(i) + "|x|")) << i;
}

TEST_F(TxtFileLogTest, LineQueuedWhileTheWriterFallsAsleepIsWrittenAtOnce) {
  // Each line is waited for before the next is queued, so every one of them meets a writer
  // that has just finished or is going to sleep; none may wait for a later line to be written.
  TTxtFileLog log(base(QStringLiteral("TWakeUp")), QStringLiteral(".log"), false, [this] { return moment_; });
  const QString path = base(QStringLiteral("TWakeUp.log"));
  for (int i = 1; i <= 100; ++i) {
    log.LogError(uint32_t(i), QStringLiteral("w"));
    ASSERT_TRUE(waitForContent(path, QByteArray::number(i) + "|w|")) << i;
  }
}

TEST_F(TxtFileLogTest, FileRemovedWhileTheLogRunsIsMadeAgain) {
  ScriptedClock clock(moment_);
  TTxtFileLog log(base(QStringLiteral("QXTC_OpenGL")), QStringLiteral(".log"), false, clock.clock());
  const QString path = base(QStringLiteral("QXTC_OpenGL.log"));
  log.Log(QStringLiteral("before"));
  ASSERT_TRUE(waitForContent(path, "before"));
  ASSERT_TRUE(QFile::rename(path, base(QStringLiteral("moved.log"))));
  log.Log(QStringLiteral("after"));
  ASSERT_TRUE(waitForContent(path, "after"));
  EXPECT_EQ(readAll(path), kBom + QByteArray("[2] 05/03/2024 17:42.10.007 - after\r\n"));
  EXPECT_EQ(readAll(base(QStringLiteral("moved.log"))), kBom + QByteArray("[1] 05/03/2024 17:42.10.007 - before\r\n"));
}

// Waits (up to 20 s) until Count threads carry Name: a new thread names itself once it runs.
bool waitForThreadsNamed(const QString& Name, int Count) {
  const auto begin = std::chrono::steady_clock::now();
  while (threadsNamed(Name) != Count) {
    if (std::chrono::steady_clock::now() - begin > 20s) return false;
    std::this_thread::yield();
  }
  return true;
}

// The numbers of "n|..." error lines in a file, in the file's order.
std::vector<int> errorNumbers(const QByteArray& content) {
  std::vector<int> out;
  for (const QByteArray& line : content.split('\n')) {
    const QByteArray text = line.startsWith(kBom) ? line.mid(kBom.size()) : line;
    if (!text.isEmpty()) out.push_back(text.left(text.indexOf('|')).toInt());
  }
  return out;
}

std::vector<int> upTo(int n) {
  std::vector<int> out;
  for (int i = 1; i <= n; ++i) out.push_back(i);
  return out;
}

TEST_F(TxtFileLogTest, TheWriterIsTheWorkerOfAThreadPool) {
  // The dated name is found on the writer, which asks the clock: the clock sees which thread
  // writes.
  std::atomic<TSimpleThread*> writer{nullptr};
  std::atomic<int> writerCalls{0};
  const std::thread::id caller = std::this_thread::get_id();
  {
    TTxtFileLog log(base(QStringLiteral("Pool")), QStringLiteral(".log"), true, [&] {
      if (std::this_thread::get_id() != caller) {
        writer = TSimpleThread::Current();
        ++writerCalls;
      }
      return moment_;
    });
    log.LogError(1, QStringLiteral("x"));
  }  // written out before the log goes
  EXPECT_GT(writerCalls.load(), 0);
  EXPECT_NE(writer.load(), nullptr);
}

TEST_F(TxtFileLogTest, LogsOfAProcessShareOneWriterAndEachFileKeepsItsOrder) {
  // Two logs fed by two threads each, then destroyed at the same time: one writer thread
  // served both, and each file holds every line of its own, in order.
  constexpr int kLines = 2000;
  auto first = std::make_unique<TTxtFileLog>(base(QStringLiteral("First")), QStringLiteral(".log"), false,
                                             [this] { return moment_; });
  auto second = std::make_unique<TTxtFileLog>(base(QStringLiteral("Second")), QStringLiteral(".log"), false,
                                              [this] { return moment_; });
  EXPECT_TRUE(waitForThreadsNamed(QStringLiteral("LogWriter"), 1));
  // Each log's lines come from two threads that take turns through a shared counter, so the
  // file's order is the counter's.
  struct Turn {
    std::mutex lock;
    int next = 1;
  } turns[2];
  TTxtFileLog* logs[2] = {first.get(), second.get()};
  std::vector<std::thread> threads;
  for (int l = 0; l < 2; ++l)
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, l] {
        for (;;) {
          std::lock_guard g(turns[l].lock);
          if (turns[l].next > kLines) return;
          logs[l]->LogError(uint32_t(turns[l].next++), QStringLiteral("x"));
        }
      });
  for (auto& thread : threads) thread.join();
  std::thread other([&] { second.reset(); });
  first.reset();
  other.join();
  EXPECT_EQ(threadsNamed(QStringLiteral("LogWriter")), 0);  // it ends with the last log
  EXPECT_EQ(errorNumbers(readAll(base(QStringLiteral("First.log")))), upTo(kLines));
  EXPECT_EQ(errorNumbers(readAll(base(QStringLiteral("Second.log")))), upTo(kLines));
}

TEST_F(TxtFileLogTest, ALogClosedWhileAnotherKeepsWritingIsCompleteAndTheOtherGoesOn) {
  TTxtFileLog staying(base(QStringLiteral("Staying")), QStringLiteral(".log"), false, [this] { return moment_; });
  const QString stayingPath = base(QStringLiteral("Staying.log"));
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    while (!stop.load()) staying.LogError(uint32_t(++written), QStringLiteral("s"));
  });
  for (int round = 1; round <= 3; ++round) {
    const QString name = QStringLiteral("Closing%1").arg(round);
    {
      TTxtFileLog closing(base(name), QStringLiteral(".log"), false, [this] { return moment_; });
      for (int i = 1; i <= 300; ++i) closing.LogError(uint32_t(i), QStringLiteral("c"));
    }
    EXPECT_EQ(errorNumbers(readAll(base(name + QStringLiteral(".log")))), upTo(300)) << round;
  }
  // The staying log is still written after the others went.
  const int mark = written.load() + 2;
  ASSERT_TRUE(waitForContent(stayingPath, "\n" + QByteArray::number(mark) + "|s|"));
  stop = true;
  writer.join();
  const std::vector<int> numbers = errorNumbers(readAll(stayingPath));
  ASSERT_GE(numbers.size(), size_t(mark));
  EXPECT_EQ(std::vector<int>(numbers.begin(), numbers.begin() + mark), upTo(mark));
}

TEST_F(TxtFileLogTest, ANewLogAfterTheLastOneWentStartsTheWriterAgain) {
  for (int round = 1; round <= 3; ++round) {
    const QString name = QStringLiteral("Again%1").arg(round);
    TTxtFileLog log(base(name), QStringLiteral(".log"), false, [this] { return moment_; });
    EXPECT_TRUE(waitForThreadsNamed(QStringLiteral("LogWriter"), 1)) << round;
    log.LogError(7, QStringLiteral("again"));
    EXPECT_TRUE(waitForContent(base(name + QStringLiteral(".log")), "7|again|")) << round;
  }
}

}  // namespace
