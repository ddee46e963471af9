// The C interface of the engine library. Every export catches its own exceptions.

#include "AudioDevices.h"
#include "CorvaneKOLT.h"
#include "PeerConnection.h"
#include "VideoSource.h"

#include "VersionRecord.h"

#include <cstring>

// Gives callers outside C++ a flat set of functions over the engine's objects, which they know
// only as numeric handles. Creators build a shared object, put it in the registry and return its
// handle; later calls turn the handle back into a shared pointer, check its type and the other
// arguments, and pass the work on. Failure comes back as 0 from calls that return a handle, and
// mostly as -1 or false elsewhere. The usual order is audio module, factory, sources and tracks,
// then a peer connection with its descriptions and candidates. Destroying mostly means taking the
// handle out of the registry, so the object lives on while something else still holds it.
CORVANE_VERSION_RECORD(8, 0, 0, 1);

using namespace corvane::engine;

namespace {

// Handles from all the exports share this one registry, which is why each lookup has to name the
// type it expects.
Registry& reg() { return Registry::instance(); }

// Looks up a handle as a T; the exports take an empty result as an unknown handle and fail. Keep
// the returned pointer in a local for the whole call: it holds the object alive after the handle
// is removed, which the destroy and close paths depend on.
template <class T>
std::shared_ptr<T> get(rtc_handle h) {
  return reg().get<T>(h);
}

// Building a std::string from a null pointer is undefined, so optional C strings pass through here
// and null becomes empty text. Exports that must tell null from empty test the pointer first.
std::string text(const char* s) { return s ? s : ""; }

std::atomic<int32_t> g_sessionNumber{0};

// Shared by both screen source exports. Ids below 998 are refused as cameras, and the rest open
// the screen: 997 logs the warning and returns 0, 998 goes on to createScreen. Only the frame rate
// reaches the capture; the id serves just for this test.
rtc_handle createScreenSource(int32_t fps, int32_t cameraId) {
  if (!ensureGstreamer()) return 0;
  if (cameraId < 998) {
    log(Level::Warning, "[rtc_create_source] camera %d: cameras are not captured by this library", cameraId);
    return 0;
  }
  auto source = VideoSource::createScreen(fps);
  // A source that could not be created is never registered, so the caller gets 0 and has nothing
  // to destroy.
  return source ? reg().add(source) : 0;
}

// Ends a source for all three exports that stop or destroy one. A second call with the same handle
// finds nothing and returns -1.
int32_t destroySource(rtc_handle h) {
  auto source = get<VideoSource>(h);
  if (!source) return -1;
  // The handle goes first, so that no later call can find a source that is being torn down; the
  // local pointer keeps the object valid for destroy().
  reg().remove(h);
  source->destroy();
  // The capture's pictures are free now.
  releaseFreeMemory();
  return 0;
}

// Both plain send exports end here. False covers an unknown channel as well as a send that the
// channel refused.
bool sendOn(rtc_handle channel, const uint8_t* data, uint32_t length) {
  auto c = get<DataChannel>(channel);
  return c && c->send(data, length);
}

}  // namespace

