#pragma once
// Event types of the client component and the two interfaces through which the client
// component and its peers talk to each other.

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

#include "RTCCustomTypes.h"

class TPeer;
class TWebRtcClientVcl;
class IPeer;
struct PeerConnectionCallback;
struct SDPCallback;

// ---- Events ------------------------------------------------------------------------------
// Sender is the peer (held for the duration of the event) or the client component. Events
// are raised on the thread that produced them, mostly a thread of the engine library.
using TPeerSender = std::shared_ptr<TPeer>;

using TOnStatusChanged = std::function<void(const TPeerSender& Sender, TWebrtcState state)>;
using TOnRenderFrame = std::function<void(TWebRtcClientVcl* Sender, bool Local, bool YuvFrame, int Rotation,
                                          const QString& id, int width, int height)>;
using TOnCreateSuccess =
    std::function<void(const TPeerSender& Sender, const QString& sdpType, const QString& sdpDescription)>;
using TOnIceCandidate =
    std::function<void(const TPeerSender& Sender, int aLabel, const QString& Aid, const QString& ACandidate)>;
// Sender: the peer whose statistics were requested.
using TOnGetStats = std::function<void(const TPeerSender& Sender, const QString& id, std::int64_t ts,
                                       const QString& _type, const QString& key, const QString& value)>;
// OnAddRemoteStream, OnRemoveRemoteStream.
using TOnPeerNotify = std::function<void(const TPeerSender& Sender)>;
// OnAddLocalStream.
using TOnClientNotify = std::function<void(TWebRtcClientVcl* Sender)>;

// ---- Receivers -----------------------------------------------------------------------------
// The transport hands every message up by its first byte (its tag) to the receiver registered
// for that tag, with the sending peer and the bytes after the tag; it knows no message family.
// Receivers run on the engine library's threads, several at once.
using TMessageReceiver = std::function<void(const TPeerSender& Sender, const QByteArray& Data)>;
// Answers the whole length of a message (tag included) from its first bytes, or a negative value
// when they do not tell it: how the engine library joins a large message that a peer without the
// library's piece mark sent and its SCTP cut into pieces. Runs on the library's threads.
using TMessageLengthReader = std::int64_t (*)(const std::uint8_t* Message, std::uint32_t Length);

// ---- IWebrtcClient -----------------------------------------------------------------------
// The client component as its peers and the native callbacks see it. Peers hold it weakly;
// it lives as long as its owner.
class IWebrtcClient {
 public:
  virtual ~IWebrtcClient() = default;

  virtual void RemovePeer(const QString& IdPeer) = 0;
  // The receiver of messages tagged Tag, or none.
  virtual std::shared_ptr<const TMessageReceiver> Receiver(std::uint8_t Tag) = 0;
  virtual void PeerStatusChanged(const std::shared_ptr<IPeer>& peer, TWebrtcState state) = 0;
  virtual void DoCreateSuccess(const std::shared_ptr<IPeer>& peer, TRtcHandle description) = 0;
  virtual void DoAddRemoteStream(const std::shared_ptr<IPeer>& peer, TRtcHandle stream) = 0;
  virtual void AddLocalStreamToPeer(TRtcHandle pc) = 0;
  virtual void DoAddIceCandidate(const std::shared_ptr<IPeer>& peer, TRtcHandle candidate) = 0;
  virtual void SetLocalFrame(bool Local, const void* frame) = 0;
  virtual TRtcHandle CreatePeerConnection(PeerConnectionCallback* observer) = 0;
  virtual void RenderFrame(bool Local, bool YuvFrame, int Rotation, const QString& id, int width, int height) = 0;
  virtual bool GetPeer(const QString& peerId, std::shared_ptr<IPeer>& peer) = 0;
  virtual bool ContainPeer(const QString& peerId) = 0;
  virtual int CountPeer() = 0;
};

// ---- IPeer -------------------------------------------------------------------------------
// One remote peer; reference counted through std::shared_ptr.
class IPeer {
 public:
  virtual ~IPeer() = default;

  virtual QString GetIdPeer() = 0;
  virtual int GetEndPoint() = 0;
  virtual TPeerType GetPeerType() = 0;
  virtual void SetPeerType(TPeerType Value) = 0;
  virtual TPeerConnectionStatus GetConnectionStatus() = 0;
  virtual void SetConnectionStatus(TPeerConnectionStatus Value) = 0;

