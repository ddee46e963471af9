/*
 * Wraps one webrtcbin in a pipeline and turns its C signals into member calls, with the peer's own
 * pointer as user data. Descriptions and candidates go out through the hooks, and the far side's
 * come in through setRemoteDescription and addCandidate. Local and remote channels alike end up in
 * channels_, and what they receive in messages_. Those two lists are filled on library threads and
 * read on the caller's, so mutex_ guards them, and changed_ wakes waitUntil when one grows. Hooks
 * and advertise settings have to be in place before offer() or a remote offer, since the answers
 * come asynchronously.
 */
#include "PlainPeer.h"

#include "PlainWebrtcbin.h"

#include <gst/app/gstappsink.h>
#include <gst/sdp/sdp.h>

#include <chrono>
#include <cstring>

namespace corvane::test {

namespace {

void created(GstPromise* promise, gpointer data, bool offer) {
  static_cast<PlainPeer*>(data)->onCreated(promise, offer);
}

void offerCreated(GstPromise* promise, gpointer data) { created(promise, data, true); }
void answerCreated(GstPromise* promise, gpointer data) { created(promise, data, false); }

void iceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  static_cast<PlainPeer*>(data)->onIceCandidate(mline, candidate);
}

void dataChannel(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  static_cast<PlainPeer*>(data)->onDataChannel(channel);
}

// Null bytes become a null pointer with size 0, which onData turns into an empty message.
void messageData(GstWebRTCDataChannel* channel, GBytes* bytes, gpointer data) {
  gsize size = 0;
  const auto* p = static_cast<const uint8_t*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
  static_cast<PlainPeer*>(data)->onData(channel, p, size, false);
}

void messageString(GstWebRTCDataChannel* channel, gchar* text, gpointer data) {
  static_cast<PlainPeer*>(data)->onData(channel, reinterpret_cast<const uint8_t*>(text), text ? std::strlen(text) : 0,
                                        true);
}

void padAdded(GstElement*, GstPad* pad, gpointer data) { static_cast<PlainPeer*>(data)->onPadAdded(pad); }

// Runs once for a decoded frame that reaches the appsink. The sample has to be pulled and released
// here, or it would stay queued in the sink.
GstFlowReturn sample(GstAppSink* sink, gpointer data) {
  if (GstSample* s = gst_app_sink_pull_sample(sink)) {
    static_cast<PlainPeer*>(data)->frames++;
    gst_sample_unref(s);
  }
  return GST_FLOW_OK;
}

// g_object_get hands out a copy of the string, so it is freed here; a channel without a label
// gives "".
std::string labelOf(GstWebRTCDataChannel* channel) {
  gchar* label = nullptr;
  g_object_get(channel, "label", &label, nullptr);
  std::string text = label ? label : "";
  g_free(label);
  return text;
}

bool isOpen(GstWebRTCDataChannel* channel) {
  GstWebRTCDataChannelState state;
  g_object_get(channel, "ready-state", &state, nullptr);
  return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

}  // namespace

PlainPeer::PlainPeer() {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  pipeline_ = gst_pipeline_new(nullptr);
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline_ || !webrtc_) {
    // Clearing webrtc_ is what makes ok() false; pipeline_ is kept so that the destructor can
    // still release it.
    webrtc_ = nullptr;
    return;
  }
  // The bin takes over the new element's floating reference, so webrtc_ is a borrowed pointer that
  // lives as long as pipeline_ and is not released by itself.
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  restrictToLoopback(webrtc_);
  g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(iceCandidate), this);
  g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(dataChannel), this);
  g_signal_connect(webrtc_, "pad-added", G_CALLBACK(padAdded), this);
  gst_element_set_state(pipeline_, GST_STATE_READY);
}

PlainPeer::~PlainPeer() {
  // Stopping the pipeline comes first, while the channels and this object still exist for
  // callbacks that are under way.
  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
  std::vector<GstWebRTCDataChannel*> channels;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The list is moved out so that the lock is not held while handlers are disconnected; onData
    // takes the same lock.
    channels.swap(channels_);
  }
  for (auto* c : channels) {
    // webrtcbin may hold the channel longer than this peer lives, so its handlers go before the
    // reference taken in onDataChannel is given back.
    g_signal_handlers_disconnect_by_data(c, this);
    g_object_unref(c);
  }
  if (pipeline_) gst_object_unref(pipeline_);
}

// Every pad Pad of the elements of factory Factory inside webrtcbin gets the probe Probe.
void PlainPeer::probeTransport(const char* Factory, const char* Pad, GstPadProbeCallback Probe) {
  // The search is recursive because the ICE elements sit in bins nested inside webrtcbin.
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc_));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && g_str_equal(GST_OBJECT_NAME(factory), Factory)) {
      if (GstPad* pad = gst_element_get_static_pad(element, Pad)) {
        // Packets may pass a pad singly or as lists, so both kinds are probed; with one left out,
        // some traffic would slip past the probe.
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), Probe, this,
                          nullptr);
        gst_object_unref(pad);
      }
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

