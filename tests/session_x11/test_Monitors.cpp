// Monitors, resolutions and coordinates, against a fake set of monitors.

#include <gtest/gtest.h>

#include <memory>

#include "FakeMonitorProvider.h"
#include "QXTCMonitors.h"

using corvane::test::FakeMonitorProvider;

// QT_BEGIN_NAMESPACE and its end put PrintTo in the namespace of QString, where googletest finds
// it by argument-dependent lookup; elsewhere a failed comparison would not print the text
// readably.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// The host callbacks given to the control write into the fields below, so a test reads back what
// the control asked for, sent, logged or raised.
class Monitors : public ::testing::Test {
 protected:
  // Also called in the middle of a test to start over: it swaps in a new provider and control and
  // empties the recorders, but leaves controllers and changeSucceeds as the test set them.
  void SetUp() override {
    provider = std::make_shared<FakeMonitorProvider>();
    changes.clear();
    activeEvents.clear();
    sent.clear();
    logs.clear();
    resolutionEvents.clear();
    // A primary 1920x1080 and a monitor left of it.
    provider->addMonitor({QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), true},
                         {{1920, 1080, 60, 24}, {1920, 1080, 50, 24}, {1920, 1080, 60, 32}, {1280, 720, 60, 24},
                          {800, 600, 60, 24}});
    // The negative x puts this monitor left of the primary, so its desktop coordinates are below
    // zero.
    provider->addMonitor({QStringLiteral("HDMI-1"), QRect(-1280, 0, 1280, 1024), false},
                         {{1280, 1024, 60, 24}, {1024, 768, 75, 24}, {1024, 768, 60, 24}});
    // Has to come before LoadMonitorsInfo, which builds the mode lists the tests look at.
    provider->failTest(800, 600, 60);
    TMonitorHost host;
    host.ChangeMonitor = [this](int n) {
      changes.push_back(n);
      return changeSucceeds;
    };
    host.ControllerIds = [this] { return controllers; };
    host.HasPeer = [this](const QString& id) { return id != QLatin1String("gone"); };
    // The text is recorded before the result is decided, so a send to "deaf" shows up in sent
    // although it reports failure.
    host.SendText = [this](const QString& id, const QString& text) {
      sent << id + QLatin1Char(' ') + text;
      return id != QLatin1String("deaf");
    };
    // Errors are told from plain messages by the "E " in front.
    host.WriteLog = [this](const QString& msg, bool error) { logs << (error ? QStringLiteral("E ") : QString()) + msg; };
    host.OnActiveMonitorChange = [this](int n) { activeEvents.push_back(n); };
    host.OnScreenResolutionChange = [this](int, const TQXTCScreenResolution& r) { resolutionEvents << r.Name; };
    control = std::make_unique<TQXTCMonitorControl>(provider, host);
    control->LoadMonitorsInfo();
  }

  std::shared_ptr<FakeMonitorProvider> provider = std::make_shared<FakeMonitorProvider>();
  std::unique_ptr<TQXTCMonitorControl> control;
  // The order matters: some announcements go through this list from the end, others from the
  // front.
  QStringList controllers{QStringLiteral("111"), QStringLiteral("222")};
  bool changeSucceeds = true;
  std::vector<int> changes;
  std::vector<int> activeEvents;
  QStringList sent, logs, resolutionEvents;
};

// DP-1 offers five modes: the three of 1920x1080 become one entry with rates 60 and 50, 1280x720
// is the second, and 800x600 drops out. Rates keep the order in which the provider gave them,
// hence 75 before 60 on HDMI-1.
TEST_F(Monitors, ListMergesRatesAndLeavesOutUntestableSizes) {
  const auto list = control->GetMonitorInfo();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, QStringLiteral("DP-1"));
  EXPECT_TRUE(list[0].Primary);
  EXPECT_EQ(list[0].wdith, 1920);
  ASSERT_EQ(list[0].DisplayModes.size(), 2u);  // 800x600 failed its test
  EXPECT_EQ(list[0].DisplayModes[0].Frequences, (std::vector<int>{60, 50}));
  EXPECT_EQ(list[0].DisplayModes[0].BitMode, (std::vector<int>{24}));
  EXPECT_EQ(list[1].id, 1);
  EXPECT_EQ(list[1].DisplayModes[1].Frequences, (std::vector<int>{75, 60}));
  EXPECT_TRUE(logs.contains(QStringLiteral("[TQXTCDesktopControl.LoadMonitorsInfo] num monitors : 2")));
}

