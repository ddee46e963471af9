// The render-panel proxy (switching, fall-back, no panel), the panel threads' steps and the
// raster panel: status texts, interpolation setting, zoom and pan, privacy mark, drawing
// and pointer input.

#include <QMouseEvent>
#include <QSettings>

#include <stdexcept>

#include "QXTCD2DUtils.h"
#include "ViewerFixture.h"

namespace {

// The hook runs before the panel is made, so a Fail that throws stands for a panel that cannot be
// created. When it returns, or when the function is empty, the result is a TNullPaintPanel
// whatever mode was asked for.
TPanelFactory FactoryWith(std::function<void(TRenderingMode)> Fail) {
  return [Fail](TRenderingMode m, QWidget* parent, std::weak_ptr<IWinViewer> v) -> TPaintPanelBase* {
    if (Fail) Fail(m);
    return new TNullPaintPanel(parent, std::move(v));
  };
}

// Stands in for a panel with bare fields, so a thread's Step can be called on the test's own
// thread: the test writes the fields directly, and the step reaches them through the interface.
class FakePanel final : public IRenderPanel {
 public:
  bool GetActive() override { return Active; }
  ViewerStatus GetStatus() override { return Status; }
  bool GetMouseMoving() override { return Moving; }
  void SetMouseMoving(bool v) override { Moving = v; }
  bool GetMouseMoved() override { return Moved; }
  void SetMouseMoved(bool v) override { Moved = v; }
  int GetFPSFrame() override { return Fps; }
  void SetFPSFrame(int v) override { Fps = v; }
  int GetFPSFrameCounter() override { return Counter; }
  void SetFPSFrameCounter(int v) override { Counter = v; }
  void WriteLog(const QString&, bool) override {}
  // Read by a panel thread in one test.
  std::atomic<bool> Active{true}, Moving{false}, Moved{false};
  std::atomic<ViewerStatus> Status{ViewerStatus::Connected};
  std::atomic<int> Fps{0}, Counter{0};
};

}  // namespace

// Both the failed and the successful switch replace the panel, so every value set on the first
// raster panel has to be read back from a later one.
TEST(RenderPanelProxy, SwitchCarriesTheStateAndFallsBackToRaster) {
  // The factory captures this flag and the list by reference. Both are declared before the proxy
  // so that they outlive it.
  bool failGl = true;
  std::vector<TRenderingMode> made;
  TRenderPanelProxy proxy(nullptr, {}, FactoryWith([&](TRenderingMode m) {
                            // Recorded before the throw, so the list also holds the attempt that
                            // fails.
                            made.push_back(m);
                            if (m == TRenderingMode::rmOpenGL && failGl) throw std::runtime_error("no GL");
                          }));
  proxy.resize(200, 100);
  proxy.SetStatus(ViewerStatus::WinLocked);
  proxy.SetActive(false);
  proxy.SetDebugOn(true);
  proxy.SetOnlyVieving(true);
  proxy.SetDesktop(1280, 720);
  TQXTC2D2Canvas_Options o;
  o.BackGroundColor = Qt::darkBlue;
  o.TextColor = Qt::yellow;
  o.TextFontFamily = QStringLiteral("Mono");
  proxy.SetOptions(o);
  // The factory's exception stays inside the switch: the caller learns of the failure from
  // RenderingMode, which is rmDirect2D again.
  proxy.SwitchRenderMode(TRenderingMode::rmOpenGL);
  EXPECT_EQ(proxy.RenderingMode(), TRenderingMode::rmDirect2D);
  // The raster panel was made again after the OpenGL panel failed.
  EXPECT_EQ(made, (std::vector<TRenderingMode>{TRenderingMode::rmDirect2D, TRenderingMode::rmOpenGL,
                                               TRenderingMode::rmDirect2D}));
  EXPECT_NE(proxy.CurrentWidget(), nullptr);
  EXPECT_EQ(proxy.GetStatus(), ViewerStatus::WinLocked);
  EXPECT_FALSE(proxy.GetActive());
  EXPECT_TRUE(proxy.DebugOn());
  EXPECT_TRUE(proxy.OnlyVieving());
  EXPECT_EQ(proxy.DesktopWidth(), 1280);
  EXPECT_EQ(proxy.DesktopHeight(), 720);
  EXPECT_EQ(proxy.Options(), o);
  // The resize to 200 x 100 came before this panel existed, so the proxy must give a new panel its
  // own size.
  EXPECT_EQ(proxy.CurrentWidget()->geometry(), QRect(0, 0, 200, 100));
  failGl = false;
  // The factory now succeeds, so this checks the carried state on a real change of mode rather
  // than on the fall-back.
  proxy.SwitchRenderMode(TRenderingMode::rmOpenGL);
  EXPECT_EQ(proxy.RenderingMode(), TRenderingMode::rmOpenGL);
  EXPECT_EQ(proxy.GetStatus(), ViewerStatus::WinLocked);
  EXPECT_EQ(proxy.DesktopWidth(), 1280);
  // The frame does not cross a switch.
  EXPECT_EQ(proxy.ImgBuffer(), nullptr);
}

