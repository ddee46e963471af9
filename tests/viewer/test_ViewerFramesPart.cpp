// The viewer's frames part alone: a plain widget in the viewer's place, null panels, and a
// host that records what the part asks of the viewer around it.

#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

#include "NullViewer.h"
#include "QXTCViewerFrames.h"
#include "ViewerFakes.h"

namespace {

// Drives the frames part directly and checks what it asks of its surroundings. The part is given a
// recording host, which collects statuses, sent texts, log lines and a count of shown frames; the
// fixture keeps a plain pointer to that host and reads the records after the calls. A status the
// part sets goes through the host and back to the panel, so the host needs its pointer to the part
// before the first frame. Both stopwatches run on the fixture's fake clock.
class FakeFramesHost final : public IViewerFramesHost {
 public:
  explicit FakeFramesHost(std::shared_ptr<FakeClock> Clock) : Connected(Clock), WithoutFrame(Clock) {}
  std::weak_ptr<IWinViewer> Viewer() override { return TheViewer; }
  IWinViewer* Sender() override { return TheViewer.get(); }
  void WriteLog(const QString& text, bool, bool) override {
    // Lines can come from a second thread, as when SetDesktop is called off the main thread, so
    // the list is guarded.
    std::lock_guard l(Lock);
    Lines << text;
  }
  // As the viewer does: the status is the panel's.
  void SetStatus(ViewerStatus Value) override {
    Statuses.push_back(Value);
    // The pointer is null until the fixture sets it, and a part whose panel could not be made has
    // no panel. In both cases the status is recorded and goes no further.
    if (Frames && Frames->RenderPanel()) Frames->RenderPanel()->SetStatus(Value);
  }
  std::shared_ptr<IPeer> Peer() override { return ThePeer; }
  bool SecureSendText(const QString& Text, const QString& FailLine) override {
    // Recorded before the outcome is decided, so Sent holds refused texts too.
    Sent.push_back(Text);
    // An empty failure line means that the refusal is not logged.
    if (!SendOk && !FailLine.isEmpty()) WriteLog(FailLine, true, false);
    return SendOk;
  }
  TStopwatch& TimeOfConnection() override { return Connected; }
  TStopwatch& TimeStartWithoutFrame() override { return WithoutFrame; }
  void FrameShown() override { ++Shown; }

  QStringList TakeLines() {
    std::lock_guard l(Lock);
    // Hands over the lines and empties the list, so the next check sees only what came after.
    return std::exchange(Lines, {});
  }

  std::shared_ptr<session_test::NullViewer> TheViewer = std::make_shared<session_test::NullViewer>();
  std::shared_ptr<FakePeer> ThePeer;
  // Not owned: the part owns this host, so an owning pointer back would make a cycle.
  TViewerFrames* Frames = nullptr;
  TStopwatch Connected, WithoutFrame;
  std::vector<ViewerStatus> Statuses;
  std::vector<QString> Sent;
  bool SendOk = true;
  int Shown = 0;
  std::mutex Lock;
  QStringList Lines;
};

// Gives each test a part with a null panel in a 1000x500 owner, the area behind the first geometry
// numbers below.
class FramesPartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto host = std::make_unique<FakeFramesHost>(Clock);
    // The plain pointer has to be taken before the move empties the unique_ptr. It is valid only
    // as long as F lives.
    Host = host.get();
    Owner.resize(1000, 500);
    F = std::make_unique<TViewerFrames>(&Owner, std::move(host));
    Host->Frames = F.get();
    F->CreatePanel(NullPanelFactory());
    ASSERT_TRUE(F->HasRenderPanel());
  }
  void Frame() { F->SetFrame(Pixels.constData(), Pixels.size()); }

  // Members are destroyed in reverse order, so F and its host go while the owner widget and the
  // clock still exist. Moving F above Owner would turn that round.
  std::shared_ptr<FakeClock> Clock = std::make_shared<FakeClock>();
  QWidget Owner;
  FakeFramesHost* Host = nullptr;
  std::unique_ptr<TViewerFrames> F;
  // Enough for a 4x2 desktop, the size that tests set before they call Frame.
  const QByteArray Pixels = QByteArray(4 * 2 * 4, '\x20');
};

}  // namespace

