#pragma once
// One peer connection: its own pipeline with one webrtcbin, its data channels, media senders and
// receivers.

#include "BitrateAdapter.h"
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

class PeerConnection : public Object, public std::enable_shared_from_this<PeerConnection> {
 public:
  PeerConnection(std::shared_ptr<Factory> factory, PeerConnectionCallback* observer);
  ~PeerConnection() override;

  bool start(const std::vector<IceServer>& servers);
  CallbackGate gate;

  std::shared_ptr<DataChannel> createDataChannel(const std::string& label, DCCallback* cb, bool ordered,
                                                 int priority);
  bool addStream(const std::shared_ptr<Stream>& stream);
  bool addTrack(const std::shared_ptr<Track>& track);
  std::shared_ptr<VideoSender> senderFor(const std::shared_ptr<Track>& track);
  bool createOffer(SDPCallback* cb);
  bool createAnswer(SDPCallback* cb);
  bool setDescription(const std::shared_ptr<Description>& description, bool local, SDPCallback* cb);
  bool addCandidate(const std::shared_ptr<Candidate>& candidate);
  bool getStats(StatsCallback* cb);
  void setBitrates(int start, int min, int max);
  std::string descriptionText(bool local);
  void close();

  // Called from GLib signal handlers.
  void onIceCandidate(guint mline, const gchar* candidate);
  void onStateChanged(GstElement* webrtc);
  void onGatheringChanged(GstElement* webrtc);
  void onDataChannel(GstWebRTCDataChannel* channel);
  void onPadAdded(GstPad* pad);
  void onDescriptionSet(bool local, const std::string& type, SDPCallback* cb, const char* error);
  void onCreated(bool offer, SDPCallback* cb, GstPromise* promise);
  void onStats(StatsCallback* cb, const GstStructure* reply);
  void onVideoSample(GstSample* sample, int mline);
  void onAdaptStats(const GstStructure* reply);
  void onBusMessage(GstMessage* message);

  std::atomic<uint64_t> framesReceived{0};
  std::atomic<int> receivedWidth{0}, receivedHeight{0};

 private:
  GstElement* openElement();  // counted reference, none once closed
  bool createDescription(bool offer, SDPCallback* cb);
  void realizeChannels();
  void announceRemoteStream(const std::string& sdp);
  void startSenders(const std::string& sdp);
  bool buildSender(const std::shared_ptr<VideoSender>& sender, const std::string& codec, int payload);
  void reportIceState(int state);
  void teardown();
  void startAdapter();
  void requestAdaptStats();

  std::shared_ptr<Factory> factory_;
  PeerConnectionCallback* observer_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;

  std::mutex mutex_;
  std::vector<std::shared_ptr<DataChannel>> channels_;
  std::vector<std::shared_ptr<VideoSender>> senders_;
  std::vector<std::shared_ptr<Track>> audioTracks_;
  std::shared_ptr<Stream> remoteStream_;
  std::map<int, std::shared_ptr<Track>> remoteTracks_;  // by m-line
  std::vector<std::string> localMids_;
  bool offerer_ = false;
  bool answerer_ = false;
  bool channelsRealized_ = false;
  bool sendersStarted_ = false;
  int lastIceState_ = -1;
  int startBitrate_ = 0, minBitrate_ = 0, maxBitrate_ = 0;
  bool closed_ = false;

  // Bit-rate adaptation: there is no bandwidth estimator, so the encoders follow the loss the
  // far side reports in RTCP, between the sender's minimum and maximum.
  BitrateAdapter adapter_{std::chrono::seconds(1)};
};

// Addresses local candidates are restricted to (option or CORVANE_ICE_ADDRESSES).
void setIceAddressOption(const std::string& value);
std::vector<std::string> iceAddresses();

}  // namespace corvane::engine
