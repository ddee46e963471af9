#pragma once
// A peer made of GStreamer's webrtcbin alone, without the engine library: what any other
// implementation of the data-channel wire sees. Offers (with channels made before the offer) or
// answers; keeps every data-channel message it receives as it came; decodes the video it gets
// and counts the frames. ICE is held to 127.0.0.1. Signalling leaves through the two hooks.

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::test {

class PlainPeer {
 public:
  struct Message {
    std::string label;  // the channel it came on
    std::vector<uint8_t> bytes;
    bool text = false;  // came as a string message
  };

  PlainPeer();
  ~PlainPeer();
  PlainPeer(const PlainPeer&) = delete;
  PlainPeer& operator=(const PlainPeer&) = delete;

  // The description this side made (set locally already) and each local candidate.
  std::function<void(const std::string& type, const std::string& sdp)> onDescription;
  std::function<void(int mline, const std::string& candidate)> onCandidate;
  // Every message as it arrives (a library thread), besides keeping it.
  std::function<void(const Message&)> onMessage;

  // When above 0, the "a=max-message-size" its descriptions advertise (as WebRTC stacks that take
  // messages of up to 256 KiB do); otherwise webrtcbin's own.
  long long advertiseMaxMessageSize = 0;
  // Its descriptions carry "a=x-corvane-pieces", as those of the engine library do: it says it
  // joins messages sent in pieces, and so may send pieces itself.
  bool advertisePieces = false;

  bool ok() const { return webrtc_ != nullptr; }
  // Channels of this side, made before offer().
  void createChannel(const std::string& label);
  void offer();
  // A remote offer is answered at once.
  void setRemoteDescription(const std::string& type, const std::string& sdp);
  void addCandidate(int mline, const std::string& candidate);

  // The first open channel whose label starts with prefix; false when there is none or when
  // webrtcbin refuses the message (error then says why).
  bool send(const std::string& labelPrefix, const std::vector<uint8_t>& bytes, std::string* error = nullptr);
  // The same as a string message.
  bool sendText(const std::string& labelPrefix, const std::string& text);
  bool hasOpenChannel(const std::string& labelPrefix);
  // A channel with that label has been closed (by either side).
  bool hasClosedChannel(const std::string& label);

  bool waitUntil(const std::function<bool()>& condition, int timeoutMs);
  // Gone as a peer whose process was killed or whose network went away: nothing more of it
  // reaches the far side, no close of its channels, its association or DTLS either.
  void vanish();
  // Stopped for Ms, as the far side sees a peer whose process was stopped and continued, or
  // whose network was gone for that long: nothing of it leaves, and what arrives meanwhile is
  // lost (a stopped process's socket buffer soon overflows); then it goes on as before.
  void stall(int Ms);
  bool stalled() const;
  std::vector<Message> messages();
  size_t messageCount();
  std::atomic<uint64_t> frames{0};
  // The "a=max-message-size" of the data section of the last remote description (-1: none).
  long long remoteMaxMessageSize() const { return remoteMaxMessageSize_.load(); }

  // Internal callbacks.
  void onCreated(GstPromise* promise, bool offer);
  void onIceCandidate(guint mline, const gchar* candidate);
  void onDataChannel(GstWebRTCDataChannel* channel);
  void onData(GstWebRTCDataChannel* channel, const uint8_t* data, size_t size, bool text);
  void onPadAdded(GstPad* pad);

 private:
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<GstWebRTCDataChannel*> channels_;
  std::vector<Message> messages_;
  // A counted reference to the first open channel whose label starts with prefix.
  GstWebRTCDataChannel* openChannel(const std::string& labelPrefix);
  std::atomic<long long> remoteMaxMessageSize_{-1};
  std::atomic<int64_t> stalledUntil_{0};
  std::atomic<bool> stallWatched_{false};
  void probeTransport(const char* Factory, const char* Pad, GstPadProbeCallback Probe);
};

}  // namespace corvane::test
