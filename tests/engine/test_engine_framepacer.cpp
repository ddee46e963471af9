#include <gtest/gtest.h>

#include <vector>

#include "FramePacer.h"

using corvane::engine::FramePacer;

namespace {

// Which of the frames arriving at these times (ms) go on at 30 fps.
std::vector<bool> taken(const std::vector<int64_t>& arrivalsMs, int fps = 30) {
  FramePacer pacer;
  std::vector<bool> out;
  for (int64_t ms : arrivalsMs) out.push_back(pacer.Take(ms * 1000, fps));
  return out;
}

}  // namespace

TEST(FramePacer, JudgesEachFrameAgainstItsDueTime) {
  struct Case {
    const char* name;
    std::vector<int64_t> arrivalsMs;
    std::vector<bool> expected;
  } cases[] = {
      {"on time", {0, 33, 66, 100, 133}, {true, true, true, true, true}},
      // A late frame and then an early one: both are due frames of the grid.
      {"late then early", {0, 33, 80, 90, 133}, {true, true, true, true, true}},
      {"twice the rate: every second frame", {0, 15, 33, 48, 66, 81, 100}, {true, false, true, false, true, false, true}},
      {"a frame far ahead of its due time", {0, 5}, {true, false}},
      // After a stall the grid starts again: no burst of catch-up frames.
      {"after a stall", {0, 33, 400, 410, 433}, {true, true, true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(taken(c.arrivalsMs), c.expected);
  }
}

TEST(FramePacer, ARateOfNoneTakesEveryFrameAndAResetStartsAgain) {
  EXPECT_EQ(taken({0, 1, 2}, 0), (std::vector<bool>{true, true, true}));
  FramePacer pacer;
  EXPECT_TRUE(pacer.Take(0, 30));
  EXPECT_FALSE(pacer.Take(1000, 30));
  pacer.Reset();
  EXPECT_TRUE(pacer.Take(2000, 30));
}

// Due answers what Take would, and asking it counts no frame: a frame judged worth preparing
// is still taken afterwards, and one that is not keeps the grid where it was.
TEST(FramePacer, DueForeseesTakeWithoutCountingTheFrame) {
  const std::vector<int64_t> arrivalsMs = {0, 15, 33, 40, 80, 90, 133, 400, 410, 433};
  FramePacer asked, untouched;
  for (int64_t ms : arrivalsMs) {
    SCOPED_TRACE(ms);
    const bool due = asked.Due(ms * 1000, 30);
    EXPECT_EQ(asked.Due(ms * 1000, 30), due);
    EXPECT_EQ(asked.Take(ms * 1000, 30), due);
    EXPECT_EQ(untouched.Take(ms * 1000, 30), due);
  }
  EXPECT_TRUE(FramePacer().Due(5, 30));
  EXPECT_TRUE(asked.Due(434000, 0));
}
