// UN_GlobalFunctions: connection codes and invitation codes.
#include <QDateTime>

#include <exception>

#include "UN_DateTimeFunctions.h"
#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"

namespace {

// Decides whether a connection or invitation code is still usable and pulls the inviting
// computer's ID out of it. The code is first turned back into plain text, then expiryOf reads the
// date and notExpired compares it with GF_Clock in UTC. Both CheckConnectionCODE overloads end in
// checkPlain, which tests the expiry before the ID.
constexpr int kConnectionCodeLength = 66;

// The expiry of a plain code text as a UTC instant; invalid when positions 1-14 are no date.
QDateTime expiryOf(const QString& plain) {
  const QString text = plain.left(14);
  // left() hands back less than 14 characters for a short or empty text, so this stops it before
  // the date is parsed.
  if (text.size() != 14) return QDateTime();
  // Built directly in UTC: a wall time that does not exist locally (a daylight-saving gap)
  // is still a valid instant.
  const QDate date = QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd"));
  const QTime time = QTime::fromString(text.mid(8, 6), QStringLiteral("HHmmss"));
  if (!date.isValid() || !time.isValid()) return QDateTime();
  // "20250131235900" becomes 31 January 2025, 23:59:00 UTC.
  return QDateTime(date, time, Qt::UTC);
}

// Valid while now lies strictly before the expiry (an unreadable date counts as expired).
bool notExpired(const QDateTime& expiryUtc) {
  return expiryUtc.isValid() && GF_Clock()().toUTC() < expiryUtc;
}

QString checkPlain(const QString& plain, const QDateTime& expiryUtc) {
  if (!notExpired(expiryUtc)) {
    // Local time is for the log line alone; an unreadable date is logged as the date for 0.
    const QDateTime local = expiryUtc.isValid() ? expiryUtc.toLocalTime() : DTF_ToQDateTime(0);
    GF_WriteLog(QStringLiteral("[CheckConnectionCODE] String validity expired ") +
                local.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
    return QString();
  }
  // Position 15 counted from 1 is offset 14. At most 9 characters come back, so a blank among them
  // leaves too few digits and GF_IsValidID refuses the text.
  const QString id = plain.mid(14, 9);
  if (GF_IsValidID(id)) return id;
  GF_WriteLog(QStringLiteral("[CheckConnectionCODE] invalid id ") + id);
  return QString();
}

}  // namespace

std::function<QDateTime()>& GF_Clock() {
  static std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
  return clock;
}

bool GF_IsValidConnectionCode(const QString& Code) {
  try {
    // 14 expiry + 9 ID + 10 password characters are 33, at two hexadecimal digits each 66.
    if (!GF_IsHexText(Code) || Code.size() != kConnectionCodeLength) return false;
    return notExpired(expiryOf(UnscrambleFromHex(Code)));
  } catch (...) {
    GF_WriteLog(QStringLiteral("[GF_IsValidConnectionCode] EX unknown exception"), true);
    return false;
  }
}

bool GF_isValidInviteConnString(const QString& Code) {
  try {
    return notExpired(expiryOf(DecryptWithPassword(Code, GF_InvitationKey())));
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[UN_GlobalFunctions.GF_isValidInviteConnString] error ") + QString::fromUtf8(e.what()),
                true);
    return false;
  }
}

QString CheckConnectionCODE(const QString& Code) {
  try {
    if (Code.isEmpty()) {
      GF_WriteLog(QStringLiteral("[CheckConnectionCODE] invalid id "));
      return QString();
    }
    const QString plain = UnscrambleFromHex(Code);
    return checkPlain(plain, expiryOf(plain));
  } catch (...) {
    GF_WriteLog(QStringLiteral("[CheckConnectionCODE] EX unknown exception"), true);
    return QString();
  }
}

QString CheckConnectionCODE(const QString& Code, TDateTime& Expiry) {
  try {
    if (Code.isEmpty()) {
      GF_WriteLog(QStringLiteral("[CheckConnectionCODE] invalid id "));
      return QString();
    }
    const QString plain = DecryptWithPassword(Code, GF_InvitationKey());
    const QDateTime expiryUtc = expiryOf(plain);
    // Set before checkPlain so that an expired code still reports its date; 0 means unreadable.
    // For an empty code or a failed decryption Expiry keeps the caller's value.
    Expiry = expiryUtc.isValid() ? DTF_FromQDateTime(expiryUtc.toLocalTime()) : 0;
    return checkPlain(plain, expiryUtc);
  } catch (...) {
    GF_WriteLog(QStringLiteral("[CheckConnectionCODE] EX unknown exception"), true);
    return QString();
  }
}