TEST_F(FramesPartTest, TheFirstFrameConnectsAndEveryDrawnFrameIsShown) {
  F->SetDesktop(4, 2);
  // Started by hand so that the test can see the first frame stop it.
  Host->WithoutFrame.Start();
  Frame();
  // The one status change comes from the frame itself, as the test sets none.
  EXPECT_EQ(Host->Statuses, std::vector<ViewerStatus>{ViewerStatus::Connected});
  EXPECT_EQ(F->Status(), ViewerStatus::Connected);
  EXPECT_EQ(Host->Shown, 1);
  EXPECT_TRUE(F->ConnectedToHost());
  EXPECT_NE(F->getImage(), nullptr);
  EXPECT_TRUE(Host->Connected.IsRunning());
  EXPECT_FALSE(Host->WithoutFrame.IsRunning());
  const QStringList lines = Host->TakeLines();
  EXPECT_TRUE(lines.contains(QStringLiteral("[SetFrame] : First frame recived 4x2")));
  EXPECT_TRUE(lines.contains(QStringLiteral("[SetFrame] Status = Connected ")));

  Frame();
  // The second frame counts as shown but does not set the status again.
  EXPECT_EQ(Host->Statuses.size(), 1u);
  EXPECT_EQ(Host->Shown, 2);
  // No pixels: the panel is told, nothing is shown.
  F->SetFrame(nullptr, 0);
  EXPECT_EQ(Host->Shown, 2);

  // Inactive, the connection clock stops and frames are not taken; active again, it runs.
  F->SetActive(false);
  EXPECT_FALSE(Host->Connected.IsRunning());
  Frame();
  EXPECT_EQ(Host->Shown, 2);
  F->SetActive(true);
  EXPECT_TRUE(Host->Connected.IsRunning());
  // The flag alone leaves the clock as it is.
  F->SetActiveFlag(false);
  EXPECT_FALSE(F->Active());
  EXPECT_TRUE(Host->Connected.IsRunning());
}

TEST_F(FramesPartTest, WhichFramesConnectAndWhichAreShown) {
  F->SetDesktop(4, 2);
  struct Row {
    ViewerStatus Before;
    bool ChangingScreen;
    bool SetsConnected, Shown;
  };
  // Connecting and being shown are separate results. A frame in the Connected state is shown
  // without a status call, even with the changing flag on, while the minimised and changing states
  // give neither.
  const Row rows[] = {
      {ViewerStatus::Connecting, false, true, true},   {ViewerStatus::TryToReconnect, false, true, true},
      {ViewerStatus::RDPMinimized, false, false, false}, {ViewerStatus::ChangingScreen, true, false, false},
      {ViewerStatus::Connected, true, false, true},
  };
  for (const auto& r : rows) {
    // Set on the panel directly, past the host. Its records are then emptied for each row, so they
    // hold only what this frame causes.
    F->RenderPanel()->SetStatus(r.Before);
    F->SetChangingScreen(r.ChangingScreen);
    Host->Statuses.clear();
    Host->Shown = 0;
    Frame();
    EXPECT_EQ(!Host->Statuses.empty(), r.SetsConnected) << int(r.Before);
    EXPECT_EQ(Host->Shown == 1, r.Shown) << int(r.Before);
  }
}

TEST_F(FramesPartTest, ThePanelIsLaidOutInTheOwner) {
  F->SetDesktop(1920, 1080);
  F->RenderPanel()->SetStatus(ViewerStatus::Connected);
  F->CalculateAndRepaintPanel();
  EXPECT_EQ(F->RenderPanel()->geometry(), QRect(55, 0, 889, 500));
  // Locked 1:1, a small desktop keeps its size in the middle.
  F->SetDesktop(640, 360);
  F->SetLock1To1MAX(true);
  // The position is half of what is left over: (1000 - 640) / 2 = 180 and (500 - 360) / 2 = 70.
  EXPECT_EQ(F->RenderPanel()->geometry(), QRect(180, 70, 640, 360));
  Owner.resize(2000, 1000);
  F->SetLock1To1MAX(false);
  // With the lock off the new owner size counts: 1000 * 16 / 9 = 1777.8 gives a width of 1778, and
  // (2000 - 1778) / 2 = 111.
  EXPECT_EQ(F->RenderPanel()->geometry(), QRect(111, 0, 1778, 1000));
  // A size from another thread is queued to the main thread.
  bool result = false;
  std::thread([&] { result = F->SetDesktop(1280, 720); }).join();
  EXPECT_TRUE(result);
  // The call has returned true, but the old width stands until the main thread handles its queue.
  EXPECT_EQ(F->GetDesktopHostWidth(), 640);
  ASSERT_TRUE(WaitFor([&] { return F->GetDesktopHostWidth() == 1280; }));
  EXPECT_EQ(F->GetDesktopHostHeight(), 720);
  EXPECT_TRUE(Host->TakeLines().contains(QStringLiteral("[SetDesktop] queue SetDesktop 1280x720")));
}

