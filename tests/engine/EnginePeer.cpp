/*
 * Drives one peer connection through the library's C interface. Callbacks arrive at static
 * functions, whose first argument leads back to the peer, directly or through a channel context.
 * Local descriptions and candidates leave as text lines through onSignal, and the far side's lines
 * come in through handleSignal. Callbacks store messages, statistics, errors and remote channels
 * under mutex_, while ICE state and frame counts are atomics; changed_ wakes waiting callers.
 * create must succeed before a stream is added, an offer made or a line handled, and a screen has
 * to be added before the offer that should carry it.
 */
#include "EnginePeer.h"

#include <glib.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace corvane::test {

void EnginePeer::initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    rtc_init();
    rtc_set_debug_level(3);
  });
}

EnginePeer::EnginePeer() {
  initLibrary();
  // The library is handed the addresses of these members and passes this back as arg, so the
  // object must stay at one address while the connection lives.
  pcCallback_ = {this, onAddStream, onRemoveStream, onOpenChannel, onIceState, onCandidate, nullptr};
  sdpCallback_ = {this, onCreateSdp, onSetSdp};
  renderer_ = {this, nullptr, onFrame};
  statsCallback_ = {this, this, onStat, onStatsComplete};
}

EnginePeer::~EnginePeer() {
  // The connection is closed before the source, stream and factory it was built on are released.
  // The zero checks let a peer whose create or addScreen stopped halfway be destroyed as well.
  close();
  if (source_) rtc_destroy_video_source(source_);
  if (stream_) rtc_destroy_stream(stream_);
  if (ice_) rtc_destroy_iceservers(ice_);
  if (factory_) rtc_destroy_factory(factory_);
}

bool EnginePeer::create(const std::string& id) {
  factory_ = rtc_create_factory(0);
  ice_ = rtc_create_iceservers();
  pc_ = rtc_create_peerconnection(factory_, ice_, &pcCallback_);
  if (!pc_) return false;
  const char* prefixes[] = {"DataChannel_", "DataChannelDE_", "DataChannelFB_", "DataChannelFT_"};
  const int priorities[] = {3, 3, 0, 0};
  for (int i = 0; i < 4; ++i) {
    auto ctx = std::make_unique<ChannelContext>();
    // The callback carries the context's own address. The context lives on the heap, so that
    // address holds when contexts_ grows or the pointer is moved into it.
    ctx->cb = {ctx.get(), onMessageData};
    ctx->peer = this;
    ctx->index = i;
    channels_[i] = rtc_create_datachannel(pc_, (prefixes[i] + id).c_str(), &ctx->cb, 1, priorities[i]);
    contexts_.push_back(std::move(ctx));
    if (!channels_[i]) return false;
  }
  return true;
}

bool EnginePeer::addScreen(int fps) {
  source_ = rtc_create_source(640, 480, fps, 999, 0, 0);
  if (!source_) return false;
  track_ = rtc_create_videotrack(factory_, source_, "ARDAMSv0");
  stream_ = rtc_create_stream(factory_, "ARDAMS");
  if (!track_ || !stream_ || rtc_add_videotrack(stream_, track_) != 0) return false;
  if (rtc_add_stream(pc_, stream_) != 0) return false;
  // The sender belongs to this connection, so it can be looked up only once the stream has been
  // added to it.
  sender_ = rtc_get_sender_for_track(pc_, track_);
  return sender_ != 0;
}

bool EnginePeer::addPreview() {
  if (!track_) return false;
  preview_ = {this, nullptr, &EnginePeer::onPreviewFrame};
  rtc_set_renderer_pixels(track_, 0);
  return rtc_add_renderer(track_, &preview_) == 0;
}

void EnginePeer::onPreviewFrame(void* arg, const uint8_t* frame, int32_t width, int32_t height) {
  if (!frame) return;
  auto* self = static_cast<EnginePeer*>(arg);
  std::lock_guard<std::mutex> lock(self->previewMutex_);
  // Four bytes per pixel, so a 640 x 480 frame copies 1,228,800 bytes. Each copy replaces the one
  // before.
  self->previewCopy_.assign(frame, frame + size_t(width) * size_t(height) * 4);
}

