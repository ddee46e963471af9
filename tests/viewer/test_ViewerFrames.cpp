// Frames, layout and the host-facing commands of the viewer: the fitted rectangle by table,
// local points to remote pixels, which frames are drawn, monitors, privacy, quality,
// clipboard files, the file browser hooks and the recording's preconditions.

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

#include "QXTCPaintPanelBase.h"
#include "ViewerFixture.h"

namespace {

// Checks how the viewer lays out its picture, which frames it draws and which texts it sends to
// the host. One table feeds the fit calculation directly; the other tests drive a viewer from the
// shared fixture, often through a desktop size, a status and then a frame, and read back the
// geometry, the image or the log. Tests of commands attach a fake peer and compare the recorded
// texts in order. Sizes from another thread and cursor reports take effect later than the call
// that brings them, so the order of calls inside a test matters.
struct FitRow {
  int A, B, ViewerH, ClientW, ClientH;
  bool Connected, Lock;
  QRect Expect;
};

}  // namespace

// The picture keeps the desktop's ratio and is centred, with halves cut off in the position:
// 1920x1080 at height 500 gives 888.9, so 889 wide, and (1000 - 889) / 2 = 55.5 becomes x 55. When
// that width does not fit, the client width leads instead. The 1:1 lock leaves 640x360 unscaled at
// (180, 70), but only while connected; unconnected, the same lock is ignored.
TEST(ViewerLayout, FitByTable) {
  const FitRow rows[] = {
      {1920, 1080, 500, 1000, 500, true, false, QRect(55, 0, 889, 500)},
      {640, 360, 500, 1000, 500, true, true, QRect(180, 70, 640, 360)},
      {640, 360, 500, 1000, 500, true, false, QRect(55, 0, 889, 500)},
      {640, 360, 500, 1000, 500, false, true, QRect(55, 0, 889, 500)},
      {1080, 1920, 500, 1000, 500, true, false, QRect(359, 0, 281, 500)},
      // 1000 / 1.777... = 562.5 rounds to the even 562.
      {1920, 1080, 800, 1000, 800, true, false, QRect(0, 119, 1000, 562)},
      {1000, 500, 500, 1000, 500, true, false, QRect(0, 0, 1000, 500)},
      // 500 * 1.25 = 625 exactly; 333 * 1.5 = 499.5 rounds to the even 500.
      {5, 4, 500, 1000, 500, true, false, QRect(187, 0, 625, 500)},
      {3, 2, 333, 1000, 333, true, false, QRect(250, 0, 500, 333)},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(TViewerFrames::FitPanel(r.A, r.B, r.ViewerH, r.ClientW, r.ClientH, r.Connected, r.Lock), r.Expect)
        << r.A << "x" << r.B << " lock " << r.Lock;
  }
  // A desktop width of 0 gives no ratio to fit by; the caller can tell this from the invalid
  // rectangle.
  EXPECT_FALSE(TViewerFrames::FitPanel(0, 1080, 500, 1000, 500, true, false).isValid());
}

TEST_F(ViewerTest, ThePanelIsLaidOutAndMapsLocalPointsToRemotePixels) {
  struct Row {
    QSize Viewer;
    QSize Host;
    QRect Panel;
    QPoint Local, Remote;
  };
  // The remote point is the local one times the zoom, rounded. In the first row 444 * 1920 / 889 =
  // 958.9 gives 959. In the last row the width's zoom suits both axes: 1280 / 1000 = 1.28, so 999
  // becomes 1278.7 and then 1279, and 561 becomes 718.1 and then 718.
  const Row rows[] = {
      {{1000, 500}, {1920, 1080}, {55, 0, 889, 500}, {444, 250}, {959, 540}},
      {{960, 540}, {1920, 1080}, {0, 0, 960, 540}, {480, 270}, {960, 540}},
      {{1000, 1000}, {1280, 720}, {0, 219, 1000, 562}, {999, 561}, {1279, 718}},
  };
  for (const auto& r : rows) {
    // Viewer size, desktop size and status all enter the fit, so the geometry is read after the
    // three are set.
    V->resize(r.Viewer);
    V->SetDesktop(r.Host.width(), r.Host.height());
    V->SetStatus(ViewerStatus::Connected);
    EXPECT_EQ(V->Frames().RenderPanel()->geometry(), r.Panel);
    auto* panel = dynamic_cast<TPaintPanelBase*>(V->Frames().RenderPanel()->CurrentWidget());
    ASSERT_NE(panel, nullptr);
    // Full zoom and a centred pan show the whole desktop, so no scroll offset enters the mapping
    // beyond the one pixel allowed below.
    panel->ZoomFull();
    panel->PanCenter();
    EXPECT_EQ(panel->PanelToDesktop(r.Local), r.Remote);
    EXPECT_LE(std::abs(panel->Pan().x()), 1);
  }
}

