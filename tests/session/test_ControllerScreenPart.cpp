// The controller screen part built alone: a recording session context, a host peer holding a
// frame, a viewer that records what it is handed; no transport, no desktop control, no display.

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "FakeSessionContext.h"
#include "QXTCControllerScreen.h"
#include "RTCTPeerClass.h"
#include "SessionTestSupport.h"

namespace {

// A viewer that keeps what it is given of its host's picture and lists the calls that change it.
class PictureViewer final : public session_test::NullViewer {
 public:
  // Guards the call list alone. The other fields are plain, which works because the fixture joins
  // its frame threads before a test reads them.
  std::mutex lock;
  QStringList calls;
  bool active = true;
  ViewerStatus status = ViewerStatus::Connecting;
  // Starting at 0x0 makes the first frame with a real size count as a size change, which leads to
  // SetDesktop.
  int width = 0, height = 0;
  bool monitorChanged = false;
  TPeerRef peer;
  QString pointerName;
  QPoint pointerAt;
  bool rdpGui = false, altKeyboard = false, capsLock = false;
  std::uint32_t xHot = 0, yHot = 0;
  std::shared_ptr<const QByteArray> pointerImage;
  TQXTCScreenResolutions modes;

  void record(const QString& s) {
    std::lock_guard l(lock);
    calls << s;
  }
  QStringList taken() {
    std::lock_guard l(lock);
    return std::exchange(calls, {});
  }

  QString GetID() override { return QStringLiteral("H"); }
  int GetDesktopHostHeight() override { return height; }
  int GetDesktopHostWidth() override { return width; }
  void SetPeer(const TPeerRef& Value) override {
    peer = Value;
    record(QStringLiteral("SetPeer"));
  }
  TPeerRef GetPeer() override { return peer; }
  bool SetDesktop(int W, int H) override {
    width = W;
    height = H;
    record(QStringLiteral("SetDesktop %1x%2").arg(W).arg(H));
    return true;
  }
  void SetStatus(ViewerStatus Value) override {
    status = Value;
    record(QStringLiteral("SetStatus %1").arg(int(Value)));
  }
  ViewerStatus GetStatus() override { return status; }
  // Stored without a line in the call list, as are the keyboard flags, the pointer and the display
  // modes, so tests check these through the fields.
  void SetisRDPGUI(bool Value) override { rdpGui = Value; }

  bool GetActive() override { return active; }
  void SetFrame(const void* Value, qint64 Length) override {
    const auto* p = static_cast<const std::uint8_t*>(Value);
    // Notes the length and the first byte, which is enough to tell frames apart because HostFrame
    // fills a frame with one value. Value must point to at least one byte.
    record(QStringLiteral("SetFrame %1 first %2").arg(Length).arg(p[0]));
  }
  void SetRemoteContact() override { record(QStringLiteral("Contact")); }
  bool GetMonitorChanged() override { return monitorChanged; }
  void SetMonitorChanged(bool Value) override {
    monitorChanged = Value;
    record(QStringLiteral("SetMonitorChanged %1").arg(Value));
  }
  void RequestInfoMonitor() override { record(QStringLiteral("RequestInfoMonitor")); }
  void SetScreenResolutions(const TQXTCScreenResolutions& Value) override { modes = Value; }
  void DoChangeMonitorResolution(int W, int H) override { record(QStringLiteral("Resolution %1x%2").arg(W).arg(H)); }
  void SetAltKeyboard(bool Value) override { altKeyboard = Value; }
  void SetCapsLockActive(bool Value) override { capsLock = Value; }
  QString GetScreeCursroName() override { return pointerName; }
  QPoint GetScreeCursroPosition() override { return pointerAt; }
  std::shared_ptr<const QByteArray> GetScreeCursroImage() override { return pointerImage; }
  // Keeps the name, position and hot spot; the unnamed flags are ignored.
  void SetScreeCursroInfo(const QString& Name, bool, bool, bool, QPoint Position, bool, std::uint32_t X,
                          std::uint32_t Y) override {
    pointerName = Name;
    pointerAt = Position;
    xHot = X;
    yHot = Y;
  }
  void SetScreeCursroImage(const std::shared_ptr<const QByteArray>& Png) override { pointerImage = Png; }
};

class ControllerScreenPart : public ::testing::Test {
 protected:
  void SetUp() override {
    host = TPeer::Create(nullptr, QStringLiteral("H"), 0, QString(), TPeerType::TPType_Host);
    // Registers the peer under its id, so the screen part can find the host from the id that comes
    // with a frame.
    context.Peers.insert(QStringLiteral("H"), host);
    viewer = std::make_shared<PictureViewer>();
    TControllerScreenHooks hooks;
    hooks.HasTransport = [this] { return transport; };
    hooks.Viewer = [this](const QString& id) {
      // Any id but H gets null, which is how the tests stage a host without a viewer.
      return id == QLatin1String("H") ? std::shared_ptr<IWinViewer>(viewer) : nullptr;
    };
    // Hands out a token that stands for the living owner. The char in it carries no meaning; what
    // counts is whether the pointer is null, and clearing ownerHere makes it so.
    hooks.Keep = [this]() -> std::shared_ptr<void> { return ownerHere ? std::make_shared<char>(0) : nullptr; };
    hooks.RunApart = [this](const QString& Name, std::function<void()> Work) {
      apart << Name;
      // The work really runs on a second thread, yet the join makes the hook return after it is
      // done, so a test can check the result at once without waiting.
      std::thread(std::move(Work)).join();
    };
    screen = std::make_unique<TQXTCControllerScreen>(context, std::move(hooks));
  }

