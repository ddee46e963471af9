// TDBUser: connection history, sessions opened by others, aliases and per-host settings.
#include "UN_DBUser.h"
#include "UN_DBUserInternal.h"
#include "UN_GlobalFunctions.h"

using namespace dbuser_detail;

namespace {

// Records outgoing connections in History and sessions opened by others in History_Control, and
// keeps aliases and per-host settings. InsertHistoryHostConnection has to create a host's row
// first, because the duration and screenshot updates only change a row found by Host_id. The two
// history tables are then read together to find the latest contact and the prevailing direction of
// use. Dates are compared as text, so stored values must share one format whose text order is also
// time order. The methods work through the shared query qry, one statement at a time.
constexpr int kHistoryKeepDays = 180;

}  // namespace

// Replaces the host's row instead of updating it. The insert does not name the screenshot column,
// so a picture saved for an earlier connection goes with the old row until UpdateHystory stores a
// new one.
void TDBUser::InsertHistoryHostConnection(
    const QString& host_id, const QString& Host_computername, const QString& Host_computerdescr,
    const QString& Host_companyorganization, const QString& Host_password, const QString& Host_ip,
    const QString& Host_lanip, const QString& Host_language, const QString& Host_country, const QString& Host_osversion,
    const QString& Host_username, const QString& Host_versionremote, const QString& Host_screenw,
    const QString& Host_screenh, const QString& Last_connection_datetime, const QString& Last_connection_pid,
    int Last_connection_duration, const QString& mac_address) {
  if (!Connected()) return;
  runLoggedVoid(qry, "[TDBUser.InsertHistoryHostConnection] error: ", LogForm::Text, [&] {
    // Delete and insert under one write lock: a host keeps exactly one row.
    WriteTransaction tx(dbRemote);
    qry.SetSQL(QStringLiteral("DELETE FROM History WHERE Host_id=:host_id"));
    qry.ParamByName(QStringLiteral("host_id"), host_id);
    // An error of the delete does not stop the insert that follows.
    execIgnoringErrors(qry);
    qry.SetSQL(QStringLiteral(
        "INSERT INTO History(Host_id, Host_computername, Host_computerdescr, Host_companyorganization, Host_password, "
        "Host_ip, Host_lanip, Host_language, Host_country, Host_osversion, Host_username, Host_versionremote, "
        "Host_screenw, Host_screenh, Last_connection_datetime, Last_connection_pid, Last_connection_duration, "
        "mac_address) VALUES (:host_id, :host_computername, :host_computerdescr, :host_companyorganization, "
        ":host_password, :host_ip, :host_lanip, :host_language, :host_country, :host_osversion, :host_username, "
        ":host_versionremote, :host_screenw, :host_screenh, :last_connection_datetime, :last_connection_pid, "
        ":last_connection_duration, :mac_address)"));
    // Pairs each text parameter of the SQL with a pointer to the caller's string, which avoids
    // copies and stays valid for the whole call. A new column needs an entry here as well as in
    // both lists of the SQL.
    const std::pair<const char*, const QString*> values[] = {
        {"host_id", &host_id},
        {"host_computername", &Host_computername},
        {"host_computerdescr", &Host_computerdescr},
        {"host_companyorganization", &Host_companyorganization},
        {"host_password", &Host_password},
        {"host_ip", &Host_ip},
        {"host_lanip", &Host_lanip},
        {"host_language", &Host_language},
        {"host_country", &Host_country},
        {"host_osversion", &Host_osversion},
        {"host_username", &Host_username},
        {"host_versionremote", &Host_versionremote},
        {"host_screenw", &Host_screenw},
        {"host_screenh", &Host_screenh},
        {"last_connection_datetime", &Last_connection_datetime},
        {"last_connection_pid", &Last_connection_pid},
        {"mac_address", &mac_address},
    };
    for (const auto& [name, value] : values) qry.ParamByName(QLatin1String(name), *value);
    // Bound apart from the loop because it is an int and the table above holds only QString
    // pointers. With it the 17 texts make up the 18 columns.
    qry.ParamByName(QStringLiteral("last_connection_duration"), Last_connection_duration);
    qry.ExecSQL();
    // An exception before this point leaves the block without a commit, so the old row is kept.
    tx.Commit();
  });
}

// An unknown host_id matches no row, which is not an error: nothing is changed and nothing is
// inserted.
void TDBUser::UpdateConnectionDuration(const QString& host_id, int duration) {
  if (!Connected()) return;
  runLoggedVoid(qry, "[TDBUser.UpdateConnectionDuration] EX ", LogForm::Text, [&] {
    qry.SetSQL(QStringLiteral("UPDATE History SET Last_connection_duration=:last_connection_duration WHERE Host_id=:host_id"));
    qry.ParamByName(QStringLiteral("last_connection_duration"), duration);
    qry.ParamByName(QStringLiteral("host_id"), host_id);
    qry.ExecSQL();
  });
}

