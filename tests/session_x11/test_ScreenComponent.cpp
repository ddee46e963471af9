// The screen parts of the desktop control on the client component over the in-process fake
// engine: streaming with its pointer thread, restarts, the input lock, the quality relay,
// monitor words, the privacy screen, and the keys each controller holds.

#include <gtest/gtest.h>

#include <QStringList>

#include "ComponentFixture.h"
#include "CursorSource.h"
#include "QXTCControlsWatchdog.h"
#include "QXTCDesktopEventThread.h"
#include "QXTCDesktopEvents.h"
#include "QXTCHostInput.h"
#include "FakeMonitorProvider.h"
#include "InputLock.h"
#include "QXTCMonitors.h"
#include "QXTCVideQualityParameters.h"
#include "QXTCWinLogon.h"
#include "RecordingInputInjector.h"
#include "RecordingScreenPlatform.h"

namespace {

using session_test::Values;
using session_test::WaitFor;

using corvane::test::RecordingLock;
using corvane::test::StillPointer;

// Texts the component sent to a peer's channels.
QStringList SentTexts(const TPeerRef& peer) {
  QStringList out;
  for (const auto& s : fake_engine::SentMessages()) {
    if (s.channel != peer->DataChannel()) continue;
    out << QString::fromUtf8(s.bytes.data(), static_cast<qsizetype>(s.bytes.size()));
  }
  return out;
}

bool AnyEndsWith(const QStringList& texts, const QString& tail) {
  for (const QString& t : texts)
    if (t.endsWith(tail)) return true;
  return false;
}

class ScreenComponent : public session_test::DesktopControl {
 protected:
  void SetUp() override {
    session_test::DesktopControl::SetUp();
    fake_engine::Settings().capturerCount = 1;  // a screen to capture
    dc->OnStartStreaming.Set([this](int) { starts.fetch_add(1); });
    monitors->addMonitor({QStringLiteral("LEFT"), QRect(0, 0, 1280, 720), true}, {{1280, 720, 60, 24}});
    monitors->addMonitor({QStringLiteral("RIGHT"), QRect(1280, 0, 1024, 768), false},
                         {{1024, 768, 60, 24}, {800, 600, 60, 24}});
    dc->SetScreenPlatform(injector, monitors, std::make_shared<StillPointer>(), lock);
    dc->LoadMonitorsInfo();
  }

  std::shared_ptr<corvane::test::RecordingInputInjector> injector =
      std::make_shared<corvane::test::RecordingInputInjector>();
  std::shared_ptr<corvane::test::FakeMonitorProvider> monitors = std::make_shared<corvane::test::FakeMonitorProvider>();
  std::shared_ptr<RecordingLock> lock = std::make_shared<RecordingLock>();
  std::atomic<int> starts{0};
};

TEST_F(ScreenComponent, StreamingStartsThePointerThreadThatReachesEveryController) {
  const auto a = addPeerOffMain("A");

  ASSERT_TRUE(WaitFor([&] { return dc->InStreaming() && dc->CursorThreadRunning(); }));
  ASSERT_TRUE(WaitFor([&] {
    for (const QString& t : SentTexts(a))
      if (t.contains(QLatin1String("|Mouse|Position|10|10|OCR_NORMAL|"))) return true;
    return false;
  })) << [&] {
    std::string all;
    for (const auto& m : fake_engine::SentMessages()) all += std::to_string(m.channel) + " " + m.bytes + "\n";
    return all;
  }();
}

TEST_F(ScreenComponent, ControllerIsKeptWhileItsConnectionOpensThenToldThePointer) {
  // No channel is open yet: the library refuses every send, as it does before the connection
  // is up.
  fake_engine::Settings().sendResult = false;
  const auto a = addPeerOffMain("A");
  ASSERT_NE(a->GetConnectionStatus(), TPeerConnectionStatus::pcCONNECTED);
  ASSERT_NE(a->GetConnectionStatus(), TPeerConnectionStatus::pcCOMPLETED);
  ASSERT_TRUE(WaitFor([&] { return dc->InStreaming() && dc->CursorThreadRunning(); }));
  const QString pointer = QStringLiteral("|Mouse|Position|10|10|OCR_NORMAL|");
  auto offered = [&] {
    int n = 0;
    for (const QString& t : SentTexts(a)) n += t.contains(pointer) ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return offered() >= 3; }));
  EXPECT_EQ(dc->GetControls().Count(), 1);
  EXPECT_TRUE(deletedIds().empty());

  // The connection comes up and its channel takes messages.
  auto* obs = fake_engine::Observer(a->GetPc());
  ASSERT_NE(obs, nullptr);
  obs->icestate_changed(obs->arg, 2);
  ASSERT_TRUE(WaitFor([&] { return a->GetConnectionStatus() == TPeerConnectionStatus::pcCONNECTED; }));
  fake_engine::Settings().sendResult = true;
  const int before = offered();
  ASSERT_TRUE(WaitFor([&] { return offered() > before; }));
  // Told once: the still pointer is not sent again.
  const int told = offered();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  ASSERT_TRUE(WaitFor([&] { return std::chrono::steady_clock::now() > end; }));
  EXPECT_EQ(offered(), told);
  EXPECT_EQ(dc->GetControls().Count(), 1);
  EXPECT_TRUE(deletedIds().empty());
}

