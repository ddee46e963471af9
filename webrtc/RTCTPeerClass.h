#pragma once
// One remote party of a session as the transport sees it: its native peer connection, the
// callback records the engine library calls, four named data channels plus ordered
// channels for file transfers, the values the peer announced and a buffer with its last
// video frame.
//
// Every message between two installations is one data-channel message whose first byte
// (or first UTF-16 character) is a tag:
//   main channel      "DataChannel_"   + id   "0" text, "4" clipboard, "5" chat, "6" pointer
//                                              image, "8" print chunk, "9" clipboard files,
//                                              "C" clipboard piece (UTF-16LE)
//   desktop events    "DataChannelDE_" + id   "3"
//   file lists        "DataChannelFB_" + id   "2", "7" and ready-made list messages
//   spare             "DataChannelFT_" + id   nothing is sent on it
//   per-file channels 18-character labels      "1" file chunks
// The reader hands an incoming message to the receiver that the application registered with
// the client component for its tag; a message that is empty or carries a tag without a receiver
// is logged and dropped, and so is one that its receiver finds cut short.
//
// Threads: the reader, the observers and the render callback run on the library's threads,
// several peers and channels possibly at once. The engine library receives a context number
// as `arg` (RTCCallbackContexts.h), so nothing reaches a peer after it has gone. A peer whose
// connection nobody closed closes it when its last reference goes.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "RTCInterfaces.h"
#include "WinapiJingle.h"

// Alphabet of the per-file channel labels.
extern const QString kDataChannelLabelAlphabet;

// One character of Alphabet at random followed by the local time as "yyyymmddhhnnsszzz":
// always 18 characters for a one-character pick.
QString GenerateRandomLabel(const QString& Alphabet);
// "true" / "false".
QString BoolToText(bool Value);

// Renderer callback of a remote video track (`arg` = the peer's context).
void RenderFrameCallback(void* arg, const std::uint8_t* frame, std::int32_t width, std::int32_t height);

class TPeer final : public IPeer, public std::enable_shared_from_this<TPeer> {
 public:
  // Creates the native connection, the four named channels, adds the local stream and
  // reports CONNECTING to the client. Use this, never the constructor directly.
  static std::shared_ptr<TPeer> Create(const std::shared_ptr<IWebrtcClient>& AClient, const QString& AId,
                                       int AEndPoint, const QString& Device, TPeerType PType);

  struct TPrivate {};  // lets make_shared reach the constructor, nothing else
  TPeer(TPrivate, const std::shared_ptr<IWebrtcClient>& AClient, const QString& AId, int AEndPoint,
        const QString& Device, TPeerType PType);
  ~TPeer() override;
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;

  // ---- IPeer ----
  QString GetIdPeer() override { return FId; }
  int GetEndPoint() override { return FEndPoint; }
  TPeerType GetPeerType() override { return FPeerType.load(); }
  void SetPeerType(TPeerType Value) override { FPeerType.store(Value); }
  TPeerConnectionStatus GetConnectionStatus() override { return FConnectionStatus.load(); }
  void SetConnectionStatus(TPeerConnectionStatus Value) override { FConnectionStatus.store(Value); }

  QString GetIpaddress_public() override { return GetText(Fipaddress_public); }
  void SetIpaddress_public(const QString& Value) override { SetText(Fipaddress_public, Value); }
  QString GetIpaddress_lan() override { return GetText(FIpaddress_lan); }
  void SetIpaddress_lan(const QString& Value) override { SetText(FIpaddress_lan, Value); }
  QString GetComputer_name() override { return GetText(FComputer_name); }
  void SetComputer_name(const QString& Value) override { SetText(FComputer_name, Value); }
  QString GetComputer_descr() override { return GetText(FComputer_descr); }
  void SetComputer_descr(const QString& Value) override { SetText(FComputer_descr, Value); }
  QString GetOrganization_name() override { return GetText(FOrganization_name); }
  void SetOrganization_name(const QString& Value) override { SetText(FOrganization_name, Value); }
  QString GetVersionRemote() override { return GetText(FVersionRemote); }
  void SetVersionRemote(const QString& Value) override { SetText(FVersionRemote, Value); }

  QString GetDevice() override { return Fdevice; }
  int GetFullversionRemote() override { return FFullversionRemote.load(); }
  void SetFullversionRemote(int Value) override { FFullversionRemote.store(Value); }
  QString GetGuid() override { return GetText(FGuid); }
  void SetGuid(const QString& Value) override { SetText(FGuid, Value); }

  bool GetShareClipboard() override { return FShareClipboard.load(); }
  void SetShareClipboard(bool Value) override { FShareClipboard.store(Value); }
  bool GetShareFiles() override { return FShareFiles.load(); }
  void SetShareFiles(bool Value) override { FShareFiles.store(Value); }
  bool GetOnlyWieving() override { return FOnlyWieving.load(); }
  void SetOnlyWieving(bool Value) override { FOnlyWieving.store(Value); }
  bool GetNeedApprovation() override { return FNeedApprovation.load(); }
  void SetNeedApprovation(bool Value) override { FNeedApprovation.store(Value); }
  bool GetPrivateMode() override { return FPrivateMode.load(); }
  void SetPrivateMode(bool Value) override { FPrivateMode.store(Value); }
  bool GetIsSession0() override { return FIsSession0.load(); }
  void SetIsSession0(bool Value) override { FIsSession0.store(Value); }

