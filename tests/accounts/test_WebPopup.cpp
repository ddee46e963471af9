// The web popup against a page served over https on 127.0.0.1: shown once, the bridge's "close"
// and the close button close it, it closes by itself after its interval, a navigation off the
// content origin (another host, another port, plain http) and such a first address are
// refused, bridge links open in the desktop's browser and carry the installation's identity
// only to the content origin; where the engine cannot run, the desktop's browser gets the page.

#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include "AccountsTestSupport.h"
#include "UN_AdvWebPopBrowser.h"
#include "WebPopupPageServer.h"

namespace {

using namespace corvane::test::accounts;

// The engine trusts the test server's certificate on the popup's page (the system's store does
// not hold the test's authority); any other certificate stays refused.
void TrustOn(const PageServer& server, TAdvWebPopBrowser* p) {
  QObject::connect(p->Browser()->page(), &QWebEnginePage::certificateError,
                   [cert = server.Certificate()](const QWebEngineCertificateError& e) {
                     auto err = e;
                     if (!err.certificateChain().isEmpty() && err.certificateChain().first() == cert)
                       err.acceptCertificate();
                     else
                       err.rejectCertificate();
                   });
}

class RecordingPopHost : public IWebPopHost {
 public:
  void SetAdvWebPopBrowserShowing(bool v) override { showing.push_back(v); }
  void CloseShadowForm() override { ++shadowClosed; }
  std::vector<bool> showing;
  int shadowClosed = 0;
};

class WebPopupTest : public ::testing::Test {
 protected:
  TWebPopConfig config(int autoCloseMs = 60000) {
    TWebPopConfig c;
    c.ContentOrigin = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.Port()));
    c.DeviceGuid = QStringLiteral("dev-guid-1");
    c.IdRemote = QStringLiteral("480 151 623");
    c.OpenInDesktop = [this](const QUrl& u) {
      opened << u.toString();
      return true;
    };
    c.AutoCloseMs = autoCloseMs;
    c.WebViewModule = QStringLiteral(WEBVIEW_MODULE);
    return c;
  }
  // Runs a script in the page and waits for its result.
  QVariant js(TAdvWebPopBrowser* p, const QString& script) {
    QVariant out;
    bool done = false;
    p->Browser()->page()->runJavaScript(script, [&](const QVariant& v) {
      out = v;
      done = true;
    });
    PumpUntil([&] { return done; }, 20000);
    return out;
  }
  bool bridgeReady(TAdvWebPopBrowser* p) {
    return PumpUntil([&] { return js(p, QStringLiteral("typeof window.CorvaneBridge === 'object'")).toBool(); }, 20000);
  }
  // A popup on the test's page, trusting the test's server.
  TAdvWebPopBrowser* popup(const TWebPopConfig& c) {
    auto* p = new TAdvWebPopBrowser(nullptr, server.Url(), false, c, &host);
    if (p->UsingWebEngine()) TrustOn(server, p);
    return p;
  }
  PageServer server;
  RecordingPopHost host;
  QStringList opened;
};

TEST_F(WebPopupTest, ShownOnceAndClosedByTheBridge) {
  QPointer<TAdvWebPopBrowser> p = popup(config());
  ASSERT_TRUE(p->UsingWebEngine());
  EXPECT_FALSE(p->isVisible());
  ASSERT_TRUE(PumpUntil([&] { return p->FormShown(); }, 30000));
  QCoreApplication::postEvent(p, new QEvent(QEvent::Type(QEvent::User + 100)));  // a late second request
  QCoreApplication::processEvents();
  EXPECT_EQ(p->ShowCount(), 1);
  const QString shot = OutputDir() + QStringLiteral("/webpopup.png");
  p->grab().save(shot);
  ASSERT_TRUE(bridgeReady(p));
  EXPECT_EQ(js(p, QStringLiteral("CorvaneBridge.ObjectMessage")).toString(), QString());

  // A link to the same host over plain http does not navigate.
  const QString plain = QStringLiteral("http://127.0.0.1:%1/elsewhere").arg(server.Port());
  js(p, QStringLiteral("window.location.href = '%1'; 1").arg(plain));
  ASSERT_TRUE(PumpUntil([&] { return !p->Refused().isEmpty(); }));
  EXPECT_EQ(p->Refused().first().toString(), plain);
  EXPECT_EQ(p->Browser()->url().scheme(), QStringLiteral("https"));

  // Written into the bridge, links open in the desktop's browser; only the content origin's
  // own link gets the identity.
  js(p, QStringLiteral("CorvaneBridge.ObjectMessage = 'https://example.org/offer?x=1'; 1"));
  js(p, QStringLiteral("CorvaneBridge.ObjectMessage = 'file:///etc/passwd'; 1"));
  js(p, QStringLiteral("CorvaneBridge.ObjectMessage = 'Close'; 1"));
  js(p, QStringLiteral("CorvaneBridge.ObjectMessage = '%1'; 1").arg(server.Url(QStringLiteral("/offer"))));
  ASSERT_TRUE(PumpUntil([&] { return opened.size() == 2; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(opened, (QStringList{QStringLiteral("https://example.org/offer?x=1"),
                                 server.Url(QStringLiteral("/offer?guid=dev-guid-1&id=480151623"))}));
  EXPECT_TRUE(p && p->isVisible());  // "Close" is not the close word

  js(p, QStringLiteral("CorvaneBridge.ObjectMessage = 'close'; 1"));
  ASSERT_TRUE(PumpUntil([&] { return p.isNull(); }));
  EXPECT_EQ(host.showing, (std::vector<bool>{true, false}));
  EXPECT_EQ(host.shadowClosed, 1);
}

TEST_F(WebPopupTest, CloseButtonAndTheAutomaticClose) {
  {
    QPointer<TAdvWebPopBrowser> p = popup(config());
    ASSERT_TRUE(PumpUntil([&] { return p->FormShown(); }, 30000));
    p->CloseButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return p.isNull(); }));
  }
  QPointer<TAdvWebPopBrowser> p = popup(config(300));
  ASSERT_TRUE(PumpUntil([&] { return p && p->FormShown(); }, 30000));
  ASSERT_TRUE(PumpUntil([&] { return p.isNull(); }, 30000));  // closes by itself
  EXPECT_EQ(host.showing, (std::vector<bool>{true, false, true, false}));
}

