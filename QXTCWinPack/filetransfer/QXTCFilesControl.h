#pragma once
// Registries of file records by FileId under a reader/writer lock: TFilesInfo holds the
// waiting entries, TFilesControl the transfer records. Entries are kept in insertion order,
// so the scheduler starts waiting files in the order they were added.

#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "QXTCFileControl.h"

template <class I>
class TFilesRegistry {
 public:
  using Ref = std::shared_ptr<I>;

  bool Exists(const QString& id) const {
    std::shared_lock lock(FLock);
    return Find(id) != FMap.end();
  }
  int Count() const {
    std::shared_lock lock(FLock);
    return static_cast<int>(FMap.size());
  }
  void AddOrReplace(const Ref& rec) {
    if (!rec) return;
    const QString id = KeyOf(rec);
    std::unique_lock lock(FLock);
    auto it = Find(id);
    if (it != FMap.end())
      it->second = rec;
    else
      FMap.emplace_back(id, rec);
  }
  Ref RemoveById(const QString& id) {
    std::unique_lock lock(FLock);
    auto it = Find(id);
    if (it == FMap.end()) return nullptr;
    Ref out = std::move(it->second);
    FMap.erase(it);
    return out;
  }
  bool Remove(const Ref& rec) {
    if (!rec) return false;
    return RemoveById(KeyOf(rec)) != nullptr;
  }
  void Clear() {
    std::vector<std::pair<QString, Ref>> old;
    {
      std::unique_lock lock(FLock);
      old.swap(FMap);
    }
    // The records go outside the lock: their destructors may log and close files.
  }
  Ref TryGet(const QString& id) const {
    std::shared_lock lock(FLock);
    auto it = Find(id);
    return it == FMap.end() ? nullptr : it->second;
  }
  std::vector<Ref> ToArray() const {
    std::shared_lock lock(FLock);
    std::vector<Ref> out;
    out.reserve(FMap.size());
    for (const auto& e : FMap) out.push_back(e.second);
    return out;
  }
  // Calls Proc with the record under the read lock; Proc must not change this registry.
  bool With(const QString& id, const std::function<void(const Ref&)>& Proc) const {
    if (!Proc) return false;
    std::shared_lock lock(FLock);
    auto it = Find(id);
    if (it == FMap.end()) return false;
    Proc(it->second);
    return true;
  }

 private:
  static QString KeyOf(const Ref& rec);
  auto Find(const QString& id) const {
    return std::find_if(FMap.begin(), FMap.end(), [&](const auto& e) { return e.first == id; });
  }
  auto Find(const QString& id) {
    return std::find_if(FMap.begin(), FMap.end(), [&](const auto& e) { return e.first == id; });
  }

  mutable std::shared_mutex FLock;
  std::vector<std::pair<QString, Ref>> FMap;
};

template <>
inline QString TFilesRegistry<IFileInfo>::KeyOf(const Ref& rec) { return rec->GetID(); }
template <>
inline QString TFilesRegistry<IFileControl>::KeyOf(const Ref& rec) { return rec->GetId(); }

class TFilesInfo : public TFilesRegistry<IFileInfo> {
 public:
  bool TryGetFileInfo(const QString& id, Ref& out) const {
    out = TryGet(id);
    return out != nullptr;
  }
  bool WithFileInfo(const QString& id, const std::function<void(const Ref&)>& Proc) const { return With(id, Proc); }
};

class TFilesControl : public TFilesRegistry<IFileControl> {
 public:
  bool TryGetFileControl(const QString& id, Ref& out) const {
    out = TryGet(id);
    return out != nullptr;
  }
  bool WithFileControl(const QString& id, const std::function<void(const Ref&)>& Proc) const {
    return With(id, Proc);
  }
};
