/*
 * Checks what the resets of the connection, operator and token records clear and what they keep,
 * and that a shared record stays consistent when several threads write and read it.
 */
#include <QDateTime>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "UN_CustomTypes.h"
#include "UN_GlobalVars.h"

TEST(CustomTypes, SetErrorCodeFollowsTheErrorType) {
  TNewConnectionParam p;
  p.SetErrorCode(QStringLiteral("IDNOTFOUND"));
  EXPECT_TRUE(p.Error);
  EXPECT_EQ(p.ErrorType, QStringLiteral("IDNOTFOUND"));
  p.SetErrorCode(QString());
  EXPECT_FALSE(p.Error);
  EXPECT_TRUE(p.ErrorType.isEmpty());
}

TEST(CustomTypes, OperatorResetLogsOutAndKeepsTheTokenStart) {
  CT_TOperatorInfo op;
  op.sOperatorRole = QStringLiteral("admin");
  op.sToken = QStringLiteral("secret");
  op.iToken_expires = 3600;
  op.bOperatorIsAdmin = true;
  op.dToken_start = 45000.5;
  op.username = QStringLiteral("u");
  op.Reset();
  EXPECT_TRUE(op.sOperatorRole.isEmpty());
  EXPECT_TRUE(op.sToken.isEmpty());
  EXPECT_TRUE(op.username.isEmpty());
  EXPECT_EQ(op.iToken_expires, 0);
  EXPECT_FALSE(op.bOperatorIsAdmin);
  // The start time survives Reset, while ResetRestApiInfo sets its own to 0.
  EXPECT_DOUBLE_EQ(op.dToken_start, 45000.5);
}

TEST(CustomTypes, ResetRestApiInfoLeavesStartAtTheEpochOfDates) {
  CT_TTokenRestApiInfo t{QStringLiteral("tok"), 60, 45000.0};
  t.ResetRestApiInfo();
  EXPECT_TRUE(t.sToken.isEmpty());
  EXPECT_EQ(t.iToken_expires, 0);
  EXPECT_DOUBLE_EQ(t.dToken_start, 0.0);  // 30 December 1899
}

TEST(GlobalVars, GuardedValuesStayWholeUnderConcurrentWriters) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        CT_TOperatorInfo op;
        // Both fields carry the writer's number. The record read back may come from another
        // thread, but its two fields must match; a mixed copy, such as 1 and 3, would show here.
        op.sOperatorID = QString::number(t);
        op.username = QString::number(t);
        GV_OperatorInfo.set(op);
        CT_TOperatorInfo seen = GV_OperatorInfo.get();
        ASSERT_EQ(seen.sOperatorID, seen.username);
      }
    });
  }
  for (auto& th : threads) th.join();
  // The global outlives this test, so it is left logged out.
  GV_OperatorInfo.update([](CT_TOperatorInfo& op) { op.Reset(); });
  EXPECT_TRUE(GV_OperatorInfo.get().sOperatorRole.isEmpty());
}