extern "C" {

void rtc_init(void) {
  guarded<int>("rtc_init", 0, [] {
    // The result is dropped here because the calls that create factories, sources, connections and
    // audio modules run ensureGstreamer themselves. A failure at this point therefore shows up in
    // those calls, as rtc_init has no return value.
    ensureGstreamer();
    return 0;
  });
}

// An audio module is optional: 0 gives a factory without audio, on which rtc_create_audiotrack
// later fails. A nonzero handle that is not an audio module is an error rather than a factory
// without sound.
rtc_handle rtc_create_factory(rtc_handle audio_module) {
  return guarded<rtc_handle>("rtc_create_factory", 0, [&]() -> rtc_handle {
    if (!ensureGstreamer()) return 0;
    auto factory = std::make_shared<Factory>();
    if (audio_module) {
      factory->audio = get<AudioModule>(audio_module);
      if (!factory->audio) return 0;
    }
    return reg().add(factory);
  });
}

// Besides dropping the handle, this waits for work left over from closed connections, so it can
// block for a while. Close the connections first, since their teardown is what the wait is for.
int32_t rtc_destroy_factory(rtc_handle factory) {
  return guarded<int32_t>("rtc_destroy_factory", -1, [&]() -> int32_t {
    if (!get<Factory>(factory)) return -1;
    reg().remove(factory);
    // The drain comes before stopIdlePoolThreads because ending the pipelines is what leaves their
    // streaming threads idle in the pool.
    Worker::instance().drain(10000);  // closed connections end here (rtc_close)
    // Streaming threads of closed pipelines would otherwise idle on in GLib's pool for 15 s;
    // they have ended when this returns, so a process that exits next has none half-ended.
    stopIdlePoolThreads();
    return 0;
  });
}

rtc_handle rtc_create_iceservers(void) {
  return guarded<rtc_handle>("rtc_create_iceservers", 0, [] { return reg().add(std::make_shared<IceServers>()); });
}

// Servers are appended in call order and duplicates are kept. The url is required, while a null
// username or password is stored as empty text. A connection copies the list when it is created,
// so servers added later do not reach it.
int32_t rtc_add_iceserver(rtc_handle list, const char* url, const char* username, const char* password) {
  return guarded<int32_t>("rtc_add_iceserver", -1, [&]() -> int32_t {
    auto l = get<IceServers>(list);
    if (!l || !url || !*url) return -1;
    std::lock_guard<std::mutex> lock(l->mutex);
    l->servers.push_back({url, text(username), text(password)});
    return 0;
  });
}

int32_t rtc_destroy_iceservers(rtc_handle list) {
  return guarded<int32_t>("rtc_destroy_iceservers", -1, [&]() -> int32_t {
    if (!get<IceServers>(list)) return -1;
    reg().remove(list);
    return 0;
  });
}

// Returns the handle of one of the two sets made by rtc_create_constraints, for use with
// rtc_add_option. The set belongs to the constraints and loses its handle in
// rtc_destroy_constraints, so callers do not destroy it themselves.
rtc_handle rtc_get_options(rtc_handle constraints, int32_t mandatory) {
  return guarded<rtc_handle>("rtc_get_options", 0, [&]() -> rtc_handle {
    auto c = get<Constraints>(constraints);
    if (!c) return 0;
    auto& set = mandatory ? c->mandatory : c->optional;
    return set ? set->handle() : 0;
  });
}

// Stores a name and value in the set; a repeated name overwrites the earlier value, and a null
// value is stored as empty text.
int32_t rtc_add_option(rtc_handle options, const char* name, const char* value) {
  return guarded<int32_t>("rtc_add_option", -1, [&]() -> int32_t {
    auto o = get<Options>(options);
    if (!o || !name || !*name) return -1;
    // The four names below also take effect outside this set: their setters receive only the
    // value, not the set or a connection. It makes no difference whether the option was added as
    // mandatory or optional. They are stored in the set as well, like any other name.
    if (std::strcmp(name, "CorvaneIceAddresses") == 0) setIceAddressOption(text(value));
    if (std::strcmp(name, "CorvaneIceTransportPolicy") == 0) setIceTransportPolicyOption(text(value));
    if (std::strcmp(name, "CorvaneJoinBudget") == 0) setJoinBudgetOption(text(value));
    if (std::strcmp(name, "CorvaneMaxRemoteChannels") == 0) setRemoteChannelCapOption(text(value));
    std::lock_guard<std::mutex> lock(o->mutex);
    o->values[name] = text(value);
    return 0;
  });
}

// The factory is only checked for existence; the stream keeps no link to it.
rtc_handle rtc_create_stream(rtc_handle factory, const char* label) {
  return guarded<rtc_handle>("rtc_create_stream", 0, [&]() -> rtc_handle {
    if (!get<Factory>(factory)) return 0;
    return reg().add(std::make_shared<Stream>(text(label)));
  });
}

int32_t rtc_destroy_stream(rtc_handle stream) {
  return guarded<int32_t>("rtc_destroy_stream", -1, [&]() -> int32_t {
    if (!get<Stream>(stream)) return -1;
    reg().remove(stream);
    return 0;
  });
}

// No cameras are offered, so the capturer exports answer with a count of 0, an empty name or -1.
int32_t rtc_capturer_count(void) { return 0; }

int32_t rtc_destroy_source(rtc_handle source) {
  return guarded<int32_t>("rtc_destroy_source", -1, [&] { return destroySource(source); });
}

int32_t rtc_destroy_video_source(rtc_handle source) {
  return guarded<int32_t>("rtc_destroy_video_source", -1, [&] { return destroySource(source); });
}

// Stopping is final: it runs the same teardown as the destroy exports and the handle is gone
// afterwards. A caller that then calls rtc_destroy_source gets -1, and streaming again needs a new
// source.
int32_t rtc_stop_streaming(rtc_handle source) {
  return guarded<int32_t>("rtc_stop_streaming", -1, [&] { return destroySource(source); });
}

// Clears the name so that a caller who reads the buffer without looking at the result finds an
// empty string instead of old bytes.
int32_t rtc_enum_video_source(int32_t, char* name, int32_t name_size) {
  if (name && name_size > 0) name[0] = '\0';
  return 0;
}

rtc_handle rtc_create_source(int32_t, int32_t, int32_t fps, int32_t camera_id, int32_t, uint8_t) {
  return guarded<rtc_handle>("rtc_create_source", 0, [&] { return createScreenSource(fps, camera_id); });
}

// Works like rtc_create_source; a nonzero window is only logged and is not left out of the
// picture. The unnamed parameters are ignored.
rtc_handle rtc_create_source_exclude_form(int32_t, int32_t, int32_t fps, int32_t camera_id, int32_t, uint64_t window,
                                          uint8_t) {
  return guarded<rtc_handle>("rtc_create_source_exclude_form", 0, [&] {
    if (window)
      log(Level::Info, "[rtc_create_source_exclude_form] window 0x%llx stays in the capture",
          static_cast<unsigned long long>(window));
    return createScreenSource(fps, camera_id);
  });
}

// Here the size is passed on to the source together with the callback, unlike the screen exports,
// which ignore their size arguments.
rtc_handle rtc_create_virtual_source(int32_t width, int32_t height, int32_t fps, VirtualCaptureCallback* callback) {
  return guarded<rtc_handle>("rtc_create_virtual_source", 0, [&]() -> rtc_handle {
    if (!ensureGstreamer()) return 0;
    auto source = VideoSource::createVirtual(width, height, fps, callback);
    return source ? reg().add(source) : 0;
  });
}

// Ties a new track to a source in both directions: the track refers to the source, and the source
// gets the track as a sink. Several tracks can be made from one source by calling this again.
rtc_handle rtc_create_videotrack(rtc_handle factory, rtc_handle source, const char* label) {
  return guarded<rtc_handle>("rtc_create_videotrack", 0, [&]() -> rtc_handle {
    auto s = get<VideoSource>(source);
    if (!get<Factory>(factory) || !s) return 0;
    auto track = std::make_shared<Track>(Track::Kind::Video, false, text(label));
    // The source is set before addSink, so the track is already complete when the source first
    // learns of it.
    track->source = s;
    s->addSink(track);
    return reg().add(track);
  });
}

// Needs a factory that was made with an audio module, and rtc_audio_module_init must have
// succeeded on that module; otherwise the result is 0.
rtc_handle rtc_create_audiotrack(rtc_handle factory, const char* label) {
  return guarded<rtc_handle>("rtc_create_audiotrack", 0, [&]() -> rtc_handle {
    auto f = get<Factory>(factory);
    if (!f || !f->audio) return 0;
    {
      // Only the flag is read under the lock. The module can still be terminated after this block,
      // so the check covers the order of calls and not the module's later state.
      std::lock_guard<std::mutex> lock(f->audio->mutex);
      if (!f->audio->initialized) return 0;
    }
    auto track = std::make_shared<Track>(Track::Kind::Audio, false, text(label));
    track->audioModule = f->audio;
    return reg().add(track);
  });
}

// The kind test stops an audio track from entering through the video export and the reverse.
// Adding a track that is already in the stream succeeds without a second entry, so one removal is
// enough to take it out again.
static int32_t addTrackToStream(rtc_handle stream, rtc_handle track, Track::Kind kind) {
  auto s = get<Stream>(stream);
  auto t = get<Track>(track);
  if (!s || !t || t->kind != kind) return -1;
  std::lock_guard<std::mutex> lock(s->mutex);
  if (std::find(s->tracks.begin(), s->tracks.end(), t) == s->tracks.end()) s->tracks.push_back(t);
  return 0;
}

// Unlike adding, this does not check the kind, so the audio and video removal exports behave
// alike. Removing a track that is not in the stream returns -1.
static int32_t removeTrackFromStream(rtc_handle stream, rtc_handle track) {
  auto s = get<Stream>(stream);
  auto t = get<Track>(track);
  if (!s || !t) return -1;
  std::lock_guard<std::mutex> lock(s->mutex);
  auto it = std::find(s->tracks.begin(), s->tracks.end(), t);
  if (it == s->tracks.end()) return -1;
  s->tracks.erase(it);
  return 0;
}

int32_t rtc_add_videotrack(rtc_handle stream, rtc_handle track) {
  return guarded<int32_t>("rtc_add_videotrack", -1, [&] { return addTrackToStream(stream, track, Track::Kind::Video); });
}

int32_t rtc_add_track_to_peerconnection(rtc_handle pc, rtc_handle track) {
  return guarded<int32_t>("rtc_add_track_to_peerconnection", -1, [&]() -> int32_t {
    auto p = get<PeerConnection>(pc);
    auto t = get<Track>(track);
    return p && t && p->addTrack(t) ? 0 : -1;
  });
}

// Changes only the limits given as positive numbers; zero or a negative number keeps the present
// value. The sender handle comes from rtc_get_sender_for_track.
int32_t rtc_set_video_bitrate(rtc_handle sender, int32_t min_bps, int32_t max_bps, int32_t max_fps) {
  return guarded<int32_t>("rtc_set_video_bitrate", -1, [&]() -> int32_t {
    auto s = get<VideoSender>(sender);
    if (!s) return -1;
    // The minimum is stored first because the target below is computed from it. With a minimum of
    // 500000 and a maximum of 2000000 the target becomes 2000000; if max_bps is 0 the target stays
    // as it was, even when the minimum has changed.
    if (min_bps > 0) s->minBitrate = min_bps;
    if (max_bps > 0) {
      s->maxBitrate = max_bps;
      s->targetBitrate = std::max(max_bps, s->minBitrate.load());
    }
    if (max_fps > 0) s->maxFps = max_fps;
    // The fields above only hold the numbers; this call runs once after all of them are set, so a
    // single step sees the complete new limits.
    s->applyBitrate();
    return 0;
  });
}

// Yields 0 when the connection has no sender for the track, so add the track to the connection
// before asking.
rtc_handle rtc_get_sender_for_track(rtc_handle pc, rtc_handle track) {
  return guarded<rtc_handle>("rtc_get_sender_for_track", 0, [&]() -> rtc_handle {
    auto p = get<PeerConnection>(pc);
    auto t = get<Track>(track);
    if (!p || !t) return 0;
    auto s = p->senderFor(t);
    return s ? s->handle() : 0;
  });
}

int32_t rtc_remove_videotrack(rtc_handle stream, rtc_handle track) {
  return guarded<int32_t>("rtc_remove_videotrack", -1, [&] { return removeTrackFromStream(stream, track); });
}

// The candidate text is required, but a null mid is accepted and stored as empty, leaving the line
// index to be read beside it. The handle is used up by rtc_add_candidate.
rtc_handle rtc_create_candidate(const char* mid, int32_t mline_index, const char* candidate) {
  return guarded<rtc_handle>("rtc_create_candidate", 0, [&]() -> rtc_handle {
    if (!candidate) return 0;
    auto c = std::make_shared<Candidate>();
    c->mid = text(mid);
    c->mline = mline_index;
    c->text = candidate;
    return reg().add(c);
  });
}

rtc_handle rtc_create_sdp(const char* type, const char* description) {
  return guarded<rtc_handle>("rtc_create_sdp", 0, [&]() -> rtc_handle {
    if (!type || !description) return 0;
    auto d = std::make_shared<Description>();
    d->type = type;
    d->text = description;
    return reg().add(d);
  });
}

// Takes over the candidate: once the handle is recognized it is removed, even if the connection is
// unknown or refuses the candidate. A retry needs a new rtc_create_candidate.
int32_t rtc_add_candidate(rtc_handle pc, rtc_handle candidate) {
  return guarded<int32_t>("rtc_add_candidate", -1, [&]() -> int32_t {
    auto p = get<PeerConnection>(pc);
    auto c = get<Candidate>(candidate);
    if (!c) return -1;
    reg().remove(candidate);  // consumed
    return p && p->addCandidate(c) ? 0 : -1;
  });
}

// Makes three registered objects: the constraints and their two option sets. The sets need handles
// of their own because rtc_add_option finds them through the registry.
rtc_handle rtc_create_constraints(void) {
  return guarded<rtc_handle>("rtc_create_constraints", 0, [] {
    auto c = std::make_shared<Constraints>();
    c->mandatory = std::make_shared<Options>();
    c->optional = std::make_shared<Options>();
    reg().add(c->mandatory);
    reg().add(c->optional);
    return reg().add(c);
  });
}

// Removes the three handles that rtc_create_constraints registered. Dropping only the outer one
// would leave both option sets in the registry with nobody to remove them.
int32_t rtc_destroy_constraints(rtc_handle constraints) {
  return guarded<int32_t>("rtc_destroy_constraints", -1, [&]() -> int32_t {
    auto c = get<Constraints>(constraints);
    if (!c) return -1;
    reg().remove(c->mandatory->handle());
    reg().remove(c->optional->handle());
    reg().remove(constraints);
    return 0;
  });
}

int32_t rtc_set_debug_level(int32_t level) {
  setLogLevel(level);
  return 0;
}

int32_t rtc_add_audiotrack(rtc_handle stream, rtc_handle track) {
  return guarded<int32_t>("rtc_add_audiotrack", -1, [&] { return addTrackToStream(stream, track, Track::Kind::Audio); });
}

int32_t rtc_remove_audiotrack(rtc_handle stream, rtc_handle track) {
  return guarded<int32_t>("rtc_remove_audiotrack", -1, [&] { return removeTrackFromStream(stream, track); });
}

// Any nonzero value enables the track. Audio tracks also need the shared audio paths to be worked
// out again, while for video the flag alone is changed here.
int32_t rtc_track_setstate(rtc_handle track, int32_t enabled) {
  return guarded<int32_t>("rtc_track_setstate", -1, [&]() -> int32_t {
    auto t = get<Track>(track);
    if (!t) return -1;
    t->enabled = enabled != 0;
    if (t->kind == Track::Kind::Audio) AudioPaths::instance().update();
    return 0;
  });
}

// Only video tracks accept a renderer; an audio track gives -1. The renderer pointer is handed on
// as it is, null included.
int32_t rtc_add_renderer(rtc_handle video_track, VideoRendererCallback* renderer) {
  return guarded<int32_t>("rtc_add_renderer", -1, [&]() -> int32_t {
    auto t = get<Track>(video_track);
    if (!t || t->kind != Track::Kind::Video) return -1;
    t->setRenderer(renderer);
    return 0;
  });
}

// Creates and starts a connection, and registers it only once it has started. An ice_servers
// handle that is not found is not an error: the connection starts with an empty server list.
rtc_handle rtc_create_peerconnection(rtc_handle factory, rtc_handle ice_servers, PeerConnectionCallback* observer) {
  return guarded<rtc_handle>("rtc_create_peerconnection", 0, [&]() -> rtc_handle {
    auto f = get<Factory>(factory);
    if (!f || !ensureGstreamer()) return 0;
    std::vector<IceServer> servers;
    if (auto l = get<IceServers>(ice_servers)) {
      // The list is copied so that its lock is free again before the connection starts, and so
      // that the caller may change or destroy the list afterwards.
      std::lock_guard<std::mutex> lock(l->mutex);
      servers = l->servers;
    }
    auto pc = std::make_shared<PeerConnection>(f, observer);
    if (!pc->start(servers)) {
      // A connection that failed to start never gets a handle, so the caller could not close it
      // with rtc_close; it has to be closed here.
      pc->close();
      return 0;
    }
    return reg().add(pc);
  });
}

// A stream handle of 0 counts as success with nothing added, provided the connection exists. Any
// other handle must name a stream that the connection accepts.
int32_t rtc_add_stream(rtc_handle pc, rtc_handle stream) {
  return guarded<int32_t>("rtc_add_stream", -1, [&]() -> int32_t {
    auto p = get<PeerConnection>(pc);
    if (!p) return -1;
    if (!stream) return 0;
    auto s = get<Stream>(stream);
    return s && p->addStream(s) ? 0 : -1;
  });
}

// Common part of offer and answer. The bitrates are set before the description is requested, and
// they stay set even if that request fails. The return value only says whether the request was
// accepted; the observer is passed along for the outcome.
static int32_t createDescription(rtc_handle pc, SDPCallback* observer, int32_t start, int32_t min, int32_t max,
                                 bool offer) {
  auto p = get<PeerConnection>(pc);
  if (!p) return -1;
  p->setBitrates(start, min, max);
  return (offer ? p->createOffer(observer) : p->createAnswer(observer)) ? 0 : -1;
}

int32_t rtc_create_answer(rtc_handle pc, SDPCallback* observer, int32_t start_bps, int32_t min_bps, int32_t max_bps) {
  return guarded<int32_t>("rtc_create_answer", -1,
                          [&] { return createDescription(pc, observer, start_bps, min_bps, max_bps, false); });
}

int32_t rtc_create_offer(rtc_handle pc, SDPCallback* observer, int32_t start_bps, int32_t min_bps, int32_t max_bps) {
  return guarded<int32_t>("rtc_create_offer", -1,
                          [&] { return createDescription(pc, observer, start_bps, min_bps, max_bps, true); });
}

int32_t rtc_setBitrate(rtc_handle pc, int32_t start_bps, int32_t min_bps, int32_t max_bps) {
  return guarded<int32_t>("rtc_setBitrate", -1, [&]() -> int32_t {
    auto p = get<PeerConnection>(pc);
    if (!p) return -1;
    p->setBitrates(start_bps, min_bps, max_bps);
    return 0;
  });
}

// Applies a description as the local one when local is nonzero, otherwise as the remote one. With
// an unknown connection the description keeps its handle, unlike a candidate in rtc_add_candidate.
int32_t rtc_set_sdp(rtc_handle pc, rtc_handle description, int32_t local, SDPCallback* observer) {
  return guarded<int32_t>("rtc_set_sdp", -1, [&]() -> int32_t {
    auto p = get<PeerConnection>(pc);
    auto d = get<Description>(description);
    if (!p || !d) return -1;
    // Descriptions made through rtc_create_sdp lose their handle here, even if setDescription then
    // fails. Those marked as made by the library stay registered, so this call does not end their
    // handle. The local pointer keeps the object alive either way.
    if (!d->madeByLibrary) reg().remove(description);  // the caller's description is consumed
    return p->setDescription(d, local != 0, observer) ? 0 : -1;
  });
}

rtc_handle rtc_get_videotrack(rtc_handle stream, int32_t index) {
  return guarded<rtc_handle>("rtc_get_videotrack", 0, [&]() -> rtc_handle {
    auto s = get<Stream>(stream);
    auto t = s ? s->track(Track::Kind::Video, index) : nullptr;
    return t ? t->handle() : 0;
  });
}

// Returns the text's length without the terminator, and the buffer must have room for one byte
// more: a text of 100 bytes needs a size of 101, while a size of 100 gives -1 and leaves the
// buffer untouched.
int32_t rtc_get_candidate(rtc_handle candidate, char* buffer, int32_t size) {
  return guarded<int32_t>("rtc_get_candidate", -1, [&]() -> int32_t {
    auto c = get<Candidate>(candidate);
    if (!c || !buffer || size <= int32_t(c->text.size())) return -1;
    copyText(c->text, buffer, size);
    return int32_t(c->text.size());
  });
}

// Fills several outputs in turn, and a failure part way leaves the earlier ones written. If the
// text does not fit, the line index and mid may already be set, so use the outputs only when the
// result is true.
bool rtc_get_candidate_var(rtc_handle candidate, int32_t* mline_index, char* mid, int32_t mid_size, char* text_out,
                           int32_t text_size) {
  return guarded<bool>("rtc_get_candidate_var", false, [&]() -> bool {
    auto c = get<Candidate>(candidate);
    if (!c) return false;
    if (mline_index) *mline_index = c->mline;
    return copyText(c->mid, mid, mid_size) && copyText(c->text, text_out, text_size);
  });
}

// Counts bytes without the terminator, so allocate one more than this. An unknown handle gives 0,
// the same as an empty text.
int32_t rtc_get_CandidateSize(rtc_handle candidate) {
  return guarded<int32_t>("rtc_get_CandidateSize", 0, [&]() -> int32_t {
    auto c = get<Candidate>(candidate);
    return c ? int32_t(c->text.size()) : 0;
  });
}

int32_t rtc_get_CandidateMidSize(rtc_handle candidate) {
  return guarded<int32_t>("rtc_get_CandidateMidSize", 0, [&]() -> int32_t {
    auto c = get<Candidate>(candidate);
    return c ? int32_t(c->mid.size()) : 0;
  });
}

// Follows the same size rule as rtc_get_candidate: the buffer must be at least one byte larger
// than rtc_get_sdpSize reports.
int32_t rtc_get_sdp(rtc_handle description, char* buffer, int32_t size) {
  return guarded<int32_t>("rtc_get_sdp", -1, [&]() -> int32_t {
    auto d = get<Description>(description);
    if (!d || !buffer || size <= int32_t(d->text.size())) return -1;
    copyText(d->text, buffer, size);
    return int32_t(d->text.size());
  });
}

int32_t rtc_get_sdpSize(rtc_handle description) {
  return guarded<int32_t>("rtc_get_sdpSize", 0, [&]() -> int32_t {
    auto d = get<Description>(description);
    return d ? int32_t(d->text.size()) : 0;
  });
}

int32_t rtc_get_sdpTypeSize(rtc_handle description) {
  return guarded<int32_t>("rtc_get_sdpTypeSize", 0, [&]() -> int32_t {
    auto d = get<Description>(description);
    return d ? int32_t(d->type.size()) : 0;
  });
}

// The type is copied before the text, and a failed type copy skips the text. Both buffers have
// their own size, each needing room beyond what rtc_get_sdpTypeSize and rtc_get_sdpSize report.
bool rtc_get_sdp_var(rtc_handle description, char* type, int32_t type_size, char* text_out, int32_t text_size) {
  return guarded<bool>("rtc_get_sdp_var", false, [&]() -> bool {
    auto d = get<Description>(description);
    return d && copyText(d->type, type, type_size) && copyText(d->text, text_out, text_size);
  });
}

int32_t rtc_get_pc_sdp(rtc_handle pc, int32_t local, char* buffer, int32_t size) {
  return guarded<int32_t>("rtc_get_pc_sdp", -1, [&]() -> int32_t {
    auto p = get<PeerConnection>(pc);
    if (!p) return -1;
    // The text is fetched once into a local, so the size check, the copy and the returned length
    // all agree even if the connection's description changes meanwhile.
    std::string t = p->descriptionText(local != 0);
    if (!buffer || size <= int32_t(t.size())) return -1;
    copyText(t, buffer, size);
    return int32_t(t.size());
  });
}

// Ends a connection and its handle. Part of the teardown may still be running when this returns;
// rtc_destroy_factory waits for it.
int32_t rtc_close(rtc_handle pc, uint8_t) {
  return guarded<int32_t>("rtc_close", -1, [&]() -> int32_t {
    auto p = get<PeerConnection>(pc);
    if (!p) return -1;
    // Removing the handle before close() keeps other calls from picking up the connection while it
    // closes. It also makes a second rtc_close return -1 instead of closing twice.
    reg().remove(pc);
    p->close();
    return 0;
  });
}

int32_t rtc_get_stats(rtc_handle pc, StatsCallback* observer) {
  return guarded<int32_t>("rtc_get_stats", -1, [&]() -> int32_t {
    auto p = get<PeerConnection>(pc);
    return p && p->getStats(observer) ? 0 : -1;
  });
}

// The label is required, though it may be empty. Nothing is registered at this level; the handle
// is read from the channel that the connection returns.
rtc_handle rtc_create_datachannel(rtc_handle pc, const char* label, DCCallback* observer, uint8_t ordered,
                                  int32_t priority) {
  return guarded<rtc_handle>("rtc_create_datachannel", 0, [&]() -> rtc_handle {
    auto p = get<PeerConnection>(pc);
    if (!p || !label) return 0;
    auto c = p->createDataChannel(label, observer, ordered != 0, priority);
    return c ? c->handle() : 0;
  });
}

int32_t rtc_close_datachannel(rtc_handle channel) {
  return guarded<int32_t>("rtc_close_datachannel", -1, [&]() -> int32_t {
    auto c = get<DataChannel>(channel);
    if (!c) return -1;
    // Same order as in rtc_close: the handle disappears first, then the channel closes through the
    // local pointer.
    reg().remove(channel);
    c->close();
    return 0;
  });
}

bool rtc_send_data(rtc_handle channel, const uint8_t* data, uint32_t length) {
  return guarded<bool>("rtc_send_data", false, [&] { return sendOn(channel, data, length); });
}

bool rtc_send_dataByte(rtc_handle channel, const uint8_t* data, uint32_t length) {
  return guarded<bool>("rtc_send_dataByte", false, [&] { return sendOn(channel, data, length); });
}

int32_t rtc_datachannel_observe(rtc_handle channel, DCCallback* observer) {
  return guarded<int32_t>("rtc_datachannel_observe", -1, [&]() -> int32_t {
    auto c = get<DataChannel>(channel);
    if (!c) return -1;
    c->observe(observer);
    return 0;
  });
}

// ---------------------------------------------------------------- audio modules

rtc_handle rtc_create_audio_module(void) {
  // The module is created even if GStreamer is not ready; rtc_audio_module_init checks that again
  // and is where the failure is reported.
  return guarded<rtc_handle>("rtc_create_audio_module", 0, [] {
    ensureGstreamer();
    return reg().add(std::make_shared<AudioModule>(false));
  });
}

// Differs from the plain module only in the loopback flag, which later keeps it from becoming the
// output and makes rtc_audio_module_init_playout fail.
rtc_handle rtc_create_loopback_audio_module(void) {
  return guarded<rtc_handle>("rtc_create_loopback_audio_module", 0, [] {
    ensureGstreamer();
    return reg().add(std::make_shared<AudioModule>(true));
  });
}

// File input is not offered, so the result is the usual 0 of a failed creation.
rtc_handle rtc_create_file_audio_module(const char*) { return 0; }

rtc_handle rtc_get_audiotrack(rtc_handle stream, int32_t index) {
  return guarded<rtc_handle>("rtc_get_audiotrack", 0, [&]() -> rtc_handle {
    auto s = get<Stream>(stream);
    auto t = s ? s->track(Track::Kind::Audio, index) : nullptr;
    return t ? t->handle() : 0;
  });
}

// Resolves the module and runs fn inside guarded, under the export's own name. The shared pointer
// lives until fn returns, so the reference stays valid even when fn removes the handle, as
// rtc_destroy_audio_module does. No lock is taken here; each fn locks the module for itself.
static int32_t withModule(const char* where, rtc_handle module, const std::function<int32_t(AudioModule&)>& fn) {
  return guarded<int32_t>(where, -1, [&]() -> int32_t {
    auto m = get<AudioModule>(module);
    if (!m) return -1;
    return fn(*m);
  });
}

// First step for a module: recording, playout, device listing and audio tracks all require the
// initialized flag. It fails without changing the module if GStreamer or the sound server is not
// available.
int32_t rtc_audio_module_init(rtc_handle module) {
  return withModule("rtc_audio_module_init", module, [](AudioModule& m) -> int32_t {
    if (!ensureGstreamer() || !soundServerAnswers()) return -1;
    {
      // The lock ends before AudioPaths is called, and the other exports below keep to this as
      // well. Hold to it when changing them, so that the module's mutex is never held across the
      // shared audio paths.
      std::lock_guard<std::mutex> lock(m.mutex);
      m.initialized = true;
    }
    // A loopback module passes false here, since it only records and does not play.
    AudioPaths::instance().setOutput(&m, !m.loopback);
    AudioPaths::instance().update();
    return 0;
  });
}

int32_t rtc_audio_module_terminate(rtc_handle module) {
  return withModule("rtc_audio_module_terminate", module, [](AudioModule& m) -> int32_t {
    {
      std::lock_guard<std::mutex> lock(m.mutex);
      // All five flags are cleared together, so after a new rtc_audio_module_init the recording
      // and playout steps have to be repeated from the start. The handle stays valid.
      m.initialized = m.recordingInitialized = m.recording = m.playoutInitialized = m.playing = false;
    }
    AudioPaths::instance().forget(&m);
    return 0;
  });
}

// Only marks recording as prepared; no device is opened by this call. Needs rtc_audio_module_init
// first.
int32_t rtc_audio_module_init_recording(rtc_handle module) {
  return withModule("rtc_audio_module_init_recording", module, [](AudioModule& m) -> int32_t {
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.initialized) return -1;
    m.recordingInitialized = true;
    return 0;
  });
}

