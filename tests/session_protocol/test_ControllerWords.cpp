// The words a host sends to its controllers, acting on a real viewer behind the session engine
// (on the in-process fake engine library): what each changes, and that none of them acts when
// it comes from a controller or from a peer the connection's checks never registered.

#include <functional>
#include <map>

#include "ProtocolFixture.h"
#include "QXTCClass.h"
#include "QXTCProtocolWords.h"
#include "QXTCVideQualityParameters.h"
#include "QXTCWinViewer.h"

namespace {

using session_test::Values;
using session_test::WaitFor;

// What a word may change on a viewer, read back in one piece.
struct TViewerState {
  ViewerStatus Status = ViewerStatus::Unknow;
  bool ChangingScreen = false, MonitorChanged = false, RDPSession = false, PrivateMode = false, OnBook = false;
  int ActiveMonitor = 0, NumMonitor = 0, ResolutionWidth = 0, ResolutionHeigth = 0, DisplayModes = 0;
  bool OnlyViewing = false, FileSharing = false, PrivateModeWanted = false;
  bool RDPGUI = false, AltKeyboard = false, CapsLock = false, AlphaCursor = false;
  QString CursorName;
  QPoint CursorAt;
  QString LastContact;
  std::vector<std::string> Events;
  friend bool operator==(const TViewerState&, const TViewerState&) = default;
  friend void PrintTo(const TViewerState& s, std::ostream* os) {
    *os << "status " << int(s.Status) << " changing " << s.ChangingScreen << " changed " << s.MonitorChanged
        << " rdp " << s.RDPSession << " private " << s.PrivateMode << " book " << s.OnBook << " active "
        << s.ActiveMonitor << " monitors " << s.NumMonitor << " size " << s.ResolutionWidth << "x"
        << s.ResolutionHeigth << " modes " << s.DisplayModes << " view " << s.OnlyViewing << " files "
        << s.FileSharing << " wanted " << s.PrivateModeWanted << " gui " << s.RDPGUI << " alt " << s.AltKeyboard
        << " caps " << s.CapsLock << " alpha " << s.AlphaCursor << " pointer " << s.CursorName.toStdString() << "@"
        << s.CursorAt.x() << "," << s.CursorAt.y() << " contact " << s.LastContact.toStdString() << " events [";
    for (const auto& e : s.Events) *os << e << "; ";
    *os << "]";
  }
};

class ControllerWords : public session_test::ProtocolFixture {
 protected:
  void TearDown() override {
    for (const auto& [id, v] : viewers) dc->CloseViewerCall(id, false);
    viewers.clear();
    ProtocolFixture::TearDown();
  }

