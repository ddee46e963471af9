// The far side of a connection that sends it video has been silent since it last answered, once
// packets left towards it some seconds after that answer.
#include "FarSideWatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using corvane::engine::FarSideWatch;

namespace {

struct Case {
  const char* what;
  std::vector<std::pair<bool, int64_t>> packets;  // out?, at (ms)
  int64_t now;
  int64_t silent;
};

TEST(FarSideWatch, SilentSinceItLastAnsweredWhilePacketsLeave) {
  constexpr int64_t O = FarSideWatch::kOweAfterMs;
  const Case cases[] = {
      {"nothing ever came: a far side that never answered is not judged", {{true, 1000}, {true, 20000}}, 20000, 0},
      {"silent while packets kept leaving", {{false, 1000}, {true, 16000}}, 16000, 15000},
      {"packets left long enough after its last answer, then nothing more", {{false, 1000}, {true, 1000 + O}}, 16000, 15000},
      {"packets left only shortly after its last answer", {{false, 1000}, {true, 1000 + O - 1}}, 16000, 0},
      {"it answered since", {{false, 1000}, {true, 16000}, {false, 15900}}, 16000, 0},
      {"nothing left towards it since it last answered", {{true, 900}, {false, 1000}}, 30000, 0},
      {"a clock that stands at its last answer", {{false, 1000}, {true, 1000 + O}}, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FarSideWatch watch;
    for (const auto& [out, at] : c.packets) watch.packet(out, at);
    EXPECT_EQ(watch.silentMs(c.now), c.silent);
  }
}

// A far side heard again after a long silence is no longer silent: the watch never takes a
// stalled far side for gone.
TEST(FarSideWatch, AFarSideHeardAgainAfterAStallIsNoLongerSilent) {
  FarSideWatch watch;
  watch.packet(false, 1000);
  for (int64_t t = 1000; t <= 31000; t += 500) watch.packet(true, t);
  EXPECT_EQ(watch.silentMs(31000), 30000);
  watch.packet(false, 31010);
  EXPECT_EQ(watch.silentMs(31020), 0);
}

}  // namespace
