#include "EngineObjects.h"

#include "PeerConnection.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace corvane::engine {

bool pictureSize(const GstCaps* caps, int& width, int& height) {
  width = height = 0;
  if (!caps || gst_caps_get_size(caps) == 0) return false;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gst_structure_get_int(s, "width", &width);
  gst_structure_get_int(s, "height", &height);
  return width > 0 && height > 0;
}

void logPipelineProblem(const char* origin, GstMessage* message) {
  const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
  if (!isError && GST_MESSAGE_TYPE(message) != GST_MESSAGE_WARNING) return;
  GError* error = nullptr;
  gchar* debug = nullptr;
  if (isError) gst_message_parse_error(message, &error, &debug);
  else gst_message_parse_warning(message, &error, &debug);
  log(isError ? Level::Error : Level::Warning, "[%s] %s: %s (%s)", origin, GST_OBJECT_NAME(message->src),
      error ? error->message : "?", debug ? debug : "");
  if (error) g_error_free(error);
  g_free(debug);
}

// ---------------------------------------------------------------- frames

FrameHistory::~FrameHistory() { clear(); }

const uint8_t* FrameHistory::keep(GstSample* sample, int& width, int& height) {
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (!caps || !buffer) return nullptr;
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, caps)) return nullptr;
  width = GST_VIDEO_INFO_WIDTH(&info);
  height = GST_VIDEO_INFO_HEIGHT(&info);
  if (GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) != width * 4) return nullptr;  // BGRx rows are packed here
  Entry entry;
  entry.sample = gst_sample_ref(sample);
  entry.buffer = buffer;
  if (!gst_buffer_map(buffer, &entry.map, GST_MAP_READ)) {
    gst_sample_unref(entry.sample);
    return nullptr;
  }
  if (entry.map.size < size_t(width) * size_t(height) * 4) {
    gst_buffer_unmap(buffer, &entry.map);
    gst_sample_unref(entry.sample);
    return nullptr;
  }
  const uint8_t* data = entry.map.data;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(entry);
  while (entries_.size() > 3) {
    Entry old = entries_.front();
    entries_.pop_front();
    gst_buffer_unmap(old.buffer, &old.map);
    gst_sample_unref(old.sample);
  }
  return data;
}

void FrameHistory::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& e : entries_) {
    gst_buffer_unmap(e.buffer, &e.map);
    gst_sample_unref(e.sample);
  }
  entries_.clear();
}

void Track::setRenderer(VideoRendererCallback* renderer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    renderer_ = renderer;
    lastWidth_ = lastHeight_ = 0;
    releaseIfIdleLocked();
  }
  if (renderer && askPicture) askPicture();
}

void Track::setRendererPixels(bool pixels) {
  std::lock_guard<std::mutex> lock(mutex_);
  pixels_ = pixels;
  releaseIfIdleLocked();
}

void Track::releaseIfIdleLocked() {
  if ((renderer_ && pixels_) || rendering_ > 0) return;
  history_.clear();
  std::lock_guard<std::mutex> lock(convertMutex_);
  if (converter_) gst_video_converter_free(converter_);
  converter_ = nullptr;
}

void Track::sourceEnded() {
  Registry::instance().remove(handle());
  setRenderer(nullptr);
}

Track::~Track() {
  if (converter_) gst_video_converter_free(converter_);
}

