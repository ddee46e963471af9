/*
 * Implements IControllerLink on top of the WebRTC engine, holding the client and the session
 * component it drives. Both pointers start empty and are filled by CreateClient and
 * CreateSessionComponent.
 */
#pragma once
// The session's link to the real engine: a TWebRtcClientVcl and a TQXTCDesktopControl.

#include <memory>

#include "ControllerSession.h"

// Forward declarations are enough for the shared_ptr members and keep the engine's headers out of
// the files that include this one.
class TQXTCDesktopControl;
class TWebRtcClientVcl;

class TWebRtcControllerLink final : public IControllerLink {
 public:
  ~TWebRtcControllerLink() override;
  bool CreateClient() override;
  void SetIceServers(const std::vector<CT_IceServer>& Servers) override;
  void SetRelayOnly(bool On) override;
  void SetSignalling(TOnSdp OnSdp, TOnCandidate OnCandidate) override;
  void Activate() override;
  void CreateSessionComponent() override;
  void AddPeer(const QString& IdHost, const TPeerValues& Values) override;
  void CreateAnswer(const QString& IdHost, const QString& OfferSdp) override;
  void SetRemoteAnswer(const QString& IdHost, const QString& AnswerSdp) override;
  void AddCandidate(const QString& IdHost, const QString& Mid, const QString& Label,
                    const QString& Candidate) override;

  // Null until CreateClient has run; Dc() likewise until CreateSessionComponent.
  const std::shared_ptr<TWebRtcClientVcl>& Client() const { return _client; }
  const std::shared_ptr<TQXTCDesktopControl>& Dc() const { return _dc; }

 private:
  std::shared_ptr<TWebRtcClientVcl> _client;
  std::shared_ptr<TQXTCDesktopControl> _dc;
};
