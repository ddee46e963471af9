#include "SctpLedger.h"

namespace corvane::engine {

namespace {

constexpr uint8_t kData = 0, kSack = 3;
// The data channel establishment protocol's own messages are not what a channel handed over.
constexpr uint32_t kDcepPpid = 50;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Every chunk of a packet: f(type, value, value length). Stops at a malformed chunk.
template <typename F>
void forEachChunk(const uint8_t* packet, size_t length, F f) {
  size_t at = 12;  // common header
  while (at + 4 <= length) {
    const uint8_t type = packet[at];
    const uint16_t chunkLength = be16(packet + at + 2);
    if (chunkLength < 4 || at + chunkLength > length) return;
    f(type, packet + at + 4, size_t(chunkLength - 4));
    at += (size_t(chunkLength) + 3) & ~size_t(3);
  }
}

// TSNs compare as serial numbers.
bool atOrBefore(uint32_t a, uint32_t b) { return int32_t(a - b) <= 0; }

GstPadProbeReturn probeBuffer(GstPadProbeInfo* info, SctpLedger& ledger, bool out) {
  const auto one = [&](GstBuffer* buffer) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    if (out)
      ledger.outgoing(map.data, map.size);
    else
      ledger.incoming(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
  };
  if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info); buffer && (info->type & GST_PAD_PROBE_TYPE_BUFFER)) one(buffer);
  if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; list && i < gst_buffer_list_length(list); ++i) one(gst_buffer_list_get(list, i));
  }
  return GST_PAD_PROBE_OK;
}

struct ProbeData {
  std::shared_ptr<SctpLedger> ledger;
  bool out;
};

}  // namespace

GstElement* elementOfFactory(GstElement* bin, const char* name) {
  GstElement* found = nullptr;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && g_str_equal(GST_OBJECT_NAME(factory), name)) found = GST_ELEMENT(gst_object_ref(element));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}


void SctpLedger::handed(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  handed_ += bytes;
}

void SctpLedger::outgoing(const uint8_t* packet, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  forEachChunk(packet, length, [&](uint8_t type, const uint8_t* value, size_t valueLength) {
    // DATA: TSN, stream, sequence, payload protocol, then the message's bytes.
    if (type != kData || valueLength < 12 || be32(value + 8) == kDcepPpid) return;
    const uint32_t tsn = be32(value);
    if (haveAck_ && atOrBefore(tsn, cumulativeAck_)) return;  // a late copy of what arrived
    outstanding_.emplace(tsn, uint32_t(valueLength - 12));   // a retransmission is there already
  });
}

void SctpLedger::incoming(const uint8_t* packet, size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  forEachChunk(packet, length, [&](uint8_t type, const uint8_t* value, size_t valueLength) {
    if (type != kSack || valueLength < 4) return;
    const uint32_t ack = be32(value);
    if (haveAck_ && atOrBefore(ack, cumulativeAck_)) return;
    haveAck_ = true;
    cumulativeAck_ = ack;
    for (auto it = outstanding_.begin(); it != outstanding_.end();) {
      if (atOrBefore(it->first, ack)) {
        acknowledged_ += it->second;
        it = outstanding_.erase(it);
      } else {
        ++it;
      }
    }
  });
}

bool SctpLedger::allAcknowledged() {
  std::lock_guard<std::mutex> lock(mutex_);
  return acknowledged_ >= handed_;
}

uint64_t SctpLedger::acknowledged() {
  std::lock_guard<std::mutex> lock(mutex_);
  return acknowledged_;
}

bool SctpLedger::watching() {
  std::lock_guard<std::mutex> lock(mutex_);
  return watching_;
}

bool SctpLedger::watch(GstElement* webrtc) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (watching_) return true;
  }
  GstElement* encoder = elementOfFactory(webrtc, "sctpenc");
  GstElement* decoder = elementOfFactory(webrtc, "sctpdec");
  GstPad* out = encoder ? gst_element_get_static_pad(encoder, "src") : nullptr;
  GstPad* in = decoder ? gst_element_get_static_pad(decoder, "sink") : nullptr;
  bool now = false;
  if (out && in) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!watching_) {
      watching_ = now = true;
    }
  }
  if (now) {
    auto self = shared_from_this();
    const auto add = [&](GstPad* pad, bool isOut) {
      gst_pad_add_probe(
          pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
          [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            auto* d = static_cast<ProbeData*>(data);
            return probeBuffer(info, *d->ledger, d->out);
          },
          new ProbeData{self, isOut}, [](gpointer data) { delete static_cast<ProbeData*>(data); });
    };
    add(out, true);
    add(in, false);
  }
  if (out) gst_object_unref(out);
  if (in) gst_object_unref(in);
  if (encoder) gst_object_unref(encoder);
  if (decoder) gst_object_unref(decoder);
  return watching();
}

}  // namespace corvane::engine
