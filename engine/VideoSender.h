#pragma once
// The video sender of a connection (VideoSender.cpp).

#include "EngineObjects.h"
#include "SharedEncoder.h"

namespace corvane::engine {

// Sends the frames of one local video track to one connection: its branch (appsrc, payloader)
// takes the encoded frames of the encoder it shares with every connection that sends the same
// source at the same quality.
class VideoSender : public Object, public EncoderBranch, public std::enable_shared_from_this<VideoSender> {
 public:
  explicit VideoSender(std::shared_ptr<Track> track) : track(std::move(track)) {}
  ~VideoSender() override;
  const std::shared_ptr<Track> track;
  std::weak_ptr<PeerConnection> pc;
  GstPad* webrtcPad = nullptr;  // requested sink pad of webrtcbin (owned ref)
  std::atomic<int> targetBitrate{0};  // bits per second
  std::atomic<int> minBitrate{0}, maxBitrate{0};
  std::atomic<int> maxFps{0};
  std::atomic<uint64_t> framesSent{0}, keyFramesSent{0};
  std::atomic<int> width{0}, height{0};
  std::atomic<bool> running{false};

  // The source whose frames go out (the track's, or that of a stream made again).
  void feedFrom(const std::shared_ptr<VideoSource>& source);
  // The connection's branch once the codec is known (appsrc "src" ... payloader); it joins the
  // encoder of its source and quality, and frames flow from then on.
  void attach(GstElement* branch, GstElement* source, const std::string& codecName, int pt);
  // Leaves the encoder: no frames from then on.
  void detach();
  // The bit rates or the frame-rate limit changed: the encoder follows, and a new quality
  // moves the sender to the encoder of that quality.
  void applyBitrate();
  std::string codecName();
  std::shared_ptr<SharedEncoder> encoder();

  void pushEncoded(GstSample* sample, bool keyFrame) override;
  int wantedBitrate() override { return targetBitrate; }
  bool wantsFrames() override { return running && track->enabled; }

 private:
  void rejoin();
  static GstPadProbeReturn onUpstreamEvent(GstPad* pad, GstPadProbeInfo* info, gpointer data);

  std::mutex joinMutex_;  // one join or leave at a time
  std::mutex mutex_;
  GstElement* bin_ = nullptr;  // appsrc ... payloader, once the codec is known
  GstElement* appsrc_ = nullptr;
  std::string codec_;  // "VP8", "VP9", "H264" once negotiated
  int payload_ = 0;
  GstCaps* lastCaps_ = nullptr;
  std::weak_ptr<VideoSource> feeding_;
  std::shared_ptr<SharedEncoder> encoder_;
  std::weak_ptr<VideoSource> joinedSource_;
  EncoderQuality joined_;
  bool waitingKey_ = true;  // frames go out from the next key frame on
};

}  // namespace corvane::engine
