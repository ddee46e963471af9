/*
 * Carries a request to control this computer from the "init" message to a WebRTC offer. A request
 * passes the restricted list, then the local user's approval if needed, then the preparation of
 * the client if no peer exists yet, and last the registration with the engine. It can rest at two
 * points, in pending_ until Answer or Tick ends the wait, and in afterPreparation_ until the
 * client is prepared. A "conerr" removes it from either. Tick must be called regularly, as nothing
 * here starts a timer.
 */
#include "UN_IncomingConnection.h"

#include <QRegularExpression>

#include <algorithm>
#include <utility>

#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_IncomingVars.h"
#include "UN_PeerMessageRouter.h"
#include "UN_RemoteScurityOptions.h"
#include "UN_StringFunctions.h"

namespace {

const QString kLog = QStringLiteral("[TPrimaryForm.DoOnPeerMessage]:");

void log(const QString& Text, bool Forced = false) { GF_WriteLog(Text, Forced); }

QString codecName(TVideoCodec C) {
  switch (C) {
    case TVideoCodec::VP8: return QStringLiteral("VP8");
    case TVideoCodec::VP9: return QStringLiteral("VP9");
    case TVideoCodec::AV1: return QStringLiteral("AV1");
    case TVideoCodec::H265: return QStringLiteral("H265");
    default: return QStringLiteral("H264");
  }
}

}  // namespace

bool IC_IsPeerId(const QString& Id) {
  static const QRegularExpression nine(QStringLiteral("^[0-9]{9}$"));
  return nine.match(Id).hasMatch();
}

// The comparison is case sensitive, so "vq_poor" also ends as VQ_Medium.
TQXTCVideoQualty IC_RequestedQuality(const QString& VideoSetting) {
  if (VideoSetting == QLatin1String("VQ_Poor")) return TQXTCVideoQualty::VQ_Poor;
  if (VideoSetting == QLatin1String("VQ_Lower")) return TQXTCVideoQualty::VQ_Lower;
  if (VideoSetting == QLatin1String("VQ_Highest")) return TQXTCVideoQualty::VQ_Highest;
  return TQXTCVideoQualty::VQ_Medium;
}