TEST_F(ViewerTest, WhichFramesAreDrawn) {
  V->SetDesktop(4, 2);
  // Four bytes a pixel: 4 * 2 * 4 = 32 bytes, exactly one desktop of the size set above.
  const QByteArray frame(4 * 2 * 4, '\x10');
  struct Row {
    ViewerStatus Before;
    bool ChangingScreen;
    ViewerStatus After;
    bool Drawn;
  };
  // A frame that arrives while connecting, frozen or reconnecting also moves the status to
  // Connected. A minimised session or a screen change keeps its status and the frame is not drawn.
  // The last row shows that the changing flag alone does not stop drawing when the status is
  // Connected.
  const Row rows[] = {
      {ViewerStatus::Connecting, false, ViewerStatus::Connected, true},
      {ViewerStatus::Freezed, false, ViewerStatus::Connected, true},
      {ViewerStatus::TryToReconnect, false, ViewerStatus::Connected, true},
      {ViewerStatus::RDPMinimized, false, ViewerStatus::RDPMinimized, false},
      {ViewerStatus::ChangingScreen, true, ViewerStatus::ChangingScreen, false},
      {ViewerStatus::Connected, true, ViewerStatus::Connected, true},
  };
  for (const auto& r : rows) {
    V->SetStatus(r.Before);
    V->SetChangingScreen(r.ChangingScreen);
    auto* panel = dynamic_cast<TPaintPanelBase*>(V->Frames().RenderPanel()->CurrentWidget());
    // The size changes twice because the image of the row before would otherwise still be there,
    // and getImage would look right for a frame that was refused.
    panel->SetDesktop(1, 1);
    panel->SetDesktop(4, 2);  // drops the frame
    V->SetFrame(frame.constData(), frame.size());
    EXPECT_EQ(V->Link().Status(), r.After) << int(r.Before);
    EXPECT_EQ(V->getImage() != nullptr, r.Drawn) << int(r.Before);
  }
  V->SetChangingScreen(false);
  // A frame shorter than the desktop is never read.
  auto* panel = dynamic_cast<TPaintPanelBase*>(V->Frames().RenderPanel()->CurrentWidget());
  // Now 8 * 8 * 4 = 256 bytes are needed and the frame has 32. The size change has dropped the
  // last image too, so null proves the refusal.
  panel->SetDesktop(8, 8);
  V->SetFrame(frame.constData(), frame.size());
  EXPECT_EQ(V->getImage(), nullptr);
  // An inactive viewer draws nothing.
  V->Frames().SetActive(false);
  // Back to the size that suits the frame, so that being inactive is the one reason left for
  // refusing it.
  panel->SetDesktop(4, 2);
  V->SetFrame(frame.constData(), frame.size());
  EXPECT_EQ(V->getImage(), nullptr);
}

