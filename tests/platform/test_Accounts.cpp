/*
 * Checks that SIDs survive the trip to text and back, and that Unix uids map to SIDs and back. Uid
 * 0 has the fixed system SID, while an ordinary uid gets one that depends on the machine root in
 * force, so the second test works under temporary roots.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "Accounts.h"
#include "TempRoot.h"

using namespace corvane::platform;

TEST(Sid, TextFormsBothWays) {
  struct Case {
    Sid sid;
    QString text;
  };
  // An authority too big for 32 bits is written as twelve hex digits, smaller ones in decimal.
  const QList<Case> cases = {
      {localSystemSid(), QStringLiteral("S-1-5-18")},
      {everyoneSid(), QStringLiteral("S-1-1-0")},
      {administratorsSid(), QStringLiteral("S-1-5-32-544")},
      {makeSid(5, {21, 1, 2, 3, 1001}), QStringLiteral("S-1-5-21-1-2-3-1001")},
      {makeSid(0x010203040506ULL, {7}), QStringLiteral("S-1-0x010203040506-7")},
      {makeSid(0, {}), QStringLiteral("S-1-0")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sid.toString(), c.text);
    auto parsed = Sid::fromString(c.text);
    ASSERT_TRUE(parsed) << c.text.toStdString();
    EXPECT_TRUE(*parsed == c.sid) << c.text.toStdString();
  }
  // 4294967296 is 2^32, one more than a 32-bit sub-authority can hold.
  for (const char* bad : {"", "S-1", "X-1-5-18", "S-1-5-x", "S-1-5-4294967296", "S-300-5-18"})
    EXPECT_FALSE(Sid::fromString(QString::fromLatin1(bad))) << bad;
}

TEST(Accounts, UidsAndSidsPerMachine) {
  corvane::test::TempRoot root;
  EXPECT_EQ(sidForUid(0).toString(), QStringLiteral("S-1-5-18"));
  EXPECT_EQ(accountName(0), QStringLiteral("SYSTEM"));
  const Sid user = sidForUid(1000);
  EXPECT_TRUE(user.toString().startsWith(QStringLiteral("S-1-5-21-")));
  EXPECT_TRUE(user.toString().endsWith(QStringLiteral("-1000")));
  EXPECT_EQ(uidForSid(user), uid_t(1000));
  EXPECT_EQ(uidForSid(localSystemSid()), uid_t(0));
  // Administrators is a group, so no single uid answers to it.
  EXPECT_FALSE(uidForSid(administratorsSid()));
  QString other;
  {
    corvane::test::TempRoot second;
    other = sidForUid(1000).toString();
    EXPECT_FALSE(uidForSid(user));  // a SID of the other machine
  }
  EXPECT_NE(other, user.toString());

  // Compared with the effective uid, so the test holds for root and ordinary users alike.
  EXPECT_EQ(isElevated(), ::geteuid() == 0);
  EXPECT_EQ(isSystem(), ::geteuid() == 0);
  EXPECT_TRUE(isAdministrator(0));
  EXPECT_FALSE(isAdministrator(65534));  // nobody
  EXPECT_EQ(currentAccountName(), accountName(::geteuid()));
}