// Blanks inside an entry are dropped only for the ID comparison: "123 456 789" matches the ID
// 123456789, while an address must match the trimmed entry as written. An empty ID or address is
// never compared.
bool IC_AllowedByRestrictedArea(bool Restricted, const QStringList& Entries, const QString& Id,
                                const QString& KnownAddress) {
  if (!Restricted) return true;
  const QString id = SF_RemoveSpaces(Id);
  const QString address = KnownAddress.trimmed();
  for (const QString& raw : Entries) {
    const QString entry = raw.trimmed();
    if (entry.isEmpty()) continue;
    if (!id.isEmpty() && SF_RemoveSpaces(entry).compare(id, Qt::CaseInsensitive) == 0) return true;
    if (!address.isEmpty() && entry.compare(address, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

TSignalSecurityDefaults IC_OwnRights(const ST_SecurityOptions* O) {
  TSignalSecurityDefaults d;
  if (!O) {
    d.NeedApprovation = true;
    d.AllowOnlyViewing = true;
    return d;
  }
  d.ShareClipboard = O->ShareClipoard;
  d.AllowOnlyViewing = O->AllowOnlyViewing;
  d.NeedApprovation = O->NeedAuthToConn;
  d.ShareFiles = O->AllowFileSharing;
  d.AllowPrivacyMode = O->AllowPrivacyMode;
  return d;
}

// Control characters become '?', so text from another computer cannot break a log line in two. The
// dots come on top of Max: with Max 8, "abcdefghij" gives "abcdefgh...", 11 characters.
QString IC_Bounded(const QString& Text, int Max) {
  QString t = Text.left(Max);
  for (QChar& c : t)
    if (c.unicode() < 32) c = QLatin1Char('?');
  return Text.size() > Max ? t + QStringLiteral("...") : t;
}

// ---- the road ----

TIncomingConnection::TIncomingConnection(std::shared_ptr<corvane::platform::Clock> Clock, IIncomingEngine& Engine,
                                         IIncomingHooks& Hooks)
    : clock_(Clock ? std::move(Clock) : corvane::platform::systemClock()), engine_(Engine), hooks_(Hooks) {}

void TIncomingConnection::UAreNotAllowedToconnect(const QString& Id) {
  log(QStringLiteral("[UAreNotAllowedToconnect] : ") + Id);
  hooks_.SendText(PrepareJSONMessage(hooks_.OwnValues(), Id, QStringLiteral("notallowed"), QString()));
}

// "conerr" is taken from any sender, "init" only from one with a peer ID. The handlers hold a
// plain this, so the router must not call them once the road is destroyed.
void TIncomingConnection::Register(TPeerMessageRouter& Router) {
  using TSender = TPeerMessageRouter::TSender;
  Router.Route(QStringLiteral("conerr"), TSender::Anyone, [this](const TPeerEnvelope& M) { conerr(M.From); });
  Router.Route(QStringLiteral("init"), TSender::PeerId, [this](const TPeerEnvelope& M) { init(M); });
  Router.AddSessionReceiver([this](const TPeerEnvelope& M) { return session(M); });
}

// Looks in each place where the sender may stand: waiting for approval, waiting for the client, or
// already connected. The default answer has Allow false, so a waiting approval ends as a refusal,
// with its dialog closed and "notallowed" sent.
void TIncomingConnection::conerr(const QString& From) {
  log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage2] GC_MSG_CONERR ") + IC_Bounded(From, 16));
  // Only the request of the same computer ends; another computer's dialog stays.
  if (pending_.count(From)) Answer(From, TApprovalAnswer{});
  // One search is enough, because proceed keeps at most one entry per computer in this list.
  const auto taken = std::find_if(afterPreparation_.begin(), afterPreparation_.end(),
                                  [&](const TTaken& t) { return t.From == From; });
  if (taken != afterPreparation_.end()) {
    log(kLog + QStringLiteral("init dropped while the client was prepared: ") + IC_Bounded(From, 16));
    afterPreparation_.erase(taken);
  }
  // Either source is enough, since a peer may be held by the client without being listed as a
  // controller, or the reverse.
  const bool controller = hooks_.IsController(From) || engine_.ContainPeer(From);
  if (controller) hooks_.DisconnectControl(From);
}

void TIncomingConnection::init(const TPeerEnvelope& M) {
  const QString& From = M.From;
  // 1. The quality the controller asks for.
  const QString setting = SP_Str(M.Json, "VideoSetting");
  const TQXTCVideoQualty quality = IC_RequestedQuality(setting);
  GV_RequestedVideoQuality = quality;
  log(kLog + QStringLiteral("init connection with ") + IC_Bounded(setting, 16));
  // 2. This computer stops controlling the computer that now asks to control it.
  log(kLog + QStringLiteral("init control if is connected with ") + From);
  // A viewer that fails to close does not stop the request.
  UN_Guard(
      QStringLiteral("TPrimaryForm.DoOnPeerMessage init DisconnectAndCloseTab"), [&] { hooks_.CloseViewerOf(From); },
      [](const QString& Line) { log(Line); });
  // The request's rights start from this computer's own options and can only narrow.
  const auto options = hooks_.Security();
  TPeerValues values;
  GetIntPeeerMessageOfEnvelope(M.Json, IC_OwnRights(options.get()), values);
  // 3. The restricted list.
  const QString known = hooks_.KnownAddress(From);
  // Without options there is no list to match; IC_OwnRights then asks for approval instead.
  if (options && !IC_AllowedByRestrictedArea(options->RestrictedArea, options->RestrictIpOrIDArea, From, known)) {
    log(QStringLiteral("[TPrimaryForm.DoOnPeerMessage]: ip") + IC_Bounded(known) + QStringLiteral(" or id:") + From +
        QStringLiteral(" not allowed to connect "));
    UAreNotAllowedToconnect(From);
    return;
  }
  // 4. The local user's approval.
  if (values.NeedApprovation) {
    // A repeated request neither opens a second dialog nor extends the wait: the values and
    // deadline of the first one stay.
    if (pending_.count(From)) {
      log(kLog + QStringLiteral("init already waiting for approval ") + From);
      return;
    }
    hooks_.BringToFront();
    // Stored before the dialog is shown, since Answer ignores an ID that has no entry here; an
    // answer given from within ShowApproval would otherwise be lost.
    pending_[From] = TPending{values, quality, clock_->steadyMs() + kApprovalMs};
    TApprovalRequest r;
    r.Id = From;
    r.ComputerName = values.Computer_descr;
    r.Address = values.Ipaddress_public;
    r.AllowFileSharing = values.ShareFiles;
    r.AllowOnlyViewing = values.AllowOnlyWieving;
    r.ShareClipboard = values.ShareClipboard;
    hooks_.ShowApproval(r);
    return;
  }
  proceed(From, values, quality);
}

// The shared end of a wait, whether by the user's button, the time-out in Tick or a "conerr". The
// entry is copied and erased before any hook runs, so a second answer for the same ID, even one
// caused by closing the dialog, finds nothing and does nothing.
void TIncomingConnection::Answer(const QString& Id, const TApprovalAnswer& A) {
  auto it = pending_.find(Id);
  if (it == pending_.end()) return;
  TPending p = it->second;
  pending_.erase(it);
  hooks_.CloseApproval(Id);
  if (!A.Allow) {
    UAreNotAllowedToconnect(Id);
    return;
  }
  // The switches of the dialog replace the rights held since the request came in. AllowControl is
  // stored inverted, as the values keep "view only" instead.
  p.Values.ShareFiles = A.AllowFileSharing;
  p.Values.AllowOnlyWieving = !A.AllowControl;
  p.Values.ShareClipboard = A.ShareClipboard;
  // The answer has no switch for private mode, so an approved request goes on without it.
  p.Values.PrivateMode = false;
  log(kLog + QStringLiteral("init Connection accepted from ") + Id);
  if (p.Values.ShareFiles) log(kLog + QStringLiteral("init ShareFiles on"));
  if (!p.Values.AllowOnlyWieving) log(kLog + QStringLiteral("init Control on"));
  if (p.Values.ShareClipboard) log(kLog + QStringLiteral("init ShareClipboard on"));
  proceed(Id, p.Values, p.Quality);
}

// A request shown at 1000 ms has the deadline 31000 and is refused by the first call at 31001 ms
// or later. The steady clock keeps changes of the system time out of this.
void TIncomingConnection::Tick() {
  const std::int64_t now = clock_->steadyMs();
  // The IDs are collected first because Answer erases from pending_, which would invalidate the
  // iterator of a loop over the map.
  std::vector<QString> late;
  for (const auto& [id, p] : pending_)
    if (now > p.Deadline) late.push_back(id);
  for (const QString& id : late) {
    log(kLog + QStringLiteral("init no answer within 30 s from the user: refused ") + id);
    Answer(id, TApprovalAnswer{});
  }
}

// Reached directly from init when no approval is needed, else from Answer. A request then queues
// behind a running preparation, starts one when the engine has no peer, or goes straight to
// addPeer.
void TIncomingConnection::proceed(const QString& From, TPeerValues Values, TQXTCVideoQualty Quality) {
  // 5. The WebRTC client, for the first controller, with this request's quality. A request
  // taken while it is prepared waits behind it (a repeat of the same computer in its place).
  if (preparing_) {
    log(kLog + QStringLiteral("init waits for the client's preparation: ") + From);
    const auto same = std::find_if(afterPreparation_.begin(), afterPreparation_.end(),
                                   [&](const TTaken& t) { return t.From == From; });
    // The newer request goes to the back of the queue with its own values. Its quality is not
    // kept, as the client is already being prepared with that of the first controller.
    if (same != afterPreparation_.end()) afterPreparation_.erase(same);
    afterPreparation_.push_back({From, Values});
    return;
  }
  if (engine_.CountPeer() == 0) {
    // Set again because another "init" may have overwritten the global while this request waited
    // for approval.
    GV_RequestedVideoQuality = Quality;
    log(kLog + QStringLiteral("init InitializeClientRTCConnection ") + codecName(Values.VideoCodec));
    const bool ownRelay = hooks_.OwnRelayServer();
    // The flag and the queue entry must be in place before InitializeClient, which may call back
    // before it returns. Set afterwards, prepared() would find an empty queue, and preparing_
    // would then stay true with nothing left to clear it.
    preparing_ = true;
    afterPreparation_.push_back({From, Values});
    // With an own relay server the default ICE servers are requested whatever the request's values
    // say.
    engine_.InitializeClient(ownRelay ? true : Values.UseDefaultICE, Values.VideoCodec,
                             [this, alive = std::weak_ptr<int>(alive_)](bool) {
                               // The weak pointer is tested before this is touched, as the
                               // callback may come after the road is gone. The ready flag is not
                               // used: addPeer learns from FindEndPoint whether an engine can take
                               // the controller.
                               if (!alive.expired()) prepared();
                             });
    return;
  }
  addPeer(From, Values);
}

void TIncomingConnection::prepared() {
  // Cleared before the queue is worked off, so that a request arriving from now on does not join a
  // queue that nobody empties. The loop runs over a list moved out of the member, so a "conerr"
  // handled meanwhile cannot disturb it.
  preparing_ = false;
  log(kLog + QStringLiteral("init client prepared"));
  // Each waiting request in its order; one that the engine refuses does not stop the others.
  for (const TTaken& t : std::exchange(afterPreparation_, {}))
    UN_Guard(QStringLiteral("TPrimaryForm.DoOnPeerMessage init"), [&] { addPeer(t.From, t.Values); },
             [](const QString& Line) { log(Line); });
}

// Expects a prepared client. Calls from prepared() run under a guard, so an exception here costs
// only that one request.
void TIncomingConnection::addPeer(const QString& From, const TPeerValues& Values) {
  // 6. A repeated request closes the old call.
  if (engine_.ContainPeer(From)) {
    log(kLog + QStringLiteral("init close Call "));
    // The old call ends before a slot is sought, and the request then goes on as a new one.
    engine_.CloseCall(From);
    log(kLog + QStringLiteral("init add Peer ") + From + QStringLiteral("|") + IC_Bounded(Values.Device, 8));
  }
  // 7. An endpoint slot. With all taken the request ends without an answer: "notallowed" would
  // tell the requester that its rights were refused, which is not the cause; its attempt ends
  // with the wait-and-try-again message instead.
  const int endpoint = engine_.FindEndPoint();
  // Only slots 0 to 19 pass both this test and the one for a negative value below.
  if (endpoint >= IIncomingEngine::kNoEndPoint) {
    log(kLog + QStringLiteral("init every endpoint slot is taken: ") + From, true);
    return;
  }
  // Without a usable engine the request cannot be taken at all: the requester is told rather
  // than left waiting for a connection that cannot come.
  if (endpoint < 0) {
    log(kLog + QStringLiteral("init no usable engine for ") + From, true);
    UAreNotAllowedToconnect(From);
    return;
  }
  // 8.-10.
  const bool gdi = hooks_.ForceGdiCapture();
  GV_bForceGDICapture = gdi;
  log(kLog + QStringLiteral("init AddPeer ") + From + QStringLiteral(" ") + IC_Bounded(Values.Device, 8));
  // AddPeer has to come first, as it leads to the peer for which CreateOffer makes the offer.
  engine_.AddPeer(From, endpoint, Values, gdi);
  engine_.CreateOffer(From);
}

// The result tells the router whether the message is used up. Only a sender the client does not
// hold gives false, which leaves the message to the next receiver.
bool TIncomingConnection::session(const TPeerEnvelope& M) {
  const TSignalJson& payload = M.Payload();
  if (!engine_.ContainPeer(M.From)) return false;
  // A malformed message of a held peer is dropped but still counts as taken, as does one of a type
  // not listed below.
  if (!payload.is_object()) return true;
  if (M.Type == QLatin1String("offer")) {
    engine_.CreateAnswer(M.From, SP_Str(payload, "type"), SP_Str(payload, "sdp"));
  } else if (M.Type == QLatin1String("answer")) {
    engine_.SetRemoteSdp(M.From, SP_Str(payload, "type"), SP_Str(payload, "sdp"));
  } else if (M.Type == QLatin1String("candidate")) {
    // The payload's "id" is passed as the media ID (Mid) of the candidate, not as the ID of a
    // computer.
    engine_.AddIceCandidate(M.From, SP_Str(payload, "id"), SP_Str(payload, "label"), SP_Str(payload, "candidate"));
  }
  return true;
}
