#pragma once
// How long the far side of a connection that sends it video has been silent. A peer that
// receives media sends RTCP reports of its reception every few seconds (GStreamer's at most
// 7.5 s apart: 5 s, drawn between half and one and a half times), and a peer's SCTP acknowledges
// at once what the data channels send it; a far side whose process ended or whose network went
// away sends nothing, and ICE's own keepalives take half a minute and more to notice. The watch
// counts the packets that leave and arrive through the ICE transport inside webrtcbin: once
// something has arrived, the time since the last arrival counts as silence while packets kept
// leaving towards it. What a silence means is the caller's to judge (rtc_get_far_side_silence):
// a far side that is only stalled for a while (its process stopped, its network gone for some
// seconds) is heard again, and its connection goes on.

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace corvane::engine {

class FarSideWatch : public std::enable_shared_from_this<FarSideWatch> {
 public:
  // Watches the ICE transport's packets inside webrtcbin (the first time its elements are
  // there); true once it does.
  bool watch(GstElement* webrtc);
  // A packet left (Out) or arrived, at NowMs (monotonic milliseconds).
  void packet(bool Out, int64_t NowMs);
  // Packets that left this long after the far side's last arrival are owed an answer.
  static constexpr int64_t kOweAfterMs = 4000;
  // Milliseconds the far side has sent nothing by NowMs: counted once it answered, and only
  // once packets left towards it kOweAfterMs or more after its last arrival (a side that itself
  // sent nothing since owes no answer); 0 otherwise.
  int64_t silentMs(int64_t NowMs) const;

 private:
  std::atomic<bool> watching_{false};
  std::atomic<int64_t> lastIn_{0};
  std::atomic<int64_t> lastOut_{0};
};

// Monotonic milliseconds.
int64_t steadyMs();

}  // namespace corvane::engine
