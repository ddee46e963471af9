#pragma once
// The component on a client component bound to the in-process fake engine library, with
// a fake clock and the controller events recorded.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeEngine.h"
#include "QXTCDesktopControl.h"
#include "SessionTestSupport.h"
#include "TempRoot.h"

namespace session_test {

inline TPeerValues Values(int version = 40800001, const char* device = "PC") {
  TPeerValues v;
  v.Device = QString::fromLatin1(device);
  v.FullRemoteVersion = version;
  v.Ipaddress_public = "1.2.3.4";
  v.Computer_name = "remote-pc";
  return v;
}

class DesktopControl : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_engine::Reset();
    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(FAKE_ENGINE_PATH));
    ASSERT_TRUE(client->ReadyForConnection());
    client->SetActive(true);
    clock = std::make_shared<FakeClock>();
    dc = TQXTCDesktopControl::Create(clock);
    dc->SetClientWebRTC(client);
    dc->OnAddControl.Set([this](const TControlRef& c) {
      std::lock_guard l(lock);
      added.push_back(c ? c->GetIdRemote().toStdString() : "<none>");
      addedOnMain = addedOnMain || OnMainThread();
    });
    dc->OnDeleteControl.Set([this](const TControlRef& c) {
      std::lock_guard l(lock);
      deleted.push_back(c ? c->GetIdRemote().toStdString() : "<none>");
      deletedOffMain = deletedOffMain || !OnMainThread();
    });
    dc->OnStopStreaming.Set([this](int) { stops.fetch_add(1); });
  }
  void TearDown() override {
    // A one-shot thread may hold the component a moment longer; the engine library binds
    // one client at a time, so wait until both have gone.
    // The client goes here, on this thread, once the component has let it go.
    std::weak_ptr<TQXTCDesktopControl> weakDc = dc;
    dc.reset();
    EXPECT_TRUE(WaitFor([&] { return weakDc.expired() && client.use_count() == 1; }));
    client.reset();
  }
  // AddPeer off the main thread: the registration happens within the call.
  TPeerRef addPeerOffMain(const QString& id, bool isControl = true, TPeerValues v = Values()) {
    TPeerRef peer;
    std::thread([&] { peer = dc->AddPeer(id, client->FindEndPoint(), isControl, 0, v, false); }).join();
    return peer;
  }
  std::vector<std::string> addedIds() {
    std::lock_guard l(lock);
    return added;
  }
  std::vector<std::string> deletedIds() {
    std::lock_guard l(lock);
    return deleted;
  }

  corvane::test::TempRoot root;
  std::shared_ptr<TWebRtcClientVcl> client;
  std::shared_ptr<FakeClock> clock;
  std::shared_ptr<TQXTCDesktopControl> dc;
  std::mutex lock;
  std::vector<std::string> added, deleted;
  bool addedOnMain = false, deletedOffMain = false;
  std::atomic<int> stops{0};
};

}  // namespace session_test
