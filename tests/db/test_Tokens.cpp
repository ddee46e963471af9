// Tokens, invitations, promotion counters and the restricted ID/IP list.
#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "UN_DBUserInternal.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalVars.h"

using dbtest::DbRoot;

namespace {

// Key for the raw queries, which look into the database file without going through the TDBUser
// methods under test.
const QByteArray kKey = dbtest::defaultKey();

// Turns an offset from now into the date type the invitation methods take. Fractions work and
// negative values lie in the past: -1 becomes -86400 seconds, an invitation that expired
// yesterday.
TDateTime inDays(double d) { return dbuser_detail::toDateTime(QDateTime::currentDateTime().addSecs(qint64(d * 86400))); }

// A token is identified by user name, ignoring case, together with scope. The second insert for
// scope S therefore replaces the first although the spelling differs, while scope A keeps a row of
// its own.
TEST(Tokens, OneRowPerUserAndScopeIgnoringCase) {
  DbRoot r;
  auto db = r.open();
  db->InsertToken(QStringLiteral("Mario"), QStringLiteral("tok-1"), 3600, QStringLiteral("S"));
  db->InsertToken(QStringLiteral("mario"), QStringLiteral("tok-2"), 3600, QStringLiteral("S"));
  db->InsertToken(QStringLiteral("mario"), QStringLiteral("api"), 3600, QStringLiteral("A"));
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT count(*) FROM Tokens WHERE Scope='S'"), QStringLiteral("1"));
  EXPECT_EQ(db->GetToken(QStringLiteral("MARIO"), QStringLiteral("S")), QStringLiteral("tok-2"));
  EXPECT_EQ(db->GetToken(QStringLiteral("mario"), QStringLiteral("A")), QStringLiteral("api"));
  EXPECT_EQ(db->GetToken(QStringLiteral("luigi"), QStringLiteral("S")), QString());
  // Stored encrypted with the machine key, user name as given.
  const QString stored = dbtest::queryRaw(r.file(), kKey, "SELECT Token FROM Tokens WHERE Scope='S'");
  EXPECT_NE(stored, QStringLiteral("tok-2"));
  EXPECT_EQ(DecryptWithMachineKey(stored), QStringLiteral("tok-2"));
  // The replacement also takes over the spelling of the latest insert: "Mario" was written first,
  // "mario" is what remains.
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT Username FROM Tokens WHERE Scope='S'"), QStringLiteral("mario"));
  // A name with letters beyond A-Z finds itself again and is replaced, not duplicated.
  db->InsertToken(QString::fromUtf8("Ärger"), QStringLiteral("t1"), 0, QStringLiteral("S"));
  db->InsertToken(QString::fromUtf8("Ärger"), QStringLiteral("t2"), 0, QStringLiteral("S"));
  EXPECT_EQ(db->GetToken(QString::fromUtf8("ÄRGER"), QStringLiteral("S")), QStringLiteral("t2"));
  // Three rows remain: mario with S, mario with A, and Ärger with S. A duplicate for Ärger would
  // make it four.
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT count(*) FROM Tokens WHERE Token != ''"), QStringLiteral("3"));
}

TEST(Tokens, RestApiTokenWithValidityAndStart) {
  DbRoot r;
  auto db = r.open();
  // An unknown user gives a record with empty token and zeros, not an error, so callers have to
  // test sToken.
  CT_TTokenRestApiInfo none = db->GetTokenRestApi(QStringLiteral("op"), QStringLiteral("A"));
  EXPECT_EQ(none.sToken, QString());
  EXPECT_EQ(none.iToken_expires, 0);
  EXPECT_EQ(none.dToken_start, 0);
  const QDateTime fixed(QDate(2026, 3, 4), QTime(5, 6, 7));
  // The start time is taken from this static clock, so fixing it makes the stored start
  // predictable. It is restored straight after the insert because every TDBUser in the process
  // shares it.
  TDBUser::Clock = [fixed] { return fixed; };
  db->InsertTokenRestApi(QStringLiteral("Op"), QStringLiteral("bearer-xyz"), 7200, QStringLiteral("A"));
  TDBUser::Clock = [] { return QDateTime::currentDateTime(); };
  const CT_TTokenRestApiInfo info = db->GetTokenRestApi(QStringLiteral("OP"), QStringLiteral("A"));
  EXPECT_EQ(info.sToken, QStringLiteral("bearer-xyz"));
  // The validity comes back as the duration passed in, not as a point in time; the end has to be
  // worked out from dToken_start.
  EXPECT_EQ(info.iToken_expires, 7200);
  EXPECT_EQ(dbuser_detail::fromDateTime(info.dToken_start), fixed);
  // A token that does not decrypt reads as empty, with no expiry. (15 bytes: never a whole
  // cipher block, so the decryption fails with any key, unlike random blocks whose padding
  // can look valid by chance.)
  dbtest::execRaw(r.file(), kKey, "UPDATE Tokens SET Token='AAAAAAAAAAAAAAAAAAAA'");
  const CT_TTokenRestApiInfo bad = db->GetTokenRestApi(QStringLiteral("op"), QStringLiteral("A"));
  EXPECT_EQ(bad.sToken, QString());
  // The row still holds 7200 after the raw update, so the 0 shows that the expiry is withheld when
  // the token cannot be decrypted.
  EXPECT_EQ(bad.iToken_expires, 0);
}

// Follows three invitations from two inviters. id-1 is marked viewed and then replaced by id-2, as
// both come from 111; id-3 comes from 222 and is already expired. The table thus holds two rows,
// of which the inbox lists one.
TEST(Invitations, ReplaceListCountViewAndExpire) {
  DbRoot r;
  auto db = r.open();
  ASSERT_TRUE(db->InsertInviteToSession("id-1", "code-1", "note", "111", inDays(1), "1", "0", "1", "1"));
  ASSERT_TRUE(db->UpdateInviteAsViewed(QStringLiteral("id-1")));
  EXPECT_EQ(db->CountNotViewedInvite(), 0);
  // A second invitation from the same inviter replaces the first and is unviewed again.
  ASSERT_TRUE(db->InsertInviteToSession("id-2", "code-2", "note2", "111", inDays(2), "0", "1", "0", "0"));
  ASSERT_TRUE(db->InsertInviteToSession("id-3", "code-3", "", "222", inDays(-1), "1", "0", "1", "1"));  // expired
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT count(*) FROM InviteToSession"), QStringLiteral("2"));
  const QList<CT_PInboxInvite> list = db->GetAllInboxInvite();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0]->id, QStringLiteral("id-2"));
  EXPECT_EQ(list[0]->code, QStringLiteral("code-2"));
  EXPECT_EQ(list[0]->viewed, 0);
  // Joining the flags checks their values and positions in one comparison. "0100" differs from the
  // column defaults "1011", so it can only come from the values given to the insert.
  EXPECT_EQ(list[0]->allowFileSharing + list[0]->allowOnlyVieving + list[0]->shareClipboard + list[0]->needApprovation,
            QStringLiteral("0100"));
  EXPECT_NEAR(list[0]->arrivalDate, inDays(0), 0.001);
  // Both stored invitations are unviewed, yet the count is 1: expired ones are left out even
  // before DeleteExpiredInvite removes them.
  EXPECT_EQ(db->CountNotViewedInvite(), 1);
  EXPECT_TRUE(db->DeleteExpiredInvite());
  // group_concat joins all remaining ids, so a leftover id-3 would show up in the text.
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT group_concat(id) FROM InviteToSession"), QStringLiteral("id-2"));
  EXPECT_TRUE(db->DeleteInviteById(QStringLiteral("id-2")));
  // Deleting id-2 emptied the table, so a fresh row is needed for DeleteAllInvite to have
  // something to remove.
  ASSERT_TRUE(db->InsertInviteToSession("id-4", "c", "", "333", inDays(1), "1", "0", "1", "1"));
  EXPECT_TRUE(db->DeleteAllInvite());
  EXPECT_EQ(db->CountNotViewedInvite(), 0);
}

