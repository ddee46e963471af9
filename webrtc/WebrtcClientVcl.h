#pragma once
// The one component through which the program uses WebRTC: it binds the engine library,
// owns the factories, the ICE-server list, the connection constraints and the registry of
// peers, creates and removes peers, drives the offer/answer and candidate exchange that
// the signalling carries, applies bit rates, streams the local screen and audio, turns every
// callback of the library about the connection into an event, and hands every message to the
// receiver the application registered for its tag.
//
// Threads: events are raised synchronously on the thread that produced them, mostly a
// thread of the engine library; nothing is moved to the main thread, so handlers must be
// safe on any thread. The component is owned through a std::shared_ptr (peers and the
// library's callbacks hold it weakly); make it with std::make_shared.

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "RTCInterfaces.h"
#include "RTCPeersConnected.h"
#include "RTCTIceServers.h"
#include "RTCTPeerConnectionConstraints.h"
#include "RTCTVideoConstraints.h"
#include "RTCTPeerClass.h"
#include "UN_ThreadKit.h"
#include "WinapiJingle.h"

// An event: a handler that can be set and cleared while other threads raise it.
template <class F>
class TEventHandler {
 public:
  void Set(F Handler) {
    auto p = Handler ? std::make_shared<const F>(std::move(Handler)) : nullptr;
    std::lock_guard lock(FLock);
    FHandler = std::move(p);
  }
  std::shared_ptr<const F> Get() const {
    std::lock_guard lock(FLock);
    return FHandler;
  }
  bool Assigned() const { return Get() != nullptr; }
  template <class... A>
  void Raise(A&&... args) const {
    if (const auto h = Get()) (*h)(std::forward<A>(args)...);
  }

 private:
  mutable std::mutex FLock;
  std::shared_ptr<const F> FHandler;
};

class TWebRtcClientVcl final : public IWebrtcClient, public std::enable_shared_from_this<TWebRtcClientVcl> {
 public:
  static constexpr int kEndPoints = 20;

  // Binds the engine library `EngineLibrary` (the system's name or a rooted path).
  explicit TWebRtcClientVcl(const QString& EngineLibrary = QStringLiteral("CorvaneKOLT.dll"));
  ~TWebRtcClientVcl() override;
  TWebRtcClientVcl(const TWebRtcClientVcl&) = delete;
  TWebRtcClientVcl& operator=(const TWebRtcClientVcl&) = delete;

  // ---- Events (the connection's own) ----
  TEventHandler<TOnStatusChanged> OnStatusChanged;
  TEventHandler<TOnRenderFrame> OnRenderFrame;
  TEventHandler<TOnCreateSuccess> OnSdpCreateSuccess;
  TEventHandler<TOnIceCandidate> OnIceCandidate;
  TEventHandler<TOnPeerNotify> OnRemoveRemoteStream;
  TEventHandler<TOnPeerNotify> OnAddRemoteStream;
  TEventHandler<TOnClientNotify> OnAddLocalStream;
  TEventHandler<TOnGetStats> OnGetStats;

  // ---- Receivers ----
  // The receiver of the messages tagged Tag from every peer (see RTCInterfaces.h); an empty one
  // removes it. A message whose tag has none is logged and dropped.
  void SetReceiver(std::uint8_t Tag, TMessageReceiver Receiver);
  // The length reader of messages tagged Tag, for the engine library to join such a message that
  // a peer without its piece mark sent in pieces (see TMessageLengthReader); nullptr removes it.
  // It applies to the connections made from then on.
  void SetLengthReader(std::uint8_t Tag, TMessageLengthReader Reader);

