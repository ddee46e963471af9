#pragma once
// The host passwords this computer remembers: in memory only, the digest of the password of
// each host this computer reached, encrypted with the machine key, for two hours counted in
// UTC; reading an entry removes it.

#include <QDateTime>
#include <QString>

#include <functional>
#include <map>

#include "UN_CustomTypes.h"

// CT_lastPswdWithExpire (UN_CustomTypes.h): pswd the digest encrypted with the machine key,
// date the expiry "yyyymmddhhnnss" in UTC.
class TRememberedHostPasswords {
 public:
  // UtcNow gives the current instant (default: the system clock).
  explicit TRememberedHostPasswords(std::function<QDateTime()> UtcNow = nullptr);

  // Remembers the password of HostId for two hours. HashedFlag "0": Password is plain and its
  // digest is kept; anything else: Password already is the digest.
  void RememberHostPassword(const QString& HostId, const QString& Password, const QString& HashedFlag);
  // Takes the entry of HostId out: the digest while it has not expired, else empty.
  QString GetLastHostPwd(const QString& HostId);
  // The stored entry (tests: what is kept in memory).
  bool Peek(const QString& HostId, CT_lastPswdWithExpire& Entry) const;

  static constexpr int kKeepSeconds = 7200;

 private:
  QDateTime nowUtc() const;
  std::function<QDateTime()> utcNow_;
  std::map<QString, CT_lastPswdWithExpire> entries_;
};
