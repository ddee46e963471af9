#include "LocalSignallingService.h"

#include <QMetaObject>
#include <QSslCertificate>
#include <QThread>
#include <QSslConfiguration>
#include <QSslKey>
#include <QWebSocket>
#include <QWebSocketServer>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstdio>
#include <type_traits>

#include "HostGate.h"
#include "QXTCJsonRead.h"

namespace corvane::test::localservice {

using json = nlohmann::ordered_json;

namespace {

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(len));
  BIO_free(bio);
  return out;
}

std::string Field(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return {};
  return j[key].get<std::string>();
}

void SendJson(QWebSocket* s, const json& j) {
  if (s) s->sendTextMessage(QString::fromStdString(j.dump()));
}

}  // namespace

std::string ServerCertPem(const TestPki& pki) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, pki.serverCert.get());
  return BioText(bio);
}

std::string ServerKeyPem(const TestPki& pki) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, pki.serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return BioText(bio);
}

template <typename F>
auto LocalSignallingService::OnOwnThread(F&& f) const -> decltype(f()) {
  using R = decltype(f());
  auto* self = const_cast<LocalSignallingService*>(this);
  if (QThread::currentThread() == thread()) return f();
  if constexpr (std::is_void_v<R>) {
    QMetaObject::invokeMethod(self, [&] { f(); }, Qt::BlockingQueuedConnection);
  } else {
    R result{};
    QMetaObject::invokeMethod(self, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
  }
}

LocalSignallingService::LocalSignallingService(std::shared_ptr<LocalRestState> state, const TestPki& pki,
                                               QObject* parent)
    : QObject(parent), state_(std::move(state)) {
  server_ = new QWebSocketServer(QStringLiteral("corvane-local-signalling"), QWebSocketServer::SecureMode, this);
  QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
  conf.setLocalCertificate(QSslCertificate(QByteArray::fromStdString(ServerCertPem(pki)), QSsl::Pem));
  conf.setPrivateKey(QSslKey(QByteArray::fromStdString(ServerKeyPem(pki)), QSsl::Ec, QSsl::Pem));
  conf.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients prove themselves with the login
  server_->setSslConfiguration(conf);
  connect(server_, &QWebSocketServer::newConnection, this, &LocalSignallingService::onNewConnection);
}

LocalSignallingService::~LocalSignallingService() { Stop(); }

int LocalSignallingService::Start(int port) {
  return OnOwnThread([&] {
    if (!server_->listen(QHostAddress::LocalHost, static_cast<quint16>(port))) return 0;
    port_ = server_->serverPort();
    return port_;
  });
}

void LocalSignallingService::Stop() {
  OnOwnThread([&] {
    if (!server_) return;
    server_->close();
    const auto sockets = clients_.keys();
    clients_.clear();
    for (QWebSocket* s : sockets) {
      s->disconnect(this);
      s->abort();
      s->deleteLater();
    }
  });
}

int LocalSignallingService::Online() const {
  return OnOwnThread([&] {
    int n = 0;
    for (const auto& c : clients_)
      if (!c.id.empty()) ++n;
    return n;
  });
}

void LocalSignallingService::PingAll() {
  OnOwnThread([&] {
    for (auto it = clients_.begin(); it != clients_.end(); ++it)
      if (it->socket) it->socket->sendTextMessage(QStringLiteral("ping"));
  });
}

void LocalSignallingService::onNewConnection() {
  while (QWebSocket* s = server_->nextPendingConnection()) {
    s->setParent(this);
    s->setMaxAllowedIncomingMessageSize(kMaxTextBytes);
    clients_.insert(s, Client{s, {}, {}});
    connect(s, &QWebSocket::textMessageReceived, this, [this, s](const QString& t) { onText(s, t); });
    connect(s, &QWebSocket::disconnected, this, [this, s] {
      clients_.remove(s);
      s->deleteLater();
    });
  }
}

LocalSignallingService::Client* LocalSignallingService::findById(const std::string& id) {
  for (auto it = clients_.begin(); it != clients_.end(); ++it)
    if (it->id == id && it->socket) return &it.value();
  return nullptr;
}

bool LocalSignallingService::SendTo(const std::string& id, const std::string& text) {
  return OnOwnThread([&] {
    Client* c = findById(id);
    if (!c) return false;
    c->socket->sendTextMessage(QString::fromStdString(text));
    return true;
  });
}

void LocalSignallingService::onText(QWebSocket* s, const QString& text) {
  auto it = clients_.find(s);
  if (it == clients_.end()) return;
  Client& c = it.value();
  if (text == QLatin1String("ping")) {
    s->sendTextMessage(QStringLiteral("pong"));
    return;
  }
  if (text == QLatin1String("pong")) {
    ++pongs_;
    return;
  }
  const QByteArray bytes = text.toUtf8();
  corvane::protocol::TJsonRefusal why = corvane::protocol::TJsonRefusal::None;
  const json j = corvane::protocol::ReadJson<json>(std::string_view(bytes.constData(), bytes.size()), &why);
  if (why == corvane::protocol::TJsonRefusal::TooDeep)
    std::fprintf(stderr, "[LocalSignallingService] text of %s refused: %s\n", c.id.c_str(),
                 corvane::protocol::JsonRefusalText(why).c_str());
  if (!j.is_object()) return;
  const std::string msg = Field(j, "msg");
  if (msg == "login") {
    onLogin(c, j);
    return;
  }
  if (c.id.empty()) return;  // nothing else before a login
  if (msg != "message") {
    std::lock_guard<std::mutex> lock(receivedMutex_);
    received_.push_back({c.id, j});
  }
  if (msg == "updatelogin1") onUpdateLogin(c, j);
  else if (msg == "message") onEnvelope(c, j, text);
}

std::vector<LocalSignallingService::ReceivedMessage> LocalSignallingService::Received(const std::string& msg) const {
  std::lock_guard<std::mutex> lock(receivedMutex_);
  std::vector<ReceivedMessage> out;
  for (const ReceivedMessage& r : received_)
    if (Field(r.message, "msg") == msg) out.push_back(r);
  return out;
}

void LocalSignallingService::onLogin(Client& c, const json& j) {
  const std::string password = Field(j, "password_remote");
  const std::string claimedId = Field(j, "id_remote");
  const std::string device = Field(j, "device_guid");
  json reply{{"msg", "response"}, {"type", "login"}};
  if (password.empty() || Field(j, "control") != ControlDigest(password)) {
    reply["result"] = "unauthorized";
    SendJson(c.socket, reply);
    return;
  }
  // A known ID signs in only with the device secret bound to it at its registration; the
  // GUID ("remote_guid") proves nothing, as every peer of the computer has seen it.
  const auto result = state_->Locked([&](ServiceData& d) -> std::pair<std::string, std::string> {
    ComputerRecord* rec = claimedId.empty() ? nullptr : d.FindComputer(claimedId);
    if (rec && rec->device_guid.empty()) rec = nullptr;      // retired: registered anew below
    else if (rec && !ProvenComputer(d, claimedId, device)) return {};  // somebody else's ID
    if (!rec) {
      rec = &d.AddNewComputer();
      rec->device_guid = device;
    }
    // A program signs in with the password it shows now. A new one (a program started again
    // with a new temporary password) ends every permission to the computer and every session
    // with it, as a change the person makes while signed in does ("updatelogin1"): only who
    // knows the password the host shows now reaches it. The same password keeps them, so a
    // supporter's viewer reaches a host again that came back with it (after a restart of its
    // own, to run elevated, say).
    SetHostPassword(d, *rec, password);
    rec->computer_name = Field(j, "computer_name");
    rec->version_remote = Field(j, "version_remote");
    return {rec->id_remote, rec->guid};
  });
  if (result.first.empty()) {
    reply["result"] = "unauthorized";
    SendJson(c.socket, reply);
    return;
  }
  // One connection per ID: an older one of the same computer is closed.
  if (Client* old = findById(result.first); old && old != &c && old->socket) {
    old->id.clear();
    old->socket->close();
  }
  c.id = result.first;
  c.guid = result.second;
  reply["result"] = "authorized";
  reply["id_remote"] = c.id;
  reply["guid_remote"] = c.guid;
  reply["your_ip"] = "127.0.0.1";
  reply["iceservers"] = state_->Locked([](ServiceData& d) { return d.iceServers; });
  reply["addressbooks"] = json::array();
  SendJson(c.socket, reply);
}

void LocalSignallingService::onUpdateLogin(Client& c, const json& j) {
  const std::string password = Field(j, "password_remote");
  if (password.empty() || Field(j, "control") != ControlDigest(password) || Field(j, "id_remote") != c.id) return;
  state_->Locked([&](ServiceData& d) {
    if (ComputerRecord* rec = d.FindComputer(c.id)) SetHostPassword(d, *rec, password);
  });
  SendJson(c.socket, json{{"msg", "response"}, {"type", "updatelogin"}, {"your_ip", "127.0.0.1"}});
}

void LocalSignallingService::onEnvelope(Client& c, const json& j, const QString& text) {
  if (Field(j, "from") != c.id) return;  // a computer speaks only for itself
  const std::string to = Field(j, "to");
  Client* target = findById(to);
  if (!target) {
    c.socket->sendTextMessage(QStringLiteral("IDNOTFOUND"));
    return;
  }
  // Peers talk only after the controller gave the host's password: "init" and everything
  // else the controller sends need its grant for the host; the host answers only a controller
  // that used its grant, and never with a controller's kind. A grant serves the signed-in ID,
  // never the computer that asked for it. Two computers of the account talk without one.
  const int64_t now = state_->Now();
  const std::string type = Field(j, "type");
  const bool granted = state_->Locked([&](ServiceData& d) { return MayPassPeerMessage(d, c.id, to, type, now); });
  if (!granted) {
    std::fprintf(stderr, "[LocalSignallingService] %s -> %s refused: no password given\n", c.id.c_str(), to.c_str());
    ++refused_;
    c.socket->sendTextMessage(QStringLiteral("IDNOTFOUND"));
    return;
  }
  ++relayed_;
  target->socket->sendTextMessage(text);
}

}  // namespace corvane::test::localservice
