// The controllers registry and the controller object.

#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <thread>
#include <vector>

#include "QXTCControls.h"

namespace {

// Each call makes a new object, so two calls with one id give distinct controllers that compete
// for the same registry entry.
TControlRef Make(const QString& id, int version = 40800001) {
  return std::make_shared<TControlPC>(id, "1.2.3.4", "10.0.0.2", "pc", "descr", "org", "4.8.0.1", "PC", version);
}

TEST(ControlPC, CreatedState) {
  // The stamp is taken before and after the creation because the minute may turn over in between;
  // either value is accepted.
  const auto before = QDateTime::currentDateTime().toString("yyyyMMddHHmm");
  const auto c = Make("123456789");
  const auto after = QDateTime::currentDateTime().toString("yyyyMMddHHmm");
  EXPECT_EQ(c->GetIdRemote(), "123456789");
  EXPECT_TRUE(c->GetAlive());
  EXPECT_EQ(c->GetAttempt(), 0);
  EXPECT_FALSE(c->GetIsGUIActive());
  EXPECT_FALSE(c->GetDisconnected());
  EXPECT_EQ(c->GetStatusOnInterface(), TControlStatusOnInterface::SCConnected);
  EXPECT_EQ(c->GetLastContactDateTime(), 0.0);
  EXPECT_EQ(c->GetFullVersionRemote(), 40800001);
  EXPECT_TRUE(c->GetConnectionDate() == before || c->GetConnectionDate() == after);
  const QString f = c->GetConnectionDateFormatted();
  const QString d = c->GetConnectionDate();
  // Rebuilds the display form from the compact stamp: day at 6, month at 4, year in the first four
  // characters, hour at 8 and minute at 10.
  EXPECT_EQ(f, d.mid(6, 2) + "/" + d.mid(4, 2) + "/" + d.left(4) + " " + d.mid(8, 2) + ":" + d.mid(10, 2));
}

TEST(ControlPC, LivenessCounters) {
  const auto c = Make("1");
  c->IncAttempt();
  c->IncAttempt();
  c->IncAttempt();
  c->SetNotAlive();
  // Marking the controller as not alive keeps the attempt count; SetAlive resets both.
  EXPECT_EQ(c->GetAttempt(), 3);
  EXPECT_FALSE(c->GetAlive());
  c->SetAlive();
  EXPECT_EQ(c->GetAttempt(), 0);
  EXPECT_TRUE(c->GetAlive());
}

TEST(Controls, AddReplaceRemove) {
  TControls reg;
  EXPECT_TRUE(reg.ToArray().empty());
  const auto a = Make("A");
  const auto a2 = Make("A");
  EXPECT_TRUE(reg.AddOrReplaceCounted(a));
  EXPECT_FALSE(reg.AddOrReplaceCounted(a2));  // same id: replaced, count unchanged
  EXPECT_EQ(reg.Count(), 1);
  TControlRef got;
  ASSERT_TRUE(reg.TryGetControl("A", got));
  EXPECT_EQ(got, a2);
  // A null controller is ignored, so the count stays at 1.
  reg.AddOrReplace(nullptr);
  EXPECT_EQ(reg.Count(), 1);

  EXPECT_EQ(reg.RemoveById("nobody"), nullptr);
  EXPECT_EQ(reg.Count(), 1);
  // Removing by an object removes whatever holds its id.
  EXPECT_TRUE(reg.Remove(a));
  // The entry held was a2, although a was passed in: removal goes by id, not by object.
  EXPECT_FALSE(reg.IsControl("A"));
  EXPECT_FALSE(reg.Remove(a));
  EXPECT_FALSE(reg.Remove(nullptr));

  reg.AddOrReplace(Make("B"));
  reg.AddOrReplace(Make("C"));
  bool ran = false;
  EXPECT_TRUE(reg.WithControl("B", [&](const TControlRef& c) { ran = c->GetIdRemote() == "B"; }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(reg.WithControl("Z", [](const TControlRef&) {}));
  // B is registered, so the false here is due to the empty callback.
  EXPECT_FALSE(reg.WithControl("B", nullptr));
  // A snapshot keeps its entries alive after they leave.
  const auto snapshot = reg.ToArray();
  reg.Clear();
  EXPECT_EQ(reg.Count(), 0);
  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_FALSE(snapshot[0]->GetIdRemote().isEmpty());
}

TEST(Controls, ConcurrentAddsAreCountedOnce) {
  TControls reg;
  constexpr int kThreads = 8, kIds = 200;
  std::atomic<int> added{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kIds; ++i) {
        // 8 threads add the same 200 ids, 1600 calls in all, but just the first insert of an id
        // returns true, so added ends at 200.
        if (reg.AddOrReplaceCounted(Make(QString::number(i)))) added.fetch_add(1);
        // Takes snapshots while other threads add and replace entries, so reading and writing
        // overlap.
        reg.ToArray();
        TControlRef c;
        if (reg.TryGetControl(QString::number(i), c)) c->SetComputerName("n" + QString::number(i));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(added.load(), kIds);
  EXPECT_EQ(reg.Count(), kIds);
}

}  // namespace
