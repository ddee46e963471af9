// The viewer on a real X display (its own Xvfb): the raster panel shows the host's picture
// on screen, and switching to the OpenGL panel and back keeps showing it.

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QScreen>

#include <cstdlib>
#include <dlfcn.h>

#include "QXTCOpenGLPanel.h"
#include "ViewerFixture.h"
#include "XvfbServer.h"

// The D-Bus and Mesa libraries Qt loads for a real display keep one-time allocations. Mesa's
// driver stays loaded to the end (RTLD_NODELETE) so the leak check can name it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libGLX_mesa\nleak:swrast_dri\nleak:libglapi\nleak:libLLVM\n";
}

namespace {

// The display must exist before the test main makes the application.
struct DisplayBeforeMain {
  DisplayBeforeMain() : Server(800, 600) {
    for (const char* lib : {"libGLX_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
      dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (!Server.ok()) return;
    Server.exportDisplay();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  corvane::test::XvfbServer Server;
};
DisplayBeforeMain g_display;

// Four quadrants: red, green, blue, white.
QByteArray TestPattern(int w, int h) {
  QByteArray f(w * h * 4, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      char* p = f.data() + (y * w + x) * 4;
      const int q = (y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1);
      const unsigned char bgr[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
      p[0] = char(bgr[q][0]);
      p[1] = char(bgr[q][1]);
      p[2] = char(bgr[q][2]);
    }
  return f;
}

bool ShowsPattern(QWidget* w) {
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(w->winId()).toImage();
  if (shot.isNull()) return false;
  const int W = shot.width(), H = shot.height();
  auto near = [&](int x, int y, QColor c) {
    const QColor p = shot.pixelColor(x, y);
    return std::abs(p.red() - c.red()) < 40 && std::abs(p.green() - c.green()) < 40 &&
           std::abs(p.blue() - c.blue()) < 40;
  };
  return near(W / 4, H / 4, Qt::red) && near(3 * W / 4, H / 4, Qt::green) && near(W / 4, 3 * H / 4, Qt::blue) &&
         near(3 * W / 4, 3 * H / 4, Qt::white);
}

}  // namespace

TEST(ViewerOnX11, RasterAndOpenGLPanelsShowTheHostPicture) {
  ASSERT_TRUE(g_display.Server.ok());
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  TViewerOptions o;
  o.StartSupervision = false;
  auto v = TQXTCWinViewer::Create(nullptr, o);
  v->resize(640, 360);
  v->show();
  v->SetDesktop(320, 180);
  const QByteArray frame = TestPattern(320, 180);
  v->SetFrame(frame.constData(), frame.size());
  EXPECT_EQ(v->Link().Status(), ViewerStatus::Connected);
  auto keepFeeding = [&] {
    return WaitFor([&] {
      v->SetFrame(frame.constData(), frame.size());
      return ShowsPattern(v->Frames().RenderPanel()->CurrentWidget());
    });
  };
  EXPECT_TRUE(keepFeeding()) << "raster";

  v->Frames().SetRenderingMode(TRenderingMode::rmOpenGL);
  QOpenGLContext probe;
  if (probe.create()) {
    EXPECT_EQ(v->Frames().RenderPanel()->RenderingMode(), TRenderingMode::rmOpenGL);
    EXPECT_NE(dynamic_cast<TOpenGLPaintPanel*>(v->Frames().RenderPanel()->CurrentWidget()), nullptr);
  } else {
    EXPECT_EQ(v->Frames().RenderPanel()->RenderingMode(), TRenderingMode::rmDirect2D);
  }
  EXPECT_EQ(v->Link().Status(), ViewerStatus::Connected);
  EXPECT_EQ(v->GetDesktopHostWidth(), 320);
  EXPECT_TRUE(keepFeeding()) << "OpenGL";

  v->Frames().SetRenderingMode(TRenderingMode::rmDirect2D);
  EXPECT_EQ(v->Frames().RenderPanel()->RenderingMode(), TRenderingMode::rmDirect2D);
  EXPECT_TRUE(keepFeeding()) << "raster again";
}