// Sets the flag and then has the audio paths worked out again, which is where the new state takes
// effect. Needs rtc_audio_module_init_recording first.
int32_t rtc_audio_module_start_recording(rtc_handle module) {
  return withModule("rtc_audio_module_start_recording", module, [](AudioModule& m) -> int32_t {
    {
      std::lock_guard<std::mutex> lock(m.mutex);
      if (!m.recordingInitialized) return -1;
      m.recording = true;
    }
    AudioPaths::instance().update();
    return 0;
  });
}

// Leaves recordingInitialized set, so recording can start again without another init call.
// Stopping a module that is not recording also returns 0.
int32_t rtc_audio_module_stop_recording(rtc_handle module) {
  return withModule("rtc_audio_module_stop_recording", module, [](AudioModule& m) -> int32_t {
    {
      std::lock_guard<std::mutex> lock(m.mutex);
      m.recording = false;
    }
    AudioPaths::instance().update();
    return 0;
  });
}

int32_t rtc_audio_module_is_recording(rtc_handle module) {
  return withModule("rtc_audio_module_is_recording", module, [](AudioModule& m) -> int32_t {
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.recording ? 1 : 0;
  });
}

int32_t rtc_audio_module_init_playout(rtc_handle module) {
  return withModule("rtc_audio_module_init_playout", module, [](AudioModule& m) -> int32_t {
    std::lock_guard<std::mutex> lock(m.mutex);
    // Playout is refused for a loopback module, so rtc_audio_module_start_playout cannot succeed
    // on one either.
    if (!m.initialized || m.loopback) return -1;
    m.playoutInitialized = true;
    return 0;
  });
}

