// Connection history, journal of incoming sessions, aliases, per-host settings and the
// clean-up thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>

#include "DbTestSupport.h"
#include "UN_DBUserInternal.h"
#include "UN_GlobalVars.h"
#include "UN_THClearOldSqlLiteDbData.h"

using dbtest::DbRoot;

namespace {

// The tests write through TDBUser and mostly read back with raw SQL over a separate connection, so
// they check what is stored and not only what the object reports. Dates are given relative to now,
// which keeps the age limits meaningful on whatever day the tests run. The clean-up thread takes
// its folder and its permission to begin from the global variables GV_UserDBPath and
// GV_UserInfoSet, so those tests set the path before the thread starts and the fixture resets both
// afterwards.
const QByteArray kKey = dbtest::defaultKey();

// Gives the text form in which the history and journal calls take their dates.
QString daysAgo(int days) { return dbuser_detail::compact(QDateTime::currentDateTime().addDays(-days)); }

// Only id, date, name and duration vary; the rest is fixed, so two calls for the same id differ in
// nothing else.
void insertHost(TDBUser& db, const QString& id, const QString& when, const QString& name = QStringLiteral("pc"),
                int duration = 10) {
  db.InsertHistoryHostConnection(id, name, "descr", "org", "pw", "1.2.3.4", "10.0.0.2", "it", "IT", "10.0.19045",
                                 "user", "4.8.0.1", "1920", "1080", when, "42", duration, "aa:bb:cc:dd:ee:ff");
}

QString rawOne(const DbRoot& r, const char* sql) { return dbtest::queryRaw(r.file(), kKey, sql); }

TEST(History, OneRowPerHostWithTheLatestValues) {
  DbRoot r;
  auto db = r.open();
  insertHost(*db, "111111111", daysAgo(1), "first");
  insertHost(*db, "111111111", daysAgo(0), "second");
  // The host id decides: the second call for the same id updates the row in place of adding one.
  EXPECT_EQ(rawOne(r, "SELECT count(*) FROM History"), QStringLiteral("1"));
  EXPECT_EQ(rawOne(r, "SELECT Host_computername FROM History"), QStringLiteral("second"));
  EXPECT_EQ(rawOne(r, "SELECT mac_address FROM History"), QStringLiteral("aa:bb:cc:dd:ee:ff"));
  // Host_osversion has numeric affinity (declared "NVARCAHR"): "10.0" would become a number;
  // this value is not numeric and stays text.
  EXPECT_EQ(rawOne(r, "SELECT typeof(Host_osversion) FROM History"), QStringLiteral("text"));
  db->DeleteHistoryRercordByID(QStringLiteral("111111111"));
  EXPECT_EQ(rawOne(r, "SELECT count(*) FROM History"), QStringLiteral("0"));
}

TEST(History, DurationAndScreenshot) {
  DbRoot r;
  auto db = r.open();
  insertHost(*db, "222222222", daysAgo(0), "pc", 10);
  db->UpdateConnectionDuration(QStringLiteral("222222222"), 77);
  EXPECT_EQ(rawOne(r, "SELECT Last_connection_duration FROM History"), QStringLiteral("77"));
  // 3 x 2 pixels, red/green/blue order, rows top to bottom.
  const unsigned char px[18] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_TRUE(db->UpdateHystory(QStringLiteral("222222222"), 0, px, sizeof px, 3, 2));
  EXPECT_EQ(rawOne(r, "SELECT Last_connection_duration FROM History"), QStringLiteral("77"));  // 0 keeps it
  // The size of the picture takes the place of the 1920 x 1080 stored by insertHost.
  EXPECT_EQ(rawOne(r, "SELECT Host_screenw || 'x' || Host_screenh FROM History"), QStringLiteral("3x2"));
  // The picture is stored as a BMP file: 424D is its signature BM, followed by the rest of the 54
  // header bytes. A row of 3 pixels takes 9 bytes and is padded to a multiple of four, 12, so two
  // rows give 54 + 24 = 78 bytes.
  EXPECT_EQ(rawOne(r, "SELECT hex(substr(screenshot,1,2)) || length(screenshot) FROM History"),
            QStringLiteral("424D") + QString::number(54 + 2 * 12));
  // Bottom-up rows in blue, green, red order: the first stored pixel is the lower left one.
  EXPECT_EQ(rawOne(r, "SELECT hex(substr(screenshot,55,3)) FROM History"), QStringLiteral("030201"));
  // substr counts from 1, so byte 67 follows 54 header bytes and one row of 12. It begins the
  // upper row, whose first pixel is red: 255, 0, 0 is stored as 00 00 FF.
  EXPECT_EQ(rawOne(r, "SELECT hex(substr(screenshot,67,3)) FROM History"), QStringLiteral("0000FF"));
  EXPECT_TRUE(db->UpdateHystory(QStringLiteral("222222222"), 30, px, sizeof px, 3, 2));
  EXPECT_EQ(rawOne(r, "SELECT Last_connection_duration FROM History"), QStringLiteral("30"));
  // A buffer shorter than width x height x 3 is refused, nothing is read beyond it.
  EXPECT_FALSE(db->UpdateHystory(QStringLiteral("222222222"), 5, px, sizeof px, 4, 2));
  EXPECT_FALSE(db->UpdateHystory(QStringLiteral("222222222"), 5, nullptr, 0, 0, 0));
  // A refused call writes nothing at all: the duration 5 passed along with the bad pictures is not
  // stored either.
  EXPECT_EQ(rawOne(r, "SELECT Last_connection_duration FROM History"), QStringLiteral("30"));
}

TEST(History, CleanUpByDate) {
  DbRoot r;
  auto db = r.open();
  // The ages 179 and 181 days lie on either side of the limit, so a shift of more than a day
  // either way would show.
  insertHost(*db, "100000179", daysAgo(179));
  insertHost(*db, "100000181", daysAgo(181));
  insertHost(*db, "100000000", daysAgo(0));
  db->DeleteOldHistoryRercord();
  // The inner query sorts the ids first, because group_concat by itself promises no order.
  EXPECT_EQ(rawOne(r, "SELECT group_concat(Host_id) FROM (SELECT Host_id FROM History ORDER BY Host_id)"),
            QStringLiteral("100000000,100000179"));
  db->DeleteAllHistoryRercord();
  EXPECT_EQ(rawOne(r, "SELECT count(*) FROM History"), QStringLiteral("0"));
}

TEST(History, MostUsageTypeAndLastConnectTime) {
  DbRoot r;
  auto db = r.open();
  // The answers for an empty database: C for the usage, 0 for the time.
  EXPECT_EQ(db->CheckMostUsageTypeControlOrHost(), QStringLiteral("C"));
  EXPECT_EQ(db->getLastInOutConnectTime(), 0);
  db->InsertControlAction("9", "u", "c", "d", "o", "ip", "lan", "IT", "4.8", "20260102030405", "CONNECT");
  const QDateTime t = dbuser_detail::fromDateTime(db->getLastInOutConnectTime());
  EXPECT_EQ(t, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
  for (int i = 0; i < 3; ++i) insertHost(*db, QStringLiteral("30000000%1").arg(i), daysAgo(1));
  for (int i = 0; i < 4; ++i)
    db->InsertControlAction("9", "", "", "", "", "", "", "", "", daysAgo(1), "CONNECT");
  db->InsertControlAction("9", "", "", "", "", "", "", "", "", daysAgo(200), "CONNECT");  // too old
  EXPECT_EQ(db->CheckMostUsageTypeControlOrHost(), QStringLiteral("H"));               // 3 < 4 recent
  // Padding to eight digits continues the ids from above, 300000003 to 300000060, so no host is
  // updated twice. These 58 hosts and the 3 before make 61 rows.
  for (int i = 3; i < 61; ++i) insertHost(*db, QStringLiteral("3%1").arg(i, 8, 10, QLatin1Char('0')), daysAgo(1));
  for (int i = 0; i < 70; ++i)
    db->InsertControlAction("9", "", "", "", "", "", "", "", "", daysAgo(1), "CONNECT");
  // Incoming sessions still outnumber the history, with at least 74 recent ones against 61, yet
  // the answer is C: enough history rows decide before the two counts are compared.
  EXPECT_EQ(db->CheckMostUsageTypeControlOrHost(), QStringLiteral("C"));  // 61 history rows
  EXPECT_GT(db->getLastInOutConnectTime(), dbuser_detail::toDateTime(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))) - 1);
}