TEST(RenderPanelProxy, SwitchToTheSameModeOnlyLogs) {
  TRenderPanelProxy proxy(nullptr, {}, NullPanelFactory());
  QTemporaryDir dir;
  proxy.SetLogPath(dir.path() + QLatin1Char('/'));
  proxy.SetLogActive(true);
  proxy.SetDebugOn(true);
  // Only compared later: the same pointer after the switch shows that the panel was kept and not
  // made again.
  QWidget* before = proxy.CurrentWidget();
  proxy.SwitchRenderMode(TRenderingMode::rmDirect2D);
  EXPECT_EQ(proxy.CurrentWidget(), before);
  // The log has one file a day, named by the date: on 7 December 2026 it would be
  // QXTC_D2D_20261207.log.
  const QString file =
      dir.path() + QStringLiteral("/QXTC_D2D_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + ".log";
  // Each try opens the file afresh, so it may be missing, or still be without the line, on the
  // first tries.
  ASSERT_TRUE(WaitFor([&] {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("[SwitchRenderMode] Already in rmDirect2D mode");
  }));
}

TEST(RenderPanelProxy, WithoutAPanelEverythingIsEmpty) {
  bool failRaster = false;
  TRenderPanelProxy proxy(nullptr, {}, FactoryWith([&](TRenderingMode m) {
                            if (m == TRenderingMode::rmDirect2D && failRaster) throw std::runtime_error("no raster");
                          }));
  // Raster mode has to be left first. A request for the mode already in use makes no panel, so the
  // failing raster factory would not be called below.
  proxy.SwitchRenderMode(TRenderingMode::rmOpenGL);
  proxy.SetStatus(ViewerStatus::Connected);
  failRaster = true;
  // Raster is what a failed OpenGL panel falls back to. When raster itself fails nothing is left
  // to try, so the exception reaches the caller and the proxy stays without a panel.
  EXPECT_THROW(proxy.SwitchRenderMode(TRenderingMode::rmDirect2D), std::runtime_error);
  EXPECT_FALSE(proxy.HasPanel());
  // The last panel was set to Connected, so this answer does not come from remembered state.
  EXPECT_EQ(proxy.GetStatus(), ViewerStatus::Disconnected);
  EXPECT_EQ(proxy.FPS(), 0);
  // Options is an empty optional without a panel, so a caller has to test it before using the
  // value.
  EXPECT_FALSE(proxy.Options().has_value());
  EXPECT_FALSE(proxy.SetDesktop(10, 10));
  EXPECT_TRUE(proxy.ScreeCursroInfo().Name.isEmpty());
  const QByteArray frame(16, 'x');
  // There is no result to check: the call only has to return when no panel can take the bytes.
  proxy.SetFrame(frame.constData(), frame.size());
  // The next successful switch brings a panel back.
  failRaster = false;
  proxy.SwitchRenderMode(TRenderingMode::rmOpenGL);
  EXPECT_TRUE(proxy.HasPanel());
}

// The constructor already makes the raster panel, so an exception from the factory leaves no proxy
// object at all.
TEST(RenderPanelProxy, TheFirstRasterPanelFailingFailsTheProxy) {
  EXPECT_THROW(TRenderPanelProxy(nullptr, {}, FactoryWith([](TRenderingMode) { throw std::runtime_error("x"); })),
               std::runtime_error);
}

// Each row is one period on the same panel. Moving comes out true in the rows that are active,
// Connected and moved: the second row lacks movement, the fourth is inactive and the fifth is
// Freezed. Moved is cleared each time, so one movement counts for a single period.
TEST(PanelThreads, MouseMovingFollowsActivityOnePeriodLater) {
  FakePanel p;
  struct Row {
    bool Active;
    ViewerStatus Status;
    bool MovedInPeriod;
    bool Moving;
  };
  const Row rows[] = {
      {true, ViewerStatus::Connected, true, true},   {true, ViewerStatus::Connected, false, false},
      {true, ViewerStatus::Connected, true, true},   {false, ViewerStatus::Connected, true, false},
      {true, ViewerStatus::Freezed, true, false},
  };
  for (const auto& r : rows) {
    p.Active = r.Active;
    p.Status = r.Status;
    p.Moved = r.MovedInPeriod;
    TTHControlMouseMoving::Step(&p);
    EXPECT_EQ(p.Moving, r.Moving);
    EXPECT_FALSE(p.Moved);
  }
}

TEST(PanelThreads, StatisticsTakeTheCountOfTheWindow) {
  FakePanel p;
  p.Counter = 30;
  // One step closes one window: the 30 frames counted become the rate, and the counter restarts at
  // 0 so that they are not counted twice.
  TTHCalculateStats::Step(&p);
  EXPECT_EQ(p.Fps, 30);
  EXPECT_EQ(p.Counter, 0);
}

TEST(PanelThreads, ThreadsEndOnAFinalStatusAndStartAgainOnConnected) {
  FakePanel p;
  p.Counter = 7;
  {
    // The thread works on p through a plain pointer; p is declared outside this block and so
    // outlives it.
    TTHCalculateStats stats(&p);
    ASSERT_TRUE(WaitFor([&] { return p.Fps == 7; }));
    // The thread has to end by itself on this status, while the stats object still exists; the
    // wait below ends before the destructor runs.
    p.Status = ViewerStatus::DisconnectedByHost;
    ASSERT_TRUE(WaitFor([&] { return !stats.IsRunning(); }));
  }
  TNullPaintPanel panel(nullptr, {});
  panel.SetStatus(ViewerStatus::DisconnectedByHost);
  // With a final status no thread should take this count. It stays in the counter until Connected
  // starts the threads again, and then shows up as a rate of 3.
  panel.SetFPSFrameCounter(3);
  QThread::msleep(1200);  // long enough for a window to close if a thread were running
  EXPECT_EQ(panel.GetFPSFrame(), 0);
  panel.SetStatus(ViewerStatus::Connected);
  ASSERT_TRUE(WaitFor([&] { return panel.GetFPSFrame() == 3; }));
}

TEST(RasterPanel, StatusTextsByTable) {
  TD2DPaintPanel panel(nullptr, {});
  int calls = 0;
  // The handler may change the text in place, as a translation would. It rewrites one text and
  // leaves the others, and counts every call.
  panel.SetOnShowMessage([&](QString& m) {
    ++calls;
    if (m == QLatin1String("Connection in progress...")) m = QStringLiteral("Verbindung...");
  });
  struct Row {
    ViewerStatus Status;
    const char* Counter;
    const char* Attempt;
    // Null where the row does not check the text; the lower line and the number of calls are
    // compared all the same.
    const char* Text;
    const char* Lower;
    int Calls;
  };
  // For DisconnectedToUpdate a counter of "15" appears on the lower line, while "abc" and "0"
  // leave it empty. The attempt text gets "..." added and goes through the handler as well, which
  // makes two calls for TryToReconnect.
  const Row rows[] = {
      {ViewerStatus::Connecting, "", "", "Verbindung...", "", 1},
      {ViewerStatus::DisconnectedToRestartSystem, "15", "", nullptr, "", 0},
      {ViewerStatus::DisconnectedToUpdate, "15", "",
       "Disconnected by the remote client because the program is updating. Waiting for reconnection...", "15", 1},
      {ViewerStatus::DisconnectedToUpdate, "abc", "", nullptr, "", 1},
      {ViewerStatus::DisconnectedToUpdate, "0", "", nullptr, "", 1},
      {ViewerStatus::TryToReconnect, "", "First attempt", "Reconnection in progress...", "First attempt...", 2},
      {ViewerStatus::DisconnectedToChangeIDUser, "", "",
       "Disconnected by the remote client due to user change.  You will be reconnected in another tab.. ", "", 1},
  };
  for (const auto& r : rows) {
    panel.SetStatus(r.Status);
    panel.SetCounterMsg(QString::fromLatin1(r.Counter));
    panel.SetAttemptMSG(QString::fromLatin1(r.Attempt));
    // Cleared after the setters, so only the calls made by PrepareStatusText count.
    calls = 0;
    const auto shown = panel.PrepareStatusText();
    EXPECT_EQ(calls, r.Calls) << int(r.Status);
    if (r.Text) {
      EXPECT_EQ(shown.Text, QString::fromLatin1(r.Text));
    }
    EXPECT_EQ(shown.Lower, QString::fromLatin1(r.Lower)) << int(r.Status);
  }
}

TEST(RasterPanel, InterpolationModeFromTheSettingsFile) {
  QTemporaryDir dir;
  // The folder is new and has no sConf.ini yet, so 5 is the default.
  EXPECT_EQ(TFD2DPaintPanel::ReadInterpolationMode(dir.path()), 5u);
  // 9 is not accepted and gives the default 5, while 0 is a value of its own and must not be taken
  // for a missing setting.
  const std::pair<int, unsigned> rows[] = {{9, 5}, {0, 0}, {7, 7}, {3, 3}};
  for (const auto& [value, expect] : rows) {
    {
      // QSettings writes its changes at the latest when it is destroyed, so it has to leave this
      // block before the file is read.
      QSettings s(dir.path() + QStringLiteral("/sConf.ini"), QSettings::IniFormat);
      s.setValue(QStringLiteral("Rendering/InterpolationMode"), value);
    }
    EXPECT_EQ(TFD2DPaintPanel::ReadInterpolationMode(dir.path()), expect) << value;
  }
}

TEST(RasterPanel, ZoomAndPan) {
  TD2DPaintPanel panel(nullptr, {});
  panel.SetDesktop(1920, 1080);
  panel.SetStatus(ViewerStatus::Connected);
  panel.resize(960, 540);
  panel.RecalcView();
  // 960 / 1920 and 540 / 1080 are both 0.5, so the picture fills the panel and needs no offset.
  EXPECT_DOUBLE_EQ(panel.Zoom(), 0.5);
  EXPECT_EQ(panel.Pan(), QPoint(0, 0));
  panel.resize(1000, 540);
  panel.RecalcView();
  // The smaller ratio decides: 1000 / 1920 is about 0.52, but 540 / 1080 is still 0.5. The picture
  // stays 960 wide, and half of the 40 spare pixels goes to its left.
  EXPECT_EQ(panel.Pan(), QPoint(20, 0));
  panel.SetStatus(ViewerStatus::Freezed);
  panel.RecalcView();
  // The panel is still 1000 x 540; the status alone resets the fit to zoom 1 at the origin.
  EXPECT_DOUBLE_EQ(panel.Zoom(), 1.0);
  EXPECT_EQ(panel.Pan(), QPoint(0, 0));
  // A new size drops the frame; the same size again changes nothing.
  EXPECT_FALSE(panel.SetDesktop(1920, 1080));
  EXPECT_FALSE(panel.SetDesktop(0, 1080));
  EXPECT_TRUE(panel.SetDesktop(1280, 720));
}

TEST(RasterPanel, PrivacyMarkScalesWithTheDesktop) {
  QImage img(200, 100, QImage::Format_RGB32);
  img.fill(Qt::white);
  {
    // The painter ends with this block, before the pixels are read back.
    QPainter p(&img);
    TPaintPanelBase::DrawPrivacyMark(p, 3840);
  }
  // Grows to the bounds of all pixels that are no longer white. Uniting an empty QRect with a
  // pixel gives that pixel, so the box stays empty if nothing was drawn.
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, y) != QColor(Qt::white)) box |= QRect(x, y, 1, 1);
  ASSERT_FALSE(box.isEmpty());
  // 60 x 40 at (20, 20), stroked 4 wide.
  EXPECT_GE(box.left(), 16);
  EXPECT_GE(box.top(), 16);
  // The shape ends at 20 + 60 = 80 and half the stroke adds 2, which makes 82; the limit of 84
  // leaves a little room for smoothed edges.
  EXPECT_LE(box.right(), 84);
  EXPECT_LE(box.bottom(), 64);
  EXPECT_GE(box.width(), 58);
}

