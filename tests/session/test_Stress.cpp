// Controllers added, registered and closed from several threads at once on the fake
// transport: afterwards streaming runs exactly when a controller is registered, and no
// event was raised without its controller.

#include <gtest/gtest.h>

#include <random>

#include "ComponentFixture.h"

namespace {

using session_test::DesktopControl;
using session_test::Values;
using session_test::WaitFor;

TEST_F(DesktopControl, ConcurrentAddsAndClosesKeepStreamingWithTheRegistry) {
  std::atomic<int> nullEvents{0}, adds{0}, deletes{0};
  dc->OnAddControl.Set([&](const TControlRef& c) {
    if (!c) nullEvents.fetch_add(1);
    adds.fetch_add(1);
  });
  dc->OnDeleteControl.Set([&](const TControlRef& c) {
    if (!c) nullEvents.fetch_add(1);
    deletes.fetch_add(1);
  });
  constexpr int kThreads = 6, kRounds = 300;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(1234u + unsigned(t));
      for (int i = 0; i < kRounds; ++i) {
        const QString id = QStringLiteral("S%1").arg(rng() % 6);
        switch (rng() % 3) {
          case 0: {
            const int endpoint = client->FindEndPoint();
            if (endpoint < TWebRtcClientVcl::kEndPoints) dc->AddPeer(id, endpoint, true, 0, Values(), false);
            break;
          }
          case 1:
            dc->AddControl(std::make_shared<TControlPC>(id, "", "", "", "", "", "", "PC", 40800001));
            break;
          default:
            dc->ReqCloseCall(id);
            break;
        }
      }
      running.fetch_sub(1);
    });
  // The main thread keeps its loop running: removals raise their event there.
  EXPECT_TRUE(WaitFor([&] { return running.load() == 0; }, 120));
  for (auto& t : threads) t.join();

  EXPECT_EQ(nullEvents.load(), 0);
  EXPECT_GT(adds.load(), 0);
  EXPECT_GT(deletes.load(), 0);
  EXPECT_EQ(dc->InStreaming(), dc->GetControls().Count() > 0) << dc->GetControls().Count();

  // And from any end state: closing everything that is left stops the stream.
  for (const auto& c : dc->GetControls().ToArray()) {
    client->CloseCall(c->GetIdRemote(), false);
    dc->ReqCloseCall(c->GetIdRemote());  // main thread: closes on its own thread
  }
  EXPECT_TRUE(WaitFor([&] { return dc->GetControls().Count() == 0; }));
  // The stream stops just after the last controller has left the registry.
  EXPECT_TRUE(WaitFor([&] { return !dc->InStreaming(); }));
  // Events still on their way find no handler once it is cleared.
  dc->OnAddControl.Set(nullptr);
  dc->OnDeleteControl.Set(nullptr);
}

}  // namespace
