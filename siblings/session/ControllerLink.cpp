/*
 * Passes the session's calls on to a WebRTC client and a session component, which it creates on
 * request. CreateClient has to come first, since the other calls use _client unchecked, and
 * CreateSessionComponent has to come before AddPeer, which goes through _dc. Descriptions and
 * candidates go straight to the client.
 */
#include "ControllerLink.h"

#include "QXTCDesktopControl.h"
#include "RTCTIceServers.h"
#include "WebrtcClientVcl.h"

// The client is shared through Client() and may outlive this link, so the session's callbacks are
// taken out of it here.
TWebRtcControllerLink::~TWebRtcControllerLink() {
  if (!_client) return;
  _client->OnSdpCreateSuccess.Set(nullptr);
  _client->OnIceCandidate.Set(nullptr);
}

bool TWebRtcControllerLink::CreateClient() {
  _client = std::make_shared<TWebRtcClientVcl>();
  return _client->ReadyForConnection();
}

void TWebRtcControllerLink::SetIceServers(const std::vector<CT_IceServer>& Servers) {
  TIceServers ice;
  for (const CT_IceServer& s : Servers) ice.AddIceServer(s);
  _client->SetIceServers(ice);
}

void TWebRtcControllerLink::SetRelayOnly(bool On) { _client->SetRelayOnly(On); }

// A null callback clears the event. Wrapping it instead would store a callable lambda whose inner
// call throws std::bad_function_call.
void TWebRtcControllerLink::SetSignalling(TOnSdp OnSdp, TOnCandidate OnCandidate) {
  if (!OnSdp) {
    _client->OnSdpCreateSuccess.Set(nullptr);
  } else {
    _client->OnSdpCreateSuccess.Set(
        [OnSdp](const TPeerSender&, const QString& Type, const QString& Sdp) { OnSdp(Type, Sdp); });
  }
  if (!OnCandidate) {
    _client->OnIceCandidate.Set(nullptr);
  } else {
    _client->OnIceCandidate.Set([OnCandidate](const TPeerSender&, int MLine, const QString& Mid, const QString& Cand) {
      OnCandidate(MLine, Mid, Cand);
    });
  }
}

void TWebRtcControllerLink::Activate() { _client->SetActive(true); }

void TWebRtcControllerLink::CreateSessionComponent() {
  _dc = TQXTCDesktopControl::Create();
  _dc->SetClientWebRTC(_client);
}

// The end point comes from the client, so both objects must exist by now.
void TWebRtcControllerLink::AddPeer(const QString& IdHost, const TPeerValues& Values) {
  _dc->AddPeer(IdHost, _client->FindEndPoint(), false, 0, Values, false);
}

void TWebRtcControllerLink::CreateAnswer(const QString& IdHost, const QString& OfferSdp) {
  _client->CreateAnswer(IdHost, QStringLiteral("offer"), OfferSdp);
}

void TWebRtcControllerLink::SetRemoteAnswer(const QString& IdHost, const QString& AnswerSdp) {
  _client->SetAndReorderRemoteSDP(IdHost, QStringLiteral("answer"), AnswerSdp);
}

void TWebRtcControllerLink::AddCandidate(const QString& IdHost, const QString& Mid, const QString& Label,
                                         const QString& Candidate) {
  _client->AddIceCandidate(IdHost, Mid, Label, Candidate);
}
