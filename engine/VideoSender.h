#pragma once
// The video sender of a connection (VideoSender.cpp).

#include "EngineObjects.h"

namespace corvane::engine {

// Encodes the frames of one local video track for one connection.
class VideoSender : public Object, public FrameSink {
 public:
  explicit VideoSender(std::shared_ptr<Track> track) : track(std::move(track)) {}
  ~VideoSender() override;
  const std::shared_ptr<Track> track;
  std::weak_ptr<PeerConnection> pc;
  GstPad* webrtcPad = nullptr;  // requested sink pad of webrtcbin (owned ref)
  std::atomic<int> targetBitrate{0};  // bits per second
  std::atomic<int> minBitrate{0}, maxBitrate{0};
  std::atomic<int> maxFps{0};
  std::atomic<uint64_t> framesSent{0};
  std::atomic<int> width{0}, height{0};
  std::atomic<bool> running{false};

  void pushFrame(GstSample* sample) override;
  void applyBitrate();
  // The encoding branch once the codec is known; frames flow from then on.
  void attach(GstElement* branch, GstElement* source, GstElement* enc, const std::string& codecName, int pt);
  std::string codecName();

 private:
  std::mutex mutex_;
  GstElement* bin_ = nullptr;  // appsrc ... payloader, once the codec is known
  GstElement* appsrc_ = nullptr;
  GstElement* encoder_ = nullptr;
  std::string codec_;  // "VP8", "VP9", "H264" once negotiated
  int payload_ = 0;
  GstCaps* lastCaps_ = nullptr;
  gint64 lastFrameUs_ = 0;
};

}  // namespace corvane::engine