  // The host's frame of W x H pixels, each byte First, as the transport leaves it in the peer.
  void HostFrame(int W, int H, std::uint8_t First) {
    // Four bytes a pixel: a 4x2 frame takes 4 * 4 * 2 = 32 bytes, the length seen later in
    // "SetFrame 32".
    const std::vector<std::uint8_t> px(std::size_t(4 * W * H), First);
    // The shared frame lock is held while the pixels are stored and is released on return, before
    // the test announces the frame.
    std::lock_guard l(TPeer::FrameLock());
    host->SetFrame(px.data(), W, H, 4, 0);
  }
  // A frame of host H arriving on a thread of the transport.
  void Arrives(int W, int H) {
    // Calling from another thread takes the direct path, where the frame is drawn on the caller's
    // thread and RunApart is not used. The join lets the test read the viewer right after.
    std::thread([&] { screen->RemoteFrame(QStringLiteral("H"), W, H); }).join();
  }

  session_test::FakeSessionContext context;
  TPeerRef host;
  std::shared_ptr<PictureViewer> viewer;
  bool transport = true;
  bool ownerHere = true;
  QStringList apart;
  std::unique_ptr<TQXTCControllerScreen> screen;
};

TEST_F(ControllerScreenPart, TheFirstFrameSizesTheDesktopAndTheNextAreDrawn) {
  HostFrame(4, 2, 7);
  Arrives(4, 2);
  // The order matters: the viewer has its peer and the desktop its size before the first pixels
  // arrive.
  EXPECT_EQ(viewer->taken(), (QStringList{QStringLiteral("Contact"), QStringLiteral("SetPeer"),
                                          QStringLiteral("SetDesktop 4x2"), QStringLiteral("Resolution 4x2"),
                                          QStringLiteral("SetFrame 32 first 7")}));
  EXPECT_EQ(viewer->peer, host);
  // Same size: drawn only. A monitor change pending: the viewer is connected and the change done.
  HostFrame(4, 2, 9);
  // The viewer is still Connecting here, as the first frame did not change its status. With the
  // flag set, the next frame first moves it to Connected, then draws, and clears the flag last.
  // SetPeer is gone from the list because the viewer already holds this host.
  viewer->monitorChanged = true;
  Arrives(4, 2);
  EXPECT_EQ(viewer->taken(),
            (QStringList{QStringLiteral("Contact"), QStringLiteral("SetStatus %1").arg(int(ViewerStatus::Connected)),
                         QStringLiteral("SetFrame 32 first 9"), QStringLiteral("SetMonitorChanged 0")}));
  // Neither frame was passed to RunApart, since both arrived off the main thread.
  EXPECT_TRUE(apart.isEmpty());
}

TEST_F(ControllerScreenPart, FramesThatReachNoPicture) {
  const struct {
    const char* Case;
    bool Transport, Active;
    ViewerStatus Status;
    const char* Id;
    int W;
    QStringList Calls;
  } rows[] = {
      {"no transport", false, true, ViewerStatus::Connected, "H", 4, {}},
      {"no viewer for the host", true, true, ViewerStatus::Connected, "other", 4, {}},
      {"viewer not active", true, false, ViewerStatus::Connected, "H", 4, {}},
      {"host closed", true, true, ViewerStatus::DisconnectedByHost, "H", 4, {}},
      {"host restarts", true, true, ViewerStatus::DisconnectedToRestart, "H", 4, {}},
      {"display settings", true, true, ViewerStatus::DisconnectedToChangeDisplaySettings, "H", 4, {}},
      // A frame without a size still counts as contact; nothing is drawn.
      {"width 0", true, true, ViewerStatus::Connected, "H", 0, {QStringLiteral("Contact"), QStringLiteral("SetPeer")}},
  };
  HostFrame(4, 2, 1);
  // The peer is also known as "other", so that row stops for want of a viewer and not for want of
  // a peer.
  context.Peers.insert(QStringLiteral("other"), host);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Case);
    transport = r.Transport;
    viewer->active = r.Active;
    viewer->status = r.Status;
    // Clearing the peer makes each row start alike; the width 0 row therefore shows SetPeer again.
    viewer->peer = nullptr;
    std::thread([&] { screen->RemoteFrame(QString::fromLatin1(r.Id), r.W, 2); }).join();
    EXPECT_EQ(viewer->taken(), r.Calls);
    // The viewer is shared by the rows, so a desktop size set by any of them would show here.
    EXPECT_EQ(viewer->width, 0);
  }
  // Comes from the last row, the one that passes width 0 with height 2 for H.
  EXPECT_TRUE(context.LogCopy().contains(QStringLiteral("I [RenderFrame]: DIM: H ->0x2")));
}

