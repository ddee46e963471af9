/*
 * Maps peer ids to shared references under one reader/writer lock. Lookups take the lock shared
 * and hand out a reference of their own, so a peer that was found stays alive even if another
 * thread removes it. Changes take the lock exclusively; Remove and ExtractById both go through
 * RemoveById, which moves the reference out to its caller.
 */
#include "RTCPeersConnected.h"

#include <mutex>

// Peers that leave the registry are released after the lock is given back: the last
// reference to a peer ends it, and its ending calls into the engine library.

TPeersConnected::~TPeersConnected() {
  QHash<QString, TPeerRef> old;
  {
    std::unique_lock lock(FLock);
    old.swap(FMap);
  }
}

int TPeersConnected::Count() const {
  std::shared_lock lock(FLock);
  return static_cast<int>(FMap.size());
}

void TPeersConnected::Clear() {
  QHash<QString, TPeerRef> old;
  {
    std::unique_lock lock(FLock);
    old.swap(FMap);
  }
}

bool TPeersConnected::AddOrReplace(const TPeerRef& Peer) {
  if (!Peer) return false;
  const QString id = Peer->GetIdPeer();
  TPeerRef old;
  {
    std::unique_lock lock(FLock);
    auto it = FMap.find(id);
    if (it != FMap.end()) {
      old = std::move(it.value());
      it.value() = Peer;
    } else {
      FMap.insert(id, Peer);
    }
  }
  return true;
}

bool TPeersConnected::TryGetPeer(const QString& IdPeer, TPeerRef& Peer) const {
  // The caller's former reference goes before the lock is taken: if it was the last one, that peer
  // ends outside the lock.
  Peer.reset();
  std::shared_lock lock(FLock);
  const auto it = FMap.constFind(IdPeer);
  if (it == FMap.constEnd()) return false;
  Peer = it.value();
  return true;
}

bool TPeersConnected::Exists(const QString& IdPeer) const {
  std::shared_lock lock(FLock);
  return FMap.contains(IdPeer);
}

QList<TPeersConnected::TPeerRef> TPeersConnected::ToArray() const {
  std::shared_lock lock(FLock);
  return FMap.values();
}

TPeersConnected::TPeerRef TPeersConnected::RemoveById(const QString& IdPeer) {
  std::unique_lock lock(FLock);
  return FMap.take(IdPeer);
}

bool TPeersConnected::Remove(const TPeerRef& Peer) {
  if (!Peer) return false;
  // The returned reference is a temporary that dies with this statement, after RemoveById has
  // unlocked.
  return RemoveById(Peer->GetIdPeer()) != nullptr;
}

bool TPeersConnected::ExtractById(const QString& IdPeer, TPeerRef& Peer) {
  Peer = RemoveById(IdPeer);
  return Peer != nullptr;
}

bool TPeersConnected::WithPeer(const QString& IdPeer, const std::function<void(const TPeerRef&)>& Proc) const {
  if (!Proc) return false;
  // Held while Proc runs, so the peer stays registered during the call and writers wait for Proc
  // to return.
  std::shared_lock lock(FLock);
  const auto it = FMap.constFind(IdPeer);
  if (it == FMap.constEnd()) return false;
  Proc(it.value());
  return true;
}

bool TPeersConnected::GetOrAdd(const QString& IdPeer, const std::function<TPeerRef()>& Factory, TPeerRef& Peer) {
  Peer.reset();
  // Exclusive from the lookup on: two threads asking for the same unknown id cannot both run
  // Factory.
  std::unique_lock lock(FLock);
  const auto it = FMap.constFind(IdPeer);
  if (it != FMap.constEnd()) {
    Peer = it.value();
    return false;
  }
  if (!Factory) return false;
  TPeerRef created = Factory();
  if (!created) return false;
  FMap.insert(IdPeer, created);
  Peer = std::move(created);
  return true;
}