// Only sender_ is set here. track_ and stream_ stay 0, so the destructor leaves the owner's stream
// alone and addPreview returns false on a peer that has no screen of its own.
bool EnginePeer::addSharedScreen(const EnginePeer& owner) {
  if (!owner.stream_ || rtc_add_stream(pc_, owner.stream_) != 0) return false;
  sender_ = rtc_get_sender_for_track(pc_, owner.track_);
  return sender_ != 0;
}

// True means only that the request was accepted. The description or its error comes later through
// onCreateSdp.
bool EnginePeer::offer(int fixedBps) {
  if (fixedBps > 0) return rtc_create_offer(pc_, &sdpCallback_, fixedBps, fixedBps, fixedBps) == 0;
  return rtc_create_offer(pc_, &sdpCallback_, 2000000, 300000, 5000000) == 0;
}

// Fields are split at whitespace, so none may be empty or contain a space. A line with another
// first word yields only that word, and handleSignal then ignores it.
EnginePeer::Signal EnginePeer::parseSignal(const std::string& line) {
  std::istringstream in(line);
  Signal s;
  std::string b64;
  in >> s.word;
  if (s.word == "SDP") in >> s.type >> b64;
  if (s.word == "ICE") in >> s.mline >> s.mid >> b64;
  s.text = unbase64(b64);
  return s;
}

void EnginePeer::handleSignal(const std::string& line) {
  const Signal s = parseSignal(line);
  if (s.word == "SDP") {
    rtc_handle d = rtc_create_sdp(s.type.c_str(), s.text.c_str());
    rtc_set_sdp(pc_, d, 0, &sdpCallback_);
    if (s.type == "offer") rtc_create_answer(pc_, &sdpCallback_, 2000000, 300000, 5000000);
  } else if (s.word == "ICE") {
    rtc_handle c = rtc_create_candidate(s.mid.c_str(), s.mline, s.text.c_str());
    rtc_add_candidate(pc_, c);
  }
}

void EnginePeer::close() {
  if (!pc_) return;
  rtc_close(pc_, 1);
  // Set after rtc_close returns, so callbacks that run during the close are not counted by
  // noteCallback, while later ones are.
  closed = true;
  pc_ = 0;
}

void EnginePeer::noteCallback() {
  if (closed) callbacksAfterClose++;
}

void EnginePeer::emit(const std::string& line) {
  if (onSignal) onSignal(line);
}

void EnginePeer::onAddStream(void* arg, rtc_handle stream) {
  auto* self = static_cast<EnginePeer*>(arg);
  self->noteCallback();
  rtc_handle track = rtc_get_videotrack(stream, 0);
  if (track) rtc_add_renderer(track, &self->renderer_);
}

void EnginePeer::onRemoveStream(void* arg, rtc_handle) { static_cast<EnginePeer*>(arg)->noteCallback(); }

void EnginePeer::onOpenChannel(void* arg, rtc_handle channel) {
  auto* self = static_cast<EnginePeer*>(arg);
  self->noteCallback();
  auto ctx = std::make_unique<ChannelContext>();
  ctx->cb = {ctx.get(), onMessageData};
  ctx->peer = self;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    // The index is the position in remote_ plus 100, so the second channel opened reports as 101.
    // It is set before observing, since a message may follow at once and onMessageData reads it.
    ctx->index = 100 + int(self->remote_.size());
    self->remote_.push_back(channel);
    rtc_datachannel_observe(channel, &ctx->cb);
    self->contexts_.push_back(std::move(ctx));
  }
  self->changed_.notify_all();
}

void EnginePeer::onIceState(void* arg, int32_t state) {
  auto* self = static_cast<EnginePeer*>(arg);
  self->noteCallback();
  self->iceState = state;
  self->changed_.notify_all();
}

