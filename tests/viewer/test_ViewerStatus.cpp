// The viewer's status machine: every status with its log line and side effects, the host's
// reasons, the veto, logging switches, quality presets and a viewer without a panel.

#include <stdexcept>

#include "ViewerFixture.h"

namespace {

// Drives a viewer through its statuses and reads the outcome back from the status kept in the
// panel, the log lines drained by TakeLines and the callbacks set on Link(). The table feeds the
// first test, which walks its rows on a single viewer, so the status before a row is the row above
// it. Later tests reach statuses through host reasons, lock and RDP events, a vetoing callback and
// a viewer whose panel factory throws. The two supervision tests build their own viewer and let it
// run its thread, so they poll for the thread's end.
struct StatusRow {
  ViewerStatus Value;
  // Compared as a whole with the first line SetStatus writes, so the trailing spaces and the
  // missing space after some colons belong to the expected text.
  const char* Line;
  bool ResetsDownTimer;
};

// DisconnectedToChangeIDUser and ConnectionFailed share the same "not setted" line, so the log
// cannot tell these two apart; the test's check of the stored status does.
const StatusRow kStatusRows[] = {
    {ViewerStatus::Disconnected, "[SetStatus] : Disconnected", false},
    {ViewerStatus::Connecting, "[SetStatus] : Connecting", false},
    {ViewerStatus::Connected, "[SetStatus] : Connected", false},
    {ViewerStatus::Disconnecting, "[SetStatus] : Disconnecting", false},
    {ViewerStatus::Freezed, "[SetStatus] : Freezed", false},
    {ViewerStatus::Unknow, "[SetStatus] : Unknow", false},
    {ViewerStatus::DisconnectedByHost, "[SetStatus] : DisconnectedByHost", false},
    {ViewerStatus::WinLocked, "[SetStatus] : WinLocked", false},
    {ViewerStatus::RDPMinimized, "[SetStatus] : RDPMinimized", false},
    {ViewerStatus::DisconnectedToUpdate, "[SetStatus] : DisconnectedToUpdate", true},
    {ViewerStatus::TryToReconnect, "[SetStatus] : TryToReconnect", true},
    {ViewerStatus::DisconnectedToRestart, "[SetStatus] : DisconnectedToRestart", true},
    {ViewerStatus::AutoConnectionFailed, "[SetStatus] : AutoConnectionFailed", true},
    {ViewerStatus::DisconnectedToInstallService, "[SetStatus] : DisconnectedToInstallService ", true},
    {ViewerStatus::ChangingScreen, "[SetStatus] :ChangingScreen ", false},
    {ViewerStatus::DisconnectedToChangeDisplaySettings, "[SetStatus] :ChangeDisplaySettings ", true},
    {ViewerStatus::DisconnectedToChangeIDUser, "[SetStatus] : not setted ", false},
    {ViewerStatus::DisconnectedToRestartSystem, "[SetStatus] : DisconnectedToRestartSystem ", true},
    {ViewerStatus::ConnectionFailed, "[SetStatus] : not setted ", false},
};

}  // namespace

TEST_F(ViewerTest, EveryStatusWritesItsLineAndIsStoredInThePanel) {
  std::vector<std::pair<ViewerStatus, ViewerStatus>> seen;
  V->Link().OnStatusChanging = [&](IWinViewer*, ViewerStatus prev, ViewerStatus next, bool& can) {
    seen.emplace_back(prev, next);
    // The flag arrives as true, so a handler that leaves it alone lets the change through. Setting
    // it to false is the veto used in a later test.
    EXPECT_TRUE(can);
  };
  // The viewer made by the fixture already stands at Connecting, so the first pair reported is
  // Connecting to Disconnected.
  ViewerStatus previous = V->Link().Status();
  EXPECT_EQ(previous, ViewerStatus::Connecting);
  for (const auto& row : kStatusRows) {
    SCOPED_TRACE(row.Line);
    // Drains what earlier calls logged; without this, first() below could return a line of the
    // previous row.
    TakeLines();
    V->SetStatus(row.Value);
    const QStringList lines = TakeLines();
    // Fatal on purpose: first() and last() need a list that is not empty.
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines.first(), QString::fromUtf8(row.Line));
    EXPECT_TRUE(lines.contains(QStringLiteral("[SetStatus] OnStatusChanging")));
    EXPECT_EQ(lines.last(), QStringLiteral("[SetStatus] end CalculateAndRepaintPanel"));
    EXPECT_EQ(V->Link().Status(), row.Value);
    ASSERT_FALSE(seen.empty());
    // Looks at the newest pair, which ties the callback to this row: it must name the status left
    // by the row above and the one just asked for.
    EXPECT_EQ(seen.back(), std::make_pair(previous, row.Value));
    previous = row.Value;
  }
}