  // ---- Properties ----
  TPeersConnected& PeersList() { return FPeers; }
  // A copy: the values are read on the library's threads too.
  TVideoConstraints VideoConstraints() const {
    std::lock_guard lock(FVideoConstraintsLock);
    return FVideoConstraints;
  }
  void SetVideoConstraints(const TVideoConstraints& Value) {
    std::lock_guard lock(FVideoConstraintsLock);
    FVideoConstraints.Assign(Value);
  }
  const TPeerConnectionConstraints& PeerConnectionConstraints() const { return FPeerConnectionConstraints; }
  void SetPeerConnectionConstraints(const TPeerConnectionConstraints& Value) {
    FPeerConnectionConstraints.Assign(Value);
  }
  const TIceServers& IceServers() const { return FIceServers; }
  TIceServers& IceServers() { return FIceServers; }
  void SetIceServers(const TIceServers& Value) { FIceServers.Assign(Value); }
  // Relay (TURN) candidates only, for the whole engine library from the next activation on
  // (off by default).
  bool RelayOnly() const { return FRelayOnly.load(); }
  void SetRelayOnly(bool Value) { FRelayOnly.store(Value); }

  bool Vp8HardwareAcceleration() const { return FVp8HardwareAcceleration; }
  void SetVp8HardwareAcceleration(bool Value) { FVp8HardwareAcceleration = Value; }
  TVideoCodec VideoCodec() const { return FVideoCodec.load(); }
  void SetVideoCodec(TVideoCodec Value) { FVideoCodec.store(Value); }
  TAudioCodec AudioCodec() const { return FAudioCodec; }
  void SetAudioCodec(TAudioCodec Value) { FAudioCodec = Value; }
  int AudioBitrate() const { return FAudioBitrate; }
  void SetAudioBitrate(int Value) { FAudioBitrate = Value; }
  bool VideoCallEnabled() const { return FVideoCallEnabled.load(); }
  void SetVideoCallEnabled(bool Value) { FVideoCallEnabled.store(Value); }
  bool AudioCallEnabled() const { return FAudioCallEnabled.load(); }
  void SetAudioCallEnabled(bool Value) { FAudioCallEnabled.store(Value); }
  bool SystemAudioEnabled() const { return FSystemAudioEnabled.load(); }
  void SetSystemAudioEnabled(bool Value) { FSystemAudioEnabled.store(Value); }
  bool VoiceCallActive() const { return FVoiceCallActive.load(); }
  // Starts the voice call when it becomes true, stops it when it becomes false.
  void SetVoiceCallActive(bool Value);
  bool Active() const { return FActive.load(); }
  void SetActive(bool Value);
  int CameraId() const { return FCameraId.load(); }
  void SetCameraId(int Value) { FCameraId.store(Value); }

  bool RemoteAudioMuted() const { return FRemoteAudioMuted.load(); }
  VirtualCaptureCallback* CaptureCallback() { return &FCaptureCallback; }
  bool InStreaming() const { return FInStreaming.load(); }
  TRtcHandle LocalVideoTrack() const { return FLocalVideoTrack.load(); }
  TRtcHandle LocalAudioTrack() const { return FLocalMicTrack.load(); }
  TRtcHandle LocalSystemAudioTrack() const { return FLocalSystemTrack.load(); }
  TRtcHandle SystemAudioModule() const { return FAdmSystem.load(); }
  TRtcHandle MicrophoneAudioModule() const { return FAdmMicrophone.load(); }
  TRtcHandle LocalStream() const { return FLocalStream.load(); }
  TRtcHandle VideoSource() const { return FVideoSource.load(); }
  std::uint64_t WindowToExclude() const { return FWindowToExclude.load(); }
  void SetWindowToExclude(std::uint64_t Value) { FWindowToExclude.store(Value); }
  QString LogFileName() const;
  // Starts the file log: earlier lines are written first, then the bind error if any.
  void SetLogFileName(const QString& Value);
  bool ForceCGICapture() const { return FForceCGICapture.load(); }
  void SetForceCGICapture(bool Value) { FForceCGICapture.store(Value); }
  bool ReadyForConnection() const { return FReadyForConnection; }
  // Why the engine library could not be bound (empty when it was).
  QString BindError() const { return FBindError; }
  bool IsControl() const { return FIsControl.load(); }
  void SetIsControl(bool Value) { FIsControl.store(Value); }
  // The latest local preview frame's pixels (valid while OnRenderFrame with Local = true runs);
  // null when the engine left them out, as the preview asks of it: nothing reads them.
  const void* LocalFrame() const { return FLocalFrame.load(); }
  int CaptureDeviceCount() const { return FCaptureDevices.load(); }

