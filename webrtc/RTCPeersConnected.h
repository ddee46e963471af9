#pragma once
// Thread-safe registry of the peers by id (ids compared exactly). Readers run in parallel,
// writers alone. The lock is not re-entrant: the procedure given to WithPeer and the factory
// given to GetOrAdd must not call the registry again.

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <shared_mutex>

#include "RTCInterfaces.h"

class TPeersConnected {
 public:
  using TPeerRef = std::shared_ptr<IPeer>;

  TPeersConnected() = default;
  ~TPeersConnected();
  TPeersConnected(const TPeersConnected&) = delete;
  TPeersConnected& operator=(const TPeersConnected&) = delete;

  int Count() const;
  // Removes every peer; their references are released.
  void Clear();
  // Adds the peer under its id or replaces the peer registered there; false only for a nil
  // peer.
  bool AddOrReplace(const TPeerRef& Peer);
  // Peer is cleared first.
  bool TryGetPeer(const QString& IdPeer, TPeerRef& Peer) const;
  bool Exists(const QString& IdPeer) const;
  // Snapshot of all peers.
  QList<TPeerRef> ToArray() const;
  // Takes the peer out and hands its reference to the caller; nil when unknown.
  TPeerRef RemoveById(const QString& IdPeer);
  // Takes out the peer registered under Peer's id; false for nil or when none was there.
  bool Remove(const TPeerRef& Peer);
  bool ExtractById(const QString& IdPeer, TPeerRef& Peer);
  // Calls Proc with the peer under the read lock; false for a nil Proc or an unknown id.
  bool WithPeer(const QString& IdPeer, const std::function<void(const TPeerRef&)>& Proc) const;
  // Existing peer: Peer = it, false. Otherwise Peer = Factory() (run under the write lock),
  // registered under IdPeer, true. A nil Factory or a nil result registers nothing: false.
  bool GetOrAdd(const QString& IdPeer, const std::function<TPeerRef()>& Factory, TPeerRef& Peer);

 private:
  mutable std::shared_mutex FLock;
  QHash<QString, TPeerRef> FMap;
};