void EnginePeer::onCandidate(void* arg, rtc_handle candidate) {
  auto* self = static_cast<EnginePeer*>(arg);
  self->noteCallback();
  const int midSize = rtc_get_CandidateMidSize(candidate);
  const int textSize = rtc_get_CandidateSize(candidate);
  if (textSize <= 0) return;
  // Each buffer has one byte more than the size given to the library; the resize calls below cut
  // it off again.
  std::string mid(size_t(midSize) + 1, '\0'), text(size_t(textSize) + 1, '\0');
  int32_t mline = -1;
  if (!rtc_get_candidate_var(candidate, &mline, mid.data(), midSize, text.data(), textSize)) return;
  mid.resize(size_t(midSize));
  text.resize(size_t(textSize));
  // An empty mid is sent as "-". Without it parseSignal would read the base64 text as the mid and
  // find no candidate text.
  self->emit("ICE " + std::to_string(mline) + " " + (mid.empty() ? "-" : mid) + " " + base64(text));
}

void EnginePeer::onCreateSdp(void* arg, rtc_handle description, const char* error) {
  auto* self = static_cast<EnginePeer*>(arg);
  self->noteCallback();
  if (error || !description) {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->error_ = error ? error : "no description";
    return;
  }
  // The description is applied locally (the 1; handleSignal passes 0 for a remote one) before the
  // line goes out, so no answer to it can arrive ahead of this call.
  rtc_set_sdp(self->pc_, description, 1, &self->sdpCallback_);
  const int typeSize = rtc_get_sdpTypeSize(description);
  const int textSize = rtc_get_sdpSize(description);
  std::string type(size_t(typeSize) + 1, '\0'), text(size_t(textSize) + 1, '\0');
  if (!rtc_get_sdp_var(description, type.data(), typeSize, text.data(), textSize)) return;
  type.resize(size_t(typeSize));
  text.resize(size_t(textSize));
  self->emit("SDP " + type + " " + base64(text));
}

void EnginePeer::onSetSdp(void* arg, const char* error) {
  auto* self = static_cast<EnginePeer*>(arg);
  self->noteCallback();
  if (error) {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->error_ = error;
  }
}

void EnginePeer::onMessageData(void* arg, const uint8_t* data, uint32_t length) {
  auto* ctx = static_cast<ChannelContext*>(arg);
  EnginePeer* self = ctx->peer;
  self->noteCallback();
  // Leaves before the copy below, so counting costs two atomic additions per message.
  if (self->countOnly.load(std::memory_order_relaxed)) {
    self->countedBytes.fetch_add(length, std::memory_order_relaxed);
    self->countedMessages.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  ReceivedMessage m{ctx->index, std::vector<uint8_t>(data, data + length)};
  // The hook runs before the message is moved into messages_, because the move empties m. It is
  // called without mutex_, so it may use methods that take that lock.
  if (self->onMessage) self->onMessage(m);
  if (!self->keepMessages) return;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->messages_.push_back(std::move(m));
  }
  self->changed_.notify_all();
}

void EnginePeer::onFrame(void* arg, const uint8_t* frame, int32_t width, int32_t height) {
  auto* self = static_cast<EnginePeer*>(arg);
  self->noteCallback();
  self->frameWidth = width;
  self->frameHeight = height;
  if (self->onFramePixels && frame) self->onFramePixels(frame, width, height);
  // frames++ gives the old value, so only the first frame calls the hook, by which time the width
  // and height are already stored.
  if (self->frames++ == 0 && self->onFirstFrame) self->onFirstFrame();
}

void EnginePeer::onStat(void* arg, void*, const char* id, int64_t, const char* type, const char* key,
                        const char* value) {
  auto* self = static_cast<EnginePeer*>(arg);
  self->noteCallback();
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->stats_.push_back({id, type, key, value});
}

void EnginePeer::onStatsComplete(void* arg, void*) {
  auto* self = static_cast<EnginePeer*>(arg);
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->statsDone_ = true;
  }
  self->changed_.notify_all();
}