TEST_F(ViewerTest, HostReasonsGiveTheirStatus) {
  const std::pair<TReasonsToDisconnect, ViewerStatus> rows[] = {
      {TReasonsToDisconnect::toUpdate, ViewerStatus::DisconnectedToUpdate},
      {TReasonsToDisconnect::toRestart, ViewerStatus::DisconnectedToRestart},
      {TReasonsToDisconnect::toDisconnect, ViewerStatus::DisconnectedByHost},
      {TReasonsToDisconnect::toIstallService, ViewerStatus::DisconnectedToInstallService},
      {TReasonsToDisconnect::toChangeDisplaySettings, ViewerStatus::DisconnectedToChangeDisplaySettings},
      {TReasonsToDisconnect::toRestartSystem, ViewerStatus::DisconnectedToRestartSystem},
  };
  for (const auto& [reason, status] : rows) {
    // Puts each reason on the same starting status, so a result cannot be left over from the row
    // before.
    V->SetStatus(ViewerStatus::Connected);
    TakeLines();
    V->DisconnectedByTheHost(reason);
    EXPECT_EQ(V->Link().Status(), status) << int(reason);
    // The reception is logged before the lines of the status change, which is why it is the first
    // one.
    EXPECT_EQ(TakeLines().first(), QStringLiteral("[DisconnectedByTheHost] Received"));
  }
}

TEST_F(ViewerTest, VetoedReconnectStillMarksTheReconnectionForTheNextConnected) {
  AttachPeer();
  int reconnected = 0;
  V->Link().OnReconnectedToHost = [&](IWinViewer*) { ++reconnected; };
  V->SetStatus(ViewerStatus::Freezed);
  V->Link().OnStatusChanging = [](IWinViewer*, ViewerStatus, ViewerStatus next, bool& can) {
    // The handler runs for each later change too, so it writes the flag both ways: false for
    // TryToReconnect, true for the Connected that follows.
    can = next != ViewerStatus::TryToReconnect;
  };
  V->SetStatus(ViewerStatus::TryToReconnect);
  EXPECT_EQ(V->Link().Status(), ViewerStatus::Freezed);
  // The reconnection mark is kept apart from the status: the veto held the status at Freezed, yet
  // the mark was set.
  EXPECT_TRUE(V->Link().Reconnecting());
  // Connected uses up the mark: it fires OnReconnectedToHost once and sends one "|RMonRes|". With
  // the mark gone, the second Connected below leaves both counts at 1.
  V->SetStatus(ViewerStatus::Connected);
  EXPECT_EQ(V->Link().Status(), ViewerStatus::Connected);
  EXPECT_FALSE(V->Link().Reconnecting());
  EXPECT_EQ(reconnected, 1);
  EXPECT_EQ(Dc->PackTexts(), std::vector<QString>{QStringLiteral("|RMonRes|")});
  // A plain Connected later asks nothing more.
  V->SetStatus(ViewerStatus::Connected);
  EXPECT_EQ(reconnected, 1);
  EXPECT_EQ(Dc->PackTexts().size(), 1u);
}

// The calls build on each other: WinLocked, Connected, RDPMinimized, Connected, ConnectionFailed.
// Unlocking and the return of the RDP desktop both lead to Connected.
TEST_F(ViewerTest, LockedUnlockedFailedAndRdpDesktop) {
  V->Link().SetDesktopLocked();
  EXPECT_EQ(V->Link().Status(), ViewerStatus::WinLocked);
  V->SetDesktopUnlocked();
  EXPECT_EQ(V->Link().Status(), ViewerStatus::Connected);
  V->SetisRDPGUI(false);
  EXPECT_EQ(V->Link().Status(), ViewerStatus::RDPMinimized);
  V->SetisRDPGUI(true);
  EXPECT_EQ(V->Link().Status(), ViewerStatus::Connected);
  V->Link().ConnectionFailed();
  EXPECT_EQ(V->Link().Status(), ViewerStatus::ConnectionFailed);
}

