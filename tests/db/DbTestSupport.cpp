/*
 * Opens a database directly through the SQLCipher C interface, so that tests can change it, read
 * one value or hold its lock. Each helper uses its own connection and closes it before returning.
 */
#include "DbTestSupport.h"

#include <sqlcipher/sqlite3.h>

#include <unistd.h>

namespace dbtest {

namespace {
// The key must be set before the first statement touches the file; an empty one leaves the
// database unkeyed. The caller closes the handle.
sqlite3* openRaw(const QString& path, const QByteArray& key) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_busy_timeout(db, 10000);
  if (!key.isEmpty()) sqlite3_key(db, key.constData(), static_cast<int>(key.size()));
  return db;
}
}  // namespace

int execRaw(const QString& path, const QByteArray& key, const char* sql) {
  sqlite3* db = openRaw(path, key);
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc;
}

// Gives the first column of the first row. No row and NULL both yield an empty text.
QString queryRaw(const QString& path, const QByteArray& key, const char* sql) {
  sqlite3* db = openRaw(path, key);
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  QString out;
  if (rc == SQLITE_OK) rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    out = t ? QString::fromUtf8(t) : QString();
  } else if (rc != SQLITE_DONE) {
    out = QStringLiteral("ERROR %1").arg(rc);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

int holdLockAndInsert(const QString& path, const QByteArray& key, int fdReady, int holdMs) {
  sqlite3* db = openRaw(path, key);
  int rc = sqlite3_exec(db, "BEGIN EXCLUSIVE; INSERT INTO Configs VALUES('ByChild','yes',1);", nullptr, nullptr, nullptr);
  const char one = 1;
  // The byte goes out once the lock attempt is over, so the reader knows when to compete for it.
  if (write(fdReady, &one, 1) != 1 && rc == SQLITE_OK) rc = SQLITE_ERROR;
  usleep(static_cast<useconds_t>(holdMs) * 1000);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc;
}

}  // namespace dbtest
