#pragma once
// The clock of the bit-rate adaptation: there is no bandwidth estimator, so a connection asks
// webrtcbin for its RTCP statistics once a period and moves its encoders between the sender's
// minimum and maximum (PeerConnection::onAdaptStats).

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace corvane::engine {

class BitrateAdapter {
 public:
  explicit BitrateAdapter(std::chrono::milliseconds period);
  ~BitrateAdapter() { stop(); }
  BitrateAdapter(const BitrateAdapter&) = delete;
  BitrateAdapter& operator=(const BitrateAdapter&) = delete;

  // Calls tick once a period on a thread of its own until stop(); false once stopped or
  // already started.
  bool start(std::function<void()> tick);
  // Ends the ticks and joins the thread. Called from inside a tick (the tick released the
  // adapter's owner), the thread is handed to the engine worker, which joins it once it has
  // left its loop; the thread touches only its shared clock from then on, never the adapter.
  void stop();

 private:
  struct Clock;
  const std::shared_ptr<Clock> clock_;
  std::thread thread_;  // guarded by clock_->mutex
};

}  // namespace corvane::engine