  int GetActiveMonitor() override { return FActiveMonitor.load(); }
  void SetActiveMonitor(int Value) override { FActiveMonitor.store(Value); }
  QString GetClipboardCache() override { return GetText(FClipboardCache); }
  void SetClipboardCache(const QString& Value) override { SetText(FClipboardCache, Value); }
  // True when (FullversionRemote > 40704005 and Device = "PC") or JSonVer > 0.
  bool GetAllowJSONFileTransfer() override;

  TRtcHandle GetPc() override { return FPc.load(); }
  void SetPc(TRtcHandle Value) override { FPc.store(Value); }
  std::int64_t FarSideSilentMs() override;
  TRtcHandle GetSenderInterface() override { return FSenderInterface.load(); }
  void SetSenderInterface(TRtcHandle Value) override { FSenderInterface.store(Value); }

  // The frame buffer is read and written under FrameLock().
  const std::uint8_t* GetFrame() override;
  int GetFrameWidth() override;
  int GetFrameHeight() override;
  std::uint64_t GetFrameLength() override;
  // Points the peer at a frame it does not own (nothing is copied, the size stays).
  void SetFrame(const void* Frame) override;
  // Copies a frame into the owned buffer, which only grows. SrcStride 0 = W * Bpp.
  void SetFrame(const void* Frame, int W, int H, int Bpp, int SrcStride) override;

  TRtcHandle GetLocalAudioTrack() override { return FLocalAudioTrack.load(); }
  TRtcHandle GetLocalVideoTrack() override { return FLocalVideoTrack.load(); }
  TRtcHandle GetRemoteAudioTrack() override { return FRemoteAudioTrack.load(); }
  TRtcHandle GetRemoteVideoTrack() override { return FRemoteVideoTrack.load(); }
  void SetLocalAudioTrack(TRtcHandle track) override { FLocalAudioTrack.store(track); }
  // Stores the track and looks up its video sender on this connection.
  void SetLocalVideoTrack(TRtcHandle track) override;
  void SetRemoteAudioTrack(TRtcHandle track) override { FRemoteAudioTrack.store(track); }
  void SetRemoteVideoTrack(TRtcHandle track) override { FRemoteVideoTrack.store(track); }

  SDPCallback* GetSdpObserver() override { return &FSdpObserver; }
  std::shared_ptr<IWebrtcClient> GetClient() override { return FClient.lock(); }

  TRtcHandle CreateDataChannelOrdered(QString& c_label, TQXTCDataChannelPriority Priority) override;
  void CloseDataChannel(TRtcHandle DataChannel) override;

  bool SendDataToPeer(const QString& data) override;
  bool SendDataToPeer(const QByteArray& data, TRtcHandle Channel) override;
  bool SendFileListToPeer(const QStringList& data, QChar ListType) override;
  bool SendFileListToPeerOO(const QStringList& data, QChar ListType) override;
  bool SendFileToPrinter(const QByteArray& data) override;
  bool SendDesktopEvent(const QByteArray& data) override;
  bool SendClipboard(const QByteArray& data) override;
  bool SednClipboardEX(const QByteArray& data, bool Last, QString& error) override;
  bool SendClipboardHDROP(const QByteArray& data) override;
  bool SendChatMessage(const QByteArray& data) override;
  bool SendIconToPeer(const QByteArray& data) override;
  bool SendFileListToPeer(const QByteArray& data) override;

  // ---- Own operations ----
  // Sends like SendDataToPeer(text) and returns the sent bytes as UTF-8 text (tag included).
  QString SendDataToPeerC(const QString& data);
  void ClearFrame();

  QString Id() const { return FId; }
  int EndPoint() const { return FEndPoint; }
  QString Device() const { return Fdevice; }
  int JSonVer() const { return FJSONVer.load(); }
  void SetJSonVer(int Value) { FJSONVer.store(Value); }
  TRtcHandle DataChannel() const { return FDataChannel.load(); }
  TRtcHandle DataChannelDE() const { return FDataChannelDE.load(); }
  TRtcHandle DataChannelFB() const { return FDataChannelFB.load(); }
  TRtcHandle DataChannelFT() const { return FDataChannelFT.load(); }
  TRtcHandle ReceiveChannel() const { return FReceiveChannel.load(); }
  std::vector<TRtcHandle> FileTransferChannels() const;
  // Messages the reader or a receiver dropped as empty, unknown or cut short.
  std::uint64_t DroppedMessages() const { return FDropped.load(); }
  // Drops a message (Length bytes, tag included) with a log line that names Reason and this peer,
  // and counts it: what a receiver does with a message it cannot read.
  void DropMessage(const char* Reason, std::uint32_t Length);
  // A line in the client component's log (the program's log once it has gone).
  void WriteLog(const QString& Line);

  // The reader: hands one incoming message to the receiver of its tag. Runs on library threads.
  void DispatchMessage(const std::uint8_t* data, std::uint32_t length);

