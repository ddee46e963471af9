// Seeded random session traffic from each kind of sender: nothing happens on this computer
// without the right to it (no input, no monitor or display change, no input lock, no
// application command, no file changed or handed on for file work, nothing at all for an
// unknown peer), and nothing crashes. A controller with every right shows that each probe
// sees what it watches. bench_session_fuzz runs the same traffic at a larger size.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "SessionFuzz.h"

namespace {

using session_fuzz::TSender;

constexpr int kInputsPerSender = 1500;
constexpr std::uint32_t kSeed = 20261213;

class SessionFuzz : public ::testing::TestWithParam<TSender> {};

TEST_P(SessionFuzz, NoEffectWithoutTheRight) {
  QTemporaryDir sandbox;
  ASSERT_TRUE(sandbox.isValid());
  std::string failure;
  const auto effects = session_fuzz::Run(GetParam(), kSeed, kInputsPerSender, sandbox.path() + "/files",
                                         QString::fromUtf8(FAKE_ENGINE_PATH), failure);
  ASSERT_TRUE(failure.empty()) << failure;
  EXPECT_EQ(effects.inputs, kInputsPerSender);
  for (const auto& v : session_fuzz::Violations(GetParam(), effects))
    ADD_FAILURE() << session_fuzz::SenderName(GetParam()) << ": " << v;
  if (GetParam() == TSender::FullControl) {
    for (const auto& m : session_fuzz::MissingEffects(effects)) ADD_FAILURE() << m;
  }
}

INSTANTIATE_TEST_SUITE_P(EachSender, SessionFuzz,
                         ::testing::Values(TSender::Unregistered, TSender::ViewOnly, TSender::Host,
                                           TSender::FullControl),
                         [](const ::testing::TestParamInfo<TSender>& info) {
                           switch (info.param) {
                             case TSender::Unregistered: return "Unregistered";
                             case TSender::ViewOnly: return "ViewOnly";
                             case TSender::Host: return "Host";
                             case TSender::FullControl: return "FullControl";
                           }
                           return "Unknown";
                         });

}  // namespace
