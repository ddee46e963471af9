// The host screen and host input parts built alone: a recording session context, fake
// monitors, a recording injector and lock, no transport and no desktop control.

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

#include "FakeMonitorProvider.h"
#include "FakeSessionContext.h"
#include "QXTCControlClass.h"
#include "QXTCDesktopEventCodec.h"
#include "QXTCHostInput.h"
#include "QXTCHostScreen.h"
#include "RTCTPeerClass.h"
#include "RecordingInputInjector.h"
#include "RecordingScreenPlatform.h"

using corvane::test::FakeMonitorProvider;
using corvane::test::RecordingInputInjector;
using corvane::test::RecordingLock;

namespace {

// Puts the screen and input parts together and plays controllers' words and desktop events into
// them. A word goes in through HandleScreenText, and its effects are read from the fakes: answers
// from the context, mode changes from the monitors, the input lock from its recorder. The two
// parts depend on each other: the screen part is built with the input part, while the input part
// reaches the screen part through a hook for coordinates. The active monitor, the resolution
// permission and the stop flag are shared with the screen part, so tests set or read them
// directly.
class HostScreenPart : public ::testing::Test {
 protected:
  void SetUp() override {
    // A primary 1920x1080 and a monitor left of it.
    monitors->addMonitor({QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), true},
                         {{1920, 1080, 60, 24}, {1280, 720, 60, 24}});
    // The coordinate test relies on the negative left edge: a point on this monitor can have a
    // desktop X below zero.
    monitors->addMonitor({QStringLiteral("HDMI-1"), QRect(-1280, 0, 1280, 1024), false}, {{1280, 1024, 60, 24}});
    for (const char* id : {"C1", "C2"}) {
      const QString name = QString::fromLatin1(id);
      context.Peers.insert(name, TPeer::Create(nullptr, name, 0, QString(), TPeerType::TPType_Control));
      controls.AddOrReplace(std::make_shared<TControlPC>(name, "", "", "", "", "", "", "PC", 40800001));
    }
    THostInputHooks inputHooks;
    // screen is still empty when this hook is made and is looked up at call time, so no event may
    // run before SetUp has built it.
    inputHooks.ToVirtualDesktop = [this](int X, int Y) { return screen->TranslateCoordinatesOnActiveMonitor(X, Y); };
    inputHooks.InStreaming = [this] { return streaming.load(); };
    inputHooks.DropPath = [this](const QString& id) {
      std::lock_guard l(lock);
      drops << id;
    };
    input = std::make_unique<TQXTCHostInput>(context, controls, std::move(inputHooks));
    input->SetPlatform(injector, inputLock);
    ActiveMonitorChange.Set([this](int n) {
      std::lock_guard l(lock);
      activeEvents << n;
    });
    ScreenResolutionChange.Set([this](int, const TQXTCScreenResolution& r) {
      std::lock_guard l(lock);
      resolutionEvents << r.Name;
    });
    screen = std::make_unique<TQXTCHostScreen>(
        context, controls, *input, THostScreenState{activeMonitor, allowResolution, stopAll, streamLock, nullptr},
        THostScreenEvents{ActiveMonitorChange, ScreenResolutionChange, StartStreaming, StopStreaming},
        THostScreenHooks{});
    screen->SetPlatform(monitors, nullptr);
  }

  // The screen word Text from peer id as a registered controller (or not).
  bool Word(const QString& id, const QString& Text, bool FromControl = true) {
    return screen->HandleScreenText(context.GetPeer(id), FromControl, !FromControl, Text);
  }
  QStringList Sent() {
    QStringList out;
    for (const auto& s : context.SentCopy()) out << s.Peer + QLatin1Char(' ') + s.Text;
    return out;
  }
  QStringList SentSorted() {
    QStringList out = Sent();
    out.sort();
    return out;
  }

