/*
 * Translates between Unix user ids and SIDs, and between SIDs and their text, and answers who an
 * account is. sidForUid and uidForSid both build on machineParts, so they undo each other as long
 * as the machine id stays the same. Uid 0 is handled ahead of the lookups, as the system account.
 */
#include "Accounts.h"

#include "Authentication.h"

#include <QStringList>

#include <grp.h>
#include <unistd.h>

#include <vector>

#include "MachineId.h"
#include "Sessions.h"

namespace corvane::platform {

QString Sid::toString() const {
  uint64_t auth = 0;
  // The authority is stored high byte first: {0,0,0,0,0,5} gives 5.
  for (uint8_t b : authority) auth = (auth << 8) | b;
  QString text = QStringLiteral("S-%1-").arg(revision);
  if (auth >= (uint64_t(1) << 32))
    text += QStringLiteral("0x%1").arg(auth, 12, 16, QLatin1Char('0'));
  else
    text += QString::number(auth);
  for (uint32_t s : subAuthorities) text += QLatin1Char('-') + QString::number(s);
  return text;
}

std::optional<Sid> Sid::fromString(const QString& text) {
  const QStringList parts = text.trimmed().split(QLatin1Char('-'));
  // Prefix, revision and authority are required; sub-authorities may be absent, so "S-1-5" parses.
  if (parts.size() < 3 || parts[0].compare(QLatin1String("S"), Qt::CaseInsensitive) != 0) return std::nullopt;
  bool ok = false;
  Sid sid;
  const uint rev = parts[1].toUInt(&ok);
  if (!ok || rev > 255) return std::nullopt;
  sid.revision = uint8_t(rev);
  const QString a = parts[2];
  const uint64_t auth = a.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? a.mid(2).toULongLong(&ok, 16)
                                                                                 : a.toULongLong(&ok);
  // The authority has six bytes, so 2^48 and above cannot be stored.
  if (!ok || auth >= (uint64_t(1) << 48)) return std::nullopt;
  // The lowest byte goes to index 5 (shift 0), the highest to index 0 (shift 40), the order
  // toString reads.
  for (int i = 5; i >= 0; --i) sid.authority[size_t(i)] = uint8_t(auth >> (8 * (5 - i)));
  for (int i = 3; i < parts.size(); ++i) {
    const qulonglong v = parts[i].toULongLong(&ok);
    if (!ok || v > 0xffffffffULL) return std::nullopt;
    sid.subAuthorities << uint32_t(v);
  }
  if (sid.subAuthorities.size() > 15) return std::nullopt;
  return sid;
}

Sid makeSid(uint64_t authority, const QList<uint32_t>& subAuthorities) {
  Sid sid;
  for (int i = 5; i >= 0; --i) sid.authority[size_t(i)] = uint8_t(authority >> (8 * (5 - i)));
  sid.subAuthorities = subAuthorities;
  return sid;
}

Sid everyoneSid() { return makeSid(1, {0}); }
Sid administratorsSid() { return makeSid(5, {32, 544}); }
Sid localSystemSid() { return makeSid(5, {18}); }

namespace {
QList<uint32_t> machineParts() {
  const QString id = machineId();
  QList<uint32_t> parts;
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    // Takes eight hex digits per number: an id starting "0000000a0000000b" gives 10, then 11. A
    // piece that does not parse, or lies past the end, counts as 0.
    const uint32_t v = id.mid(i * 8, 8).toUInt(&ok, 16);
    parts << (ok ? v : 0);
  }
  return parts;
}
}  // namespace

Sid sidForUid(uid_t uid) {
  if (uid == 0) return localSystemSid();
  QList<uint32_t> subs{21};
  subs << machineParts() << uint32_t(uid);
  return makeSid(5, subs);
}

std::optional<uid_t> uidForSid(const Sid& sid) {
  if (sid == localSystemSid()) return uid_t(0);
  const Sid base = makeSid(5, QList<uint32_t>{21} + machineParts());
  // Four leading numbers (21 and the machine's three) must match, and the fifth is the uid:
  // 21-a-b-c-1000 gives 1000.
  if (sid.authority != base.authority || sid.subAuthorities.size() != 5 ||
      sid.subAuthorities.mid(0, 4) != base.subAuthorities)
    return std::nullopt;
  return uid_t(sid.subAuthorities.last());
}

QString accountName(uid_t uid) {
  if (uid == 0) return QStringLiteral("SYSTEM");
  auto u = userById(uid);
  return u ? u->name : QString();
}

QString currentAccountName() { return accountName(::geteuid()); }

bool isElevated() { return ::geteuid() == 0; }
bool isSystem() { return ::geteuid() == 0; }

bool isAdministrator(uid_t uid) {
  if (uid == 0) return true;
  auto u = userById(uid);
  // Membership is looked up by name, so a uid without an account is no administrator.
  return u && isAdministratorName(u->name);
}

}  // namespace corvane::platform