GstSample* Track::bgrx(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoInfo from;
  if (!caps || !buffer || !gst_video_info_from_caps(&from, caps)) return nullptr;
  if (GST_VIDEO_INFO_FORMAT(&from) == GST_VIDEO_FORMAT_BGRx) return gst_sample_ref(sample);
  GstVideoInfo to;
  if (!gst_video_info_set_format(&to, GST_VIDEO_FORMAT_BGRx, GST_VIDEO_INFO_WIDTH(&from),
                                 GST_VIDEO_INFO_HEIGHT(&from)))
    return nullptr;
  GST_VIDEO_INFO_FPS_N(&to) = GST_VIDEO_INFO_FPS_N(&from);
  GST_VIDEO_INFO_FPS_D(&to) = GST_VIDEO_INFO_FPS_D(&from);
  GST_VIDEO_INFO_PAR_N(&to) = GST_VIDEO_INFO_PAR_N(&from);
  GST_VIDEO_INFO_PAR_D(&to) = GST_VIDEO_INFO_PAR_D(&from);
  std::lock_guard<std::mutex> lock(convertMutex_);
  if (!converter_ || !gst_video_info_is_equal(&from, &convertFrom_)) {
    if (converter_) gst_video_converter_free(converter_);
    converter_ = gst_video_converter_new(&from, &to, nullptr);
    convertFrom_ = from;
    if (!converter_) return nullptr;
  }
  ++conversions_;
  GstBuffer* out = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&to), nullptr);
  GstVideoFrame in, frame;
  bool converted = false;
  if (gst_video_frame_map(&in, &from, buffer, GST_MAP_READ)) {
    if (gst_video_frame_map(&frame, &to, out, GST_MAP_WRITE)) {
      gst_video_converter_frame(converter_, &in, &frame);
      gst_video_frame_unmap(&frame);
      converted = true;
    }
    gst_video_frame_unmap(&in);
  }
  GstSample* result = nullptr;
  if (converted) {
    GstCaps* outCaps = gst_video_info_to_caps(&to);
    result = gst_sample_new(out, outCaps, nullptr, nullptr);
    gst_caps_unref(outCaps);
  }
  gst_buffer_unref(out);
  return result;
}

void Track::render(GstSample* sample) {
  if (!enabled) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!renderer_) return;
    ++rendering_;
  }
  handOver(sample);
  std::lock_guard<std::mutex> lock(mutex_);
  --rendering_;
  releaseIfIdleLocked();
}

void Track::handOver(GstSample* sample) {
  bool withPixels;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    withPixels = pixels_;
  }
  int width = 0, height = 0;
  const uint8_t* pixels = nullptr;
  if (withPixels) {
    // Local screen frames are I420, shared with the senders; the renderer takes BGRx.
    GstSample* shown = bgrx(sample);
    if (!shown) return;
    pixels = history_.keep(shown, width, height);
    gst_sample_unref(shown);
    if (!pixels) return;
  } else {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps)) return;
    width = GST_VIDEO_INFO_WIDTH(&info);
    height = GST_VIDEO_INFO_HEIGHT(&info);
  }
  VideoRendererCallback* renderer;
  bool sizeChanged = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    renderer = renderer_;
    if (!renderer) return;
    if (width != lastWidth_ || height != lastHeight_) {
      sizeChanged = true;
      lastWidth_ = width;
      lastHeight_ = height;
    }
  }
  if (sizeChanged && renderer->set_size) renderer->set_size(renderer->arg, width, height);
  if (renderer->render_frame) renderer->render_frame(renderer->arg, pixels, width, height);
}

std::shared_ptr<Track> Stream::track(Track::Kind kind, int index) {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& t : tracks)
    if (t->kind == kind) return t;  // one track of each kind per stream; the index is not used
  (void)index;
  return nullptr;
}

// ---------------------------------------------------------------- data channel

namespace {

// First byte of a piece of a message above RTC_WHOLE_MESSAGE_SIZE (see CorvaneKOLT.h).
constexpr uint8_t kPieceMore = 0x01;
constexpr uint8_t kPieceLast = 0x02;
// The most that the buffer which joins pieces keeps between messages.
constexpr size_t kKeptJoinBuffer = 4u * 1024u * 1024u;

void onMessageData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  auto self = WeakBox<DataChannel>::lock(data);
  if (!self || !bytes) return;
  gsize size = 0;
  auto* p = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
  self->onData(p, size);
}

