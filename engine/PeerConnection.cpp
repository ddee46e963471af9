#include "PeerConnection.h"

#include "VideoSource.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace corvane::engine {

// ---------------------------------------------------------------- ICE addresses

namespace {
std::mutex g_iceMutex;
std::optional<std::string> g_iceOption;

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

const char* kCodecPreferences =
    "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,"
    "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-nack=(boolean)true,rtcp-fb-ccm-fir=(boolean)true;"
    "application/x-rtp,media=video,encoding-name=VP9,payload=98,clock-rate=90000,"
    "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-nack=(boolean)true,rtcp-fb-ccm-fir=(boolean)true;"
    "application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000,"
    "packetization-mode=(string)1,"
    "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-nack=(boolean)true,rtcp-fb-ccm-fir=(boolean)true";

GstSDPMessage* parseSdp(const std::string& text) {
  GstSDPMessage* msg = nullptr;
  if (gst_sdp_message_new_from_text(text.c_str(), &msg) != GST_SDP_OK) {
    if (msg) gst_sdp_message_free(msg);
    return nullptr;
  }
  return msg;
}

// Payload and codec of the first format of a video section that this library encodes.
bool firstSupportedCodec(const GstSDPMedia* media, std::string& codec, int& payload) {
  for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
    const int pt = std::atoi(gst_sdp_media_get_format(media, i));
    const std::string prefix = std::to_string(pt) + " ";
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
      const GstSDPAttribute* attr = gst_sdp_media_get_attribute(media, a);
      if (g_strcmp0(attr->key, "rtpmap") || !attr->value) continue;
      std::string value = attr->value;
      if (value.rfind(prefix, 0) != 0) continue;
      std::string name = value.substr(prefix.size());
      name = name.substr(0, name.find('/'));
      std::transform(name.begin(), name.end(), name.begin(), ::toupper);
      if (name == "VP8" || name == "VP9" || name == "H264") {
        codec = name;
        payload = pt;
        return true;
      }
    }
  }
  return false;
}

struct PromiseData {
  std::weak_ptr<PeerConnection> pc;
  SDPCallback* sdp = nullptr;
  StatsCallback* stats = nullptr;
  bool flag = false;  // offer / local
  std::string type;
  static void destroy(gpointer p) { delete static_cast<PromiseData*>(p); }
};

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

// ---- GLib trampolines (user data: WeakBox<PeerConnection>)
using Box = WeakBox<PeerConnection>;

void onIceCandidateSignal(GstElement*, guint mline, gchar* candidate, gpointer data) {
  if (auto pc = Box::lock(data)) pc->onIceCandidate(mline, candidate);
}
void onStateSignal(GObject* element, GParamSpec*, gpointer data) {
  if (auto pc = Box::lock(data)) pc->onStateChanged(GST_ELEMENT(element));
}
void onGatheringSignal(GObject* element, GParamSpec*, gpointer data) {
  if (auto pc = Box::lock(data)) pc->onGatheringChanged(GST_ELEMENT(element));
}
void onDataChannelSignal(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  if (auto pc = Box::lock(data)) pc->onDataChannel(channel);
}
void onPadAddedSignal(GstElement*, GstPad* pad, gpointer data) {
  if (auto pc = Box::lock(data)) pc->onPadAdded(pad);
}
void onNegotiationNeeded(GstElement*, gpointer) {
  // Offers are made when the caller asks (rtc_create_offer); nothing happens on its own.
}

GstBusSyncReply onBus(GstBus*, GstMessage* message, gpointer data) {
  if (auto pc = Box::lock(data)) pc->onBusMessage(message);
  return GST_BUS_DROP;
}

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

void setIceAddressOption(const std::string& value) {
  std::lock_guard<std::mutex> lock(g_iceMutex);
  if (value.empty()) g_iceOption.reset();
  else g_iceOption = value;
}

std::vector<std::string> iceAddresses() {
  std::lock_guard<std::mutex> lock(g_iceMutex);
  if (g_iceOption) return splitList(*g_iceOption);
  const char* env = std::getenv("CORVANE_ICE_ADDRESSES");
  return env ? splitList(env) : std::vector<std::string>{};
}

// ---------------------------------------------------------------- video sender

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
  GstBuffer* out = gst_buffer_copy(in);  // shares the pixels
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

// ---------------------------------------------------------------- peer connection

