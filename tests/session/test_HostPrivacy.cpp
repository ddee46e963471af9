// Privacy on the host screen and host input parts built alone: the black screen and the held
// local input belong to the controller that set them. A recording session context with two
// controllers, a client component on the in-process fake engine library (the black screen of
// its capture), a lock that records what it was asked.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "FakeEngine.h"
#include "FakeMonitorProvider.h"
#include "FakeSessionContext.h"
#include "QXTCControlClass.h"
#include "QXTCHostInput.h"
#include "QXTCHostScreen.h"
#include "RTCTPeerClass.h"
#include "RecordingInputInjector.h"
#include "RecordingScreenPlatform.h"
#include "SessionTestSupport.h"
#include "WebrtcClientVcl.h"

namespace {

// Counts every time the local input was let go.
class CountingLock final : public corvane::test::RecordingLock {
 public:
  bool setLocked(bool l) override {
    if (!l && locked()) ++releases;
    return RecordingLock::setLocked(l);
  }
  std::atomic<int> releases{0};
};

class HostPrivacy : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_engine::Reset();
    fake_engine::Settings().capturerCount = 1;  // a screen to capture
    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(FAKE_ENGINE_PATH));
    ASSERT_TRUE(client->ReadyForConnection());
    client->SetActive(true);
    monitors->addMonitor({QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), true}, {{1920, 1080, 60, 24}});
    for (const char* id : {"C1", "C2"}) {
      const QString name = QString::fromLatin1(id);
      context.Peers.insert(name, TPeer::Create(nullptr, name, 0, QString(), TPeerType::TPType_Control));
      controls.AddOrReplace(std::make_shared<TControlPC>(name, "", "", "", "", "", "", "PC", 40800001));
    }
    THostInputHooks inputHooks;
    inputHooks.InStreaming = [this] { return client->InStreaming(); };
    input = std::make_unique<TQXTCHostInput>(context, controls, std::move(inputHooks));
    input->SetPlatform(std::make_shared<corvane::test::RecordingInputInjector>(), lock);
    THostScreenHooks hooks;
    hooks.Client = [this] { return client; };
    screen = std::make_unique<TQXTCHostScreen>(
        context, controls, *input, THostScreenState{activeMonitor, allowResolution, stopAll, streamLock, clock},
        THostScreenEvents{ActiveMonitorChange, ScreenResolutionChange, StartStreaming, StopStreaming},
        std::move(hooks));
    screen->SetPlatform(monitors, std::make_shared<corvane::test::StillPointer>());
    screen->StartStreaming(0);
    ASSERT_TRUE(client->InStreaming());
  }
  void TearDown() override {
    screen->StopStreaming();
    screen.reset();
    input.reset();
    client.reset();
  }

  bool Black() { return client->GetBlackScreenStatus(); }
  bool Held() { return lock->locked() && input->LockLocalInput(); }
  // The controller id leaves the registry, as the host controls part removes it.
  void Leaves(const QString& id) { screen->ControlLeft(controls.RemoveById(id)); }
  bool Word(const QString& id, const QString& Text) {
    return screen->HandleScreenText(context.GetPeer(id), true, false, Text);
  }

  session_test::FakeSessionContext context;
  TControls controls;
  std::shared_ptr<TWebRtcClientVcl> client;
  std::shared_ptr<corvane::test::FakeMonitorProvider> monitors = std::make_shared<corvane::test::FakeMonitorProvider>();
  std::shared_ptr<CountingLock> lock = std::make_shared<CountingLock>();
  std::shared_ptr<session_test::FakeClock> clock = std::make_shared<session_test::FakeClock>();
  std::atomic<int> activeMonitor{0};
  std::atomic<bool> allowResolution{true};
  std::atomic<bool> stopAll{false};
  std::recursive_mutex streamLock;
  TEventHandler<std::function<void(int)>> ActiveMonitorChange, StartStreaming, StopStreaming;
  TEventHandler<std::function<void(int, const TQXTCScreenResolution&)>> ScreenResolutionChange;
  std::unique_ptr<TQXTCHostInput> input;
  std::unique_ptr<TQXTCHostScreen> screen;
};

TEST_F(HostPrivacy, TheOwnersLeavingEndsBothWhateverTheOthersDo) {
  const struct {
    const char* Leaving;
    bool Ends;
  } rows[] = {{"C2", false}, {"C1", true}};
  screen->PrivacyOn(QStringLiteral("C1"), QStringLiteral("private"), QStringLiteral("title"));
  ASSERT_TRUE(Black());
  ASSERT_TRUE(Held());
  EXPECT_EQ(screen->PrivacyOwner(), QStringLiteral("C1"));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Leaving);
    Leaves(QString::fromLatin1(r.Leaving));
    EXPECT_EQ(Black(), !r.Ends);
    EXPECT_EQ(Held(), !r.Ends);
    EXPECT_TRUE(client->InStreaming());
  }
  EXPECT_TRUE(screen->PrivacyOwner().isEmpty());
}

TEST_F(HostPrivacy, ARefreshFromAnyControllerLeavesBothAsTheyAre) {
  screen->PrivacyOn(QStringLiteral("C1"), QStringLiteral("private"), QStringLiteral("title"));
  for (const char* id : {"C2", "C1"}) {
    SCOPED_TRACE(id);
    const int sources = fake_engine::Count("rtc_create_source");
    EXPECT_TRUE(Word(QString::fromLatin1(id), QStringLiteral("|UAreFreezed|")));
    EXPECT_GT(fake_engine::Count("rtc_create_source"), sources) << "the stream started again";
    EXPECT_TRUE(client->InStreaming());
    EXPECT_TRUE(Black()) << "the new capture is black too";
    EXPECT_TRUE(Held());
    EXPECT_EQ(lock->releases.load(), 0) << "the input stays held throughout";
  }
  // Still the owner's: its leaving ends both.
  Leaves(QStringLiteral("C1"));
  EXPECT_FALSE(Black());
  EXPECT_FALSE(Held());
}

TEST_F(HostPrivacy, TurnedOffOrWithTheLastControllerBothEnd) {
  // Turned off (by the owner, or any controller with control).
  screen->PrivacyOn(QStringLiteral("C1"), QStringLiteral("private"), QStringLiteral("title"));
  screen->PrivacyOff();
  EXPECT_FALSE(Black());
  EXPECT_FALSE(Held());
  EXPECT_TRUE(screen->PrivacyOwner().isEmpty());
  // A refresh afterwards brings nothing back.
  EXPECT_TRUE(Word(QStringLiteral("C2"), QStringLiteral("|UAreFreezed|")));
  EXPECT_FALSE(Black());
  EXPECT_FALSE(Held());

  // Streaming stops with the last controller: the lock opens, the capture with its black
  // screen is gone, and a later stream is not black.
  screen->PrivacyOn(QStringLiteral("C2"), QStringLiteral("private"), QStringLiteral("title"));
  ASSERT_TRUE(Held());
  screen->StopStreaming();
  EXPECT_FALSE(Held());
  EXPECT_TRUE(screen->PrivacyOwner().isEmpty());
  screen->StartStreaming(0);
  EXPECT_FALSE(Black());
  EXPECT_FALSE(Held());
}

TEST_F(HostPrivacy, AControllerThatHasLeftSetsNothing) {
  controls.RemoveById(QStringLiteral("C1"));
  screen->PrivacyOn(QStringLiteral("C1"), QStringLiteral("private"), QStringLiteral("title"));
  EXPECT_FALSE(Black());
  EXPECT_FALSE(Held());
  EXPECT_TRUE(screen->PrivacyOwner().isEmpty());
}

}  // namespace
