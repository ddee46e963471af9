// Two processes, one connection through the engine library's C interface: what a side sends
// just before it closes the connection still reaches the other side.
#include "EngineFixture.h"
#include "TestPattern.h"

#include <gtest/gtest.h>

#include <string>

using namespace corvane::test;

namespace {

// The last message a side sends before it closes its connection (a controller's close word as
// it leaves) reaches the far side, also while SCTP still holds what was sent before it: the
// channel counts a message as gone once SCTP has taken it, and the close waits for what SCTP
// and DTLS queue to leave instead of dropping it with the pipeline.
TEST(EngineClosing, WhatWasSentJustBeforeTheCloseArrives) {
  EngineConnection c;
  ASSERT_TRUE(c.start(false));
  EnginePeer& a = *c.local;
  ASSERT_TRUE(a.sendWithRetry(0, patternMessage(0, 0, 10), 60000));
  std::string line;
  ASSERT_TRUE(c.remote->waitLine("RECV ", line, 60000));
  c.remote->send("COUNT");
  ASSERT_TRUE(c.remote->waitLine("COUNTING", line, 30000));
  // More than SCTP's first window lets out at once, then the last message.
  constexpr int kMessages = 100;
  constexpr size_t kSize = 2000;
  const rtc_handle channel = a.channel(0);
  for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(a.sendWithRetry(0, patternMessage(0, uint32_t(i), kSize), 60000));
  ASSERT_TRUE(a.waitUntil([&] { return rtc_get_buffered_amount(channel) == 0; }, 60000));
  a.close();
  const std::string all = "COUNTED " + std::to_string(kMessages) + " " + std::to_string(kMessages * kSize);
  EXPECT_TRUE(a.waitUntil(
      [&] {
        c.remote->send("COUNTED?");
        return c.remote->waitLine("COUNTED ", line, 30000) && line == all;
      },
      30000))
      << line;
}

}  // namespace