TEST(Invitations, OldTableGainsPermissionColumnsWithDefaults) {
  DbRoot r;
  // The table must exist before r.open(), so that opening meets one without the four permission
  // columns and has to add them. The expiry lies in the year 2999, which keeps the row from being
  // filtered out as expired.
  ASSERT_EQ(dbtest::execRaw(r.file(), kKey,
                            "CREATE TABLE InviteToSession (id uniqueidentifier PRIMARY KEY, code NVARCHAR(1000), "
                            "note NVARCHAR(250), remoteIdFrom VARCHAR(15), dtScad VARCHAR(14), arrivalDate VARCHAR(14), "
                            "viewed INTEGER); INSERT INTO InviteToSession VALUES('x','c','n','1','29991231000000','0',0);"),
            0);
  auto db = r.open();
  ASSERT_EQ(r.lastError(), QString());
  const QList<CT_PInboxInvite> list = db->GetAllInboxInvite();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0]->arrivalDate, 0);  // "0" reads as no date
  EXPECT_EQ(list[0]->allowFileSharing + list[0]->allowOnlyVieving + list[0]->shareClipboard + list[0]->needApprovation,
            QStringLiteral("1011"));
}

// The first call for an id creates its row with a count of 1 and later calls add one each: three
// calls for promo-1 give 3, one for promo-2 gives 1.
TEST(MarketingMessages, CountsEachShowing) {
  DbRoot r;
  auto db = r.open();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(db->UpdateMarketingMessage(QStringLiteral("promo-1")));
  EXPECT_TRUE(db->UpdateMarketingMessage(QStringLiteral("promo-2")));
  const auto all = db->GetAllMarketingMessage();
  ASSERT_EQ(all.size(), 2);
  for (const auto& m : all) {
    // The expected count is chosen by id, so the order in which the messages are returned does not
    // matter.
    EXPECT_EQ(m->NumberTimesDisplayed, m->id == QLatin1String("promo-1") ? 3 : 1) << m->id.toStdString();
    EXPECT_NEAR(m->LastTimeShown, inDays(0), 0.001);
  }
}

