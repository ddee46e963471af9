#pragma once
// Contexts handed to the engine library as the `arg` of a callback record. The library gets
// a number, never an address: a callback looks the number up and finds the object only
// while it lives and is registered, so a late or stray call after the object has gone is
// dropped instead of reaching freed memory. Numbers are never reused.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

template <class T>
class TCallbackContexts {
 public:
  // A new context for Obj; 0 for an expired reference.
  static void* Register(const std::weak_ptr<T>& Obj) {
    if (Obj.expired()) return nullptr;
    const std::uintptr_t key = FNext.fetch_add(1) + 1;
    std::unique_lock lock(FLock);
    FMap.emplace(key, Obj);
    return reinterpret_cast<void*>(key);
  }

  // The object of a context, or nothing once it has gone or was unregistered.
  static std::shared_ptr<T> Lookup(void* Arg) {
    if (!Arg) return nullptr;
    std::shared_lock lock(FLock);
    const auto it = FMap.find(reinterpret_cast<std::uintptr_t>(Arg));
    return it == FMap.end() ? nullptr : it->second.lock();
  }

  static void Unregister(void* Arg) {
    if (!Arg) return;
    std::unique_lock lock(FLock);
    FMap.erase(reinterpret_cast<std::uintptr_t>(Arg));
  }

 private:
  static inline std::atomic<std::uintptr_t> FNext{0};
  static inline std::shared_mutex FLock;
  static inline std::unordered_map<std::uintptr_t, std::weak_ptr<T>> FMap;
};
