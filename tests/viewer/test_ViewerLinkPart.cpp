// The viewer's link alone behind a fake host: the status machine as the host's panel keeps it,
// the events and whom they name, the supervision ticks against the host's picture rate and
// activity, the supervision thread on the host's viewer, the log switches and the commands.

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "NullViewer.h"
#include "QXTCClass.h"
#include "QXTCViewerLink.h"
#include "ViewerFakes.h"

namespace {

// The panel and the viewer as the link sees them; what the link does to them is kept.
class FakeLinkHost final : public IViewerLinkHost {
 public:
  IWinViewer* Viewer() override { return Sender; }
  // Stays empty unless a test sets it. Events name the viewer through the raw Sender, while the
  // supervision thread works on this weak reference.
  std::weak_ptr<IWinViewer> WeakViewer() override { return Weak; }
  bool HasPanel() override { return Panel; }
  // Answers even when Panel is false, so a test can see that the stored status was left alone.
  ViewerStatus PanelStatus() override { return Status.load(); }
  void SetPanelStatus(ViewerStatus Value) override { Status.store(Value); }
  void SetPanelAttempt(const QString& Text) override { Attempt = Text; }
  void SetPanelCountDown(const QString& Text) override { CountDown = Text; }
  void SetPanelLog(const QString& Path) override { PanelLog = Path; }
  void SetPanelDebug(bool Value) override { PanelDebug = Value; }
  void CalculateAndRepaintPanel() override { ++Repaints; }
  void RequestMonitorResolutions() override { ++MonitorRequests; }
  int FPS() override { return Fps.load(); }
  bool Active() override { return IsActive.load(); }
  void Deactivate() override { IsActive.store(false); }

  IWinViewer* Sender = nullptr;
  std::weak_ptr<IWinViewer> Weak;
  bool Panel = true;
  // Atomic, like the other values here that the supervision thread may touch while the test reads
  // or sets them.
  std::atomic<ViewerStatus> Status{ViewerStatus::Connecting};
  QString Attempt, CountDown, PanelLog;
  bool PanelDebug = false;
  std::atomic<int> Repaints{0};
  int MonitorRequests = 0;
  std::atomic<int> Fps{0};
  std::atomic<bool> IsActive{true};
};

// The viewer the supervision thread ticks: it hands the ticks to the link.
class TickedViewer final : public session_test::NullViewer {
 public:
  QString GetID() override { return Link->GetID(); }
  bool ControlConnectionStatus() override { return Link->ControlConnectionStatus(); }
  bool ClosingConnection() override { return Link->ClosingConnection(); }
  void WriteLog(const QString& text, bool isError, bool force) override { Link->WriteLog(text, isError, force); }
  // Used without a null check by the overrides above, so it must be set before the host hands this
  // viewer to the supervision thread, and the link must outlive that use.
  TViewerLink* Link = nullptr;
};

class LinkPartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Logs.isValid());
    Make(false);
  }
  // Builds a fresh link and host. With StartSupervision false a test ticks the link by calling
  // ControlConnectionStatus itself, so that time moves only when the test advances the clock.
  void Make(bool StartSupervision) {
    // The old link goes first and takes its host with it; Host dangles until it is set again
    // below.
    Link.reset();
    auto host = std::make_unique<FakeLinkHost>();
    Host = host.get();
    Host->Sender = &Sender;
    Link = std::make_unique<TViewerLink>(std::move(host), Clock, StartSupervision);
    // The closing slash is part of the path, and the panel is expected to receive it unchanged.
    Link->SetLogPath(Logs.path() + QLatin1Char('/'));
    Link->SetDebugOn(true);
    Link->SetLogActive(true);
    Link->SetLogTap([this](const QString& l) {
      // The tap may run on the supervision thread, so Lines is touched only under this lock.
      std::lock_guard g(LinesLock);
      Lines << l;
    });
    Link->SetDesktopControl(Dc);
    Link->SetIdRemoteHost(QStringLiteral("123456789"));
  }
  QStringList TakeLines() {
    std::lock_guard g(LinesLock);
    return std::exchange(Lines, {});
  }

  QTemporaryDir Logs;
  std::shared_ptr<FakeClock> Clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeDesktopControl> Dc = std::make_shared<FakeDesktopControl>();
  std::shared_ptr<FakePeer> Peer = std::make_shared<FakePeer>();
  // Its address is what the tests compare with the viewer named in the events.
  session_test::NullViewer Sender;
  FakeLinkHost* Host = nullptr;
  std::unique_ptr<TViewerLink> Link;
  std::mutex LinesLock;
  QStringList Lines;
};

}  // namespace

