// Statistics of a connection: webrtcbin's RTP, ICE and transport figures, and the figures the
// library keeps itself (data channels, frames), reported value by value.

#include "PeerConnectionParts.h"

namespace corvane::engine {

namespace {

const char* statsTypeName(GstWebRTCStatsType type) {
  switch (type) {
    case GST_WEBRTC_STATS_CODEC: return "codec";
    case GST_WEBRTC_STATS_INBOUND_RTP: return "inbound-rtp";
    case GST_WEBRTC_STATS_OUTBOUND_RTP: return "outbound-rtp";
    case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP: return "remote-inbound-rtp";
    case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP: return "remote-outbound-rtp";
    case GST_WEBRTC_STATS_CSRC: return "csrc";
    case GST_WEBRTC_STATS_PEER_CONNECTION: return "peer-connection";
    case GST_WEBRTC_STATS_DATA_CHANNEL: return "data-channel";
    case GST_WEBRTC_STATS_STREAM: return "stream";
    case GST_WEBRTC_STATS_TRANSPORT: return "transport";
    case GST_WEBRTC_STATS_CANDIDATE_PAIR: return "candidate-pair";
    case GST_WEBRTC_STATS_LOCAL_CANDIDATE: return "local-candidate";
    case GST_WEBRTC_STATS_REMOTE_CANDIDATE: return "remote-candidate";
    case GST_WEBRTC_STATS_CERTIFICATE: return "certificate";
  }
  return "unknown";
}

}  // namespace

bool PeerConnection::getStats(StatsCallback* cb) {
  if (!cb) return false;
  ElementRef webrtc(openElement());
  if (!webrtc) return false;
  auto* data = new PromiseData{weak_from_this(), nullptr, cb, false, {}};
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer d) {
        auto* pd = static_cast<PromiseData*>(d);
        if (auto pc = pd->pc.lock()) pc->onStats(pd->stats, gst_promise_get_reply(p));
        gst_promise_unref(p);
      },
      data, PromiseData::destroy);
  g_signal_emit_by_name(webrtc.element, "get-stats", nullptr, promise);
  return true;
}

void PeerConnection::onStats(StatsCallback* cb, const GstStructure* reply) {
  GateScope scope(gate);
  if (!scope || !cb) return;
  auto report = [&](const std::string& id, int64_t ts, const char* type, const std::string& key,
                    const std::string& value) {
    if (cb->get_stats) cb->get_stats(cb->arg, cb->pc, id.c_str(), ts, type, key.c_str(), value.c_str());
  };
  const int64_t now = g_get_real_time();
  for (int i = 0; reply && i < gst_structure_n_fields(reply); ++i) {
    const char* name = gst_structure_nth_field_name(reply, i);
    const GValue* v = gst_structure_get_value(reply, name);
    if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
    const GstStructure* st = gst_value_get_structure(v);
    GstWebRTCStatsType type = GST_WEBRTC_STATS_CODEC;
    gst_structure_get(st, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr);
    double tsMs = 0;
    gst_structure_get_double(st, "timestamp", &tsMs);
    const char* id = gst_structure_get_string(st, "id");
    for (int f = 0; f < gst_structure_n_fields(st); ++f) {
      const char* key = gst_structure_nth_field_name(st, f);
      if (!g_strcmp0(key, "type") || !g_strcmp0(key, "id") || !g_strcmp0(key, "timestamp")) continue;
      const GValue* fv = gst_structure_get_value(st, key);
      if (GST_VALUE_HOLDS_STRUCTURE(fv)) continue;  // nested (e.g. gst-rtpsource-stats)
      gchar* text = G_VALUE_HOLDS_STRING(fv) ? g_value_dup_string(fv) : gst_value_serialize(fv);
      report(id ? id : name, int64_t(tsMs * 1000), statsTypeName(type), key, text ? text : "");
      g_free(text);
    }
  }
  // Figures webrtcbin does not keep: data channels and frames.
  std::vector<std::shared_ptr<DataChannel>> channels;
  std::vector<std::shared_ptr<VideoSender>> senders;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    channels = channels_;
    senders = senders_;
  }
  for (auto& c : channels) {
    const std::string id = std::string("engine-data-channel-") + (c->remote ? "remote-" : "local-") + c->label;
    report(id, now, "data-channel", "label", c->label);
    report(id, now, "data-channel", "state", c->stateName());
    report(id, now, "data-channel", "messagesSent", std::to_string(c->messagesSent.load()));
    report(id, now, "data-channel", "bytesSent", std::to_string(c->bytesSent.load()));
    report(id, now, "data-channel", "messagesReceived", std::to_string(c->messagesReceived.load()));
    report(id, now, "data-channel", "bytesReceived", std::to_string(c->bytesReceived.load()));
    report(id, now, "data-channel", "bufferedAmount", std::to_string(c->bufferedAmount()));
  }
  for (auto& s : senders) {
    const std::string id = "engine-video-sender";
    report(id, now, "media-source", "codec", s->codecName());
    report(id, now, "media-source", "framesSent", std::to_string(s->framesSent.load()));
    report(id, now, "media-source", "frameWidth", std::to_string(s->width.load()));
    report(id, now, "media-source", "frameHeight", std::to_string(s->height.load()));
    report(id, now, "media-source", "targetBitrate", std::to_string(s->targetBitrate.load()));
  }
  if (framesReceived > 0) {
    const std::string id = "engine-video-receiver";
    report(id, now, "track", "framesDecoded", std::to_string(framesReceived.load()));
    report(id, now, "track", "frameWidth", std::to_string(receivedWidth.load()));
    report(id, now, "track", "frameHeight", std::to_string(receivedHeight.load()));
  }
  if (cb->complete) cb->complete(cb->arg, cb->pc);
}

}  // namespace corvane::engine