namespace {
// A counted reference to the webrtcbin of an open connection (none once it is closed).
struct ElementRef {
  GstElement* element = nullptr;
  ElementRef() = default;
  explicit ElementRef(GstElement* e) : element(e) {}
  ElementRef(const ElementRef&) = delete;
  ElementRef& operator=(const ElementRef&) = delete;
  ~ElementRef() {
    if (element) gst_object_unref(element);
  }
  explicit operator bool() const { return element != nullptr; }
};
}  // namespace

GstElement* PeerConnection::openElement() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_ || !webrtc_ ? nullptr : GST_ELEMENT(gst_object_ref(webrtc_));
}

PeerConnection::PeerConnection(std::shared_ptr<Factory> factory, PeerConnectionCallback* observer)
    : factory_(std::move(factory)), observer_(observer) {}

PeerConnection::~PeerConnection() {
  adapter_.stop();
  teardown();
}

bool PeerConnection::start(const std::vector<IceServer>& servers) {
  auto self = shared_from_this();
  pipeline_ = gst_pipeline_new(nullptr);
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline_ || !webrtc_) {
    log(Level::Error, "[PeerConnection] webrtcbin is not available");
    if (webrtc_) gst_object_unref(webrtc_);
    webrtc_ = nullptr;
    return false;
  }
  gst_object_ref(webrtc_);
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 50, nullptr);

  bool stunSet = false;
  for (const auto& server : servers) {
    std::string url = server.url;
    auto colon = url.find(':');
    if (colon == std::string::npos) continue;
    std::string scheme = lower(url.substr(0, colon));
    std::string rest = url.substr(colon + 1);
    if (rest.rfind("//", 0) == 0) rest = rest.substr(2);
    if (scheme == "stun" && !stunSet) {
      g_object_set(webrtc_, "stun-server", ("stun://" + rest).c_str(), nullptr);
      stunSet = true;
    } else if (scheme == "turn" || scheme == "turns") {
      gchar* user = g_uri_escape_string(server.username.c_str(), nullptr, FALSE);
      gchar* pass = g_uri_escape_string(server.password.c_str(), nullptr, FALSE);
      std::string turn = scheme + "://" + user + ":" + pass + "@" + rest;
      g_free(user);
      g_free(pass);
      gboolean ok = FALSE;
      g_signal_emit_by_name(webrtc_, "add-turn-server", turn.c_str(), &ok);
      if (!ok) log(Level::Warning, "[PeerConnection] TURN server refused: %s", url.c_str());
    }
  }

  GObject* ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (ice) {
    GObject* agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
      g_object_set(agent, "upnp", FALSE, nullptr);
    // Keepalives that need an answer: a far side that is gone turns the connection to failed
    // instead of leaving it connected for ever.
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "keepalive-conncheck"))
      g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
    if (agent) g_object_unref(agent);
    auto addresses = iceAddresses();
    if (!addresses.empty()) {
      for (const auto& a : addresses) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", a.c_str(), &ok);
        if (!ok) log(Level::Warning, "[PeerConnection] ICE address refused: %s", a.c_str());
      }
      g_object_set(ice, "ice-tcp", FALSE, nullptr);
    }
    g_object_unref(ice);
  }

  auto connect = [&](const char* signal, GCallback cb) {
    g_signal_connect_data(webrtc_, signal, cb, Box::make(self), Box::destroy, GConnectFlags(0));
  };
  connect("on-ice-candidate", G_CALLBACK(onIceCandidateSignal));
  connect("notify::ice-connection-state", G_CALLBACK(onStateSignal));
  connect("notify::connection-state", G_CALLBACK(onStateSignal));
  connect("notify::ice-gathering-state", G_CALLBACK(onGatheringSignal));
  connect("on-data-channel", G_CALLBACK(onDataChannelSignal));
  connect("pad-added", G_CALLBACK(onPadAddedSignal));
  g_signal_connect(webrtc_, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), nullptr);

  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  gst_bus_set_sync_handler(bus, onBus, Box::make(self), [](gpointer p) { Box::destroy(p); });
  gst_object_unref(bus);

  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    log(Level::Error, "[PeerConnection] pipeline does not start");
    return false;
  }
  return true;
}

void PeerConnection::onBusMessage(GstMessage* message) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    if (isError) gst_message_parse_error(message, &error, &debug);
    else gst_message_parse_warning(message, &error, &debug);
    log(isError ? Level::Error : Level::Warning, "[PeerConnection] %s: %s (%s)", GST_OBJECT_NAME(message->src),
        error ? error->message : "?", debug ? debug : "");
    if (error) g_error_free(error);
    g_free(debug);
  }
}

