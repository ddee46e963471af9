#pragma once
// Whether the far side of a connection that sends it video is still there. A peer that receives
// media sends RTCP reports of its reception every few seconds (GStreamer's at least every 6.2 s),
// and a peer's SCTP acknowledges at once what the data channels send it; a far side whose process
// ended or whose network went away sends nothing, and ICE's own keepalives take half a minute and
// more to notice. The watch counts the packets that leave and arrive through the ICE transport
// inside webrtcbin: once something has arrived, a far side that has sent nothing for kSilentMs
// while packets kept leaving towards it has gone.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace corvane::engine {

class FarSideWatch : public std::enable_shared_from_this<FarSideWatch> {
 public:
  static constexpr int64_t kSilentMs = 8000;

  // Watches the ICE transport's packets inside webrtcbin (the first time its elements are
  // there); true once it does.
  bool watch(GstElement* webrtc);
  // A packet left (Out) or arrived, at NowMs (monotonic milliseconds).
  void packet(bool Out, int64_t NowMs);
  // The far side has gone by NowMs: it answered before, and has been silent for kSilentMs
  // while packets left towards it.
  bool gone(int64_t NowMs) const;

 private:
  std::atomic<bool> watching_{false};
  std::atomic<int64_t> lastIn_{0};
  std::atomic<int64_t> lastOut_{0};
};

// Monotonic milliseconds.
int64_t steadyMs();

}  // namespace corvane::engine
