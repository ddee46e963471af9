// The program log writer and the waits that keep the main thread dispatching.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "UN_GlobalFunctions.h"
#include "LogFiles.h"
#include "UN_GlobalVars.h"
#include "UN_TxtFileLog.h"

namespace {

using namespace std::chrono_literals;

using corvane::test::readAll;
using corvane::test::waitForContent;

TEST(GF_WriteLog, WritesThroughTheMainLogAndDropsTextsBeforeItExists) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // With debug mode off, only texts written with the second argument true reach the file.
  GV_DebugMode = false;
  GF_WriteLog(QStringLiteral("[Test] before the log"), true);  // lost, no error
  auto log = std::make_shared<TTxtFileLog>(dir.filePath(QStringLiteral("Corvane_remote")),
                                           QStringLiteral(".log"), false);
  log->_prefix.set(QStringLiteral("PROGRAM"));
  GV_MainLog.set(log);
  GF_WriteLog(QStringLiteral("[Test] trace"));
  GF_WriteLog(QStringLiteral("[Test] forced"), true);
  const QString path = dir.filePath(QStringLiteral("Corvane_remote.log"));
  // The forced text is written last, so once it is in the file an earlier text that had been kept
  // would be there too, and the checks for absence hold.
  ASSERT_TRUE(waitForContent(path, "[Test] forced"));
  const QByteArray content = readAll(path);
  EXPECT_FALSE(content.contains("before the log"));
  EXPECT_FALSE(content.contains("[Test] trace"));
  EXPECT_TRUE(content.contains("<PROGRAM> ["));
  // Releases the global's hold on the log, so the writer ends with this test, before the temporary
  // folder is removed.
  GV_MainLog.set(nullptr);
}

TEST(GF_WriteLog, CallableFromThreadsWhileTheLogIsReplacedAndReleased) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      while (!stop.load()) GF_WriteLog(QStringLiteral("[Test] busy"), true);
    });
  }
  for (int i = 0; i < 20; ++i) {
    // Two file names take turns, and the log is null between them, so the writers meet a new log,
    // an old one and none.
    GV_MainLog.set(std::make_shared<TTxtFileLog>(dir.filePath(QStringLiteral("m%1").arg(i % 2)),
                                                 QStringLiteral(".log"), false));
    std::this_thread::sleep_for(2ms);
    GV_MainLog.set(nullptr);
  }
  // Must come before the joins, as the writers loop until they see it.
  stop = true;
  for (auto& w : writers) w.join();
  // Nothing is compared; the test passes by reaching this point without a crash or a hang.
  SUCCEED();
}

TEST(GF_WaitWithoutBlockinApp, DispatchesQueuedCallsAndWaitsItsDuration) {
  bool ran = false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
  bool timerRan = false;
  QTimer::singleShot(100, QCoreApplication::instance(), [&] { timerRan = true; });
  QElapsedTimer watch;
  watch.start();
  // The unit is 100 nanoseconds: 5000000 of them are 500 ms. The check allows one millisecond less
  // for rounding.
  GF_WaitWithoutBlockinApp(5000000);  // half a second
  EXPECT_GE(watch.elapsed(), 499);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(timerRan);
}

TEST(GF_WaitWithoutBlockinApp, ZeroStillDispatchesOnceAndHandlersMayNestWaits) {
  bool outer = false;
  bool inner = false;
  // The inner call is queued while the outer handler is running, so it can only run in time if the
  // nested wait dispatches events itself.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        outer = true;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { inner = true; },
                                  Qt::QueuedConnection);
        GF_WaitWithoutBlockinApp(200000);  // nested 20 ms wait
      },
      Qt::QueuedConnection);
  // A wait of 0 must still handle what is already queued, or neither flag would be set.
  GF_WaitWithoutBlockinApp(0);
  EXPECT_TRUE(outer);
  EXPECT_TRUE(inner);
}

TEST(GF_SleepProcessingMessages, RunsAtLeastOneRoundAndDispatches) {
  bool ran = false;
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
  // A request of 0 still lasts one round of about 50 ms, and the return value is the time really
  // spent.
  const int64_t elapsed = GF_SleepProcessingMessages(0);
  EXPECT_GE(elapsed, 49);
  EXPECT_TRUE(ran);
  const int64_t longer = GF_SleepProcessingMessages(120);
  // The result must exceed the request, not just equal it.
  EXPECT_GT(longer, 120);
}

}  // namespace