std::shared_ptr<DataChannel> PeerConnection::createDataChannel(const std::string& label, DCCallback* cb,
                                                               bool ordered, int priority) {
  auto channel = std::make_shared<DataChannel>(weak_from_this(), label, ordered, std::clamp(priority, 0, 3), false);
  Registry::instance().add(channel);
  channel->observe(cb);
  bool now;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      Registry::instance().remove(channel->handle());
      return nullptr;
    }
    channels_.push_back(channel);
    now = channelsRealized_;
  }
  if (now) realizeChannels();
  return channel;
}

void PeerConnection::realizeChannels() {
  std::vector<std::shared_ptr<DataChannel>> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    channelsRealized_ = true;
    for (auto& c : channels_)
      if (!c->remote && !c->isOpen() && c->bufferedAmount() == 0) pending.push_back(c);
  }
  ElementRef webrtc(openElement());
  if (!webrtc) return;
  for (auto& c : pending) {
    static const GstWebRTCPriorityType priorities[] = {GST_WEBRTC_PRIORITY_TYPE_VERY_LOW, GST_WEBRTC_PRIORITY_TYPE_LOW,
                                                        GST_WEBRTC_PRIORITY_TYPE_MEDIUM, GST_WEBRTC_PRIORITY_TYPE_HIGH};
    if (c->stateName() != "connecting") continue;
    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, c->ordered ? TRUE : FALSE,
                                              "priority", GST_TYPE_WEBRTC_PRIORITY_TYPE, priorities[c->priority],
                                              nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtc.element, "create-data-channel", c->label.c_str(), options, &channel);
    gst_structure_free(options);
    if (!channel) {
      log(Level::Error, "[PeerConnection] data channel %s not created", c->label.c_str());
      continue;
    }
    c->attach(channel);
    g_object_unref(channel);
  }
}

bool PeerConnection::addStream(const std::shared_ptr<Stream>& stream) {
  if (!stream) return true;
  std::vector<std::shared_ptr<Track>> tracks;
  {
    std::lock_guard<std::mutex> lock(stream->mutex);
    tracks = stream->tracks;
  }
  bool ok = true;
  for (auto& t : tracks) ok = addTrack(t) && ok;
  return ok;
}

bool PeerConnection::addTrack(const std::shared_ptr<Track>& track) {
  if (!track || track->remote) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  if (track->kind == Track::Kind::Video) {
    for (auto& s : senders_)
      if (s->track == track) return true;
    if (!track->source) return false;
    auto sender = std::make_shared<VideoSender>(track);
    sender->pc = weak_from_this();
    sender->targetBitrate = startBitrate_ > 0 ? startBitrate_ : (maxBitrate_ > 0 ? maxBitrate_ : 2000000);
    sender->minBitrate = minBitrate_;
    sender->maxBitrate = maxBitrate_;
    sender->webrtcPad = gst_element_request_pad_simple(webrtc_, "sink_%u");
    if (!sender->webrtcPad) return false;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sender->webrtcPad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
      GstCaps* prefs = gst_caps_from_string(kCodecPreferences);
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
                   prefs, nullptr);
      gst_caps_unref(prefs);
      gst_object_unref(transceiver);
    }
    Registry::instance().add(sender);
    senders_.push_back(sender);
    track->source->addSink(sender);
    return true;
  }
  // Audio: sent only when the track's module records (a sound server answered).
  auto module = track->audioModule;
  if (!module) return false;
  std::string device;
  {
    std::lock_guard<std::mutex> ml(module->mutex);
    if (!module->initialized) return false;
    device = module->device.empty() && module->loopback ? "@DEFAULT_MONITOR@" : module->device;
  }
  std::string desc = "pulsesrc name=asrc ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=2 ! "
                     "volume name=avol ! opusenc bitrate=64000 frame-size=20 ! rtpopuspay pt=111 ! "
                     "capsfilter caps=\"application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000\"";
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(desc.c_str(), TRUE, &error);
  if (!bin) {
    log(Level::Error, "[PeerConnection] audio sender: %s", error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  if (error) g_error_free(error);
  if (!device.empty()) {
    GstElement* src = gst_bin_get_by_name(GST_BIN(bin), "asrc");
    g_object_set(src, "device", device.c_str(), nullptr);
    gst_object_unref(src);
  }
  gst_bin_add(GST_BIN(pipeline_), bin);
  GstPad* src = gst_element_get_static_pad(bin, "src");
  GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
  bool linked = sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
  gst_object_unref(src);
  if (sink) gst_object_unref(sink);
  if (!linked || !gst_element_sync_state_with_parent(bin)) {
    log(Level::Error, "[PeerConnection] audio sender does not start");
    return false;
  }
  audioTracks_.push_back(track);
  return true;
}

std::shared_ptr<VideoSender> PeerConnection::senderFor(const std::shared_ptr<Track>& track) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& s : senders_)
    if (s->track == track) return s;
  return nullptr;
}