// Each entry is "index:size<", and the index counts the merged list, not the provider's raw modes:
// 1280x720 is the fourth raw mode of DP-1 but has index 1.
TEST_F(Monitors, ResolutionListIsTheActiveMonitors) {
  EXPECT_EQ(control->MonResText(), QStringLiteral("|MonRes|0:1920x1080<1:1280x720<|"));
  control->SetActiveMonitor(1);
  EXPECT_EQ(control->MonResText(), QStringLiteral("|MonRes|0:1280x1024<1:1024x768<|"));
  control->SendMonitorResolutions(QStringLiteral("111"));
  EXPECT_EQ(sent, QStringList{QStringLiteral("111 |MonRes|0:1280x1024<1:1024x768<|")});
  EXPECT_EQ(control->InfoScreenText(false), QStringLiteral("|Info|Screen|1280|1024|1|1|2|"));
}

TEST_F(Monitors, CoordinatesMapOntoTheActiveMonitor) {
  EXPECT_EQ(control->TranslateCoordinatesOnActiveMonitor(10, 10), QPoint(10, 10));
  control->SetActiveMonitor(1);
  // The monitor's origin is added: -1280 + 10 = -1270, and 0 + 10 = 10.
  EXPECT_EQ(control->TranslateCoordinatesOnActiveMonitor(10, 10), QPoint(-1270, 10));
  // An index with no monitor behind it must not be used for a lookup; the point comes back without
  // an offset.
  control->SetActiveMonitor(7);  // stale: unplugged since
  EXPECT_EQ(control->TranslateCoordinatesOnActiveMonitor(10, 10), QPoint(10, 10));
}

// Monitor 0 is already active, so without force nothing happens. With force the host is asked
// once, and each controller gets |CHMon| followed by its resolution list.
TEST_F(Monitors, ForcedChangeAnnouncesToEveryControllerLastFirst) {
  control->ChangeActiveMonitor(0, false);
  EXPECT_TRUE(changes.empty());
  control->ChangeActiveMonitor(0, true);
  EXPECT_EQ(changes, std::vector<int>{0});
  EXPECT_EQ(sent, (QStringList{QStringLiteral("222 |CHMon|"), QStringLiteral("222 |MonRes|0:1920x1080<1:1280x720<|"),
                               QStringLiteral("111 |CHMon|"), QStringLiteral("111 |MonRes|0:1920x1080<1:1280x720<|")}));
  EXPECT_EQ(activeEvents, std::vector<int>{0});
}

TEST_F(Monitors, RequestsThatChangeNothing) {
  // "0" is the monitor already active, "-1", "2" and "99" lie outside the two monitors, and "x"
  // and "" are not numbers.
  for (const char* index : {"0", "-1", "x", "", "2", "99"}) {
    SCOPED_TRACE(index);
    control->HandleChangeActiveMonitor(QString::fromLatin1(index));
  }
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(sent.isEmpty());
  EXPECT_EQ(control->GetActiveMonitor(), 0);
  // Now the index is valid but the host refuses the change: the active monitor stays and no
  // controller is told.
  changeSucceeds = false;
  control->HandleChangeActiveMonitor(QStringLiteral("1"));
  EXPECT_EQ(control->GetActiveMonitor(), 0);
  EXPECT_TRUE(sent.isEmpty());
  EXPECT_TRUE(logs.contains(QStringLiteral("E [ClientWebRTCReceiveData ] change active monitor failed ")));
}

TEST_F(Monitors, RequestSwitchesWithoutResolutionsWhenNotAllowed) {
  control->SetAllowChangeResolution(false);
  // Appended last, so it is served first; its failed send is logged and the other two are still
  // told.
  controllers << QStringLiteral("deaf");
  control->HandleChangeActiveMonitor(QStringLiteral("1"));
  EXPECT_EQ(control->GetActiveMonitor(), 1);
  EXPECT_EQ(sent, (QStringList{QStringLiteral("deaf |CHMon|"), QStringLiteral("222 |CHMon|"),
                               QStringLiteral("111 |CHMon|")}));
  EXPECT_TRUE(logs.contains(QStringLiteral("[ClientWebRTCReceiveData ] ChangingMonitor to deaf Failed")));
  sent.clear();
  // An explicit request for the list is also left unanswered while changes are not allowed.
  control->HandleRMonRes(QStringLiteral("111"));
  EXPECT_TRUE(sent.isEmpty());
}

