// The host's controllers registry built alone, on a recording context and a recording
// transport and screen: registration and streaming as one step, the close of a call, the
// removal event on the main thread after streaming has stopped, and work that is dropped
// once its owner has gone.

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <atomic>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeSessionContext.h"
#include "QXTCHostControls.h"
#include "SessionTestSupport.h"
#include "WebrtcClientVcl.h"

namespace {

using session_test::FakeClock;
using session_test::FakeSessionContext;
using session_test::OnMainThread;
using session_test::WaitFor;

// Drives the controllers registry with the fixture itself as its hooks: the calls a test cares
// about are written as short strings into one list, so comparing strings checks both what happened
// and in which order. Calls made on a joined thread have finished, events included, when the join
// returns, and their results are read at once. Calls from the main thread may hand work to other
// threads, so those tests wait for the last expected event or join the one-shot threads first. The
// fixture's flags and ids choose the path the registry takes.
class HostControlsAlone : public ::testing::Test, public IQXTCHostControlsHooks {
 protected:
  void SetUp() override {
    part = std::make_unique<TQXTCHostControls>(ctx, controls, streamLock, oneShots, mainThread, clock, *this);
  }

  // The owner's side, as a fake.
  std::weak_ptr<void> Owner() override { return std::weak_ptr<void>(owner); }
  bool HasTransport() override { return transport.load(); }
  bool CloseCall(const QString& id, bool Last) override {
    note("close " + id.toStdString() + (Last ? " last" : ""));
    // note has let go of the lock by now. The mutex is not recursive, so calling note below this
    // line would deadlock.
    std::lock_guard l(lock);
    // True means the id was in calls and is now used up, and the registry then marks the
    // controller; false makes it remove the controller.
    return calls.erase(id) > 0;
  }
  bool InStreaming() override {
    std::lock_guard l(lock);
    return streaming;
  }
  // This number comes back as the argument of StartStreaming, hence "start 2" in the expected
  // lists.
  int ActiveMonitor() override { return 2; }
  void StartStreaming(int Monitor) override {
    note("start " + std::to_string(Monitor));
    std::lock_guard l(lock);
    streaming = true;
  }
  void StopStreaming() override {
    note("stop");
    std::lock_guard l(lock);
    streaming = false;
  }
  void ScreenControlRemoved(const TControlRef& c) override {
    note("screen released " + (c ? c->GetIdRemote().toStdString() : std::string("<none>")));
  }
  void Added(const TControlRef& c) override {
    note("added " + c->GetIdRemote().toStdString());
    if (OnMainThread()) addedOnMain = true;
  }
  bool RemovedWatched() override { return true; }
  void Removed(const TControlRef& c) override {
    note("removed " + c->GetIdRemote().toStdString());
    if (!OnMainThread()) removedOffMain = true;
  }
  void StatusChanged(const QString& id, TPeerConnectionStatus) override { note("status " + id.toStdString()); }

  void TearDown() override {
    // The owner goes first so that work still waiting finds it expired; the threads are joined
    // before part is destroyed because they may still be using it.
    owner.reset();
    oneShots.JoinAll();
    part.reset();
  }

  void note(std::string s) {
    std::lock_guard l(lock);
    events.push_back(std::move(s));
  }
  std::vector<std::string> taken() {
    std::lock_guard l(lock);
    return std::exchange(events, {});
  }
  bool isStreaming() {
    std::lock_guard l(lock);
    return streaming;
  }
  bool has(const std::string& s) {
    std::lock_guard l(lock);
    return std::find(events.begin(), events.end(), s) != events.end();
  }
  static TControlRef control(const QString& id) {
    return std::make_shared<TControlPC>(id, "1.2.3.4", "", "pc", "", "", "", "PC", 40800001);
  }
  void addOffMain(const QString& id) {
    // Joining keeps the captures by reference valid and lets callers read the events straight
    // away.
    std::thread([&] { part->AddControl(control(id)); }).join();
  }

  FakeSessionContext ctx;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // The value is never read; a test ends the owner's life by resetting this pointer, which expires
  // the weak one given out by Owner.
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  TControls controls;
  std::recursive_mutex streamLock;
  TOneShotThreads oneShots;
  TMainThreadCaller mainThread;
  // The hooks write to lock and events, which are declared below and so destroyed earlier;
  // TearDown therefore resets this member itself.
  std::unique_ptr<TQXTCHostControls> part;

