// Connection codes and invitation codes. The fixed codes below were made by a separate
// implementation of the layout (Python: the same scramble table, AES-128-CBC with the key
// derived from the invitation key), so both ends are checked to agree byte for byte.
// The test runs with TZ=Europe/Rome: expiries are UTC, the clock gives local time.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QSettings>
#include <QTimeZone>

#include <memory>

#include "../foundation/LogFiles.h"
#include "MachineRoot.h"
#include "TempRoot.h"
#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_TxtFileLog.h"

namespace {

// Expires 2030-01-01 12:00:00 UTC, ID 123456789, password "k3yPass!10" (a 66-character code).
const QString kConnectionCode = QStringLiteral("6CAC348391E51FB76FAE378391E41EB46DA8328596EC16ED6DE557D2D2A70EB76E");
// Expires 2030-01-01 12:00:00 UTC, ID 987654321, SHA-256 of "abc1234".
const QString kInvitationCode = QStringLiteral(
    "1UhzeJHXAgXatwZteW01JGLdIInDK5Q6O03WKMzaV//AY29Ss9Y1wNDyp6CrrmBLb1egH2unaCF6DmQqnIm3rglY/SUgLwZVdaA+U6XLMiYYUuXuslGW"
    "zJUEHgsU15fkkZBNcYrcCaXX8Jl9mB37laZcJDI4GCtLClTkFvnGInIw9MWRUwzJKdUB8uEPJJMWAhNGgoziGZ5V1VvI5/TpFveLbVakreSKTqeyjwt"
    "PY1E=");
const QDateTime kExpiry(QDate(2030, 1, 1), QTime(12, 0, 0), Qt::UTC);

// Codes as the main window lays them out.
QString plainCode(const QDateTime& expiryUtc, const QString& id, const QString& tail) {
  return expiryUtc.toString(QStringLiteral("yyyyMMddHHmmss")) + id + tail;
}
QString connectionCode(const QDateTime& expiryUtc, const QString& id, const QString& password) {
  return ScrambleToHex(plainCode(expiryUtc, id, password));
}
QString invitationCode(const QDateTime& expiryUtc, const QString& id, const QString& password) {
  return EncryptWithPassword(plainCode(expiryUtc, id, SHA256Hex(password)), kInvitationCodePassword);
}

class Codes : public ::testing::Test {
 protected:
  corvane::test::TempRoot root;
  QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(10, 0, 0), Qt::UTC).toLocalTime();
  std::function<QDateTime()> saved;
  void SetUp() override {
    saved = GF_Clock();
    GF_Clock() = [this] { return now; };
  }
  void TearDown() override { GF_Clock() = saved; }
};

TEST_F(Codes, IndependentlyMadeCodesAreRead) {
  EXPECT_TRUE(GF_IsValidConnectionCode(kConnectionCode));
  EXPECT_EQ(CheckConnectionCODE(kConnectionCode), QStringLiteral("123456789"));
  EXPECT_TRUE(GF_isValidInviteConnString(kInvitationCode));
  TDateTime expiry = 0;
  EXPECT_EQ(CheckConnectionCODE(kInvitationCode, expiry), QStringLiteral("987654321"));
  // 12:00 UTC is 13:00 in Rome in January.
  EXPECT_EQ(DTF_ToQDateTime(expiry), QDateTime(QDate(2030, 1, 1), QTime(13, 0, 0)));
  // The program's own layout gives the same bytes.
  EXPECT_EQ(connectionCode(kExpiry, QStringLiteral("123456789"), QStringLiteral("k3yPass!10")), kConnectionCode);
  EXPECT_EQ(DecryptWithPassword(kInvitationCode, kInvitationCodePassword),
            plainCode(kExpiry, QStringLiteral("987654321"), SHA256Hex(QStringLiteral("abc1234"))));
}

TEST_F(Codes, RoundTripForPasswordsOfEveryLength) {
  const QDateTime expiry = now.toUTC().addSecs(7200);
  for (const QString& password : {QStringLiteral("a1b2c3d"), QStringLiteral("0123456789"), QStringLiteral("x"),
                                  QStringLiteral("a much longer custom password")}) {
    const QString code = connectionCode(expiry, QStringLiteral("555111222"), password);
    EXPECT_EQ(CheckConnectionCODE(code), QStringLiteral("555111222")) << password.toStdString();
    // The field check takes only codes of a 10-character password.
    EXPECT_EQ(GF_IsValidConnectionCode(code), password.size() == 10) << password.toStdString();
    TDateTime when = 0;
    EXPECT_EQ(CheckConnectionCODE(invitationCode(expiry, QStringLiteral("555111222"), password), when),
              QStringLiteral("555111222"));
    EXPECT_EQ(DTF_ToQDateTime(when), expiry.toLocalTime());
  }
}