void onMessageString(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  // A message the peer sent as text: its bytes, as they came.
  auto self = WeakBox<DataChannel>::lock(data);
  if (!self || !text) return;
  self->onData(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void onOpen(GstWebRTCDataChannel*, gpointer data) {
  if (auto self = WeakBox<DataChannel>::lock(data)) self->sendKept();
}

bool channelOpen(GstWebRTCDataChannel* channel) {
  GstWebRTCDataChannelState state;
  g_object_get(channel, "ready-state", &state, nullptr);
  return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

void unrefAll(std::deque<GBytes*>& messages) {
  for (GBytes* m : messages) g_bytes_unref(m);
  messages.clear();
}

// A buffer handed to webrtcbin: its bytes, after a head that names the ledger they are counted
// in, in one allocation; freeing it gives them back.
struct LedgerHead {
  SendLedger* ledger;
  size_t size;
};
constexpr size_t kLedgerHead = (sizeof(LedgerHead) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                               alignof(std::max_align_t);

void freeLedgerBytes(gpointer block) {
  auto* head = static_cast<LedgerHead*>(block);
  head->ledger->bytes.fetch_sub(head->size, std::memory_order_relaxed);
  head->ledger->release();
  g_free(block);
}

// Bytes [at, at + n) of tag and data read as one run, after the piece's mark when there is one
// (mark != 0): each byte is copied once, into the buffer handed to webrtcbin.
GBytes* ledgerBytes(SendLedger* ledger, uint8_t mark, const uint8_t* tag, uint32_t tagLength, const uint8_t* data,
                    size_t at, size_t n) {
  const size_t markSize = mark ? 1 : 0;
  const size_t size = n + markSize;
  auto* block = static_cast<uint8_t*>(g_malloc(kLedgerHead + size));
  uint8_t* message = block + kLedgerHead;
  if (mark) message[0] = mark;
  for (size_t copied = 0; copied < n;) {
    const size_t from = at + copied;
    const uint8_t* src = from < tagLength ? tag + from : data + (from - tagLength);
    const size_t run = std::min(n - copied, from < tagLength ? tagLength - from : at + n - from);
    std::memcpy(message + markSize + copied, src, run);
    copied += run;
  }
  ledger->hold();
  ledger->bytes.fetch_add(size, std::memory_order_relaxed);
  new (block) LedgerHead{ledger, size};
  return g_bytes_new_with_free_func(message, size, freeLedgerBytes, block);
}

}  // namespace

bool JoinBudget::take(size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (n > limit || held_ > limit - n) return false;
  held_ += n;
  return true;
}

void JoinBudget::give(size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_ -= std::min(n, held_);
}

bool JoinBudget::keep(size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kept_ + n > limit / 5) return false;
  kept_ += n;
  return true;
}

void JoinBudget::unkeep(size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  kept_ -= std::min(n, kept_);
}

size_t JoinBudget::held() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

DataChannel::DataChannel(std::weak_ptr<PeerConnection> pc, std::string label, bool ordered, int priority,
                         bool remote)
    : pc(std::move(pc)), label(std::move(label)), ordered(ordered), priority(priority), remote(remote) {}

DataChannel::~DataChannel() {
  if (channel_) {
    for (auto handler : {reinterpret_cast<gpointer>(onMessageData), reinterpret_cast<gpointer>(onMessageString),
                         reinterpret_cast<gpointer>(onOpen)})
      g_signal_handlers_disconnect_matched(channel_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, handler, nullptr);
    g_object_unref(channel_);
  }
  unrefAll(kept_);
  ledger_->release();
  std::lock_guard<std::mutex> lock(joinMutex_);
  releaseJoinBuffer();
}

void DataChannel::attach(GstWebRTCDataChannel* channel) {
  std::shared_ptr<DataChannel> self = Registry::instance().get<DataChannel>(handle());
  if (!self || !channel) return;
  bool keeps;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel_) return;
    channel_ = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel));
    keeps = keepsSends_;
  }
  g_signal_connect_data(channel, "on-message-data", G_CALLBACK(onMessageData), WeakBox<DataChannel>::make(self),
                        WeakBox<DataChannel>::destroy, GConnectFlags(0));
  g_signal_connect_data(channel, "on-message-string", G_CALLBACK(onMessageString),
                        WeakBox<DataChannel>::make(self), WeakBox<DataChannel>::destroy, GConnectFlags(0));
  if (!keeps) return;
  g_signal_connect_data(channel, "on-open", G_CALLBACK(onOpen), WeakBox<DataChannel>::make(self),
                        WeakBox<DataChannel>::destroy, GConnectFlags(0));
  sendKept();  // it may have opened before the handler was there
}

