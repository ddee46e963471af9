#pragma once
// One peer connection: its own pipeline with one webrtcbin, its data channels, media senders and
// receivers. Its parts live in PeerConnection.cpp (set-up, descriptions, candidates, states,
// data channels, close), VideoSender.cpp (the video senders), PeerConnectionAdapt.cpp (bit-rate
// adaptation), PeerConnectionReceive.cpp (the receive path) and PeerConnectionStats.cpp
// (statistics); SdpHelpers.h holds the description helpers.

#include "FarSideWatch.h"
#include "SctpLedger.h"
#include "AudioDevices.h"
#include "BitrateAdapter.h"
#include "EngineObjects.h"
#include "VideoSender.h"

#include <array>
#include <set>

namespace corvane::engine {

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
  // How long the far side of a connection that sends video has been silent (FarSideWatch); 0
  // while it answers, before it first answered, and when no video is sent.
  int64_t farSideSilentMs();
  // A data channel is about to hand a message to webrtcbin, and has handed Bytes over (any
  // thread): what the close waits for (endWhenDataIsOut).
  void watchChannelData();
  void channelDataHanded(uint64_t Bytes);

  // Called from GLib signal handlers.
  void onIceCandidate(guint mline, const gchar* candidate);
  void onStateChanged(GstElement* webrtc);
  // Every video sender's encoder makes its next frame a key frame.
  void requestSenderKeyFrames();
  // Every video receiver asks its sender for a key frame (RTCP PLI).
  void requestRemoteKeyFrames();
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
  // The other side's description carries "a=x-corvane-pieces": it joins the pieces of a message
  // above RTC_WHOLE_MESSAGE_SIZE.
  std::atomic<bool> remoteJoinsPieces{false};
  // What its channels may hold of messages still in pieces, all together; and how many channels
  // the other side may keep open (both from the options when it was made).
  const std::shared_ptr<JoinBudget> joinBudget;
  const int remoteChannelCap;
  // The length readers of rtc_set_length_reader by a message's first byte.
  std::array<std::atomic<rtc_length_reader>, 256> lengthReaders{};

 private:
  GstElement* openElement();  // counted reference, none once closed
  bool createDescription(bool offer, SDPCallback* cb);
  void realizeChannels();
  void announceRemoteStream(const std::string& sdp);
  // The remote track of an m-line, made when it is not there yet (callers hold mutex_).
  std::shared_ptr<Track> remoteTrackLocked(int mline, Track::Kind kind);
  // The remote track that a newly received pad of that kind feeds (callers hold mutex_).
  std::shared_ptr<Track> receivingTrackLocked(int mline, Track::Kind kind);
  void startSenders(const std::string& sdp);
  bool buildSender(const std::shared_ptr<VideoSender>& sender, const std::string& codec, int payload);
  void reportIceState(int state);
  void teardown();
  // On the engine's worker, after close: ends the pipeline once the far side's SCTP has
  // acknowledged what the data channels handed over, or once it has stopped acknowledging
  // (a second without progress, five seconds in all). Stopping the pipeline drops what SCTP and
  // DTLS still hold, such as the close word a controller sends as it leaves. Looks again every
  // few milliseconds without holding the worker in between.
  void endWhenDataIsOut(int64_t StartUs, int64_t ProgressUs, uint64_t Acknowledged);
  void startAdapter();
  void requestAdaptStats();
  // On the engine's worker, once a second from the first connected state until the close: a far
  // side that receives this connection's video and has gone turns the connection to failed.
  void watchFarSide();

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
  std::set<int> announcedMlines_;                        // m-lines whose track is in the remote stream
  std::set<const Track*> receiving_;                     // remote tracks that have their receiver
  std::vector<GstPad*> videoReceivers_;                  // their decoders' inputs (references)
  std::vector<std::string> localMids_;
  bool offerer_ = false;
  bool answerer_ = false;
  bool channelsRealized_ = false;
  bool sendersStarted_ = false;
  int lastIceState_ = -1;
  int startBitrate_ = 0, minBitrate_ = 0, maxBitrate_ = 0;
  bool closed_ = false;
  const std::shared_ptr<SctpLedger> sctp_ = std::make_shared<SctpLedger>();
  const std::shared_ptr<FarSideWatch> farSide_ = std::make_shared<FarSideWatch>();
  bool farSideWatched_ = false;  // guarded by mutex_

  // Bit-rate adaptation: there is no bandwidth estimator, so the encoders follow the loss the
  // far side reports in RTCP, between the sender's minimum and maximum.
  BitrateAdapter adapter_{std::chrono::seconds(1)};
};

// Addresses local candidates are restricted to (option or CORVANE_ICE_ADDRESSES).
void setIceAddressOption(const std::string& value);
std::vector<std::string> iceAddresses();
// ICE transport policy of connections created afterwards (option "CorvaneIceTransportPolicy"):
// "relay" = relay candidates only; anything else = all candidates.
void setIceTransportPolicyOption(const std::string& value);
bool relayOnly();
// The budget of partly joined messages per connection ("CorvaneJoinBudget", bytes) and the
// channels a peer may keep open ("CorvaneMaxRemoteChannels") for connections created
// afterwards; an empty or unreadable value gives back the default.
void setJoinBudgetOption(const std::string& value);
void setRemoteChannelCapOption(const std::string& value);

}  // namespace corvane::engine