void PeerConnection::setBitrates(int start, int min, int max) {
  std::vector<std::shared_ptr<VideoSender>> senders;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (start > 0) startBitrate_ = start;
    if (min > 0) minBitrate_ = min;
    if (max > 0) maxBitrate_ = max;
    senders = senders_;
  }
  for (auto& s : senders) {
    if (min > 0) s->minBitrate = min;
    if (max > 0) s->maxBitrate = max;
    int target = s->targetBitrate;
    if (s->maxBitrate > 0 && target > s->maxBitrate) target = s->maxBitrate;
    if (s->minBitrate > 0 && target < s->minBitrate) target = s->minBitrate;
    s->targetBitrate = target;
    s->applyBitrate();
  }
}

bool PeerConnection::createOffer(SDPCallback* cb) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    offerer_ = true;
  }
  realizeChannels();
  return createDescription(true, cb);
}

bool PeerConnection::createAnswer(SDPCallback* cb) { return createDescription(false, cb); }

bool PeerConnection::createDescription(bool offer, SDPCallback* cb) {
  ElementRef webrtc(openElement());
  if (!webrtc) return false;
  auto* data = new PromiseData{weak_from_this(), cb, nullptr, offer, offer ? "offer" : "answer"};
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer d) {
        auto* pd = static_cast<PromiseData*>(d);
        if (auto pc = pd->pc.lock()) pc->onCreated(pd->flag, pd->sdp, p);
        gst_promise_unref(p);
      },
      data, PromiseData::destroy);
  g_signal_emit_by_name(webrtc.element, offer ? "create-offer" : "create-answer", nullptr, promise);
  return true;
}

void PeerConnection::onCreated(bool offer, SDPCallback* cb, GstPromise* promise) {
  const char* key = offer ? "offer" : "answer";
  GstWebRTCSessionDescription* description = nullptr;
  const GstStructure* reply = gst_promise_get_reply(promise);
  std::string error;
  if (!reply) {
    error = "no reply";
  } else if (gst_structure_has_field(reply, "error")) {
    GError* e = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &e, nullptr);
    error = e ? e->message : "error";
    if (e) g_error_free(e);
  } else {
    gst_structure_get(reply, key, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    if (!description) error = "no description";
  }
  GateScope scope(gate);
  if (!scope) {
    if (description) gst_webrtc_session_description_free(description);
    return;
  }
  if (!description) {
    log(Level::Error, "[PeerConnection] create %s: %s", key, error.c_str());
    if (cb && cb->create_sdp) cb->create_sdp(cb->arg, 0, error.c_str());
    return;
  }
  auto d = std::make_shared<Description>();
  d->type = key;
  d->madeByLibrary = true;
  gchar* text = gst_sdp_message_as_text(description->sdp);
  d->text = text ? text : "";
  g_free(text);
  gst_webrtc_session_description_free(description);
  const uint64_t h = Registry::instance().add(d);
  if (cb && cb->create_sdp) cb->create_sdp(cb->arg, h, nullptr);
  Registry::instance().remove(h);
}

