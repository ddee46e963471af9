// The video sender of a connection: the encoded frames of a local track, payloaded for one peer.

#include "PeerConnectionParts.h"
#include "EncoderSettings.h"
#include "VideoSource.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <algorithm>

namespace corvane::engine {

namespace {

// Encoded frames a branch may hold before it drops them and starts again at a key frame.
constexpr guint64 kMaxQueuedFrames = 30;

// Destroy notification for the pad probe's data: it frees the boxed weak pointer, not the sender
// it refers to.
void deleteWeakSender(gpointer data) { delete static_cast<std::weak_ptr<VideoSender>*>(data); }

}  // namespace

VideoSender::~VideoSender() {
  // leave takes the raw address because weak pointers to this sender no longer lock here; the
  // encoder removes expired branches along with the one named.
  if (encoder_) encoder_->leave(this);
  if (lastCaps_) gst_caps_unref(lastCaps_);
  if (webrtcPad) gst_object_unref(webrtcPad);
  if (appsrc_) gst_object_unref(appsrc_);
}

void VideoSender::feedFrom(const std::shared_ptr<VideoSource>& source) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Null is allowed: rejoin then leaves the current encoder and joins none. The lock ends first
    // because rejoin takes it too.
    feeding_ = source;
  }
  rejoin();
}

void VideoSender::attach(GstElement* branch, GstElement* source, const std::string& codecName, int pt) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bin_ = branch;
    appsrc_ = source;
    codec_ = codecName;
    payload_ = pt;
    // Until this is set rejoin returns early, so a source given before the branch exists is only
    // remembered and joined at the end of attach.
    running = true;
  }
  // A key-frame request of the far side (webrtcbin turns a PLI or FIR into this event) goes to
  // the shared encoder.
  if (GstPad* pad = source ? gst_element_get_static_pad(source, "src") : nullptr) {
    // The probe's box holds the sender weakly, so the pad does not keep it alive.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &VideoSender::onUpstreamEvent,
                      new std::weak_ptr<VideoSender>(shared_from_this()), deleteWeakSender);
    gst_object_unref(pad);
  }
  rejoin();
}

GstPadProbeReturn VideoSender::onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || !gst_video_event_is_force_key_unit(event)) return GST_PAD_PROBE_OK;
  auto self = static_cast<std::weak_ptr<VideoSender>*>(data)->lock();
  if (auto encoder = self ? self->encoder() : nullptr) encoder->requestKeyFrame();
  return GST_PAD_PROBE_DROP;  // answered here: the appsrc has nothing to do with it
}

// Moves the sender to the encoder matching its present source, codec and limits. joinMutex_ keeps
// whole moves, and detach, from overlapping. mutex_ is released around leave and join: stopping an
// encoder waits for its streaming thread, which may be in pushEncoded waiting for mutex_.
void VideoSender::rejoin() {
  std::lock_guard<std::mutex> serial(joinMutex_);
  std::shared_ptr<SharedEncoder> old;
  std::shared_ptr<VideoSource> source;
  EncoderQuality quality;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running || codec_.empty()) return;
    quality = {codec_, minBitrate.load(), maxBitrate.load(), maxFps.load()};
    source = feeding_.lock();
    // A changed limit, such as maxBitrate going from 2000000 to 1000000, makes another quality and
    // so another encoder. After a failed join encoder_ is null, so the next call tries again.
    if (encoder_ && quality == joined_ && sameSource(joinedSource_, feeding_)) return;
    old = std::move(encoder_);
    // Set before joining, since the new encoder may deliver frames before encoder_ is stored, and
    // its delta frames do not continue the old stream.
    waitingKey_ = true;
  }
  if (old) old->leave(this);
  std::shared_ptr<SharedEncoder> joined;
  if (source) joined = SharedEncoder::join(source, quality, shared_from_this());
  if (!joined && source) log(Level::Error, "[VideoSender] no %s encoder", quality.codec.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  encoder_ = joined;
  joined_ = quality;
  joinedSource_ = source;
}

void VideoSender::detach() {
  // Waits for a move in progress; a rejoin that comes later sees running false and does nothing.
  std::lock_guard<std::mutex> serial(joinMutex_);
  running = false;
  std::shared_ptr<SharedEncoder> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(encoder_);
  }
  if (old) old->leave(this);
}

std::shared_ptr<SharedEncoder> VideoSender::encoder() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The counted reference keeps the encoder alive while the caller uses it outside the lock.
  return encoder_;
}

std::string VideoSender::codecName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return codec_;
}