// LoadRestrictedIDIP gives two separate answers: the return value tells whether the restriction is
// switched on, the list holds the allowed entries. Callers need both, since a filled list does not
// mean that it applies.
TEST(RestrictedList, SwitchAndEntries) {
  DbRoot r;
  auto db = r.open();
  // Set before the inserts because each entry is stored together with this ID, as the query on
  // idremote confirms.
  GV_IDRemote.set(QStringLiteral("123456789"));
  // The old content shows that the list is emptied on loading and not appended to, even when there
  // is nothing to load.
  QStringList list{QStringLiteral("stale")};
  EXPECT_FALSE(db->LoadRestrictedIDIP(list));
  EXPECT_TRUE(list.isEmpty());
  const QStringList entries{QStringLiteral("987654321"), QStringLiteral("192.168.1.20"), QStringLiteral("fe80::1"),
                            QStringLiteral("10.0.0.0'; DROP TABLE connection_restrictions; --")};
  EXPECT_TRUE(db->ResetRestrictedIDIP());
  for (const QString& e : entries) EXPECT_TRUE(db->InsertRestrictedIDIP(e, 1));
  EXPECT_TRUE(db->InsertRestrictedIDIP(QStringLiteral("111111111"), 0));  // not allowed: not listed
  // Switch off: False, but the entries are still listed.
  EXPECT_FALSE(db->LoadRestrictedIDIP(list));
  // Entries come back unchanged and in the order of insertion, including the one containing SQL
  // text.
  EXPECT_EQ(list, entries);
  db->SetConfigValue(QStringLiteral("ConnectionRestricted"), QStringLiteral("1"), 1);
  EXPECT_TRUE(db->LoadRestrictedIDIP(list));
  EXPECT_EQ(list, entries);
  EXPECT_EQ(dbtest::queryRaw(r.file(), kKey, "SELECT DISTINCT idremote FROM connection_restrictions"),
            QStringLiteral("123456789"));
  // Saving anew replaces the list.
  EXPECT_TRUE(db->ResetRestrictedIDIP());
  EXPECT_TRUE(db->InsertRestrictedIDIP(QStringLiteral("192.168.1.21"), 1));
  // Still true after the reset: the switch is a Configs value, which ResetRestrictedIDIP leaves
  // alone.
  EXPECT_TRUE(db->LoadRestrictedIDIP(list));
  EXPECT_EQ(list, QStringList{QStringLiteral("192.168.1.21")});
  GV_IDRemote.set(QString());
}

}  // namespace
