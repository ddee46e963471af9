/*
 * Maps peer ids to shared references of controllers. Lookups share the lock and changes take it
 * alone; the references handed out keep a controller alive after it has left the map.
 */
#include "QXTCControls.h"

#include <mutex>

bool TControls::IsControl(const QString& id) const {
  std::shared_lock lock(FLock);
  return FMap.contains(id);
}

int TControls::Count() const {
  std::shared_lock lock(FLock);
  return static_cast<int>(FMap.size());
}

void TControls::AddOrReplace(const TControlRef& Control) { AddOrReplaceCounted(Control); }

bool TControls::AddOrReplaceCounted(const TControlRef& Control) {
  if (!Control) return false;
  // The id is asked for before locking, so the controller is not called while other threads are
  // kept out.
  const QString id = Control->GetIdRemote();
  TControlRef replaced;  // released outside the lock
  std::unique_lock lock(FLock);
  auto it = FMap.find(id);
  if (it != FMap.end()) {
    replaced = std::move(it.value());
    it.value() = Control;
    return false;
  }
  FMap.insert(id, Control);
  return true;
}

TControlRef TControls::RemoveById(const QString& Id) {
  std::unique_lock lock(FLock);
  // take answers a null reference for an absent id, which Remove turns into false.
  return FMap.take(Id);
}

bool TControls::Remove(const TControlRef& Control) {
  if (!Control) return false;
  return RemoveById(Control->GetIdRemote()) != nullptr;
}

void TControls::Clear() {
  // Declared before the lock and so destroyed after it: controllers whose last reference was here
  // are released once the map is free again.
  QHash<QString, TControlRef> old;
  std::unique_lock lock(FLock);
  old.swap(FMap);
}

bool TControls::TryGetControl(const QString& Id, TControlRef& Con) const {
  std::shared_lock lock(FLock);
  // Con is overwritten in either case; for an absent id it becomes null.
  Con = FMap.value(Id);
  return Con != nullptr;
}

std::vector<TControlRef> TControls::ToArray() const {
  std::shared_lock lock(FLock);
  std::vector<TControlRef> out;
  out.reserve(static_cast<size_t>(FMap.size()));
  for (auto it = FMap.cbegin(); it != FMap.cend(); ++it) out.push_back(it.value());
  return out;
}

bool TControls::WithControl(const QString& Id, const std::function<void(const TControlRef&)>& Proc) const {
  if (!Proc) return false;
  std::shared_lock lock(FLock);
  const auto it = FMap.constFind(Id);
  if (it == FMap.cend()) return false;
  // A writing call from Proc would wait for the read lock its own thread holds here.
  Proc(it.value());
  return true;
}