TEST_F(ScreenComponent, RestartKeepsBothControllersAndOnePointerThread) {
  const auto a = addPeerOffMain("A");
  const auto b = addPeerOffMain("B");
  ASSERT_TRUE(WaitFor([&] { return dc->InStreaming() && dc->CursorThreadRunning(); }));
  const int started = starts.load();
  dc->RestartStreaming();
  EXPECT_EQ(starts.load(), started + 1);
  ASSERT_TRUE(WaitFor([&] { return dc->InStreaming() && dc->CursorThreadRunning(); }));
  // A controller that reports a frozen picture gets the same restart.
  fake_engine::Deliver(a->DataChannel(), "0|UAreFreezed|");
  ASSERT_TRUE(WaitFor([&] { return starts.load() == started + 2; }));
  // Several pointer periods later both are still registered and streamed to.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  ASSERT_TRUE(WaitFor([&] { return std::chrono::steady_clock::now() > end; }));
  EXPECT_EQ(dc->GetControls().Count(), 2);
  EXPECT_TRUE(dc->InStreaming());
  EXPECT_TRUE(dc->CursorThreadRunning());
  EXPECT_EQ(stops.load(), 2);
}

TEST_F(ScreenComponent, InputLockOnlyWhileStreaming) {
  dc->SetLockLocalInput(true);
  EXPECT_TRUE(dc->LockLocalInput());
  EXPECT_FALSE(lock->locked());
  EXPECT_FALSE(LocalInputLocked.load());
  addPeerOffMain("A");
  ASSERT_TRUE(WaitFor([&] { return dc->InStreaming(); }));
  EXPECT_FALSE(lock->locked());  // the earlier request was not kept
  dc->SetLockLocalInput(true);
  EXPECT_TRUE(lock->locked());
  EXPECT_TRUE(LocalInputLocked.load());
  dc->StopStreaming();
  EXPECT_FALSE(lock->locked());
  EXPECT_FALSE(LocalInputLocked.load());
  dc->SetLockLocalInput(true);
  EXPECT_FALSE(lock->locked());
}

TEST_F(ScreenComponent, QualityRequestIsRelayedToTheOtherControllers) {
  const auto a = addPeerOffMain("A");
  const auto b = addPeerOffMain("B");
  const auto c = addPeerOffMain("C");
  ASSERT_TRUE(WaitFor([&] { return dc->InStreaming(); }));
  fake_engine::Deliver(a->DataChannel(), "0|CVQuality|VQ_Poor|");
  ASSERT_TRUE(WaitFor([&] { return AnyEndsWith(SentTexts(b), "|CHQUALITY|VQ_Poor|") &&
                                   AnyEndsWith(SentTexts(c), "|CHQUALITY|VQ_Poor|"); }));
  EXPECT_FALSE(AnyEndsWith(SentTexts(a), "|CHQUALITY|VQ_Poor|"));
  EXPECT_EQ(client->VideoConstraints().MaxFramerate, 5);
  EXPECT_EQ(client->VideoConstraints().MinBitRate, 200000);
  // An unknown preset changes nothing.
  fake_engine::Deliver(a->DataChannel(), "0|CVQuality|VQ_NONE|");
  fake_engine::Deliver(a->DataChannel(), "0|CVQuality|VQ_Ultra|");
  ASSERT_TRUE(WaitFor([&] { return AnyEndsWith(SentTexts(b), "|CHQUALITY|VQ_Ultra|"); }));
  EXPECT_FALSE(AnyEndsWith(SentTexts(b), "|CHQUALITY|VQ_NONE|"));
}

