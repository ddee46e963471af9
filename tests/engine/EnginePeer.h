#pragma once
// One side of a connection driven through the engine library's C interface only, the way the
// transport drives it: four ordered channels per peer made at once, offer/answer and candidates
// as text lines ("SDP <type> <base64>", "ICE <mline> <mid> <base64>").

#include "CorvaneKOLT.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::test {

struct ReceivedMessage {
  int channel;  // index of the receiving channel context (local 0..3, remote 100+)
  std::vector<uint8_t> data;
};

class EnginePeer {
 public:
  // Calls rtc_init etc. once per process.
  static void initLibrary();

  EnginePeer();
  ~EnginePeer();
  EnginePeer(const EnginePeer&) = delete;
  EnginePeer& operator=(const EnginePeer&) = delete;

  // Outgoing signalling lines.
  std::function<void(const std::string&)> onSignal;
  // Optional hook for every received message (runs on a library thread).
  std::function<void(const ReceivedMessage&)> onMessage;
  // Optional hook for the first remote video frame.
  std::function<void()> onFirstFrame;
  // Optional hook for every remote video frame: width*height BGRA pixels, valid during the call.
  std::function<void(const uint8_t*, int, int)> onFramePixels;
  // Whether received messages are kept for takeMessages (the peer program only reports them).
  bool keepMessages = true;
  // Benchmarks: received messages are only counted (no copy, no hook, nothing kept).
  std::atomic<bool> countOnly{false};
  std::atomic<uint64_t> countedMessages{0}, countedBytes{0};

  bool create(const std::string& id);  // connection + the four channels
  bool addScreen(int fps);             // screen source, track, stream (before the offer)
  // A local preview on the screen's track as the host program sets one: told of each frame
  // without pixels, a copy of them taken when the engine still hands some.
  bool addPreview();
  // The screen of another peer of this process on this connection too, one capture for both
  // (as the transport shares its local track among its peers); that peer keeps owning it.
  bool addSharedScreen(const EnginePeer& owner);
  bool offer(int fixedBps = 0);  // fixedBps > 0: start, least and most bit rate all at it
  void handleSignal(const std::string& line);
  // A signalling line read: word "SDP" (type, text) or "ICE" (mline, mid, text), texts decoded.
  struct Signal {
    std::string word, type, mid, text;
    int mline = 0;
  };
  static Signal parseSignal(const std::string& line);
  void close();

  bool waitUntil(const std::function<bool()>& condition, int timeoutMs);
  bool send(int channel, const std::vector<uint8_t>& data);  // local channel 0..3
  // One message of tag and data through rtc_send_tagged.
  bool sendTagged(int channel, const std::vector<uint8_t>& tag, const std::vector<uint8_t>& data);
  bool sendWithRetry(int channel, const std::vector<uint8_t>& data, int timeoutMs);
  std::vector<ReceivedMessage> takeMessages();
  size_t messageCount();
  int remoteChannels();
  // The channel the far side opened that reports as index 100 + i.
  rtc_handle remoteChannel(int i);

  struct StatValue {
    std::string id, type, key, value;
  };
  std::vector<StatValue> stats(int timeoutMs);

  rtc_handle pc() const { return pc_; }
  rtc_handle channel(int i) const { return channels_[i]; }
  rtc_handle source() const { return source_; }
  rtc_handle sender() const { return sender_; }
  std::atomic<int> iceState{-1};
  std::atomic<uint64_t> frames{0};
  std::atomic<int> frameWidth{0}, frameHeight{0};
  std::atomic<uint64_t> callbacksAfterClose{0};
  std::atomic<bool> closed{false};
  std::string lastError();

  // Puts codec first in every video section of an SDP (what the transport's reordering does).
  static std::string preferCodec(const std::string& sdp, const std::string& codec);
  static std::string base64(const std::string& text);
  static std::string unbase64(const std::string& text);

 private:
  struct ChannelContext {
    DCCallback cb;
    EnginePeer* peer;
    int index;
  };
  static void onAddStream(void* arg, rtc_handle stream);
  static void onRemoveStream(void* arg, rtc_handle stream);
  static void onOpenChannel(void* arg, rtc_handle channel);
  static void onIceState(void* arg, int32_t state);
  static void onCandidate(void* arg, rtc_handle candidate);
  static void onCreateSdp(void* arg, rtc_handle description, const char* error);
  static void onSetSdp(void* arg, const char* error);
  static void onMessageData(void* arg, const uint8_t* data, uint32_t length);
  static void onFrame(void* arg, const uint8_t* frame, int32_t width, int32_t height);
  static void onPreviewFrame(void* arg, const uint8_t* frame, int32_t width, int32_t height);
  static void onStat(void* arg, void* pc, const char* id, int64_t ts, const char* type, const char* key,
                     const char* value);
  static void onStatsComplete(void* arg, void* pc);
  void noteCallback();
  void emit(const std::string& line);

  PeerConnectionCallback pcCallback_{};
  SDPCallback sdpCallback_{};
  VideoRendererCallback renderer_{};
  VideoRendererCallback preview_{};
  std::mutex previewMutex_;
  std::vector<uint8_t> previewCopy_;
  StatsCallback statsCallback_{};
  std::vector<std::unique_ptr<ChannelContext>> contexts_;

  rtc_handle factory_ = 0, ice_ = 0, pc_ = 0, source_ = 0, track_ = 0, stream_ = 0, sender_ = 0;
  rtc_handle channels_[4] = {0, 0, 0, 0};
  std::vector<rtc_handle> remote_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedMessage> messages_;
  std::vector<StatValue> stats_;
  bool statsDone_ = false;
  std::string error_;
};

}  // namespace corvane::test