  // A viewer registered for Id, with its events recorded and a desktop of 4 by 2 shown.
  std::shared_ptr<TQXTCWinViewer> viewerFor(const QString& Id, const char* Device = "PC") {
    TViewerOptions o;
    o.Clock = clock;
    o.PanelFactory = NullPanelFactory();
    o.StartSupervision = false;
    auto v = TQXTCWinViewer::Create(nullptr, o);
    v->Link().Connect(Id, ViewerStatus::Connecting);
    v->SetStatus(ViewerStatus::Connected);
    v->Link().SetAccountId(QStringLiteral("acct-1"));
    v->GetHostPC()->setDevice(QString::fromLatin1(Device));
    v->GetHostPC()->setIsOnBook(true);
    v->SetDesktop(4, 2);
    auto* events = &this->events[Id];
    v->Link().SetLogPath(logDir.path() + "/");
    v->Link().SetDebugOn(true);
    v->Link().SetLogActive(true);
    v->Link().SetLogTap([events](const QString& line) {
      if (line.contains(QLatin1String("queue SetDesktop 0x0"))) events->push_back("desktop reset");
    });
    v->Frames().OnReceiveMonitorsInfo = [events](IWinViewer*, int c, int a, int w, int h) {
      events->push_back("monitors " + std::to_string(c) + " " + std::to_string(a) + " " + std::to_string(w) + "x" +
                        std::to_string(h));
    };
    v->Frames().OnChangeVideoQuality = [events](IWinViewer*, TQXTCVideoQualty q) {
      events->push_back("quality " + VideoQualityName(q).toStdString());
    };
    v->Frames().OnPrivateModeEvent = [events](IWinViewer*, bool on) { events->push_back(std::string("private ") + (on ? "1" : "0")); };
    EXPECT_TRUE(dc->AddDViewer(Id, v));
    viewers.emplace_back(Id, v);
    return v;
  }
  TViewerState state(const QString& Id, TQXTCWinViewer& v) {
    QCoreApplication::processEvents();  // a desktop reset from another thread lands here
    TViewerState s;
    s.Status = v.Link().Status();
    s.ChangingScreen = v.Frames().ChangingScreen();
    s.MonitorChanged = v.Frames().MonitorChanged();
    s.RDPSession = v.Link().isRDPSession();
    s.PrivateMode = v.Frames().PrivateModeStatus();
    s.OnBook = v.GetHostPC()->getIsOnBook();
    s.ActiveMonitor = v.Frames().ActiveMonitor();
    s.NumMonitor = v.GetHostPC()->getNumMonitor();
    s.ResolutionWidth = v.Frames().ResolutionWidth();
    s.ResolutionHeigth = v.Frames().ResolutionHeigth();
    s.DisplayModes = int(v.Frames().ScreenSettings().size());
    s.OnlyViewing = v.Frames().OnlyViewing();
    s.FileSharing = v.Files().FileSharing();
    s.PrivateModeWanted = v.Frames().PrivateMode();
    s.RDPGUI = v.Link().isRDPGUI();
    s.AltKeyboard = v.Input().AltKeyboard();
    s.CapsLock = v.Input().CapsLockActive();
    s.AlphaCursor = v.Frames().AlpahScreenCursor();
    s.CursorName = v.GetScreeCursroName();
    s.CursorAt = v.GetScreeCursroPosition();
    s.LastContact = v.Link().LastContact();
    s.Events = events[Id];
    return s;
  }
  std::map<QString, std::vector<std::string>> events;
  std::vector<std::pair<QString, std::shared_ptr<TQXTCWinViewer>>> viewers;
};

TEST_F(ControllerWords, EachWordFromTheHostActsOnItsViewerAndOnlyThere) {
  const auto viewer = viewerFor("H");
  const auto host = addPeerOffMain("H", false);
  // A registered controller and an unregistered peer, each with a viewer under its own id.
  const auto control = addPeerOffMain("C", true);
  const auto unknown = addPeerOffMain("U", true);
  dc->GetControls().RemoveById("U");
  const auto controlViewer = viewerFor("C");
  const auto unknownViewer = viewerFor("U");
  ASSERT_TRUE(host && control && unknown);
  ASSERT_TRUE(WaitFor([&] { return viewer->GetDesktopHostWidth() == 4; }));
  const int sleepsBefore = clock->sleeps();

  const struct {
    const char* text;
    std::function<void(TViewerState&)> change;  // what the word does to the viewer's state
  } cases[] = {
      {"|CHMon|",
       [](TViewerState& s) {
         s.ChangingScreen = true;
         s.Status = ViewerStatus::ChangingScreen;
         s.Events.push_back("desktop reset");
       }},
      // While the host switches monitors its desktop state is left alone.
      {"|Mouse|Position|1|2||NoGUI|", nullptr},
      // The monitor change completes with the screen information that follows it.
      {"|Info|Screen|1920|1080|0|1|2|",
       [](TViewerState& s) {
         s.RDPSession = true;
         s.ActiveMonitor = 1;
         s.Events.push_back("monitors 2 1 1920x1080");
         s.ChangingScreen = false;
         s.MonitorChanged = true;
       }},
      {"|Info|Screen|1920|1080|1|0|0|", [](TViewerState& s) { s.RDPSession = false, s.ActiveMonitor = 0; }},
      {"|Info|Other|1|1|0|1|1|", nullptr},
      {"|MonCHA|3|2|", [](TViewerState& s) {
         s.NumMonitor = 3;
         s.ActiveMonitor = 2;
         s.Events.push_back("monitors 3 2 0x0");
       }},
      {"|MonCHA|0|1|", nullptr},
      {"|CHQUALITY|VQ_Lower|", [](TViewerState& s) { s.Events.push_back("quality VQ_Lower"); }},
      {"|CHQUALITY|VQ_Ultra|", [](TViewerState& s) { s.Events.push_back("quality VQ_Ultra"); }},
      {"|CHQUALITY|VQ_NONE|", nullptr},
      {"|CHQUALITY|vq_lower|", nullptr},
      {"|PRVMode|1|",
       [](TViewerState& s) {
         s.PrivateMode = true;
         s.Events.push_back("private 1");
       }},
      {"|PRVMode|0|",
       [](TViewerState& s) {
         s.PrivateMode = false;
         s.Events.push_back("private 0");
       }},
      {"|PRVMode|yes|", nullptr},
      {"|CREMAB|acct-2|", nullptr},
      {"|CREMAB||", nullptr},
      {"|CREMAB|acct-1|", [](TViewerState& s) { s.OnBook = false; }},
      {"|MonRes|0:1920x1080<1:1280x720|", [](TViewerState& s) { s.DisplayModes = 2; }},
      {"|MonRes|x|", nullptr},
      {"|CORIGHTS|1|0|1|",
       [](TViewerState& s) {
         s.OnlyViewing = true;
         s.FileSharing = false;
         s.PrivateModeWanted = true;
       }},
      // Five parts: private mode read from the empty last one.
      {"|CORIGHTS|0|1|",
       [](TViewerState& s) {
         s.OnlyViewing = false;
         s.FileSharing = true;
         s.PrivateModeWanted = false;
       }},
      {"|Mouse|Position|30|40|OCR_IBEAM|NoGUI|1|1|0|1|",
       [](TViewerState& s) {
         s.CursorName = "OCR_IBEAM";
         s.CursorAt = QPoint(30, 40);
         s.RDPGUI = false;
         s.Status = ViewerStatus::RDPMinimized;
         s.AltKeyboard = s.CapsLock = s.AlphaCursor = true;
       }},
      // The custom pointer only moves; caps lock is read from the empty last part.
      {"|Mouse|Position|5|6|CUSTOM|GUI|1|",
       [](TViewerState& s) {
         s.CursorAt = QPoint(5, 6);
         s.RDPGUI = true;
         s.Status = ViewerStatus::Connected;
         s.CapsLock = false;
       }},
      // Eight parts, no closing bar: caps lock is not read.
      {"|Mouse|Position|7|8|OCR_NORMAL||0", [](TViewerState& s) {
         s.CursorName = "OCR_NORMAL";
         s.CursorAt = QPoint(7, 8);
         s.AltKeyboard = false;
       }},
      {"|Mouse|Other|1|1|OCR_IBEAM|NoGUI|1|1|", nullptr},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf8(c.text);
    const QString word = text.section('|', 1, 1);
    // A minute for each word, so that every refusal line below is written (a peer's lines are
    // bounded per minute).
    clock->advance(TPeerLogLimit::kMinuteMs);
    // From a controller or an unregistered peer: refused with its line, nothing changes.
    for (const auto& [peer, v, why] : {std::tuple{control, controlViewer, "wrong direction"},
                                       std::tuple{unknown, unknownViewer, "unknown sender"}}) {
      const QString id = peer->GetIdPeer();
      const TViewerState before = state(id, *v);
      receive(peer, text);
      EXPECT_EQ(state(id, *v), before) << c.text << " from " << id.toStdString();
      EXPECT_TRUE(log().contains(QStringLiteral("refused %1 from %2 (%3)").arg(word, id, QLatin1String(why))))
          << c.text << " from " << id.toStdString();
    }
    // From the host: exactly the change of its row.
    TViewerState expected = state("H", *viewer);
    if (c.change) c.change(expected);
    receive(host, text);
    EXPECT_EQ(state("H", *viewer), expected) << c.text;
  }
  // Only the monitor change waited for the host to settle.
  EXPECT_EQ(clock->sleeps() - sleepsBefore, 1);
}

TEST_F(ControllerWords, ScreenInformationKeepsTheMonitorSizeOfMacAndLinuxHosts) {
  const struct {
    const char* device;
    bool keepsSize;
  } cases[] = {{"PC", false}, {"MAC", true}, {"LNX", true}, {"AND", false}};
  for (const auto& c : cases) {
    const QString id = QStringLiteral("H%1").arg(c.device);
    const auto viewer = viewerFor(id, c.device);
    const auto host = addPeerOffMain(id, false, Values(40800001, c.device));
    receive(host, "|Info|Screen|2560|1440|1|0|1|");
    EXPECT_EQ(viewer->Frames().ResolutionWidth(), c.keepsSize ? 2560 : 0) << c.device;
    EXPECT_EQ(viewer->Frames().ResolutionHeigth(), c.keepsSize ? 1440 : 0) << c.device;
    EXPECT_EQ(events[id], std::vector<std::string>{"monitors 1 0 2560x1440"}) << c.device;
  }
  // Sizes and counts out of range read as their defaults, like text that is not a number; an
  // absent remote-desktop field reads as a normal session.
  const auto viewer = viewerFor("HX", "MAC");
  const auto host = addPeerOffMain("HX", false, Values(40800001, "MAC"));
  viewer->SetisRDPSession(true);
  receive(host, "|Info|Screen|99999999|-5|");
  EXPECT_EQ(viewer->Frames().ResolutionWidth(), 0);
  EXPECT_EQ(viewer->Frames().ResolutionHeigth(), 0);
  EXPECT_FALSE(viewer->Link().isRDPSession());
  receive(host, "|Info|Screen|800|600|1|7|100000|");
  EXPECT_EQ(viewer->Frames().ActiveMonitor(), 7);
  EXPECT_TRUE(events["HX"].empty());
  receive(host, "|MonCHA|100000|1|");
  EXPECT_EQ(viewer->GetHostPC()->getNumMonitor(), 1);
}

TEST_F(ControllerWords, AHeartbeatIsContactUnlessTheViewerAlreadyGaveTheHostUp) {
  const auto viewer = viewerFor("H");
  const auto host = addPeerOffMain("H", false);
  const struct {
    ViewerStatus status;
    bool contact;
  } cases[] = {
      {ViewerStatus::Connected, true},
      {ViewerStatus::RDPMinimized, true},
      {ViewerStatus::ChangingScreen, true},
      {ViewerStatus::WinLocked, true},
      {ViewerStatus::Freezed, false},
      {ViewerStatus::TryToReconnect, false},
      {ViewerStatus::DisconnectedToUpdate, false},
      {ViewerStatus::DisconnectedToRestart, false},
      {ViewerStatus::DisconnectedToInstallService, false},
  };
  for (const auto& c : cases) {
    viewer->SetStatus(c.status);
    ASSERT_EQ(viewer->Link().Status(), c.status);
    clock->advance(5000);
    const QString before = viewer->Link().LastContact();
    const auto sentBefore = sentTexts().size();
    receive(host, "|HeartBeat|NoExp|");
    EXPECT_EQ(viewer->Link().LastContact() != before, c.contact) << int(c.status);
    // The host is answered in every state.
    const auto sent = sentTexts();
    ASSERT_EQ(sent.size(), sentBefore + 1) << int(c.status);
    EXPECT_EQ(sent.back(), "|ImAlive|");
  }
  // A viewer without its peer takes it; the freeze counters stay for the frames to reset.
  viewer->SetPeer(nullptr);
  viewer->SetStatus(ViewerStatus::Connected);
  receive(host, "|HeartBeat|GUI|");
  EXPECT_EQ(viewer->GetPeer(), host);
  // From a controller the word is refused and nothing is answered.
  const auto control = addPeerOffMain("C", true);
  const auto sentBefore = sentTexts().size();
  receive(control, "|HeartBeat|GUI|");
  EXPECT_EQ(sentTexts().size(), sentBefore);
  EXPECT_TRUE(log().contains("refused HeartBeat from C (wrong direction)"));
}

TEST(HostRecord, StartsWithOneMonitorAndFileSharing) {
  THostPC pc;
  EXPECT_EQ(pc.getNumMonitor(), 1);
  EXPECT_TRUE(pc.getShareFiles());
  EXPECT_FALSE(pc.getServiceInstalled());
  EXPECT_FALSE(pc.getIsOnBook());
}

TEST(CanvasOptions, DefaultsAndAssignCopyTheThreeValues) {
  TQXTC2D2Canvas_Options a;
  EXPECT_EQ(a.BackGroundColor, QColor(240, 240, 240));
  EXPECT_EQ(a.TextColor, QColor(Qt::black));
  EXPECT_EQ(a.TextFontFamily, QStringLiteral("Open sans"));
  TQXTC2D2Canvas_Options b;
  b.BackGroundColor = QColor(1, 2, 3);
  b.TextColor = QColor(4, 5, 6);
  b.TextFontFamily = QStringLiteral("Noto Sans");
  a.Assign(b);
  EXPECT_EQ(a, b);
}

}  // namespace