int32_t rtc_audio_module_start_playout(rtc_handle module) {
  return withModule("rtc_audio_module_start_playout", module, [](AudioModule& m) -> int32_t {
    {
      std::lock_guard<std::mutex> lock(m.mutex);
      if (!m.playoutInitialized) return -1;
      m.playing = true;
    }
    AudioPaths::instance().setPlaying(&m, true);
    return 0;
  });
}

// As with recording, the prepared flag stays set and playout can be started again directly.
int32_t rtc_audio_module_stop_playout(rtc_handle module) {
  return withModule("rtc_audio_module_stop_playout", module, [](AudioModule& m) -> int32_t {
    {
      std::lock_guard<std::mutex> lock(m.mutex);
      m.playing = false;
    }
    AudioPaths::instance().setPlaying(&m, false);
    return 0;
  });
}

int32_t rtc_audio_module_is_playing(rtc_handle module) {
  return withModule("rtc_audio_module_is_playing", module, [](AudioModule& m) -> int32_t {
    std::lock_guard<std::mutex> lock(m.mutex);
    return m.playing ? 1 : 0;
  });
}

// Works in any state, without a terminate call before it. A factory or track may still hold the
// module, so the object can outlive its handle.
int32_t rtc_destroy_audio_module(rtc_handle module) {
  return withModule("rtc_destroy_audio_module", module, [&](AudioModule& m) -> int32_t {
    m.gate.close();
    // AudioPaths was given a plain pointer, which does not keep the module alive, so it must
    // forget the module while the object still exists. That is why this comes before the handle is
    // removed.
    AudioPaths::instance().forget(&m);
    reg().remove(module);
    return 0;
  });
}