// The status goes to the host's panel after the veto, and is repainted; the events name the
// host's viewer.
TEST_F(LinkPartTest, StatusLandsOnTheHostsPanelUnlessVetoed) {
  std::vector<std::pair<ViewerStatus, ViewerStatus>> seen;
  bool veto = false;
  // Called before the status is stored: the link passes the old and the new value and reads the
  // decision back from can.
  Link->OnStatusChanging = [&](IWinViewer* s, ViewerStatus prev, ViewerStatus next, bool& can) {
    EXPECT_EQ(s, &Sender);
    seen.emplace_back(prev, next);
    can = !veto;
  };
  Link->SetStatus(ViewerStatus::WinLocked);
  EXPECT_EQ(Host->Status.load(), ViewerStatus::WinLocked);
  EXPECT_EQ(Link->Status(), ViewerStatus::WinLocked);
  EXPECT_EQ(Host->Repaints.load(), 1);
  veto = true;
  Link->SetStatus(ViewerStatus::Disconnected);
  EXPECT_EQ(Link->Status(), ViewerStatus::WinLocked);
  // A vetoed change neither stores nor repaints, so the count stays at the 1 of the accepted
  // change.
  EXPECT_EQ(Host->Repaints.load(), 1);
  // The vetoed change is listed too, and its previous status is WinLocked, the last one really
  // stored.
  EXPECT_EQ(seen, (std::vector<std::pair<ViewerStatus, ViewerStatus>>{
                      {ViewerStatus::Connecting, ViewerStatus::WinLocked},
                      {ViewerStatus::WinLocked, ViewerStatus::Disconnected}}));
}

