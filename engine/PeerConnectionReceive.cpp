// The receive path of a connection: the remote stream and its tracks announced from the remote
// description, decoders for the pads webrtcbin adds, decoded frames to the renderers.

#include "CodecThreads.h"
#include "DecoderSettings.h"
#include "PeerConnectionParts.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>

namespace corvane::engine {

namespace {

struct SampleBox {
  std::weak_ptr<PeerConnection> pc;
  int mline;
  static void destroy(gpointer p) { delete static_cast<SampleBox*>(p); }
};

GstFlowReturn onVideoSampleSignal(GstAppSink* sink, gpointer data) {
  auto* box = static_cast<SampleBox*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  if (auto pc = box->pc.lock()) pc->onVideoSample(sample, box->mline);
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

}  // namespace

void PeerConnection::announceRemoteStream(const std::string& sdp) {
  GstSDPMessage* msg = parseSdp(sdp);
  if (!msg) return;
  bool announce = false;
  std::shared_ptr<Stream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      gst_sdp_message_free(msg);
      return;
    }
    for (guint i = 0; i < gst_sdp_message_medias_len(msg); ++i) {
      const GstSDPMedia* media = gst_sdp_message_get_media(msg, i);
      std::string kind = gst_sdp_media_get_media(media) ? gst_sdp_media_get_media(media) : "";
      if (kind != "video" && kind != "audio") continue;
      // Port 0 rejects an m-line, unless it only rides on the bundle (webrtcbin offers every
      // m-line after the first so).
      if (gst_sdp_media_get_port(media) == 0 && !gst_sdp_media_get_attribute_val(media, "bundle-only")) continue;
      if (gst_sdp_media_get_attribute_val(media, "recvonly") || gst_sdp_media_get_attribute_val(media, "inactive"))
        continue;
      if (!announcedMlines_.insert(int(i)).second) continue;
      // Media may have arrived first: its track is then already there.
      auto track = remoteTrackLocked(int(i), kind == "video" ? Track::Kind::Video : Track::Kind::Audio);
      if (!remoteStream_) {
        remoteStream_ = std::make_shared<Stream>("remote");
        Registry::instance().add(remoteStream_);
        announce = true;
      }
      std::lock_guard<std::mutex> sl(remoteStream_->mutex);
      remoteStream_->tracks.push_back(track);
    }
    stream = remoteStream_;
  }
  gst_sdp_message_free(msg);
  if (!announce) return;
  GateScope scope(gate);
  if (scope && observer_ && observer_->add_stream) observer_->add_stream(observer_->arg, stream->handle());
}

std::shared_ptr<Track> PeerConnection::remoteTrackLocked(int mline, Track::Kind kind) {
  auto& track = remoteTracks_[mline];
  if (!track || track->kind != kind) {
    track = std::make_shared<Track>(kind, true, kind == Track::Kind::Video ? "remote-video" : "remote-audio");
    track->mline = mline;
    if (kind == Track::Kind::Video)
      track->askPicture = [weak = weak_from_this()] {
        if (auto pc = weak.lock()) pc->requestRemoteKeyFrames();
      };
    Registry::instance().add(track);
  }
  return track;
}

std::shared_ptr<Track> PeerConnection::receivingTrackLocked(int mline, Track::Kind kind) {
  // The pad's transceiver may not know its m-line yet (it reads 0): then the first announced
  // track of the kind that nothing receives yet.
  std::shared_ptr<Track> track;
  auto it = remoteTracks_.find(mline);
  if (it != remoteTracks_.end() && it->second->kind == kind && !receiving_.count(it->second.get())) track = it->second;
  for (auto& [m, t] : remoteTracks_)
    if (!track && t->kind == kind && !receiving_.count(t.get())) track = t;
  if (!track) {
    int free = mline;
    while (remoteTracks_.count(free)) free = free >= 0 ? -1 : free - 1;
    track = remoteTrackLocked(free, kind);
  }
  receiving_.insert(track.get());
  return track;
}

