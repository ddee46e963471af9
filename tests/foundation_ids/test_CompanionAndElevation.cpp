// The identity of the maker's companion product on the platform layer.

#include <gtest/gtest.h>

#include "IdsTestSupport.h"
#include "Registry.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"

namespace {

namespace pf = corvane::platform;

const QString kCompanionKey = QStringLiteral("SOFTWARE\\CorvaneZED");

TEST(Companion, ItsIdentityWinsOverTheStoredOne) {
  idstest::Machine m;
  GV_SystemDB->SetConfigValue(QStringLiteral("ID"), QStringLiteral("987654321"), 0);
  GV_SystemDB->SetConfigValue(QStringLiteral("guid_remote"), QStringLiteral("own-guid"), 0);
  EXPECT_EQ(GF_GetZEDIdRemoteFromRegistry(), QString());  // not installed
  EXPECT_EQ(GF_GetIDRemote(), QStringLiteral("987654321"));
  EXPECT_EQ(GF_GetGuidRemote(), QStringLiteral("own-guid"));

  ASSERT_TRUE(pf::registry::createKey(pf::RegHive::LocalMachine, kCompanionKey));
  EXPECT_EQ(GF_GetIDRemote(), QStringLiteral("987654321"));  // key without values
  ASSERT_TRUE(pf::registry::writeString(pf::RegHive::LocalMachine, kCompanionKey, QStringLiteral("ID_REMOTE"),
                                        QStringLiteral("111222333")));
  ASSERT_TRUE(pf::registry::writeString(pf::RegHive::LocalMachine, kCompanionKey, QStringLiteral("ID"),
                                        QStringLiteral("companion-guid")));
  EXPECT_EQ(GF_GetIDRemote(), QStringLiteral("111222333"));
  EXPECT_EQ(GF_GetGuidRemote(), QStringLiteral("companion-guid"));
}

}  // namespace