  std::mutex lock;
  std::vector<std::string> events;
  std::set<QString> calls;
  std::atomic<bool> transport{true};
  bool streaming = false;  // guarded by lock
  std::atomic<bool> addedOnMain{false}, removedOffMain{false};
};

TEST_F(HostControlsAlone, APeersControllerStreamsBeforeTheCallAndIsAnnouncedOffTheMainThread) {
  ASSERT_TRUE(OnMainThread());
  TPeerValues values;
  values.Computer_name = "remote-pc";
  values.FullRemoteVersion = 40800001;
  part->AddPeerControl("A", values, false);
  // Streaming runs when the call returns; the event follows on a thread of its own.
  EXPECT_TRUE(isStreaming());
  ASSERT_TRUE(WaitFor([&] { return has("added A"); }));
  EXPECT_EQ(taken(), (std::vector<std::string>{"start 2", "added A"}));
  EXPECT_FALSE(addedOnMain);
  TControlRef c;
  ASSERT_TRUE(controls.TryGetControl("A", c));
  EXPECT_EQ(c->GetComputerName(), "remote-pc");

  // The same controller again replaces the record: no event, no second start.
  std::thread([&] { part->AddPeerControl("A", values, false); }).join();
  // An absent event cannot be waited for; joining first means no one-shot thread can still add
  // one.
  oneShots.JoinAll();
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(controls.Count(), 1);
}

TEST_F(HostControlsAlone, WithoutTransportNothingIsRegistered) {
  transport = false;
  addOffMain("A");
  part->ReqCloseCall("A");
  EXPECT_EQ(controls.Count(), 0);
  EXPECT_TRUE(taken().empty());
}

TEST_F(HostControlsAlone, AKnownCallIsClosedAndItsControllerMarkedAndKept) {
  addOffMain("A");
  addOffMain("B");
  taken();
  calls = {"A", "B"};
  std::thread([&] { part->ReqCloseCall("A"); }).join();
  // The call closes at once (nothing waits for a close word first); A is not the last controller.
  EXPECT_EQ(taken(), (std::vector<std::string>{"close A"}));
  TControlRef c;
  ASSERT_TRUE(controls.TryGetControl("A", c));
  // CloseCall answered true, so the record stays in the registry with its mark instead of being
  // removed.
  EXPECT_TRUE(c->GetDisconnected());
  EXPECT_TRUE(isStreaming());
}

TEST_F(HostControlsAlone, AnUnknownCallRemovesTheControllerAndTheLastOneStopsStreamingBeforeTheEvent) {
  addOffMain("A");
  addOffMain("B");
  // One start for two controllers: the second add finds InStreaming already true.
  EXPECT_EQ(taken(), (std::vector<std::string>{"start 2", "added A", "added B"}));

  part->ReqCloseCall("A");  // main thread: the close runs on a thread of its own
  // This is the last event of the close, so once it is there the list below is complete.
  ASSERT_TRUE(WaitFor([&] { return has("removed A"); }));
  EXPECT_EQ(taken(), (std::vector<std::string>{"close A", "screen released A", "removed A"}));
  EXPECT_FALSE(removedOffMain);
  EXPECT_TRUE(isStreaming());

  part->ReqCloseCall("B");
  ASSERT_TRUE(WaitFor([&] { return has("removed B"); }));
  // With A gone, B is the last controller, and the stop has to be noted before the removal event.
  EXPECT_EQ(taken(), (std::vector<std::string>{"close B last", "stop", "screen released B", "removed B"}));
  EXPECT_FALSE(removedOffMain);
  EXPECT_EQ(controls.Count(), 0);
}

TEST_F(HostControlsAlone, RemovingNoControllerStopsStreamingAndRaisesNoEvent) {
  std::thread([&] { part->ReqCloseCall("nobody"); }).join();
  // The close carries no "last" although the registry is empty, yet streaming is stopped; no
  // record was removed, so Removed is not called.
  EXPECT_EQ(taken(), (std::vector<std::string>{"close nobody", "stop", "screen released <none>"}));
}

TEST_F(HostControlsAlone, WorkForAnotherThreadIsDroppedOnceTheOwnerHasGone) {
  // This has to come before the calls below, or their threads could still find the owner alive.
  owner.reset();
  part->AddControl(control("A"));  // main thread: handed to a thread that finds no owner
  part->RemoveAllControls();
  oneShots.JoinAll();
  EXPECT_EQ(controls.Count(), 0);
  EXPECT_TRUE(taken().empty());
}

TEST_F(HostControlsAlone, RemoveAllMarksEveryControllerOffTheMainThread) {
  addOffMain("A");
  addOffMain("B");
  part->RemoveAllControls();
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& c : controls.ToArray())
      if (!c->GetDisconnected()) return false;
    return true;
  }));
  EXPECT_EQ(controls.Count(), 2);
}

TEST_F(HostControlsAlone, TheLivenessProbeGoesToTheControllerAndAnAnswerMarksItAlive) {
  addOffMain("A");
  EXPECT_TRUE(part->SendContactToControl("A"));
  const auto sent = ctx.SentCopy();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Peer, "A");
  EXPECT_EQ(sent[0].Type, TPackType::PkT_TXT);
  EXPECT_EQ(sent[0].Text, "|ARUAL|");
  ctx.SendResult = false;
  EXPECT_FALSE(part->SendContactToControl("A"));

  TControlRef c;
  ASSERT_TRUE(controls.TryGetControl("A", c));
  // Cleared first, so that the true read below can only come from SetControlAlive.
  c->SetNotAlive();
  part->SetControlAlive("A");
  EXPECT_TRUE(c->GetAlive());
  part->SetControlAlive("nobody");  // nothing to mark
}

TEST_F(HostControlsAlone, AControllersStateIsKeptOnItsPeerLoggedAndRaised) {
  const auto peer = std::make_shared<TPeer>(TPeer::TPrivate{}, nullptr, "A", 0, "PC", TPeerType::TPType_Control);
  part->PeerStatusChanged(peer, TWebrtcState::DISCONNECTED);
  EXPECT_EQ(peer->GetConnectionStatus(), TPeerConnectionStatus::pcDISCONNECTED);
  EXPECT_EQ(taken(), std::vector<std::string>{"status A"});
  EXPECT_TRUE(ctx.LogCopy().contains("I [ClientWebRTCOnStatusChanged] DISCONNECTED A : PC"));
  part->PeerStatusChanged(nullptr, TWebrtcState::CLOSED);
  EXPECT_TRUE(taken().empty());
}

}  // namespace
