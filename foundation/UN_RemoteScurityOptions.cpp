/*
 * Builds the options for incoming connections from two databases and answers whether a peer is on
 * the list of permitted IDs and addresses. Loading returns a new object and does not publish it;
 * the list check reads whatever GV_SecurityOptions holds. Both databases are probed before and
 * after the keys are read, and a failed probe or an exception replaces the whole reading with the
 * restrictive one.
 */
#include "UN_RemoteScurityOptions.h"

#include <sqlite3.h>

#include "UN_DBUser.h"
#include "UN_GlobalFunctions.h"

TGuarded<std::shared_ptr<const ST_SecurityOptions>> GV_SecurityOptions;

namespace {

// Whether the settings table of the database answers at all: an absent key reads as empty,
// and so does a key of a database that cannot be read; only this query tells them apart.
bool SettingsReadable(TDBUser* db) {
  if (!db || !db->Connected()) return false;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db->dbRemote, "SELECT COUNT(*) FROM Configs", -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return false;
  }
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  // COUNT(*) gives a row even for an empty table, so anything but a row means the read itself
  // failed.
  return rc == SQLITE_ROW;
}

std::shared_ptr<ST_SecurityOptions> FailClosed(const QString& why) {
  // Starts from a fresh object, so nothing half read survives, and Loaded stays false to mark it.
  auto options = std::make_shared<ST_SecurityOptions>();
  options->NeedAuthToConn = true;
  options->AllowOnlyViewing = true;
  options->RequestConfirmationToElevate = true;
  GF_WriteLog(QStringLiteral("[LoadSecurityOptions] ") + why +
                  QStringLiteral(": incoming sessions need approval and may only view, elevation is asked"),
              true);
  return options;
}

}  // namespace

std::shared_ptr<ST_SecurityOptions> LoadSecurityOptions() {
  return LoadSecurityOptions(GV_SystemDB.get(), GV_UserDB.get());
}

std::shared_ptr<ST_SecurityOptions> LoadSecurityOptions(TDBUser* SystemDB, TDBUser* UserDB) {
  try {
    if (!SettingsReadable(SystemDB)) return FailClosed(QStringLiteral("system database not readable"));
    if (!SettingsReadable(UserDB)) return FailClosed(QStringLiteral("user database not readable"));
    auto options = std::make_shared<ST_SecurityOptions>();
    QStringList list;
    options->RestrictedArea = SystemDB->LoadRestrictedIDIP(list);
    options->RestrictIpOrIDArea = list;
    options->AllowPrivacyMode = SystemDB->GetConfigValueN(QStringLiteral("PrivateMode")) == 1;
    // An absent key reads as empty and matches neither "0" nor "1". Options written as is(...,
    // "1") are therefore off until stored, and those written as !is(..., "0") are on until
    // switched off.
    const auto is = [&](const char* key, const char* value) {
      return UserDB->GetConfigValueS(QString::fromLatin1(key)) == QLatin1String(value);
    };
    // The key has the opposite sense of the field: sharing is on only when "0" is stored, so an
    // absent key leaves it off.
    options->ShareClipoard = is("NotShareClipboardd", "0");
    options->NeedAuthToConn = is("NeedAuthToConn", "1");
    options->AllowOnlyViewing = is("AllowOnlyViewing", "1");
    options->NotAllowAddAddressBook = is("NotAllowAddAddressBook", "1");
    options->AllowFileSharing = !is("ShareFiles", "0");
    options->AllowChangeScreenResoultion = is("AllowChangeResolution", "1");
    options->AllowRemoveDesktopBackGround = is("AllowRemoveDesktopBackground", "1");
    options->RequestConfirmationToElevate = !is("NeedAuthToElevate", "0");
    // A database that failed while the keys were read leaves them in doubt.
    if (!SettingsReadable(SystemDB) || !SettingsReadable(UserDB))
      return FailClosed(QStringLiteral("database failed while reading"));
    options->Loaded = true;
    return options;
  } catch (const std::exception& e) {
    return FailClosed(QStringLiteral("EX ") + QString::fromUtf8(e.what()));
  } catch (...) {
    return FailClosed(QStringLiteral("EX unknown"));
  }
}

bool GF_IsAllowedByRestrictedArea(const QString& ID, const QString& IP) {
  // One copy of the pointer serves the whole check, so a reload meanwhile cannot change the list
  // during the loop.
  const auto options = GV_SecurityOptions.get();
  if (!options || !options->RestrictedArea) return true;
  for (const QString& entry : options->RestrictIpOrIDArea) {
    // Empty values are skipped, so an empty list entry cannot match a peer whose ID or address is
    // unknown.
    if ((!ID.isEmpty() && entry.compare(ID, Qt::CaseInsensitive) == 0) ||
        (!IP.isEmpty() && entry.compare(IP, Qt::CaseInsensitive) == 0))
      return true;
  }
  return false;
}
