/*
 * Stands in for the native engine library in tests: it offers the same C exports but does no media
 * or network work. Most exports write their name and arguments to a call log, and those that
 * create something return a fresh handle number. Results that a test may want to vary come from
 * Config. On the other side, the functions in namespace fake_engine let a test read the log, find
 * the callbacks the code under test registered, and feed data into a channel. Everything lives in
 * one State per loaded copy of the library, guarded by one mutex, and Reset clears it between
 * tests.
 */
#include "FakeEngine.h"

#include <cstring>
#include <mutex>
#include <sstream>

#include "VersionRecord.h"

#ifndef FAKE_ENGINE_MAJOR
// The build can set another major version to get a library that the binder treats differently;
// without that it is 8.
#define FAKE_ENGINE_MAJOR 8
#endif
CORVANE_VERSION_RECORD(FAKE_ENGINE_MAJOR, 0, 0, 1);

// C linkage keeps the plain names that dlsym looks up, and default visibility exports them even
// when the build hides symbols by default.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fake_engine {
namespace {

struct Description {
  std::string type, text;
};
struct Candidate {
  std::string mid, text;
  int mline = 0;
};

// The lock guards the containers and the handle counter. Settings() hands out config by reference
// without taking it, so set the options before other threads call into the engine.
struct State {
  // Not recursive: record and make take it themselves, so neither may be called while it is held.
  // This is why the exports below log first and lock afterwards.
  std::mutex lock;
  Config config;
  std::vector<std::string> calls;
  // The newest handle for each name given to make, read through LastHandle.
  std::map<std::string, TRtcHandle> last;
  // Raised before use, so the first handle is 1001. Zero is never handed out and can mean "none".
  TRtcHandle next = 1000;
  // Callback pointers are borrowed from the caller here and in the renderers and channels; nothing
  // in this code frees them.
  std::map<TRtcHandle, PeerConnectionCallback*> observers;
  std::map<TRtcHandle, Channel> channels;
  std::vector<Sent> sent;
  std::map<TRtcHandle, VideoRendererCallback*> renderers;
  std::map<TRtcHandle, Description> descriptions;
  std::map<TRtcHandle, Candidate> candidates;
  std::map<TRtcHandle, bool> remoteStreams;
  std::map<TRtcHandle, bool> blackScreen;
};

State& state() {
  // Built at the first call, so exports can be used without any setup, and C++ makes that first
  // construction safe across threads.
  static State s;
  return s;
}

// Building a std::string from null is not allowed, so a null argument is logged as "(null)" and
// stays distinct from an empty one.
std::string text(const char* s) { return s ? s : "(null)"; }

template <class... A>
void record(const char* name, const A&... args) {
  // The line is put together before the lock is taken, so only the append is serialised.
  // record("rtc_set_fps", 1005, 20) gives "rtc_set_fps(1005,20)", and a call without arguments
  // ends in "()". Pass std::uint8_t values as int, since a stream would print them as characters.
  std::ostringstream out;
  out << name << '(';
  // Counts the arguments already written, so a comma goes before each one except the first.
  int i = 0;
  ((out << (i++ ? "," : "") << args), ...);
  out << ')';
  std::lock_guard lock(state().lock);
  state().calls.push_back(out.str());
}

TRtcHandle make(const char* name) {
  std::lock_guard lock(state().lock);
  const TRtcHandle h = ++state().next;
  state().last[name] = h;
  return h;
}

}  // namespace

// The handle counter is left running on purpose of uniqueness: a handle kept from before the reset
// can never equal a new one.
void Reset() {
  State& s = state();
  std::lock_guard lock(s.lock);
  s.config = Config{};
  s.calls.clear();
  s.last.clear();
  s.observers.clear();
  s.channels.clear();
  s.sent.clear();
  s.renderers.clear();
  s.descriptions.clear();
  s.candidates.clear();
  s.remoteStreams.clear();
  s.blackScreen.clear();
}

Config& Settings() { return state().config; }

// Returns a copy, so a test can walk the log while other threads go on adding to it.
std::vector<std::string> Calls() {
  std::lock_guard lock(state().lock);
  return state().calls;
}

