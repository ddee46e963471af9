// Connection supervision by table, on the fake clock: each row drives ticks of
// ControlConnectionStatus and checks the status, the tear-downs and what was sent.

#include "ViewerFixture.h"

namespace {

// Runs supervision tick by tick: a test moves the fake clock, calls ControlConnectionStatus once
// and looks at the status, the engine's reset count and the attempt count, so waits of minutes
// cost no real time. The table covers the waits of each starting status, with a fresh viewer and
// fake engine per row. A tick that returns false keeps supervision going, and true ends it. The
// remaining tests follow single effects: the attempt limit, desktop queries, countdown and attempt
// texts, the commands sent, and how contact or a frame moves the counters.
struct Tick {
  std::int64_t AdvanceMs;  // before the tick
  // Status after the tick. A tick that switches to TryToReconnect does not yet count an attempt;
  // that happens on the next tick, as in the first row, where Attempts goes from 0 to 1.
  ViewerStatus Expect;
  size_t Resets;           // ResetCalltoReconnect calls so far
  int Attempts;            // reconnection attempts so far (-1: not checked)
};

// The ticks of a row run on one viewer and their advances add up. Device and ServiceInstalled
// choose the wait: an update takes 60 s with the service and 30 s without, and a retry comes after
// 20 s for a PC and 30 s for a MAC.
struct SupervisionRow {
  const char* Name;
  const char* Device;
  bool ServiceInstalled;
  ViewerStatus Start;
  std::vector<Tick> Ticks;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<SupervisionRow>& Rows() {
  using S = ViewerStatus;
  // Advances land just before and just past a limit. Disconnected: 3000 ms is too early, 3000 +
  // 1001 = 4001 passes 4 s. Connected PC: 2000 + 4001 = 6001 passes 6 s. Retry of a PC: 20001
  // gives attempt 2, another 1000 gives nothing, and 1000 + 20000 = 21000 since attempt 2 gives
  // attempt 3. MAC: 20001 is too early, 20001 + 10000 = 30001 gives attempt 2.
  static const std::vector<SupervisionRow> rows = {
      {"disconnected waits 4 s then reconnects", "PC", false, S::Disconnected,
       {{0, S::Disconnected, 1, 0}, {3000, S::Disconnected, 1, 0}, {1001, S::TryToReconnect, 1, 0},
        {0, S::TryToReconnect, 1, 1}}},
      {"frozen picture reconnects on the next tick", "PC", false, S::Freezed, {{0, S::TryToReconnect, 1, 0}}},
      {"connecting gives up after 120 s", "PC", false, S::Connecting,
       {{0, S::Connecting, 0, 0}, {120001, S::Disconnected, 0, 0}}},
      {"PC without frames freezes after 6 s", "PC", false, S::Connected,
       {{0, S::Connected, 0, 0}, {2000, S::Connected, 0, 0}, {4001, S::Freezed, 0, 0}, {0, S::TryToReconnect, 1, 0}}},
      {"phone without frames stays connected", "ADR", false, S::Connected,
       {{0, S::Connected, 0, 0}, {600000, S::Connected, 0, 0}}},
      {"update with service waits 60 s", "PC", true, S::DisconnectedToUpdate,
       {{0, S::DisconnectedToUpdate, 1, 0}, {59999, S::DisconnectedToUpdate, 1, 0},
        {2, S::TryToReconnect, 1, 0}}},
      {"update without service waits 30 s", "PC", false, S::DisconnectedToUpdate,
       {{0, S::DisconnectedToUpdate, 1, 0}, {30001, S::TryToReconnect, 1, 0}}},
      {"restart waits 15 s", "PC", false, S::DisconnectedToRestart,
       {{0, S::DisconnectedToRestart, 1, 0}, {15001, S::TryToReconnect, 1, 0}}},
      {"display change reconnects at once", "PC", false, S::DisconnectedToChangeDisplaySettings,
       {{0, S::TryToReconnect, 1, 0}}},
      {"reconnection every 20 s", "PC", false, S::TryToReconnect,
       {{0, S::TryToReconnect, 0, 1}, {20001, S::TryToReconnect, 0, 2}, {1000, S::TryToReconnect, 0, 2},
        {20000, S::TryToReconnect, 0, 3}}},
      {"reconnection of a MAC every 30 s", "MAC", false, S::TryToReconnect,
       {{0, S::TryToReconnect, 0, 1}, {20001, S::TryToReconnect, 0, 1}, {10000, S::TryToReconnect, 0, 2}}},
      {"locked desktop waits", "PC", false, S::WinLocked, {{0, S::WinLocked, 0, 0}, {600000, S::WinLocked, 0, 0}}},
  };
  return rows;
}

}  // namespace

TEST_F(ViewerTest, SupervisionByTable) {
  for (const auto& row : Rows()) {
    SCOPED_TRACE(row.Name);
    // Reset and attempt counts are cumulative, so a viewer or engine carried over from the row
    // before would shift the figures of this one.
    V.reset();
    Dc = std::make_shared<FakeDesktopControl>();
    Make();
    AttachPeer();
    // The host's data is set before the starting status, so that the first tick already sees the
    // right device and service.
    V->GetHostPC()->setDevice(QString::fromLatin1(row.Device));
    V->GetHostPC()->setServiceInstalled(row.ServiceInstalled);
    V->SetStatus(row.Start);
    int n = 0;
    for (const auto& t : row.Ticks) {
      SCOPED_TRACE(n++);
      Clock->Advance(t.AdvanceMs);
      // Holds for each row, even where connecting gives up: falling back to Disconnected does not
      // end the supervision.
      EXPECT_FALSE(V->ControlConnectionStatus());
      EXPECT_EQ(V->Link().Status(), t.Expect);
      EXPECT_EQ(Dc->ResetCount(), t.Resets);
      if (t.Attempts >= 0) { EXPECT_EQ(V->Link().ReconnectAttempt(), t.Attempts); }
    }
  }
}

TEST_F(ViewerTest, StatesThatEndSupervision) {
  for (ViewerStatus s : {ViewerStatus::Disconnecting, ViewerStatus::DisconnectedByHost,
                         ViewerStatus::AutoConnectionFailed}) {
    V->SetStatus(s);
    EXPECT_TRUE(V->ControlConnectionStatus()) << int(s);
  }
  V->SetStatus(ViewerStatus::Connected);
  V->Link().Disconnect();
  // Disconnect marks the viewer as closing, but the tick still returns false, so its result alone
  // does not show that the viewer is closing.
  EXPECT_TRUE(V->ClosingConnection());
  EXPECT_FALSE(V->ControlConnectionStatus());
}

TEST_F(ViewerTest, DisconnectedGivesUpAfterFourAttempts) {
  AttachPeer();
  // Direct calls count an attempt each without a clock advance, which brings the count to four at
  // once.
  for (int i = 0; i < 4; ++i) V->TryToReconnetHost(0);
  EXPECT_EQ(V->Link().ReconnectAttempt(), 4);
  V->SetStatus(ViewerStatus::Disconnected);
  V->ControlConnectionStatus();
  // Far beyond the 4 s after which a Disconnected viewer in the table starts to reconnect; here
  // the four attempts already made hold it back.
  Clock->Advance(60000);
  V->ControlConnectionStatus();
  EXPECT_EQ(V->Link().Status(), ViewerStatus::Disconnected);
  // Without a session engine nothing happens at all.
  V->SetDesktopControl({});
  Dc.reset();
  Clock->Advance(60000);
  EXPECT_FALSE(V->ControlConnectionStatus());
}

TEST_F(ViewerTest, PcWithoutFramesIsAskedForItsDesktopEveryTick) {
  AttachPeer();
  V->GetHostPC()->setDevice(QStringLiteral("PC"));
  V->SetStatus(ViewerStatus::Connected);
  V->ControlConnectionStatus();
  // Drops what the setup and the first tick sent, so the list compared below starts with the loop.
  Peer->TakeTexts();
  // Ticks fall at 1, 2 and 3 s. The query at 3 s follows the one at 2 s by just 1 s, so the delay
  // is not counted from the last query.
  for (int i = 0; i < 3; ++i) {
    Clock->Advance(1000);
    V->ControlConnectionStatus();
  }
  // 1 s is not more than 1 s: queries at 2 s and 3 s.
  EXPECT_EQ(Peer->TakeTexts(), (std::vector<QString>{QStringLiteral("|QGUIS|"), QStringLiteral("|QGUIS|")}));
}

TEST_F(ViewerTest, CountdownOfAnUpdateShowsTheRemainingSeconds) {
  V->GetHostPC()->setServiceInstalled(true);
  V->SetStatus(ViewerStatus::DisconnectedToUpdate);
  QStringList seen;
  for (int i = 0; i < 3; ++i) {
    // The tick writes the counter before the clock moves, so the first text is the full 60 s;
    // after 1 and 2 s it shows 59 and 58.
    V->ControlConnectionStatus();
    seen << V->Frames().RenderPanel()->CounterMsg();
    Clock->Advance(1000);
  }
  EXPECT_EQ(seen, (QStringList{QStringLiteral("60"), QStringLiteral("59"), QStringLiteral("58")}));
}

TEST_F(ViewerTest, AttemptTextsAndReconnectionEvent) {
  QStringList texts;
  std::vector<int> events;
  V->Link().OnReconnection = [&](IWinViewer*, int n) { events.push_back(n); };
  for (int i = 0; i < 4; ++i) {
    // The number is raised before the event fires, so the first event carries 1. From the fourth
    // attempt on the text no longer names the number.
    V->TryToReconnetHost(0);
    texts << V->Frames().RenderPanel()->AttemptMSG();
  }
  EXPECT_EQ(texts, (QStringList{QStringLiteral("First attempt"), QStringLiteral("Second attempt"),
                                QStringLiteral("Third attempt"), QStringLiteral("Attempt in progress")}));
  EXPECT_EQ(events, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(V->Link().Status(), ViewerStatus::TryToReconnect);
}

TEST_F(ViewerTest, ReconnectionCycleEndsWithTheFirstFrame) {
  AttachPeer();
  int reconnected = 0;
  V->Link().OnReconnectedToHost = [&](IWinViewer*) { ++reconnected; };
  // The size must be known before the frame comes: 4 x 2 pixels of 4 bytes make the 32 bytes
  // passed to SetFrame below.
  V->SetDesktop(4, 2);
  V->SetStatus(ViewerStatus::Freezed);
  V->ControlConnectionStatus();  // tear-down, TryToReconnect
  V->ControlConnectionStatus();  // first attempt
  EXPECT_EQ(V->Link().ReconnectAttempt(), 1);
  const QByteArray frame(4 * 2 * 4, '\x7f');
  // The frame alone closes the cycle: it sets Connected, clears the attempts, fires the event once
  // and asks for "|RMonRes|".
  V->SetFrame(frame.constData(), frame.size());
  EXPECT_EQ(V->Link().Status(), ViewerStatus::Connected);
  EXPECT_EQ(V->Link().ReconnectAttempt(), 0);
  EXPECT_EQ(reconnected, 1);
  EXPECT_EQ(Dc->PackTexts(), std::vector<QString>{QStringLiteral("|RMonRes|")});
}

TEST_F(ViewerTest, ConnectionCommands) {
  V->Link().SendAutoUpdate();
  EXPECT_FALSE(V->Link().RunningAutoUpdate());  // no peer, nothing
  AttachPeer();
  V->Link().SendAutoUpdate();
  EXPECT_TRUE(V->Link().RunningAutoUpdate());
  // Setting a peer, even the same one, clears the running update. The text already sent stays in
  // the peer's list, so it is the first of the five below.
  V->Link().SetPeerObject(Peer);
  EXPECT_FALSE(V->Link().RunningAutoUpdate());
  V->Link().SendRebootPC();
  V->Link().SendRebootRemote();
  V->Link().SendYouAreFreezed();
  V->Link().SendRevConnection();
  auto texts = Peer->TakeTexts();
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], QStringLiteral("|Exec|CAutoUpdate|"));
  EXPECT_EQ(texts[1], QStringLiteral("|Exec|CRebPC|"));
  EXPECT_EQ(texts[2], QStringLiteral("|Exec|CReboot|"));
  EXPECT_EQ(texts[3], QStringLiteral("|UAreFreezed|"));
  EXPECT_TRUE(texts[4].startsWith(QStringLiteral("|Exec|CInvCon|")));
  // 14 stamp digits + 9 id digits + 2 password characters, two hex digits each.
  EXPECT_EQ(texts[4].size(), QStringLiteral("|Exec|CInvCon|").size() + 2 * (14 + 9 + 2));
  // These two requests go out through the engine and not the peer, so they show up in PackTexts.
  EXPECT_TRUE(V->Link().RequestControlRights());
  // The fake engine records the text even when it reports a failed send, so both requests are in
  // its list although the second returns false.
  Dc->SendOk = false;
  EXPECT_FALSE(V->Link().RequestHostInfo());
  EXPECT_EQ(Dc->PackTexts(), (std::vector<QString>{QStringLiteral("|RERIGHTS|"), QStringLiteral("|RHostInfo|")}));
  EXPECT_TRUE(TakeLines().contains(QStringLiteral("[TQXTCWinViewer.RequestHostInfo] fails ")));
}

TEST_F(ViewerTest, AHeartbeatMovesTheLastContactAndAFrameAlsoClearsTheAttempts) {
  AttachPeer();
  V->SetStatus(ViewerStatus::Freezed);
  V->ControlConnectionStatus();  // tear-down, TryToReconnect
  V->ControlConnectionStatus();  // first attempt
  ASSERT_EQ(V->Link().ReconnectAttempt(), 1);
  // Moves the time so that the new contact text can differ from the old one.
  Clock->Advance(5000);
  const QString before = V->Link().LastContact();
  // A heartbeat shows that the host is there but brings no picture, so the attempt count stays at
  // 1; SetRemoteContact below sets it to 0.
  V->SetLastContact();
  EXPECT_NE(V->Link().LastContact(), before);
  EXPECT_EQ(V->Link().ReconnectAttempt(), 1);
  Clock->Advance(5000);
  const QString heartbeat = V->Link().LastContact();
  V->SetRemoteContact();
  EXPECT_NE(V->Link().LastContact(), heartbeat);
  EXPECT_EQ(V->Link().ReconnectAttempt(), 0);
}
