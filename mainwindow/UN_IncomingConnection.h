#pragma once
// The incoming road: the peer messages that reach this computer through the signalling
// server, told apart in a fixed order, and the host side of a request to control this
// computer ("init"): the restricted list, the local user's approval with its 30-second
// refusal, the WebRTC client prepared for the first controller, the controller registered
// with the session engine and the offer created. Offers, answers and candidates of the peers
// the WebRTC client holds go to it; messages of any other computer go to the outgoing road,
// which hands them to the desktop viewer of a computer this one connects to or controls.
//
// This computer decides for itself: its own security options set whether a request needs
// approval and which rights it gets; what the requester announces can only narrow them. The
// restricted list is matched against the sender's ID as the relay gives it (and an address
// only when this computer learnt it from a source of its own), never against an address the
// requester declares.
//
// Everything outside the road comes through TIncomingHooks and IIncomingEngine, and time from
// the clock, so the road runs without a window. The approval does not wait in a nested loop:
// the dialog is shown, the handler returns, and the answer (a button, the time-out seen by
// Tick, or a "conerr" of the same computer) carries the request on. Main thread only.

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "Clock.h"
#include "RTCCustomTypes.h"
#include "UN_CustomTypes.h"
#include "UN_SignallingProtocol.h"

struct ST_SecurityOptions;

// ---- pieces of the road ----

// An ID as the relay gives it: nine digits.
bool IC_IsPeerId(const QString& Id);
// The quality a request names in "VideoSetting": VQ_Poor, VQ_Lower, VQ_Medium, VQ_Highest;
// anything else (missing, "VQ_Ultra", unknown) is VQ_Medium.
TQXTCVideoQualty IC_RequestedQuality(const QString& VideoSetting);
// True when the restricted mode lets the requester in: mode off; else ID (blanks ignored) or
// KnownAddress (an address this computer learnt itself; empty for none) is a whole entry of
// the list, ignoring case. A list with no match, or with no entries, refuses.
bool IC_AllowedByRestrictedArea(bool Restricted, const QStringList& Entries, const QString& Id,
                                const QString& KnownAddress);
// The payload of an envelope as an object: an object member as it is; a text member parsed
// as one (from the device "IOS", a text is also cut from its first "{"). None when absent,
// empty or not an object.
std::optional<TSignalJson> IC_PeerMessagePayload(const TSignalJson& Envelope);
// This computer's own rights as the defaults of a request; without options, the safe ones:
// approval needed, view only, nothing shared.
TSignalSecurityDefaults IC_OwnRights(const ST_SecurityOptions* Options);
// A text for a log line, cut to Max characters.
QString IC_Bounded(const QString& Text, int Max = 40);

// The WebRTC client and the session engine as the road uses them.
class IIncomingEngine {
 public:
  virtual ~IIncomingEngine() = default;
  virtual int CountPeer() = 0;
  virtual bool ContainPeer(const QString& Id) = 0;
  virtual void CloseCall(const QString& Id) = 0;
  // The first free endpoint slot; kNoEndPoint when every slot is taken, kNoEngine when there is
  // no usable engine to take the controller.
  virtual int FindEndPoint() = 0;
  // Prepares the client for the first controller (codec, limits, ICE servers, activation).
  virtual bool InitializeClient(bool DefaultIceServers, TVideoCodec Codec) = 0;
  // Registers the controller with the session engine, which creates its peer.
  virtual void AddPeer(const QString& Id, int EndPoint, const TPeerValues& Values, bool ForceGdiCapture) = 0;
  virtual void CreateOffer(const QString& Id) = 0;
  virtual void CreateAnswer(const QString& Id, const QString& Type, const QString& Sdp) = 0;
  virtual void SetRemoteSdp(const QString& Id, const QString& Type, const QString& Sdp) = 0;
  virtual void AddIceCandidate(const QString& Id, const QString& Mid, const QString& Label,
                               const QString& Candidate) = 0;
  static constexpr int kNoEndPoint = 20;
  static constexpr int kNoEngine = -1;
};

// What the approval dialog shows: the requester and the switches as they start.
struct TApprovalRequest {
  QString Id, ComputerName, Address;
  bool AllowFileSharing = true, AllowOnlyViewing = false, ShareClipboard = true;
};
// The local user's answer.
struct TApprovalAnswer {
  bool Allow = false;
  bool AllowFileSharing = false, AllowControl = false, ShareClipboard = false;
};

struct TIncomingHooks {
  // This computer's security options (null: the safe defaults).
  std::function<std::shared_ptr<const ST_SecurityOptions>()> Security;
  // An address of the requester that this computer learnt from a source of its own (empty:
  // none). Never what the requester declares.
  std::function<QString(const QString& Id)> KnownAddress;
  // Writes one text to the signalling server.
  std::function<void(const QString& Text)> SendText;
  std::function<TSignalOwnValues()> OwnValues;
  // The desktop viewer of that computer is told to disconnect and close (none: nothing).
  std::function<void(const QString& Id)> CloseViewerOf;
  // A message of a computer the WebRTC client does not hold: to the outgoing road. True when
  // it was used (a computer this one connects to or controls).
  std::function<bool(const QString& From, const QString& Type, const QString& Text)> ToOutgoing;
  // The features answered without a session: "invite", "session_invite", "AUTOELEVATE",
  // "wol", "wolok" with the sender, the envelope and the payload (null when none).
  std::function<void(const QString& Type, const QString& From, const TSignalJson& Envelope,
                     const TSignalJson& Payload)>
      OtherFeature;
  // The approval dialog: shown for a request; closed again (the road decided).
  std::function<void(const TApprovalRequest& Request)> ShowApproval;
  std::function<void(const QString& Id)> CloseApproval;
  std::function<void()> BringToFront;
  // This computer's signalling server is not the maker's default relay server.
  std::function<bool()> OwnRelayServer;
  std::function<bool()> ForceGdiCapture;
  // A controller connection of that ID to this computer is closed ("conerr").
  std::function<bool(const QString& Id)> IsController;
  std::function<void(const QString& Id)> DisconnectControl;
};

class TIncomingConnection {
 public:
  TIncomingConnection(std::shared_ptr<corvane::platform::Clock> Clock, IIncomingEngine& Engine,
                      TIncomingHooks Hooks);

  // A peer message of the signalling server as the whole text.
  void OnPeerMessage(const QString& Text);
  // The local user answered the dialog of Id; nothing when no request of Id waits.
  void Answer(const QString& Id, const TApprovalAnswer& Answer);
  // Refuses the requests that waited for an answer longer than kApprovalMs.
  void Tick();
  bool Waiting(const QString& Id) const { return pending_.count(Id) != 0; }
  int WaitingCount() const { return int(pending_.size()); }
  // Sends "notallowed" to Id.
  void UAreNotAllowedToconnect(const QString& Id);

  static constexpr int kApprovalMs = 30000;

 private:
  struct TPending {
    TPeerValues Values;
    TQXTCVideoQualty Quality = TQXTCVideoQualty::VQ_Medium;
    std::int64_t Deadline = 0;
  };
  void dispatch(const QString& From, const QString& Type, const TSignalJson& Envelope, const QString& Text);
  void init(const QString& From, const TSignalJson& Envelope, const QString& Text);
  void conerr(const QString& From);
  void session(const QString& From, const QString& Type, const TSignalJson& Envelope, const QString& Text);
  void proceed(const QString& From, TPeerValues Values, TQXTCVideoQualty Quality);

  std::shared_ptr<corvane::platform::Clock> clock_;
  IIncomingEngine& engine_;
  TIncomingHooks hooks_;
  std::map<QString, TPending> pending_;
};