bool DataChannel::attached() {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel_ != nullptr;
}

void DataChannel::keepSendsUntilOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  keepsSends_ = true;
}

void DataChannel::sendKept() {
  std::lock_guard<std::mutex> turn(sendMutex_);
  std::vector<GBytes*> messages;
  GstWebRTCDataChannel* channel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!channel_ || kept_.empty() || !channelOpen(channel_)) return;
    messages.assign(kept_.begin(), kept_.end());
    kept_.clear();
    keptBytes_ = 0;
    channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel_));
  }
  push(channel, messages);
  g_object_unref(channel);
}

void DataChannel::dropKept() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!kept_.empty())
    log(Level::Warning, "[DataChannel] %s: %zu bytes kept for the channel are dropped", label.c_str(), keptBytes_);
  unrefAll(kept_);
  keptBytes_ = 0;
}

void DataChannel::observe(DCCallback* callback) {
  std::deque<std::vector<uint8_t>> early;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    early.swap(early_);
    earlyBytes_ = 0;
  }
  auto owner = pc.lock();
  if (!owner) return;
  for (auto& m : early) {
    GateScope scope(owner->gate, &gate);
    if (!scope) return;
    if (callback && callback->receive_message)
      callback->receive_message(callback->arg, m.data(), static_cast<uint32_t>(m.size()));
  }
}

void DataChannel::onData(const uint8_t* data, size_t length) {
  // Handed on from webrtcbin's own buffer, uncopied, unless it is a piece of a larger message.
  messagesReceived++;
  bytesReceived += length;
  // Only a peer of this library (its description says so) sends pieces; from any other peer a
  // message starting with these bytes is handed up as it came.
  const auto owner = pc.lock();
  if (length && (data[0] == kPieceMore || data[0] == kPieceLast) && owner && owner->remoteJoinsPieces.load()) {
    std::vector<uint8_t> whole;
    {
      std::lock_guard<std::mutex> lock(joinMutex_);
      if (!joinBudget_) joinBudget_ = owner->joinBudget;
      if (!joinOverflow_) joinPiece(data + 1, length - 1);
      if (data[0] == kPieceMore) return;
      if (!joinOverflow_) whole.swap(joining_);
      joinOverflow_ = false;
    }
    if (!whole.empty()) deliver(*owner, whole.data(), whole.size());
    endJoin(whole);
    return;
  }
  if (owner && !owner->remoteJoinsPieces.load() && joinCut(*owner, data, length)) return;
  if (owner) deliver(*owner, data, length);
}