void PlainPeer::vanish() {
  if (!webrtc_) return;
  // Every packet that would leave through ICE is dropped from now on, then the pipeline ends.
  probeTransport("nicesink", "sink", [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; });
  // Comes after the probes, so that whatever the shutdown itself makes the transport send is
  // dropped too.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
}

namespace {
int64_t steadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void PlainPeer::stall(int Ms) {
  if (!webrtc_) return;
  // The end time is stored before the probes exist, so they find it from their first packet. With
  // stall(500) at 1000 ms it is 1500: a packet at 1499 is dropped, one at 1500 passes.
  stalledUntil_.store(steadyNowMs() + Ms);
  // The probes are added once and stay; a later call just moves the end time, which they read anew
  // for each packet.
  if (stallWatched_.exchange(true)) return;
  const GstPadProbeCallback drop = [](GstPad*, GstPadProbeInfo*, gpointer data) {
    return steadyNowMs() < static_cast<PlainPeer*>(data)->stalledUntil_.load() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
  };
  probeTransport("nicesink", "sink", drop);
  probeTransport("nicesrc", "src", drop);
}

bool PlainPeer::stalled() const { return steadyNowMs() < stalledUntil_.load(); }

void PlainPeer::createChannel(const std::string& label) {
  GstWebRTCDataChannel* channel = nullptr;
  g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), nullptr, &channel);
  if (channel) {
    // webrtcbin announces only the far side's channels through on-data-channel, so one made here
    // is registered by hand. That takes its own reference, and the one returned by the signal is
    // then dropped.
    onDataChannel(channel);
    g_object_unref(channel);
  }
}

void PlainPeer::offer() {
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  // The promise's callback leads to onCreated, which releases the promise; this call does not wait
  // for it.
  g_signal_emit_by_name(webrtc_, "create-offer", nullptr, gst_promise_new_with_change_func(offerCreated, this, nullptr));
}

void PlainPeer::setRemoteDescription(const std::string& type, const std::string& sdp) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new_from_text(sdp.c_str(), &message);
  if (!message) return;
  for (guint i = 0; i < gst_sdp_message_medias_len(message); ++i) {
    const GstSDPMedia* media = gst_sdp_message_get_media(message, i);
    if (g_strcmp0(gst_sdp_media_get_media(media), "application") != 0) continue;
    const gchar* size = gst_sdp_media_get_attribute_val(media, "max-message-size");
    // A data section without the attribute stores -1, while "65536" stores 65536.
    remoteMaxMessageSize_ = size ? std::atoll(size) : -1;
  }
  const bool isOffer = type == "offer";
  GstWebRTCSessionDescription* description =
      gst_webrtc_session_description_new(isOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
  if (isOffer) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  GstPromise* set = gst_promise_new();
  g_signal_emit_by_name(webrtc_, "set-remote-description", description, set);
  // The answer is built from the remote description, so that one has to be in place before
  // create-answer is emitted.
  gst_promise_wait(set);
  gst_promise_unref(set);
  gst_webrtc_session_description_free(description);
  if (isOffer)
    g_signal_emit_by_name(webrtc_, "create-answer", nullptr,
                          gst_promise_new_with_change_func(answerCreated, this, nullptr));
}

void PlainPeer::addCandidate(int mline, const std::string& candidate) {
  // Accepts a candidate as a whole SDP line too: "a=candidate:1 ..." becomes "candidate:1 ...".
  std::string text = candidate.rfind("a=", 0) == 0 ? candidate.substr(2) : candidate;
  if (text.empty()) return;
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", guint(mline), text.c_str());
}

void PlainPeer::onCreated(GstPromise* promise, bool offer) {
  GstWebRTCSessionDescription* description = nullptr;
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (reply)
    gst_structure_get(reply, offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
  gst_promise_unref(promise);
  if (!description) return;
  for (guint i = 0; i < gst_sdp_message_medias_len(description->sdp); ++i) {
    // The description is edited in place before it is set locally and passed to the hook, so both
    // get the same attributes.
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(description->sdp, i));
    if (g_strcmp0(gst_sdp_media_get_media(media), "application") != 0) continue;
    if (advertiseMaxMessageSize > 0) {
      // Runs from the last attribute to the first because a removal shifts those behind it: with
      // matches at 2 and 4, taking out 4 leaves 2 where it was.
      for (guint a = gst_sdp_media_attributes_len(media); a-- > 0;)
        if (g_strcmp0(gst_sdp_media_get_attribute(media, a)->key, "max-message-size") == 0)
          gst_sdp_media_remove_attribute(media, a);
      gst_sdp_media_add_attribute(media, "max-message-size", std::to_string(advertiseMaxMessageSize).c_str());
    }
    if (advertisePieces) gst_sdp_media_add_attribute(media, "x-corvane-pieces", "");
  }
  g_signal_emit_by_name(webrtc_, "set-local-description", description, nullptr);
  gchar* text = gst_sdp_message_as_text(description->sdp);
  if (onDescription) onDescription(offer ? "offer" : "answer", text ? text : "");
  g_free(text);
  gst_webrtc_session_description_free(description);
}

