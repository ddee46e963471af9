#pragma once
// Small helpers of the database tests: a machine root with a database folder, raw file
// checks and direct engine access for preparing old or foreign files.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

#include "TempRoot.h"
#include "UN_DBUser.h"

namespace dbtest {

// A temporary machine root with the folder "db/" in it.
class DbRoot {
 public:
  DbRoot() { QDir().mkpath(folder()); }
  QString folder() const { return root_.path() + QStringLiteral("/db/"); }
  QString file() const { return folder() + QLatin1String(TDBUser::kFileName); }
  // A connected object on the folder (ConnectDB).
  std::unique_ptr<TDBUser> open() const {
    auto db = std::make_unique<TDBUser>(folder());
    lastError_ = db->ConnectDB();
    return db;
  }
  const QString& lastError() const { return lastError_; }
  // Names of the set-aside copies ("corvane_remote_db.s3db_...").
  QStringList setAside() const {
    return QDir(folder()).entryList({QStringLiteral("corvane_remote_db.s3db_*")}, QDir::Files);
  }
  const corvane::test::TempRoot& root() const { return root_; }

 private:
  corvane::test::TempRoot root_;
  mutable QString lastError_;
};

inline QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool hasPlainHeader(const QString& path) { return fileBytes(path).startsWith(QByteArray("SQLite format 3\0", 16)); }

// The built-in database password as key bytes (written out here, not taken from the code
// under test).
inline QByteArray defaultKey() { return QString::fromUtf8("#Kvo\xc2\xa7" "47m&R").toUtf8(); }

// Runs SQL on the file with the given key (empty: none); returns the engine's result code.
int execRaw(const QString& path, const QByteArray& key, const char* sql);
// First column of the first row, or "ERROR <code>".
QString queryRaw(const QString& path, const QByteArray& key, const char* sql);

// Opens the file, takes the write lock (BEGIN EXCLUSIVE), inserts the Configs row
// ('ByChild','yes',1), writes one byte to fdReady, holds the lock for holdMs and commits.
// Returns the engine's result code. Used in a forked child.
int holdLockAndInsert(const QString& path, const QByteArray& key, int fdReady, int holdMs);

}  // namespace dbtest
