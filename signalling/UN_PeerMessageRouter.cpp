/*
 * Brings each peer message to the receiver that answers it. Both OnPeerMessage overloads run
 * Deliver inside UN_Guard; Deliver drops invalid envelopes and passes the others to Dispatch,
 * which checks the sender and picks the handler from the route table or tries the session
 * receivers. A direct call of Dispatch gets neither the guard nor the validity check.
 */
#include "UN_PeerMessageRouter.h"

#include "UN_GlobalFunctions.h"
#include "UN_Guard.h"
#include "UN_IncomingConnection.h"

namespace {

const QString kLog = QStringLiteral("[TPrimaryForm.DoOnPeerMessage]:");

}  // namespace

void TPeerMessageRouter::Route(const QString& Type, TSender Sender, THandler Handler) {
  routes_[Type] = TRoute{Sender, std::move(Handler)};
}

void TPeerMessageRouter::AddSessionReceiver(TSessionReceiver Receiver) { sessions_.push_back(std::move(Receiver)); }

void TPeerMessageRouter::OnPeerMessage(const QString& Text) {
  UN_Guard(QStringLiteral("TPrimaryForm.DoOnPeerMessage"), [&] { Deliver(TPeerEnvelope::Read(Text)); });
}

void TPeerMessageRouter::OnPeerMessage(const TPeerEnvelope& Message) {
  UN_Guard(QStringLiteral("TPrimaryForm.DoOnPeerMessage"), [&] { Deliver(Message); });
}

void TPeerMessageRouter::Deliver(const TPeerEnvelope& M) {
  if (!M.Valid()) {
    GF_WriteLog(QStringLiteral("[TPrimaryForm.DoOnPeerMessage]") + IC_Bounded(M.Type) +
                    QStringLiteral(" Invalid JSON Message ") + IC_Bounded(M.Error),
                true);
    return;
  }
  Dispatch(M);
}

void TPeerMessageRouter::Dispatch(const TPeerEnvelope& M) {
  const auto route = routes_.find(M.Type);
  // An unregistered type is meant for a session, so its sender must be an ID too. Testing for
  // end() first keeps route->second from being read without an entry.
  const bool needsId = route == routes_.end() || route->second.Sender == TSender::PeerId;
  if (needsId && !IC_IsPeerId(M.From)) {
    GF_WriteLog(kLog + IC_Bounded(M.Type) + QStringLiteral(" dropped: sender is not an ID ") + IC_Bounded(M.From, 16));
    return;
  }
  if (route != routes_.end()) {
    route->second.Handler(M);
    return;
  }
  for (const TSessionReceiver& receiver : sessions_)
    if (receiver(M)) return;
  GF_WriteLog(kLog + IC_Bounded(M.Type) + QStringLiteral(" dropped: no session with ") + M.From);
}
