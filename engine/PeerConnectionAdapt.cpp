// Bit-rate adaptation of a connection: once a period (BitrateAdapter) the RTCP statistics are
// asked for, and the encoders follow the loss the far side reports.

#include "PeerConnectionParts.h"

#include <algorithm>
#include <cstdlib>

namespace corvane::engine {

void PeerConnection::startAdapter() {
  std::weak_ptr<PeerConnection> weak = weak_from_this();
  adapter_.start([weak] {
    if (auto self = weak.lock()) self->requestAdaptStats();
  });
}

void PeerConnection::requestAdaptStats() {
  ElementRef webrtc(openElement());
  if (!webrtc) return;
  auto* box = new std::weak_ptr<PeerConnection>(weak_from_this());
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer d) {
        if (auto pc = static_cast<std::weak_ptr<PeerConnection>*>(d)->lock()) pc->onAdaptStats(gst_promise_get_reply(p));
        gst_promise_unref(p);
      },
      box, [](gpointer d) { delete static_cast<std::weak_ptr<PeerConnection>*>(d); });
  g_signal_emit_by_name(webrtc.element, "get-stats", nullptr, promise);
}

void PeerConnection::onAdaptStats(const GstStructure* reply) {
  double lost = -1;
  for (int i = 0; reply && i < gst_structure_n_fields(reply); ++i) {
    const GValue* v = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
    if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
    const GstStructure* st = gst_value_get_structure(v);
    GstWebRTCStatsType type = GST_WEBRTC_STATS_CODEC;
    gst_structure_get(st, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr);
    double fraction = 0;
    if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP && gst_structure_get_double(st, "fraction-lost", &fraction))
      lost = std::max(lost, fraction);
  }
  if (lost < 0) return;
  std::vector<std::shared_ptr<VideoSender>> senders;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    senders = senders_;
  }
  for (auto& s : senders) {
    const int current = s->targetBitrate;
    int target = current;
    if (lost > 0.10) target = int(current * 0.85);
    else if (lost < 0.02) target = int(current * 1.05);
    const int high = s->maxBitrate > 0 ? s->maxBitrate.load() : std::max(current, startBitrate_);
    const int low = std::max(50000, s->minBitrate.load());
    target = std::clamp(target, std::min(low, high), high);
    if (std::abs(target - current) * 100 > current) {
      s->targetBitrate = target;
      s->applyBitrate();
    }
  }
}

}  // namespace corvane::engine
