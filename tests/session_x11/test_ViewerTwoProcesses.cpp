// Two processes over 127.0.0.1 through the real engine library: session_screen_host streams
// an Xvfb display of its own; this process is the controller, a desktop control with the
// viewer of that host in the raster panel. The viewer shows the host's picture, and keys
// typed into the viewer arrive in a window on the host's display.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include <thread>

#include "ClientLink.h"
#include "PeerProcess.h"
#include "QXTCDesktopControl.h"
#include "QXTCWinViewer.h"
#include "SessionTestSupport.h"
#include "TempRoot.h"
#include "XvfbServer.h"
// Xlib last: its macros clash with Qt headers.
#include "X11TestWindow.h"

namespace {

using corvane::test::PeerProcess;

bool WaitWithEvents(const std::function<bool()>& Condition) { return session_test::WaitFor(Condition, 40); }

// Share of the pixels that are clearly red (the host's test pattern after the video codec).
double RedShare(const QImage& img) {
  if (img.isNull()) return 0;
  const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
  qint64 red = 0;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb p = rgb.pixel(x, y);
      if (qRed(p) > 170 && qGreen(p) < 90 && qBlue(p) < 90) ++red;
    }
  return double(red) / double(qint64(rgb.width()) * rgb.height());
}

// A host process on an Xvfb of its own, with a red test window over its first monitor that
// holds the keyboard focus, and this process's desktop control with the viewer of that host.
class ViewerTwoProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hostX.ok());
    pattern = std::make_unique<corvane::test::X11TestWindow>(hostX.display(), 0, 0, 320, 240);
    ASSERT_TRUE(pattern->ok());
    XSetWindowBackground(pattern->display(), pattern->window(), 0xFF0000);
    XClearWindow(pattern->display(), pattern->window());
    XSync(pattern->display(), False);
    hostX.exportDisplay();  // the host process takes this display

    client = std::make_shared<TWebRtcClientVcl>(QString::fromUtf8(ENGINE_PATH));
    ASSERT_TRUE(client->ReadyForConnection());
    dc = TQXTCDesktopControl::Create();
    dc->SetClientWebRTC(client);
    client->SetActive(true);

    TViewerOptions o;
    o.StartSupervision = false;
    o.KeyboardLayout = [](int) { return QStringLiteral("us"); };
    viewer = TQXTCWinViewer::Create(nullptr, o);
    viewer->resize(640, 480);
    viewer->show();
    viewer->Link().Connect(QStringLiteral("HOST"), ViewerStatus::Connecting);
    ASSERT_TRUE(dc->AddDViewer(QStringLiteral("HOST"), viewer));

    host = std::make_unique<PeerProcess>([this](const std::string& line) {
      if (fromHost) fromHost(line);
    });
    fromHost = corvane::test::signalling(client, QStringLiteral("HOST"), [this](const std::string& line) {
      if (host) host->send(line);
    });
    ASSERT_TRUE(host->start(SESSION_SCREEN_HOST, ENGINE_PATH));

    TPeerValues values;
    values.Device = QStringLiteral("PC");
    values.FullRemoteVersion = 40800001;
    TPeerRef peer;
    std::thread([&] { peer = dc->AddPeer(QStringLiteral("HOST"), client->FindEndPoint(), false, 0, values, false); })
        .join();
    ASSERT_TRUE(peer);
    host->send("OFFER CTRL");
    // The host's first monitor reaches the viewer's raster panel.
    ASSERT_TRUE(WaitWithEvents([&] {
      return viewer->GetDesktopHostWidth() == 320 && viewer->GetDesktopHostHeight() == 240 &&
             viewer->getImage() != nullptr && viewer->GetStatus() == ViewerStatus::Connected;
    }));
  }

  void TearDown() override {
    if (host) {
      host->send("QUIT");
      EXPECT_TRUE(host->stop(20000));
    }
    if (dc && viewer) { EXPECT_EQ(dc->CloseViewerCall(QStringLiteral("HOST"), false), viewer); }
    if (viewer) {
      viewer->hide();
      // The widget is deleted on the main thread, also when a frame thread let it go last.
      std::weak_ptr<TQXTCWinViewer> weakViewer = viewer;
      viewer.reset();
      EXPECT_TRUE(WaitWithEvents([&] { return weakViewer.expired(); }));
      QCoreApplication::processEvents();
    }
    if (dc) {
      dc->Disconnect();
      std::weak_ptr<TQXTCDesktopControl> weakDc = dc;
      dc.reset();
      EXPECT_TRUE(WaitWithEvents([&] { return weakDc.expired(); }));
    }
    if (client) client->SetActive(false);
    host.reset();
  }

  corvane::test::TempRoot root;
  corvane::test::XvfbServer hostX{640, 480};
  std::unique_ptr<corvane::test::X11TestWindow> pattern;
  std::shared_ptr<TWebRtcClientVcl> client;
  std::shared_ptr<TQXTCDesktopControl> dc;
  std::shared_ptr<TQXTCWinViewer> viewer;
  std::function<void(const std::string&)> fromHost;
  std::unique_ptr<PeerProcess> host;
};

TEST_F(ViewerTwoProcesses, TheViewerWindowShowsTheHostsPicture) {
  double share = 0;
  EXPECT_TRUE(WaitWithEvents([&] {
    share = RedShare(viewer->grab().toImage());
    return share > 0.4;
  })) << "red share of the viewer window " << share;
}

// Typed at the viewer, injected by the host into the focused window.
TEST_F(ViewerTwoProcesses, KeysTypedIntoTheViewerArriveOnTheHost) {
  ASSERT_TRUE(WaitWithEvents([&] { return viewer->Link().IsPeerConnected(); }));
  for (quint16 vk : {quint16('H'), quint16('I'), quint16('5')}) {
    quint16 down = vk, up = vk;
    viewer->Input().KeyDown_(down, Qt::NoModifier);
    viewer->Input().KeyUp_(up, Qt::NoModifier);
  }
  EXPECT_TRUE(pattern->waitFor([&] { return pattern->typed() == QStringLiteral("hi5"); }, 20000))
      << pattern->typed().toStdString();
}

}  // namespace
