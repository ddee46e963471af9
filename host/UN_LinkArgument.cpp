/*
 * Makes and reads link arguments: one encrypted text that holds an end of validity, a computer ID
 * and a password, wrapped in Base64 behind the scheme. Building and decoding must agree on the key
 * and on fixed character positions, since the text has no separators. At start-up the first link
 * on the command line is decoded, and only a valid one fills the pending connection variables, so
 * GV_CommandLineArgs must be set before that.
 */
#include "UN_LinkArgument.h"

#include <QTimeZone>
#include <exception>

#include "UN_EncryptionHashingNetComp.h"
#include "UN_GlobalFunctions.h"
#include "UN_GlobalVars.h"
#include "UN_Guard.h"
#include "UN_HostVars.h"
#include "UN_Ini.h"

namespace {
const QString kScheme = QStringLiteral("corvaneremote://");
const QString kDefaultLinkKey = QStringLiteral("Lk7#vQ2!mZ9@rT4$w");  // 17 characters
const QString kTag = QStringLiteral("[GF_CheckCMDFromConsole]");

// The text after "//"; a slash that a browser appends at the end is not part of it.
QString payloadOf(const QString& argument) {
  const qsizetype at = argument.indexOf(QStringLiteral("//"));
  if (at < 0) return {};
  QString payload = argument.mid(at + 2);
  while (payload.endsWith(QLatin1Char('/'))) payload.chop(1);
  return payload;
}
}  // namespace

QString GF_LinkKey() {
  // The path is joined without a separator, so GV_ProgramDataPath has to end with one.
  const QString file = GV_ProgramDataPath + QStringLiteral("corvane_keys.ini");
  const QString key = IniReadString(file, QStringLiteral("Keys"), QStringLiteral("LinkKey"), QString(), false);
  return key.isEmpty() ? kDefaultLinkKey : key;
}

bool GF_IsLinkArgument(const QString& Argument) { return Argument.contains(kScheme); }

QString GF_MakeLinkArgument(const QDateTime& ValidityEndUtc, const QString& Id, const QString& Password) {
  // Positions 0 to 13 hold the time, 14 to 22 the ID, and the password starts at 23; an ID that is
  // not 9 characters long would shift the password.
  const QString plain = ValidityEndUtc.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + Id + Password;
  const QString cipher = EncryptWithPassword(plain, GF_LinkKey());
  return kScheme + QString::fromLatin1(cipher.toUtf8().toBase64());
}

TLinkContent GF_DecodeLinkArgument(const QString& Argument) {
  TLinkContent out;
  const QByteArray decoded = QByteArray::fromBase64(payloadOf(Argument).toLatin1());
  const QString plain = DecryptWithPassword(QString::fromUtf8(decoded), GF_LinkKey());
  if (plain.isEmpty()) return out;
  QDateTime validity = QDateTime::fromString(plain.left(14), QStringLiteral("yyyyMMddHHmmss"));
  // An unreadable time becomes the start of 1970, so the link counts as expired.
  if (!validity.isValid()) validity = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
  // Declares the parsed digits to be UTC without shifting them; the conversion to local time comes
  // after.
  validity.setTimeZone(QTimeZone::utc());
  out.ValidityEnd = validity.toLocalTime();
  out.Id = plain.mid(14, 9);
  out.Password = plain.mid(23).trimmed();
  // The end itself is already too late, and an expired link with a bad ID reports Expired.
  if (GF_Clock()() >= out.ValidityEnd)
    out.Status = TLinkStatus::Expired;
  else if (!GF_IsValidID(out.Id))
    out.Status = TLinkStatus::InvalidId;
  else
    out.Status = TLinkStatus::Valid;
  return out;
}

void GF_CheckCMDFromConsole() {
  GF_WriteLog(kTag + QLatin1Char(' '));
  for (const QString& argument : GV_CommandLineArgs) {
    if (!GF_IsLinkArgument(argument)) continue;
    UN_Attempt(
        [&] {
          const TLinkContent link = GF_DecodeLinkArgument(argument);
          switch (link.Status) {
            case TLinkStatus::Valid:
              GV_AutoConnectID.set(link.Id);
              GV_AutoConnectPassword.set(link.Password);
              GV_AutoConnectPassword2.set(link.Password);
              GF_WriteLog(kTag + QStringLiteral(" pending connection to ") + link.Id, true);
              break;
            case TLinkStatus::Expired:
            case TLinkStatus::Undecodable:
              GF_WriteLog(kTag + QStringLiteral(" inside if WF_IsUACEnabled String validity expired ") +
                              link.ValidityEnd.toString(QStringLiteral("dd/MM/yyyy hh:mm")),
                          true);
              break;
            case TLinkStatus::InvalidId:
              GF_WriteLog(kTag + QStringLiteral(" inside if WF_IsUACEnabled invalid id ") + link.Id, true);
              break;
          }
        },
        [&](const std::exception& e) {
          GF_WriteLog(kTag + QStringLiteral(" inside if WF_IsUACEnabled error: ") + QString::fromUtf8(e.what()), true);
        });
    // Only the first link counts, even when it is expired or cannot be decoded.
    break;
  }
}
