// The event queues: one worker each, items in the order they were added, errors that do not
// stop the worker, and an end that drains what the worker is busy with and joins it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ComponentFixture.h"
#include "NullDesktopControl.h"
#include "QXTCDesktopEventCodec.h"
#include "QXTCDesktopEventThread.h"
#include "QXTCSimpleThreadPool.h"
#include "RecordingFileTransfer.h"

namespace {

using session_test::DesktopControl;
using session_test::WaitFor;

// A gate the handler waits at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return open_; });
  }
  void open() {
    std::lock_guard l(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(SimpleThreadPool, ItemsFromSeveralThreadsRunInTheOrderTheyWereAdded) {
  std::mutex m;
  std::vector<QString> added, ran;
  std::thread::id worker;
  bool oneWorker = true;
  {
    TSimpleThreadPool pool([&](TEventRequest& r) {
      std::lock_guard l(m);
      if (ran.empty()) worker = std::this_thread::get_id();
      oneWorker = oneWorker && worker == std::this_thread::get_id();
      ran.push_back(r.cmd);
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t)
      producers.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          auto r = std::make_unique<TEventRequest>();
          r->cmd = QStringLiteral("%1-%2").arg(t).arg(i);
          std::lock_guard l(m);  // the recorded order is the order of Add
          added.push_back(r->cmd);
          pool.Add(std::move(r));
        }
      });
    for (auto& p : producers) p.join();
  }  // the pool drains and joins
  EXPECT_EQ(ran, added);
  EXPECT_TRUE(oneWorker);
}

TEST(SimpleThreadPool, AFailingItemDoesNotStopTheWorker) {
  std::vector<QString> ran;
  {
    TSimpleThreadPool pool([&](TEventRequest& r) {
      if (r.cmd == "2") throw std::runtime_error("bad event");
      ran.push_back(r.cmd);
    });
    for (const char* c : {"1", "2", "3"}) {
      auto r = std::make_unique<TEventRequest>();
      r->cmd = c;
      pool.Add(std::move(r));
    }
  }
  EXPECT_EQ(ran, (std::vector<QString>{"1", "3"}));
}

TEST(SimpleThreadPool, EndingWaitsForTheBusyHandlerAndTheRestOfTheQueue) {
  Gate gate;
  std::atomic<int> handled{0};
  auto pool = std::make_unique<TSimpleThreadPool>([&](TEventRequest& r) {
    if (r.cmd == "slow") gate.wait();
    handled.fetch_add(1);
  });
  auto add = [&](const char* c) {
    auto r = std::make_unique<TEventRequest>();
    r->cmd = c;
    pool->Add(std::move(r));
  };
  add("slow");
  add("a");
  add("b");
  std::atomic<bool> ended{false};
  std::thread ender([&] {
    pool.reset();
    ended.store(true);
  });
  EXPECT_FALSE(ended.load());
  gate.open();
  ender.join();
  EXPECT_EQ(handled.load(), 3);
  // An idle pool ends at once.
  TSimpleThreadPool idle([](TEventRequest&) {});
}

// The item that drops the last reference to the queue's owner destroys the queue on its own
// worker: nothing joins itself, and what was still queued never runs against the owner.
TEST(SimpleThreadPool, DestroyedFromInsideItsOwnItem) {
  std::shared_ptr<TSimpleThreadPool> pool;
  std::atomic<int> handled{0};
  std::atomic<bool> gone{false};
  Gate gate;
  pool = std::make_shared<TSimpleThreadPool>([&](TEventRequest& r) {
    handled.fetch_add(1);
    if (r.cmd == "last") {
      gate.wait();
      pool.reset();
      gone.store(true);
    }
  });
  for (const char* c : {"last", "after", "after"}) {
    auto r = std::make_unique<TEventRequest>();
    r->cmd = c;
    pool->Add(std::move(r));
  }
  gate.open();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!gone.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(gone.load());
  EXPECT_EQ(handled.load(), 1);
}

TEST(DesktopEventQueue, EachControllersEventsRunInTheirOrder) {
  auto dc = std::make_shared<session_test::NullDesktopControl>();
  std::mutex m;
  std::vector<std::string> ran;
  {
    TTDesktopEvent queue(dc);
    queue.SetExecutor([&](const TEventRequest& r) {
      std::lock_guard l(m);
      ran.push_back(r.idPeer.toStdString() + ":" + r.cmd.toStdString() + (r.isJSON ? ":json" : ""));
    });
    queue.DoEvent("|MM|1|", "A", false);
    queue.DoEvent("{\"k\":1}", "B", true);
    queue.DoEvent("|MM|2|", "A", false);
  }
  // The turns go by time: where B's event runs between A's depends on when it came.
  std::vector<std::string> ofA;
  std::copy_if(ran.begin(), ran.end(), std::back_inserter(ofA), [](const std::string& e) { return e[0] == 'A'; });
  EXPECT_EQ(ofA, (std::vector<std::string>{"A:|MM|1|", "A:|MM|2|"}));
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "B:{\"k\":1}:json"), 1);
}