TEST(RasterPanel, DrawsTheFrameFittedAndTheStatusOtherwise) {
  TD2DPaintPanel panel(nullptr, {});
  panel.resize(128, 64);
  // The size has to be set before the frame, since a change of size drops the frame held.
  panel.SetDesktop(64, 32);
  QByteArray frame;
  // The bytes of a pixel are blue, green, red and an unused one, so this is the colour 0x80, 0x40,
  // 0x20. The length is given because the last byte is zero and would end a C string early.
  for (int i = 0; i < 64 * 32; ++i) frame.append("\x20\x40\x80\x00", 4);
  panel.SetFrame(frame.constData(), frame.size());
  panel.SetStatus(ViewerStatus::Connected);
  QImage shot = panel.grab().toImage();
  EXPECT_EQ(shot.pixelColor(64, 32), QColor(0x80, 0x40, 0x20));
  // 128 x 64 is exactly twice 64 x 32, so the picture reaches the corners without a border.
  EXPECT_EQ(shot.pixelColor(2, 2), QColor(0x80, 0x40, 0x20));
  EXPECT_GE(panel.PaintedFrames(), 1);
  TQXTC2D2Canvas_Options o;
  o.BackGroundColor = QColor(1, 2, 3);
  panel.SetOptions(o);
  panel.SetStatus(ViewerStatus::DisconnectedToRestartSystem);
  shot = panel.grab().toImage();
  // The frame was not taken away, yet the status decides: the point that showed the frame now has
  // the background colour.
  EXPECT_EQ(shot.pixelColor(64, 32), QColor(1, 2, 3));
}

