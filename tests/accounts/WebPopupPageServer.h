/*
 * The constructor makes a test authority with a server certificate, sets up TLS, listens and wires
 * the connection handler, so an object is ready as soon as it is built. Requests are answered from
 * signal handlers, which means the event loop of the owning thread must run before a page can
 * arrive. Url gives the address to load, and Certificate gives what a client has to accept to load
 * it.
 */
#pragma once
// A small https page server on 127.0.0.1 for the web popup's tests.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include "LocalSignallingService.h"
#include "TestCertificates.h"

namespace corvane::test::accounts {

namespace ls = corvane::test::localservice;

// Answers every GET on 127.0.0.1 with the same small page, over TLS with a certificate of the
// test's own authority.
class PageServer {
 public:
  PageServer() : pki_(ls::MakeTestPki()) {
    cert_ = QSslCertificate(QByteArray::fromStdString(ls::ServerCertPem(pki_)), QSsl::Pem);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(cert_);
    conf.setPrivateKey(QSslKey(QByteArray::fromStdString(ls::ServerKeyPem(pki_)), QSsl::Ec, QSsl::Pem));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(conf);
    // Port 0 lets the system choose a free port, so several servers can run side by side; Port and
    // Url report the chosen one.
    server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
          if (!s->readAll().contains("\r\n\r\n")) return;
          const QByteArray body =
              "<html><body><p>offer</p><a id='l' href='#'>link</a></body></html>";
          s->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\n\r\n" + body);
          // Closes only after the bytes queued by write have gone out, and the resulting
          // disconnected signal then frees the socket.
          s->disconnectFromHost();
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
      }
    });
  }
  QString Url(const QString& path = QStringLiteral("/promo")) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
  }
  int Port() const { return server_.serverPort(); }
  const QSslCertificate& Certificate() const { return cert_; }

 private:
  ls::TestPki pki_;
  QSslCertificate cert_;
  QSslServer server_;
};

}  // namespace corvane::test::accounts
