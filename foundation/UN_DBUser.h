#pragma once
// Access object of one local database file ("corvane_remote_db.s3db", SQLCipher page
// encryption). Two files exist: the system database in the program data folder
// (GV_SystemDB) and the user database in the user's folder (GV_UserDB). Sibling programs
// open the same files with the same password and locking mode.
//
// A TDBUser is used by one thread at a time; every other thread that needs a database opens
// an object of its own on the same file. Operations never raise unless their comment says so:
// a failure is logged and gives the empty result.
//
// The database password comes from the INI file "corvane_db.ini" in the program data folder,
// section [Database], key Password (quote the value when it holds ';' or ','); without it the
// built-in default is used. Every program and sibling on the computer must see the same value:
// a file encrypted with another password counts as foreign and is set aside (kept) and replaced.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <stdexcept>
#include <vector>

#include "UN_CustomTypes.h"

struct sqlite3;
struct sqlite3_stmt;

// A database error (engine message in what()).
class EDBError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A query on one connection: the SQL text holds named parameters (":name") and values go in
// only through ParamByName. Every call raises EDBError on failure.
class TDBQuery {
 public:
  explicit TDBQuery(sqlite3* const& connection) : db_(connection) {}
  ~TDBQuery();
  TDBQuery(const TDBQuery&) = delete;
  TDBQuery& operator=(const TDBQuery&) = delete;

  // Closes the query and sets a new text; parameters are cleared.
  void SetSQL(const QString& sql);
  const QString& SQL() const { return sql_; }
  // Name with or without the leading colon, case-insensitive. QString -> text,
  // QByteArray -> blob, integer and double types -> numbers, null QVariant -> NULL.
  void ParamByName(const QString& name, const QVariant& value);
  // Runs every statement of the text one after the other.
  void ExecSQL();
  // Runs the (single) statement and stands on its first row.
  void Open();
  bool Eof() const { return eof_; }
  void Next();
  // Value of a column of the current row: qlonglong, double, QString, QByteArray or null.
  QVariant FieldByName(const QString& name) const;
  QVariant Field(int index) const;
  // Rows changed by the last ExecSQL.
  int RowsAffected() const { return rowsAffected_; }
  void Close();

 private:
  sqlite3_stmt* prepare(const QByteArray& utf8, const char** tail);
  void bindAll(sqlite3_stmt* st);
  [[noreturn]] void fail(int rc, const char* what);
  void step();

  sqlite3* const& db_;
  QString sql_;
  QHash<QString, QVariant> params_;
  sqlite3_stmt* stmt_ = nullptr;
  bool eof_ = true;
  int rowsAffected_ = 0;
};

class TDBUser {
 public:
  // One row of table Configs (element of updateMultipleRecord).
  struct Configs {
    QString Key;
    QString SValue;
    double NValue = 0;
  };

  static constexpr const char* kFileName = "corvane_remote_db.s3db";
  // Built-in database password, used when the INI setting is absent.
  static QString DefaultPassword();
  // How long a statement waits for a lock that another connection holds.
  static constexpr int kBusyTimeoutMs = 10000;

  // Builds the object on the folder Path (with or without trailing slash) and brings the file
  // into the encrypted state: a plain file is encrypted with its rows, a damaged or foreign
  // file is set aside under a time-stamped name and replaced by a new one. A file that
  // another process holds locked is waited for and never repaired. Does not connect.
  explicit TDBUser(const QString& Path);
  ~TDBUser();
  TDBUser(const TDBUser&) = delete;
  TDBUser& operator=(const TDBUser&) = delete;

  // The connection (null while closed) and the queries on it.
  sqlite3* dbRemote = nullptr;
  TDBQuery qry_createTable{dbRemote};
  TDBQuery qry{dbRemote};
  // The folder given to the constructor, with trailing slash.
  QString _pathDB;

  QString FileName() const { return _pathDB + QLatin1String(kFileName); }
  bool Connected() const { return dbRemote != nullptr; }
  // False when the construction failed; such an object never connects.
  bool Usable() const { return usable_; }

  // "" on success, else "TDBUser.ConnectDB - DB connection error " + message.
  QString ConnectDB();
  // Opens without creating tables (worker threads on a file the main thread created).
  QString ConnectDBNoCreate();
  void Disconnect();

  bool CheckColumnExistsInTable(const QString& table, const QString& column);
  bool CheckFirstInstallation();
  bool UpgradeTables01();
  bool UpgradeTables02();
  bool UpgradeTables03() { return false; }
  void ScriviLog(const QString& msg, int code) {}
  void ClearLog();