TEST_F(ScreenComponent, MonitorWordsFromAController) {
  const auto a = addPeerOffMain("A");
  ASSERT_TRUE(WaitFor([&] { return dc->InStreaming(); }));
  fake_engine::Deliver(a->DataChannel(), "0|ChangeActiveMonitor|1|");
  ASSERT_TRUE(WaitFor([&] { return AnyEndsWith(SentTexts(a), "|MonRes|0:1024x768<1:800x600<|"); }));
  EXPECT_EQ(dc->GetActiveMonitor(), 1);
  EXPECT_TRUE(AnyEndsWith(SentTexts(a), "|CHMon|"));
  EXPECT_EQ(dc->TranslateCoordinatesOnActiveMonitor(5, 5), QPoint(1285, 5));
  fake_engine::Deliver(a->DataChannel(), "0|Req|Screen|");
  ASSERT_TRUE(WaitFor([&] { return AnyEndsWith(SentTexts(a), "|Info|Screen|1024|768|1|1|2|"); }));
  dc->SetAllowChangeResolution(false);
  fake_engine::Deliver(a->DataChannel(), "0|CHSRes|1|800x600|1|");
  fake_engine::Deliver(a->DataChannel(), "0|ChangeActiveMonitor|0|");
  ASSERT_TRUE(WaitFor([&] { return dc->GetActiveMonitor() == 0; }));
  EXPECT_TRUE(monitors->applied().empty());
  dc->SetAllowChangeResolution(true);
  fake_engine::Deliver(a->DataChannel(), "0|ChangeActiveMonitor|1|");
  ASSERT_TRUE(WaitFor([&] { return dc->GetActiveMonitor() == 1; }));
  fake_engine::Deliver(a->DataChannel(), "0|CHSRes|1|800x600|0|");
  ASSERT_TRUE(WaitFor([&] { return monitors->applied().size() == 1; }));
  EXPECT_EQ(monitors->applied()[0].first, QStringLiteral("RIGHT"));
  fake_engine::Deliver(a->DataChannel(), "0|PowerOFFMon|");
  ASSERT_TRUE(WaitFor([&] { return !monitors->powerOn(); }));
}

TEST_F(ScreenComponent, DesktopEventsAreInjectedOnTheActiveMonitor) {
  addPeerOffMain("A");
  ASSERT_TRUE(WaitFor([&] { return dc->InStreaming(); }));
  dc->ChangeActiveMonitor(1, true);
  ASSERT_EQ(dc->GetActiveMonitor(), 1);
  dc->DesktopEventQueue().DoEvent(QStringLiteral("|Mouse|Move|0|0|1024|768|0|0|0|"), QStringLiteral("A"), false);
  ASSERT_TRUE(WaitFor([&] { return !injector->calls().empty(); }));
  const auto in = injector->inputs();
  ASSERT_EQ(in.size(), 1u);
  // Primary 1920x1080 of the recording injector: 1280 -> 1280 / 1919 * 65535.
  EXPECT_EQ(in[0].dx, 43713);
}

TEST_F(ScreenComponent, APeerEventClicksWhereThePointerStandsBeforeItIsRaised) {
  // Without a handler nothing is clicked.
  dc->DoOnPeerEvent(QStringLiteral("A"), TPerrEvent::TPE_DropPath);
  EXPECT_TRUE(injector->inputs().empty());
  std::atomic<int> raised{0};
  std::atomic<std::size_t> inputsWhenRaised{0};
  dc->OnPeerEvent.Set([&](const QString& id, TPerrEvent e) {
    if (id == QLatin1String("A") && e == TPerrEvent::TPE_DropPath) {
      inputsWhenRaised.store(injector->inputs().size());
      raised.fetch_add(1);
    }
  });
  dc->DoOnPeerEvent(QStringLiteral("A"), TPerrEvent::TPE_DropPath);
  EXPECT_EQ(raised.load(), 1);
  const auto in = injector->inputs();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(inputsWhenRaised.load(), 2u);
  EXPECT_EQ(in[0].kind, corvane::platform::InjectedInput::Kind::Mouse);
  EXPECT_TRUE(in[0].flags & corvane::platform::MOUSEEVENTF_LEFTDOWN);
  EXPECT_TRUE(in[1].flags & corvane::platform::MOUSEEVENTF_LEFTUP);
  dc->OnPeerEvent.Set(nullptr);
}