// An uninitialized module reports 0 devices, while an unknown handle gives -1.
int32_t rtc_audio_source_count(rtc_handle module) {
  return withModule("rtc_audio_source_count", module, [](AudioModule& m) -> int32_t {
    {
      std::lock_guard<std::mutex> lock(m.mutex);
      if (!m.initialized) return 0;
    }
    return int32_t(listRecordingDevices().size());
  });
}

// The buffer must hold 256 bytes, as no size is passed: the name is cut to at most 255 bytes plus
// the terminator. It is emptied before the other checks, so a failed call leaves an empty string.
int32_t rtc_audio_source_name(rtc_handle module, char* buffer, int32_t index) {
  return withModule("rtc_audio_source_name", module, [&](AudioModule& m) -> int32_t {
    if (!buffer) return -1;
    buffer[0] = '\0';
    {
      std::lock_guard<std::mutex> lock(m.mutex);
      if (!m.initialized) return -1;
    }
    // Devices are listed anew on each call, so an index is only good while the set of devices
    // stays the same; a change between counting and naming can shift it.
    auto devices = listRecordingDevices();
    if (index < 0 || index >= int32_t(devices.size())) return -1;
    std::string name = devices[size_t(index)].name.substr(0, 255);
    // Do not cut a UTF-8 sequence in half.
    while (!name.empty() && name.size() == 255 && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
      name.pop_back();
    if (!name.empty() && name.size() == 255 && (static_cast<unsigned char>(name.back()) & 0xC0) == 0xC0)
      name.pop_back();
    copyText(name, buffer, 256);
    return 0;
  });
}

// A negative index clears the choice by storing an empty name; other indexes follow the order used
// by rtc_audio_source_name. The internal name is stored instead of the index, so a later change in
// the list does not alter the choice. The audio paths are not updated by this call.
int32_t rtc_set_audio_source(rtc_handle module, int32_t index) {
  return withModule("rtc_set_audio_source", module, [&](AudioModule& m) -> int32_t {
    std::string device;
    if (index >= 0) {
      auto devices = listRecordingDevices();
      if (index >= int32_t(devices.size())) return -1;
      device = devices[size_t(index)].internal;
    }
    std::lock_guard<std::mutex> lock(m.mutex);
    m.device = device;
    return 0;
  });
}

// ---------------------------------------------------------------- capture devices (cameras: none)

int32_t rtc_capturer_name(int32_t, char* buffer, int32_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return -1;
}

int32_t rtc_capturer_profile_count(int32_t) { return 0; }

int32_t rtc_capturer_profile(int32_t, int32_t, int32_t*, int32_t*, int32_t*) { return -1; }

int32_t rtc_set_monitor(rtc_handle source, int32_t monitor) {
  return guarded<int32_t>("rtc_set_monitor", -1, [&]() -> int32_t {
    auto s = get<VideoSource>(source);
    return s ? s->setMonitor(monitor) : -1;
  });
}

// An unknown channel gives -1, which keeps it apart from 0, a channel with nothing waiting.
int64_t rtc_get_buffered_amount(rtc_handle channel) {
  return guarded<int64_t>("rtc_get_buffered_amount", -1, [&]() -> int64_t {
    auto c = get<DataChannel>(channel);
    return c ? int64_t(c->bufferedAmount()) : -1;
  });
}

// Null outputs are skipped, so a caller can ask for just some of the numbers. The counters are
// read one after another, so under traffic they need not belong to the same instant.
bool rtc_get_dc_statistics(rtc_handle channel, int64_t* max_send_queue_size, int32_t* messages_sent,
                           int32_t* messages_received, int64_t* bytes_sent, int64_t* bytes_received) {
  return guarded<bool>("rtc_get_dc_statistics", false, [&]() -> bool {
    auto c = get<DataChannel>(channel);
    if (!c) return false;
    if (max_send_queue_size) *max_send_queue_size = int64_t(RTC_MAX_SEND_QUEUE);
    if (messages_sent) *messages_sent = int32_t(c->messagesSent.load());
    if (messages_received) *messages_received = int32_t(c->messagesReceived.load());
    if (bytes_sent) *bytes_sent = int64_t(c->bytesSent.load());
    if (bytes_received) *bytes_received = int64_t(c->bytesReceived.load());
    return true;
  });
}

void SetSessionNumber(int32_t session_number) { g_sessionNumber = session_number; }

int32_t rtc_set_fps(rtc_handle source, int32_t fps) {
  return guarded<int32_t>("rtc_set_fps", -1, [&]() -> int32_t {
    auto s = get<VideoSource>(source);
    return s ? s->setFps(fps) : -1;
  });
}

// The privacy screen: a black window with the message over the local screen, while the capture
// composes the desktop beneath it (VideoSource, PrivacyScreen.h).
int32_t rtc_set_activate_BlackScreen(rtc_handle source, const uint16_t* message, const uint16_t* title) {
  return guarded<int32_t>("rtc_set_activate_BlackScreen", -1, [&]() -> int32_t {
    auto s = get<VideoSource>(source);
    return s ? s->activateBlackScreen(utf16ToUtf8(message), utf16ToUtf8(title)) : -1;
  });
}

int32_t rtc_set_deactivate_BlackScreen(rtc_handle source) {
  return guarded<int32_t>("rtc_set_deactivate_BlackScreen", -1, [&]() -> int32_t {
    auto s = get<VideoSource>(source);
    return s ? s->deactivateBlackScreen() : -1;
  });
}

// False means either that the screen is not active or that the handle is unknown.
bool rtc_get_blackScreen_status(rtc_handle source) {
  return guarded<bool>("rtc_get_blackScreen_status", false, [&] {
    auto s = get<VideoSource>(source);
    return s && s->blackScreenActive();
  });
}

// Tag and data go to the channel as two separate pieces, so the caller need not join them in a
// buffer of its own first.
bool rtc_send_tagged(rtc_handle channel, const uint8_t* tag, uint32_t tag_length, const uint8_t* data,
                     uint32_t length) {
  return guarded<bool>("rtc_send_tagged", false, [&] {
    auto c = get<DataChannel>(channel);
    return c && c->send(tag, tag_length, data, length);
  });
}

// Keeps one reader per tag value on this connection; setting another for the same tag replaces it.
// The tag is used directly as the index.
int32_t rtc_set_length_reader(rtc_handle pc, uint8_t tag, rtc_length_reader reader) {
  return guarded<int32_t>("rtc_set_length_reader", -1, [&]() -> int32_t {
    auto p = get<PeerConnection>(pc);
    if (!p) return -1;
    p->lengthReaders[tag].store(reader);
    return 0;
  });
}

int32_t rtc_set_renderer_pixels(rtc_handle video_track, int32_t pixels) {
  return guarded<int32_t>("rtc_set_renderer_pixels", -1, [&]() -> int32_t {
    auto t = get<Track>(video_track);
    if (!t || t->kind != Track::Kind::Video) return -1;
    t->setRendererPixels(pixels != 0);
    return 0;
  });
}

// The result is in milliseconds, with -1 for an unknown connection.
int64_t rtc_get_far_side_silence(rtc_handle pc) {
  return guarded<int64_t>("rtc_get_far_side_silence", -1, [&]() -> int64_t {
    auto p = get<PeerConnection>(pc);
    return p ? p->farSideSilentMs() : -1;
  });
}

}  // extern "C"

// Every listed export is defined here with its declared type: a missing one fails the link
// (the library links with --no-undefined), a different type fails the compilation.
namespace {
// Turns one list entry into one array element; an entry named rtc_init would become the address of
// ::rtc_init followed by a comma. The second argument is there to fit the list's format and is not
// used.
#define CORVANE_KOLT_EXPORT_ADDRESS(name, from_major) reinterpret_cast<const void*>(&::name),
// Nothing reads this array, so the used attribute is what keeps the compiler from dropping it, and
// with it the references that make the linker look for each export.
__attribute__((used)) const void* const kEveryExport[] = {CORVANE_KOLT_EXPORTS(CORVANE_KOLT_EXPORT_ADDRESS)};
#undef CORVANE_KOLT_EXPORT_ADDRESS
// Ties the length of the list to the separate constant, so adding or removing an export in only
// one of the two places stops the build.
static_assert(sizeof(kEveryExport) / sizeof(kEveryExport[0]) == RTC_EXPORT_COUNT);
}  // namespace
