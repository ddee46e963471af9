/*
 * Exercises the registry of connected peers: lookup by id, replacement, removal, callbacks,
 * creation on demand and use from several threads. The peers are FakePeer objects held by
 * shared_ptr, so comparing pointers shows whether the registry returns the same object, and the
 * destruction counter shows when it lets go of one. Each test builds its own registry, and no
 * state passes between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "FakePeer.h"
#include "RTCPeersConnected.h"

namespace {

using PeerRef = std::shared_ptr<IPeer>;

PeerRef peer(const char* id, std::atomic<int>* destroyed = nullptr) {
  return std::make_shared<FakePeer>(QString::fromLatin1(id), destroyed);
}

// Sorted so that the comparison does not depend on the order in which the registry lists its
// peers.
QStringList idsOf(const QList<PeerRef>& peers) {
  QStringList ids;
  for (const auto& p : peers) ids << p->GetIdPeer();
  ids.sort();
  return ids;
}

TEST(PeersConnected, AddLookUpAndRemove) {
  TPeersConnected reg;
  EXPECT_EQ(reg.Count(), 0);
  EXPECT_TRUE(reg.ToArray().isEmpty());
  EXPECT_FALSE(reg.AddOrReplace(nullptr));

  const PeerRef a = peer("A"), b = peer("b");
  EXPECT_TRUE(reg.AddOrReplace(a));
  EXPECT_TRUE(reg.AddOrReplace(b));
  EXPECT_EQ(reg.Count(), 2);
  EXPECT_TRUE(reg.Exists("A"));
  EXPECT_FALSE(reg.Exists("a"));  // ids are compared exactly
  EXPECT_EQ(idsOf(reg.ToArray()), (QStringList{"A", "b"}));

  // Starts with a non-null value to prove that a failed lookup resets the output instead of
  // leaving the old peer in it.
  PeerRef found = peer("stale");
  EXPECT_FALSE(reg.TryGetPeer("unknown", found));
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(reg.TryGetPeer("A", found));
  EXPECT_EQ(found, a);

  EXPECT_EQ(reg.RemoveById("unknown"), nullptr);
  EXPECT_EQ(reg.Count(), 2);
  // Removal hands back the stored reference, so the caller can still use the peer after it has
  // left the registry.
  EXPECT_EQ(reg.RemoveById("A"), a);
  EXPECT_FALSE(reg.Exists("A"));

  EXPECT_FALSE(reg.Remove(nullptr));
  EXPECT_FALSE(reg.Remove(a));  // no longer there
  EXPECT_TRUE(reg.Remove(peer("b")));  // by id, not by object
  EXPECT_EQ(reg.Count(), 0);

  reg.AddOrReplace(a);
  PeerRef out;
  EXPECT_TRUE(reg.ExtractById("A", out));
  EXPECT_EQ(out, a);
  // The first extraction already took the peer out, so the second fails and must also reset out,
  // which still held A.
  EXPECT_FALSE(reg.ExtractById("A", out));
  EXPECT_EQ(out, nullptr);
}

TEST(PeersConnected, ReplacingAndClearingReleaseTheRegistrysReferences) {
  std::atomic<int> destroyed{0};
  TPeersConnected reg;
  // The temporary reference ends with this statement, leaving the registry as the sole holder of
  // the first X.
  reg.AddOrReplace(peer("X", &destroyed));
  const PeerRef second = peer("X", &destroyed);
  reg.AddOrReplace(second);
  EXPECT_EQ(destroyed, 1);  // the first peer had no other holder
  EXPECT_EQ(reg.Count(), 1);
  PeerRef found;
  ASSERT_TRUE(reg.TryGetPeer("X", found));
  EXPECT_EQ(found, second);
  // Drops the extra reference, so that after Clear only second keeps X alive.
  found.reset();

  reg.AddOrReplace(peer("Y", &destroyed));
  reg.Clear();
  EXPECT_EQ(reg.Count(), 0);
  EXPECT_EQ(destroyed, 2);  // Y went; X is still held here
  {
    TPeersConnected scoped;
    scoped.AddOrReplace(peer("Z", &destroyed));
  }
  // Leaving the block destroys the registry, which must release Z without a call to Clear: first
  // X, Y and Z make 3.
  EXPECT_EQ(destroyed, 3);
}

TEST(PeersConnected, WithPeerAndGetOrAdd) {
  TPeersConnected reg;
  const PeerRef a = peer("A");
  reg.AddOrReplace(a);

  int calls = 0;
  // Adds 1 for the right object and 100 for a wrong one, so the final value of 1 proves a single
  // call with A itself.
  EXPECT_TRUE(reg.WithPeer("A", [&](const PeerRef& p) { calls += p == a ? 1 : 100; }));
  EXPECT_FALSE(reg.WithPeer("B", [&](const PeerRef&) { ++calls; }));
  EXPECT_FALSE(reg.WithPeer("A", nullptr));
  EXPECT_EQ(calls, 1);

  PeerRef got;
  int made = 0;
  auto factory = [&]() {
    ++made;
    return peer("B");
  };
  // The result tells whether a peer was added, not whether one was found: for A it is false, yet
  // got is filled with the existing peer.
  EXPECT_FALSE(reg.GetOrAdd("A", factory, got));
  EXPECT_EQ(got, a);
  EXPECT_TRUE(reg.GetOrAdd("B", factory, got));
  EXPECT_EQ(got->GetIdPeer(), "B");
  EXPECT_FALSE(reg.GetOrAdd("B", factory, got));
  // Only the first request for B ran the factory; the calls for ids already present did not.
  EXPECT_EQ(made, 1);

  // A missing factory and a factory that returns null both count as failure, and neither may leave
  // an entry for C.
  EXPECT_FALSE(reg.GetOrAdd("C", nullptr, got));
  EXPECT_FALSE(reg.GetOrAdd("C", [] { return PeerRef(); }, got));
  EXPECT_FALSE(reg.Exists("C"));

  // An exception of the factory leaves the lock free and the registry unchanged.
  EXPECT_THROW(reg.GetOrAdd("D", []() -> PeerRef { throw std::runtime_error("no"); }, got), std::runtime_error);
  // A and B remain, and the failed D has left no entry.
  EXPECT_EQ(reg.Count(), 2);
  EXPECT_TRUE(reg.AddOrReplace(peer("E")));
}

TEST(PeersConnected, ReadersAndWritersOnManyThreads) {
  TPeersConnected reg;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&reg, t] {
      for (int i = 0; i < 500; ++i) {
        // Gives ids 0 to 19, shifted by 7 per thread so that threads meet on the same ids in
        // different roles. Thread 0 adds 0, 5, 10 and 15, which thread 2 removes, while thread 3
        // adds 1, 6, 11 and 16, which thread 0 removes.
        const QString id = QString::number((t * 7 + i) % 20);
        switch (i % 5) {
          case 0: reg.AddOrReplace(std::make_shared<FakePeer>(id)); break;
          case 1: reg.RemoveById(id); break;
          case 2: { PeerRef p; reg.TryGetPeer(id, p); break; }
          // The returned list holds its own references, so the peers in it stay alive while other
          // threads remove them from the registry.
          case 3: for (const auto& p : reg.ToArray()) (void)p->GetIdPeer(); break;
          case 4: reg.WithPeer(id, [](const PeerRef& p) { (void)p->GetIdPeer(); }); break;
        }
      }
    });
  }
  // Joining first matters: with writers still running, the list and the count taken below could
  // differ.
  for (auto& th : threads) th.join();
  const auto all = reg.ToArray();
  EXPECT_EQ(all.size(), reg.Count());
  // The modulo allows 20 different ids, so a higher count would mean that an id was stored twice.
  EXPECT_LE(reg.Count(), 20);
}

}  // namespace
