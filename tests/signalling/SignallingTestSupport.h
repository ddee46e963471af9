#pragma once
// Fixtures of the signalling tests: a clock that moves only when told, the local service
// (REST and signalling, one state) on 127.0.0.1 with its test CA written to a file, and a
// wait that runs the event loop and the connections' ticks until a condition holds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "Clock.h"
#include "LocalRestService.h"
#include "LocalSignallingService.h"
#include "UN_SignallingConnection.h"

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
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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

  LocalService() {
    caFile = dir.path() + "/ca.pem";
    pki.WriteCaPem(caFile.toStdString());
    Start(0);
  }
  // (Re)starts the signalling side on the port (0: ephemeral). The port, 0 on failure.
  int Start(int p) {
    signalling = std::make_unique<localservice::LocalSignallingService>(state, pki);
    port = signalling->Start(p);
    return port;
  }
  void Stop() { signalling.reset(); }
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

}  // namespace corvane::test::signalling