TEST_F(ScreenComponent, HeldKeysAreReleasedWhenStreamingStops) {
  addPeerOffMain("A");
  ASSERT_TRUE(WaitFor([&] { return dc->InStreaming(); }));
  dc->DesktopEventQueue().DoEvent(QStringLiteral("|Key|Down|17||US|"), QStringLiteral("A"), false);
  ASSERT_TRUE(WaitFor([&] { return injector->inputs().size() == 1; }));
  dc->StopStreaming();
  const auto in = injector->inputs();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[1].vk, 17);
  EXPECT_FALSE(in[1].down());
}

// How often the injector pressed (or let go of) the key.
int KeyInputs(const corvane::test::RecordingInputInjector& Injector, int Vk, bool Down) {
  int n = 0;
  for (const auto& i : Injector.inputs())
    n += i.kind == corvane::platform::InjectedInput::Kind::Key && i.vk == Vk && i.down() == Down ? 1 : 0;
  return n;
}

// Two controllers each hold a key.
class HeldKeys : public ScreenComponent {
 protected:
  void SetUp() override {
    ScreenComponent::SetUp();
    // Nothing held from before (what injection holds is the process's).
    DE_ReleaseHeldInput(*injector);
    injector->clear();
    // The main window's watchdog keeps when each controller was last heard.
    watchdog = std::make_unique<TTHControlsAreConnected>(dc, clock);
    dc->OnPeerEvent.Set([this](const QString& id, TPerrEvent e) { watchdog->PeerEvent(id, e); });
  }
  void TearDown() override {
    dc->OnPeerEvent.Set(nullptr);
    watchdog.reset();
    ScreenComponent::TearDown();
  }
  void Event(const TPeerRef& Peer, const char* Text) { dc->ClientWebRTCReceiveDesktopEvent(Peer, QByteArray(Text)); }
  // A holds "A", B holds "B" and moved the pointer last.
  ::testing::AssertionResult HoldBoth(int VersionOfA) {
    a = addPeerOffMain("A", true, Values(VersionOfA));
    b = addPeerOffMain("B");
    if (!WaitFor([&] { return dc->InStreaming(); })) return ::testing::AssertionFailure() << "no streaming";
    Event(a, "|Key|Down|65||US|");
    Event(b, "|Key|Down|66||US|");
    Event(b, "|Mouse|Move|10|10|1280|720|0|0|0|");
    if (!WaitFor([&] { return KeyInputs(*injector, 65, true) == 1 && KeyInputs(*injector, 66, true) == 1; }))
      return ::testing::AssertionFailure() << "the keys were not pressed";
    return ::testing::AssertionSuccess();
  }
  // Time passes while the condition does not hold, a tenth of a second at a time; A says
  // nothing, B moves the pointer on when Speaks.
  bool InTime(const std::function<bool()>& Cond, bool BSpeaks) {
    return WaitFor([&] {
      clock->advance(100);
      if (BSpeaks) Event(b, "|Mouse|Move|11|11|1280|720|0|0|0|");
      return Cond();
    });
  }
  int AskedWhetherThere(const TPeerRef& Peer) {
    int n = 0;
    for (const QString& t : SentTexts(Peer)) n += t.endsWith(QLatin1String("|ARUAL|")) ? 1 : 0;
    return n;
  }

  std::unique_ptr<TTHControlsAreConnected> watchdog;
  TPeerRef a, b;
};

TEST_F(HeldKeys, AControllerThatFallsSilentLosesItsOwnKeyOnly) {
  ASSERT_TRUE(HoldBoth(40800001));
  EXPECT_TRUE(InTime([&] { return KeyInputs(*injector, 65, false) == 1; }, true)) << "A's key is still held";
  EXPECT_EQ(KeyInputs(*injector, 66, false), 0) << "B's key was let go";
}