  // ---- Peers and signalling ----
  std::shared_ptr<TPeer> AddPeer(const QString& id, int endpoint, bool PeerisControl, const TPeerValues& PeerValues);
  bool CloseCall(const QString& id, bool LastConnection);
  int FindEndPoint() const;
  bool EndPointTaken(int endpoint) const;
  void CreateOffer(const QString& peerId);
  void CreateAnswer(const QString& peerId, const QString& sdpType, const QString& sdp);
  QString SetAndReorderRemoteSDP(const QString& peerId, const QString& sdpType, const QString& sdp);
  void AddIceCandidate(const QString& peerId, const QString& aid, const QString& alabel, const QString& acandidate);
  void GetStats(const QString& peerId);
  std::int64_t GetDCBufferedAmount(TRtcHandle DC);
  bool GetDcStatistics(TRtcHandle DC, std::int64_t& MaxSendQueueSize, int& MessagesSent, int& MessagesReceived,
                       std::int64_t& BytesSent, std::int64_t& BytesReceived);
  void SessionNumber(int SessionNumber);

  // ---- Local media ----
  void StartStreaming();
  int StopStreaming();
  void StartVoiceCall();
  void StopVoiceCall();
  void EnableSystemAudio();
  void DisableSystemAudio();
  void MuteRemoteSystemAudio(bool mute);
  bool ActivateBlackScreen(const QString& MessageToShow, const QString& WindowTitle);
  bool DeActivateBlackScreen();
  bool GetBlackScreenStatus();
  bool ChangeMonitor(int numMonitor);
  bool ChangeFPS(int fps);
  bool ChangeVideoQuality(const std::shared_ptr<IPeer>& peer, const TVideoConstraints& VParameter);
  int GetAudioSourceCount();
  QString GetAudioSourceName(int index);
  void SetAudioSource(int index);

  // The component's own diagnostic log.
  void WriteLog(const QString& Text);

  // ---- IWebrtcClient ----
  void RemovePeer(const QString& IdPeer) override;
  std::shared_ptr<const TMessageReceiver> Receiver(std::uint8_t Tag) override;
  void PeerStatusChanged(const std::shared_ptr<IPeer>& peer, TWebrtcState state) override;
  void DoCreateSuccess(const std::shared_ptr<IPeer>& peer, TRtcHandle description) override;
  void DoAddRemoteStream(const std::shared_ptr<IPeer>& peer, TRtcHandle stream) override;
  void AddLocalStreamToPeer(TRtcHandle pc) override;
  void DoAddIceCandidate(const std::shared_ptr<IPeer>& peer, TRtcHandle candidate) override;
  void SetLocalFrame(bool Local, const void* frame) override;
  TRtcHandle CreatePeerConnection(PeerConnectionCallback* observer) override;
  void RenderFrame(bool Local, bool YuvFrame, int Rotation, const QString& id, int width, int height) override;
  bool GetPeer(const QString& peerId, std::shared_ptr<IPeer>& peer) override;
  bool ContainPeer(const QString& peerId) override;
  int CountPeer() override;

 private:
  bool Bound() const { return FReadyForConnection && NativeEngineLoaded(); }
  bool AudioExports() const { return FLibraryMajor >= 8; }
  void* ComponentContext();
  void ApplyBitrates(const std::shared_ptr<IPeer>& peer, const TVideoConstraints& values);
  void ReleaseEndPoint(int endpoint);
  QString ReorderForCodec(const QString& sdp) const;
  void CreateAudioModules();
  void DestroyAudioModules();
  void DoAddLocalStream();
  void AddMicrophoneTrack();
  void AddSystemAudioTrack();
  void SwitchAudioTrack(std::atomic<TRtcHandle>& Track, std::atomic<TRtcHandle>& Parked, TRtcHandle Module, bool On);
  void WriteLogLine(const QString& Text);
  void LocalPreviewLoop();
  void StopLocalPreview();