bool DataChannel::joinCut(PeerConnection& owner, const uint8_t* data, size_t length) {
  std::vector<uint8_t> whole;
  {
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (cutWhole_ != 0) {
      // The next piece is another one of the piece size or exactly the rest.
      const size_t rest = cutWhole_ - cutSeen_;
      if (length == rest || (length == RTC_SCTP_PIECE_SIZE && length < rest)) {
        cutSeen_ += length;
        if (!joinOverflow_) joinPiece(data, length);
        if (cutSeen_ < cutWhole_) return true;
        if (!joinOverflow_) whole.swap(joining_);
        joinOverflow_ = false;
        cutWhole_ = cutSeen_ = 0;
        if (whole.empty()) return true;  // dropped (logged) when it went above the budget
      } else {
        log(Level::Warning,
            "[DataChannel] %s: the pieces of a message of %zu bytes do not add up, the %zu bytes that came are "
            "dropped",
            label.c_str(), cutWhole_, cutSeen_);
        releaseJoinBuffer();
        joinOverflow_ = false;
        cutWhole_ = cutSeen_ = 0;
        // This message is read on its own.
      }
    }
    if (whole.empty()) {
      if (length != RTC_SCTP_PIECE_SIZE) return false;
      const rtc_length_reader reader = owner.lengthReaders[data[0]].load();
      if (!reader) return false;
      const int64_t expected = reader(data, uint32_t(length));
      if (expected <= int64_t(length) || expected > int64_t(RTC_MAX_MESSAGE_SIZE)) return false;
      if (!joinBudget_) joinBudget_ = owner.joinBudget;
      cutWhole_ = size_t(expected);
      cutSeen_ = length;
      joinPiece(data, length);
      return true;
    }
  }
  deliver(owner, whole.data(), whole.size());
  endJoin(whole);
  return true;
}

void DataChannel::joinPiece(const uint8_t* data, size_t length) {
  if (joinKept_) {
    // The buffer kept from the last message is in use again.
    joinBudget_->unkeep(joinHeld_);
    joinKept_ = false;
  }
  const size_t need = joining_.size() + length;
  bool fits = need <= RTC_MAX_JOINED_MESSAGE;
  if (!fits) {
    log(Level::Warning, "[DataChannel] %s: a message in pieces above %u bytes is dropped", label.c_str(),
        RTC_MAX_JOINED_MESSAGE);
  } else if (need > joinHeld_) {
    // Grown by doubling while the budget allows, else by what this piece needs.
    size_t grown = std::min<size_t>(std::max(need, 2 * joinHeld_), RTC_MAX_JOINED_MESSAGE);
    fits = joinBudget_->take(grown - joinHeld_);
    if (!fits && grown > need) {
      grown = need;
      fits = joinBudget_->take(grown - joinHeld_);
    }
    if (fits) {
      joining_.reserve(grown);
      joinHeld_ = grown;
    } else {
      log(Level::Warning,
          "[DataChannel] %s: a message in pieces is dropped: the connection holds %zu bytes of unfinished "
          "messages (at most %zu)",
          label.c_str(), joinBudget_->held(), joinBudget_->limit);
    }
  }
  if (!fits) {
    joinOverflow_ = true;
    releaseJoinBuffer();
    return;
  }
  joining_.insert(joining_.end(), data, data + length);
}

void DataChannel::releaseJoinBuffer() {
  std::vector<uint8_t>().swap(joining_);
  if (joinBudget_) {
    if (joinKept_) joinBudget_->unkeep(joinHeld_);
    joinBudget_->give(joinHeld_);
  }
  joinHeld_ = 0;
  joinKept_ = false;
}

void DataChannel::endJoin(std::vector<uint8_t>& whole) {
  // The pieces of one channel come one after another on webrtcbin's thread: nothing was joined
  // while the message was handed up. The buffer joins the next message too, so that a run of
  // large messages grows it once instead of growing (and faulting in) a fresh one every time.
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (joinHeld_ == 0 || !joining_.empty()) return;
  if (whole.capacity() == joinHeld_ && joinHeld_ <= kKeptJoinBuffer && joinBudget_->keep(joinHeld_)) {
    whole.clear();
    joining_.swap(whole);
    joinKept_ = true;
    return;
  }
  releaseJoinBuffer();
}