TEST_F(ViewerTest, WithoutDebugOnlyErrorAndForcedLinesAreWritten) {
  V->Link().SetDebugOn(false);
  TakeLines();
  // The second argument marks an error and the third forces the line; with debug off, one of the
  // two is enough to get it written.
  V->WriteLog(QStringLiteral("info"), false, false);
  V->WriteLog(QStringLiteral("error"), true, false);
  V->WriteLog(QStringLiteral("forced"), false, true);
  EXPECT_EQ(TakeLines(), (QStringList{QStringLiteral("error"), QStringLiteral("forced")}));
  // The file gets the same lines, numbered.
  const QString file = Logs.path() + QStringLiteral("/QXTC_WView_") +
                       QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
  // The file may lag behind the calls, so the test polls until the last of the three texts is
  // there before it looks for the other two.
  ASSERT_TRUE(WaitFor([&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("forced");
  }));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  // The dash ties the match to a message, so the letters "info" elsewhere in the file do not
  // count.
  EXPECT_FALSE(text.contains("- info"));
  EXPECT_TRUE(text.contains("- error"));
}

TEST_F(ViewerTest, QualityPresetsSetTheRecordingRates) {
  // Rates of a new viewer, before a preset is chosen.
  EXPECT_EQ(V->Frames().SettedFPS(), 15);
  EXPECT_EQ(V->Frames().SettedBitrate(), 2000000);
  V->Frames().SetVideoQuality(TQXTCVideoQualty::VQ_Ultra);
  EXPECT_EQ(V->Frames().SettedFPS(), 30);
  EXPECT_EQ(V->Frames().SettedBitrate(), 8000000);
  // A bitrate set by hand replaces the preset's value but leaves its frame rate at 30.
  V->Frames().SetSettedBitrate(123);
  EXPECT_EQ(V->Frames().SettedBitrate(), 123);
  EXPECT_EQ(V->Frames().SettedFPS(), 30);
}

TEST_F(ViewerTest, AViewerWithoutPanelReportsUnknowAndIgnoresStatus) {
  V.reset();
  // The factory's exception does not leave Make: the viewer is built all the same, just without a
  // panel.
  Make([](TRenderingMode, QWidget*, std::weak_ptr<IWinViewer>) -> TPaintPanelBase* {
    throw std::runtime_error("no drawing here");
  });
  EXPECT_FALSE(V->Frames().HasRenderPanel());
  // The status lives in the panel, so a viewer without one has nothing to report but Unknow.
  EXPECT_EQ(V->Link().Status(), ViewerStatus::Unknow);
  TakeLines();
  V->SetStatus(ViewerStatus::Connected);
  // This single line is the whole log: SetStatus returns before it announces or stores a change.
  EXPECT_EQ(TakeLines(), QStringList{QStringLiteral("[SetStatus] :_D2DPanel nil ")});
  EXPECT_EQ(V->Link().Status(), ViewerStatus::Unknow);
  // True tells the supervision to end.
  EXPECT_TRUE(V->ControlConnectionStatus());
  EXPECT_FALSE(V->SetDesktop(10, 10));
  EXPECT_EQ(V->getImage(), nullptr);
}

TEST(ViewerSupervisionThread, ConnectStartsOneThreadAndDisconnectEndsIt) {
  TViewerOptions o;
  o.PanelFactory = NullPanelFactory();
  auto v = TQXTCWinViewer::Create(nullptr, o);
  v->Link().Connect(QStringLiteral("111222333"), ViewerStatus::Connecting);
  EXPECT_TRUE(v->Link().SupervisionRunning());
  // A second Connect while the thread runs is accepted and the status stays Connecting.
  v->Link().Connect(QStringLiteral("111222333"), ViewerStatus::Connecting);
  EXPECT_EQ(v->Link().Status(), ViewerStatus::Connecting);
  v->Link().Disconnect();
  // The thread notices the request on its own time, so its end is polled for and not checked at
  // once.
  EXPECT_TRUE(WaitFor([&] { return !v->Link().SupervisionRunning(); }));
  // After its thread ended a viewer starts no other.
  v->Link().Connect(QStringLiteral("111222333"), ViewerStatus::Connecting);
  EXPECT_FALSE(v->Link().SupervisionRunning());
}

TEST(ViewerSupervisionThread, EndsWhenTheStatusSaysSo) {
  TViewerOptions o;
  o.PanelFactory = NullPanelFactory();
  auto v = TQXTCWinViewer::Create(nullptr, o);
  v->Link().Connect(QStringLiteral("111222333"), ViewerStatus::Connecting);
  // No Disconnect is called here: this status alone makes the supervision end.
  v->SetStatus(ViewerStatus::DisconnectedByHost);
  EXPECT_TRUE(WaitFor([&] { return !v->Link().SupervisionRunning(); }));
}