std::vector<EnginePeer::StatValue> EnginePeer::stats(int timeoutMs) {
  {
    // The lock is released before the request because onStat and onStatsComplete take it too. On a
    // timeout the values gathered so far are returned, which may be a partial set.
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.clear();
    statsDone_ = false;
  }
  if (rtc_get_stats(pc_, &statsCallback_) != 0) return {};
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return statsDone_; });
  return stats_;
}

bool EnginePeer::waitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition runs without mutex_, so it may call messageCount or remoteChannels. It is tested
  // at least once even with a timeout of 0, and again at least about every 20 ms, which catches
  // changes that notify nobody, such as frames.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

bool EnginePeer::send(int channel, const std::vector<uint8_t>& data) {
  return rtc_send_dataByte(channels_[channel], data.data(), uint32_t(data.size()));
}

bool EnginePeer::sendTagged(int channel, const std::vector<uint8_t>& tag, const std::vector<uint8_t>& data) {
  return rtc_send_tagged(channels_[channel], tag.data(), uint32_t(tag.size()), data.data(), uint32_t(data.size()));
}

bool EnginePeer::sendWithRetry(int channel, const std::vector<uint8_t>& data, int timeoutMs) {
  // A refused send is tried again on each wake-up of waitUntil until one is accepted or time runs
  // out.
  return waitUntil([&] { return send(channel, data); }, timeoutMs);
}

std::vector<ReceivedMessage> EnginePeer::takeMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ReceivedMessage> out;
  out.swap(messages_);
  return out;
}

size_t EnginePeer::messageCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

int EnginePeer::remoteChannels() {
  std::lock_guard<std::mutex> lock(mutex_);
  return int(remote_.size());
}

rtc_handle EnginePeer::remoteChannel(int i) {
  std::lock_guard<std::mutex> lock(mutex_);
  return i >= 0 && i < int(remote_.size()) ? remote_[size_t(i)] : 0;
}

std::string EnginePeer::lastError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::string EnginePeer::preferCodec(const std::string& sdp, const std::string& codec) {
  // Find the payload numbers of codec, then move them to the front of the m=video line.
  std::istringstream in(sdp);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    // Line ends are stripped here so that the output can end every line in exactly one CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::vector<std::string> wanted;
  for (auto& l : lines) {
    auto pos = l.find(' ');
    // With codec "VP8", "a=rtpmap:96 VP8/90000" has its space at 11, so characters 9 and 10 give
    // "96". Comparing up to the slash keeps "H26" from matching "H264"; case matters.
    if (l.rfind("a=rtpmap:", 0) == 0 && pos != std::string::npos && l.compare(pos + 1, codec.size() + 1, codec + "/") == 0)
      wanted.push_back(l.substr(9, pos - 9));
  }
  std::string out;
  for (auto& l : lines) {
    if (l.rfind("m=video", 0) == 0) {
      std::istringstream parts(l);
      std::vector<std::string> tokens;
      std::string t;
      while (parts >> t) tokens.push_back(t);
      // The first three fields stay in place and the payload numbers follow. With 98 wanted, "96
      // 97 98" becomes "98 96 97"; order within each group is kept, and with nothing wanted the
      // order is unchanged.
      std::string head = tokens[0] + " " + tokens[1] + " " + tokens[2];
      std::string first, rest;
      for (size_t i = 3; i < tokens.size(); ++i) {
        bool w = std::find(wanted.begin(), wanted.end(), tokens[i]) != wanted.end();
        (w ? first : rest) += " " + tokens[i];
      }
      out += head + first + rest + "\r\n";
    } else {
      out += l + "\r\n";
    }
  }
  return out;
}

std::string EnginePeer::base64(const std::string& text) {
  // GLib puts no line breaks in this output, so the text fits a one-line signal. The buffer
  // belongs to the caller and is freed after copying.
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out = b;
  g_free(b);
  return out;
}

std::string EnginePeer::unbase64(const std::string& text) {
  gsize n = 0;
  guchar* d = g_base64_decode(text.c_str(), &n);
  // Built from the decoded length, so zero bytes in the data do not cut the text short.
  std::string out(reinterpret_cast<char*>(d), n);
  g_free(d);
  return out;
}

}  // namespace corvane::test
