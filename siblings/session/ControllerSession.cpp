#include "ControllerSession.h"

#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_ThreadKit.h"

namespace {

void log(const QString& line) { GF_WriteLog(QStringLiteral("[ControllerSession] ") + line, true); }

std::vector<CT_IceServer> iceServersOf(const TPipeHello& Hello) {
  std::vector<CT_IceServer> out;
  for (const TPipeIceServer& s : Hello.Servers) {
    CT_IceServer server;
    server.id = s.Id;
    server.URL = s.URL;
    server.TType = s.Type;
    server.Trasport = s.Trasport;
    server.port = s.Port;
    // HELLO carries the credentials scrambled; a server without a user name has none.
    if (!s.Username.isEmpty()) {
      server.username = UnscrambleFromHex(s.Username);
      server.password = UnscrambleFromHex(s.Password);
    }
    out.push_back(std::move(server));
  }
  return out;
}

}  // namespace

TControllerSession::TControllerSession(QString IdHost, bool RelayOnly, std::shared_ptr<IControllerLink> Link,
                                       IControllerSessionOwner& Owner)
    : _idHost(std::move(IdHost)), _relayOnly(RelayOnly), _link(std::move(Link)), _owner(Owner) {
  // The first HELLO sets the session up; a later one changes nothing.
  _commands.On(PipeCmd::HELLO, [this](const TPipeJson& Line) {
    if (!_helloDone) OnHello(Line);
  });
}

TControllerSession::~TControllerSession() { Close(); }

void TControllerSession::Close() {
  if (!_open->exchange(false)) return;
  if (_engineReady) _link->SetSignalling(nullptr, nullptr);
}

void TControllerSession::OnLine(const QString& Text) {
  const std::optional<TPipeJson> line = PipeParse(Text);
  if (!line) {
    log(QStringLiteral("a line that is no JSON object was refused"));
    return;
  }
  if (!line->contains("command")) {
    // A peer message of the host, relayed as it came.
    if (_helloDone) OnPeerMessage(*line);
    return;
  }
  _commands.Dispatch(*line);
}

void TControllerSession::OnHello(const TPipeJson& Line) {
  _helloDone = true;
  const TPipeHello hello = TPipeHello::Decode(Line);
  if (!_link->CreateClient()) {
    log(QStringLiteral("the WebRTC engine could not be loaded"));
    _owner.EngineMissing();
    return;
  }
  _engineReady = true;
  _link->SetIceServers(iceServersOf(hello));
  _link->SetRelayOnly(_relayOnly);
  WireSignalling();
  _link->Activate();
  _link->CreateSessionComponent();
  _owner.Prepare(hello, Line);
  AddPeer();
}

void TControllerSession::WireSignalling() {
  const QPointer<QObject> self(this);
  const auto open = _open;
  IControllerSessionOwner* owner = &_owner;
  _link->SetSignalling(
      [self, open, owner](const QString& Type, const QString& Sdp) {
        if (!*open) return;
        owner->SendLine(PipeCreateSuccess(Type, Sdp));
        // Our answer exists: the host's offer is in place, its candidates may follow.
        if (Type == QLatin1String("answer"))
          UN_RunOnMainThread(self, QStringLiteral("[ControllerSession.AnswerMade]"), [self] {
            if (auto* s = qobject_cast<TControllerSession*>(self.data())) s->OnAnswerMade();
          });
      },
      [open, owner](int MLine, const QString& Mid, const QString& Candidate) {
        if (!*open) return;
        owner->CandidateMade(Candidate);
        owner->SendLine(PipeCandidate(MLine, Mid, Candidate));
      });
}

void TControllerSession::NewCall(bool PeerGone) {
  _remoteDescription = false;
  _heldCandidates.clear();
  if (PeerGone && _engineReady && _peerReady) AddPeer();
}

void TControllerSession::AddPeer() {
  // Registered off the GUI thread, as the session engine registers its peers; the host's
  // messages that come meanwhile wait for it.
  _peerReady = false;
  const QPointer<QObject> self(this);
  const TPeerValues values = _owner.PeerValues();
  UN_StartKitTask(QStringLiteral("[ControllerSession.AddPeer]"), [link = _link, id = _idHost, values, self] {
    link->AddPeer(id, values);
    UN_RunOnMainThread(self, QStringLiteral("[ControllerSession.PeerAdded]"), [self] {
      if (auto* s = qobject_cast<TControllerSession*>(self.data())) s->OnPeerAdded();
    });
  });
}

void TControllerSession::OnPeerAdded() {
  if (!*_open) return;
  _peerReady = true;
  _owner.PeerAdded();
  for (const TPipeJson& m : std::exchange(_waitingForPeer, {})) OnPeerMessage(m);
}

void TControllerSession::OnAnswerMade() {
  if (!*_open) return;
  _remoteDescription = true;
  FlushCandidates();
  _owner.AnswerMade();
}

void TControllerSession::OnPeerMessage(const TPipeJson& Message) {
  if (!_engineReady || !*_open) return;
  if (!_peerReady) {
    _waitingForPeer.push_back(Message);
    return;
  }
  _owner.HostMessage(Message);
  const QString type = PipeText(Message, "type");
  // The description or candidate is the payload's text.
  const std::optional<TPipeJson> payload = PipeParse(PipeText(Message, "payload"));
  if (!payload) return;  // a peer message without a description or candidate is not the session's
  if (type == QLatin1String("offer")) {
    _link->CreateAnswer(_idHost, TPipeSdp::Decode(*payload).Sdp);
  } else if (type == QLatin1String("answer")) {
    _link->SetRemoteAnswer(_idHost, TPipeSdp::Decode(*payload).Sdp);
    _remoteDescription = true;
    FlushCandidates();
  } else if (type == QLatin1String("candidate")) {
    // A candidate needs the connection that the host's description makes: held until then.
    _heldCandidates.push_back(TPipeCandidate::Decode(*payload));
    if (_remoteDescription) FlushCandidates();
  }
}

void TControllerSession::FlushCandidates() {
  for (const TPipeCandidate& c : std::exchange(_heldCandidates, {}))
    _link->AddCandidate(_idHost, c.Id, c.Label, c.Candidate);
}