TEST_F(FramesPartTest, CommandsGoThroughTheHost) {
  // Without a peer only what needs none goes.
  F->SetPrivacyMode(true, QStringLiteral("m"), QStringLiteral("t"));
  F->SendChangeVideoQuality(TQXTCVideoQualty::VQ_Poor);
  F->ChangeScreenResolution({QStringLiteral("3"), QStringLiteral("1280x720")});
  // The fake records refused texts as well, so an empty list proves that the part did not even try
  // to send.
  EXPECT_TRUE(Host->Sent.empty());
  EXPECT_TRUE(Host->TakeLines().contains(QStringLiteral("[SendChangeVideoQuality] Peer not found")));

  Host->ThePeer = std::make_shared<FakePeer>();
  // The peer holds the active monitor. The skipped request for monitor 1 and the last field of the
  // display mode below both depend on it.
  F->SetActiveMonitor(1);
  EXPECT_EQ(Host->ThePeer->GetActiveMonitor(), 1);
  F->RequestInfoMonitor();
  F->RequestMonitorResolutions();
  F->RequestChangetActiveMonitor(1);  // already active
  F->RequestChangetActiveMonitor(2);
  F->SetPrivacyMode(true, QStringLiteral("Wait|here"), QStringLiteral("T"));
  F->GetPrivacyModeStatus();
  F->SendChangeVideoQuality(TQXTCVideoQualty::VQ_Lower);
  F->SendChangeVideoQuality(TQXTCVideoQualty::VQ_NONE);
  // Eight calls leave six texts: the monitor already active and VQ_NONE ask for nothing.
  EXPECT_EQ(Host->Sent, (std::vector<QString>{QStringLiteral("|Req|Screen|"), QStringLiteral("|RMonRes|"),
                                              QStringLiteral("|ChangeActiveMonitor|2|"),
                                              QStringLiteral("|CRBlScr|1|Wait\u00a6here|T|"),
                                              QStringLiteral("|CRBlScr|2|"), QStringLiteral("|CVQuality|VQ_Lower|")}));
  // A display mode goes on the peer's data channel with the active monitor; a "|" in a field
  // refuses it.
  F->ChangeScreenResolution({QStringLiteral("3"), QStringLiteral("1280x720")});
  F->ChangeScreenResolution({QStringLiteral("3|9"), QStringLiteral("bad")});
  EXPECT_EQ(Host->ThePeer->TakeTexts(), std::vector<QString>{QStringLiteral("|CHSRes|3|1280x720|1|")});
  // A command that does not go logs its failure line.
  Host->SendOk = false;
  // Throws away the earlier lines, because the comparison below is with the whole list.
  Host->TakeLines();
  F->RequestInfoMonitor();
  F->RequestMonitorResolutions();
  EXPECT_EQ(Host->TakeLines(), (QStringList{QStringLiteral("[TQXTCWinViewer.RequestInfoMonitor] fails "),
                                            QStringLiteral("[TQXTCWinViewer.RequestMonitorResolutions] fails ")}));
}

TEST_F(FramesPartTest, EventsNameTheHostsViewer) {
  std::vector<IWinViewer*> senders;
  // Each callback stores just its sender. Five equal entries then prove that the events fired once
  // each and that they named the host's viewer.
  F->OnReceiveMonitorResolution = [&](IWinViewer* s, const TQXTCScreenResolutions&) { senders.push_back(s); };
  F->OnReceiveMonitorsInfo = [&](IWinViewer* s, int, int, int, int) { senders.push_back(s); };
  F->OnChangeMonitorResolution = [&](IWinViewer* s, int, int) { senders.push_back(s); };
  F->OnPrivateModeEvent = [&](IWinViewer* s, bool) { senders.push_back(s); };
  F->OnChangeVideoQuality = [&](IWinViewer* s, TQXTCVideoQualty) { senders.push_back(s); };
  const TQXTCScreenResolutions modes{{QStringLiteral("1"), QStringLiteral("800x600")}};
  F->SetScreenResolutions(modes);
  F->DoReceiveMonitorsInfo(2, 1, 800, 600);
  F->DoChangeMonitorResolution(800, 600);
  F->PrivateModeEvent(true);
  F->DoChangeVideoQuality(TQXTCVideoQualty::VQ_Ultra);
  EXPECT_EQ(senders, std::vector<IWinViewer*>(5, Host->TheViewer.get()));
  EXPECT_EQ(F->ScreenSettings(), modes);
  EXPECT_TRUE(F->PrivateModeStatus());
  // The quality's preset sets the rates a recording takes.
  EXPECT_EQ(F->SettedFPS(), 15);
  F->SetVideoQuality(TQXTCVideoQualty::VQ_Ultra);
  EXPECT_EQ(F->SettedFPS(), 30);
  EXPECT_EQ(F->SettedBitrate(), 8000000);
}

TEST_F(FramesPartTest, WithoutAPanelNothingIsDrawnOrAsked) {
  QWidget owner;
  auto host = std::make_unique<FakeFramesHost>(Clock);
  FakeFramesHost* h = host.get();
  TViewerFrames frames(&owner, std::move(host));
  // The factory throws in place of returning a panel. CreatePanel has to catch that, or the
  // exception would end the test here.
  frames.CreatePanel([](TRenderingMode, QWidget*, std::weak_ptr<IWinViewer>) -> TPaintPanelBase* {
    throw std::runtime_error("no drawing here");
  });
  EXPECT_FALSE(frames.HasRenderPanel());
  EXPECT_EQ(frames.Status(), ViewerStatus::Unknow);
  // False, unlike the queued call from another thread, because there is no panel to take the size.
  EXPECT_FALSE(frames.SetDesktop(4, 2));
  frames.SetFrame(Pixels.constData(), Pixels.size());
  EXPECT_TRUE(h->Statuses.empty());
  EXPECT_EQ(h->Shown, 0);
  EXPECT_EQ(frames.getImage(), nullptr);
  EXPECT_EQ(frames.GetMouseCoord(), QPoint(0, 0));
  frames.DeletePanel();
  // Neither the failed creation nor the calls after it, DeletePanel included, may write a line.
  EXPECT_TRUE(h->TakeLines().isEmpty());
}