void VideoSender::pushEncoded(GstSample* sample, bool keyFrame) {
  if (!running) return;
  std::shared_ptr<SharedEncoder> askKey;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* in = gst_sample_get_buffer(sample);
    if (!running || !appsrc_ || !caps || !in) return;
    if (!track->enabled) {
      waitingKey_ = true;  // the picture goes on from a key frame once the track is enabled again
      return;
    }
    // Frames that depend on one this branch did not send cannot be decoded: wait for a key
    // frame, and drop rather than let a stalled connection hold frames without end.
    if ((waitingKey_ && !keyFrame) || gst_app_src_get_current_level_buffers(GST_APP_SRC(appsrc_)) >= kMaxQueuedFrames) {
      // With 30 frames queued the next is dropped, even a key frame, and later delta frames too,
      // until a key frame finds room.
      waitingKey_ = true;
      // Asked on every dropped frame; the encoder merges requests while one is pending and repeats
      // it after a second.
      askKey = encoder_;
    } else {
      waitingKey_ = false;
      // Caps are set on the appsrc only when they change, which is also when the picture size is
      // read again.
      if (!lastCaps_ || !gst_caps_is_equal(caps, lastCaps_)) {
        gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
        if (lastCaps_) gst_caps_unref(lastCaps_);
        lastCaps_ = gst_caps_ref(caps);
        int w = 0, h = 0;
        pictureSize(caps, w, h);
        width = w;
        height = h;
      }
      GstBuffer* out = gst_buffer_copy(in);  // the encoded bytes are shared, never copied
      // The encoder's times belong to another pipeline; cleared, they let this appsrc stamp the
      // frame on arrival. The input buffer goes to other branches too, so only the copy is
      // altered.
      GST_BUFFER_PTS(out) = GST_CLOCK_TIME_NONE;
      GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;
      GST_BUFFER_DURATION(out) = GST_CLOCK_TIME_NONE;
      // The push takes ownership of out whatever it returns; only accepted frames are counted.
      if (gst_app_src_push_buffer(GST_APP_SRC(appsrc_), out) == GST_FLOW_OK) {
        framesSent++;
        if (keyFrame) keyFramesSent++;
      }
    }
  }
  // Done after unlocking, as the request reaches into the source and the encoder's pipeline.
  if (askKey) askKey->requestKeyFrame();
}

void VideoSender::applyBitrate() {
  // The bit-rate range is part of the quality, so a new range may mean another encoder; with the
  // range unchanged, only the shared rate is worked out again.
  rejoin();
  if (auto e = encoder()) e->updateBitrate();
}

void PeerConnection::startSenders(const std::string& remoteSdp) {
  std::vector<std::shared_ptr<VideoSender>> senders;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || sendersStarted_) return;
    sendersStarted_ = true;
    // Copied so that the loop runs unlocked: buildSender takes mutex_ itself.
    senders = senders_;
  }
  if (senders.empty()) return;
  GstSDPMessage* msg = parseSdp(remoteSdp);
  if (!msg) return;
  for (auto& s : senders) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(s->webrtcPad, "transceiver", &transceiver, nullptr);
    // Stays at the maximum when the pad has no transceiver, and the range check below then skips
    // this sender.
    guint mline = G_MAXUINT;
    if (transceiver) {
      g_object_get(transceiver, "mlineindex", &mline, nullptr);
      gst_object_unref(transceiver);
    }
    if (mline >= gst_sdp_message_medias_len(msg)) {
      log(Level::Warning, "[PeerConnection] video sender has no negotiated section");
      continue;
    }
    const GstSDPMedia* media = gst_sdp_message_get_media(msg, mline);
    std::string codec;
    int payload = 0;
    // Port 0 marks a rejected section. Otherwise the remote's first supported format sets both
    // codec and payload number, so its "102 H264/90000" gives H264 sent as 102.
    if (gst_sdp_media_get_port(media) == 0 || !firstSupportedCodec(media, codec, payload)) {
      log(Level::Warning, "[PeerConnection] no video codec in common");
      continue;
    }
    if (!buildSender(s, codec, payload)) log(Level::Error, "[PeerConnection] %s sender does not start", codec.c_str());
  }
  gst_sdp_message_free(msg);
  startAdapter();
}

bool PeerConnection::buildSender(const std::shared_ptr<VideoSender>& sender, const std::string& codec, int payload) {
  // The connection's branch: encoded frames of the shared encoder, payloaded for this peer. The
  // appsrc stamps each frame as it arrives, on this connection's clock.
  const std::string pay = payloaderDescription(codec);
  std::string desc = "appsrc name=src is-live=true format=time do-timestamp=true ! " + pay + " pt=" +
                     std::to_string(payload) + " ! capsfilter caps=\"application/x-rtp,media=video,encoding-name=" +
                     codec + ",payload=" + std::to_string(payload) + ",clock-rate=90000\"";
  GError* error = nullptr;
  // TRUE exposes unlinked pads as ghost pads; the capsfilter's output becomes the bin's "src" pad
  // linked below.
  GstElement* bin = gst_parse_bin_from_description(desc.c_str(), TRUE, &error);
  if (!bin) {
    log(Level::Error, "[PeerConnection] sender: %s", error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  // A bin can be returned together with a recoverable error, which still has to be freed.
  if (error) g_error_free(error);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the same lock as the add, so no branch enters the pipeline once closed_ is set.
    if (closed_) {
      gst_object_unref(bin);
      return false;
    }
    gst_bin_add(GST_BIN(pipeline_), bin);
  }
  GstPad* src = gst_element_get_static_pad(bin, "src");
  GstPadLinkReturn link = gst_pad_link(src, sender->webrtcPad);
  gst_object_unref(src);
  if (link != GST_PAD_LINK_OK) {
    log(Level::Error, "[PeerConnection] sender link failed (%d)", int(link));
    return false;
  }
  // An added bin does not take on its parent's state by itself; this comes after linking so that
  // data finds the pad connected.
  gst_element_sync_state_with_parent(bin);
  // The sender keeps the counted appsrc reference and releases it in its destructor. Attaching
  // comes last because it joins the encoder, after which frames can arrive.
  sender->attach(bin, gst_bin_get_by_name(GST_BIN(bin), "src"), codec, payload);
  const auto encoder = sender->encoder();
  log(Level::Info, "[PeerConnection] sending video as %s (payload %d) at %d bit/s, %d encoder thread(s), %zu connection(s) on the encoder",
      codec.c_str(), payload, sender->targetBitrate.load(), encoder ? encoder->threads() : 0,
      encoder ? encoder->branchCount() : size_t(0));
  return true;
}

}  // namespace corvane::engine
