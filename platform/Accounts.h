#pragma once
// Elevation and accounts. A process with effective uid 0 is elevated and is the system
// account (LocalSystem, "S-1-5-18"). Other users get a machine SID of the form
// S-1-5-21-<three numbers from the machine id>-<uid>, so SIDs differ between machines
// (roots) and are stable on one.

#include <QList>
#include <QString>

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>

namespace corvane::platform {

struct Sid {
  uint8_t revision = 1;
  std::array<uint8_t, 6> authority{};
  QList<uint32_t> subAuthorities;

  // "S-1-5-18"; an authority of 2^32 or more is written in hexadecimal ("0x...").
  QString toString() const;
  static std::optional<Sid> fromString(const QString& text);
  bool operator==(const Sid& o) const {
    return revision == o.revision && authority == o.authority && subAuthorities == o.subAuthorities;
  }
};

Sid makeSid(uint64_t authority, const QList<uint32_t>& subAuthorities);

Sid everyoneSid();        // S-1-1-0
Sid administratorsSid();  // S-1-5-32-544
Sid localSystemSid();     // S-1-5-18

// SID of a user id (0: LocalSystem).
Sid sidForUid(uid_t uid);
// The user id of a SID of this machine; nothing for other SIDs.
std::optional<uid_t> uidForSid(const Sid& sid);

// Account name of a user id; "SYSTEM" for uid 0. Empty when unknown.
QString accountName(uid_t uid);
// The name of the account this process runs under ("SYSTEM" when elevated).
QString currentAccountName();

bool isElevated();  // effective uid 0
bool isSystem();    // the same on this platform

// Member of the administrators: uid 0, or a member of the administrator group (administratorGroup()).
bool isAdministrator(uid_t uid);

}  // namespace corvane::platform