// A frame is a whole screen thirty times a second: a new frame goes into the pixels of the
// frame before the last once nothing holds that one any more, never into a frame still read.
TEST(RasterPanel, FramesTakeThePixelsOfAFrameNobodyReadsAnyMore) {
  TD2DPaintPanel panel(nullptr, {});
  panel.SetDesktop(64, 32);
  // Returns the address of the pixels now held, for comparison only. The shared pointer behind it
  // is released on return, so the helper itself does not keep a frame in use.
  const auto set = [&](char v) {
    const QByteArray frame(64 * 32 * 4, v);
    panel.SetFrame(frame.constData(), frame.size());
    return panel.ImgBuffer()->Pixels.constData();
  };
  const char* first = set(1);
  const char* second = set(2);
  EXPECT_NE(second, first);
  // By now the second frame is the last one and nobody holds the first, so the two buffers take
  // turns.
  EXPECT_EQ(set(3), first);
  EXPECT_EQ(panel.ImgBuffer()->Pixels, QByteArray(64 * 32 * 4, 3));
  const TFrameData read = panel.ImgBuffer();  // the third frame, in the first one's pixels
  EXPECT_EQ(set(4), second);
  // The frame before the last is now the third, which read still holds, so the fifth gets pixels
  // of its own.
  const char* fifth = set(5);
  EXPECT_NE(fifth, first);
  EXPECT_NE(fifth, second);
  EXPECT_EQ(read->Pixels, QByteArray(64 * 32 * 4, 3));
  EXPECT_EQ(panel.ImgBuffer()->Pixels, QByteArray(64 * 32 * 4, 5));
  // Another size: a frame of that size.
  panel.SetDesktop(32, 16);
  const QByteArray small(32 * 16 * 4, 6);
  panel.SetFrame(small.constData(), small.size());
  // Buffers are taken again from the third frame on, so three frames are needed to reach that step
  // with 32 * 16 * 4 = 2048 bytes instead of 8192.
  panel.SetFrame(small.constData(), small.size());
  panel.SetFrame(small.constData(), small.size());
  EXPECT_EQ(panel.ImgBuffer()->Width, 32);
  EXPECT_EQ(panel.ImgBuffer()->Pixels, small);
}

