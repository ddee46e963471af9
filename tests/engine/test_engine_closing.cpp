// Two processes, one connection through the engine library's C interface: what a side sends
// just before it closes the connection still reaches the other side.
#include "EngineFixture.h"
#include "TestPattern.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <signal.h>

using namespace corvane::test;

namespace {

// A connection whose far side has received a first message and counts what arrives from now on.
void startCounting(EngineConnection& c) {
  ASSERT_TRUE(c.start(false));
  ASSERT_TRUE(c.local->sendWithRetry(0, patternMessage(0, 0, 10), 60000));
  std::string line;
  ASSERT_TRUE(c.remote->waitLine("RECV ", line, 60000));
  c.remote->send("COUNT");
  ASSERT_TRUE(c.remote->waitLine("COUNTING", line, 30000));
}

// Whether the far side counts Messages messages of Size bytes (within a generous time).
::testing::AssertionResult allArrive(EngineConnection& c, int Messages, size_t Size) {
  const std::string all = "COUNTED " + std::to_string(Messages) + " " + std::to_string(Messages * Size);
  std::string line;
  if (c.local->waitUntil(
          [&] {
            c.remote->send("COUNTED?");
            return c.remote->waitLine("COUNTED ", line, 30000) && line == all;
          },
          30000))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << line;
}

// The last message a side sends before it closes its connection (a controller's close word as
// it leaves) reaches the far side, also while SCTP still holds what was sent before it: the
// channel counts a message as gone once SCTP has taken it, and the close waits for what SCTP
// and DTLS queue to leave instead of dropping it with the pipeline.
TEST(EngineClosing, WhatWasSentJustBeforeTheCloseArrives) {
  EngineConnection c;
  ASSERT_NO_FATAL_FAILURE(startCounting(c));
  EnginePeer& a = *c.local;
  // More than SCTP's first window lets out at once, then the last message.
  constexpr int kMessages = 100;
  constexpr size_t kSize = 2000;
  const rtc_handle channel = a.channel(0);
  for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(a.sendWithRetry(0, patternMessage(0, uint32_t(i), kSize), 60000));
  ASSERT_TRUE(a.waitUntil([&] { return rtc_get_buffered_amount(channel) == 0; }, 60000));
  a.close();
  EXPECT_TRUE(allArrive(c, kMessages, kSize));
}

// A far side that has stopped acknowledging (its process stopped) does not hold the thread that
// closes: rtc_close returns at once. The connection stays until what the channels handed over
// has arrived, so everything still arrives once the far side goes on, also what SCTP could not
// yet send when the close came.
TEST(EngineClosing, ACloseReturnsAtOnceWhileTheFarSideIsNotAcknowledging) {
  EngineConnection c;
  ASSERT_NO_FATAL_FAILURE(startCounting(c));
  EnginePeer& a = *c.local;
  const pid_t far = c.remote->pid();
  ASSERT_EQ(::kill(far, SIGSTOP), 0);
  struct GoOn {
    pid_t pid;
    ~GoOn() { ::kill(pid, SIGCONT); }
  } goOn{far};
  // More than SCTP's first window: the rest waits in the channel for acknowledgements.
  constexpr int kMessages = 50;
  constexpr size_t kSize = 2000;
  for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(a.sendWithRetry(0, patternMessage(0, uint32_t(i), kSize), 60000));
  ASSERT_GT(rtc_get_buffered_amount(a.channel(0)), 0);
  const auto before = std::chrono::steady_clock::now();
  a.close();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  EXPECT_LT(took.count(), 500) << "rtc_close waited for the far side";
  ::kill(far, SIGCONT);
  EXPECT_TRUE(allArrive(c, kMessages, kSize));
}

}  // namespace
