/*
 * Keeps the books on which spare key code is bound to which symbols; it changes no keymap itself.
 * lend records a new binding at once and tells the caller through bind whether the keymap must
 * follow.
 */
#include "SpareKeyPool.h"

namespace corvane::platform {

SpareKeyPool::SpareKeyPool(std::vector<int> keycodes) {
  for (int kc : keycodes) slots_.push_back(Slot{kc, std::nullopt, 0});
}

SpareKeyPool::Lent SpareKeyPool::lend(Syms syms, const std::function<bool(int)>& busy) {
  ++clock_;
  Slot* chosen = nullptr;
  for (Slot& s : slots_) {
    if (s.syms == syms) {
      // A key already bound to these symbols is lent without asking busy.
      s.used = clock_;
      return Lent{s.keycode, false, false};
    }
    // A free slot, once chosen, stays chosen, but the loop runs on in case a later slot already
    // has the symbols. With all slots bound and last used at 5, 3 and 7, the second wins unless it
    // is busy.
    const bool better = !chosen || (chosen->syms && (!s.syms || s.used < chosen->used));
    if (better && !(busy && busy(s.keycode))) chosen = &s;
  }
  if (!chosen) return Lent{};
  const bool evicts = chosen->syms.has_value();
  chosen->syms = syms;
  chosen->used = clock_;
  return Lent{chosen->keycode, true, evicts};
}

void SpareKeyPool::unbound(int keycode) {
  if (Slot* s = find(keycode)) {
    s->syms.reset();
    s->used = 0;
  }
}

std::optional<SpareKeyPool::Syms> SpareKeyPool::boundTo(int keycode) const {
  for (const Slot& s : slots_)
    if (s.keycode == keycode) return s.syms;
  return std::nullopt;
}

std::vector<std::pair<int, SpareKeyPool::Syms>> SpareKeyPool::bound() const {
  std::vector<std::pair<int, Syms>> out;
  for (const Slot& s : slots_)
    if (s.syms) out.emplace_back(s.keycode, *s.syms);
  return out;
}

std::vector<int> SpareKeyPool::keys() const {
  std::vector<int> out;
  for (const Slot& s : slots_) out.push_back(s.keycode);
  return out;
}

SpareKeyPool::Slot* SpareKeyPool::find(int keycode) {
  for (Slot& s : slots_)
    if (s.keycode == keycode) return &s;
  return nullptr;
}

}  // namespace corvane::platform