// The host announced a monitor change: the shown desktop is forgotten, its frame dropped, until
// a frame brings the new size.
TEST_F(ViewerTest, AResetDesktopForgetsTheSizeUntilTheNextOne) {
  V->SetStatus(ViewerStatus::Connected);
  V->SetDesktop(4, 2);
  const QByteArray frame(4 * 2 * 4, '\x10');
  V->SetFrame(frame.constData(), frame.size());
  // Without an image here, the null after the reset would prove nothing.
  ASSERT_NE(V->getImage(), nullptr);
  V->ResetDesktop();
  EXPECT_EQ(V->GetDesktopHostWidth(), 0);
  EXPECT_EQ(V->GetDesktopHostHeight(), 0);
  EXPECT_EQ(V->getImage(), nullptr);
  // The size comes before the frame again, since the reset left 0x0.
  V->SetDesktop(4, 2);
  V->SetFrame(frame.constData(), frame.size());
  EXPECT_NE(V->getImage(), nullptr);
  // A size with one side 0 is not a reset and changes nothing.
  V->SetDesktop(0, 2);
  EXPECT_EQ(V->GetDesktopHostWidth(), 4);
}

TEST_F(ViewerTest, DesktopSizeFromAnotherThreadArrivesLater) {
  bool result = false;
  // Off the main thread the call only queues the size, so true means accepted, not applied.
  std::thread t([&] { result = V->SetDesktop(1280, 720); });
  t.join();
  EXPECT_TRUE(result);
  // The main thread has not handled its events since the call, so the old width must still stand;
  // the wait below gives the queued size its chance.
  EXPECT_EQ(V->GetDesktopHostWidth(), 0);
  ASSERT_TRUE(WaitFor([&] { return V->GetDesktopHostWidth() == 1280; }));
  EXPECT_EQ(V->GetDesktopHostHeight(), 720);
  EXPECT_TRUE(TakeLines().contains(QStringLiteral("[SetDesktop] queue SetDesktop 1280x720")));
}

TEST_F(ViewerTest, MonitorsPrivacyAndQuality) {
  // No peer is attached yet: the command leaves a log line in place of a text.
  V->Frames().SendChangeVideoQuality(TQXTCVideoQualty::VQ_Poor);
  EXPECT_TRUE(TakeLines().contains(QStringLiteral("[SendChangeVideoQuality] Peer not found")));
  AttachPeer();
  V->RequestInfoMonitor();
  V->Frames().RequestMonitorResolutions();
  V->Frames().RequestChangetActiveMonitor(0);  // already active: only the log line
  V->Frames().RequestChangetActiveMonitor(2);
  // The bar separates the fields of a command, so one inside the text goes as the broken bar
  // U+00A6; otherwise the text would split into an extra field.
  V->Frames().SetPrivacyMode(true, QStringLiteral("Please wait"), QStringLiteral("Sup|port"));
  V->Frames().SetPrivacyMode(false, QString(), QString());
  V->Frames().GetPrivacyModeStatus();
  V->Frames().SendChangeVideoQuality(TQXTCVideoQualty::VQ_Highest);
  V->Frames().SendChangeVideoQuality(TQXTCVideoQualty::VQ_NONE);
  V->Clipboard().GetClipBoard();
  V->Clipboard().SendReadClipbrdSignal();
  EXPECT_TRUE(V->Link().RunningAutoUpdate());
  // Eleven calls leave nine texts: asking for the monitor already active and a quality of VQ_NONE
  // send nothing. Privacy uses one command, with 1 for on, 0 for off and 2 for the status query.
  EXPECT_EQ(Dc->PackTexts(),
            (std::vector<QString>{QStringLiteral("|Req|Screen|"), QStringLiteral("|RMonRes|"),
                                  QStringLiteral("|ChangeActiveMonitor|2|"),
                                  QStringLiteral("|CRBlScr|1|Please wait|Sup\u00a6port|"), QStringLiteral("|CRBlScr|0|"),
                                  QStringLiteral("|CRBlScr|2|"), QStringLiteral("|CVQuality|VQ_Highest|"),
                                  QStringLiteral("|GetClip|"), QStringLiteral("|RECBR|")}));
  // Display modes and the paste are recorded at the peer, not in the list checked above. The last
  // field is the active monitor, still 0. The second call has a bar in its first field and is
  // refused whole.
  V->Frames().ChangeScreenResolution({QStringLiteral("3"), QStringLiteral("1280x720")});
  V->Frames().ChangeScreenResolution({QStringLiteral("3|9"), QStringLiteral("bad")});
  V->Clipboard().SendDoPaste();
  EXPECT_EQ(Peer->TakeTexts(),
            (std::vector<QString>{QStringLiteral("|CHSRes|3|1280x720|0|"), QStringLiteral("|DOSPEPASTE|")}));
  V->SetActiveMonitor(1);
  EXPECT_EQ(Peer->GetActiveMonitor(), 1);
  TQXTCScreenResolutions got;
  V->Frames().OnReceiveMonitorResolution = [&](IWinViewer*, const TQXTCScreenResolutions& r) { got = r; };
  V->SetScreenResolutions({{QStringLiteral("1"), QStringLiteral("800x600")}});
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(V->Frames().ScreenSettings(), got);
  bool reported = false;
  V->Frames().OnPrivateModeEvent = [&](IWinViewer*, bool a) { reported = a; };
  // One report both calls the listener and updates the stored status.
  V->PrivateModeEvent(true);
  EXPECT_TRUE(reported);
  EXPECT_TRUE(V->Frames().PrivateModeStatus());
}