void DataChannel::deliver(PeerConnection& owner, const uint8_t* data, size_t length) {
  GateScope scope(owner.gate, &gate);
  if (!scope) return;
  DCCallback* callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = callback_;
    if (!callback) {
      // Remote channel not observed yet: keep the message for the receiver (bounded).
      if (earlyBytes_ + length > 64u * 1024u * 1024u) return;
      early_.emplace_back(data, data + length);
      earlyBytes_ += length;
      return;
    }
  }
  if (callback->receive_message) callback->receive_message(callback->arg, data, static_cast<uint32_t>(length));
}

bool DataChannel::isOpen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel_ && channelOpen(channel_);
}

std::string DataChannel::stateName() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!channel_) return "connecting";
  GstWebRTCDataChannelState state;
  g_object_get(channel_, "ready-state", &state, nullptr);
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      return "open";
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      return "closing";
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
      return "closed";
    default:
      return "connecting";
  }
}

uint64_t DataChannel::bufferedAmount() {
  std::lock_guard<std::mutex> lock(mutex_);
  guint64 amount = 0;
  if (channel_) g_object_get(channel_, "buffered-amount", &amount, nullptr);
  return amount + keptBytes_;
}

bool DataChannel::send(const uint8_t* data, uint32_t length) { return send(nullptr, 0, data, length); }

bool DataChannel::send(const uint8_t* tag, uint32_t tagLength, const uint8_t* data, uint32_t length) {
  if ((length && !data) || (tagLength && !tag)) return false;
  const uint64_t total = uint64_t(tagLength) + length;
  // To a peer of this library: in pieces when larger than what its SCTP hands on whole, and
  // also (as one piece) when it starts with a piece's mark, so that it is never taken for one.
  auto owner = pc.lock();
  const uint8_t first = tagLength ? tag[0] : length ? data[0] : 0;
  const bool pieces = owner && owner->remoteJoinsPieces.load() &&
                      (total > RTC_WHOLE_MESSAGE_SIZE || first == kPieceMore || first == kPieceLast);
  const uint64_t largest = pieces ? RTC_MAX_JOINED_MESSAGE : RTC_MAX_MESSAGE_SIZE;
  if (total > largest || total == 0) {
    // An empty message stops webrtcbin's channel for good (GStreamer 1.22).
    log(Level::Warning, "[DataChannel] %s: message of %llu bytes refused (1 to %llu bytes go)", label.c_str(),
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(largest));
    return false;
  }
  bool keeps;
  GstWebRTCDataChannel* channel = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    keeps = keepsSends_;
    if (!keeps && channel_) channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel_));
  }
  if (!keeps) {
    if (!channel) return false;
    // Fast road of a channel that sends at once: the message goes, or is refused, without any
    // other lock than the turn of a message in pieces.
    std::unique_lock<std::mutex> turn(sendMutex_, std::defer_lock);
    if (pieces) turn.lock();
    const bool ok = pushIfRoom(channel, tag, tagLength, data, length, pieces, total);
    g_object_unref(channel);
    return ok;
  }
  // The pieces of one message are never mixed with another's, and what a channel kept goes
  // before what is sent after it.
  std::unique_lock<std::mutex> turn(sendMutex_);
  if (!gate.closed()) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A channel just made may report no state yet (0): it is still opening.
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    if (channel_) g_object_get(channel_, "ready-state", &state, nullptr);
    const bool ended = state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING || state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    if (ended) {
      unrefAll(kept_);  // closed before it opened
      keptBytes_ = 0;
    }
    if (!ended && (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN || !kept_.empty())) {
      if (keptBytes_ + total > RTC_MAX_SEND_QUEUE) return false;
      for (GBytes* m : frames(tag, tagLength, data, length, pieces)) kept_.push_back(m);
      keptBytes_ += total;
      messagesSent++;
      bytesSent += total;
      return true;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!channel_) return false;
    channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel_));
  }
  const bool ok = pushIfRoom(channel, tag, tagLength, data, length, pieces, total);
  g_object_unref(channel);
  return ok;
}