void PlainPeer::onIceCandidate(guint mline, const gchar* candidate) {
  if (onCandidate && candidate) onCandidate(int(mline), candidate);
}

void PlainPeer::onDataChannel(GstWebRTCDataChannel* channel) {
  // The handlers are connected before the channel is listed, so a channel found by openChannel
  // already delivers its messages.
  g_signal_connect(channel, "on-message-data", G_CALLBACK(messageData), this);
  g_signal_connect(channel, "on-message-string", G_CALLBACK(messageString), this);
  std::lock_guard<std::mutex> lock(mutex_);
  channels_.push_back(GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel)));
  changed_.notify_all();
}

void PlainPeer::onData(GstWebRTCDataChannel* channel, const uint8_t* data, size_t size, bool text) {
  Message m{labelOf(channel), std::vector<uint8_t>(data, data + size), text};
  // The hook runs without the lock, so it may call messages() or send(); the message it is given
  // is not yet counted by messageCount().
  if (onMessage) onMessage(m);
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(std::move(m));
  changed_.notify_all();
}

void PlainPeer::onPadAdded(GstPad* pad) {
  // webrtcbin has sink pads for media to be sent as well; only source pads carry received media.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  // TRUE exposes the decoder's unlinked input as the bin's "sink" pad, and sync=false lets frames
  // be counted as fast as they are decoded.
  GstElement* bin =
      gst_parse_bin_from_description((decoderFor(pad) + " ! appsink name=frames emit-signals=true sync=false").c_str(),
                                     TRUE, nullptr);
  if (!bin) return;
  gst_bin_add(GST_BIN(pipeline_), bin);
  // A bin added to a running pipeline does not follow its state by itself; it is started before
  // the link, so that data does not meet a stopped decoder.
  gst_element_sync_state_with_parent(bin);
  GstPad* sink = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, sink);
  gst_object_unref(sink);
  GstElement* appsink = gst_bin_get_by_name(GST_BIN(bin), "frames");
  g_signal_connect(appsink, "new-sample", G_CALLBACK(sample), this);
  gst_object_unref(appsink);
}

GstWebRTCDataChannel* PlainPeer::openChannel(const std::string& labelPrefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Takes the earliest listed match. "DataChannel_" does not match "DataChannelDE_1", because the
  // underscore belongs to the prefix. The counted reference lets callers send after the lock is
  // released, and they must release it.
  for (auto* c : channels_)
    if (labelOf(c).rfind(labelPrefix, 0) == 0 && isOpen(c)) return GST_WEBRTC_DATA_CHANNEL(g_object_ref(c));
  return nullptr;
}

bool PlainPeer::send(const std::string& labelPrefix, const std::vector<uint8_t>& bytes, std::string* error) {
  GstWebRTCDataChannel* channel = openChannel(labelPrefix);
  if (!channel) {
    if (error) *error = "no open channel " + labelPrefix;
    return false;
  }
  GError* e = nullptr;
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  const gboolean sent = gst_webrtc_data_channel_send_data_full(channel, data, &e);
  g_bytes_unref(data);
  g_object_unref(channel);
  // A successful send clears the text, so an error from an earlier call does not linger.
  if (error) *error = e ? e->message : "";
  if (e) g_error_free(e);
  return sent == TRUE;
}

bool PlainPeer::sendText(const std::string& labelPrefix, const std::string& text) {
  GstWebRTCDataChannel* channel = openChannel(labelPrefix);
  if (!channel) return false;
  const gboolean sent = gst_webrtc_data_channel_send_string_full(channel, text.c_str(), nullptr);
  g_object_unref(channel);
  return sent == TRUE;
}

bool PlainPeer::hasOpenChannel(const std::string& labelPrefix) {
  GstWebRTCDataChannel* channel = openChannel(labelPrefix);
  if (channel) g_object_unref(channel);
  return channel != nullptr;
}

bool PlainPeer::hasClosedChannel(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Closed channels stay in the list until the destructor, which is why they can still be found
  // here. The label must match in full, not as a prefix.
  for (auto* c : channels_) {
    if (labelOf(c) != label) continue;
    GstWebRTCDataChannelState state;
    g_object_get(c, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) return true;
  }
  return false;
}

bool PlainPeer::waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  // The condition is asked without the lock: it may ask this peer itself.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Checked before the deadline, so even a timeout of 0 asks the condition once.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits at most 20 ms at a time, because a channel's state or the frame count changes without
    // a notification, and one sent between the check and the wait is missed.
    changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  }
}

std::vector<PlainPeer::Message> PlainPeer::messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can walk it while further messages arrive.
  return messages_;
}

size_t PlainPeer::messageCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

}  // namespace corvane::test