TEST_F(ViewerTest, ClipboardFilesMarkFolders) {
  AttachPeer();
  QTemporaryDir dir;
  // The folder exists and the file does not; a path that is no existing folder goes unmarked.
  V->Clipboard().SendClipBoard(QStringList{dir.path(), dir.path() + QStringLiteral("/a.txt")});
  ASSERT_EQ(Dc->Packs.size(), 1u);
  EXPECT_EQ(Dc->Packs[0].Type, TPackType::PkT_ClipFile);
  // A folder's path gets a leading dot, each path ends with a zero character and one more zero
  // closes the list. Without the dot the two kinds of path would look alike.
  EXPECT_EQ(Dc->Packs[0].Data, (QStringLiteral(".") + dir.path() + QChar(0) + dir.path() + QStringLiteral("/a.txt") +
                                QChar(0) + QChar(0))
                                   .toUtf8());
}

TEST_F(ViewerTest, ClipboardTextGoesAsUtf8) {
  AttachPeer();
  QGuiApplication::clipboard()->setText(QStringLiteral("gr\u00fc\u00df"));
  // A platform may keep no clipboard text; reading it back first tells that apart from a failure
  // to send.
  if (QGuiApplication::clipboard()->text().isEmpty()) GTEST_SKIP() << "no clipboard on this platform";
  V->Clipboard().SendClipBoard();
  ASSERT_EQ(Dc->Packs.size(), 1u);
  EXPECT_EQ(Dc->Packs[0].Type, TPackType::PkT_CLipTXT);
  // Four characters become six bytes, as the two letters outside ASCII take two bytes each.
  EXPECT_EQ(Dc->Packs[0].Data, QStringLiteral("gr\u00fc\u00df").toUtf8());
  // From another thread the clipboard is not touched.
  std::thread([&] { V->Clipboard().SendClipBoard(); }).join();
  EXPECT_EQ(Dc->Packs.size(), 1u);
}

