#pragma once
// The controller's end of one session to a host, as the desktop viewer and the file-transfer
// viewer run it on their session pipe: HELLO brings the ICE list and creates the WebRTC client
// and the session component; the host is added as a peer off the GUI thread; the host's
// signalling comes as peer messages relayed by the main program, and this side's description
// and candidates go back as "createsuccess" and "candidate" lines. The host's candidates wait
// until the host's description is in place (our answer made, or its answer received); peer
// messages that come while the peer is being added wait for it. Every other line of the pipe
// goes to the command table the owner fills.
//
// Threads: lines are handed in on the GUI thread; the engine's description and candidates
// arrive on its threads and are written from there; whatever the owner is told, except
// CandidateMade and SendLine, is told on the GUI thread.

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "QXTCPipeCodec.h"
#include "RTCCustomTypes.h"
#include "UN_CustomTypes.h"

// What the session drives: the WebRTC client and the session component of one host.
class IControllerLink {
 public:
  using TOnSdp = std::function<void(const QString& Type, const QString& Sdp)>;
  using TOnCandidate = std::function<void(int MLine, const QString& Mid, const QString& Candidate)>;
  virtual ~IControllerLink() = default;
  // Creates the WebRTC client; false when the engine library cannot be loaded.
  virtual bool CreateClient() = 0;
  virtual void SetIceServers(const std::vector<CT_IceServer>& Servers) = 0;
  virtual void SetRelayOnly(bool On) = 0;
  // The engine's own description and candidates, called on the engine's threads (null: none).
  virtual void SetSignalling(TOnSdp OnSdp, TOnCandidate OnCandidate) = 0;
  virtual void Activate() = 0;
  virtual void CreateSessionComponent() = 0;
  // Registers the host as a peer of the session component; runs off the GUI thread.
  virtual void AddPeer(const QString& IdHost, const TPeerValues& Values) = 0;
  virtual void CreateAnswer(const QString& IdHost, const QString& OfferSdp) = 0;
  virtual void SetRemoteAnswer(const QString& IdHost, const QString& AnswerSdp) = 0;
  virtual void AddCandidate(const QString& IdHost, const QString& Mid, const QString& Label,
                            const QString& Candidate) = 0;
};

// The window that runs the session.
class IControllerSessionOwner {
 public:
  virtual ~IControllerSessionOwner() = default;
  // A line to the main program; any thread.
  virtual bool SendLine(const TPipeJson& Line) = 0;
  // The engine library could not be loaded: nothing was set up.
  virtual void EngineMissing() {}
  // The client and the session component exist, the peer is not added yet: the owner's parts
  // (viewer, transfer engine) are wired to them now. Hello is the line as it came.
  virtual void Prepare(const TPipeHello& Hello, const TPipeJson& Line) = 0;
  // What the host's peer is registered with.
  virtual TPeerValues PeerValues() = 0;
  // The notifications below are optional: an owner overrides those it acts on.
  // The host is a peer of the session component now.
  virtual void PeerAdded() {}
  // Our answer to the host's offer exists.
  virtual void AnswerMade() {}
  // One of this computer's candidates, before it goes to the main program; engine's thread.
  virtual void CandidateMade(const QString& Candidate) {}
  // A peer message of the host (before its description or candidate is used).
  virtual void HostMessage(const TPipeJson& Message) {}
};

class TControllerSession final : public QObject {
  Q_OBJECT
 public:
  TControllerSession(QString IdHost, bool RelayOnly, std::shared_ptr<IControllerLink> Link,
                     IControllerSessionOwner& Owner);
  ~TControllerSession() override;

  // One line of the session pipe (GUI thread).
  void OnLine(const QString& Text);
  // The rows of the pipe's other commands.
  TPipeCommandTable& Commands() { return _commands; }

  bool HelloDone() const { return _helloDone; }
  bool PeerReady() const { return _peerReady; }
  bool RemoteDescription() const { return _remoteDescription; }
  size_t HeldCandidates() const { return _heldCandidates.size(); }
  // A new call to the same host (the connection was lost): the host's next description starts
  // from nothing; with PeerGone the host is added as a peer again.
  void NewCall(bool PeerGone);
  // Lets go of the engine's events: nothing is written after this.
  void Close();

 private:
  void OnHello(const TPipeJson& Line);
  // This side's description and candidates go to the main program as lines.
  void WireSignalling();
  void OnPeerMessage(const TPipeJson& Message);
  void AddPeer();
  void OnPeerAdded();
  void OnAnswerMade();
  void FlushCandidates();

  const QString _idHost;
  const bool _relayOnly;
  const std::shared_ptr<IControllerLink> _link;
  IControllerSessionOwner& _owner;
  TPipeCommandTable _commands;
  bool _helloDone = false, _engineReady = false, _peerReady = false, _remoteDescription = false;
  std::vector<TPipeJson> _waitingForPeer;
  std::vector<TPipeCandidate> _heldCandidates;
  // Tells the engine's callbacks whether the session still listens.
  std::shared_ptr<std::atomic<bool>> _open = std::make_shared<std::atomic<bool>>(true);
};
