// TDBUser: settings (table Configs).
#include "UN_DBUser.h"
#include "UN_DBUserInternal.h"

using namespace dbuser_detail;

// Stores settings as rows of table Configs, where a key may hold one value or a list of rows. The
// methods share the query qry, whose SetSQL closes the previous statement and clears its
// parameters, so values are bound anew after it. Without a connection, reads give an empty result
// and writes do nothing. Writes that need several statements run in a WriteTransaction and count
// only once Commit is reached.
QString TDBUser::GetConfigValueS(const QString& Key) {
  if (!Connected()) return QString();
  return runLogged(qry, QString(), "[TDBUser.GetConfigValueS] EX ", LogForm::Text, [&] {
    qry.SetSQL(QStringLiteral("SELECT SValue FROM Configs WHERE Key=:key "));
    qry.ParamByName(QStringLiteral("key"), Key);
    qry.Open();
    const QString v = qry.Eof() ? QString() : text(qry, "SValue");
    qry.SetSQL(QString());
    return v;
  });
}

// A missing key and a NULL number both give 0, so a caller cannot tell them from a stored 0.
double TDBUser::GetConfigValueN(const QString& Key) {
  if (!Connected()) return 0;
  return runLogged(qry, 0.0, "", LogForm::None, [&] {
    qry.SetSQL(QStringLiteral("SELECT NValue FROM Configs WHERE Key=:key "));
    qry.ParamByName(QStringLiteral("key"), Key);
    qry.Open();
    return qry.Eof() ? 0.0 : qry.FieldByName(QStringLiteral("NValue")).toDouble();
  });
}

void TDBUser::SetConfigValue(const QString& Key, const QString& SValue, int NValue) {
  if (!Connected()) return;
  // Check and write under one write lock, so two writers cannot both insert the key.
  WriteTransaction tx(dbRemote);
  QueryScope scope(qry);
  qry.SetSQL(QStringLiteral("SELECT COUNT(*) AS N FROM Configs WHERE Key=:key"));
  qry.ParamByName(QStringLiteral("key"), Key);
  qry.Open();
  // Read outside the logged block below, so an error of this check reaches the caller.
  const qlonglong n = integer(qry, "N");
  runLoggedVoid(qry, "[TDBUser.SetConfigValue] EX ", LogForm::Text, [&] {
    // The UPDATE has no row limit: a key that holds three list rows gets the same value in all
    // three.
    qry.SetSQL(n < 1 ? QStringLiteral("INSERT INTO Configs(Key,SValue,NValue) VALUES (:key,:svalue,:nvalue)")
                     : QStringLiteral("UPDATE Configs SET SValue=:svalue, NValue=:nvalue  WHERE Key=:key"));
    qry.ParamByName(QStringLiteral("key"), Key);
    qry.ParamByName(QStringLiteral("svalue"), SValue);
    qry.ParamByName(QStringLiteral("nvalue"), NValue);
    qry.ExecSQL();
    tx.Commit();
  });
}

QStringList TDBUser::GetConfigValueSList(const QString& Key) {
  QStringList out;
  if (!Connected()) return out;
  // Kept in a named variable because constData() points into it during the whole call.
  const QByteArray prefix = QStringLiteral("[TDBUser.GetConfigValueSList] EX %1 :").arg(Key).toUtf8();
  runLoggedVoid(qry, prefix.constData(), LogForm::Text, [&] {
    qry.SetSQL(QStringLiteral("SELECT SValue FROM Configs WHERE Key=:key "));
    qry.ParamByName(QStringLiteral("key"), Key);
    for (qry.Open(); !qry.Eof(); qry.Next()) out.append(text(qry, "SValue"));
  });
  return out;
}

void TDBUser::updateMultipleRecord(const std::vector<Configs>& accounts) {
  // An empty vector leaves the stored list as it is; DeleteAllRercordByKey is the way to clear
  // one.
  if (!Connected() || accounts.empty()) return;
  WriteTransaction tx(dbRemote);  // rolled back when a statement raises
  QueryScope scope(qry);
  qry.SetSQL(QStringLiteral("DELETE FROM Configs WHERE Key=:key "));
  // Only the first element's key is cleared, hence the need for one common key: three elements
  // replacing five rows leave three.
  qry.ParamByName(QStringLiteral("key"), accounts.front().Key);
  qry.ExecSQL();
  for (const Configs& c : accounts) {
    qry.SetSQL(QStringLiteral("INSERT INTO Configs(Key,SValue,NValue) VALUES (:key,:svalue,:nvalue)"));
    qry.ParamByName(QStringLiteral("key"), c.Key);
    qry.ParamByName(QStringLiteral("svalue"), c.SValue);
    qry.ParamByName(QStringLiteral("nvalue"), c.NValue);
    qry.ExecSQL();
  }
  tx.Commit();
}

void TDBUser::DeleteAllRercordByKey(const QString& key) {
  if (!Connected()) return;
  runLoggedVoid(qry, "[TDBUser.DeleteAllRercordByKey] EX ", LogForm::Text, [&] {
    qry.SetSQL(QStringLiteral("DELETE FROM Configs WHERE Key=:key "));
    qry.ParamByName(QStringLiteral("key"), key);
    qry.ExecSQL();
  });
}
