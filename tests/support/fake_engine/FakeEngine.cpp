/*
 * Stands in for the engine library: its C exports do no media or network work but write down how
 * they were called and give back made-up handles or configured results. A test sets Settings(),
 * lets the code under test call the exports, then reads Calls(), SentMessages() or Channels().
 * Events from the far side are made by the test, which takes a stored callback through Observer()
 * or Renderer(), or pushes bytes with Deliver(). Everything lives in one process-wide State behind
 * a single mutex, and Reset() clears it between tests.
 */
#include "FakeEngine.h"

#include <cstring>
#include <mutex>
#include <sstream>

#include "VersionRecord.h"

// Every listed export is defined below with the header's type: a different type fails the
// compilation, a missing one the link (--no-undefined).
namespace {
#define FAKE_ENGINE_EXPORT_ADDRESS(name, from_major) reinterpret_cast<const void*>(&::name),
// Nothing reads this table, so the used attribute is what keeps it, and with it the references the
// linker has to resolve.
__attribute__((used)) const void* const kEveryExport[] = {CORVANE_KOLT_EXPORTS(FAKE_ENGINE_EXPORT_ADDRESS)};
#undef FAKE_ENGINE_EXPORT_ADDRESS
}  // namespace

#ifndef FAKE_ENGINE_VERSION
// A build may define another version, as four numbers separated by commas.
#define FAKE_ENGINE_VERSION 8, 0, 0, 1
#endif
// This extra macro layer expands FAKE_ENGINE_VERSION first, so that CORVANE_VERSION_RECORD
// receives four arguments; called directly, it would be handed the unexpanded name as one.
#define FAKE_ENGINE_RECORD(...) CORVANE_VERSION_RECORD(__VA_ARGS__)
FAKE_ENGINE_RECORD(FAKE_ENGINE_VERSION);

// C linkage keeps the plain name for lookup by symbol, and default visibility exports it even when
// the build hides symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace fake_engine {
namespace {

// Session description text with its type, held as bytes without a terminator for rtc_get_sdp_var
// to copy out.
struct Description {
  std::string type, text;
};
// The field order matters: MakeCandidate fills this by position, as mid, text, mline.
struct Candidate {
  std::string mid, text;
  int mline = 0;
};

// All that the fake remembers. The mutex is not recursive, so code that holds it must not call
// record(), make() or a callback that may enter an export. The callback pointers are borrowed:
// nothing here deletes them, and whoever registered one must keep it alive while it can still be
// called.
struct State {
  std::mutex lock;
  Config config;
  std::vector<std::string> calls;
  // Newest handle for each label given to make(); the label is often the export's name, but not in
  // every case.
  std::map<std::string, rtc_handle> last;
  // Raised before use, so the first handle is 1001 and 0 stays free to mean none.
  rtc_handle next = 1000;
  std::map<rtc_handle, PeerConnectionCallback*> observers;
  std::map<rtc_handle, Channel> channels;
  std::vector<Sent> sent;
  std::map<rtc_handle, VideoRendererCallback*> renderers;
  std::map<rtc_handle, Description> descriptions;
  std::map<rtc_handle, Candidate> candidates;
  std::map<rtc_handle, bool> remoteStreams;
  std::map<rtc_handle, int64_t> farSideSilence;
  std::map<rtc_handle, bool> blackScreen;
};

// Built on first use, so it is ready even for a call made while other static objects are still
// being set up.
State& state() {
  static State s;
  return s;
}

// Building a std::string from a null pointer is undefined, so null becomes a visible word that
// also differs from an empty string in the log.
std::string text(const char* s) { return s ? s : "(null)"; }

// Adds one line such as rtc_add_option(1003,name,value) to the call log. Arguments are streamed as
// they are, without quotes, so a comma inside a text looks like a separator. It takes the lock
// itself, so exports call it before they lock.
template <class... A>
void record(const char* name, const A&... args) {
  std::ostringstream out;
  out << name << '(';
  // The counter puts a comma before every argument but the first.
  int i = 0;
  ((out << (i++ ? "," : "") << args), ...);
  out << ')';
  std::lock_guard lock(state().lock);
  state().calls.push_back(out.str());
}

// Gives out the next handle and files it under name for LastHandle(). It takes the lock itself, so
// a caller that also stores something under the handle locks only after this returns.
rtc_handle make(const char* name) {
  std::lock_guard lock(state().lock);
  const rtc_handle h = ++state().next;
  state().last[name] = h;
  return h;
}

}  // namespace