TEST_F(ViewerTest, RasterPanelPassesThePointerInRemotePixels) {
  // The viewer made by the fixture goes first, and a new one is made with the default factory,
  // because the test needs the real raster panel.
  V.reset();
  Make(DefaultPanelFactory());
  AttachPeer();
  V->resize(960, 540);
  V->SetDesktop(1920, 1080);
  V->SetStatus(ViewerStatus::Connected);
  auto* panel = V->Frames().RenderPanel()->CurrentWidget();
  ASSERT_NE(dynamic_cast<TD2DPaintPanel*>(panel), nullptr);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 50), QPointF(100, 50), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(panel, &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(101, 51), QPointF(101, 51), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(panel, &move);
  QCoreApplication::sendEvent(panel, &move);  // same place: not sent again
  // The zoom is 960 / 1920 = 0.5, so panel point (100, 50) is sent as 200, 100 and (101, 51) as
  // 202, 102. The remote size follows, and only the press names a button.
  EXPECT_EQ(TakeEvents(), (std::vector<QString>{QStringLiteral("|Mouse|Down|200|100|Left|1920|1080|0|0|0"),
                                                      QStringLiteral("|Mouse|Move|202|102|1920|1080|0|0|0")}));
  // Kept in panel pixels, unlike the coordinates sent to the peer.
  EXPECT_EQ(V->Frames().GetMouseCoord(), QPoint(101, 51));
  V->SetOnlyViewing(true);
  QCoreApplication::sendEvent(panel, &press);
  EXPECT_TRUE(TakeEvents().empty());
}