// A controller of a version that is never asked whether it is there keeps its key while it is
// silent, and loses it once its connection has failed.
TEST_F(HeldKeys, AControllerThatIsNeverAskedLosesItsKeyWithItsConnection) {
  ASSERT_TRUE(HoldBoth(40703003));
  // Both silent: B, of a version that answers when asked, is taken as gone and loses its key;
  // A keeps its own.
  ASSERT_TRUE(InTime([&] { return KeyInputs(*injector, 66, false) == 1; }, false)) << "B's key is still held";
  EXPECT_EQ(KeyInputs(*injector, 65, false), 0) << "let go while its connection stands";
  a->SetConnectionStatus(TPeerConnectionStatus::pcFAILED);
  EXPECT_TRUE(WaitFor([&] { return KeyInputs(*injector, 65, false) == 1; })) << "A's key is still held";
  EXPECT_EQ(AskedWhetherThere(a), 0);
}

// A controller that is never asked whether it is there keeps a key whose press repeats (its
// keyboard repeats a held key), and loses it once the press has not repeated for a few seconds;
// the key of a controller that speaks stays down.
TEST_F(HeldKeys, AControllerThatIsNeverAskedLosesAKeyWhosePressNoLongerRepeats) {
  ASSERT_TRUE(HoldBoth(40703003));
  const int64_t start = clock->utcMs();
  // A's press repeats for twice the time after which a press that does not repeat is let go.
  EXPECT_FALSE(InTime([&] {
    Event(a, "|Key|Down|65||US|");
    return KeyInputs(*injector, 65, false) > 0 || clock->utcMs() - start >= 2 * TQXTCHostInput::kNoRepeatMs;
  }, true) && KeyInputs(*injector, 65, false) > 0) << "let go while its press repeats";
  const int64_t lastRepeat = clock->utcMs();
  EXPECT_TRUE(InTime([&] { return KeyInputs(*injector, 65, false) == 1; }, true)) << "A's key is still held";
  EXPECT_GE(clock->utcMs() - lastRepeat, TQXTCHostInput::kNoRepeatMs);
  EXPECT_EQ(KeyInputs(*injector, 66, false), 0) << "B's key was let go";
  EXPECT_EQ(AskedWhetherThere(a), 0);
}

// A controller that is never asked whether it is there is judged by the silence of the far side
// of its connection: what it holds is let go once that silence is long (even while its events
// still arrive, as a stalled connection's do afterwards), its session ends only once it is
// longer still. A controller that is asked is never ended for that silence.
TEST_F(HeldKeys, AControllerThatIsNeverAskedIsJudgedByItsFarSidesSilence) {
  ASSERT_TRUE(HoldBoth(40703003));
  const auto silence = [&](const TPeerRef& Peer, int64_t Ms) { fake_engine::SetFarSideSilence(Peer->GetPc(), Ms); };
  silence(b, 10 * TQXTCHostInput::kFarSideGoneMs);
  silence(a, TQXTCHostInput::kFarSideSilentMs - 1);
  const int64_t start = clock->utcMs();
  // A's press repeats: its key stays down.
  EXPECT_FALSE(InTime([&] {
    Event(a, "|Key|Down|65||US|");
    return KeyInputs(*injector, 65, false) > 0 || clock->utcMs() - start >= 2 * TQXTCHostInput::kNoRepeatMs;
  }, true) && KeyInputs(*injector, 65, false) > 0) << "let go while its far side answers";
  silence(a, TQXTCHostInput::kFarSideSilentMs);
  EXPECT_TRUE(InTime([&] {
    Event(a, "|Key|Down|65||US|");
    return KeyInputs(*injector, 65, false) > 0;
  }, true)) << "A's key is still held";
  silence(a, TQXTCHostInput::kFarSideGoneMs - 1);
  EXPECT_FALSE(WaitFor([&] { return !deletedIds().empty(); }, 2)) << "ended before its far side was long silent";
  silence(a, TQXTCHostInput::kFarSideGoneMs);
  EXPECT_TRUE(WaitFor([&] { return deletedIds() == std::vector<std::string>{"A"}; }))
      << testing::PrintToString(deletedIds());
  EXPECT_EQ(AskedWhetherThere(a), 0);
  EXPECT_EQ(KeyInputs(*injector, 66, false), 0) << "B's key was let go";
}