// Converts the raw pixels to a bitmap and stores it with its size in the host's row. A 1920 x 1080
// picture needs 1920 * 1080 * 3 = 6220800 bytes. The result true means that the statement ran, not
// that a row with this host_id existed.
bool TDBUser::UpdateHystory(const QString& host_id, int duration, const void* Screenshot, qint64 buffer_length,
                            int SCR_width, int SCR_Height) {
  if (!Connected()) return false;
  return runLogged(qry, false, "[TDBUser.UpdateHystory]  EX ", LogForm::Text, [&] {
    // Rows of red, green, blue from the top; refused when the buffer is shorter than the size.
    const QByteArray bmp = GF_RgbToBmpStream(Screenshot, buffer_length, SCR_width, SCR_Height);
    // Raised inside the logged block, so a bad picture ends like a database error: logged, false
    // returned and the row untouched.
    if (bmp.isEmpty()) throw EDBError("invalid screenshot size or buffer");
    // A duration of 0 or less means that none is known yet: the stored duration is kept and only
    // the picture and its size change. With 45, the duration is written as well.
    if (duration < 1) {
      qry.SetSQL(QStringLiteral("UPDATE History SET screenshot=:screenshot, Host_screenw=:host_screenw,  "
                                "Host_screenh=:host_screenh WHERE Host_id=:host_id"));
    } else {
      qry.SetSQL(QStringLiteral("UPDATE History SET Last_connection_duration=:last_connection_duration, "
                                "screenshot=:screenshot, Host_screenw=:host_screenw, Host_screenh=:host_screenh  "
                                "WHERE Host_id=:host_id"));
      qry.ParamByName(QStringLiteral("last_connection_duration"), duration);
    }
    // The parameters common to both texts are bound after the choice, since SetSQL would have
    // cleared them.
    qry.ParamByName(QStringLiteral("screenshot"), bmp);
    // The size goes in as text, the same form in which InsertHistoryHostConnection receives it.
    qry.ParamByName(QStringLiteral("host_screenw"), QString::number(SCR_width));
    qry.ParamByName(QStringLiteral("host_screenh"), QString::number(SCR_Height));
    qry.ParamByName(QStringLiteral("host_id"), host_id);
    qry.ExecSQL();
    return true;
  });
}

// The statement names History alone; an alias or per-host setting under the same id is not
// addressed by it.
void TDBUser::DeleteHistoryRercordByID(const QString& idremote) {
  if (!Connected()) return;
  runLoggedVoid(qry, "[TDBUser.DeleteHistoryRercordByID] EX ", LogForm::Text, [&] {
    qry.SetSQL(QStringLiteral("DELETE FROM History WHERE Host_id = :Host_id "));
    qry.ParamByName(QStringLiteral("Host_id"), idremote);
    qry.ExecSQL();
  });
}

// Empties History but not History_Control, so getLastInOutConnectTime can still find a time
// afterwards.
void TDBUser::DeleteAllHistoryRercord() {
  if (!Connected()) return;
  runLoggedVoid(qry, "", LogForm::None, [&] {
    qry.SetSQL(QStringLiteral("DELETE FROM History  "));
    qry.ExecSQL();
  });
}

void TDBUser::DeleteOldHistoryRercord() {
  if (!Connected()) return;
  runLoggedVoid(qry, "[TDBUser.DeleteOldHistoryRercord] EX ", LogForm::Text, [&] {
    qry.SetSQL(QStringLiteral("DELETE FROM History WHERE Last_connection_datetime < :last_connection_datetime "));
    // With 180 days kept, a row from 181 days ago goes and one from 179 days ago stays. A date
    // text equal to the limit stays too, and so does a row whose date is NULL, because the
    // comparison is then not true.
    qry.ParamByName(QStringLiteral("last_connection_datetime"), compact(Clock().addDays(-kHistoryKeepDays)));
    qry.ExecSQL();
  });
}

