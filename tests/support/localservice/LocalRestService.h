#pragma once
// The local REST service: a small HTTPS server on 127.0.0.1 that answers the cloud
// client's endpoints from a LocalRestState. Runs inside a test or as the program
// corvane_local_service.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "LocalRestState.h"
#include "TestCertificates.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace corvane::test::localservice {

class LocalRestService {
 public:
  // The server presents pki's server certificate.
  LocalRestService(std::shared_ptr<LocalRestState> state, const TestPki& pki);
  ~LocalRestService();
  LocalRestService(const LocalRestService&) = delete;
  LocalRestService& operator=(const LocalRestService&) = delete;

  // Binds 127.0.0.1 on the port (0: an ephemeral one) and serves on a thread of its own.
  // Returns the port, or 0 when it cannot bind.
  int Start(int port = 0);
  // Stops serving and joins the thread; delayed replies end at once. Idempotent.
  void Stop();
  int Port() const { return port_; }
  LocalRestState& State() { return *state_; }
  std::shared_ptr<LocalRestState> SharedState() { return state_; }

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  // Waits up to ms, less when stopping. False when the service stops meanwhile.
  bool pause(int64_t ms);

  std::shared_ptr<LocalRestState> state_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::atomic<int> port_{0};
  std::mutex stopMutex_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
};

}  // namespace corvane::test::localservice
