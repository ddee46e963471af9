#pragma once
// One encoder per video source and quality, whatever the number of connections that send it:
// the source's frames are encoded once and every connection's branch (its payloader, in its own
// pipeline) gets the same encoded frames, as a tee after the encoder would hand them out. A
// key-frame request of any branch reaches the one encoder; a branch that joins a running
// encoder starts at its next key frame; the encoder stops when its last branch leaves.

#include "EngineObjects.h"
#include "FramePacer.h"

#include <gst/app/gstappsink.h>

namespace corvane::engine {

// What decides which encoder a connection shares: the codec it negotiated and the quality it
// was given (bit-rate range and frame-rate limit, 0 where none is set).
struct EncoderQuality {
  std::string codec;
  int minBitrate = 0, maxBitrate = 0, maxFps = 0;
  bool operator==(const EncoderQuality&) const = default;
};

// Whether both name the same source (also once it is gone: an address used again is another one).
bool sameSource(const std::weak_ptr<VideoSource>& a, const std::weak_ptr<VideoSource>& b);

// The receiving end of a shared encoder: one connection's branch.
class EncoderBranch {
 public:
  virtual ~EncoderBranch() = default;
  // One encoded frame (on the encoder's streaming thread); keyFrame when it decodes alone.
  virtual void pushEncoded(GstSample* sample, bool keyFrame) = 0;
  // The bit rate this branch's connection can carry now (bits per second).
  virtual int wantedBitrate() = 0;
  // Whether the branch takes frames at all (its track is enabled).
  virtual bool wantsFrames() = 0;
};

class SharedEncoder : public FrameSink, public std::enable_shared_from_this<SharedEncoder> {
 public:
  ~SharedEncoder() override;

  // The running encoder of source at quality, started when there is none; branch joins it and
  // gets frames from its next key frame on. Null when no encoder can be made.
  static std::shared_ptr<SharedEncoder> join(const std::shared_ptr<VideoSource>& source, const EncoderQuality& quality,
                                             const std::shared_ptr<EncoderBranch>& branch);
  // The branch gets no more frames; the last one to leave stops the encoder.
  void leave(const EncoderBranch* branch);
  // The next frame is encoded as a key frame (requests coming while one is on its way count once).
  void requestKeyFrame();
  // The encoder follows the lowest bit rate its branches want.
  void updateBitrate();

  // Frames of the source (its capture thread). A frame is wanted while a branch takes frames,
  // it is due at the quality's frame rate and no frame is waiting for the encoder.
  bool wantsFrame(int64_t nowUs) override;
  void pushFrame(GstSample* sample) override;

  const EncoderQuality quality;
  int threads() const { return threads_; }
  size_t branchCount();
  std::atomic<uint64_t> framesEncoded{0}, keyFrames{0};
  // The encoder's pipeline (appsrc, conversion, the encoder "enc", appsink), for inspection.
  GstElement* pipeline() const { return pipeline_; }

  // Encoders running in this process.
  static size_t running();

 private:
  SharedEncoder(std::weak_ptr<VideoSource> source, EncoderQuality quality);
  bool start(int width, int height);
  // Ends the pipeline: at once, or on the engine worker when called from its own streaming
  // thread or, with anyThread, from wherever the last holder let go.
  void stop(bool anyThread);
  void onEncoded(GstSample* sample);
  static GstFlowReturn onSample(GstAppSink* sink, gpointer data);
  static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);

  const std::weak_ptr<VideoSource> source_;
  CallbackGate gate_;
  std::mutex mutex_;  // guards branches_, lastCaps_, pacer_ and bitrate_
  std::vector<std::weak_ptr<EncoderBranch>> branches_;
  GstCaps* lastCaps_ = nullptr;
  FramePacer pacer_;  // the quality's frame-rate limit
  int bitrate_ = 0;
  int threads_ = 1;
  GstElement* pipeline_ = nullptr;  // set once by start, released by the destructor
  GstElement* appsrc_ = nullptr;  // also the frames waiting for the encoder
  GstElement* encoder_ = nullptr;
  std::atomic<bool> keyPending_{false};
  std::atomic<gint64> keyAskedUs_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace corvane::engine
