// The security options of incoming connections read from the two databases, failing closed
// when a database cannot be read, and the restricted-list filter.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "DbTestSupport.h"
#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"
#include "UN_RemoteScurityOptions.h"

namespace {

// The switches in a fixed order, for comparing whole readings.
std::string Switches(const ST_SecurityOptions& o) {
  std::string s;
  // The order here is a contract: the expected strings and the index column in StoredValues refer
  // to these positions, so a new switch in the middle shifts them.
  for (bool b : {o.ShareClipoard, o.NeedAuthToConn, o.AllowOnlyViewing, o.AllowFileSharing,
                 o.AllowChangeScreenResoultion, o.AllowRemoveDesktopBackGround, o.AllowPrivacyMode,
                 o.RequestConfirmationToElevate, o.RestrictedArea, o.NotAllowAddAddressBook, o.Loaded})
    s += b ? '1' : '0';
  return s;
}
//                          Clip Auth View File Res Bg Priv Elev Restr NoAB Loaded
const std::string kFresh = "1"  "0"  "0"  "1"  "0" "1" "0"  "1"  "0"   "0"  "1";
// Unreadable: approval, viewing only, and the elevation asked.
const std::string kClosed = "0" "1"  "1"  "0"  "0" "0" "0"  "1"  "0"   "0"  "0";

class SecurityOptions : public ::testing::Test {
 protected:
  // Declared before the databases opened from them, so the roots are built first and destroyed
  // last.
  dbtest::DbRoot systemRoot, userRoot;
  std::unique_ptr<TDBUser> systemDb = systemRoot.open();
  std::unique_ptr<TDBUser> userDb = userRoot.open();
};

TEST_F(SecurityOptions, FreshDatabases) {
  // Stops early, since a database that is not connected yields the closed reading and would hide
  // the real cause.
  ASSERT_TRUE(systemDb->Connected());
  ASSERT_TRUE(userDb->Connected());
  const auto o = LoadSecurityOptions(systemDb.get(), userDb.get());
  EXPECT_EQ(Switches(*o), kFresh);
  EXPECT_TRUE(o->RestrictIpOrIDArea.isEmpty());
}

TEST_F(SecurityOptions, StoredValues) {
  // Among the values tried, a switch that is off by default turns on only with "1", so
  // NeedAuthToConn=true stays off. One that is on by default turns off only with "0", so
  // ShareFiles=false stays on. NotShareClipboardd is inverted, and even an empty value denies
  // sharing.
  struct Case {
    const char* key;
    const char* value;
    int index;  // position in Switches()
    bool expected;
  } const cases[] = {
      {"NotShareClipboardd", "1", 0, false}, {"NotShareClipboardd", "", 0, false},
      {"NeedAuthToConn", "1", 1, true},      {"NeedAuthToConn", "true", 1, false},
      {"AllowOnlyViewing", "1", 2, true},    {"ShareFiles", "0", 3, false},
      {"ShareFiles", "false", 3, true},      {"AllowChangeResolution", "1", 4, true},
      {"AllowRemoveDesktopBackground", "0", 5, false}, {"NeedAuthToElevate", "0", 7, false},
      {"NeedAuthToElevate", "no", 7, true},  {"NotAllowAddAddressBook", "1", 9, true},
  };
  for (const auto& c : cases) {
    // The values pile up in one database from case to case, which is why only the switch of the
    // current case is compared.
    userDb->SetConfigValue(c.key, c.value, 0);
    const auto o = LoadSecurityOptions(systemDb.get(), userDb.get());
    EXPECT_EQ(Switches(*o)[size_t(c.index)], c.expected ? '1' : '0') << c.key << "=" << c.value;
    EXPECT_TRUE(o->Loaded);
  }
  // The two switches of the system database.
  systemDb->SetConfigValue("PrivateMode", "", 1);
  systemDb->SetConfigValue("ConnectionRestricted", "1", 1);
  systemDb->InsertRestrictedIDIP("123456789", 1);
  const auto o = LoadSecurityOptions(systemDb.get(), userDb.get());
  // A stored but empty PrivateMode is enough to allow it, while a fresh database reads as not
  // allowed.
  EXPECT_TRUE(o->AllowPrivacyMode);
  EXPECT_TRUE(o->RestrictedArea);
  EXPECT_EQ(o->RestrictIpOrIDArea, QStringList{"123456789"});
}

TEST_F(SecurityOptions, AbsentKeys) {
  // Both switches read 1 in a fresh database, so a 0 afterwards can only come from the missing
  // rows.
  for (const char* key : {"NotShareClipboardd", "AllowRemoveDesktopBackground"}) userDb->DeleteAllRercordByKey(key);
  const auto o = LoadSecurityOptions(systemDb.get(), userDb.get());
  // Absent: no clipboard sharing, no background removal; files and elevation stay on.
  EXPECT_EQ(Switches(*o), "0" "0" "0" "1" "0" "0" "0" "1" "0" "0" "1");
  // The restricted list is read even while the restriction is off.
  systemDb->InsertRestrictedIDIP("10.0.0.9", 1);
  const auto listed = LoadSecurityOptions(systemDb.get(), userDb.get());
  EXPECT_FALSE(listed->RestrictedArea);
  EXPECT_EQ(listed->RestrictIpOrIDArea, QStringList{"10.0.0.9"});
}

TEST_F(SecurityOptions, UnreadableDatabasesFailClosed) {
  EXPECT_EQ(Switches(*LoadSecurityOptions(nullptr, userDb.get())), kClosed);
  EXPECT_EQ(Switches(*LoadSecurityOptions(systemDb.get(), nullptr)), kClosed);
  // A valid object on an existing folder that was never opened: the reading has to check the
  // connection, not just the pointer.
  TDBUser notConnected(userRoot.folder());
  EXPECT_EQ(Switches(*LoadSecurityOptions(systemDb.get(), &notConnected)), kClosed);
  // The settings table is gone: every key would read as absent.
  ASSERT_EQ(sqlite3_exec(userDb->dbRemote, "DROP TABLE Configs", nullptr, nullptr, nullptr), SQLITE_OK);
  // The connection is still open here, so only the failing query gives the problem away. Taken as
  // absent keys, it would leave file sharing on and approval off, as AbsentKeys shows.
  EXPECT_EQ(Switches(*LoadSecurityOptions(systemDb.get(), userDb.get())), kClosed);
}

TEST(RestrictedArea, Filter) {
  // Publishes a new options object for each case instead of changing the one already shared.
  auto set = [](bool restricted, QStringList list) {
    auto o = std::make_shared<ST_SecurityOptions>();
    o->RestrictedArea = restricted;
    o->RestrictIpOrIDArea = std::move(list);
    GV_SecurityOptions.set(o);
  };
  // An active restriction with an empty list refuses everyone. Either the ID or the address may
  // match, and letter case is ignored: FE80::A matches fe80::a. An empty entry does not match an
  // empty ID.
  struct Case {
    bool restricted;
    QStringList list;
    const char* id;
    const char* ip;
    bool allowed;
  } const cases[] = {
      {false, {}, "123456789", "1.2.3.4", true},
      {true, {}, "123456789", "1.2.3.4", false},
      {true, {"123456789", "fe80::a"}, "123456789", "9.9.9.9", true},
      {true, {"123456789", "fe80::a"}, "111111111", "FE80::A", true},
      {true, {"123456789", "fe80::a"}, "111111111", "9.9.9.9", false},
      {true, {"123456789"}, "12345678", "", false},  // whole entries only
      {true, {""}, "", "", false},
  };
  for (const auto& c : cases) {
    set(c.restricted, c.list);
    EXPECT_EQ(GF_IsAllowedByRestrictedArea(c.id, c.ip), c.allowed) << c.id << " " << c.ip;
  }
  // With no options published the filter allows the caller. Clearing the global also keeps the
  // last case from reaching later tests.
  GV_SecurityOptions.set(nullptr);
  EXPECT_TRUE(GF_IsAllowedByRestrictedArea("1", "2"));
}

// The filter's answers are ignored; the point is that reading and replacing at the same time
// neither crashes nor hangs.
TEST(RestrictedArea, ReadersKeepTheirReadingWhileItIsReplaced) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) GF_IsAllowedByRestrictedArea("123456789", "1.2.3.4");
    });
  // Each set drops the previous object while a reader may be walking its list, so a reader has to
  // hold its own reference until it is done.
  for (int i = 0; i < 2000; ++i) {
    auto o = std::make_shared<ST_SecurityOptions>();
    o->RestrictedArea = true;
    o->RestrictIpOrIDArea = {QString::number(i)};
    GV_SecurityOptions.set(o);
  }
  // The readers loop until this flag is set, so it must come before the joins.
  stop.store(true);
  for (auto& t : readers) t.join();
  GV_SecurityOptions.set(nullptr);
}

}  // namespace