TEST_F(LinkPartTest, TheCallsThatSetAStatusRepaintAfterIt) {
  const struct {
    const char* Name;
    std::function<void(TViewerLink&)> Do;
    ViewerStatus Expect;
    int Repaints;  // one by SetStatus, one more by the call itself
  } rows[] = {
      {"failed", [](TViewerLink& l) { l.ConnectionFailed(); }, ViewerStatus::ConnectionFailed, 2},
      {"locked", [](TViewerLink& l) { l.SetDesktopLocked(); }, ViewerStatus::WinLocked, 2},
      {"unlocked", [](TViewerLink& l) { l.SetDesktopUnlocked(); }, ViewerStatus::Connected, 2},
      {"host restarts", [](TViewerLink& l) { l.DisconnectedByTheHost(TReasonsToDisconnect::toRestart); },
       ViewerStatus::DisconnectedToRestart, 1},
      {"RDP minimized", [](TViewerLink& l) { l.SetisRDPGUI(false); }, ViewerStatus::RDPMinimized, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // All rows share one host, so the count restarts to keep the repaints of earlier rows out.
    Host->Repaints.store(0);
    // No row expects Freezed, so a call that left the status alone would fail its row.
    Host->Status.store(ViewerStatus::Freezed);
    row.Do(*Link);
    EXPECT_EQ(Host->Status.load(), row.Expect);
    EXPECT_EQ(Host->Repaints.load(), row.Repaints);
  }
}

// The first Connected after a reconnection asks the host for its monitors once.
TEST_F(LinkPartTest, ReconnectedAsksTheMonitorsOnceAndNamesTheHostsViewer) {
  IWinViewer* named = nullptr;
  Link->OnReconnectedToHost = [&](IWinViewer* s) { named = s; };
  Link->SetStatus(ViewerStatus::Connected);
  // A plain first connection asks for nothing; the request depends on a TryToReconnect before it.
  EXPECT_EQ(Host->MonitorRequests, 0);
  Link->SetStatus(ViewerStatus::TryToReconnect);
  EXPECT_TRUE(Link->Reconnecting());
  Link->SetStatus(ViewerStatus::Connected);
  // The Connected before this one has already ended the reconnection, so this repeat must leave
  // the request count at 1.
  Link->SetStatus(ViewerStatus::Connected);
  EXPECT_EQ(Host->MonitorRequests, 1);
  EXPECT_EQ(named, &Sender);
  EXPECT_FALSE(Link->Reconnecting());
}

TEST_F(LinkPartTest, WithoutAPanelNothingIsStoredAndSupervisionEnds) {
  Make(true);
  Host->Panel = false;
  // Throws away what Make and the setters may have logged, since the list is compared as a whole
  // below.
  TakeLines();
  Link->Connect(QStringLiteral("555"), ViewerStatus::Connecting);
  // The ID is kept by the link itself, so Connect takes it over even with no panel.
  EXPECT_EQ(Link->GetID(), QStringLiteral("555"));
  EXPECT_FALSE(Link->SupervisionRunning());
  Link->SetStatus(ViewerStatus::Connected);
  EXPECT_EQ(TakeLines(), QStringList{QStringLiteral("[SetStatus] :_D2DPanel nil ")});
  // Without a panel the link reports Unknow and does not pass on the host's stored status, which
  // is still Connecting.
  EXPECT_EQ(Link->Status(), ViewerStatus::Unknow);
  EXPECT_EQ(Host->Status.load(), ViewerStatus::Connecting);
  // True is the tick's answer that supervision should end; a connected link gets false, as the
  // freeze rows show.
  EXPECT_TRUE(Link->ControlConnectionStatus());
}

// A connected PC that sends no frames freezes after 6 s; frames or an inactive viewer keep it.
TEST_F(LinkPartTest, FreezeFollowsTheHostsPictureRateAndActivity) {
  const struct {
    const char* Name;
    int Fps;
    bool Active;
    ViewerStatus Expect;
  } rows[] = {
      {"no frames", 0, true, ViewerStatus::Freezed},
      {"frames", 25, true, ViewerStatus::Connected},
      {"inactive", 0, false, ViewerStatus::Connected},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each row needs a new link, because timers and status left by the row before would shift its
    // 6 s.
    Make(false);
    Link->SetPeerObject(Peer);
    Link->GetHostPC()->setDevice(QStringLiteral("PC"));
    Host->Fps.store(row.Fps);
    Host->IsActive.store(row.Active);
    Link->SetStatus(ViewerStatus::Connected);
    // This tick comes before the clock moves, so the next one sees 6001 ms go by, just past the
    // limit of 6 s.
    EXPECT_FALSE(Link->ControlConnectionStatus());
    Clock->Advance(6001);
    // Freezing does not end supervision: the tick still answers false, also in the row that turns
    // Freezed.
    EXPECT_FALSE(Link->ControlConnectionStatus());
    EXPECT_EQ(Link->Status(), row.Expect);
  }
}

TEST_F(LinkPartTest, DisconnectClosesAndTurnsTheViewerOff) {
  Link->SetStatus(ViewerStatus::Connected);
  // The connection timer is started by hand here. The fake clock then moves 3000 ms, which the
  // link reports as 3 whole seconds.
  Link->TimeOfConnection().Start();
  Clock->Advance(3000);
  ASSERT_EQ(Link->EffetciveConnectionTime(), 3);
  Link->Disconnect();
  EXPECT_TRUE(Link->ClosingConnection());
  EXPECT_FALSE(Host->IsActive.load());
  // Disconnect also clears the connection time, so the 3 seconds do not linger after closing.
  EXPECT_EQ(Link->EffetciveConnectionTime(), 0);
  // The tick does not itself report the closing as an end; ClosingConnection is what tells it.
  EXPECT_FALSE(Link->ControlConnectionStatus());
}

TEST_F(LinkPartTest, AttemptsAndCountdownShowOnTheHostsPanel) {
  std::vector<int> attempts;
  Link->OnReconnection = [&](IWinViewer* s, int n) {
    EXPECT_EQ(s, &Sender);
    attempts.push_back(n);
  };
  Link->TryToReconnetHost(0);
  EXPECT_EQ(Host->Attempt, QStringLiteral("First attempt"));
  Link->TryToReconnetHost(0);
  EXPECT_EQ(Host->Attempt, QStringLiteral("Second attempt"));
  // The event carries the attempt's own number, counted from 1, in step with the text on the
  // panel, although both calls pass 0.
  EXPECT_EQ(attempts, (std::vector<int>{1, 2}));
  Link->SetStatus(ViewerStatus::DisconnectedToRestart);
  // The first tick in this status starts the countdown. It runs from 15, so after the 4000 ms
  // below 15 - 4 leaves the expected 11.
  Link->ControlConnectionStatus();
  Clock->Advance(4000);
  // Read after the first tick, so that the one extra repaint can only come from the tick that
  // follows.
  const int repaints = Host->Repaints.load();
  Link->ControlConnectionStatus();
  EXPECT_EQ(Host->CountDown, QStringLiteral("11"));
  EXPECT_EQ(Host->Repaints.load(), repaints + 1);
}

// Connect starts one supervision thread on the host's viewer; it ticks the link and ends when
// the status says so; StopSupervision joins it.
TEST_F(LinkPartTest, SupervisionThreadTicksTheHostsViewer) {
  Make(true);
  auto viewer = std::make_shared<TickedViewer>();
  viewer->Link = Link.get();
  // Must be in place before Connect, since the thread reaches the viewer through the host's weak
  // reference.
  Host->Weak = viewer;
  // The thread's first sleep holds until the host's status has changed: left running, it could
  // pass the two minutes of connecting on the fake clock first and set a status of its own.
  Clock->Close();
  Link->Connect(QStringLiteral("123456789"), ViewerStatus::Connecting);
  EXPECT_TRUE(Link->SupervisionRunning());
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard g(LinesLock);
    // Looks into Lines directly: TakeLines would empty the list at each poll and could throw away
    // lines that another check needs.
    return Lines.contains(QStringLiteral("[TTHControlConnection]: 123456789  Started"));
  }));
  // One sleeper means the thread has reached its first sleep, so the status below is set while it
  // cannot tick.
  ASSERT_TRUE(WaitFor([&] { return Clock->SleepingNow() == 1; }));
  Link->SetStatus(ViewerStatus::DisconnectedByHost);
  Clock->Open();
  ASSERT_TRUE(WaitFor([&] { return !Link->SupervisionRunning(); }));
  // After its thread ended the link starts no other.
  Link->Connect(QStringLiteral("123456789"), ViewerStatus::Connecting);
  EXPECT_FALSE(Link->SupervisionRunning());
  // The thread has already finished, so the join has no further tick to wait for.
  Link->StopSupervision();
}