std::vector<std::string> CallsOf(const std::string& name) {
  std::vector<std::string> out;
  // The opening bracket is part of the comparison, so "rtc_close" finds "rtc_close(1001,1)" but
  // not "rtc_close_datachannel(1002)".
  for (const auto& c : Calls())
    if (c.compare(0, name.size() + 1, name + "(") == 0) out.push_back(c);
  return out;
}

int Count(const std::string& name) { return int(CallsOf(name).size()); }

// In rising handle order, which for channels made by rtc_create_datachannel is the order of
// creation. Closed channels stay in the list with their flag set.
std::vector<Channel> Channels() {
  std::lock_guard lock(state().lock);
  std::vector<Channel> out;
  for (const auto& [h, c] : state().channels) out.push_back(c);
  return out;
}

std::vector<Sent> SentMessages() {
  std::lock_guard lock(state().lock);
  return state().sent;
}

// Gives the test the callback table through which it can raise connection events itself. Null for
// an unknown connection and after rtc_close.
PeerConnectionCallback* Observer(TRtcHandle pc) {
  std::lock_guard lock(state().lock);
  const auto it = state().observers.find(pc);
  return it == state().observers.end() ? nullptr : it->second;
}

VideoRendererCallback* Renderer(TRtcHandle track) {
  std::lock_guard lock(state().lock);
  const auto it = state().renderers.find(track);
  return it == state().renderers.end() ? nullptr : it->second;
}

// Takes the label given to make, which is not always the export's name: sources are found under
// "source", senders under "sender". Zero when nothing was made under it.
TRtcHandle LastHandle(const std::string& name) {
  std::lock_guard lock(state().lock);
  const auto it = state().last.find(name);
  return it == state().last.end() ? 0 : it->second;
}

TRtcHandle MakeDescription(const std::string& type, const std::string& body) {
  // make locks and unlocks by itself, so it has to finish before the lock below is taken; the
  // other order would block this thread on its own mutex.
  const TRtcHandle h = make("description");
  std::lock_guard lock(state().lock);
  state().descriptions[h] = {type, body};
  return h;
}

TRtcHandle MakeCandidate(const std::string& mid, int mline, const std::string& body) {
  const TRtcHandle h = make("candidate");
  std::lock_guard lock(state().lock);
  // The braces follow the field order of Candidate (mid, text, mline), not the order of the
  // parameters.
  state().candidates[h] = {mid, body, mline};
  return h;
}

TRtcHandle MakeRemoteStream() {
  const TRtcHandle h = make("remote_stream");
  std::lock_guard lock(state().lock);
  state().remoteStreams[h] = true;
  return h;
}

void Deliver(TRtcHandle channel, const std::string& bytes) {
  DCCallback* observer = nullptr;
  {
    // The lock covers only the lookup. The callback runs after this block, so it may call exports
    // such as rtc_send_data, which take the same lock. Messages for unknown or closed channels are
    // dropped silently.
    std::lock_guard lock(state().lock);
    const auto it = state().channels.find(channel);
    if (it == state().channels.end() || it->second.closed) return;
    observer = it->second.observer;
  }
  // The callback gets a pointer into the caller's string, valid only during the call, so a
  // receiver has to copy what it wants to keep.
  if (observer && observer->receive_message)
    observer->receive_message(observer->arg, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              std::uint32_t(bytes.size()));
}

}  // namespace fake_engine

using namespace fake_engine;

// ---- Exports ----------------------------------------------------------------------------------