bool DataChannel::pushIfRoom(GstWebRTCDataChannel* channel, const uint8_t* tag, uint32_t tagLength,
                             const uint8_t* data, uint32_t length, bool pieces, uint64_t total) {
  // Refused while the channel is not open; once it was seen open, webrtcbin's own refusal of a
  // send tells that it no longer is (pushOne), so a send asks for the state only until then.
  if (!seenOpen_.load(std::memory_order_relaxed)) {
    if (!channelOpen(channel)) return false;
    seenOpen_.store(true, std::memory_order_relaxed);
  }
  // The whole message fits the queue before its first byte goes, so the pieces of a message
  // all go unless the channel closes. The queue is what the ledger holds: webrtcbin's own count
  // (bufferedAmount) and the buffer its SCTP sender is taking in, without asking webrtcbin for
  // its count under its lock on every send.
  if (ledger_->bytes.load(std::memory_order_relaxed) + total > RTC_MAX_SEND_QUEUE) return false;
  bool ok;
  if (pieces) {
    auto messages = frames(tag, tagLength, data, length, pieces);
    ok = push(channel, messages);
  } else {
    ok = pushOne(channel, wholeMessage(tag, tagLength, data, length));
  }
  if (ok) {
    messagesSent++;
    bytesSent += total;
  }
  return ok;
}

std::vector<GBytes*> DataChannel::frames(const uint8_t* tag, uint32_t tagLength, const uint8_t* data,
                                         uint32_t length, bool pieces) {
  // Tag and data read as one run of bytes; each byte is copied once, into the buffers handed to
  // webrtcbin. A whole message is exactly these bytes; pieces are a mark and at most
  // RTC_WHOLE_MESSAGE_SIZE - 1 bytes each.
  const size_t total = size_t(tagLength) + length;
  const size_t room = pieces ? RTC_WHOLE_MESSAGE_SIZE - 1 : total;
  std::vector<GBytes*> out;
  for (size_t at = 0; at < total;) {
    const size_t n = std::min(room, total - at);
    const uint8_t mark = !pieces ? 0 : at + n < total ? kPieceMore : kPieceLast;
    out.push_back(ledgerBytes(ledger_, mark, tag, tagLength, data, at, n));
    at += n;
  }
  return out;
}

GBytes* DataChannel::wholeMessage(const uint8_t* tag, uint32_t tagLength, const uint8_t* data, uint32_t length) {
  return ledgerBytes(ledger_, 0, tag, tagLength, data, 0, size_t(tagLength) + length);
}

bool DataChannel::push(GstWebRTCDataChannel* channel, std::vector<GBytes*>& messages) {
  bool ok = true;
  for (GBytes* bytes : messages) {
    if (ok) ok = pushOne(channel, bytes);
    else g_bytes_unref(bytes);
  }
  messages.clear();
  return ok;
}

bool DataChannel::pushOne(GstWebRTCDataChannel* channel, GBytes* bytes) {
  GError* error = nullptr;
  auto owner = pc.lock();
  if (owner) owner->watchChannelData();
  const gsize size = g_bytes_get_size(bytes);
  const bool ok = gst_webrtc_data_channel_send_data_full(channel, bytes, &error) == TRUE;
  g_bytes_unref(bytes);
  if (ok && owner) owner->channelDataHanded(size);
  if (!ok) {
    // A channel that closed since it was seen open refuses quietly, as it did before it opened.
    if (channelOpen(channel))
      log(Level::Warning, "[DataChannel] %s: send failed: %s", label.c_str(), error ? error->message : "?");
    else
      seenOpen_.store(false, std::memory_order_relaxed);
  }
  if (error) g_error_free(error);
  return ok;
}

void DataChannel::close() {
  gate.close();
  GstWebRTCDataChannel* channel = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
    early_.clear();
    unrefAll(kept_);
    keptBytes_ = 0;
    if (channel_) channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel_));
  }
  if (channel) {
    gst_webrtc_data_channel_close(channel);
    g_object_unref(channel);
  }
}

}  // namespace corvane::engine