  session_test::FakeSessionContext context;
  TControls controls;
  std::shared_ptr<FakeMonitorProvider> monitors = std::make_shared<FakeMonitorProvider>();
  std::shared_ptr<RecordingInputInjector> injector = std::make_shared<RecordingInputInjector>();
  std::shared_ptr<RecordingLock> inputLock = std::make_shared<RecordingLock>();
  std::atomic<int> activeMonitor{0};
  std::atomic<bool> allowResolution{true};
  std::atomic<bool> stopAll{false};
  std::atomic<bool> streaming{false};
  std::recursive_mutex streamLock;
  TEventHandler<std::function<void(int)>> ActiveMonitorChange, StartStreaming, StopStreaming;
  TEventHandler<std::function<void(int, const TQXTCScreenResolution&)>> ScreenResolutionChange;
  std::unique_ptr<TQXTCHostInput> input;
  // Declared after input and therefore destroyed before it, because it was built with a reference
  // to that object.
  std::unique_ptr<TQXTCHostScreen> screen;
  std::mutex lock;
  QStringList drops, resolutionEvents;
  QList<int> activeEvents;
};

TEST_F(HostScreenPart, ScreenRequestIsAnsweredToTheAskingController) {
  EXPECT_TRUE(Word(QStringLiteral("C2"), QStringLiteral("|Req|Screen|")));
  // Two controllers are registered, yet only the asking one gets an answer.
  ASSERT_EQ(Sent().size(), 1);
  // The active monitor's size, then (after the remote-session flag) active monitor and count.
  EXPECT_TRUE(Sent()[0].startsWith(QStringLiteral("C2 |Info|Screen|1920|1080|"))) << Sent()[0].toStdString();
  EXPECT_TRUE(Sent()[0].endsWith(QStringLiteral("|0|2|"))) << Sent()[0].toStdString();
}

TEST_F(HostScreenPart, ResolutionWordsFollowThePermission) {
  // Not allowed: the list is not offered and no mode changes.
  allowResolution = false;
  // True means the word was recognised and dealt with; a refusal shows only in the missing
  // effects.
  EXPECT_TRUE(Word(QStringLiteral("C1"), QStringLiteral("|RMonRes|")));
  EXPECT_TRUE(Word(QStringLiteral("C1"), QStringLiteral("|CHSRes|1|1280x720|0|")));
  EXPECT_TRUE(Sent().isEmpty());
  EXPECT_TRUE(monitors->applied().empty());
  EXPECT_TRUE(resolutionEvents.isEmpty());
  allowResolution = true;
  EXPECT_TRUE(Word(QStringLiteral("C1"), QStringLiteral("|RMonRes|")));
  // Each mode is written as index:size and closed by "<", so 1280x720, the second mode of DP-1, is
  // entry 1.
  EXPECT_EQ(Sent(), QStringList{QStringLiteral("C1 |MonRes|0:1920x1080<1:1280x720<|")});
  EXPECT_TRUE(Word(QStringLiteral("C1"), QStringLiteral("|CHSRes|1|1280x720|0|")));
  ASSERT_EQ(monitors->applied().size(), 1u);
  EXPECT_EQ(monitors->applied()[0].second.width, 1280);
  EXPECT_EQ(resolutionEvents, QStringList{QStringLiteral("1280x720")});
}

TEST_F(HostScreenPart, MonitorSwitchWithoutTransportIsRefused) {
  // The fixture gives the screen part empty hooks, so it has no transport to switch; the word is
  // still taken, but the number stays 0 and an error is logged.
  EXPECT_TRUE(Word(QStringLiteral("C1"), QStringLiteral("|ChangeActiveMonitor|1|")));
  EXPECT_EQ(activeMonitor.load(), 0);
  EXPECT_TRUE(Sent().isEmpty());
  EXPECT_TRUE(activeEvents.isEmpty());
  EXPECT_TRUE(context.LogCopy().contains(QStringLiteral("E [ClientWebRTCReceiveData ] change active monitor failed ")));
}

TEST_F(HostScreenPart, OnlyScreenWordsOfControllersAreTaken) {
  EXPECT_FALSE(Word(QStringLiteral("C1"), QStringLiteral("|Req|Screen|"), false));
  // Here the sender is fine and the word is the reason for the refusal; the next check has a good
  // word but no peer.
  EXPECT_FALSE(Word(QStringLiteral("C1"), QStringLiteral("|CHMon|")));
  EXPECT_FALSE(screen->HandleScreenText(nullptr, true, false, QStringLiteral("|Req|Screen|")));
  EXPECT_TRUE(Sent().isEmpty());
}