TEST_F(Codes, ValidStrictlyBeforeTheExpiryInstant) {
  struct Case {
    qint64 msFromExpiry;  // the clock relative to the expiry
    bool valid;
  };
  const QDateTime expiry(QDate(2026, 3, 29), QTime(1, 30, 0), Qt::UTC);  // 03:30 Rome, just after the DST change
  const QString conn = connectionCode(expiry, QStringLiteral("123123123"), QStringLiteral("0123456789"));
  const QString inv = invitationCode(expiry, QStringLiteral("123123123"), QStringLiteral("pw"));
  for (const Case& c : {Case{-3600000, true}, Case{-1000, true}, Case{-1, true}, Case{0, false}, Case{1, false},
                        Case{1000, false}}) {
    now = expiry.addMSecs(c.msFromExpiry).toLocalTime();
    EXPECT_EQ(GF_IsValidConnectionCode(conn), c.valid) << c.msFromExpiry;
    EXPECT_EQ(!CheckConnectionCODE(conn).isEmpty(), c.valid) << c.msFromExpiry;
    EXPECT_EQ(GF_isValidInviteConnString(inv), c.valid) << c.msFromExpiry;
    TDateTime when = 0;
    EXPECT_EQ(!CheckConnectionCODE(inv, when).isEmpty(), c.valid) << c.msFromExpiry;
    // The expiry is filled in also when the code has expired.
    EXPECT_EQ(DTF_ToQDateTime(when), expiry.toLocalTime()) << c.msFromExpiry;
  }
}

TEST_F(Codes, TamperedAndMalformedCodesAreRefused) {
  const QDateTime expiry = now.toUTC().addDays(1);
  const QString conn = connectionCode(expiry, QStringLiteral("123456789"), QStringLiteral("0123456789"));
  // The code with plain characters from index i replaced.
  auto withPlain = [&](int i, const QString& text) {
    return ScrambleToHex(UnscrambleFromHex(conn).replace(i, text.size(), text));
  };
  const QString inv = invitationCode(expiry, QStringLiteral("123456789"), QStringLiteral("pw"));
  QString invTampered = inv;
  invTampered[0] = inv[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
  struct Case {
    const char* what;
    QString code;
    bool fieldCheck;  // the field check only tells a code from an ID: it does not read the ID
  };
  const Case connCases[] = {
      {"letter in the ID", withPlain(20, QStringLiteral("x")), true},
      {"month 13", withPlain(4, QStringLiteral("13")), false},
      {"expiry moved back a year", withPlain(0, QString::number(expiry.date().year() - 1)), false},
      {"non-hexadecimal pair", QString(conn).replace(0, 2, QStringLiteral("ZZ")), false},
      {"cut short", conn.left(30), false},
      {"empty", QString(), false},
  };
  for (const Case& c : connCases) {
    EXPECT_EQ(CheckConnectionCODE(c.code), QString()) << c.what;
    EXPECT_EQ(GF_IsValidConnectionCode(c.code), c.fieldCheck) << c.what;
  }
  TDateTime when = 0;
  for (const QString& code : {invTampered, inv.left(inv.size() - 8), QStringLiteral("not base64 at all"), QString()}) {
    EXPECT_EQ(CheckConnectionCODE(code, when), QString()) << code.toStdString();
    EXPECT_FALSE(GF_isValidInviteConnString(code)) << code.toStdString();
  }
  // A connection code is no invitation code and the other way round.
  EXPECT_EQ(CheckConnectionCODE(conn, when), QString());
  EXPECT_EQ(CheckConnectionCODE(inv), QString());
}

TEST_F(Codes, InvitationKeyComesFromTheKeysFile) {
  QDir().mkpath(corvane::platform::programDataDir());
  {
    QSettings keys(corvane::platform::programDataDir() + QStringLiteral("/corvane_keys.ini"), QSettings::IniFormat);
    keys.setValue(QStringLiteral("Keys/InvitationKey"), QStringLiteral("our own key"));
  }
  EXPECT_FALSE(GF_isValidInviteConnString(kInvitationCode));
  const QString ours = EncryptWithPassword(
      plainCode(kExpiry, QStringLiteral("111222333"), SHA256Hex(QStringLiteral("pw"))), QStringLiteral("our own key"));
  TDateTime when = 0;
  EXPECT_EQ(CheckConnectionCODE(ours, when), QStringLiteral("111222333"));
}

TEST_F(Codes, LogLinesOfTheCheck) {
  const QString logBase = root.path() + QStringLiteral("/codes");
  auto log = std::make_shared<TTxtFileLog>(logBase, QStringLiteral(".log"), false);
  GV_MainLog.set(log);
  GV_DebugMode = true;
  CheckConnectionCODE(QString());
  CheckConnectionCODE(QStringLiteral("ZZZZ"));  // fails in the unscrambling: its origin is logged
  now = kExpiry.addSecs(60).toLocalTime();
  CheckConnectionCODE(kConnectionCode);
  GF_WriteLog(QStringLiteral("[Test] end"), true);
  const QString file = logBase + QStringLiteral(".log");
  ASSERT_TRUE(corvane::test::waitForContent(file, "[Test] end"));
  const QByteArray content = corvane::test::readAll(file);
  GV_DebugMode = false;
  GV_MainLog.set(nullptr);
  EXPECT_TRUE(content.contains("[CheckConnectionCODE] invalid id \r\n") || content.contains("[CheckConnectionCODE] invalid id \n"))
      << content.toStdString();
  EXPECT_TRUE(content.contains("[CheckConnectionCODE] String validity expired 01/01/2030 13:00")) << content.toStdString();
  EXPECT_TRUE(content.contains("[CheckConnectionCODE] EX ")) << content.toStdString();
  EXPECT_EQ(content.count("[CheckConnectionCODE]"), 3);
  // The code's password never reaches the log.
  EXPECT_FALSE(content.contains("k3yPass"));
}

}  // namespace