  virtual QString GetIpaddress_public() = 0;
  virtual void SetIpaddress_public(const QString& Value) = 0;
  virtual QString GetIpaddress_lan() = 0;
  virtual void SetIpaddress_lan(const QString& Value) = 0;
  virtual QString GetComputer_name() = 0;
  virtual void SetComputer_name(const QString& Value) = 0;
  virtual QString GetComputer_descr() = 0;
  virtual void SetComputer_descr(const QString& Value) = 0;
  virtual QString GetOrganization_name() = 0;
  virtual void SetOrganization_name(const QString& Value) = 0;
  virtual QString GetVersionRemote() = 0;
  virtual void SetVersionRemote(const QString& Value) = 0;

  virtual QString GetDevice() = 0;
  virtual int GetFullversionRemote() = 0;
  virtual void SetFullversionRemote(int Value) = 0;
  virtual QString GetGuid() = 0;
  virtual void SetGuid(const QString& Value) = 0;

  virtual bool GetShareClipboard() = 0;
  virtual void SetShareClipboard(bool Value) = 0;
  virtual bool GetShareFiles() = 0;
  virtual void SetShareFiles(bool Value) = 0;
  virtual bool GetOnlyWieving() = 0;
  virtual void SetOnlyWieving(bool Value) = 0;
  virtual bool GetNeedApprovation() = 0;
  virtual void SetNeedApprovation(bool Value) = 0;
  virtual bool GetPrivateMode() = 0;
  virtual void SetPrivateMode(bool Value) = 0;
  virtual bool GetIsSession0() = 0;
  virtual void SetIsSession0(bool Value) = 0;

  virtual int GetActiveMonitor() = 0;
  virtual void SetActiveMonitor(int Value) = 0;
  virtual QString GetClipboardCache() = 0;
  virtual void SetClipboardCache(const QString& Value) = 0;
  virtual bool GetAllowJSONFileTransfer() = 0;

  virtual TRtcHandle GetPc() = 0;
  virtual void SetPc(TRtcHandle Value) = 0;
  // How long (ms) the far side of a connection that sends it video has sent nothing while this
  // side kept sending (the transport's own count); 0 while it answers or when not known.
  virtual std::int64_t FarSideSilentMs() { return 0; }
  virtual TRtcHandle GetSenderInterface() = 0;
  virtual void SetSenderInterface(TRtcHandle Value) = 0;

  virtual const std::uint8_t* GetFrame() = 0;
  virtual int GetFrameWidth() = 0;
  virtual int GetFrameHeight() = 0;
  virtual std::uint64_t GetFrameLength() = 0;
  virtual void SetFrame(const void* Frame) = 0;
  virtual void SetFrame(const void* Frame, int W, int H, int Bpp, int SrcStride) = 0;

  virtual TRtcHandle GetLocalAudioTrack() = 0;
  virtual TRtcHandle GetLocalVideoTrack() = 0;
  virtual TRtcHandle GetRemoteAudioTrack() = 0;
  virtual TRtcHandle GetRemoteVideoTrack() = 0;
  virtual void SetLocalAudioTrack(TRtcHandle track) = 0;
  virtual void SetLocalVideoTrack(TRtcHandle track) = 0;
  virtual void SetRemoteAudioTrack(TRtcHandle track) = 0;
  virtual void SetRemoteVideoTrack(TRtcHandle track) = 0;

  virtual SDPCallback* GetSdpObserver() = 0;
  // The client component, or nothing once it has gone.
  virtual std::shared_ptr<IWebrtcClient> GetClient() = 0;

  virtual TRtcHandle CreateDataChannelOrdered(QString& c_label, TQXTCDataChannelPriority Priority) = 0;
  virtual void CloseDataChannel(TRtcHandle DataChannel) = 0;

  // Senders: true when the library accepted the message.
  virtual bool SendDataToPeer(const QString& data) = 0;
  virtual bool SendDataToPeer(const QByteArray& data, TRtcHandle Channel) = 0;
  virtual bool SendFileListToPeer(const QStringList& data, QChar ListType) = 0;
  virtual bool SendFileListToPeerOO(const QStringList& data, QChar ListType) = 0;
  virtual bool SendFileToPrinter(const QByteArray& data) = 0;
  virtual bool SendDesktopEvent(const QByteArray& data) = 0;
  virtual bool SendClipboard(const QByteArray& data) = 0;
  virtual bool SednClipboardEX(const QByteArray& data, bool Last, QString& error) = 0;
  virtual bool SendClipboardHDROP(const QByteArray& data) = 0;
  virtual bool SendChatMessage(const QByteArray& data) = 0;
  virtual bool SendIconToPeer(const QByteArray& data) = 0;
  virtual bool SendFileListToPeer(const QByteArray& data) = 0;
};