TEST_F(HostScreenPart, ControllerCoordinatesLandOnTheActiveMonitor) {
  EXPECT_EQ(screen->TranslateCoordinatesOnActiveMonitor(10, 20), QPoint(10, 20));
  activeMonitor = 1;
  // Monitor 1 starts at -1280,0, so X becomes -1280 + 10 = -1270 and Y stays 20.
  EXPECT_EQ(screen->TranslateCoordinatesOnActiveMonitor(10, 20), QPoint(-1270, 20));
}

TEST_F(HostScreenPart, DroppedFilesOnlyFromAControllerThatMayShareFiles) {
  const struct {
    const char* Id;
    bool ShareFiles, OnlyViewing, Dropped;
  } rows[] = {
      {"C1", true, false, true},
      {"C1", true, true, false},
      {"C1", false, false, false},
      {"gone", true, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Id);
    // The rights are set on C1 in every row, so the last row drops nothing because "gone" is not
    // registered, not for want of rights.
    if (const auto peer = context.GetPeer(QStringLiteral("C1"))) {
      peer->SetShareFiles(r.ShareFiles);
      peer->SetOnlyWieving(r.OnlyViewing);
    }
    drops.clear();
    input->RunDesktopEvent({corvane::protocol::EncodeMouseTrap(5, 5), QString::fromLatin1(r.Id), false, QByteArray(), false, QString(), QString()});
    EXPECT_EQ(drops.size(), r.Dropped ? 1 : 0);
  }
}

TEST_F(HostScreenPart, LocalInputLockOnlyWhileStreaming) {
  input->SetLockLocalInput(true);
  EXPECT_TRUE(input->LockLocalInput());
  // The wish is kept, but the lock itself is not called as long as nothing streams.
  EXPECT_EQ(inputLock->calls.load(), 0);
  EXPECT_TRUE(context.LogCopy().contains(QStringLiteral("I [TQXTCDesktopControl] SetLockLocalInput not inStreaming ")));
  streaming = true;
  // The wish is given again because raising the fixture's flag calls nothing in the input part.
  input->SetLockLocalInput(true);
  EXPECT_TRUE(inputLock->locked());
  // Streaming stops: the lock opens and the wish is gone.
  screen->StopStreaming();
  EXPECT_FALSE(inputLock->locked());
  EXPECT_FALSE(input->LockLocalInput());
}

TEST_F(HostScreenPart, PrivacyModeIsToldOncePerChange) {
  input->PrivacyModeSeen(true);
  input->PrivacyModeSeen(true);
  EXPECT_TRUE(input->PrivactMode());
  // Two calls with the same value give one word per controller, not two.
  EXPECT_EQ(SentSorted(), (QStringList{QStringLiteral("C1 |PRVMode|1|"), QStringLiteral("C2 |PRVMode|1|")}));
  context.Sent.clear();
  input->PrivacyModeSeen(false);
  EXPECT_EQ(SentSorted(), (QStringList{QStringLiteral("C1 |PRVMode|0|"), QStringLiteral("C2 |PRVMode|0|")}));
}

TEST_F(HostScreenPart, StreamingPeriodsRunTheirOwnPointerThread) {
  QList<int> started, stopped;
  // These handlers are set after the screen part was built and are still reached, since it works
  // on the fixture's own handler objects.
  StartStreaming.Set([&](int n) { started << n; });
  StopStreaming.Set([&](int n) { stopped << n; });
  screen->SetPlatform(monitors, std::make_shared<corvane::test::StillPointer>());
  screen->StartStreaming(1);
  EXPECT_TRUE(screen->CursorThreadRunning());
  EXPECT_EQ(activeMonitor.load(), 1);
  EXPECT_FALSE(stopAll.load());
  EXPECT_EQ(started, QList<int>{1});
  screen->StopStreaming();
  // The thread has ended by the time StopStreaming returns, so no wait is needed before this
  // check.
  EXPECT_FALSE(screen->CursorThreadRunning());
  EXPECT_TRUE(stopAll.load());
  EXPECT_EQ(stopped, QList<int>{1});
}

}  // namespace
