#pragma once
// Registry of the controllers connected to this computer, keyed by their peer id. Every
// operation may be called from any thread: a reader/writer lock guards the map, and
// iteration goes over the snapshot of ToArray, never under the lock.

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "QXTCControlClass.h"

using TControlRef = std::shared_ptr<IControlPC>;

class TControls {
 public:
  TControls() = default;
  TControls(const TControls&) = delete;
  TControls& operator=(const TControls&) = delete;

  bool IsControl(const QString& id) const;
  int Count() const;
  // Adds the controller or replaces the one registered under its id; nothing for none.
  void AddOrReplace(const TControlRef& Control);
  // Adds the controller; true when it was added, false when its id was registered already
  // (the registered one is replaced all the same). The count and the add are one step, so
  // two concurrent adds of different ids both answer true.
  bool AddOrReplaceCounted(const TControlRef& Control);
  TControlRef RemoveById(const QString& Id);
  // Removes whatever is registered under Control's id; false for none or an absent id.
  bool Remove(const TControlRef& Control);
  void Clear();
  bool TryGetControl(const QString& Id, TControlRef& Con) const;
  std::vector<TControlRef> ToArray() const;
  // Runs Proc on the registered controller under the read lock; Proc must not call a
  // writing operation of this registry.
  bool WithControl(const QString& Id, const std::function<void(const TControlRef&)>& Proc) const;

 private:
  mutable std::shared_mutex FLock;
  QHash<QString, TControlRef> FMap;
};