// The end of a control lets go of what that controller holds, not of another's keys.
TEST_F(HeldKeys, TheEndOfAControlLetsGoOfThatControllersKeysOnly) {
  ASSERT_TRUE(HoldBoth(40800001));
  // A's connection has ended (B, which says nothing meanwhile, is not taken as gone while the
  // clock of the test stands).
  ASSERT_TRUE(client->CloseCall(QStringLiteral("A"), false));
  dc->ReqCloseCall(QStringLiteral("A"));  // main thread: the close runs on its own thread
  ASSERT_TRUE(WaitFor([&] { return deletedIds() == std::vector<std::string>{"A"}; }));
  EXPECT_TRUE(WaitFor([&] { return KeyInputs(*injector, 65, false) == 1; })) << "A's key is still held";
  // An event of B after the end has run: what the end let go of is let go.
  Event(b, "|Mouse|Move|12|12|1280|720|0|0|0|");
  ASSERT_TRUE(WaitFor([&] { return injector->inputs().back().kind == corvane::platform::InjectedInput::Kind::Mouse; }));
  EXPECT_EQ(KeyInputs(*injector, 66, false), 0) << "B's key was let go";
}

TEST_F(ScreenComponent, PrivacyScreenIsAnnouncedOncePerChange) {
  const auto a = addPeerOffMain("A");
  const auto b = addPeerOffMain("B");
  ASSERT_TRUE(WaitFor([&] { return dc->InStreaming(); }));
  auto count = [&](const TPeerRef& p, const char* tail) {
    int n = 0;
    for (const QString& t : SentTexts(p)) n += t.endsWith(QLatin1String(tail)) ? 1 : 0;
    return n;
  };
  auto localFrames = [&](int n) {
    std::thread([&] {
      for (int i = 0; i < n; ++i) dc->ClientWebRTCRenderFrame(client.get(), true, false, 0, QString(), 640, 480);
    }).join();
  };
  localFrames(3);
  EXPECT_EQ(count(a, "|PRVMode|0|") + count(a, "|PRVMode|1|"), 0);
  ASSERT_TRUE(client->ActivateBlackScreen(QStringLiteral("private"), QStringLiteral("title")));
  localFrames(5);
  EXPECT_TRUE(dc->PrivactMode());
  EXPECT_EQ(count(a, "|PRVMode|1|"), 1);
  EXPECT_EQ(count(b, "|PRVMode|1|"), 1);
  ASSERT_TRUE(client->DeActivateBlackScreen());
  localFrames(2);
  EXPECT_FALSE(dc->PrivactMode());
  EXPECT_EQ(count(a, "|PRVMode|0|"), 1);
}

TEST_F(ScreenComponent, SimulateInputGoesAsOneJsonText) {
  const auto a = addPeerOffMain("A");
  EXPECT_FALSE(dc->SendSimulateInput(QStringLiteral("A"), QString(), QStringLiteral("GR")));
  EXPECT_TRUE(dc->SendSimulateInput(QStringLiteral("A"), QString::fromUtf8("\"é€|"), QStringLiteral("GR")));
  EXPECT_TRUE(AnyEndsWith(SentTexts(a),
                          QString::fromUtf8(R"({"Command":"SimulateInput","Value":"\"é€|","KeyboardLayout":"GR"})")));
  EXPECT_FALSE(dc->SendSimulateInput(QStringLiteral("nobody"), QStringLiteral("x"), QStringLiteral("GR")));
}

TEST(VideoQuality, PresetsByTable) {
  const struct {
    int ordinal;
    TQXTCVideoQualityParameter expected;
  } cases[] = {
      {0, {5, 30, 1000000, 5000000, 300000}},   {1, {1, 5, 300000, 800000, 200000}},
      {2, {2, 10, 800000, 1500000, 400000}},    {3, {10, 15, 1500000, 2000000, 1000000}},
      {4, {10, 30, 2000000, 3000000, 1000000}}, {5, {15, 30, 5000000, 8000000, 3000000}},
      {6, {5, 30, 1000000, 5000000, 300000}},   {255, {5, 30, 1000000, 5000000, 300000}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GV_VideoQualitySettings.GetVideoParameters(static_cast<TQXTCVideoQualty>(c.ordinal)), c.expected)
        << c.ordinal;
  EXPECT_EQ(VideoQualityFromRequest(QStringLiteral("VQ_Medium")), TQXTCVideoQualty::VQ_Medium);
  EXPECT_FALSE(VideoQualityFromRequest(QStringLiteral("VQ_NONE")));
  EXPECT_FALSE(VideoQualityFromRequest(QStringLiteral("vq_poor")));
}

}  // namespace