bool PeerConnection::setDescription(const std::shared_ptr<Description>& description, bool local, SDPCallback* cb) {
  static const std::map<std::string, GstWebRTCSDPType> types = {{"offer", GST_WEBRTC_SDP_TYPE_OFFER},
                                                                {"pranswer", GST_WEBRTC_SDP_TYPE_PRANSWER},
                                                                {"answer", GST_WEBRTC_SDP_TYPE_ANSWER},
                                                                {"rollback", GST_WEBRTC_SDP_TYPE_ROLLBACK}};
  auto type = types.find(lower(description->type));
  GstSDPMessage* msg = parseSdp(description->text);
  if (type == types.end() || !msg) {
    if (msg) gst_sdp_message_free(msg);
    log(Level::Error, "[PeerConnection] description of type '%s' not understood", description->type.c_str());
    GateScope scope(gate);
    if (scope && cb && cb->set_sdp) cb->set_sdp(cb->arg, "invalid description");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      gst_sdp_message_free(msg);
      return false;
    }
    if (local) {
      localMids_.clear();
      for (guint i = 0; i < gst_sdp_message_medias_len(msg); ++i) {
        const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(msg, i), "mid");
        localMids_.push_back(mid ? mid : "");
      }
    } else if (type->second == GST_WEBRTC_SDP_TYPE_OFFER) {
      answerer_ = true;
    }
  }
  ElementRef webrtc(openElement());
  if (!webrtc) {
    gst_sdp_message_free(msg);
    return false;
  }
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type->second, msg);
  auto* data = new PromiseData{weak_from_this(), cb, nullptr, local, lower(description->type)};
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer d) {
        auto* pd = static_cast<PromiseData*>(d);
        const GstStructure* reply = gst_promise_get_reply(p);
        std::string error;
        if (reply && gst_structure_has_field(reply, "error")) {
          GError* e = nullptr;
          gst_structure_get(reply, "error", G_TYPE_ERROR, &e, nullptr);
          error = e ? e->message : "error";
          if (e) g_error_free(e);
        }
        if (auto pc = pd->pc.lock()) pc->onDescriptionSet(pd->flag, pd->type, pd->sdp, error.empty() ? nullptr : error.c_str());
        gst_promise_unref(p);
      },
      data, PromiseData::destroy);
  g_signal_emit_by_name(webrtc.element, local ? "set-local-description" : "set-remote-description", desc, promise);
  gst_webrtc_session_description_free(desc);
  return true;
}

std::string PeerConnection::descriptionText(bool local) {
  ElementRef webrtc(openElement());
  if (!webrtc) return {};
  GstWebRTCSessionDescription* desc = nullptr;
  g_object_get(webrtc.element, local ? "local-description" : "remote-description", &desc, nullptr);
  if (!desc) return {};
  gchar* text = gst_sdp_message_as_text(desc->sdp);
  std::string out = text ? text : "";
  g_free(text);
  gst_webrtc_session_description_free(desc);
  return out;
}

void PeerConnection::onDescriptionSet(bool local, const std::string& type, SDPCallback* cb, const char* error) {
  {
    GateScope scope(gate);
    if (!scope) return;
    if (error) log(Level::Error, "[PeerConnection] set %s %s: %s", local ? "local" : "remote", type.c_str(), error);
    if (cb && cb->set_sdp) cb->set_sdp(cb->arg, error);
  }
  if (error) return;
  auto self = shared_from_this();
  if (!local && type == "offer") {
    // Our own channels go out once the offer made the SCTP transport known.
    Worker::instance().post([self] { self->realizeChannels(); });
  }
  if (!local) {
    // The remote description names what the remote side sends; read it on the worker, where
    // the element's properties may be read without waiting on its own thread.
    Worker::instance().post([self] {
      std::string remote = self->descriptionText(false);
      self->announceRemoteStream(remote);
    });
  }
  // Once both descriptions are in place the senders know their codec.
  if ((local && type == "answer") || (!local && type == "answer")) {
    Worker::instance().post([self] { self->startSenders(self->descriptionText(false)); });
  }
}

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
      if ((kind != "video" && kind != "audio") || gst_sdp_media_get_port(media) == 0) continue;
      if (gst_sdp_media_get_attribute_val(media, "recvonly") || gst_sdp_media_get_attribute_val(media, "inactive"))
        continue;
      if (remoteTracks_.count(int(i))) continue;
      auto track = std::make_shared<Track>(kind == "video" ? Track::Kind::Video : Track::Kind::Audio, true,
                                           kind == "video" ? "remote-video" : "remote-audio");
      track->mline = int(i);
      Registry::instance().add(track);
      remoteTracks_[int(i)] = track;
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

bool PeerConnection::buildSender(const std::shared_ptr<VideoSender>& sender, const std::string& codec, int payload) {
  const int bps = std::max(50000, sender->targetBitrate.load());
  std::string enc, pay;
  if (codec == "VP8") {
    enc = "vp8enc name=enc deadline=1 cpu-used=8 threads=4 end-usage=cbr lag-in-frames=0 error-resilient=partitions "
          "dropframe-threshold=25 keyframe-max-dist=300 token-partitions=2 buffer-size=1000 buffer-initial-size=500 "
          "buffer-optimal-size=600 undershoot=95 max-quantizer=56 target-bitrate=" + std::to_string(bps);
    pay = "rtpvp8pay mtu=1200 picture-id-mode=15-bit";
  } else if (codec == "VP9") {
    enc = "vp9enc name=enc deadline=1 cpu-used=8 threads=4 row-mt=true end-usage=cbr lag-in-frames=0 "
          "error-resilient=default dropframe-threshold=25 keyframe-max-dist=300 buffer-size=1000 "
          "buffer-initial-size=500 buffer-optimal-size=600 undershoot=95 max-quantizer=56 target-bitrate=" +
          std::to_string(bps);
    pay = "rtpvp9pay mtu=1200 picture-id-mode=15-bit";
  } else {
    enc = "x264enc name=enc tune=zerolatency speed-preset=ultrafast key-int-max=300 bframes=0 bitrate=" +
          std::to_string(bps / 1000) + " ! video/x-h264,profile=constrained-baseline";
    pay = "rtph264pay mtu=1200 config-interval=-1 aggregate-mode=zero-latency";
  }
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
  log(Level::Info, "[PeerConnection] sending video as %s (payload %d) at %d bit/s", codec.c_str(), payload, bps);
  return true;
}

bool PeerConnection::addCandidate(const std::shared_ptr<Candidate>& candidate) {
  std::string text = candidate->text;
  if (text.rfind("a=", 0) == 0) text = text.substr(2);
  if (text.empty()) return true;  // end of candidates
  int mline = candidate->mline;
  if (mline < 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < localMids_.size(); ++i)
      if (localMids_[i] == candidate->mid) mline = int(i);
  }
  if (mline < 0) return false;
  ElementRef webrtc(openElement());
  if (!webrtc) return false;
  g_signal_emit_by_name(webrtc.element, "add-ice-candidate", guint(mline), text.c_str());
  return true;
}

void PeerConnection::onIceCandidate(guint mline, const gchar* text) {
  if (!text || !*text) return;
  auto candidate = std::make_shared<Candidate>();
  candidate->mline = int(mline);
  candidate->text = text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mline < localMids_.size()) candidate->mid = localMids_[mline];
    else candidate->mid = std::to_string(mline);
  }
  GateScope scope(gate);
  if (!scope || !observer_ || !observer_->generate_icecandidate) return;
  const uint64_t h = Registry::instance().add(candidate);
  observer_->generate_icecandidate(observer_->arg, h);
  Registry::instance().remove(h);
}

void PeerConnection::reportIceState(int state) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state == lastIceState_) return;
    lastIceState_ = state;
  }
  GateScope scope(gate);
  if (scope && observer_ && observer_->icestate_changed) observer_->icestate_changed(observer_->arg, state);
}

void PeerConnection::onStateChanged(GstElement* webrtc) {
  GstWebRTCPeerConnectionState pcState;
  GstWebRTCICEConnectionState iceState;
  g_object_get(webrtc, "connection-state", &pcState, "ice-connection-state", &iceState, nullptr);
  int last;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last = lastIceState_;
  }
  switch (pcState) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      // DTLS is up: the connection is usable. A session of data channels only never reports
      // through ice-connection-state, so the connection state decides here.
      if (last != RTC_ICE_CONNECTED && last != RTC_ICE_COMPLETED) reportIceState(RTC_ICE_CONNECTED);
      reportIceState(RTC_ICE_COMPLETED);
      return;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      reportIceState(RTC_ICE_FAILED);
      return;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      reportIceState(RTC_ICE_DISCONNECTED);
      return;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      reportIceState(RTC_ICE_CLOSED);
      return;
    default:
      break;
  }
  switch (iceState) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      if (last < 0 || last == RTC_ICE_NEW) reportIceState(RTC_ICE_CHECKING);
      break;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      reportIceState(RTC_ICE_FAILED);
      break;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      reportIceState(RTC_ICE_DISCONNECTED);
      break;
    default:
      break;
  }
}

void PeerConnection::onGatheringChanged(GstElement* webrtc) {
  GstWebRTCICEGatheringState state;
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  GateScope scope(gate);
  if (scope && observer_ && observer_->icegathering_changed) observer_->icegathering_changed(observer_->arg, int(state));
}

void PeerConnection::onDataChannel(GstWebRTCDataChannel* gchannel) {
  gchar* label = nullptr;
  gboolean ordered = TRUE;
  GstWebRTCPriorityType priority = GST_WEBRTC_PRIORITY_TYPE_LOW;
  g_object_get(gchannel, "label", &label, "ordered", &ordered, "priority", &priority, nullptr);
  auto channel = std::make_shared<DataChannel>(weak_from_this(), label ? label : "", ordered == TRUE,
                                               std::clamp(int(priority) - 1, 0, 3), true);
  g_free(label);
  Registry::instance().add(channel);
  channel->attach(gchannel);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      Registry::instance().remove(channel->handle());
      return;
    }
    channels_.push_back(channel);
  }
  GateScope scope(gate);
  if (scope && observer_ && observer_->open_datachannel) observer_->open_datachannel(observer_->arg, channel->handle());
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
  bool video = false;
  if (media == "video" && (codec == "VP8" || codec == "VP9" || codec == "H264")) {
    video = true;
    std::string depay = codec == "VP8"   ? "rtpvp8depay request-keyframe=true wait-for-keyframe=true ! vp8dec threads=4"
                        : codec == "VP9" ? "rtpvp9depay request-keyframe=true wait-for-keyframe=true ! vp9dec threads=4"
                                         : "rtph264depay request-keyframe=true wait-for-keyframe=true ! h264parse ! "
                                           "avdec_h264 max-threads=4";
    desc = "queue ! " + depay +
           " ! videoconvert ! video/x-raw,format=BGRx ! appsink name=vsink sync=false max-buffers=2 drop=true";
  } else if (media == "audio" && codec == "OPUS") {
    bool play = false;
    if (factory_ && factory_->audio) {
      std::lock_guard<std::mutex> lock(factory_->audio->mutex);
      play = factory_->audio->playing;
    }
    desc = std::string("queue ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! volume name=avol ! ") +
           (play ? "pulsesink sync=false" : "fakesink sync=false");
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
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
      gst_object_unref(bin);
      return;
    }
    gst_bin_add(GST_BIN(pipeline_), bin);
  }
  gst_element_sync_state_with_parent(bin);
  GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
  if (gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK) log(Level::Error, "[PeerConnection] receiver link failed");
  gst_object_unref(sinkPad);
}

void PeerConnection::onVideoSample(GstSample* sample, int mline) {
  GateScope scope(gate);
  if (!scope) return;
  framesReceived++;
  if (GstCaps* caps = gst_sample_get_caps(sample)) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    int w = 0, h = 0;
    gst_structure_get_int(s, "width", &w);
    gst_structure_get_int(s, "height", &h);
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

void PeerConnection::close() {
  const bool inOwnCallback = gate.enteredByThisThread();
  gate.close();
  adapter_.stop();
  std::vector<std::shared_ptr<DataChannel>> channels;
  std::vector<std::shared_ptr<VideoSender>> senders;
  std::map<int, std::shared_ptr<Track>> remoteTracks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    channels.swap(channels_);
    senders = senders_;
    remoteTracks = remoteTracks_;
  }
  for (auto& c : channels) {
    c->gate.close();
    Registry::instance().remove(c->handle());
  }
  for (auto& s : senders) {
    s->running = false;
    if (s->track->source) s->track->source->removeSink(s.get());
    Registry::instance().remove(s->handle());
  }
  for (auto& [m, t] : remoteTracks) t->setRenderer(nullptr);
  auto self = shared_from_this();
  if (inOwnCallback || Worker::instance().onWorkerThread()) {
    Worker::instance().post([self] { self->teardown(); });
  } else {
    teardown();
  }
}

void PeerConnection::teardown() {
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  std::vector<std::shared_ptr<VideoSender>> senders;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pipeline = pipeline_;
    webrtc = webrtc_;
    pipeline_ = nullptr;
    webrtc_ = nullptr;
    senders.swap(senders_);
  }
  if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
  for (auto& s : senders) {
    if (s->webrtcPad && webrtc) gst_element_release_request_pad(webrtc, s->webrtcPad);
  }
  senders.clear();
  if (webrtc) gst_object_unref(webrtc);
  if (pipeline) gst_object_unref(pipeline);
}

}  // namespace corvane::engine
