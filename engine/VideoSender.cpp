// The video sender of a connection: frames of a local track encoded for one peer.

#include "PeerConnectionParts.h"
#include "CodecThreads.h"
#include "EncoderSettings.h"
#include "VideoSource.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>

namespace corvane::engine {

VideoSender::~VideoSender() {
  if (lastCaps_) gst_caps_unref(lastCaps_);
  if (webrtcPad) gst_object_unref(webrtcPad);
  if (appsrc_) gst_object_unref(appsrc_);
  if (encoder_) gst_object_unref(encoder_);
}

void VideoSender::attach(GstElement* branch, GstElement* source, GstElement* enc, const std::string& codecName,
                         int pt) {
  std::lock_guard<std::mutex> lock(mutex_);
  bin_ = branch;
  appsrc_ = source;
  encoder_ = enc;
  codec_ = codecName;
  payload_ = pt;
  running = true;
}

std::string VideoSender::codecName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return codec_;
}

void VideoSender::pushFrame(GstSample* sample) {
  if (!running || !track->enabled) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running || !appsrc_) return;
  const int fps = maxFps;
  const gint64 now = g_get_monotonic_time();
  if (fps > 0 && lastFrameUs_ && now - lastFrameUs_ < 900000 / fps) return;
  lastFrameUs_ = now;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* in = gst_sample_get_buffer(sample);
  if (!caps || !in) return;
  if (!lastCaps_ || !gst_caps_is_equal(caps, lastCaps_)) {
    GstCaps* c = gst_caps_copy(caps);
    gst_caps_set_simple(c, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);  // variable rate
    gst_app_src_set_caps(GST_APP_SRC(appsrc_), c);
    gst_caps_unref(c);
    if (lastCaps_) gst_caps_unref(lastCaps_);
    lastCaps_ = gst_caps_ref(caps);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    int w = 0, h = 0;
    gst_structure_get_int(s, "width", &w);
    gst_structure_get_int(s, "height", &h);
    width = w;
    height = h;
  }
  GstBuffer* out = gst_buffer_copy(in);  // a reference to the capture's pixels, never a copy
  GST_BUFFER_PTS(out) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(out) = GST_CLOCK_TIME_NONE;
  if (gst_app_src_push_buffer(GST_APP_SRC(appsrc_), out) == GST_FLOW_OK) framesSent++;
}

void VideoSender::applyBitrate() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!encoder_) return;
  int bps = targetBitrate;
  if (bps <= 0) return;
  if (codec_ == "H264") g_object_set(encoder_, "bitrate", guint(std::max(1, bps / 1000)), nullptr);
  else g_object_set(encoder_, "target-bitrate", bps, nullptr);
}

void PeerConnection::startSenders(const std::string& remoteSdp) {
  std::vector<std::shared_ptr<VideoSender>> senders;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || sendersStarted_) return;
    sendersStarted_ = true;
    senders = senders_;
  }
  if (senders.empty()) return;
  GstSDPMessage* msg = parseSdp(remoteSdp);
  if (!msg) return;
  for (auto& s : senders) {
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(s->webrtcPad, "transceiver", &transceiver, nullptr);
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
  const int bps = std::max(50000, sender->targetBitrate.load());
  // The capture has usually delivered frames by now; its size decides the encoder's threads.
  int width = 0, height = 0;
  if (sender->track && sender->track->source) {
    width = sender->track->source->frameWidth;
    height = sender->track->source->frameHeight;
  }
  const int threads = encoderThreads(width, height, availableCores());
  const std::string enc = encoderDescription(codec, bps, threads);
  const std::string pay = payloaderDescription(codec);
  std::string desc = "appsrc name=src is-live=true format=time do-timestamp=true max-buffers=2 leaky-type=downstream ! "
                     "queue max-size-buffers=2 max-size-bytes=0 max-size-time=0 leaky=downstream ! videoconvert ! "
                     "video/x-raw,format=I420 ! " + enc + " ! " + pay + " pt=" + std::to_string(payload) +
                     " ! capsfilter caps=\"application/x-rtp,media=video,encoding-name=" + codec +
                     ",payload=" + std::to_string(payload) + ",clock-rate=90000\"";
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(desc.c_str(), TRUE, &error);
  if (!bin) {
    log(Level::Error, "[PeerConnection] sender: %s", error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  if (error) g_error_free(error);
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
  gst_element_sync_state_with_parent(bin);
  sender->attach(bin, gst_bin_get_by_name(GST_BIN(bin), "src"), gst_bin_get_by_name(GST_BIN(bin), "enc"), codec,
                 payload);
  log(Level::Info, "[PeerConnection] sending video as %s (payload %d) at %d bit/s, %d encoder thread(s)", codec.c_str(),
      payload, bps, threads);
  return true;
}

}  // namespace corvane::engine
