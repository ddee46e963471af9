#pragma once
// The spare key codes of a keymap (codes without symbols) lent to the characters the keymap has
// no key for. A key bound to a character stays bound and serves it again; only when every spare
// key is bound does the one used least recently that is not held down get bound anew. So a text
// costs one keymap change per character it has not bound yet, not one per character typed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::platform {

class SpareKeyPool {
 public:
  // What a key types: without and with Shift.
  using Syms = std::pair<std::uint32_t, std::uint32_t>;

  // The key for Syms.
  struct Lent {
    int keycode = 0;     // 0: every spare key is held down (or there is none)
    bool bind = false;   // the key must be bound to Syms now
    bool evicts = false; // ... in place of another character's binding
  };

  explicit SpareKeyPool(std::vector<int> keycodes = {});

  // The key bound to Syms, or the one to bind to it: a free key first, then the least recently
  // used bound one; never a key that Busy names (held down, or given symbols by another).
  Lent lend(Syms syms, const std::function<bool(int keycode)>& busy);
  // The key is bound no more (unbound, or the keymap was replaced).
  void unbound(int keycode);
  // What the key is bound to.
  std::optional<Syms> boundTo(int keycode) const;
  // The keys bound now, with what they type.
  std::vector<std::pair<int, Syms>> bound() const;
  // How many spare keys there are, and which.
  std::size_t size() const { return slots_.size(); }
  std::vector<int> keys() const;

 private:
  struct Slot {
    int keycode = 0;
    std::optional<Syms> syms;
    std::uint64_t used = 0;
  };
  Slot* find(int keycode);

  std::vector<Slot> slots_;
  std::uint64_t clock_ = 0;
};

}  // namespace corvane::platform