FAKE_EXPORT void rtc_init(void) { record("rtc_init"); }
FAKE_EXPORT TRtcHandle rtc_create_factory(TRtcHandle audio_module) {
  record("rtc_create_factory", audio_module);
  return make("rtc_create_factory");
}
FAKE_EXPORT std::int32_t rtc_destroy_factory(TRtcHandle factory) {
  record("rtc_destroy_factory", factory);
  return 0;
}
FAKE_EXPORT TRtcHandle rtc_create_iceservers(void) {
  record("rtc_create_iceservers");
  return make("rtc_create_iceservers");
}
FAKE_EXPORT void rtc_add_iceserver(TRtcHandle list, const char* url, const char* username, const char* password) {
  record("rtc_add_iceserver", list, text(url), text(username), text(password));
}
FAKE_EXPORT void rtc_destroy_iceservers(TRtcHandle list) { record("rtc_destroy_iceservers", list); }
FAKE_EXPORT TRtcHandle rtc_get_options(TRtcHandle constraints, std::int32_t mandatory) {
  record("rtc_get_options", constraints, mandatory);
  // Separate labels let a test ask for the newest mandatory and the newest optional list on their
  // own.
  return make(mandatory ? "mandatory" : "optional");
}
FAKE_EXPORT void rtc_add_option(TRtcHandle options, const char* name, const char* value) {
  record("rtc_add_option", options, text(name), text(value));
}
FAKE_EXPORT TRtcHandle rtc_create_stream(TRtcHandle factory, const char* label) {
  record("rtc_create_stream", factory, text(label));
  return make("rtc_create_stream");
}
// The result comes from Config, so a test can make the call report a failure; the stream itself is
// not tracked.
FAKE_EXPORT std::int32_t rtc_destroy_stream(TRtcHandle stream) {
  record("rtc_destroy_stream", stream);
  return Settings().destroyStreamResult;
}
FAKE_EXPORT std::int32_t rtc_capturer_count(void) {
  record("rtc_capturer_count");
  return Settings().capturerCount;
}
FAKE_EXPORT void rtc_destroy_source(TRtcHandle source) { record("rtc_destroy_source", source); }
FAKE_EXPORT void rtc_destroy_video_source(TRtcHandle source) { record("rtc_destroy_video_source", source); }
FAKE_EXPORT void rtc_stop_streaming(void) { record("rtc_stop_streaming"); }
FAKE_EXPORT void rtc_enum_video_source(void) { record("rtc_enum_video_source"); }
// All three source exports file their handle under "source", so LastHandle("source") finds the
// newest one however it was made. The log still tells them apart by name.
FAKE_EXPORT TRtcHandle rtc_create_source(std::int32_t width, std::int32_t height, std::int32_t fps,
                                         std::int32_t camera_id, std::int32_t reserved, std::uint8_t force_gdi) {
  record("rtc_create_source", width, height, fps, camera_id, reserved, int(force_gdi));
  return make("source");
}
FAKE_EXPORT TRtcHandle rtc_create_source_exclude_form(std::int32_t width, std::int32_t height, std::int32_t fps,
                                                      std::int32_t camera_id, std::int32_t reserved,
                                                      std::uint64_t window, std::uint8_t force_gdi) {
  record("rtc_create_source_exclude_form", width, height, fps, camera_id, reserved, window, int(force_gdi));
  return make("source");
}
FAKE_EXPORT TRtcHandle rtc_create_virtual_source(std::int32_t width, std::int32_t height, std::int32_t fps,
                                                 VirtualCaptureCallback* capture) {
  // Logs only whether a callback was given, as 1 or 0, because an address would differ from run to
  // run. The pointer is not kept.
  record("rtc_create_virtual_source", width, height, fps, capture != nullptr);
  return make("source");
}
FAKE_EXPORT TRtcHandle rtc_create_videotrack(TRtcHandle factory, TRtcHandle source, const char* label) {
  record("rtc_create_videotrack", factory, source, text(label));
  return make("rtc_create_videotrack");
}
FAKE_EXPORT TRtcHandle rtc_create_audiotrack(TRtcHandle factory, const char* label) {
  record("rtc_create_audiotrack", factory, text(label));
  return make("rtc_create_audiotrack");
}
FAKE_EXPORT void rtc_add_videotrack(TRtcHandle stream, TRtcHandle track) { record("rtc_add_videotrack", stream, track); }
FAKE_EXPORT void rtc_add_track_to_peerconnection(void) { record("rtc_add_track_to_peerconnection"); }
FAKE_EXPORT void rtc_set_video_bitrate(TRtcHandle sender, std::int32_t min_bitrate, std::int32_t max_bitrate,
                                       std::int32_t max_framerate) {
  record("rtc_set_video_bitrate", sender, min_bitrate, max_bitrate, max_framerate);
}
FAKE_EXPORT TRtcHandle rtc_get_sender_for_track(TRtcHandle pc, TRtcHandle track) {
  record("rtc_get_sender_for_track", pc, track);
  return make("sender");
}
FAKE_EXPORT void rtc_remove_videotrack(void) { record("rtc_remove_videotrack"); }
// Makes only a handle and stores no text, so rtc_get_candidate_var returns false for it.
// Candidates that can be read back come from MakeCandidate.
FAKE_EXPORT TRtcHandle rtc_create_candidate(const char* sdp_mid, std::int32_t mline_index, const char* candidate) {
  record("rtc_create_candidate", text(sdp_mid), mline_index, text(candidate));
  return make("rtc_create_candidate");
}
FAKE_EXPORT TRtcHandle rtc_create_sdp(const char* type, const char* sdp) {
  record("rtc_create_sdp", text(type), text(sdp));
  // The text is stored, so the size and read exports work on this handle. It is filed under
  // "description", and null arguments are stored as "(null)".
  return MakeDescription(text(type), text(sdp));
}
FAKE_EXPORT void rtc_add_candidate(TRtcHandle pc, TRtcHandle candidate) { record("rtc_add_candidate", pc, candidate); }
FAKE_EXPORT TRtcHandle rtc_create_constraints(void) {
  record("rtc_create_constraints");
  return make("rtc_create_constraints");
}
FAKE_EXPORT void rtc_destroy_constraints(TRtcHandle constraints) { record("rtc_destroy_constraints", constraints); }
FAKE_EXPORT void rtc_set_debug_level(std::int32_t level) { record("rtc_set_debug_level", level); }
FAKE_EXPORT void rtc_add_audiotrack(TRtcHandle stream, TRtcHandle track) { record("rtc_add_audiotrack", stream, track); }
FAKE_EXPORT void rtc_remove_audiotrack(void) { record("rtc_remove_audiotrack"); }
FAKE_EXPORT void rtc_track_setstate(TRtcHandle track, std::int32_t enabled) {
  record("rtc_track_setstate", track, enabled);
}
FAKE_EXPORT void rtc_add_renderer(TRtcHandle track, VideoRendererCallback* renderer) {
  record("rtc_add_renderer", track);
  std::lock_guard lock(state().lock);
  // A second renderer for the same track replaces the first.
  state().renderers[track] = renderer;
}
FAKE_EXPORT TRtcHandle rtc_create_peerconnection(TRtcHandle factory, TRtcHandle iceservers,
                                                 PeerConnectionCallback* observer) {
  record("rtc_create_peerconnection", factory, iceservers);
  const TRtcHandle pc = make("rtc_create_peerconnection");
  std::lock_guard lock(state().lock);
  // Stored under the new handle so that Observer can find it until rtc_close.
  state().observers[pc] = observer;
  return pc;
}
FAKE_EXPORT void rtc_add_stream(TRtcHandle pc, TRtcHandle stream) { record("rtc_add_stream", pc, stream); }
// The observer is neither stored nor called, here and in rtc_create_offer and rtc_set_sdp, so no
// description or result arrives on its own.
FAKE_EXPORT void rtc_create_answer(TRtcHandle pc, SDPCallback* observer, std::int32_t start, std::int32_t min,
                                   std::int32_t max) {
  record("rtc_create_answer", pc, start, min, max);
}
FAKE_EXPORT void rtc_create_offer(TRtcHandle pc, SDPCallback* observer, std::int32_t start, std::int32_t min,
                                  std::int32_t max) {
  record("rtc_create_offer", pc, start, min, max);
}
FAKE_EXPORT void rtc_setBitrate(TRtcHandle pc, std::int32_t start, std::int32_t min, std::int32_t max) {
  record("rtc_setBitrate", pc, start, min, max);
}
FAKE_EXPORT void rtc_set_sdp(TRtcHandle pc, TRtcHandle description, std::int32_t local, SDPCallback* observer) {
  record("rtc_set_sdp", pc, description, local);
}
// Returns a new handle at every call, even for the same stream and index.
FAKE_EXPORT TRtcHandle rtc_get_videotrack(TRtcHandle stream, std::int32_t index) {
  record("rtc_get_videotrack", stream, index);
  return make("remote_video");
}
FAKE_EXPORT void rtc_get_candidate(void) { record("rtc_get_candidate"); }
// The second step of a read: the caller asks for both sizes, provides buffers, then calls this. No
// terminating zero is written, so the text ends where the sizes say.
FAKE_EXPORT bool rtc_get_candidate_var(TRtcHandle candidate, std::int32_t* mline_index, char* mid, std::int32_t mid_size,
                                       char* body, std::int32_t text_size) {
  record("rtc_get_candidate_var", candidate, mid_size, text_size);
  std::lock_guard lock(state().lock);
  const auto it = state().candidates.find(candidate);
  if (it == state().candidates.end()) return false;
  // Checked before anything is written, so a refused call leaves the buffers untouched. An exact
  // fit passes: 5 bytes go into a buffer of 5.
  if (int(it->second.mid.size()) > mid_size || int(it->second.text.size()) > text_size) return false;
  *mline_index = it->second.mline;
  std::memcpy(mid, it->second.mid.data(), it->second.mid.size());
  std::memcpy(body, it->second.text.data(), it->second.text.size());
  return true;
}
// The length in bytes without a terminator, 0 for an unknown handle. The size exports leave no
// entry in the call log.
FAKE_EXPORT std::int32_t rtc_get_CandidateSize(TRtcHandle candidate) {
  std::lock_guard lock(state().lock);
  const auto it = state().candidates.find(candidate);
  return it == state().candidates.end() ? 0 : std::int32_t(it->second.text.size());
}
FAKE_EXPORT std::int32_t rtc_get_CandidateMidSize(TRtcHandle candidate) {
  std::lock_guard lock(state().lock);
  const auto it = state().candidates.find(candidate);
  return it == state().candidates.end() ? 0 : std::int32_t(it->second.mid.size());
}
FAKE_EXPORT void rtc_get_sdp(void) { record("rtc_get_sdp"); }
FAKE_EXPORT std::int32_t rtc_get_sdpSize(TRtcHandle description) {
  std::lock_guard lock(state().lock);
  const auto it = state().descriptions.find(description);
  return it == state().descriptions.end() ? 0 : std::int32_t(it->second.text.size());
}
FAKE_EXPORT std::int32_t rtc_get_sdpTypeSize(TRtcHandle description) {
  std::lock_guard lock(state().lock);
  const auto it = state().descriptions.find(description);
  return it == state().descriptions.end() ? 0 : std::int32_t(it->second.type.size());
}
FAKE_EXPORT bool rtc_get_sdp_var(TRtcHandle description, char* type, std::int32_t type_size, char* body,
                                 std::int32_t text_size) {
  record("rtc_get_sdp_var", description, type_size, text_size);
  std::lock_guard lock(state().lock);
  const auto it = state().descriptions.find(description);
  if (it == state().descriptions.end()) return false;
  // Both parts have to fit before either is copied, so the caller never gets a type without its
  // text.
  if (int(it->second.type.size()) > type_size || int(it->second.text.size()) > text_size) return false;
  std::memcpy(type, it->second.type.data(), it->second.type.size());
  std::memcpy(body, it->second.text.data(), it->second.text.size());
  return true;
}
FAKE_EXPORT void rtc_get_pc_sdp(void) { record("rtc_get_pc_sdp"); }
FAKE_EXPORT void rtc_close(TRtcHandle pc, std::uint8_t last_connection) {
  record("rtc_close", pc, int(last_connection));
  std::lock_guard lock(state().lock);
  // From here on Observer returns null for this connection, so a test cannot raise events on a
  // callback table that its owner may have freed.
  state().observers.erase(pc);
  // The channels are marked rather than erased: Deliver then ignores them, while Channels still
  // shows them as closed.
  for (auto& [h, c] : state().channels)
    if (c.pc == pc) c.closed = true;
}
// Answers before returning and on the caller's thread: one fixed report, then the completion call,
// which comes even when no get_stats callback is set. No lock is held during either.
FAKE_EXPORT void rtc_get_stats(TRtcHandle pc, StatsCallback* observer) {
  record("rtc_get_stats", pc);
  if (observer && observer->get_stats)
    observer->get_stats(observer->arg, observer->pc, "RTCTransport_0", 42, "transport", "bytesSent", "1234");
  if (observer && observer->complete) observer->complete(observer->arg, observer->pc);
}
FAKE_EXPORT TRtcHandle rtc_create_datachannel(TRtcHandle pc, const char* label, DCCallback* observer,
                                              std::uint8_t ordered, std::int32_t priority) {
  record("rtc_create_datachannel", pc, text(label), int(ordered), priority);
  const TRtcHandle h = make("rtc_create_datachannel");
  std::lock_guard lock(state().lock);
  // Follows the field order of Channel; the last value is the closed flag. The ordered argument
  // appears only in the log.
  state().channels[h] = Channel{h, pc, text(label), observer, priority, false};
  return h;
}
FAKE_EXPORT void rtc_close_datachannel(TRtcHandle channel) {
  record("rtc_close_datachannel", channel);
  std::lock_guard lock(state().lock);
  if (auto it = state().channels.find(channel); it != state().channels.end()) it->second.closed = true;
}
// Stores the message before returning the configured result, so a test that makes sends fail still
// sees each attempt. The data goes to SentMessages and not to the call log. The length must not be
// negative, as the cast would turn -1 into a huge size.
static bool sendOn(TRtcHandle channel, const std::uint8_t* data, std::int32_t length, bool byteExport) {
  std::lock_guard lock(state().lock);
  state().sent.push_back({channel, std::string(reinterpret_cast<const char*>(data), std::size_t(length)), byteExport});
  return state().config.sendResult;
}
FAKE_EXPORT bool rtc_send_data(TRtcHandle channel, const std::uint8_t* data, std::int32_t length) {
  return sendOn(channel, data, length, false);
}
// Differs from rtc_send_data only in the flag stored with the message, which tells a test which
// export was used.
FAKE_EXPORT bool rtc_send_dataByte(TRtcHandle channel, const std::uint8_t* data, std::int32_t length) {
  return sendOn(channel, data, length, true);
}
FAKE_EXPORT void rtc_datachannel_observe(TRtcHandle channel, DCCallback* observer) {
  record("rtc_datachannel_observe", channel);
  std::lock_guard lock(state().lock);
  // Creates an entry when the handle is unknown, so a channel the test announces as opened by the
  // other side can receive through Deliver. A known channel keeps its label and connection and
  // only changes its observer.
  auto& c = state().channels[channel];
  c.handle = channel;
  c.observer = observer;
}
FAKE_EXPORT TRtcHandle rtc_create_audio_module(void) {
  record("rtc_create_audio_module");
  // With the option off the call returns 0, the "no module" answer, and no handle is used up.
  return Settings().createAudioModules ? make("rtc_create_audio_module") : 0;
}
FAKE_EXPORT TRtcHandle rtc_get_audiotrack(TRtcHandle stream, std::int32_t index) {
  record("rtc_get_audiotrack", stream, index);
  // Zero stands for a remote stream without sound, so a test can take either path.
  return Settings().remoteStreamHasAudio ? make("remote_audio") : 0;
}
FAKE_EXPORT std::int32_t rtc_audio_module_init(TRtcHandle module) {
  record("rtc_audio_module_init", module);
  // The one start step of the audio module whose result can be set; starting playout below always
  // reports 0.
  return Settings().audioInitResult;
}
FAKE_EXPORT void rtc_audio_module_terminate(TRtcHandle module) { record("rtc_audio_module_terminate", module); }
FAKE_EXPORT void rtc_audio_module_init_recording(TRtcHandle module) { record("rtc_audio_module_init_recording", module); }
FAKE_EXPORT void rtc_audio_module_start_recording(TRtcHandle module) {
  record("rtc_audio_module_start_recording", module);
}
FAKE_EXPORT void rtc_audio_module_stop_recording(TRtcHandle module) { record("rtc_audio_module_stop_recording", module); }
FAKE_EXPORT void rtc_audio_module_is_recording(void) { record("rtc_audio_module_is_recording"); }
FAKE_EXPORT std::int32_t rtc_audio_module_init_playout(TRtcHandle module) {
  record("rtc_audio_module_init_playout", module);
  return 0;
}
FAKE_EXPORT std::int32_t rtc_audio_module_start_playout(TRtcHandle module) {
  record("rtc_audio_module_start_playout", module);
  return 0;
}
FAKE_EXPORT void rtc_audio_module_stop_playout(TRtcHandle module) { record("rtc_audio_module_stop_playout", module); }
FAKE_EXPORT std::int32_t rtc_audio_module_is_playing(TRtcHandle module) {
  record("rtc_audio_module_is_playing", module);
  return Settings().isPlaying;
}
FAKE_EXPORT TRtcHandle rtc_create_loopback_audio_module(void) {
  record("rtc_create_loopback_audio_module");
  return Settings().createAudioModules ? make("rtc_create_loopback_audio_module") : 0;
}
FAKE_EXPORT void rtc_destroy_audio_module(TRtcHandle module) { record("rtc_destroy_audio_module", module); }
FAKE_EXPORT std::int32_t rtc_audio_source_count(TRtcHandle module) {
  record("rtc_audio_source_count", module);
  // A fixed count, so that a caller listing the sources has more than one name to fetch.
  return 2;
}
FAKE_EXPORT void rtc_create_file_audio_module(void) { record("rtc_create_file_audio_module"); }
FAKE_EXPORT void rtc_audio_source_name(TRtcHandle module, char* name256, std::int32_t index) {
  record("rtc_audio_source_name", module, index);
  // The two bytes at the end are one accented letter in UTF-8, which shows whether the caller
  // decodes the name properly.
  const std::string name = "Microfono " + std::to_string(index) + " \xC3\xA8";
  // Copies the terminating zero too: index 0 gives 14 bytes of text and 15 copied, well within the
  // 256 the parameter name promises.
  std::memcpy(name256, name.c_str(), name.size() + 1);
}
FAKE_EXPORT void rtc_set_audio_source(TRtcHandle module, std::int32_t index) {
  record("rtc_set_audio_source", module, index);
}
FAKE_EXPORT void rtc_capturer_name(void) { record("rtc_capturer_name"); }
FAKE_EXPORT void rtc_capturer_profile_count(void) { record("rtc_capturer_profile_count"); }
FAKE_EXPORT void rtc_capturer_profile(void) { record("rtc_capturer_profile"); }
FAKE_EXPORT std::int32_t rtc_set_monitor(TRtcHandle source, std::int32_t monitor) {
  record("rtc_set_monitor", source, monitor);
  return Settings().setMonitorResult;
}
FAKE_EXPORT std::uint64_t rtc_get_buffered_amount(TRtcHandle channel) {
  record("rtc_get_buffered_amount", channel);
  return 77;
}
FAKE_EXPORT bool rtc_get_dc_statistics(TRtcHandle channel, std::int64_t* max_send_queue_size,
                                       std::int32_t* messages_sent, std::int32_t* messages_received,
                                       std::int64_t* bytes_sent, std::int64_t* bytes_received) {
  // The five outputs get different values, so a caller that mixes up two of them is noticed. The
  // pointers must not be null.
  record("rtc_get_dc_statistics", channel);
  *max_send_queue_size = 1;
  *messages_sent = 2;
  *messages_received = 3;
  *bytes_sent = 4;
  *bytes_received = 5;
  return true;
}
FAKE_EXPORT void SetSessionNumber(std::int32_t session_number) { record("SetSessionNumber", session_number); }
FAKE_EXPORT std::int32_t rtc_set_fps(TRtcHandle source, std::int32_t fps) {
  record("rtc_set_fps", source, fps);
  return Settings().setFpsResult;
}
FAKE_EXPORT void rtc_set_activate_BlackScreen(TRtcHandle source, const char16_t* message, const char16_t* title) {
  // Both texts must be non-null, since they do not pass through the null check of text(). Only
  // their lengths in UTF-16 units are logged, because the log is a narrow string: u"Wait" and
  // u"Hi" appear as 4 and 2.
  std::u16string m(message), t(title);
  record("rtc_set_activate_BlackScreen", source, m.size(), t.size());
  std::lock_guard lock(state().lock);
  // Remembered per source, so switching one source does not change what rtc_get_blackScreen_status
  // reports for another.
  state().blackScreen[source] = true;
}
FAKE_EXPORT void rtc_set_deactivate_BlackScreen(TRtcHandle source) {
  record("rtc_set_deactivate_BlackScreen", source);
  std::lock_guard lock(state().lock);
  state().blackScreen[source] = false;
}
FAKE_EXPORT bool rtc_get_blackScreen_status(TRtcHandle source) {
  record("rtc_get_blackScreen_status", source);
  std::lock_guard lock(state().lock);
  // A source never switched before gets an entry with the value false, so the answer is "off"
  // rather than an error.
  return state().blackScreen[source];
}
