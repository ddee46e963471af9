#pragma once
// Fixtures of the signalling tests: a clock that moves only when told, the local service
// (REST and signalling, one state) on 127.0.0.1 with its test CA written to a file, and a
// wait that runs the event loop and the connections' ticks until a condition holds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Clock.h"
#include "LocalRestService.h"
#include "LocalSignallingService.h"
#include "UN_RestFunction2_0.h"
#include "UN_RestSettings.h"
#include "UN_SignallingConnection.h"
#include "UN_SignallingProtocol.h"
#include "EventPump.h"

namespace corvane::test::signalling {

class FakeClock : public corvane::platform::Clock {
 public:
  std::int64_t steadyMs() override { return steady_.load(); }
  std::int64_t utcMs() override { return utc_.load(); }
  void sleepMs(int ms) override { Advance(ms); }
  void Advance(std::int64_t ms) {
    steady_ += ms;
    utc_ += ms;
  }

 private:
  std::atomic<std::int64_t> steady_{1'000'000};
  std::atomic<std::int64_t> utc_{1'700'000'000'000};
};

// Runs events (and Tick() of each connection) until cond holds or timeoutMs passed.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 20000,
                      const std::vector<TSignallingConnection*>& ticks = {}) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return false;
    corvane::test::pumpEvents(10);
    for (auto* c : ticks) c->Tick();
  }
  return true;
}

struct LocalService {
  localservice::TestPki pki = localservice::MakeTestPki();
  std::shared_ptr<localservice::LocalRestState> state = std::make_shared<localservice::LocalRestState>();
  std::unique_ptr<localservice::LocalSignallingService> signalling;
  std::unique_ptr<localservice::LocalRestService> rest;
  QTemporaryDir dir;
  QString caFile;
  int port = 0;

  // With OwnThread, the signalling side runs on a thread of its own: it answers the programs'
  // heartbeats while the test's thread waits for something else (a program to end, a window).
  // Without, it lives on the creating thread and answers while that thread runs its events.
  explicit LocalService(bool OwnThread = false) {
    if (OwnThread) {
      thread = std::make_unique<QThread>();
      thread->setObjectName(QStringLiteral("local-signalling"));
      thread->start();
    }
    caFile = dir.path() + "/ca.pem";
    pki.WriteCaPem(caFile.toStdString());
    Start(0);
  }
  ~LocalService() {
    Stop();
    if (thread) {
      thread->quit();
      thread->wait();
    }
  }
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;
  // (Re)starts the signalling side on the port (0: ephemeral). The port, 0 on failure.
  int Start(int p) {
    Stop();
    auto s = std::make_unique<localservice::LocalSignallingService>(state, pki);
    if (thread) s->moveToThread(thread.get());
    signalling = std::move(s);
    port = signalling->Start(p);
    return port;
  }
  // Ends the signalling side: its connections close. It is destroyed on its own thread.
  void Stop() {
    if (!signalling) return;
    if (!thread) {
      signalling.reset();
      return;
    }
    localservice::LocalSignallingService* s = signalling.release();
    QMetaObject::invokeMethod(s, [s] { delete s; }, Qt::BlockingQueuedConnection);
  }
  std::unique_ptr<QThread> thread;
  int StartRest() {
    rest = std::make_unique<localservice::LocalRestService>(state, pki);
    return rest->Start(0);
  }
  TSignalEndpoint Endpoint() const {
    TSignalEndpoint e;
    e.Host = "127.0.0.1";
    e.Port = port;
    e.CaFile = caFile;
    return e;
  }
};

// The program's REST settings pointed at the service's REST side (started on restPort), as
// an SConf.ini in the service's folder says them.
inline bool LoadRestSettingsOf(const LocalService& svc, int restPort) {
  const QString ini = svc.dir.path() + QStringLiteral("/SConf.ini");
  QFile f(ini);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QByteArray port = QByteArray::number(restPort);
  f.write("[RestAPI]\nURL=https://127.0.0.1\nport=" + port + "\npath=\nCAFile=" + svc.caFile.toUtf8() +
          "\nTimeoutSeconds=10\nDirectPort=" + port + "\n[RestAPIAuth]\nURL=https://127.0.0.1\nport=" + port +
          "\npath=/rest\n");
  f.close();
  return RS_LoadFromSConf(ini);
}

// A client of the service's REST side (started on restPort), trusting its CA.
inline std::unique_ptr<TRestFunctions2_0> RestClientOf(const LocalService& svc, int restPort) {
  TRestSettings s;
  s.CaFile = svc.caFile;
  s.TimeoutSeconds = 10;
  auto rf = std::make_unique<TRestFunctions2_0>(std::make_shared<const TRestSettings>(s));
  rf->SetHostURL("https://127.0.0.1:" + QString::number(restPort));
  return rf;
}

// A bare connection that logs in with the given password (and ID/GUID) and records replies.
// Its device secret is its own unless a test sets another.
struct RawPeer {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::vector<std::string> texts;
  std::mutex mutex;
  std::string id, guid;
  std::atomic<int> idNotFound{0};  // "IDNOTFOUND" answers received
  QString password = "pw-raw", forcedControl, claimId, claimGuid;
  QString device = QString::fromStdString(localservice::RandomGuid());
  std::unique_ptr<TSignallingConnection> conn;
  explicit RawPeer(const TSignalEndpoint& e) {
    TSignallingConnection::Hooks h;
    h.LoginText = [this] {
      TSignalLoginValues v;
      v.password_remote = password;
      v.id_remote = claimId;
      v.remote_guid = claimGuid;
      v.device_guid = device;
      QString t = SP_Login(v);
      if (!forcedControl.isEmpty()) t.replace(SP_ControlDigest(password), forcedControl);
      return t;
    };
    h.IdNotFound = [this] { ++idNotFound; };
    h.ServerText = [this](const QString& t) {
      const TServerText r = SP_ReadServerText(t);
      std::lock_guard<std::mutex> l(mutex);
      if (r.Kind == TServerTextKind::LoginReply && SP_Str(r.Json, "result") == "authorized") {
        id = SP_Str(r.Json, "id_remote").toStdString();
        guid = SP_Str(r.Json, "guid_remote").toStdString();
      }
      texts.push_back(t.toStdString());
    };
    conn = std::make_unique<TSignallingConnection>(clock, h);
    conn->SetManualTick(true);
    conn->SetEndpoint(e);
  }
  bool HasText(const std::string& part) { return !TextWith(part).empty(); }
  // The first text received that holds part, or empty.
  std::string TextWith(const std::string& part) {
    std::lock_guard<std::mutex> l(mutex);
    for (const auto& t : texts)
      if (t.find(part) != std::string::npos) return t;
    return {};
  }
  // Sends a peer envelope of this computer (from its ID) to another.
  void Send(const std::string& to, const QString& type, const QString& payload = QString()) {
    TSignalOwnValues own;
    own.id = QString::fromStdString(id);
    own.remoteguid = QString::fromStdString(guid);
    conn->SendToSocketServer(PrepareJSONMessage(own, QString::fromStdString(to), type, payload));
  }
};

}  // namespace corvane::test::signalling
