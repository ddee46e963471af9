// The spare keys lent to characters the keymap lacks: a character bound once is served by its
// key again, a free key is taken before a bound one, and when all are bound the one used least
// recently that is not held down is bound anew.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "SpareKeyPool.h"

namespace {

using corvane::platform::SpareKeyPool;

SpareKeyPool::Syms Sym(char c) { return {std::uint32_t(c), std::uint32_t(c)}; }

// Lends the characters of Text in turn; the binds it took, as "a@10" (a bound to key 10).
std::string Lend(SpareKeyPool& pool, const std::string& text, const std::set<int>& held = {}) {
  std::string binds;
  for (char c : text) {
    const auto lent = pool.lend(Sym(c), [&](int kc) { return held.count(kc) != 0; });
    if (lent.keycode == 0)
      binds += std::string(binds.empty() ? "" : " ") + c + "@none";
    else if (lent.bind)
      binds += std::string(binds.empty() ? "" : " ") + c + "@" + std::to_string(lent.keycode);
  }
  return binds;
}

TEST(SpareKeyPool, AFewCharactersBindOnceHoweverOftenTheyAreTyped) {
  SpareKeyPool pool({10, 11, 12, 13});
  std::string text;
  for (int i = 0; i < 500; ++i) text += "abc";
  EXPECT_EQ(Lend(pool, text), "a@10 b@11 c@12");
  EXPECT_EQ(pool.bound().size(), 3u);
}

TEST(SpareKeyPool, WhenAllAreBoundTheLeastRecentlyUsedKeyNotHeldIsBoundAnew) {
  struct Case {
    const char* name;
    std::string text;
    std::set<int> held;
    std::string binds;
  };
  const Case cases[] = {
      // "a" used again after "c": "b" is the least recently used.
      {"least recently used", "abcad", {}, "a@10 b@11 c@12 d@11"},
      // A character typed again and again keeps its key while others come and go.
      {"a kept character", "abcadaeafa", {}, "a@10 b@11 c@12 d@11 e@12 f@11"},
      // The key of "b" is held down: the next least recently used goes.
      {"held", "abcad", {11}, "a@10 b@11 c@12 d@12"},
      // Every key held: no key for the character, and nothing rebound.
      {"all held", "abcd", {10, 11, 12}, "a@10 b@11 c@12 d@none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpareKeyPool pool({10, 11, 12});
    // What is held counts from the first bind of the text on; a key is held only once bound.
    std::set<int> none;
    const std::string first = Lend(pool, c.text.substr(0, 3), none);
    EXPECT_EQ(first + " " + Lend(pool, c.text.substr(3), c.held), c.binds);
  }
}

TEST(SpareKeyPool, AKeyUnboundIsFreeAgainAndTakenBeforeABoundOne) {
  SpareKeyPool pool({10, 11, 12});
  EXPECT_EQ(Lend(pool, "abc"), "a@10 b@11 c@12");
  pool.unbound(12);
  EXPECT_FALSE(pool.boundTo(12));
  EXPECT_EQ(Lend(pool, "d"), "d@12");  // not the least recently used "a"
  EXPECT_EQ(*pool.boundTo(12), Sym('d'));
  // After the last session every key goes back to empty: all free, bound from the first again.
  for (const auto& [kc, syms] : pool.bound()) pool.unbound(kc);
  EXPECT_TRUE(pool.bound().empty());
  EXPECT_EQ(Lend(pool, "ea"), "e@10 a@11");
}

TEST(SpareKeyPool, AFreeKeyThatAnotherGaveSymbolsIsNotTaken) {
  SpareKeyPool pool({10, 11});
  const auto lent = pool.lend(Sym('a'), [](int kc) { return kc == 10; });
  EXPECT_EQ(lent.keycode, 11);
  EXPECT_TRUE(lent.bind);
  EXPECT_FALSE(lent.evicts);
  EXPECT_TRUE(SpareKeyPool().lend(Sym('a'), nullptr).keycode == 0);
}

}  // namespace
