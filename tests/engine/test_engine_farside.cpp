// The far side of a connection that sends it video has gone once it has been silent for a while
// after it answered before, while packets kept leaving towards it.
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
  bool gone;
};

TEST(FarSideWatch, GoneAfterASilenceWhilePacketsLeave) {
  constexpr int64_t S = FarSideWatch::kSilentMs;
  const Case cases[] = {
      {"nothing ever came: a far side that never answered is not judged", {{true, 1000}, {true, 1000 + 2 * S}}, 1000 + 2 * S, false},
      {"silent for the whole time while sending", {{false, 1000}, {true, 1000 + S}}, 1000 + S, true},
      {"silent a moment short of it", {{false, 1000}, {true, 1000 + S}}, 1000 + S - 1, false},
      {"it answered since", {{false, 1000}, {true, 1000 + S}, {false, 1000 + S - 100}}, 1000 + S, false},
      {"nothing left towards it since it last answered", {{true, 900}, {false, 1000}}, 1000 + 3 * S, false},
      {"packets left only shortly after its last answer", {{false, 1000}, {true, 1000 + S / 2 - 1}}, 1000 + 3 * S, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FarSideWatch watch;
    for (const auto& [out, at] : c.packets) watch.packet(out, at);
    EXPECT_EQ(watch.gone(c.now), c.gone);
  }
}

}  // namespace
