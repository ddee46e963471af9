/*
 * Measures the far side's silence from packet times taken at the ICE elements. watch puts probes
 * on the pads where buffers leave nicesrc and enter nicesink; the probes call packet, which stores
 * the steadyMs time in one of two atomics, and silentMs compares the two. Its caller must pass a
 * time from the same clock.
 */
#include "FarSideWatch.h"

#include <chrono>

#include "SctpLedger.h"

namespace corvane::engine {

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void FarSideWatch::packet(bool Out, int64_t NowMs) { (Out ? lastOut_ : lastIn_).store(NowMs); }

int64_t FarSideWatch::silentMs(int64_t NowMs) const {
  const int64_t in = lastIn_.load();
  if (in <= 0 || NowMs <= in) return 0;
  // With an arrival at 10000 and a last departure at 14000, asking at 15000 gives 5000; a
  // departure at 13999 gives 0.
  return lastOut_.load() - in >= kOweAfterMs ? NowMs - in : 0;
}

bool FarSideWatch::watch(GstElement* webrtc) {
  if (watching_.load()) return true;
  GstElement* source = elementOfFactory(webrtc, "nicesrc");
  GstElement* sink = elementOfFactory(webrtc, "nicesink");
  GstPad* in = source ? gst_element_get_static_pad(source, "src") : nullptr;
  GstPad* out = sink ? gst_element_get_static_pad(sink, "sink") : nullptr;
  // The flag stays false until both pads exist, so watch can be tried again; the exchange lets one
  // caller add the probes.
  if (in && out && !watching_.exchange(true)) {
    struct Probe {
      // Weak, so that a probe still on its pad does not keep the watch alive.
      std::weak_ptr<FarSideWatch> watch;
      bool out;
    };
    const auto add = [&](GstPad* pad, bool isOut) {
      gst_pad_add_probe(
          pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
          [](GstPad*, GstPadProbeInfo*, gpointer data) {
            const auto* probe = static_cast<Probe*>(data);
            if (const auto watch = probe->watch.lock()) watch->packet(probe->out, steadyMs());
            return GST_PAD_PROBE_OK;
          },
          new Probe{weak_from_this(), isOut}, [](gpointer data) { delete static_cast<Probe*>(data); });
    };
    add(in, false);
    add(out, true);
  }
  for (GstPad* pad : {in, out})
    if (pad) gst_object_unref(pad);
  for (GstElement* element : {source, sink})
    if (element) gst_object_unref(element);
  return watching_.load();
}

}  // namespace corvane::engine