// The handle counter is left running on purpose of uniqueness: if the last handle was 1007, the
// next after a reset is 1008, so a stale handle cannot match a new object.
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
  s.farSideSilence.clear();
  s.blackScreen.clear();
}

// A live reference, not a copy: a changed value is what the next export reading it returns.
// Reset() puts the defaults back into the same object, so the reference stays valid.
Config& Settings() { return state().config; }

// Sets what rtc_get_far_side_silence returns for pc until it is set again or Reset() runs; pc need
// not be known.
void SetFarSideSilence(rtc_handle pc, int64_t Ms) {
  std::lock_guard lock(state().lock);
  state().farSideSilence[pc] = Ms;
}

// A copy in the order of the calls, which later calls do not change.
std::vector<std::string> Calls() {
  std::lock_guard lock(state().lock);
  return state().calls;
}

// The bracket is part of the comparison, so asking for rtc_create_source does not also return
// rtc_create_source_exclude_form. An unknown name gives an empty list, as does an export that does
// not record itself.
std::vector<std::string> CallsOf(const std::string& name) {
  std::vector<std::string> out;
  for (const auto& c : Calls())
    if (c.compare(0, name.size() + 1, name + "(") == 0) out.push_back(c);
  return out;
}

int Count(const std::string& name) { return int(CallsOf(name).size()); }

// Copies in handle order, which is the order of creation for channels made here. Closed channels
// stay in the list with their closed flag set.
std::vector<Channel> Channels() {
  std::lock_guard lock(state().lock);
  std::vector<Channel> out;
  for (const auto& [h, c] : state().channels) out.push_back(c);
  return out;
}

// Messages of all channels in one list, in the order they were sent, whichever send export was
// used.
std::vector<Sent> SentMessages() {
  std::lock_guard lock(state().lock);
  return state().sent;
}

// Null for a connection that is unknown or that rtc_close has ended, so a test can see that no
// more events may be sent to it.
PeerConnectionCallback* Observer(rtc_handle pc) {
  std::lock_guard lock(state().lock);
  const auto it = state().observers.find(pc);
  return it == state().observers.end() ? nullptr : it->second;
}

// The renderer added last for the track, or null; only Reset() takes it out again.
VideoRendererCallback* Renderer(rtc_handle track) {
  std::lock_guard lock(state().lock);
  const auto it = state().renderers.find(track);
  return it == state().renderers.end() ? nullptr : it->second;
}

// The name is the label passed to make(): "source" or "sender", for example, rather than the
// export behind it. 0 when nothing was made under it since the last reset.
rtc_handle LastHandle(const std::string& name) {
  std::lock_guard lock(state().lock);
  const auto it = state().last.find(name);
  return it == state().last.end() ? 0 : it->second;
}

// Makes a description as if the engine had produced it, so a test can hand it to an observer.
// rtc_create_sdp comes through here too, so both share the "description" label.
rtc_handle MakeDescription(const std::string& type, const std::string& body) {
  const rtc_handle h = make("description");
  std::lock_guard lock(state().lock);
  state().descriptions[h] = {type, body};
  return h;
}

// The only way to get a candidate whose content can be read back: rtc_create_candidate gives a
// handle but stores nothing under it.
rtc_handle MakeCandidate(const std::string& mid, int mline, const std::string& body) {
  const rtc_handle h = make("candidate");
  std::lock_guard lock(state().lock);
  state().candidates[h] = {mid, body, mline};
  return h;
}

rtc_handle MakeRemoteStream() {
  const rtc_handle h = make("remote_stream");
  std::lock_guard lock(state().lock);
  state().remoteStreams[h] = true;
  return h;
}

// Plays a message arriving from the far side, on the caller's thread. Unknown and closed channels
// drop it silently, as does a channel without an observer or receive function.
void Deliver(rtc_handle channel, const std::string& bytes) {
  DCCallback* observer = nullptr;
  {
    // The lock covers only the lookup. The observer runs after its release, since it may well
    // answer with rtc_send_data, which locks again.
    std::lock_guard lock(state().lock);
    const auto it = state().channels.find(channel);
    if (it == state().channels.end() || it->second.closed) return;
    observer = it->second.observer;
  }
  if (observer && observer->receive_message)
    observer->receive_message(observer->arg, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              std::uint32_t(bytes.size()));
}

}  // namespace fake_engine