// Appends a row for every call and replaces none, so one remote user can have many rows. The
// description matters later: CheckMostUsageTypeControlOrHost counts only rows with exactly
// 'CONNECT', while getLastInOutConnectTime considers rows of any description.
void TDBUser::InsertControlAction(const QString& Control_id, const QString& Control_username,
                                  const QString& Control_computername, const QString& Control_computerdescr,
                                  const QString& Control_companyorganization, const QString& Control_ip,
                                  const QString& Control_lanip, const QString& Control_country,
                                  const QString& Control_versionremote, const QString& Action_datetime,
                                  const QString& Action_description) {
  if (!Connected()) return;
  runLoggedVoid(qry, "[InsertControlAction] : EX ", LogForm::Text, [&] {
    qry.SetSQL(QStringLiteral(
        "INSERT INTO History_Control(Control_id, Control_username, Control_computername, Control_computerdescr, "
        "Control_companyorganization, Control_ip, Control_lanip, Control_country, Control_versionremote, "
        "Action_datetime, Action_description) VALUES (:control_id, :control_username, :control_computername, "
        ":control_computerdescr, :control_companyorganization, :control_ip, :control_lanip, :control_country, "
        ":control_versionremote, :action_datetime, :action_description)"));
    const std::pair<const char*, const QString*> values[] = {
        {"control_id", &Control_id},
        {"control_username", &Control_username},
        {"control_computername", &Control_computername},
        {"control_computerdescr", &Control_computerdescr},
        {"control_companyorganization", &Control_companyorganization},
        {"control_ip", &Control_ip},
        {"control_lanip", &Control_lanip},
        {"control_country", &Control_country},
        {"control_versionremote", &Control_versionremote},
        {"action_datetime", &Action_datetime},
        {"action_description", &Action_description},
    };
    for (const auto& [name, value] : values) qry.ParamByName(QLatin1String(name), *value);
    qry.ExecSQL();
  });
}

// Takes the newest date of each table and returns the later one, or 0 when neither table yields a
// date.
TDateTime TDBUser::getLastInOutConnectTime() {
  if (!Connected()) return 0;
  // Stands for "no date": twelve zeros sort below a real date text, so a table that is empty or
  // cannot be read loses the comparison against the other.
  const QString empty = QStringLiteral("000000000000");
  auto maxOf = [&](const char* sql) {
    return runLogged(qry, empty, "[getLastInOutConnectTime] EX ", LogForm::Text, [&] {
      qry.SetSQL(QLatin1String(sql));
      qry.Open();
      const QString v = qry.Eof() ? QString() : text(qry, "maxdate");
      // MAX without GROUP BY returns a row even for an empty table, with NULL in it, so Eof alone
      // would not detect that case.
      return v.isEmpty() ? empty : v;
    }, false);
  };
  try {
    const QString control = maxOf("SELECT MAX(Action_datetime) maxdate FROM History_Control");
    const QString history = maxOf("SELECT MAX(Last_connection_datetime) maxdate FROM History");
    // This is a text comparison; it finds the later time only because both columns use the same
    // digit format.
    const QString latest = control > history ? control : history;
    return latest == empty ? 0 : compactToDateTime(latest);
  } catch (const std::exception& e) {
    logFailure(" [TDBUser.getLastInOutConnectTime] EX: ", LogForm::Text, e);
    return 0;
  }
}

// Weighs outgoing use (c, the rows of History) against incoming use (h, recent connects in
// History_Control). History holds one row per host, so c counts different hosts and not
// connections, whereas h counts every connect. Without a connection the answer is "H".
QString TDBUser::CheckMostUsageTypeControlOrHost() {
  if (!Connected()) return QStringLiteral("H");
  qlonglong c = 0;
  {
    // The inner block ends this scope before the second count uses the same query.
    QueryScope scope(qry);  // an error of this count passes to the caller
    qry.SetSQL(QStringLiteral("SELECT COUNT(*) AS ccount FROM History "));
    qry.Open();
    c = integer(qry, "ccount");
  }
  // A failure here counts as 0 sessions, which leans the result towards "C".
  const qlonglong h = runLogged(qry, qlonglong(0), "[TDBUser.CheckMostUsageTypeControlOrHost] EX ", LogForm::Text, [&] {
    qry.SetSQL(QStringLiteral("SELECT COUNT(*) AS hcount FROM History_Control WHERE Action_description = 'CONNECT'  "
                              "AND Action_datetime >= :action_datetime"));
    // The limit is the one DeleteOldHistoryRercord uses, but it applies to h only; c takes in rows
    // of any age still present.
    qry.ParamByName(QStringLiteral("action_datetime"), compact(Clock().addDays(-kHistoryKeepDays)));
    qry.Open();
    return integer(qry, "hcount");
  });
  // A tie goes to "C", as do more than 60 hosts whatever h is, and a database with no use at all.
  // So c=5, h=5 gives "C"; c=5, h=9 gives "H"; c=61, h=500 gives "C"; c=0, h=1 gives "H".
  const QString result = ((c > 0 && c >= h) || c > 60 || (c == 0 && h == 0)) ? QStringLiteral("C") : QStringLiteral("H");
  GF_WriteLog(QStringLiteral("[TDBUser.CheckMostUsageTypeControlOrHost] result: ") + result);
  return result;
}

