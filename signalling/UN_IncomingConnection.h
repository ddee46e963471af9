#pragma once
// The incoming road: the host side of a request to control this computer ("init"): the restricted list, the local user's approval with its 30-second
// refusal, the WebRTC client prepared for the first controller, the controller registered
// with the session engine and the offer created, and "conerr". It registers these with the
// router of peer messages, and takes the offers, answers and candidates of the peers the
// WebRTC client holds for it; messages of any other computer are left to the next receiver.
//
// This computer decides for itself: its own security options set whether a request needs
// approval and which rights it gets; what the requester announces can only narrow them. The
// restricted list is matched against the sender's ID as the relay gives it (and an address
// only when this computer learnt it from a source of its own), never against an address the
// requester declares.
//
// Everything outside the road comes through IIncomingHooks and IIncomingEngine, and time from
// the clock, so the road runs without a window. The approval does not wait in a nested loop:
// the dialog is shown, the handler returns, and the answer (a button, the time-out seen by
// Tick, or a "conerr" of the same computer) carries the request on. Nor does the WebRTC
// client's preparation for the first controller: requests taken meanwhile wait behind it, in
// their order, and go on once it is done; a "conerr" of a waiting computer drops its request.
// Main thread only.

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Clock.h"
#include "RTCCustomTypes.h"
#include "UN_CustomTypes.h"
#include "UN_PeerEnvelope.h"
#include "UN_SignallingProtocol.h"

struct ST_SecurityOptions;
class TPeerMessageRouter;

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
  // The ICE servers may come from the network: the call returns at once and Done(true when the
  // client is ready) runs on the main thread once it is prepared (before the call returns when
  // nothing waits).
  virtual void InitializeClient(bool DefaultIceServers, TVideoCodec Codec, std::function<void(bool Ready)> Done) = 0;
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

// What the road asks of the window: the approval dialog shown for a request and closed again
// (the road decided), and the window brought to the front.
class IIncomingPrompts {
 public:
  virtual ~IIncomingPrompts() = default;
  virtual void ShowApproval(const TApprovalRequest& Request) = 0;
  virtual void CloseApproval(const QString& Id) = 0;
  virtual void BringToFront() = 0;
};

// The controllers of the session engine: a controller connection of that ID to this computer,
// and its end ("conerr").
class IIncomingControllers {
 public:
  virtual ~IIncomingControllers() = default;
  virtual bool IsController(const QString& Id) = 0;
  virtual void DisconnectControl(const QString& Id) = 0;
};

// What the road needs outside itself. The signalling service does each step's work; a test
// hands a small fake.
class IIncomingHooks : public IIncomingPrompts, public IIncomingControllers {
 public:
  // This computer's security options (null: the safe defaults).
  virtual std::shared_ptr<const ST_SecurityOptions> Security() = 0;
  // An address of the requester that this computer learnt from a source of its own (empty:
  // none). Never what the requester declares.
  virtual QString KnownAddress(const QString& Id) = 0;
  // Writes one text to the signalling server.
  virtual void SendText(const QString& Text) = 0;
  virtual TSignalOwnValues OwnValues() = 0;
  // The desktop viewer of that computer is told to disconnect and close (none: nothing).
  virtual void CloseViewerOf(const QString& Id) = 0;
  // This computer's signalling server is not the maker's default relay server.
  virtual bool OwnRelayServer() = 0;
  virtual bool ForceGdiCapture() = 0;
};

class TIncomingConnection {
 public:
  // Engine and Hooks outlive the road.
  TIncomingConnection(std::shared_ptr<corvane::platform::Clock> Clock, IIncomingEngine& Engine, IIncomingHooks& Hooks);

  // Registers "init" and "conerr", and the road as a receiver of session messages (the
  // peers the WebRTC client holds). Router is used from then on while the road lives.
  void Register(TPeerMessageRouter& Router);
  // The local user answered the dialog of Id; nothing when no request of Id waits.
  void Answer(const QString& Id, const TApprovalAnswer& Answer);
  // Refuses the requests that waited for an answer longer than kApprovalMs.
  void Tick();
  bool Waiting(const QString& Id) const { return pending_.count(Id) != 0; }
  int WaitingCount() const { return int(pending_.size()); }
  // Taken requests waiting for the WebRTC client's preparation.
  int PreparingFor() const { return int(afterPreparation_.size()); }
  // Sends "notallowed" to Id.
  void UAreNotAllowedToconnect(const QString& Id);

  static constexpr int kApprovalMs = 30000;

 private:
  struct TPending {
    TPeerValues Values;
    TQXTCVideoQualty Quality = TQXTCVideoQualty::VQ_Medium;
    std::int64_t Deadline = 0;
  };
  void init(const TPeerEnvelope& Message);
  void conerr(const QString& From);
  // True when the WebRTC client holds the sender.
  bool session(const TPeerEnvelope& Message);
  void proceed(const QString& From, TPeerValues Values, TQXTCVideoQualty Quality);
  // Steps 6.-10. of a request once the client is prepared.
  void addPeer(const QString& From, const TPeerValues& Values);
  void prepared();

  std::shared_ptr<corvane::platform::Clock> clock_;
  IIncomingEngine& engine_;
  IIncomingHooks& hooks_;
  std::map<QString, TPending> pending_;
  // The client is being prepared; the requests taken meanwhile, in order.
  struct TTaken {
    QString From;
    TPeerValues Values;
  };
  bool preparing_ = false;
  std::vector<TTaken> afterPreparation_;
  // Held by the road only: a preparation that ends after the road is gone is dropped.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