TEST_F(WebPopupTest, FirstAddressOffTheContentOriginIsNeverLoaded) {
  const std::vector<QString> refused = {
      QStringLiteral("https://localhost:%1/promo").arg(server.Port()),
      QStringLiteral("http://127.0.0.1:%1/promo").arg(server.Port()),
      QStringLiteral("https://127.0.0.1:%1/promo").arg(server.Port() == 65535 ? 65534 : server.Port() + 1),
      QStringLiteral("https://127.0.0.1/promo"),
      QStringLiteral("https://127.0.0.1.evil.example/promo"),
      QStringLiteral("https://evil.example/127.0.0.1"),
      QStringLiteral("file:///127.0.0.1"),
  };
  for (const QString& url : refused) {
    QPointer<TAdvWebPopBrowser> p = new TAdvWebPopBrowser(nullptr, url, false, config(), &host);
    EXPECT_FALSE(p->UsingWebEngine()) << url.toStdString();
    ASSERT_TRUE(PumpUntil([&] { return p.isNull(); })) << url.toStdString();
  }
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(WebPopupTest, WithoutTheEngineThePageOpensInTheDesktopBrowser) {
  TWebPopConfig c = config();
  c.EngineUsable = [] { return false; };
  QPointer<TAdvWebPopBrowser> p = popup(c);
  EXPECT_FALSE(p->UsingWebEngine());
  ASSERT_TRUE(PumpUntil([&] { return p.isNull(); }));
  EXPECT_EQ(opened, QStringList{server.Url()});
  EXPECT_EQ(host.showing, (std::vector<bool>{true, false}));
}

// The page view's module missing or not a library: the page goes to the desktop's browser.
TEST_F(WebPopupTest, WithoutItsModuleThePageOpensInTheDesktopBrowser) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString junk = dir.filePath(QStringLiteral("libcorvane_webview.so"));
  QFile f(junk);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("not a library") > 0);
  f.close();
  for (const QString& module : {dir.filePath(QStringLiteral("missing/libcorvane_webview.so")), junk}) {
    opened.clear();
    host.showing.clear();
    TWebPopConfig c = config();
    c.WebViewModule = module;
    QPointer<TAdvWebPopBrowser> p = popup(c);
    EXPECT_FALSE(p->UsingWebEngine()) << module.toStdString();
    ASSERT_TRUE(PumpUntil([&] { return p.isNull(); })) << module.toStdString();
    EXPECT_EQ(opened, QStringList{server.Url()}) << module.toStdString();
    EXPECT_EQ(host.showing, (std::vector<bool>{true, false})) << module.toStdString();
  }
}

TEST(WebPopupLinks, OnlyTheContentOriginGetsTheIdentity) {
  const QUrl origin(QStringLiteral("https://promo.example"));
  const std::vector<std::pair<const char*, const char*>> cases = {
      // The content origin (default port, spelled out or not, any case of the host).
      {"https://promo.example/x", "https://promo.example/x?guid=G&id=123456789"},
      {"https://PROMO.example:443/x?p=1", "https://promo.example:443/x?p=1&guid=G&id=123456789"},
      // Any other origin opens as it is.
      {"https://a.example/x?p=1", "https://a.example/x?p=1"},
      {"http://promo.example/", "http://promo.example/"},
      {"https://promo.example:8443/", "https://promo.example:8443/"},
      {"https://promo.example.evil.example/", "https://promo.example.evil.example/"},
      {"https://promo.example@evil.example/", "https://promo.example@evil.example/"},
      // Refused.
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"Close", ""},
      {"https:///nohost", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(TAdvWebPopBrowser::LinkToOpen(QString::fromUtf8(in), origin, QStringLiteral("G"),
                                            QStringLiteral("123 456 789"))
                  .toString(),
              QString::fromUtf8(out))
        << in;
  // Without a content origin nothing carries the identity.
  EXPECT_EQ(TAdvWebPopBrowser::LinkToOpen(QStringLiteral("https://promo.example/x"), QUrl(), QStringLiteral("G"),
                                          QStringLiteral("1"))
                .toString(),
            QStringLiteral("https://promo.example/x"));
}

}  // namespace