// A controller's flood: the worker busy with its first event, further events wait. Another
// controller's event runs once the flood's turn is up, not after all of it; pointer moves
// following each other wait as the last one; past the bound presses are dropped while releases
// still find room.
TEST(DesktopEventQueue, AFloodWaitsBoundedAndAnotherControllerGetsItsTurn) {
  auto dc = std::make_shared<session_test::NullDesktopControl>();
  Gate gate;
  std::mutex m;
  std::vector<std::string> ran;
  TTDesktopEvent queue(dc);
  std::atomic<bool> bRan{false};
  queue.SetExecutor([&](const TEventRequest& r) {
    if (r.cmd == "|Key|Down|65|a||") gate.wait();
    // Until B's event has run, each of A's events lasts a turn.
    const auto start = std::chrono::steady_clock::now();
    while (r.idPeer == "A" && !bRan.load() && std::chrono::steady_clock::now() - start <= TTDesktopEvent::kTurn)
      std::this_thread::yield();
    bRan = bRan.load() || r.idPeer == "B";
    std::lock_guard l(m);
    ran.push_back(r.idPeer.toStdString() + ":" + r.cmd.toStdString());
  });
  queue.DoEvent("|Key|Down|65|a||", "A", false);
  ASSERT_TRUE(WaitFor([&] { return queue.Waiting("A") == 0; }));  // in hand
  for (int i = 0; i < 1000; ++i) queue.DoEvent(QStringLiteral("|Mouse|Move|%1|5|1024|768|0|0|0").arg(i), "A", false);
  EXPECT_EQ(queue.Waiting("A"), 1u);
  for (std::size_t i = 1; i < 2 * TTDesktopEvent::kMaxWaiting; ++i) queue.DoEvent("|Key|Down|66|b||", "A", false);
  EXPECT_EQ(queue.Waiting("A"), TTDesktopEvent::kMaxWaiting);
  for (std::size_t i = 0; i < 2 * TTDesktopEvent::kMaxWaiting; ++i) queue.DoEvent("|Key|Up|66|b||", "A", false);
  EXPECT_EQ(queue.Waiting("A"), 2 * TTDesktopEvent::kMaxWaiting);
  queue.DoEvent("|Key|Down|67|c||", "B", false);
  gate.open();
  ASSERT_TRUE(WaitFor([&] { return queue.Waiting("A") == 0; }));
  std::lock_guard l(m);
  ASSERT_GE(ran.size(), 4u);
  EXPECT_EQ(ran[1], "A:|Mouse|Move|999|5|1024|768|0|0|0");
  EXPECT_EQ(ran[2], "B:|Key|Down|67|c||");
}

// The end of a control: what the controller has waiting is dropped, the held input is let go
// once the event in hand returned, and a controller no longer in control reaches nothing.
TEST(DesktopEventQueue, TheEndOfAControlDropsItsEventsAndLetsGoAfterTheEventInHand) {
  auto dc = std::make_shared<session_test::NullDesktopControl>();
  Gate gate;
  std::mutex m;
  std::vector<std::string> ran;
  std::atomic<bool> inControl{true};
  TTDesktopEvent queue(dc);
  queue.SetExecutor([&](const TEventRequest& r) {
    if (r.cmd == "first") gate.wait();
    std::lock_guard l(m);
    ran.push_back(r.idPeer.toStdString() + ":" + r.cmd.toStdString());
  });
  queue.SetMayRun([&](const QString& id) { return id != "A" || inControl.load(); });
  queue.SetRelease([&](const QString& id) {
    std::lock_guard l(m);
    ran.push_back("release:" + id.toStdString());
  });
  queue.DoEvent("first", "A", false);
  ASSERT_TRUE(WaitFor([&] { return queue.Waiting("A") == 0; }));
  for (int i = 0; i < 10; ++i) queue.DoEvent("more", "A", false);
  queue.EndPeer("A");
  EXPECT_EQ(queue.Waiting("A"), 0u);
  inControl = false;
  queue.DoEvent("late", "A", false);
  queue.DoEvent("other", "B", false);
  gate.open();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard l(m);
    return ran.size() >= 3;
  }));
  std::lock_guard l(m);
  EXPECT_EQ(ran, (std::vector<std::string>{"A:first", "release:A", "B:other"}));
}