TEST_F(ControllerScreenPart, OnTheMainThreadAFrameIsDrawnApartWhileTheOwnerIsThere) {
  HostFrame(4, 2, 3);
  // Called straight from the test's thread and not through Arrives, so the drawing has to go
  // through RunApart.
  screen->RemoteFrame(QStringLiteral("H"), 4, 2);
  EXPECT_EQ(apart, QStringList{QStringLiteral("RenderFrameThread")});
  EXPECT_TRUE(viewer->taken().contains(QStringLiteral("SetFrame 32 first 3")));
  // The owner has gone by the time the thread runs: nothing reaches the viewer.
  ownerHere = false;
  screen->RemoteFrame(QStringLiteral("H"), 4, 2);
  // The list is not cleared between the calls, so 2 means a thread was started this time too. The
  // missing owner is noticed in the work itself, not before it is launched.
  EXPECT_EQ(apart.size(), 2);
  EXPECT_TRUE(viewer->taken().isEmpty());
}

TEST_F(ControllerScreenPart, TheHostsPointerAndDisplayModesReachItsViewerOnly) {
  QPoint at(30, 40);
  screen->SetCursorView(QStringLiteral("H"), QStringLiteral("OCR_IBEAM"), at, true, true, true);
  EXPECT_EQ(viewer->pointerName, QStringLiteral("OCR_IBEAM"));
  EXPECT_EQ(viewer->pointerAt, at);
  EXPECT_TRUE(viewer->rdpGui && viewer->altKeyboard && viewer->capsLock);

  // A cursor pack: name, zero, hot spot x (1 byte), hot spot y (2 bytes), PNG image.
  const QByteArray png("\x89PNG-image", 10);
  QByteArray pack = QByteArrayLiteral("CUSTOM");
  // The bytes after the name are the zero, then x = 3, then y with the high byte first: 1 * 256 +
  // 2 = 258.
  pack.append(char(0)).append(char(3)).append(char(1)).append(char(2)).append(png);
  screen->ReceiveCustomScreenIcon(host, pack);
  ASSERT_NE(viewer->pointerImage, nullptr);
  EXPECT_EQ(*viewer->pointerImage, png);
  EXPECT_EQ(viewer->pointerName, QStringLiteral("CUSTOM"));
  EXPECT_EQ(viewer->xHot, 3u);
  EXPECT_EQ(viewer->yHot, 258u);
  // The same image again is not handed over; a short pack is refused and logged.
  const auto shared = viewer->pointerImage;
  screen->ReceiveCustomScreenIcon(host, pack);
  EXPECT_EQ(viewer->pointerImage, shared);
  // Ten bytes are the name (6), the zero (1), x (1) and y (2), so this pack ends exactly where the
  // image should begin.
  screen->ReceiveCustomScreenIcon(host, pack.left(10));
  EXPECT_EQ(viewer->pointerImage, shared);
  EXPECT_TRUE(context.LogCopy().contains(QStringLiteral("E [ClientWebRTCReceiveCustomScreenIcon] bad data 10")));
  // A null peer must simply be tolerated; the step passes by returning.
  screen->ReceiveCustomScreenIcon(nullptr, pack);

  const TQXTCScreenResolutions modes = {{QStringLiteral("0"), QStringLiteral("1920x1080")}};
  screen->SetScreenResolutions(QStringLiteral("H"), modes);
  EXPECT_EQ(viewer->modes, modes);
  // An empty list for a host without a viewer must not wipe the modes that H's viewer holds.
  screen->SetScreenResolutions(QStringLiteral("other"), {});
  EXPECT_EQ(viewer->modes, modes);
  screen->ViewerOnChangeMonitorResolution(QStringLiteral("H"), 1280, 720);
  screen->ViewerOnChangeMonitorResolution(QStringLiteral("other"), 800, 600);
  EXPECT_EQ(viewer->taken(), QStringList{QStringLiteral("Resolution 1280x720")});
}

}  // namespace
