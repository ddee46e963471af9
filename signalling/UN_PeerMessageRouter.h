#pragma once
// The one table of the peer-message types: each receiver (the incoming road, the outgoing
// road, invitations, wake-on-LAN, elevation) registers the types it answers, and a message is
// read once and handed to the one receiver of its type. A message of a type nobody registered
// belongs to a session with another computer: it is offered to the session receivers in the
// order they were added until one uses it, and dropped otherwise. Main thread only.

#include <QString>

#include <functional>
#include <map>
#include <vector>

#include "UN_PeerEnvelope.h"

class TPeerMessageRouter {
 public:
  using THandler = std::function<void(const TPeerEnvelope&)>;
  // True when the receiver used the message.
  using TSessionReceiver = std::function<bool(const TPeerEnvelope&)>;
  // Who may send a type: anyone the server relays, or only a sender whose "from" is an ID.
  enum class TSender { Anyone, PeerId };

  // Registers the receiver of Type (types compare case-sensitively); a second registration
  // of a type replaces the first.
  void Route(const QString& Type, TSender Sender, THandler Handler);
  void AddSessionReceiver(TSessionReceiver Receiver);

  // A peer message of the signalling server as the whole text.
  void OnPeerMessage(const QString& Text);
  // The same message as the signalling client read it: an envelope that is not Valid is
  // logged and dropped, a valid one dispatched.
  void OnPeerMessage(const TPeerEnvelope& Message);
  void Dispatch(const TPeerEnvelope& Message);

 private:
  void Deliver(const TPeerEnvelope& Message);

  struct TRoute {
    TSender Sender = TSender::Anyone;
    THandler Handler;
  };
  std::map<QString, TRoute> routes_;
  std::vector<TSessionReceiver> sessions_;
};
