// A computer signed in as itself sends a real host program a peer message whose payload nests
// 100,000 levels (200 KB), far deeper than any message is. The host refuses the payload with a
// line and goes on: the computer's next request ("init") is handled as ever, the host's person
// is asked. (The service's own refusal of such texts: test_LocalServiceDeepJson.)

#include <gtest/gtest.h>

#include "RoadAttack.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::road;

TEST(RoadAttackDeepJson, APayloadNestedTooDeepIsRefusedAndTheNextRequestIsHandled) {
  Road road;
  road.Host.SetUserSetting(QStringLiteral("NeedAuthToConn"), QStringLiteral("1"));
  ASSERT_TRUE(road.StartComputer(road.Host)) << road.Failure.toStdString();
  Hostile f(road, QStringLiteral("deeppw41"));
  ASSERT_TRUE(f.SignIn());
  ASSERT_TRUE(f.Unlock(road.Host.Id, road.Host.Password));
  const std::string host = road.Host.Id.toStdString();
  // Each wait ends early when the program is gone.
  auto hostSays = [&](const std::function<bool()>& Cond) {
    return f.Wait([&] { return Cond() || !road.Host.Program->running(); }) && Cond();
  };

  const std::string deep = R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  f.peer.Send(host, QStringLiteral("offer"), QString::fromStdString(deep));
  EXPECT_TRUE(hostSays([&] { return road.Host.LogHas(QStringLiteral("GetPayload EX nested deeper than 32 levels")); }))
      << road.Host.Log().right(4000).toStdString();

  f.peer.Send(host, QStringLiteral("init"));
  EXPECT_TRUE(hostSays([&] { return approvalShownFor(road.Host, f.Id()).has_value(); }))
      << road.Host.Log().right(4000).toStdString();
  EXPECT_TRUE(road.Host.Program->running());
}

}  // namespace