TEST_F(LinkPartTest, TheLogSwitchesReachTheHostsPanel) {
  // The fixture's Make has already set path and debug; these two checks show that the setters
  // forwarded them to the panel.
  EXPECT_EQ(Host->PanelLog, Logs.path() + QLatin1Char('/'));
  EXPECT_TRUE(Host->PanelDebug);
  Link->SetDebugOn(false);
  EXPECT_FALSE(Host->PanelDebug);
  TakeLines();
  Link->WriteLog(QStringLiteral("info"), false, false);
  Link->WriteLog(QStringLiteral("error"), true, false);
  // With debug off an unforced info line is dropped, while an error still gets through.
  EXPECT_EQ(TakeLines(), QStringList{QStringLiteral("error")});
  Link->CloseLog();
  Link->WriteLog(QStringLiteral("late"), true, false);
  // After CloseLog even an error no longer reaches the tap, although logging was never switched
  // off.
  EXPECT_TRUE(TakeLines().isEmpty());
}

TEST_F(LinkPartTest, CommandsGoToThePeerAndTheSessionEngine) {
  EXPECT_FALSE(Link->SecureSendText(QStringLiteral("|X|"), QStringLiteral("no peer")));
  // Without a peer the call fails quietly: the text passed along with the command is not logged.
  EXPECT_FALSE(TakeLines().contains(QStringLiteral("no peer")));
  Link->SetPeerObject(Peer);
  // Makes the session engine refuse, so the request must return false and leave its failure line
  // in the log.
  Dc->SendOk = false;
  EXPECT_FALSE(Link->RequestHostInfo());
  EXPECT_TRUE(TakeLines().contains(QStringLiteral("[TQXTCWinViewer.RequestHostInfo] fails ")));
  Dc->SendOk = true;
  EXPECT_TRUE(Link->RequestControlRights());
  // The refused host request is listed as well: the fake engine records a text even when it
  // reports failure.
  EXPECT_EQ(Dc->PackTexts(), (std::vector<QString>{QStringLiteral("|RHostInfo|"), QStringLiteral("|RERIGHTS|")}));
  Link->SendRebootPC();
  // Sending the reboot command also sets this flag, with no answer from the peer needed.
  EXPECT_TRUE(Link->RunningAutoUpdate());
  Link->QueryGUIStatus();
  // These two commands go straight to the peer, whereas the two requests above went through the
  // session engine.
  EXPECT_EQ(Peer->TakeTexts(), (std::vector<QString>{QStringLiteral("|Exec|CRebPC|"), QStringLiteral("|QGUIS|")}));
  Link->ReleasePeer();
  // The link gives up only its own reference; the fixture still holds the peer, and the connection
  // check answers false instead of failing on null.
  EXPECT_EQ(Link->PeerObject(), nullptr);
  EXPECT_FALSE(Link->IsPeerConnected());
}