void PeerConnection::onPadAdded(GstPad* pad) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  std::string media = gst_structure_get_string(s, "media") ? gst_structure_get_string(s, "media") : "";
  std::string codec = gst_structure_get_string(s, "encoding-name") ? gst_structure_get_string(s, "encoding-name") : "";
  std::transform(codec.begin(), codec.end(), codec.begin(), ::toupper);
  gst_caps_unref(caps);
  int mline = -1;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  if (transceiver) {
    guint m = 0;
    g_object_get(transceiver, "mlineindex", &m, nullptr);
    mline = int(m);
    gst_object_unref(transceiver);
  }
  std::string desc;
  bool video = false, audio = false;
  if (media == "video" && (codec == "VP8" || codec == "VP9" || codec == "H264")) {
    video = true;
    desc = videoReceiveDescription(codec, decoderThreads(0, 0, availableCores()));
  } else if (media == "audio" && codec == "OPUS") {
    // To the sound server whenever a module of this process could play out; whether the path
    // is heard follows the playout switch and the track's state (AudioPaths).
    audio = true;
    const bool play = AudioPaths::instance().canPlay();
    desc = std::string("queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! volume name=avol mute=true ! ") +
           (play ? "pulsesink sync=true buffer-time=100000 latency-time=10000" : "fakesink sync=false");
  } else {
    desc = "fakesink sync=false";
  }
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(desc.c_str(), TRUE, &error);
  if (!bin) {
    log(Level::Error, "[PeerConnection] receiver: %s", error ? error->message : "?");
    if (error) g_error_free(error);
    return;
  }
  if (error) g_error_free(error);
  if (video) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "vsink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onVideoSampleSignal;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new SampleBox{weak_from_this(), mline},
                               SampleBox::destroy);
    gst_object_unref(sink);
    followPictureSize(bin);
  }
  std::shared_ptr<Track> audioTrack;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      gst_object_unref(bin);
      return;
    }
    gst_bin_add(GST_BIN(pipeline_), bin);
    if (audio) audioTrack = receivingTrackLocked(mline, Track::Kind::Audio);
  }
  if (audio) {
    GstElement* volume = gst_bin_get_by_name(GST_BIN(bin), "avol");
    AudioPaths::instance().addReceiver(audioTrack, volume);
    gst_object_unref(volume);
  }
  gst_element_sync_state_with_parent(bin);
  GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
  const bool linked = gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
  if (!linked) log(Level::Error, "[PeerConnection] receiver link failed");
  // Frames that came before the decoder was linked are gone, the key frame among them: the
  // sender is asked for a new one now, not once the depayloader misses it and the request
  // waits for the next regular RTCP report.
  if (linked && video) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      videoReceivers_.push_back(GST_PAD(gst_object_ref(sinkPad)));
    }
    requestRemoteKeyFrames();
  }
  gst_object_unref(sinkPad);
}

void PeerConnection::requestRemoteKeyFrames() {
  std::vector<GstPad*> pads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    for (GstPad* p : videoReceivers_) pads.push_back(GST_PAD(gst_object_ref(p)));
  }
  // Upstream from the decoder's input: the RTP session turns it into a PLI to the sender.
  for (GstPad* p : pads) {
    gst_pad_push_event(p, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(p);
  }
}

void PeerConnection::onVideoSample(GstSample* sample, int mline) {
  GateScope scope(gate);
  if (!scope) return;
  framesReceived++;
  if (GstCaps* caps = gst_sample_get_caps(sample)) {
    int w = 0, h = 0;
    pictureSize(caps, w, h);
    receivedWidth = w;
    receivedHeight = h;
  }
  std::shared_ptr<Track> track;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = remoteTracks_.find(mline);
    if (it != remoteTracks_.end()) track = it->second;
    else
      for (auto& [m, t] : remoteTracks_)
        if (t->kind == Track::Kind::Video) track = t;
  }
  if (track) track->render(sample);
}

}  // namespace corvane::engine