// A long text as one "SimulateInput" is typed a slice at a time, each slice as the text it is
// (never read again from a JSON form): once the turn's time is up another controller's event runs
// after the slice in hand, not after the whole text; the slices give the text whole, a character
// beyond the first plane never cut in two; and the end of the control stops the text after the
// slice in hand.
TEST(DesktopEventQueue, ALongTextTakesTurnsASliceAtATimeAndStopsAtTheEndOfItsControl) {
  auto dc = std::make_shared<session_test::NullDesktopControl>();
  Gate gate;
  std::mutex m;
  std::vector<std::string> ran;
  QString typed;
  bool whole = true;
  std::atomic<bool> inControl{true}, inHand{false};
  TTDesktopEvent queue(dc);
  // A zero-width no-break space first (a slice's start), and the emoji across the first slice's end.
  QString text = QString(QChar(0xfeff)) + QString(TTDesktopEvent::kTextSlice - 2, QLatin1Char('a')) +
                 QString::fromUtf8("\xF0\x9F\x98\x80");
  while (text.size() < 64 * 1024) text += QString::fromUtf8("\xCE\xBB");
  queue.SetExecutor([&](const TEventRequest& r) {
    if (r.idPeer == "B") {
      std::lock_guard l(m);
      ran.push_back("B");
      inControl = false;
      queue.EndPeer("A");
      return;
    }
    if (!inHand.exchange(true)) gate.wait();
    std::lock_guard l(m);
    ran.push_back("A:" + std::to_string(r.text.size()));
    whole = whole && r.isText && !r.isJSON && !r.text.isEmpty() && !r.text.front().isLowSurrogate() &&
            !r.text.back().isHighSurrogate();
    typed += r.text;
  });
  queue.SetMayRun([&](const QString& id) { return id != "A" || inControl.load(); });
  queue.SetRelease([&](const QString&) {
    std::lock_guard l(m);
    ran.push_back("release");
  });
  queue.DoEvent(corvane::protocol::EncodeSimulateInput(text, QStringLiteral("00000409")), "A", true);
  ASSERT_TRUE(WaitFor([&] { return inHand.load(); }));
  const auto inHandSince = std::chrono::steady_clock::now();
  EXPECT_EQ(queue.Waiting("A"), 1u);  // the first slice in hand, the rest waits as one event
  queue.DoEvent("|Key|Down|67|c||", "B", false);
  // The slice in hand outlasts A's turn.
  ASSERT_TRUE(WaitFor([&] { return std::chrono::steady_clock::now() - inHandSince > TTDesktopEvent::kTurn; }));
  gate.open();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard l(m);
    return !ran.empty() && ran.back() == "release";
  }));
  EXPECT_EQ(queue.Waiting("A"), 0u);
  std::lock_guard l(m);
  // The first slice ends with the first half of the emoji: it takes the second half too.
  EXPECT_EQ(ran, (std::vector<std::string>{"A:" + std::to_string(TTDesktopEvent::kTextSlice + 1), "B", "release"}));
  EXPECT_TRUE(whole);
  EXPECT_EQ(typed, text.left(typed.size()));
  EXPECT_EQ(typed.front(), QChar(0xfeff));
}

// Turns go by time: while a controller's text takes its slices, each slice outlasting a turn,
// another controller's events that wait all run in its next turn, one slice later, not one
// event a slice.
TEST(DesktopEventQueue, AnotherControllersWaitingEventsAllRunInItsTurnWhileATextIsTyped) {
  auto dc = std::make_shared<session_test::NullDesktopControl>();
  Gate gate;
  std::mutex m;
  std::vector<std::string> ran;
  std::atomic<bool> inHand{false};
  TTDesktopEvent queue(dc);
  queue.SetExecutor([&](const TEventRequest& r) {
    if (r.idPeer == "A") {
      if (!inHand.exchange(true)) gate.wait();
      // Each slice lasts longer than a turn, as one that binds keys for characters does.
      const auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start <= TTDesktopEvent::kTurn) std::this_thread::yield();
    }
    std::lock_guard l(m);
    ran.push_back(r.idPeer.toStdString());
  });
  queue.DoEvent(corvane::protocol::EncodeSimulateInput(QString(20 * TTDesktopEvent::kTextSlice, QLatin1Char('x')),
                                                       QStringLiteral("00000409")),
                "A", true);
  ASSERT_TRUE(WaitFor([&] { return inHand.load(); }));
  for (int i = 0; i < 10; ++i) {
    queue.DoEvent(QStringLiteral("|Key|Down|%1|x||").arg(48 + i), "B", false);
    queue.DoEvent(QStringLiteral("|Key|Up|%1|x||").arg(48 + i), "B", false);
  }
  gate.open();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard l(m);
    return ran.size() == 40;
  }));
  std::lock_guard l(m);
  const auto firstB = std::find(ran.begin(), ran.end(), "B") - ran.begin();
  EXPECT_EQ(firstB, 1) << "B waited for more than the slice in hand";
  EXPECT_EQ(std::count(ran.begin() + firstB, ran.begin() + firstB + 20, "B"), 20) << "B's events did not run in one turn";
}

TEST_F(DesktopControl, TheComponentStopsItsQueuesWhenItGoes) {
  Gate gate;
  std::atomic<int> ran{0};
  dc->DesktopEventQueue().SetExecutor([&](const TEventRequest&) {
    gate.wait();
    ran.fetch_add(1);
  });
  dc->DesktopEventQueue().SetMayRun(nullptr);  // every event, also while the component goes
  for (int i = 0; i < 3; ++i) dc->DesktopEventQueue().DoEvent("|MM|", "C", false);
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.open();
  });
  dc.reset();  // waits for the queue: every event it held has run
  opener.join();
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace
