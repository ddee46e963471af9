/*
 * Runs one WebRTC connection on a webrtcbin element inside its own pipeline and reports to the
 * caller through C callbacks. webrtcbin's signals and promises arrive on its threads holding just
 * a weak reference, so one that comes after the connection is gone does nothing. Fields shared
 * between threads are guarded by mutex_, and calls to the caller are made inside a GateScope,
 * which close() shuts. Work that could deadlock on webrtcbin's own thread is posted to the Worker.
 * start() comes first, on an object held by a shared_ptr; close() cuts off the caller at once and
 * leaves teardown() to the worker.
 */
#include "IceAddresses.h"
#include "PeerConnectionParts.h"
#include "VideoSource.h"

#include <gst/sdp/sdp.h>

#include <algorithm>
#include <cstdlib>

namespace corvane::engine {

namespace {

// ICE addresses given by the option (setIceAddressOption).
std::mutex g_iceMutex;
// Unset means the option was not given, and iceAddresses() then looks at the environment. Read and
// written under g_iceMutex.
std::optional<std::string> g_iceOption;
std::atomic<bool> g_relayOnly{false};
// This and the channel cap are copied by the PeerConnection constructor, so a new value reaches
// connections made afterwards and leaves existing ones as they are.
std::atomic<size_t> g_joinBudget{RTC_JOIN_BUDGET};
std::atomic<int> g_remoteChannelCap{RTC_MAX_REMOTE_CHANNELS};

// A count from an option: within [least, most], else fallback.
unsigned long long optionCount(const std::string& value, unsigned long long least, unsigned long long most,
                               unsigned long long fallback) {
  // Twelve digits at most keep std::stoull from overflowing and throwing: 999999999999 fits easily
  // in 64 bits. Signs, spaces and suffixes such as "10k" give the fallback.
  if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string::npos)
    return fallback;
  const unsigned long long n = std::stoull(value);
  // A number out of range is replaced by the fallback, not moved to the nearest limit: with limits
  // 1 and 1024, "2000" gives the fallback, not 1024.
  return n < least || n > most ? fallback : n;
}

// ---- GLib trampolines (user data: WeakBox<PeerConnection>)
using Box = WeakBox<PeerConnection>;

// The locked pointer holds the connection for the length of the call, so it cannot be destroyed
// halfway through its own handler. The other trampolines work the same way.
void onIceCandidateSignal(GstElement*, guint mline, gchar* candidate, gpointer data) {
  if (auto pc = Box::lock(data)) pc->onIceCandidate(mline, candidate);
}
// Serves both connection-state and ice-connection-state; onStateChanged() reads the two together,
// so it does not matter which one changed.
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

// A message the handler drops is its to release: each one holds its sender, and one kept for
// every state change would keep the whole webrtcbin (its ICE agent's thread with it) alive.
GstBusSyncReply onBus(GstBus*, GstMessage* message, gpointer data) {
  if (auto pc = Box::lock(data)) pc->onBusMessage(message);
  gst_message_unref(message);
  return GST_BUS_DROP;
}

}  // namespace

// ---------------------------------------------------------------- ICE addresses

void setIceAddressOption(const std::string& value) {
  std::lock_guard<std::mutex> lock(g_iceMutex);
  // An empty value takes the option back, so the environment variable counts again.
  if (value.empty()) g_iceOption.reset();
  else g_iceOption = value;
}

std::vector<std::string> iceAddresses() {
  std::lock_guard<std::mutex> lock(g_iceMutex);
  // A given option hides the environment variable completely; the two lists are not merged.
  if (g_iceOption) return splitList(*g_iceOption);
  const char* env = std::getenv("CORVANE_ICE_ADDRESSES");
  return env ? splitList(env) : std::vector<std::string>{};
}

// Any value other than "relay" switches the restriction off. start() reads the flag once, so a
// running connection keeps its policy.
void setIceTransportPolicyOption(const std::string& value) { g_relayOnly = lower(value) == "relay"; }

bool relayOnly() { return g_relayOnly.load(); }

void setJoinBudgetOption(const std::string& value) {
  // The upper limit is 4 GiB (4294967296). The lower one is a whole message, as a smaller budget
  // could not hold even one.
  g_joinBudget = optionCount(value, RTC_WHOLE_MESSAGE_SIZE, 1ull << 32, RTC_JOIN_BUDGET);
}

void setRemoteChannelCapOption(const std::string& value) {
  // The limit of 1024 makes the cast to int lossless. "0" is below the minimum and gives the
  // default, so the option cannot turn remote channels off.
  g_remoteChannelCap = int(optionCount(value, 1, 1024, RTC_MAX_REMOTE_CHANNELS));
}

// ---------------------------------------------------------------- peer connection

GstElement* PeerConnection::openElement() {
  // The reference is taken under the lock that teardown() holds while it clears webrtc_, so the
  // element cannot be freed between the test and the ref. The caller owns the result, here by way
  // of ElementRef, and gets null once the connection is closed.
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_ || !webrtc_ ? nullptr : GST_ELEMENT(gst_object_ref(webrtc_));
}

// No GStreamer work happens here: the signal handlers need shared_from_this(), which works only
// after a shared_ptr owns the object, so that part is in start().
PeerConnection::PeerConnection(std::shared_ptr<Factory> factory, PeerConnectionCallback* observer)
    : joinBudget(std::make_shared<JoinBudget>(g_joinBudget.load())),
      remoteChannelCap(g_remoteChannelCap.load()),
      factory_(std::move(factory)),
      observer_(observer) {}

// Also serves a connection that was never closed. After an earlier teardown() the pointers are
// null and the call does nothing; pads that close() already took are no longer in videoReceivers_.
PeerConnection::~PeerConnection() {
  adapter_.stop();
  teardown();
  for (GstPad* p : videoReceivers_) gst_object_unref(p);
}

bool PeerConnection::start(const std::vector<IceServer>& servers) {
  auto self = shared_from_this();
  pipeline_ = gst_pipeline_new(nullptr);
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline_ || !webrtc_) {
    log(Level::Error, "[PeerConnection] webrtcbin is not available");
    // The element is in no bin yet, so it is released by hand. A pipeline that was made stays in
    // pipeline_ for teardown() to free.
    if (webrtc_) gst_object_unref(webrtc_);
    webrtc_ = nullptr;
    return false;
  }
  // A new element has a floating reference, which gst_bin_add takes over. This extra one belongs
  // to webrtc_ and is dropped in teardown(), after the pipeline has stopped.
  gst_object_ref(webrtc_);
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  // Max-bundle puts all media and the data channels on one transport. The latency is the jitter
  // buffer's, in milliseconds.
  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 50, nullptr);
  if (relayOnly()) {
    g_object_set(webrtc_, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    log(Level::Info, "[PeerConnection] relay candidates only");
  }

  // The stun-server property holds a single URL, so the first STUN entry wins and later ones are
  // ignored. TURN servers are added one by one and all count.
  bool stunSet = false;
  std::vector<std::string> turnHosts;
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
      // The credentials become part of a URI, so reserved characters must be escaped: a password
      // "a:b@c" is written "a%3Ab%40c" and cannot be mistaken for the host separator.
      gchar* user = g_uri_escape_string(server.username.c_str(), nullptr, FALSE);
      gchar* pass = g_uri_escape_string(server.password.c_str(), nullptr, FALSE);
      std::string turn = scheme + "://" + user + ":" + pass + "@" + rest;
      g_free(user);
      g_free(pass);
      gboolean ok = FALSE;
      g_signal_emit_by_name(webrtc_, "add-turn-server", turn.c_str(), &ok);
      // A refused server is logged without its credentials and skipped. Just the accepted hosts go
      // into turnHosts, which decides the local addresses further down.
      if (!ok) log(Level::Warning, "[PeerConnection] TURN server refused: %s", url.c_str());
      else turnHosts.push_back(turnHost(rest));
    }
  }

  GObject* ice = nullptr;
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (ice) {
    GObject* agent = nullptr;
    // Whether these properties exist depends on the ICE implementation and its version, so each is
    // looked up first; GLib warns about an unknown one.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
      g_object_set(agent, "upnp", FALSE, nullptr);
    // Keepalives that need an answer: a far side that is gone turns the connection to failed
    // instead of leaving it connected for ever.
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "keepalive-conncheck"))
      g_object_set(agent, "keepalive-conncheck", TRUE, nullptr);
    if (agent) g_object_unref(agent);
    auto addresses = iceAddresses();
    // Addresses set by option or environment win. Only without them are some derived from the TURN
    // hosts, and that list may be empty too, which leaves the agent to gather on its own.
    if (addresses.empty()) {
      addresses = localAddressesForRelays(turnHosts, relayOnly(), interfaceAddresses);
      std::string list;
      for (const auto& a : addresses) list += (list.empty() ? "" : ",") + a;
      if (!addresses.empty()) log(Level::Info, "[PeerConnection] a TURN server on loopback: local addresses %s", list.c_str());
    }
    if (!addresses.empty()) {
      for (const auto& a : addresses) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", a.c_str(), &ok);
        if (!ok) log(Level::Warning, "[PeerConnection] ICE address refused: %s", a.c_str());
      }
      // TCP candidates are switched off only together with a fixed address list; with automatic
      // gathering the element's default stays.
      g_object_set(ice, "ice-tcp", FALSE, nullptr);
    }
    g_object_unref(ice);
  }

  // Each handler gets its own box, which GLib frees through the destroy notify when the handler
  // goes. A strong pointer in it would form a cycle, since the connection itself holds webrtc_.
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
  // The sync handler runs on the thread that posts the message, so no main loop is needed. The
  // lambda is there because this notify passes one argument, while a signal's passes the closure
  // as well.
  gst_bus_set_sync_handler(bus, onBus, Box::make(self), [](gpointer p) { Box::destroy(p); });
  gst_object_unref(bus);

  // The handlers are connected before the pipeline starts, so no early signal is missed. On
  // failure both elements stay in the members until teardown().
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    log(Level::Error, "[PeerConnection] pipeline does not start");
    return false;
  }
  return true;
}

void PeerConnection::onBusMessage(GstMessage* message) { logPipelineProblem("PeerConnection", message); }

// The channel is usable as an object at once, but its webrtcbin counterpart comes later from
// realizeChannels(). The clamp to 0..3 matters there, where the priority is an index into a table
// of four. Answers null when the connection is closed.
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
    // The flag is read and the channel listed under one lock, and realizeChannels() sets the flag
    // and collects the list under the same lock. A new channel is therefore either collected by
    // that run or sees the flag and posts a run of its own; none is left out.
    now = channelsRealized_;
    // Done before the channel is listed, so it is in effect before realizeChannels() can find and
    // attach it.
    if (now) channel->keepSendsUntilOpen();
    channels_.push_back(channel);
  }
  // Made on the engine's thread: webrtcbin makes a channel under the lock its own thread holds
  // while it runs a callback, and the caller may be in one (a message that asks for a file).
  if (now) {
    auto self = shared_from_this();
    Worker::instance().post([self] { self->realizeChannels(); });
  }
  return channel;
}

// May run more than once, and on two threads at a time: from createOffer() on the caller's thread
// and from posted tasks on the worker. Each run picks up the local channels that are not attached
// yet.
void PeerConnection::realizeChannels() {
  std::vector<std::shared_ptr<DataChannel>> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    channelsRealized_ = true;
    for (auto& c : channels_)
      if (!c->remote && !c->attached()) pending.push_back(c);
  }
  // mutex_ is free from here on. Creating a channel takes webrtcbin's lock, and a webrtcbin thread
  // that holds that lock may be waiting for mutex_ in a handler.
  ElementRef webrtc(openElement());
  if (!webrtc) return;
  for (auto& c : pending) {
    // Ordered so that the channel's priority is the index: 0 is very low, 3 is high.
    // onDataChannel() does the reverse.
    static const GstWebRTCPriorityType priorities[] = {GST_WEBRTC_PRIORITY_TYPE_VERY_LOW, GST_WEBRTC_PRIORITY_TYPE_LOW,
                                                        GST_WEBRTC_PRIORITY_TYPE_MEDIUM, GST_WEBRTC_PRIORITY_TYPE_HIGH};
    // Two runs can have collected the same channel; the exchange lets just the first one create
    // it. A channel closed in the meantime is left alone.
    if (c->gate.closed() || c->creating.exchange(true)) continue;
    GstStructure* options = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, c->ordered ? TRUE : FALSE,
                                              "priority", GST_TYPE_WEBRTC_PRIORITY_TYPE, priorities[c->priority],
                                              nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtc.element, "create-data-channel", c->label.c_str(), options, &channel);
    gst_structure_free(options);
    if (!channel) {
      log(Level::Error, "[PeerConnection] data channel %s not created", c->label.c_str());
      c->dropKept();
      continue;
    }
    c->attach(channel);
    // The signal handed over a reference of its own, which ends here after attach().
    g_object_unref(channel);
  }
}

// A null stream counts as success. The result is false if one or more tracks could not be added,
// even though the others were.
bool PeerConnection::addStream(const std::shared_ptr<Stream>& stream) {
  if (!stream) return true;
  std::vector<std::shared_ptr<Track>> tracks;
  {
    std::lock_guard<std::mutex> lock(stream->mutex);
    tracks = stream->tracks;
  }
  bool sending = false;
  {
    // Read once before the loop: when a first stream lists its video before its audio, the video
    // sender made on the way must not cause the audio to be skipped.
    std::lock_guard<std::mutex> lock(mutex_);
    sending = !senders_.empty();
  }
  bool ok = true;
  for (auto& t : tracks) {
    // A connection that already sends keeps its audio senders: new ones would need a new offer.
    if (sending && t && t->kind == Track::Kind::Audio) continue;
    // addTrack() stands before ok, so the remaining tracks are still tried after a failure.
    ok = addTrack(t) && ok;
  }
  return ok;
}

bool PeerConnection::addTrack(const std::shared_ptr<Track>& track) {
  if (!track || track->remote) return false;
  // Held to the end of the audio path too; just the reuse of an existing video sender lets it go
  // early.
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return false;
  if (track->kind == Track::Kind::Video) {
    // Adding the same video track twice succeeds without making a second sender.
    for (auto& s : senders_)
      if (s->track == track) return true;
    if (!track->source) return false;
    // A stream made again (a restarted stream) feeds the sender the connection already has:
    // the controllers connected before it get the new picture without a new offer.
    if (!senders_.empty()) {
      auto sender = senders_.front();
      lock.unlock();
      sender->feedFrom(track->source);
      return true;
    }
    auto sender = std::make_shared<VideoSender>(track);
    // A weak pointer, because the connection owns its senders and a strong one back would keep
    // both alive.
    sender->pc = weak_from_this();
    // The start rate if set, else the maximum, else 2 Mbit/s. With no start and a maximum of
    // 1500000 the sender begins at 1500000.
    sender->targetBitrate = startBitrate_ > 0 ? startBitrate_ : (maxBitrate_ > 0 ? maxBitrate_ : 2000000);
    sender->minBitrate = minBitrate_;
    sender->maxBitrate = maxBitrate_;
    // Requesting the sink pad is what makes webrtcbin create a transceiver, and so a media section
    // in the offer. teardown() gives the pad back.
    sender->webrtcPad = gst_element_request_pad_simple(webrtc_, "sink_%u");
    if (!sender->webrtcPad) return false;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sender->webrtcPad, "transceiver", &transceiver, nullptr);
    if (transceiver) {
      GstCaps* prefs = gst_caps_from_string(kCodecPreferences);
      // Set before an offer is made. The senders learn their codec only from the answer, so the
      // offer has to take its codecs from these preferences.
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
                   prefs, nullptr);
      gst_caps_unref(prefs);
      gst_object_unref(transceiver);
    }
    Registry::instance().add(sender);
    senders_.push_back(sender);
    sender->feedFrom(track->source);
    return true;
  }
  // Audio: a sender needs an initialised module (a sound server answered); what it sends is
  // silence unless the track is enabled and the module records.
  auto module = track->audioModule;
  if (!module) return false;
  std::string device;
  {
    // Taken while mutex_ is held, so the lock order is the connection first and then the module;
    // the reverse order elsewhere could deadlock.
    std::lock_guard<std::mutex> ml(module->mutex);
    if (!module->initialized) return false;
    // With no device named, loopback records PulseAudio's default monitor, meaning what the
    // machine plays. Without loopback the name stays empty and pulsesrc uses the default source.
    device = module->device.empty() && module->loopback ? "@DEFAULT_MONITOR@" : module->device;
  }
  std::string desc = "pulsesrc name=asrc ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=2 ! "
                     "volume name=avol ! opusenc bitrate=64000 frame-size=20 ! rtpopuspay pt=111 ! "
                     "capsfilter caps=\"application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000\"";
  GError* error = nullptr;
  // TRUE adds a ghost pad for the one unlinked pad, the capsfilter's output, which is fetched as
  // "src" below. The error can be set even when a bin is returned, so it is freed on both paths.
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
  // The pipeline now owns the bin, which is why the failure return below does not free it.
  gst_bin_add(GST_BIN(pipeline_), bin);
  GstPad* src = gst_element_get_static_pad(bin, "src");
  GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
  bool linked = sink && gst_pad_link(src, sink) == GST_PAD_LINK_OK;
  gst_object_unref(src);
  if (sink) gst_object_unref(sink);
  GstElement* volume = gst_bin_get_by_name(GST_BIN(bin), "avol");
  // Muted before the bin starts, so no sound gets out before AudioPaths holds the volume element.
  g_object_set(volume, "mute", TRUE, nullptr);
  AudioPaths::instance().addSender(track, volume);
  gst_object_unref(volume);
  // The pipeline is already running and a bin added later does not follow by itself; without the
  // state sync it would stay stopped.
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

// A value of zero or less leaves that setting as it was. The values are kept for a sender made
// later and also applied to those that exist, except the start rate, which serves new senders
// only.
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
    // The current target is pulled into the limits: 2000000 with a maximum of 1500000 becomes
    // 1500000. The minimum is applied last, so it wins if it is above the maximum.
    int target = s->targetBitrate;
    if (s->maxBitrate > 0 && target > s->maxBitrate) target = s->maxBitrate;
    if (s->minBitrate > 0 && target < s->minBitrate) target = s->minBitrate;
    s->targetBitrate = target;
    s->applyBitrate();
  }
}

bool PeerConnection::createOffer(SDPCallback* cb) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    offerer_ = true;
    first = !channelsRealized_;
  }
  // The channels go into the first offer; later ones are made on the engine's thread, never on
  // the caller's, which may be webrtcbin's own (an offer asked for by a message).
  if (first) realizeChannels();
  return createDescription(true, cb);
}

// Local channels are not made here; they wait for the remote offer, after which onDescriptionSet()
// has them made.
bool PeerConnection::createAnswer(SDPCallback* cb) { return createDescription(false, cb); }

// True means the request was issued; success or failure comes later through cb, which must stay
// valid until then. On false, cb is not called.
bool PeerConnection::createDescription(bool offer, SDPCallback* cb) {
  ElementRef webrtc(openElement());
  if (!webrtc) return false;
  auto* data = new PromiseData{weak_from_this(), cb, nullptr, offer, offer ? "offer" : "answer"};
  GstPromise* promise = gst_promise_new_with_change_func(
      [](GstPromise* p, gpointer d) {
        auto* pd = static_cast<PromiseData*>(d);
        if (auto pc = pd->pc.lock()) pc->onCreated(pd->flag, pd->sdp, p);
        // Drops the reference that was kept for this function. It has to be last, since the reply
        // belongs to the promise and pd is freed along with it.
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
  // A promise that was interrupted or expired has no reply, and that is reported like any other
  // failure.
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
  // Checked only after the description was fetched, so that a closed connection still frees it.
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
  // What this side accepts in one data-channel message, the size RFC 8841 gives a peer that
  // advertises none.
  setMaxMessageSize(description->sdp, RTC_MAX_MESSAGE_SIZE);
  // Announces that this side joins split messages; setDescription() looks for the same mark from
  // the peer. Like the size, it must be in place before the text is made below.
  markJoinsPieces(description->sdp);
  // The decoder of the picture this answer accepts is loaded while ICE and DTLS run, not when
  // the first packets arrive (loading it holds GStreamer's plugin lock: not before the answer).
  if (!offer) preload(decoderFactories(firstVideoCodec(description->sdp)));
  auto d = std::make_shared<Description>();
  d->type = key;
  d->madeByLibrary = true;
  gchar* text = gst_sdp_message_as_text(description->sdp);
  d->text = text ? text : "";
  g_free(text);
  gst_webrtc_session_description_free(description);
  const uint64_t h = Registry::instance().add(d);
  if (cb && cb->create_sdp) cb->create_sdp(cb->arg, h, nullptr);
  // The handle is valid during the callback only; a caller that wants the description later has to
  // copy what it needs.
  Registry::instance().remove(h);
}

// The type is matched without regard to case. An invalid description is reported through cb as
// well as by the result; on a closed connection there is just the false result.
bool PeerConnection::setDescription(const std::shared_ptr<Description>& description, bool local, SDPCallback* cb) {
  static const std::map<std::string, GstWebRTCSDPType> types = {{"offer", GST_WEBRTC_SDP_TYPE_OFFER},
                                                                {"pranswer", GST_WEBRTC_SDP_TYPE_PRANSWER},
                                                                {"answer", GST_WEBRTC_SDP_TYPE_ANSWER},
                                                                {"rollback", GST_WEBRTC_SDP_TYPE_ROLLBACK}};
  auto type = types.find(lower(description->type));
  // Owned here until gst_webrtc_session_description_new() takes it over, so each return before
  // that frees it.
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
      // Maps each m-line index to its mid, for candidates in both directions. It is filled before
      // the description is applied, because candidates can come as soon as it is. A missing mid is
      // stored as an empty string to keep the later positions right.
      localMids_.clear();
      for (guint i = 0; i < gst_sdp_message_medias_len(msg); ++i) {
        const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(msg, i), "mid");
        localMids_.push_back(mid ? mid : "");
      }
    } else {
      if (type->second == GST_WEBRTC_SDP_TYPE_OFFER) answerer_ = true;
      // A rollback withdraws a description and says nothing about the peer, so it leaves the
      // earlier finding alone.
      if (type->second != GST_WEBRTC_SDP_TYPE_ROLLBACK) remoteJoinsPieces = joinsPieces(msg);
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
        // Only a reply with an error field is a failure; no reply at all counts as success and
        // gives a null error.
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
  // Frees the parsed message too, which belongs to the description since it was made.
  gst_webrtc_session_description_free(desc);
  return true;
}

// Answers an empty string when the connection is closed or no such description is set. The
// property read hands out a copy, freed here.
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

// The caller's callback comes first and the gate is left before the follow-up work is posted.
// After close() or an error nothing is posted.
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
    // The remote description serves both directions: after a local answer it is the offer, after a
    // remote answer it is that answer. A "pranswer" does not start the senders.
    Worker::instance().post([self] { self->startSenders(self->descriptionText(false)); });
  }
}

bool PeerConnection::addCandidate(const std::shared_ptr<Candidate>& candidate) {
  std::string text = candidate->text;
  if (text.rfind("a=", 0) == 0) text = text.substr(2);
  if (text.empty()) return true;  // end of candidates
  int mline = candidate->mline;
  // The mid is used only when no index was given. It is looked up in the local description, so a
  // candidate known by mid alone is refused until that is set.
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
    // Without a stored mid the index stands in as text: index 2 with two known mids gives "2".
    if (mline < localMids_.size()) candidate->mid = localMids_[mline];
    else candidate->mid = std::to_string(mline);
  }
  GateScope scope(gate);
  if (!scope || !observer_ || !observer_->generate_icecandidate) return;
  const uint64_t h = Registry::instance().add(candidate);
  observer_->generate_icecandidate(observer_->arg, h);
  Registry::instance().remove(h);
}

// Drops repeats. The state is compared and stored under the lock but reported outside it, so the
// callback may call back into the connection.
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
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // One chain of checks per connection: the flag stays set, so a reconnect does not start a
        // second. The weak pointer lets the connection go while a check is waiting.
        if (!farSideWatched_ && !closed_) {
          farSideWatched_ = true;
          std::weak_ptr<PeerConnection> weak = weak_from_this();
          Worker::instance().postAfter(1000, [weak] {
            if (auto self = weak.lock()) self->watchFarSide();
          });
        }
      }
      // A new connection reports connected and then completed. If the signal comes again, last is
      // completed, so no key frame is requested and the second report is dropped as a repeat.
      // After a disconnect both are reported again.
      if (last != RTC_ICE_CONNECTED && last != RTC_ICE_COMPLETED) {
        // Frames sent before DTLS was up never arrived, and a still screen sends no more: the
        // picture starts again from a key frame now.
        requestSenderKeyFrames();
        reportIceState(RTC_ICE_CONNECTED);
      }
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
  // Reached while the connection state is still new or connecting. ICE being connected is not
  // reported from here, because DTLS is not up yet.
  switch (iceState) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      // Checking counts only as a first step; a later round of checks does not take an already
      // reported state back.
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

// Runs each second until the watch has taken hold or the connection closes. Without a video sender
// it keeps coming back, since one may be added later.
void PeerConnection::watchFarSide() {
  bool sending = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    sending = !senders_.empty();
  }
  ElementRef webrtc(openElement());
  if (!webrtc) return;
  // Only a far side that receives video is bound to answer within seconds. Once the transport's
  // packets are counted there is nothing more to do here.
  if (sending && farSide_->watch(webrtc.element)) return;
  std::weak_ptr<PeerConnection> weak = weak_from_this();
  Worker::instance().postAfter(1000, [weak] {
    if (auto self = weak.lock()) self->watchFarSide();
  });
}

// Zero also stands for "no statement": the connection is closed or sends no video.
int64_t PeerConnection::farSideSilentMs() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || senders_.empty()) return 0;
  }
  return farSide_->silentMs(steadyMs());
}

void PeerConnection::requestSenderKeyFrames() {
  std::vector<std::shared_ptr<VideoSender>> senders;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    senders = senders_;
  }
  for (auto& s : senders)
    if (auto encoder = s->encoder()) encoder->requestKeyFrame();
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
  std::vector<std::shared_ptr<DataChannel>> known;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    known = channels_;
  }
  int open = 0;
  // Counts the peer's channels that are not closed; those made on this side do not use up the cap.
  // The list was copied, so the states are read without mutex_.
  for (auto& c : known)
    if (c->remote && c->stateName() != "closed") ++open;
  if (open >= remoteChannelCap) {
    log(Level::Warning, "[PeerConnection] data channel %s refused: the peer has %d channels open (at most %d)",
        label ? label : "", open, remoteChannelCap);
    g_free(label);
    gst_webrtc_data_channel_close(gchannel);
    return;
  }
  // Undoes the table in realizeChannels(): GStreamer's priorities start at 1 for very low, so low
  // (2) becomes 1 and high (4) becomes 3.
  auto channel = std::make_shared<DataChannel>(weak_from_this(), label ? label : "", ordered == TRUE,
                                               std::clamp(int(priority) - 1, 0, 3), true);
  g_free(label);
  Registry::instance().add(channel);
  channel->attach(gchannel);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // close() has already emptied the list by now and would not see this channel, so its handle is
    // withdrawn here.
    if (closed_) {
      Registry::instance().remove(channel->handle());
      return;
    }
    channels_.push_back(channel);
  }
  GateScope scope(gate);
  if (scope && observer_ && observer_->open_datachannel) observer_->open_datachannel(observer_->arg, channel->handle());
}

// The gate is shut before anything is taken apart, so no new callback reaches the caller during
// it. A second call returns at closed_.
void PeerConnection::close() {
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
    // Copied, not swapped like the channels: teardown() still needs senders_ to give their pads
    // back to webrtcbin.
    senders = senders_;
    remoteTracks = remoteTracks_;
  }
  for (auto& c : channels) {
    c->gate.close();
    Registry::instance().remove(c->handle());
  }
  for (auto& s : senders) {
    s->detach();
    Registry::instance().remove(s->handle());
  }
  // The remote tracks end with the connection: their handles are refused, their frames let go.
  for (auto& [m, t] : remoteTracks) {
    Registry::instance().remove(t->handle());
    t->setRenderer(nullptr);
  }
  std::vector<GstPad*> receivers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    receivers.swap(videoReceivers_);
  }
  for (GstPad* p : receivers) gst_object_unref(p);
  // The pipeline goes once the far side has what the channels handed over; the caller does not
  // wait for it (a close from the connection's own callbacks could not anyway).
  auto self = shared_from_this();
  // The strong pointer keeps the connection alive until teardown() has run, even if the caller
  // lets go of it now. Start and last progress both begin at this moment.
  Worker::instance().post([self, start = g_get_monotonic_time()] { self->endWhenDataIsOut(start, start, 0); });
}

void PeerConnection::watchChannelData() {
  if (sctp_->watching()) return;
  ElementRef webrtc(openElement());
  if (webrtc) sctp_->watch(webrtc.element);
}

void PeerConnection::channelDataHanded(uint64_t Bytes) {
  // Bytes are counted only once the watch is in place; until then the call does nothing.
  if (sctp_->watching()) sctp_->handed(Bytes);
}

// Looks again every 2 ms and carries its state in the arguments. If the last acknowledgement comes
// 0.4 s after the close, it gives up at about 1.4 s; with steady progress it ends at 5 s. With
// nothing outstanding, or no watch, teardown follows at once.
void PeerConnection::endWhenDataIsOut(int64_t StartUs, int64_t ProgressUs, uint64_t Acknowledged) {
  // The far side acknowledges within a round trip while it is there; one that has gone (or
  // stopped acknowledging) is given up on after a second without progress.
  constexpr int64_t kNoProgressUs = 1'000'000, kBoundUs = 5'000'000;
  constexpr int kLookAgainMs = 2;
  if (sctp_->watching() && !sctp_->allAcknowledged()) {
    const int64_t now = g_get_monotonic_time();
    if (const uint64_t a = sctp_->acknowledged(); a != Acknowledged) {
      Acknowledged = a;
      ProgressUs = now;
    }
    if (now - ProgressUs < kNoProgressUs && now - StartUs < kBoundUs) {
      auto self = shared_from_this();
      Worker::instance().postAfter(kLookAgainMs, [self, StartUs, ProgressUs, Acknowledged] {
        self->endWhenDataIsOut(StartUs, ProgressUs, Acknowledged);
      });
      return;
    }
    log(Level::Info, "[PeerConnection] closed with data channel messages the far side has not acknowledged");
  }
  teardown();
}

// The pointers are taken and cleared under the lock, so a second call, such as the destructor's
// after a close, finds nothing to do.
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
  // Done without mutex_: stopping waits for the streaming threads, and one of them may be waiting
  // for mutex_ in a handler. The pads are released only after this, when no data flows through
  // them.
  if (pipeline) gst_element_set_state(pipeline, GST_STATE_NULL);
  for (auto& s : senders) {
    if (s->webrtcPad && webrtc) gst_element_release_request_pad(webrtc, s->webrtcPad);
  }
  // Drops this function's hold on the senders while webrtcbin still exists; the element's own
  // reference goes after that.
  senders.clear();
  if (webrtc) gst_object_unref(webrtc);
  if (pipeline) gst_object_unref(pipeline);
  // The connection's pictures and buffers are free now.
  if (pipeline) releaseFreeMemory();
}

}  // namespace corvane::engine