  // The client component closed the connection: no callback of this peer runs after this,
  // and the destructor leaves the connection alone.
  void ConnectionClosed();
  bool IsConnectionClosed() const { return FClosed.load(); }

  // The renderer record of this peer's remote video track.
  VideoRendererCallback* RemoteRenderer() { return &FRemoteRenderer; }
  // The statistics record of this peer (`pc` names this peer).
  StatsCallback* StatsRecord() { return &FStatsCallback; }
  // The context the library passes back for this peer.
  void* Context() const { return FContext; }

  // Lock of the frame buffers of all peers: a frame arriving while another is copied is
  // not copied. Readers of GetFrame hold it while they read.
  static std::mutex& FrameLock();

  // Forwarders: each calls the client slot of the same purpose with this peer.
  void DoOnCreateSuccess(TRtcHandle description);
  void DoOnAddStream(TRtcHandle stream);
  void DoOnIceCandidate(TRtcHandle candidate);

  // Multi-piece clipboard text (tag "C"): the largest text kept, in UTF-16 characters.
  static constexpr qsizetype kMaxClipboardCacheChars = 8 * 1024 * 1024;
  // Appends one piece to the clipboard cache. True with the whole text in Whole when Last ends
  // it (the cache is then empty again). A text that grows beyond kMaxClipboardCacheChars is
  // dropped with the rest of its pieces, up to and including its last one.
  enum class TClipboardPiece { Incomplete, Complete, Dropped };
  TClipboardPiece AppendClipboardPiece(QStringView Piece, bool Last, QString& Whole);

 private:
  void Init(const std::shared_ptr<IWebrtcClient>& Client);
  QString GetText(const QString& Field) const;
  void SetText(QString& Field, const QString& Value);
  bool SendOn(TRtcHandle Channel, const QByteArray& message, bool ByteExport) const;
  // Sends Tag followed by data as one message. With the library's rtc_send_tagged the two are
  // handed over apart and the library copies each byte once; an older library gets them joined
  // here through SendOn.
  bool SendTagged(TRtcHandle Channel, QByteArrayView Tag, const QByteArray& data, bool ByteExport) const;

  // Library callbacks (arg = this peer's context).
  static void PeerCreateSdpSuccess(void* arg, TRtcHandle description, const char* error);
  static void PeerSetSdp(void* arg, const char* error);
  static void PeerAddStream(void* arg, TRtcHandle stream);
  static void PeerRemoveStream(void* arg, TRtcHandle stream);
  static void PeerOpenDataChannel(void* arg, TRtcHandle channel);
  static void PeerIceStateChanged(void* arg, std::int32_t state);
  static void PeerIceCandidate(void* arg, TRtcHandle candidate);
  static void PeerDataChannelMessage(void* arg, const std::uint8_t* data, std::uint32_t length);

  std::weak_ptr<IWebrtcClient> FClient;
  const QString FId;
  const int FEndPoint;
  const QString Fdevice;
  std::atomic<TPeerConnectionStatus> FConnectionStatus{TPeerConnectionStatus::pcNEW};
  std::atomic<TPeerType> FPeerType;

  mutable std::mutex FTextLock;  // the announced texts and the clipboard cache
  QString Fipaddress_public, FIpaddress_lan, FComputer_name, FComputer_descr, FOrganization_name, FVersionRemote,
      FGuid, FClipboardCache;
  bool FClipboardOverflow = false;  // guarded by FTextLock: skipping pieces up to the next last one
  std::atomic<int> FFullversionRemote{0};
  std::atomic<bool> FShareClipboard{true}, FShareFiles{true};
  std::atomic<bool> FOnlyWieving{false}, FNeedApprovation{false}, FPrivateMode{false}, FIsSession0{false};
  std::atomic<int> FActiveMonitor{0};
  std::atomic<int> FJSONVer{0};

  std::atomic<TRtcHandle> FLocalAudioTrack{0}, FLocalVideoTrack{0}, FRemoteAudioTrack{0}, FRemoteVideoTrack{0};
  std::atomic<TRtcHandle> FPc{0}, FSenderInterface{0};
  std::atomic<TRtcHandle> FDataChannel{0}, FDataChannelDE{0}, FDataChannelFB{0}, FDataChannelFT{0};
  std::atomic<TRtcHandle> FReceiveChannel{0};
  mutable std::mutex FChannelLock;
  std::vector<TRtcHandle> FileTransferDataChanel;

  // Frame buffer (under FrameLock()).
  std::vector<std::uint8_t> FFrame;
  const void* FForeignFrame = nullptr;
  int FWidth = 0, FHeight = 0, FBpp = 0, FStride = 0;
  std::uint64_t FFRameLength = 0;

  std::atomic<bool> FClosed{false};
  std::atomic<std::uint64_t> FDropped{0};

  void* FContext = nullptr;
  PeerConnectionCallback FPcObserver{};
  SDPCallback FSdpObserver{};
  DCCallback FDCObserver{};
  VideoRendererCallback FRemoteRenderer{};
  StatsCallback FStatsCallback{};
};