TEST_F(ViewerTest, FileListsGoToTheAttachedBrowser) {
  // Without a browser attached the list has nowhere to go, and GetFileList stays empty.
  V->SetFileList({QStringLiteral("/home"), QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_TRUE(V->GetFileList().isEmpty());
  auto fb = std::make_shared<FakeFileBrowser>();
  V->Files().SetFileExplorer(fb);
  // The first entry is the folder and the rest are its contents, so "/home" must not turn up in
  // the list.
  V->SetFileList({QStringLiteral("/home"), QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_EQ(fb->LastFolder, QStringLiteral("/home"));
  EXPECT_EQ(fb->LastList, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(V->GetFileList(), fb->LastList);
  V->RemovedFile(QStringLiteral("a"));
  V->RemovedFiles({QStringLiteral("b")});
  V->AddDirectoryToFileBrowser(QStringLiteral("d"));
  EXPECT_EQ(fb->Removed, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(fb->Dirs, QStringList{QStringLiteral("d")});
  QString trapped;
  V->Files().OnMouseTrap = [&](const QString& p) { trapped = p; };
  V->SendPathToForm(QStringLiteral("/tmp/x"));
  EXPECT_TRUE(trapped.isEmpty());  // no peer
  AttachPeer();
  V->SendPathToForm(QStringLiteral("/tmp/x"));
  EXPECT_EQ(trapped, QStringLiteral("/tmp/x"));
}

TEST_F(ViewerTest, RecordingNeedsAFolderAndTheLibrary) {
  // The folder is checked before the library, and each refusal has its own log line. The folder
  // has to be set to get as far as the second one.
  EXPECT_FALSE(V->Recording().StartRecording());
  EXPECT_TRUE(TakeLines().contains(QStringLiteral("[StartRecording] :recordin path not setted")));
  QTemporaryDir dir;
  V->Recording().SetRecordingPath(dir.path() + QLatin1Char('/'));
  EXPECT_FALSE(V->Recording().StartRecording());
  EXPECT_TRUE(TakeLines().contains(QStringLiteral("[StartRecording] :VideRecorderDLL_Loaded not loaded ")));
  EXPECT_FALSE(V->Recording().IsRecording());
  // Stopping without a recording is allowed: it returns an empty string and logs why.
  EXPECT_EQ(V->Recording().StopRecording(), QString());
  EXPECT_TRUE(TakeLines().contains(QStringLiteral("[StopRecording] WinViewer not in recording mode")));
  EXPECT_EQ(V->GetRecordingTime(), 0);
}

TEST_F(ViewerTest, CursorReportsReachThePanelWithTheNextFrame) {
  V->SetDesktop(4, 2);
  V->SetScreeCursroInfo(QStringLiteral("OCR_IBEAM"), false, true, true, QPoint(3, 1), true, 2, 5);
  // The report is held back until a frame arrives, so its name must not be seen yet.
  EXPECT_NE(V->Frames().ScreeCursroInfo().Name, QStringLiteral("OCR_IBEAM"));
  const QByteArray frame(4 * 2 * 4, '\x10');
  V->SetFrame(frame.constData(), frame.size());
  const auto c = V->Frames().ScreeCursroInfo();
  EXPECT_EQ(c.Name, QStringLiteral("OCR_IBEAM"));
  EXPECT_EQ(c.Position, QPoint(3, 1));
  EXPECT_EQ(c.yHotspot, 5u);
}

TEST_F(ViewerTest, SessionTimeCountsFromTheFirstPicture) {
  AttachPeer();
  V->SetDesktop(4, 2);
  const QByteArray frame(4 * 2 * 4, '\x10');
  V->Link().Connect(QStringLiteral("123456789"), ViewerStatus::Connecting);
  Clock->Advance(3000);  // connecting: not counted
  V->ControlConnectionStatus();
  V->SetFrame(frame.constData(), frame.size());
  ASSERT_EQ(V->Link().Status(), ViewerStatus::Connected);
  // Twenty steps of one second, each with a frame, give 20; the 3 seconds before the first picture
  // are left out.
  for (int s = 0; s < 20; ++s) {
    Clock->Advance(1000);
    V->SetFrame(frame.constData(), frame.size());
    V->ControlConnectionStatus();
  }
  EXPECT_EQ(V->Link().EffetciveConnectionTime(), 20);
  V->SetStatus(ViewerStatus::DisconnectedByHost);
  V->ControlConnectionStatus();
  Clock->Advance(5000);
  // After the disconnect and the status check that follows it, 5 more seconds on the clock add
  // nothing.
  EXPECT_EQ(V->Link().EffetciveConnectionTime(), 20);
}