using namespace fake_engine;

// ---- Exports ----------------------------------------------------------------------------------

FAKE_EXPORT void rtc_init(void) { record("rtc_init"); }
FAKE_EXPORT rtc_handle rtc_create_factory(rtc_handle audio_module) {
  record("rtc_create_factory", audio_module);
  return make("rtc_create_factory");
}
FAKE_EXPORT int32_t rtc_destroy_factory(rtc_handle factory) {
  record("rtc_destroy_factory", factory);
  // Works on a copy of the hook, so the hook may replace Settings().factoryEnd or call Reset()
  // without destroying the function that is running. An empty hook is skipped.
  if (const std::function<void(rtc_handle)> end = Settings().factoryEnd) end(factory);
  return 0;
}
FAKE_EXPORT rtc_handle rtc_create_iceservers(void) {
  record("rtc_create_iceservers");
  return make("rtc_create_iceservers");
}
FAKE_EXPORT int32_t rtc_add_iceserver(rtc_handle list, const char* url, const char* username, const char* password) {
  record("rtc_add_iceserver", list, text(url), text(username), text(password));
  return 0;
}
FAKE_EXPORT int32_t rtc_destroy_iceservers(rtc_handle list) {
  record("rtc_destroy_iceservers", list);
  return 0;
}
FAKE_EXPORT rtc_handle rtc_get_options(rtc_handle constraints, int32_t mandatory) {
  record("rtc_get_options", constraints, mandatory);
  // The label tells the two option lists of one constraints object apart, so
  // LastHandle("mandatory") finds the right one.
  return make(mandatory ? "mandatory" : "optional");
}
FAKE_EXPORT int32_t rtc_add_option(rtc_handle options, const char* name, const char* value) {
  record("rtc_add_option", options, text(name), text(value));
  return 0;
}
FAKE_EXPORT rtc_handle rtc_create_stream(rtc_handle factory, const char* label) {
  record("rtc_create_stream", factory, text(label));
  return make("rtc_create_stream");
}
FAKE_EXPORT int32_t rtc_destroy_stream(rtc_handle stream) {
  record("rtc_destroy_stream", stream);
  // The call is recorded whatever the configured result, so a test can check how a failing destroy
  // is handled.
  return Settings().destroyStreamResult;
}
FAKE_EXPORT int32_t rtc_capturer_count(void) {
  record("rtc_capturer_count");
  return Settings().capturerCount;
}
FAKE_EXPORT int32_t rtc_destroy_source(rtc_handle source) {
  record("rtc_destroy_source", source);
  return 0;
}
FAKE_EXPORT int32_t rtc_destroy_video_source(rtc_handle source) {
  record("rtc_destroy_video_source", source);
  return 0;
}
FAKE_EXPORT int32_t rtc_stop_streaming(rtc_handle source) {
  record("rtc_stop_streaming", source);
  return 0;
}
// The name buffer is left as it was; only the index is recorded.
FAKE_EXPORT int32_t rtc_enum_video_source(int32_t index, char* name, int32_t name_size) {
  record("rtc_enum_video_source", index);
  return 0;
}
FAKE_EXPORT rtc_handle rtc_create_source(int32_t width, int32_t height, int32_t fps,
                                         int32_t camera_id, int32_t reserved, uint8_t force_gdi) {
  // The cast matters: a uint8_t streams as a character, so 1 would put an unprintable byte in the
  // log instead of the digit.
  record("rtc_create_source", width, height, fps, camera_id, reserved, int(force_gdi));
  return make("source");
}
FAKE_EXPORT rtc_handle rtc_create_source_exclude_form(int32_t width, int32_t height, int32_t fps,
                                                      int32_t camera_id, int32_t reserved,
                                                      uint64_t window, uint8_t force_gdi) {
  record("rtc_create_source_exclude_form", width, height, fps, camera_id, reserved, window, int(force_gdi));
  // The screen, window-excluding and virtual sources share one label, so LastHandle("source")
  // finds the newest of any kind.
  return make("source");
}
FAKE_EXPORT rtc_handle rtc_create_virtual_source(int32_t width, int32_t height, int32_t fps,
                                                 VirtualCaptureCallback* capture) {
  // Logs 1 or 0 for whether a callback was given, since its address would differ from run to run.
  record("rtc_create_virtual_source", width, height, fps, capture != nullptr);
  return make("source");
}
FAKE_EXPORT rtc_handle rtc_create_videotrack(rtc_handle factory, rtc_handle source, const char* label) {
  record("rtc_create_videotrack", factory, source, text(label));
  return make("rtc_create_videotrack");
}
FAKE_EXPORT rtc_handle rtc_create_audiotrack(rtc_handle factory, const char* label) {
  record("rtc_create_audiotrack", factory, text(label));
  return make("rtc_create_audiotrack");
}
FAKE_EXPORT int32_t rtc_add_videotrack(rtc_handle stream, rtc_handle track) {
  record("rtc_add_videotrack", stream, track);
  return 0;
}
FAKE_EXPORT int32_t rtc_add_track_to_peerconnection(rtc_handle pc, rtc_handle track) {
  record("rtc_add_track_to_peerconnection", pc, track);
  return 0;
}
FAKE_EXPORT int32_t rtc_set_video_bitrate(rtc_handle sender, int32_t min_bitrate, int32_t max_bitrate,
                                       int32_t max_framerate) {
  record("rtc_set_video_bitrate", sender, min_bitrate, max_bitrate, max_framerate);
  return 0;
}
// Each call makes a new sender handle, even for the same connection and track.
FAKE_EXPORT rtc_handle rtc_get_sender_for_track(rtc_handle pc, rtc_handle track) {
  record("rtc_get_sender_for_track", pc, track);
  return make("sender");
}
FAKE_EXPORT int32_t rtc_remove_videotrack(rtc_handle stream, rtc_handle track) {
  record("rtc_remove_videotrack", stream, track);
  return 0;
}
FAKE_EXPORT rtc_handle rtc_create_candidate(const char* sdp_mid, int32_t mline_index, const char* candidate) {
  record("rtc_create_candidate", text(sdp_mid), mline_index, text(candidate));
  return make("rtc_create_candidate");
}
FAKE_EXPORT rtc_handle rtc_create_sdp(const char* type, const char* sdp) {
  record("rtc_create_sdp", text(type), text(sdp));
  // Null arguments are stored as the six characters of "(null)", so the size exports report 6 for
  // them.
  return MakeDescription(text(type), text(sdp));
}
FAKE_EXPORT int32_t rtc_add_candidate(rtc_handle pc, rtc_handle candidate) {
  record("rtc_add_candidate", pc, candidate);
  return 0;
}
FAKE_EXPORT rtc_handle rtc_create_constraints(void) {
  record("rtc_create_constraints");
  return make("rtc_create_constraints");
}
FAKE_EXPORT int32_t rtc_destroy_constraints(rtc_handle constraints) {
  record("rtc_destroy_constraints", constraints);
  return 0;
}
FAKE_EXPORT int32_t rtc_set_debug_level(int32_t level) {
  record("rtc_set_debug_level", level);
  return 0;
}
FAKE_EXPORT int32_t rtc_add_audiotrack(rtc_handle stream, rtc_handle track) {
  record("rtc_add_audiotrack", stream, track);
  return 0;
}
FAKE_EXPORT int32_t rtc_remove_audiotrack(rtc_handle stream, rtc_handle track) {
  record("rtc_remove_audiotrack", stream, track);
  return 0;
}
FAKE_EXPORT int32_t rtc_track_setstate(rtc_handle track, int32_t enabled) {
  record("rtc_track_setstate", track, enabled);
  return 0;
}
// Adding a second renderer to a track replaces the first. The pointer is not logged, but
// Renderer() returns it.
FAKE_EXPORT int32_t rtc_add_renderer(rtc_handle track, VideoRendererCallback* renderer) {
  record("rtc_add_renderer", track);
  std::lock_guard lock(state().lock);
  state().renderers[track] = renderer;
  return 0;
}
FAKE_EXPORT rtc_handle rtc_create_peerconnection(rtc_handle factory, rtc_handle iceservers,
                                                 PeerConnectionCallback* observer) {
  record("rtc_create_peerconnection", factory, iceservers);
  const rtc_handle pc = make("rtc_create_peerconnection");
  std::lock_guard lock(state().lock);
  // Nothing is called on the observer from here; connection events happen only when a test fetches
  // it and calls it.
  state().observers[pc] = observer;
  return pc;
}
FAKE_EXPORT int32_t rtc_add_stream(rtc_handle pc, rtc_handle stream) {
  record("rtc_add_stream", pc, stream);
  return 0;
}
// The observer is neither kept nor called, so no answer arrives on its own. The same holds for
// rtc_create_offer and rtc_set_sdp.
FAKE_EXPORT int32_t rtc_create_answer(rtc_handle pc, SDPCallback* observer, int32_t start, int32_t min,
                                   int32_t max) {
  record("rtc_create_answer", pc, start, min, max);
  return 0;
}
FAKE_EXPORT int32_t rtc_create_offer(rtc_handle pc, SDPCallback* observer, int32_t start, int32_t min,
                                  int32_t max) {
  record("rtc_create_offer", pc, start, min, max);
  return 0;
}
FAKE_EXPORT int32_t rtc_setBitrate(rtc_handle pc, int32_t start, int32_t min, int32_t max) {
  record("rtc_setBitrate", pc, start, min, max);
  return 0;
}
FAKE_EXPORT int32_t rtc_set_sdp(rtc_handle pc, rtc_handle description, int32_t local, SDPCallback* observer) {
  record("rtc_set_sdp", pc, description, local);
  return 0;
}
// Gives a new track handle for whatever stream and index are passed, so a renderer must be looked
// up by the handle from this very call.
FAKE_EXPORT rtc_handle rtc_get_videotrack(rtc_handle stream, int32_t index) {
  record("rtc_get_videotrack", stream, index);
  return make("remote_video");
}
FAKE_EXPORT int32_t rtc_get_candidate(rtc_handle candidate, char* buffer, int32_t size) {
  record("rtc_get_candidate", candidate);
  return 0;
}
FAKE_EXPORT bool rtc_get_candidate_var(rtc_handle candidate, int32_t* mline_index, char* mid, int32_t mid_size,
                                       char* body, int32_t text_size) {
  record("rtc_get_candidate_var", candidate, mid_size, text_size);
  std::lock_guard lock(state().lock);
  const auto it = state().candidates.find(candidate);
  if (it == state().candidates.end()) return false;
  // Both sizes are checked before anything is written, so a refusal leaves every output untouched.
  // An exact fit is enough: a mid of 5 bytes passes with mid_size 5 and fails with 4.
  if (int(it->second.mid.size()) > mid_size || int(it->second.text.size()) > text_size) return false;
  *mline_index = it->second.mline;
  // No terminating zero is written; the caller must take the lengths from the two size exports.
  std::memcpy(mid, it->second.mid.data(), it->second.mid.size());
  std::memcpy(body, it->second.text.data(), it->second.text.size());
  return true;
}
// Bytes of the candidate text without a terminator, 0 for an unknown handle. The size queries are
// not recorded, so they do not show up in Calls().
FAKE_EXPORT int32_t rtc_get_CandidateSize(rtc_handle candidate) {
  std::lock_guard lock(state().lock);
  const auto it = state().candidates.find(candidate);
  return it == state().candidates.end() ? 0 : int32_t(it->second.text.size());
}
FAKE_EXPORT int32_t rtc_get_CandidateMidSize(rtc_handle candidate) {
  std::lock_guard lock(state().lock);
  const auto it = state().candidates.find(candidate);
  return it == state().candidates.end() ? 0 : int32_t(it->second.mid.size());
}
FAKE_EXPORT int32_t rtc_get_sdp(rtc_handle description, char* buffer, int32_t size) {
  record("rtc_get_sdp", description);
  return 0;
}
// Counts bytes, not characters, and gives 0 for an unknown description.
FAKE_EXPORT int32_t rtc_get_sdpSize(rtc_handle description) {
  std::lock_guard lock(state().lock);
  const auto it = state().descriptions.find(description);
  return it == state().descriptions.end() ? 0 : int32_t(it->second.text.size());
}
FAKE_EXPORT int32_t rtc_get_sdpTypeSize(rtc_handle description) {
  std::lock_guard lock(state().lock);
  const auto it = state().descriptions.find(description);
  return it == state().descriptions.end() ? 0 : int32_t(it->second.type.size());
}
FAKE_EXPORT bool rtc_get_sdp_var(rtc_handle description, char* type, int32_t type_size, char* body,
                                 int32_t text_size) {
  record("rtc_get_sdp_var", description, type_size, text_size);
  std::lock_guard lock(state().lock);
  const auto it = state().descriptions.find(description);
  if (it == state().descriptions.end()) return false;
  // Same contract as rtc_get_candidate_var: an exact fit passes, no terminator is added, and a
  // buffer one byte short fails with nothing written.
  if (int(it->second.type.size()) > type_size || int(it->second.text.size()) > text_size) return false;
  std::memcpy(type, it->second.type.data(), it->second.type.size());
  std::memcpy(body, it->second.text.data(), it->second.text.size());
  return true;
}
FAKE_EXPORT int32_t rtc_get_pc_sdp(rtc_handle pc, int32_t local, char* buffer, int32_t size) {
  record("rtc_get_pc_sdp", pc, local);
  return 0;
}
// Forgets the connection's observer and marks its channels closed without removing them, so a test
// can still inspect them while Deliver() ignores them. Closing an unknown connection is recorded
// and changes nothing else.
FAKE_EXPORT int32_t rtc_close(rtc_handle pc, uint8_t last_connection) {
  record("rtc_close", pc, int(last_connection));
  std::lock_guard lock(state().lock);
  state().observers.erase(pc);
  for (auto& [h, c] : state().channels)
    if (c.pc == pc) c.closed = true;
  return 0;
}
// Answers before it returns, on the caller's thread: one fixed row first, then the completion
// call. No lock is held, so the callbacks may use other exports. Either function may be null.
FAKE_EXPORT int32_t rtc_get_stats(rtc_handle pc, StatsCallback* observer) {
  record("rtc_get_stats", pc);
  if (observer && observer->get_stats)
    observer->get_stats(observer->arg, observer->pc, "RTCTransport_0", 42, "transport", "bytesSent", "1234");
  if (observer && observer->complete) observer->complete(observer->arg, observer->pc);
  return 0;
}
FAKE_EXPORT rtc_handle rtc_create_datachannel(rtc_handle pc, const char* label, DCCallback* observer,
                                              uint8_t ordered, int32_t priority) {
  record("rtc_create_datachannel", pc, text(label), int(ordered), priority);
  const rtc_handle h = make("rtc_create_datachannel");
  std::lock_guard lock(state().lock);
  // The ordered flag is not kept here and can be checked only in the recorded call.
  state().channels[h] = Channel{h, pc, text(label), observer, priority, false};
  return h;
}
FAKE_EXPORT int32_t rtc_close_datachannel(rtc_handle channel) {
  record("rtc_close_datachannel", channel);
  std::lock_guard lock(state().lock);
  // An unknown channel is ignored; closing twice does no harm.
  if (auto it = state().channels.find(channel); it != state().channels.end()) it->second.closed = true;
  return 0;
}
// Shared by the two plain send exports; byteExport keeps which one was used. The bytes are copied
// by length, so zeros inside survive and the caller may reuse its buffer. The message is kept even
// when sendResult reports failure, and sends go to SentMessages() rather than to the call log.
static bool sendOn(rtc_handle channel, const uint8_t* data, uint32_t length, bool byteExport) {
  std::lock_guard lock(state().lock);
  state().sent.push_back({channel, std::string(reinterpret_cast<const char*>(data), std::size_t(length)), byteExport});
  return state().config.sendResult;
}
FAKE_EXPORT bool rtc_send_data(rtc_handle channel, const uint8_t* data, uint32_t length) {
  return sendOn(channel, data, length, false);
}
FAKE_EXPORT bool rtc_send_dataByte(rtc_handle channel, const uint8_t* data, uint32_t length) {
  return sendOn(channel, data, length, true);
}
// Stores tag and data joined as one message, with the tag's length to split them again: a 1-byte
// tag and 10 bytes of data are kept as 11 bytes with tag length 1.
FAKE_EXPORT bool rtc_send_tagged(rtc_handle channel, const uint8_t* tag, uint32_t tag_length, const uint8_t* data,
                                 uint32_t length) {
  std::lock_guard lock(state().lock);
  std::string bytes(reinterpret_cast<const char*>(tag), std::size_t(tag_length));
  bytes.append(reinterpret_cast<const char*>(data), std::size_t(length));
  state().sent.push_back({channel, std::move(bytes), true, true, tag_length});
  return state().config.sendResult;
}
FAKE_EXPORT int32_t rtc_set_length_reader(rtc_handle pc, uint8_t tag, rtc_length_reader reader) {
  // Only whether a reader was given is logged; the reader is not kept or called.
  record("rtc_set_length_reader", pc, int(tag), reader ? 1 : 0);
  return 0;
}
// 0 unless SetFarSideSilence() gave a value for this connection. It is not recorded.
FAKE_EXPORT int64_t rtc_get_far_side_silence(rtc_handle pc) {
  std::lock_guard lock(state().lock);
  const auto it = state().farSideSilence.find(pc);
  return it == state().farSideSilence.end() ? 0 : it->second;
}
FAKE_EXPORT int32_t rtc_set_renderer_pixels(rtc_handle track, int32_t pixels) {
  record("rtc_set_renderer_pixels", track, pixels);
  return 0;
}
FAKE_EXPORT int32_t rtc_datachannel_observe(rtc_handle channel, DCCallback* observer) {
  record("rtc_datachannel_observe", channel);
  std::lock_guard lock(state().lock);
  // Indexing creates the entry when the channel is new here, as with one announced by a test in
  // the far side's name; the fields not set below keep Channel's defaults. For a known channel
  // only the observer changes, so a closed one stays closed.
  auto& c = state().channels[channel];
  c.handle = channel;
  c.observer = observer;
  return 0;
}
FAKE_EXPORT rtc_handle rtc_create_audio_module(void) {
  record("rtc_create_audio_module");
  // With modules switched off the caller gets handle 0, and LastHandle() gains no entry.
  return Settings().createAudioModules ? make("rtc_create_audio_module") : 0;
}
FAKE_EXPORT rtc_handle rtc_get_audiotrack(rtc_handle stream, int32_t index) {
  record("rtc_get_audiotrack", stream, index);
  // Handle 0 plays a remote stream without sound.
  return Settings().remoteStreamHasAudio ? make("remote_audio") : 0;
}
FAKE_EXPORT int32_t rtc_audio_module_init(rtc_handle module) {
  record("rtc_audio_module_init", module);
  return Settings().audioInitResult;
}
FAKE_EXPORT int32_t rtc_audio_module_terminate(rtc_handle module) {
  record("rtc_audio_module_terminate", module);
  return 0;
}
FAKE_EXPORT int32_t rtc_audio_module_init_recording(rtc_handle module) {
  record("rtc_audio_module_init_recording", module);
  return 0;
}
FAKE_EXPORT int32_t rtc_audio_module_start_recording(rtc_handle module) {
  record("rtc_audio_module_start_recording", module);
  return 0;
}
FAKE_EXPORT int32_t rtc_audio_module_stop_recording(rtc_handle module) {
  record("rtc_audio_module_stop_recording", module);
  return 0;
}
// Stays 0 even after rtc_audio_module_start_recording, since no module state is tracked.
FAKE_EXPORT int32_t rtc_audio_module_is_recording(rtc_handle module) {
  record("rtc_audio_module_is_recording", module);
  return 0;
}
FAKE_EXPORT int32_t rtc_audio_module_init_playout(rtc_handle module) {
  record("rtc_audio_module_init_playout", module);
  return 0;
}
FAKE_EXPORT int32_t rtc_audio_module_start_playout(rtc_handle module) {
  record("rtc_audio_module_start_playout", module);
  return 0;
}
FAKE_EXPORT int32_t rtc_audio_module_stop_playout(rtc_handle module) {
  record("rtc_audio_module_stop_playout", module);
  return 0;
}
FAKE_EXPORT int32_t rtc_audio_module_is_playing(rtc_handle module) {
  record("rtc_audio_module_is_playing", module);
  // Comes from the settings alone; starting or stopping playout does not change it.
  return Settings().isPlaying;
}
FAKE_EXPORT rtc_handle rtc_create_loopback_audio_module(void) {
  record("rtc_create_loopback_audio_module");
  return Settings().createAudioModules ? make("rtc_create_loopback_audio_module") : 0;
}
FAKE_EXPORT int32_t rtc_destroy_audio_module(rtc_handle module) {
  record("rtc_destroy_audio_module", module);
  return 0;
}
// Two sources for any module handle, whether or not it exists.
FAKE_EXPORT int32_t rtc_audio_source_count(rtc_handle module) {
  record("rtc_audio_source_count", module);
  return 2;
}
FAKE_EXPORT rtc_handle rtc_create_file_audio_module(const char* file_name) {
  record("rtc_create_file_audio_module", text(file_name));
  // Handle 0 for every file name, so callers see file audio as unavailable.
  return 0;
}
FAKE_EXPORT int32_t rtc_audio_source_name(rtc_handle module, char* name256, int32_t index) {
  record("rtc_audio_source_name", module, index);
  // The last two bytes are one UTF-8 letter outside ASCII, so wrong decoding of the name shows.
  // Index 0 gives 14 bytes plus the terminator. The index is not checked against the source count.
  const std::string name = "Microfono " + std::to_string(index) + " \xC3\xA8";
  std::memcpy(name256, name.c_str(), name.size() + 1);
  return 0;
}
FAKE_EXPORT int32_t rtc_set_audio_source(rtc_handle module, int32_t index) {
  record("rtc_set_audio_source", module, index);
  return 0;
}
FAKE_EXPORT int32_t rtc_capturer_name(int32_t index, char* buffer, int32_t size) {
  record("rtc_capturer_name", index);
  return 0;
}
FAKE_EXPORT int32_t rtc_capturer_profile_count(int32_t index) {
  record("rtc_capturer_profile_count", index);
  return 0;
}
FAKE_EXPORT int32_t rtc_capturer_profile(int32_t index, int32_t profile, int32_t* width, int32_t* height,
                                         int32_t* fps) {
  record("rtc_capturer_profile", index, profile);
  // Fails for every profile and leaves the three outputs untouched, in line with the count of 0
  // above.
  return -1;
}
FAKE_EXPORT int32_t rtc_set_monitor(rtc_handle source, int32_t monitor) {
  record("rtc_set_monitor", source, monitor);
  return Settings().setMonitorResult;
}
FAKE_EXPORT int64_t rtc_get_buffered_amount(rtc_handle channel) {
  record("rtc_get_buffered_amount", channel);
  // One configured amount for all channels; messages sent do not raise it.
  return Settings().bufferedAmount;
}
// Fills each field with a different number, 1 to 5, so mixed-up fields show in a test. All five
// pointers must be valid, but the channel need not exist.
FAKE_EXPORT bool rtc_get_dc_statistics(rtc_handle channel, int64_t* max_send_queue_size,
                                       int32_t* messages_sent, int32_t* messages_received,
                                       int64_t* bytes_sent, int64_t* bytes_received) {
  record("rtc_get_dc_statistics", channel);
  *max_send_queue_size = 1;
  *messages_sent = 2;
  *messages_received = 3;
  *bytes_sent = 4;
  *bytes_received = 5;
  return true;
}
FAKE_EXPORT void SetSessionNumber(int32_t session_number) { record("SetSessionNumber", session_number); }
FAKE_EXPORT int32_t rtc_set_fps(rtc_handle source, int32_t fps) {
  record("rtc_set_fps", source, fps);
  return Settings().setFpsResult;
}
FAKE_EXPORT int32_t rtc_set_activate_BlackScreen(rtc_handle source, const uint16_t* message, const uint16_t* title) {
  // Counts 16-bit units up to the zero, with 0 for null, so null and empty look the same in the
  // log. Streaming the pointer itself would print an address.
  const auto length = [](const uint16_t* t) {
    size_t n = 0;
    while (t && t[n]) ++n;
    return n;
  };
  record("rtc_set_activate_BlackScreen", source, length(message), length(title));
  std::lock_guard lock(state().lock);
  // A configured failure returns before the flag is set, so the status keeps its earlier value.
  if (state().config.blackScreenResult != 0) return state().config.blackScreenResult;
  state().blackScreen[source] = true;
  return 0;
}
FAKE_EXPORT int32_t rtc_set_deactivate_BlackScreen(rtc_handle source) {
  record("rtc_set_deactivate_BlackScreen", source);
  std::lock_guard lock(state().lock);
  // Turning off works for any source and ignores blackScreenResult.
  state().blackScreen[source] = false;
  return 0;
}
FAKE_EXPORT bool rtc_get_blackScreen_status(rtc_handle source) {
  record("rtc_get_blackScreen_status", source);
  std::lock_guard lock(state().lock);
  // A source never switched on reads as false, because indexing adds a false entry for it.
  return state().blackScreen[source];
}
