// The web popup against a page served on 127.0.0.1: shown once, the bridge's "close" and the
// close button close it, it closes by itself after its interval, a navigation to another host
// and a first address on another host are refused, bridge links open in the desktop's
// browser with the installation's identity; where the engine cannot run, the desktop's
// browser gets the page.

#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "AccountsTestSupport.h"
#include "UN_AdvWebPopBrowser.h"

namespace {

using namespace corvane::test::accounts;

// Answers every GET on 127.0.0.1 with the same small page.
class PageServer {
 public:
  PageServer() {
    server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
          if (!s->readAll().contains("\r\n\r\n")) return;
          const QByteArray body =
              "<html><body><p>offer</p><a id='l' href='#'>link</a></body></html>";
          s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body);
          s->disconnectFromHost();
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  QString Url(const QString& path = QStringLiteral("/promo")) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }
  int Port() const { return server_.serverPort(); }

 private:
  QTcpServer server_;
};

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
    c.ContentHost = QStringLiteral("127.0.0.1");
    c.DeviceGuid = QStringLiteral("dev-guid-1");
    c.IdRemote = QStringLiteral("480 151 623");
    c.OpenInDesktop = [this](const QUrl& u) {
      opened << u.toString();
      return true;
    };
    c.AutoCloseMs = autoCloseMs;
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
  PageServer server;
  RecordingPopHost host;
  QStringList opened;
};

TEST_F(WebPopupTest, ShownOnceAndClosedByTheBridge) {
  QPointer<TAdvWebPopBrowser> p = new TAdvWebPopBrowser(nullptr, server.Url(), false, config(), &host);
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

  // A link to another host does not navigate.
  const QString other = QStringLiteral("http://localhost:%1/elsewhere").arg(server.Port());
  js(p, QStringLiteral("window.location.href = '%1'; 1").arg(other));
  ASSERT_TRUE(PumpUntil([&] { return !p->Refused().isEmpty(); }));
  EXPECT_EQ(p->Refused().first().toString(), other);
  EXPECT_EQ(p->Browser()->url().host(), QStringLiteral("127.0.0.1"));

  // Written into the bridge it opens in the desktop's browser, with the identity joined on.
  js(p, QStringLiteral("CorvaneBridge.ObjectMessage = 'https://example.org/offer?x=1'; 1"));
  js(p, QStringLiteral("CorvaneBridge.ObjectMessage = 'file:///etc/passwd'; 1"));
  js(p, QStringLiteral("CorvaneBridge.ObjectMessage = 'Close'; 1"));
  ASSERT_TRUE(PumpUntil([&] { return !opened.isEmpty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.org/offer?x=1&guid=dev-guid-1&id=480151623")});
  EXPECT_TRUE(p && p->isVisible());  // "Close" is not the close word

  js(p, QStringLiteral("CorvaneBridge.ObjectMessage = 'close'; 1"));
  ASSERT_TRUE(PumpUntil([&] { return p.isNull(); }));
  EXPECT_EQ(host.showing, (std::vector<bool>{true, false}));
  EXPECT_EQ(host.shadowClosed, 1);
}

TEST_F(WebPopupTest, CloseButtonAndTheAutomaticClose) {
  {
    QPointer<TAdvWebPopBrowser> p = new TAdvWebPopBrowser(nullptr, server.Url(), false, config(), &host);
    ASSERT_TRUE(PumpUntil([&] { return p->FormShown(); }, 30000));
    p->CloseButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return p.isNull(); }));
  }
  QPointer<TAdvWebPopBrowser> p = new TAdvWebPopBrowser(nullptr, server.Url(), false, config(300), &host);
  ASSERT_TRUE(PumpUntil([&] { return p && p->FormShown(); }, 30000));
  ASSERT_TRUE(PumpUntil([&] { return p.isNull(); }, 30000));  // closes by itself
  EXPECT_EQ(host.showing, (std::vector<bool>{true, false, true, false}));
}

TEST_F(WebPopupTest, FirstAddressOnAnotherHostIsNeverLoaded) {
  const std::vector<QString> refused = {
      QStringLiteral("http://localhost:%1/promo").arg(server.Port()),
      QStringLiteral("http://127.0.0.1.evil.example/promo"),
      QStringLiteral("http://evil.example/127.0.0.1"),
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
  QPointer<TAdvWebPopBrowser> p = new TAdvWebPopBrowser(nullptr, server.Url(), false, c, &host);
  EXPECT_FALSE(p->UsingWebEngine());
  ASSERT_TRUE(PumpUntil([&] { return p.isNull(); }));
  EXPECT_EQ(opened, QStringList{server.Url()});
  EXPECT_EQ(host.showing, (std::vector<bool>{true, false}));
}

TEST(WebPopupLinks, IdentityJoinsTheQuery) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://a.example/x", "https://a.example/x?guid=G&id=123456789"},
      {"https://a.example/x?p=1", "https://a.example/x?p=1&guid=G&id=123456789"},
      {"http://a.example/", "http://a.example/?guid=G&id=123456789"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(TAdvWebPopBrowser::LinkWithIdentity(QString::fromUtf8(in), QStringLiteral("G"),
                                                  QStringLiteral("123 456 789"))
                  .toString(),
              QString::fromUtf8(out));
}

}  // namespace