  static void StatsHandler(void* arg, void* pc, const char* id, std::int64_t ts, const char* type, const char* key,
                           const char* value);
  static void StatsComplete(void* arg, void* pc);
  static void RenderLocalFrame(void* arg, const std::uint8_t* frame, std::int32_t width, std::int32_t height);

  // Binding.
  bool FReadyForConnection = false;
  QString FBindError;
  int FLibraryMajor = 0;

  // Settings.
  TPeersConnected FPeers;
  mutable std::mutex FVideoConstraintsLock;
  TVideoConstraints FVideoConstraints;
  TPeerConnectionConstraints FPeerConnectionConstraints;
  TIceServers FIceServers;
  bool FVp8HardwareAcceleration = true;
  std::atomic<bool> FRelayOnly{false};
  std::atomic<TVideoCodec> FVideoCodec{TVideoCodec::VP8};
  TAudioCodec FAudioCodec = TAudioCodec::OPUS;
  int FAudioBitrate = 0;
  std::atomic<bool> FVideoCallEnabled{true}, FAudioCallEnabled{true}, FSystemAudioEnabled{false};
  std::atomic<bool> FVoiceCallActive{false}, FActive{false}, FInStreaming{false}, FRemoteAudioMuted{false};
  std::atomic<bool> FForceCGICapture{false}, FIsControl{false};
  std::atomic<int> FCameraId{0}, FCaptureDevices{0};
  std::atomic<std::uint64_t> FWindowToExclude{0};

  // Library objects.
  std::mutex FActiveLock;  // activation only
  std::atomic<TRtcHandle> FFactory{0}, FFactoryMicrophone{0}, FAdmSystem{0}, FAdmMicrophone{0};
  std::atomic<TRtcHandle> FIceServerList{0}, FConstraints{0};
  std::atomic<TRtcHandle> FLocalStream{0}, FVideoSource{0}, FLocalVideoTrack{0}, FLocalMicTrack{0},
      FLocalSystemTrack{0};
  // Tracks switched off at run time: silent in the stream (whose peers keep them), and switched
  // on again instead of a new track that the peers would not receive.
  std::atomic<TRtcHandle> FParkedMicTrack{0}, FParkedSystemTrack{0};
  std::atomic<TRtcHandle> FRemoteStream{0};
  std::weak_ptr<IPeer> FRenderPeer;
  std::mutex FRemoteStreamLock;

  // Receivers and length readers by tag.
  mutable std::mutex FReceiversLock;
  std::array<std::shared_ptr<const TMessageReceiver>, 256> FReceivers{};
  std::array<std::atomic<TMessageLengthReader>, 256> FLengthReaders{};

  // Endpoint slots, true = taken.
  std::array<std::atomic<bool>, kEndPoints> FEndPoints{};

  // Callback records at fixed addresses.
  std::once_flag FContextOnce;
  void* FContext = nullptr;
  VideoRendererCallback FLocalRenderer{};
  VirtualCaptureCallback FCaptureCallback{};

  // Local preview: one frame at a time is handed to a worker, its pixels copied when the engine
  // gave any.
  std::atomic<const void*> FLocalFrame{nullptr};
  std::mutex FPreviewLock;
  std::condition_variable FPreviewWake;
  std::vector<std::uint8_t> FPreviewPending, FPreviewCurrent;
  int FPreviewWidth = 0, FPreviewHeight = 0;
  bool FPreviewHasFrame = false, FPreviewBusy = false, FPreviewStop = false, FPreviewPixels = false;
  TOwnedThread FPreviewThread;

  // The ends of deactivated main factories, in order (see EndFactory).
  TOrderedQueue FFactoryEnds{QStringLiteral("FactoryEnds"), [this](const QString& Line) { WriteLog(Line); }};
  void EndFactory(TRtcHandle Factory);

  // Own log.
  mutable std::mutex FLogLock;
  QString FLogFileName;
  QString FEarlyLog;
  int FEarlyLogLines = 0;
  int FLogLineNumber = 0;
};