// Keeps the relation one to one by removing the alias from any other id and any other alias from
// this id. With the pairs 11/office and 22/home stored, giving 22 the alias office removes both
// and leaves 22/office. Errors of the two deletes are passed over, so the insert decides the
// result.
bool TDBUser::InsertAlias(const QString& idRemote, const QString& Alias) {
  if (!Connected()) return false;
  return runLogged(qry, false, "[TDBUser.InsertAlias] EX ", LogForm::Text, [&] {
    qry.SetSQL(QStringLiteral("DELETE FROM PCAlias WHERE Alias=:alias"));
    qry.ParamByName(QStringLiteral("alias"), Alias);
    execIgnoringErrors(qry);
    qry.SetSQL(QStringLiteral("DELETE FROM PCAlias WHERE IdRemote=:idRemote"));
    qry.ParamByName(QStringLiteral("idRemote"), idRemote);
    execIgnoringErrors(qry);
    qry.SetSQL(QStringLiteral("INSERT INTO PCAlias(IdRemote,Alias) VALUES (:idRemote,:alias)"));
    qry.ParamByName(QStringLiteral("idRemote"), idRemote);
    qry.ParamByName(QStringLiteral("alias"), Alias);
    qry.ExecSQL();
    return true;
  });
}

namespace {

// Serves the alias lookups in both directions. It lets errors pass, so the caller can tell a
// failed query from an unknown value, which gives an empty string. The names in param and field
// must match the parameter and the column in sql.
QString firstValue(TDBQuery& q, const QString& sql, const char* param, const QString& value, const char* field) {
  QueryScope scope(q);
  q.SetSQL(sql);
  q.ParamByName(QLatin1String(param), value);
  q.Open();
  return q.Eof() ? QString() : text(q, field);
}

}  // namespace

QString TDBUser::GetIdFromAlias(const QString& Alias) {
  if (!Connected()) return QString();
  return firstValue(qry, QStringLiteral("SELECT IdRemote FROM PCAlias WHERE Alias=:alias"), "alias", Alias, "IdRemote");
}

QString TDBUser::GetAliasFromId(const QString& Id) {
  if (!Connected()) return QString();
  return firstValue(qry, QStringLiteral("SELECT Alias FROM PCAlias WHERE IdRemote=:idremote"), "idremote", Id, "Alias");
}

// Settings are found by host and key together, so the same key can hold a different value for each
// host. A missing pair gives an empty string.
QString TDBUser::GetHostConfigValueS(const QString& Host, const QString& Key) {
  if (!Connected()) return QString();
  return runLogged(qry, QString(), "[TDBUser.GetHostConfigValueS] EX ", LogForm::Text, [&] {
    qry.SetSQL(QStringLiteral("SELECT SValue FROM HostsConfigs WHERE Host=:host AND Key=:key "));
    qry.ParamByName(QStringLiteral("host"), Host);
    qry.ParamByName(QStringLiteral("key"), Key);
    qry.Open();
    return qry.Eof() ? QString() : text(qry, "SValue");
  });
}

void TDBUser::SetHostConfigValue(const QString& Host, const QString& Key, const QString& SValue) {
  if (!Connected()) return;
  runLoggedVoid(qry, "[TDBUser.SetHostConfigValue] EX ", LogForm::Text, [&] {
    // The write lock spans the count and the write, so no other writer can add the same pair in
    // between. Unlike in SetConfigValue, the count is inside the logged block and its errors do
    // not reach the caller.
    WriteTransaction tx(dbRemote);
    qry.SetSQL(QStringLiteral("SELECT COUNT(*) AS N FROM HostsConfigs WHERE Host=:host AND Key=:key "));
    qry.ParamByName(QStringLiteral("host"), Host);
    qry.ParamByName(QStringLiteral("key"), Key);
    qry.Open();
    const bool none = integer(qry, "N") < 1;
    // The INSERT spells its parameter :Host and the UPDATE :host; names are matched without regard
    // to case, so one binding below serves both.
    qry.SetSQL(none ? QStringLiteral("INSERT INTO HostsConfigs(Host, Key, SValue ) VALUES (:Host, :key, :svalue )")
                    : QStringLiteral("UPDATE HostsConfigs SET SValue=:svalue WHERE Host=:host AND Key=:key"));
    // Host and key are bound a second time because SetSQL dropped the values used for the count.
    qry.ParamByName(QStringLiteral("host"), Host);
    qry.ParamByName(QStringLiteral("key"), Key);
    qry.ParamByName(QStringLiteral("svalue"), SValue);
    qry.ExecSQL();
    tx.Commit();
  });
}
