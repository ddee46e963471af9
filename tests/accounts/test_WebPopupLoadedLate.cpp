// The web popup in an application that did not load the web engine when it started, as the
// program runs it: the first popup loads the page view's module, makes the GL context the engine
// shares beforehand (so that Qt WebEngine does not warn about a late start) and shows the page
// once it has loaded.

#include <QFile>
#include <QImage>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "AccountsTestSupport.h"
#include "UN_AdvWebPopBrowser.h"
#include "WebPopupPageServer.h"

namespace {

using namespace corvane::test::accounts;

QStringList g_messages;
QtMessageHandler g_previous = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  g_messages << text;
  if (g_previous) g_previous(type, context, text);
}

bool engineMapped() {
  QFile maps(QStringLiteral("/proc/self/maps"));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

// Pixels of the page's text (dark on the white page).
int darkPixels(const QImage& shot) {
  int n = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) n += qGray(shot.pixel(x, y)) < 96;
  return n;
}

TEST(WebPopupLoadedLate, TheFirstPopupLoadsTheEngineAfterTheSharedGLContextAndShowsThePage) {
  ASSERT_FALSE(engineMapped());
  ASSERT_FALSE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
  g_previous = qInstallMessageHandler(recordMessage);
  PageServer server;
  QStringList opened;
  TWebPopConfig c;
  c.ContentOrigin = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.Port()));
  c.OpenInDesktop = [&](const QUrl& u) {
    opened << u.toString();
    return true;
  };
  // Shown on the page's load, never by the fallback delay.
  c.FallbackShowMs = 600000;
  c.AutoCloseMs = 600000;
  c.WebViewModule = QStringLiteral(WEBVIEW_MODULE);
  QPointer<TAdvWebPopBrowser> p = new TAdvWebPopBrowser(nullptr, server.Url(), false, c);
  ASSERT_TRUE(p->UsingWebEngine());
  EXPECT_TRUE(engineMapped());
  EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
  ASSERT_TRUE(PumpUntil([&] { return p->FormShown(); }, 30000));
  // The page's text is drawn.
  QImage shot;
  EXPECT_TRUE(PumpUntil([&] {
    shot = p->grab().toImage();
    return darkPixels(shot) > 20;
  }, 20000));
  shot.save(OutputDir() + QStringLiteral("/webpopup_late.png"));
  p->CloseButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return p.isNull(); }));
  qInstallMessageHandler(g_previous);
  EXPECT_TRUE(opened.isEmpty());
  for (const QString& m : g_messages) EXPECT_FALSE(m.contains(QLatin1String("initialized from a plugin"))) << m.toStdString();
}

}  // namespace