TEST(History, AliasNamesExactlyOneId) {
  DbRoot r;
  auto db = r.open();
  EXPECT_TRUE(db->InsertAlias(QStringLiteral("111111111"), QStringLiteral("Office")));
  // A name belongs to one id, so giving it to the second host takes it from the first.
  EXPECT_TRUE(db->InsertAlias(QStringLiteral("222222222"), QStringLiteral("Office")));
  EXPECT_EQ(db->GetIdFromAlias(QStringLiteral("Office")), QStringLiteral("222222222"));
  EXPECT_EQ(db->GetAliasFromId(QStringLiteral("111111111")), QString());
  EXPECT_TRUE(db->InsertAlias(QStringLiteral("222222222"), QStringLiteral("Home")));
  // An id has one name as well: renaming the host frees the old name.
  EXPECT_EQ(db->GetIdFromAlias(QStringLiteral("Office")), QString());
  EXPECT_EQ(db->GetAliasFromId(QStringLiteral("222222222")), QStringLiteral("Home"));
  // Query errors reach the caller.
  dbtest::execRaw(r.file(), kKey, "DROP TABLE PCAlias");
  // The table was dropped over another connection while db stayed open, so the statement itself
  // fails, which is different from finding no row.
  EXPECT_THROW(db->GetIdFromAlias(QStringLiteral("Home")), EDBError);
}

