#pragma once
// Which captured frames go on at a given frame rate. Each frame is judged against its due time
// (a grid of one period per frame), not against the frame before it: a late frame followed by
// an early one keeps both, as long as neither comes more than half a period before its due
// time. After a stall longer than a period the grid starts again at the next frame.

#include <cstdint>

namespace corvane::engine {

class FramePacer {
 public:
  // True when the frame that arrives at NowUs (a monotonic time in microseconds) is due at Fps;
  // the frame is then counted, and the next one is due a period later.
  bool Take(int64_t NowUs, int Fps) {
    if (Fps <= 0) return true;
    const int64_t period = 1000000 / Fps;
    if (!started_ || NowUs - due_ > period) {
      started_ = true;
      due_ = NowUs + period;
      return true;
    }
    if (NowUs < due_ - period / 2) return false;
    due_ += period;
    return true;
  }
  // What Take would answer, without counting the frame: whether a frame is worth preparing.
  bool Due(int64_t NowUs, int Fps) const {
    if (Fps <= 0 || !started_) return true;
    const int64_t period = 1000000 / Fps;
    return NowUs - due_ > period || NowUs >= due_ - period / 2;
  }
  void Reset() { started_ = false; }

 private:
  bool started_ = false;
  int64_t due_ = 0;
};

}  // namespace corvane::engine
