#include "EngineObjects.h"

#include "PeerConnection.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cstring>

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
  std::lock_guard<std::mutex> lock(mutex_);
  renderer_ = renderer;
  lastWidth_ = lastHeight_ = 0;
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
  }
  // Local screen frames are I420, shared with the senders; the renderer takes BGRx.
  GstSample* shown = bgrx(sample);
  if (!shown) return;
  VideoRendererCallback* renderer;
  bool sizeChanged = false;
  int width = 0, height = 0;
  const uint8_t* pixels = history_.keep(shown, width, height);
  gst_sample_unref(shown);
  if (!pixels) return;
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

}  // namespace

DataChannel::DataChannel(std::weak_ptr<PeerConnection> pc, std::string label, bool ordered, int priority,
                         bool remote)
    : pc(std::move(pc)), label(std::move(label)), ordered(ordered), priority(priority), remote(remote) {}

DataChannel::~DataChannel() {
  if (channel_) {
    g_signal_handlers_disconnect_matched(channel_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onMessageData), nullptr);
    g_signal_handlers_disconnect_matched(channel_, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(onMessageString), nullptr);
    g_object_unref(channel_);
  }
}

void DataChannel::attach(GstWebRTCDataChannel* channel) {
  std::shared_ptr<DataChannel> self = Registry::instance().get<DataChannel>(handle());
  if (!self || !channel) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel_) return;
    channel_ = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel));
  }
  g_signal_connect_data(channel, "on-message-data", G_CALLBACK(onMessageData), WeakBox<DataChannel>::make(self),
                        WeakBox<DataChannel>::destroy, GConnectFlags(0));
  g_signal_connect_data(channel, "on-message-string", G_CALLBACK(onMessageString),
                        WeakBox<DataChannel>::make(self), WeakBox<DataChannel>::destroy, GConnectFlags(0));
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
      if (!joinOverflow_ && joining_.size() + (length - 1) <= RTC_MAX_JOINED_MESSAGE) {
        joining_.insert(joining_.end(), data + 1, data + length);
      } else if (!joinOverflow_) {
        log(Level::Warning, "[DataChannel] %s: a message in pieces above %u bytes is dropped", label.c_str(),
            RTC_MAX_JOINED_MESSAGE);
        joinOverflow_ = true;
        std::vector<uint8_t>().swap(joining_);
      }
      if (data[0] == kPieceMore) return;
      if (!joinOverflow_) whole.swap(joining_);
      joinOverflow_ = false;
    }
    if (!whole.empty()) deliver(whole.data(), whole.size());
    // The buffer joins the next message too: a run of large messages grows it once, instead of
    // growing (and faulting in) a fresh one piece by piece for every message.
    if (whole.capacity() <= kKeptJoinBuffer) {
      whole.clear();
      std::lock_guard<std::mutex> lock(joinMutex_);
      if (joining_.empty() && joining_.capacity() < whole.capacity()) joining_.swap(whole);
    }
    return;
  }
  deliver(data, length);
}

void DataChannel::deliver(const uint8_t* data, size_t length) {
  auto owner = pc.lock();
  if (!owner) return;
  GateScope scope(owner->gate, &gate);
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
  if (!channel_) return false;
  GstWebRTCDataChannelState state;
  g_object_get(channel_, "ready-state", &state, nullptr);
  return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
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
  if (!channel_) return 0;
  guint64 amount = 0;
  g_object_get(channel_, "buffered-amount", &amount, nullptr);
  return amount;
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
  GstWebRTCDataChannel* channel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!channel_) return false;
    channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel_));
  }
  bool ok = false;
  {
    // The pieces of one message are never mixed with another's; a whole message needs no turn.
    std::unique_lock<std::mutex> lock(sendMutex_, std::defer_lock);
    if (pieces) lock.lock();
    GstWebRTCDataChannelState state;
    guint64 buffered = 0;
    g_object_get(channel, "ready-state", &state, "buffered-amount", &buffered, nullptr);
    // The whole message fits the queue before its first byte goes, so the pieces of a message
    // all go unless the channel closes.
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && buffered + total <= RTC_MAX_SEND_QUEUE)
      ok = pieces ? sendPieces(channel, tag, tagLength, data, length) : sendWhole(channel, tag, tagLength, data, length);
  }
  g_object_unref(channel);
  if (ok) {
    messagesSent++;
    bytesSent += total;
  }
  return ok;
}

namespace {

bool sendBytes(GstWebRTCDataChannel* channel, GBytes* bytes, const std::string& label) {
  GError* error = nullptr;
  const bool ok = gst_webrtc_data_channel_send_data_full(channel, bytes, &error) == TRUE;
  g_bytes_unref(bytes);
  if (!ok) log(Level::Warning, "[DataChannel] %s: send failed: %s", label.c_str(), error ? error->message : "?");
  if (error) g_error_free(error);
  return ok;
}

}  // namespace

bool DataChannel::sendWhole(GstWebRTCDataChannel* channel, const uint8_t* tag, uint32_t tagLength,
                            const uint8_t* data, uint32_t length) {
  // One SCTP message of exactly these bytes; each byte is copied once, from the caller's
  // buffers into the one handed to webrtcbin.
  const size_t total = size_t(tagLength) + length;
  auto* message = static_cast<uint8_t*>(g_malloc(total));
  if (tagLength) std::memcpy(message, tag, tagLength);
  if (length) std::memcpy(message + tagLength, data, length);
  return sendBytes(channel, g_bytes_new_take(message, total), label);
}

bool DataChannel::sendPieces(GstWebRTCDataChannel* channel, const uint8_t* tag, uint32_t tagLength,
                             const uint8_t* data, uint32_t length) {
  // Tag and data read as one run of bytes, cut into pieces of a mark and at most
  // RTC_WHOLE_MESSAGE_SIZE - 1 bytes.
  const size_t total = size_t(tagLength) + length;
  const size_t room = RTC_WHOLE_MESSAGE_SIZE - 1;
  for (size_t at = 0; at < total;) {
    const size_t n = std::min(room, total - at);
    auto* piece = static_cast<uint8_t*>(g_malloc(n + 1));
    piece[0] = at + n < total ? kPieceMore : kPieceLast;
    for (size_t copied = 0; copied < n;) {
      const size_t from = at + copied;
      const uint8_t* src = from < tagLength ? tag + from : data + (from - tagLength);
      const size_t run = std::min(n - copied, from < tagLength ? tagLength - from : total - from);
      std::memcpy(piece + 1 + copied, src, run);
      copied += run;
    }
    if (!sendBytes(channel, g_bytes_new_take(piece, n + 1), label)) return false;
    at += n;
  }
  return true;
}

void DataChannel::close() {
  gate.close();
  GstWebRTCDataChannel* channel = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
    early_.clear();
    if (channel_) channel = GST_WEBRTC_DATA_CHANNEL(g_object_ref(channel_));
  }
  if (channel) {
    gst_webrtc_data_channel_close(channel);
    g_object_unref(channel);
  }
}

}  // namespace corvane::engine