  // Settings (table Configs).
  QString GetConfigValueS(const QString& Key);
  double GetConfigValueN(const QString& Key);
  // Raises EDBError when the existence check fails; insert/update errors are logged.
  void SetConfigValue(const QString& Key, const QString& SValue, int NValue);
  QStringList GetConfigValueSList(const QString& Key);
  // All elements carry the same key; raises EDBError (after rolling back) on failure.
  void updateMultipleRecord(const std::vector<Configs>& accounts);
  void DeleteAllRercordByKey(const QString& key);

  // History of outgoing connections.
  void InsertHistoryHostConnection(const QString& host_id, const QString& Host_computername,
                                   const QString& Host_computerdescr, const QString& Host_companyorganization,
                                   const QString& Host_password, const QString& Host_ip, const QString& Host_lanip,
                                   const QString& Host_language, const QString& Host_country,
                                   const QString& Host_osversion, const QString& Host_username,
                                   const QString& Host_versionremote, const QString& Host_screenw,
                                   const QString& Host_screenh, const QString& Last_connection_datetime,
                                   const QString& Last_connection_pid, int Last_connection_duration,
                                   const QString& mac_address);
  void UpdateConnectionDuration(const QString& host_id, int duration);
  // Screenshot: 24-bit pixels (red, green, blue), rows top to bottom, buffer_length bytes.
  bool UpdateHystory(const QString& host_id, int duration, const void* Screenshot, qint64 buffer_length,
                     int SCR_width, int SCR_Height);
  void DeleteHistoryRercordByID(const QString& idremote);
  void DeleteAllHistoryRercord();
  void DeleteOldHistoryRercord();
  // Sessions opened by others.
  void InsertControlAction(const QString& Control_id, const QString& Control_username,
                           const QString& Control_computername, const QString& Control_computerdescr,
                           const QString& Control_companyorganization, const QString& Control_ip,
                           const QString& Control_lanip, const QString& Control_country,
                           const QString& Control_versionremote, const QString& Action_datetime,
                           const QString& Action_description);
  TDateTime getLastInOutConnectTime();
  // "C" or "H". Raises EDBError when the history count fails.
  QString CheckMostUsageTypeControlOrHost();
  // Aliases.
  bool InsertAlias(const QString& idRemote, const QString& Alias);
  QString GetIdFromAlias(const QString& Alias);  // raises EDBError on a query error
  QString GetAliasFromId(const QString& Id);     // raises EDBError on a query error
  // Per-host settings.
  QString GetHostConfigValueS(const QString& Host, const QString& Key);
  void SetHostConfigValue(const QString& Host, const QString& Key, const QString& SValue);

  // Tokens (stored encrypted with the machine key).
  void InsertToken(const QString& user, const QString& token, int expired_in, const QString& scope);
  QString GetToken(const QString& user, const QString& scope);
  void InsertTokenRestApi(const QString& user, const QString& token, int expired_in, const QString& scope);
  CT_TTokenRestApiInfo GetTokenRestApi(const QString& user, const QString& scope);
  // Invitations.
  bool InsertInviteToSession(const QString& id, const QString& code, const QString& note,
                             const QString& remoteIdFrom, TDateTime dtScad, const QString& inv_AllowFileSharing,
                             const QString& inv_AllowOnlyVieving, const QString& inv_ShareClipboard,
                             const QString& inv_NeedApprovation);
  QList<CT_PInboxInvite> GetAllInboxInvite();
  int CountNotViewedInvite();
  bool UpdateInviteAsViewed(const QString& id);
  bool DeleteInviteById(const QString& id);
  bool DeleteAllInvite();
  bool DeleteExpiredInvite();
  // Promotion messages.
  bool UpdateMarketingMessage(const QString& id);
  QList<CT_PMarketingMessagesShown> GetAllMarketingMessage();
  // Restricted ID/IP list.
  bool LoadRestrictedIDIP(QStringList& list);
  bool ResetRestrictedIDIP();
  bool InsertRestrictedIDIP(const QString& IDIP, int Allowed);

  // The database password (INI setting or the built-in default).
  static QString DatabasePassword();
  // Current local time; tests may replace it (set before any thread uses the databases).
  static std::function<QDateTime()> Clock;

 private:
  void construct(bool allowRepair);
  bool encryptPlainFile(const QString& password);
  bool setAsideDamagedFile();
  QString open();
  void CreateTables();
  bool rebuildTable(const char* rename, const char* create, const char* copy);

  bool usable_ = true;
  // The keyed connection the construction judged the file with, kept for the first connect so
  // that an existing file's key is derived once, not twice.
  sqlite3* probed_ = nullptr;
};

// Folders of the two databases (with trailing slash): the program data folder, and the
// user's data folder + "CorvaneRemote/".
QString DB_SystemDBFolder();
QString DB_UserDBFolder();

// The upgrade procedure of the user database (patch level in "DBPatch"); run after ConnectDB.
void DB_UpgradeUserDatabase(TDBUser& db);
