/*
 * Keeps one encrypted password digest per host ID, with its expiry as a UTC text stamp.
 * Remembering a host again replaces its entry and restarts the time. GetLastHostPwd erases the
 * entry before it checks the expiry, so even an expired one is gone afterwards, while Peek leaves
 * it in place.
 */
#include "UN_RememberedHostPasswords.h"

#include <QTimeZone>

#include "UN_EncryptionHashingNetComp.h"

namespace {

const QString kStampFormat = QStringLiteral("yyyyMMddHHmmss");

}  // namespace

TRememberedHostPasswords::TRememberedHostPasswords(std::function<QDateTime()> UtcNow) : utcNow_(std::move(UtcNow)) {}

QDateTime TRememberedHostPasswords::nowUtc() const {
  return (utcNow_ ? utcNow_() : QDateTime::currentDateTimeUtc()).toUTC();
}

void TRememberedHostPasswords::RememberHostPassword(const QString& HostId, const QString& Password,
                                                   const QString& HashedFlag) {
  const QString digest = HashedFlag == QLatin1String("0") ? SHA256Hex(Password) : Password;
  entries_[HostId] = CT_lastPswdWithExpire{EncryptWithMachineKey(digest),
                                           nowUtc().addSecs(kKeepSeconds).toString(kStampFormat)};
}

QString TRememberedHostPasswords::GetLastHostPwd(const QString& HostId) {
  const auto it = entries_.find(HostId);
  if (it == entries_.end()) return QString();
  const CT_lastPswdWithExpire entry = it->second;
  entries_.erase(it);
  QDateTime expiry = QDateTime::fromString(entry.date, kStampFormat);
  // The stamp carries no zone and is parsed as local time; this keeps its digits and declares them
  // UTC, so 120000 means 12:00 UTC.
  expiry.setTimeZone(QTimeZone::utc());
  if (!expiry.isValid() || expiry <= nowUtc()) return QString();
  return DecryptWithMachineKey(entry.pswd);
}

bool TRememberedHostPasswords::Peek(const QString& HostId, CT_lastPswdWithExpire& Entry) const {
  const auto it = entries_.find(HostId);
  if (it == entries_.end()) return false;
  Entry = it->second;
  return true;
}