// In the fields, the third is the index in the merged mode list and the fourth the size. A
// negative fifth field, a missing one or an empty index is turned down before any setting is
// applied.
TEST_F(Monitors, ResolutionChangeRequests) {
  struct Case {
    QStringList fields;
    bool allowed;
    int applied;  // number of applied settings expected
    int events;   // resolution-change events expected
  } cases[] = {
      {{"", "CHSRes", "1", "1280x720", "0", ""}, true, 1, 1},
      {{"", "CHSRes", "1", "1280x720", "-1", ""}, true, 0, 0},
      {{"", "CHSRes", "1", "1280x720"}, true, 0, 0},
      {{"", "CHSRes", "", "1280x720", "0", ""}, true, 0, 0},
      {{"", "CHSRes", "5", "640x480", "0", ""}, true, 0, 0},  // stale mode index
      {{"", "CHSRes", "1", "1280x720", "0", ""}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.join(QLatin1Char('|')).toStdString());
    // A fresh provider for each case, so applied() and the events count this case alone.
    SetUp();
    control->SetAllowChangeResolution(c.allowed);
    control->HandleCHSRes(c.fields);
    EXPECT_EQ(provider->applied().size(), static_cast<size_t>(c.applied));
    EXPECT_EQ(resolutionEvents.size(), c.events);
  }
  // Looks at the provider of the last case, the one that was not allowed.
  ASSERT_EQ(provider->applied().size(), 0u);
  SetUp();
  // A fifth field of 3 is accepted as 0 was, and the mode still goes to DP-1, the active monitor.
  control->HandleCHSRes({"", "CHSRes", "1", "1280x720", "3", ""});
  ASSERT_EQ(provider->applied().size(), 1u);
  EXPECT_EQ(provider->applied()[0].first, QStringLiteral("DP-1"));
  EXPECT_EQ(provider->applied()[0].second.width, 1280);
  EXPECT_TRUE(logs.contains(QStringLiteral("[ChangeDisplayMode] : ChangeDisplaySettingsEx TEST DONE1280x720")));
}

TEST_F(Monitors, UpdatesAndResolutionNotices) {
  control->SendMonitorsUpdate(1);
  // Guards the indexing below; more texts follow the four that are looked at.
  ASSERT_GE(sent.size(), 4);
  // |MonCHA| goes out first-to-last and to both controllers, before the last-first |CHMon| round
  // of the monitor change.
  EXPECT_EQ(sent[0], QStringLiteral("111 |MonCHA|2|1|"));
  EXPECT_EQ(sent[1], QStringLiteral("222 |MonCHA|2|1|"));
  EXPECT_EQ(sent[2], QStringLiteral("222 |CHMon|"));
  EXPECT_EQ(control->GetActiveMonitor(), 1);
  sent.clear();
  // HasPeer denies this id, so no send is even tried; a refused send, as for "deaf", would have
  // left its text in sent.
  controllers << QStringLiteral("gone");
  control->SendChangeResolution(1024, 768);
  EXPECT_EQ(sent, (QStringList{QStringLiteral("111 |ICHMonRes|1024|768"), QStringLiteral("222 |ICHMonRes|1024|768")}));
}

TEST_F(Monitors, ParsingAResolutionList) {
  QStringList log;
  auto w = [&](const QString& m, bool e) { log << (e ? QStringLiteral("E ") : QString()) + m; };
  // Split at "<" this gives four pieces; "1:" has no size and "x" no index, so both are skipped
  // with one log line each. The last entry keeps its own index "2" and is not renumbered.
  const auto list = TQXTCMonitorControl::ParseMonRes(QStringLiteral("0:1920x1080<1:<x<2:1280x720<"), w);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], (TQXTCScreenResolution{QStringLiteral("2"), QStringLiteral("1280x720")}));
  EXPECT_EQ(log.count(QStringLiteral("[ClientWebRTCReceiveData]: detMonREs l 1")), 2);
  // No entry at all gives an empty list and an error in the log.
  EXPECT_TRUE(TQXTCMonitorControl::ParseMonRes(QStringLiteral("<"), w).empty());
  EXPECT_TRUE(log.contains(QStringLiteral("E [ClientWebRTCReceiveData]:LSCRSett void ")));
}

// The argument asks for the power to be off: true switches the monitors off, false switches them
// on again.
TEST_F(Monitors, PowerFollowsTheRequest) {
  control->SetLocalMonitorPower(true);
  EXPECT_FALSE(provider->powerOn());
  control->SetLocalMonitorPower(false);
  EXPECT_TRUE(provider->powerOn());
}

}  // namespace
