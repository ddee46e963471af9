// The window's thread owner on its own: its workers, its short tasks and the listener of the
// shutdown event, without a window.

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QUuid>
#include <QWidget>

#include <algorithm>
#include <atomic>

#include "MainFormTestSupport.h"
#include "NamedEvent.h"
#include "UN_WindowThreads.h"

using namespace corvane::test;

namespace {

// The tests start these two kinds; GetPromoNotifications is left unstarted and serves as the kind
// that is not held.
const TMainFormThreadKind kKeeper = TMainFormThreadKind::StartInboxViewerProgramAndSincronizeInvite;
const TMainFormThreadKind kBadge = TMainFormThreadKind::ShowUpdateBellButtonBadge;

QString name(TMainFormThreadKind Kind) { return QString::fromLatin1(MainFormThreadName(Kind)); }

TEST(WindowThreads, WorkersAreAskedOnlyWhileHeldAndAllAreStoppedAndJoinedOnce) {
  // Declared before the thread owner, so it is destroyed after it and can still take entries while
  // the owner goes away.
  Trace trace;
  TWindowThreads threads(std::make_shared<RecordingFactory>(trace));
  threads.Start(kKeeper, {});
  threads.Start(kBadge, {});
  EXPECT_TRUE(threads.Holds(kKeeper));
  EXPECT_FALSE(threads.Holds(TMainFormThreadKind::GetPromoNotifications));

  bool before = false;
  // The callback looks for the request's own entry in the trace: finding none proves that it ran
  // before the worker was asked.
  EXPECT_TRUE(threads.Request(kKeeper, [&] { before = !trace.has("request:" + name(kKeeper)); }));
  EXPECT_TRUE(before);  // runs first
  bool unheld = false;
  EXPECT_FALSE(threads.Request(TMainFormThreadKind::GetPromoNotifications, [&] { unheld = true; }));
  EXPECT_FALSE(unheld);

  threads.Stop(kBadge);
  threads.Stop(kBadge);  // a finished worker is not signalled again
  threads.JoinAll(100);
  EXPECT_FALSE(threads.Holds(kKeeper));
  const QStringList expected{"start:" + name(kKeeper), "start:" + name(kBadge),  "request:" + name(kKeeper),
                             "stop:" + name(kBadge),   "stop:" + name(kKeeper), "join:" + name(kKeeper),
                             "join:" + name(kBadge)};
  // The first three entries, two starts and a request, must match in order. The four stops and
  // joins from index 3 are sorted on both sides, so their order is not checked.
  QStringList got = trace.items();
  // The map orders the workers by kind; compare as sets past the requests.
  std::sort(got.begin() + 3, got.end());
  QStringList want = expected;
  std::sort(want.begin() + 3, want.end());
  EXPECT_EQ(got, want);
  threads.JoinAll(100);  // nothing left: nothing joined again
  EXPECT_EQ(trace.items().size(), expected.size());
}

TEST(WindowThreads, AShortTaskWaitingIsWokenByTheJoin) {
  // No factory is needed, as this test starts no worker.
  TWindowThreads threads(nullptr);
  std::atomic<bool> waiting{false}, woken{false};
  threads.StartShort(QStringLiteral("Test.Short"), [&] {
    waiting = true;
    woken = threads.ShortWait(std::chrono::minutes(10));
  });
  // Joining only once the task has begun makes sure that there is a running task to wake.
  ASSERT_TRUE(pumpUntil([&] { return waiting.load(); }));
  threads.JoinShort();
  EXPECT_TRUE(woken.load());
  EXPECT_TRUE(threads.ShortStopping());
}

class Closable : public QWidget {
 public:
  int closes = 0;

 protected:
  void closeEvent(QCloseEvent* e) override {
    ++closes;
    // Ignoring the event keeps the window open, so a second close request would reach closeEvent
    // and be counted too.
    e->ignore();
  }
};

TEST(WindowThreads, TheShutdownEventClosesTheWindowOnce) {
  // A fresh UUID keeps runs at the same time from setting each other's event.
  const QString event = QStringLiteral("Global\\CorvaneTest_Shutdown_") + QUuid::createUuid().toString(QUuid::Id128);
  Closable window;
  TWindowThreads threads(nullptr);
  threads.StartShutdownListener(event, &window);
  auto other = corvane::platform::NamedEvent::create(event, true, false);
  ASSERT_TRUE(other);
  other->set();
  ASSERT_TRUE(pumpUntil([&] { return window.closes == 1; }));
  threads.StopShutdownListener();
  // Delivers a second close that might still be queued, before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(window.closes, 1);
}

}  // namespace