TEST(History, PerHostSettings) {
  DbRoot r;
  auto db = r.open();
  EXPECT_EQ(db->GetHostConfigValueS(QStringLiteral("123"), QStringLiteral("BrowserLastDirectiory")), QString());
  db->SetHostConfigValue(QStringLiteral("123"), QStringLiteral("BrowserLastDirectiory"), QStringLiteral("/home/a"));
  db->SetHostConfigValue(QStringLiteral("123"), QStringLiteral("BrowserLastDirectiory"), QStringLiteral("/home/b"));
  db->SetHostConfigValue(QStringLiteral("456"), QStringLiteral("BrowserLastDirectiory"), QStringLiteral("/x"));
  EXPECT_EQ(db->GetHostConfigValueS(QStringLiteral("123"), QStringLiteral("BrowserLastDirectiory")), QStringLiteral("/home/b"));
  // Host and key together identify a row: the second value for 123 replaced the first, and 456 has
  // its own.
  EXPECT_EQ(rawOne(r, "SELECT count(*) FROM HostsConfigs"), QStringLiteral("2"));
}

class CleanUpThread : public ::testing::Test {
 protected:
  // The globals outlive a test. Left set, they would let the next thread begin at once, on a
  // folder that belonged to an earlier test.
  void TearDown() override {
    GV_UserInfoSet = false;
    GV_UserDBPath.set(QString());
  }
  // Waits for the thread to end.
  static bool ends(TTHClearOldSqlLiteDbData* t, int ms) { return t->wait(ms); }
};

TEST_F(CleanUpThread, RemovesOldHistoryAndExpiredInvitationsOnceUserIsKnown) {
  DbRoot r;
  {
    auto db = r.open();
    insertHost(*db, "100000181", daysAgo(181));
    insertHost(*db, "100000001", daysAgo(1));
    db->InsertInviteToSession("old", "c", "n", "500", dbuser_detail::toDateTime(QDateTime::currentDateTime().addDays(-1)), "1", "0", "1", "1");
    db->InsertInviteToSession("new", "c", "n", "600", dbuser_detail::toDateTime(QDateTime::currentDateTime().addDays(1)), "1", "0", "1", "1");
  }
  GV_UserDBPath.set(r.folder());
  // With true the thread is created but not started, which leaves time to shorten its wait before
  // start; with false it is already running.
  auto t = TTHClearOldSqlLiteDbData::Create(true);
  t->WaitMs = 100;
  t->start();
  // User not known yet: attempts come and go and nothing happens.
  QElapsedTimer waited;
  waited.start();
  while (t->Attempts() < 2 && waited.elapsed() < 20000) QThread::msleep(10);
  // Two attempts show that the thread looked, found no user and went back to waiting, so the
  // unchanged rows below are not merely the result of looking too early.
  ASSERT_GE(t->Attempts(), 2);
  EXPECT_EQ(rawOne(r, "SELECT count(*) FROM History"), QStringLiteral("2"));
  GV_UserInfoSet = true;
  ASSERT_TRUE(ends(t.get(), 10000));
  t->Stop();  // the ended thread is still there to be asked
  EXPECT_EQ(rawOne(r, "SELECT Host_id FROM History"), QStringLiteral("100000001"));
  EXPECT_EQ(rawOne(r, "SELECT group_concat(id) FROM InviteToSession"), QStringLiteral("new"));
}

TEST_F(CleanUpThread, StopEndsTheWaitWithoutTouchingTheDatabase) {
  DbRoot r;
  GV_UserDBPath.set(r.folder());
  // Path and user are both set, so nothing but the stop keeps the thread from its work. The test
  // has not opened the database itself, and a file found at the end could only come from the
  // thread.
  GV_UserInfoSet = true;
  auto t = TTHClearOldSqlLiteDbData::Create(false);
  QElapsedTimer timer;
  timer.start();
  t->Stop();
  ASSERT_TRUE(ends(t.get(), 20000));
  EXPECT_FALSE(QFile::exists(r.file()));
}

TEST_F(CleanUpThread, ReleasingTheOwnerStopsAndJoinsTheThread) {
  DbRoot r;
  GV_UserDBPath.set(r.folder());
  GV_UserInfoSet = true;
  for (bool started : {true, false}) {
    auto t = TTHClearOldSqlLiteDbData::Create(!started);
    // QPointer becomes null when the object is destroyed, so it shows that reset deleted the
    // thread object before returning and did not leave that for later.
    QPointer<TTHClearOldSqlLiteDbData> watch(t.get());
    EXPECT_EQ(t->isRunning(), started);
    t.reset();  // inside its five-minute wait, or never started: returns at once
    EXPECT_TRUE(watch.isNull());
  }
  EXPECT_FALSE(QFile::exists(r.file()));
}

}  // namespace
