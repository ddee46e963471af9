/*
 * Keeps settings, history, invitations and tokens in an SQLCipher-encrypted SQLite file and runs
 * SQL on it. Constructing a TDBUser first judges the file: it is kept, encrypted if plain, or set
 * aside if unreadable, and a connection that read it waits in probed_. ConnectDB then moves that
 * connection, or a new one, into dbRemote and brings the tables up to date; DB_UpgradeUserDatabase
 * comes after, since it reads Configs. TDBQuery holds one statement at a time and throws EDBError
 * on failure, which the connecting methods turn into a returned text, empty on success.
 */
#include "UN_DBUser.h"

#include <sqlcipher/sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <openssl/evp.h>

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <typeinfo>
#include <fcntl.h>
#include <unistd.h>

#include "FileLock.h"
#include "MachineRoot.h"
#include "MachineRootFiles.h"
#include "UN_DBUserInternal.h"
#include "UN_GlobalFunctions.h"

using namespace dbuser_detail;

// ---------------------------------------------------------------------------------------
// Shared helpers

namespace dbuser_detail {

namespace {
const QDate kDateTimeEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
}  // namespace

// Whole days come from the date and the fraction from the time of day: noon on 31 December 1899
// gives 1 + 43200000 / 86400000 = 1.5.
TDateTime toDateTime(const QDateTime& t) {
  return static_cast<double>(kDateTimeEpoch.daysTo(t.date())) + t.time().msecsSinceStartOfDay() / kMsPerDay;
}

QDateTime fromDateTime(TDateTime d) {
  // The whole part is cut towards zero and the fraction is taken as a positive time of day, so
  // -1.25 gives day -1 and 0.25, which is 06:00 on 29 December 1899.
  const qint64 days = static_cast<qint64>(d < 0 ? -std::floor(-d) : std::floor(d));
  const double frac = std::fabs(d - static_cast<double>(days));
  // Adding 0.5 rounds to the nearest millisecond instead of cutting. The remainder keeps the
  // result below 86400000, the first value QTime would refuse.
  return QDateTime(kDateTimeEpoch.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(frac * kMsPerDay + 0.5) % 86400000));
}

TDateTime compactToDateTime(const QString& s) {
  // Only the first 14 characters count, so "20240131120000" and the same text with a tail read
  // alike. A text that is shorter or no real date gives 0.
  const QDateTime t = QDateTime::fromString(s.left(14), QStringLiteral("yyyyMMddHHmmss"));
  return t.isValid() ? toDateTime(t) : 0;
}

QString message(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString className(const std::exception& e) {
  if (dynamic_cast<const EDBError*>(&e)) return QStringLiteral("EDBError");
  return QStringLiteral("Exception");
}

// BEGIN IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
// halfway through the work. If it throws, the object was never built and its destructor sends no
// ROLLBACK.
WriteTransaction::WriteTransaction(sqlite3* db) : db_(db) {
  if (!db_) throw EDBError("database not connected");
  char* err = nullptr;
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, &err) != SQLITE_OK) {
    // The text is copied before sqlite3_free releases the buffer it came from.
    const std::string m = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw EDBError(m);
  }
}

// Leaving the scope without a successful Commit, by an exception or an early return, undoes the
// work.
WriteTransaction::~WriteTransaction() {
  if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void WriteTransaction::Commit() {
  char* err = nullptr;
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string m = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw EDBError(m);
  }
  // Set only after COMMIT succeeded; when it fails, the exception leaves done_ false and the
  // destructor rolls back.
  done_ = true;
}

// The ClassName form puts the exception's kind between prefix and message, as in "prefix -
// EDBError error raised, with message : text"; the Text form joins prefix and message directly.
void logFailure(const char* prefix, LogForm form, const std::exception& e, bool forced) {
  switch (form) {
    case LogForm::None:
      return;
    case LogForm::Text:
      GF_WriteLog(QLatin1String(prefix) + message(e), forced);
      return;
    case LogForm::ClassName:
      GF_WriteLog(QLatin1String(prefix) + QStringLiteral(" - ") + className(e) +
                      QStringLiteral(" error raised, with message : ") + message(e), forced);
      return;
  }
}

// For statements whose failure must not disturb the caller. The query is closed on both paths, so
// it can take new SQL afterwards.
void execIgnoringErrors(TDBQuery& q) {
  try {
    q.ExecSQL();
  } catch (const std::exception&) {
  }
  q.Close();
}

// A missing column, a NULL or a query without a current row reads as the empty text here and as 0
// in integer(), so a misspelt field name raises no error.
QString text(const TDBQuery& q, const char* field) { return q.FieldByName(QLatin1String(field)).toString(); }

qlonglong integer(const TDBQuery& q, const char* field) { return q.FieldByName(QLatin1String(field)).toLongLong(); }

}  // namespace dbuser_detail

// ---------------------------------------------------------------------------------------
// TDBQuery

TDBQuery::~TDBQuery() { Close(); }

// Parameters belong to one SQL text and are dropped with it, so ParamByName has to be called after
// SetSQL.
void TDBQuery::SetSQL(const QString& sql) {
  Close();
  sql_ = sql;
  params_.clear();
}

// Names are stored in lower case without the leading colon, so ":Key" and "key" are the same entry
// and a second value replaces the first. bindAll looks them up in the same form.
void TDBQuery::ParamByName(const QString& name, const QVariant& value) {
  QString key = name.toLower();
  if (key.startsWith(QLatin1Char(':'))) key.remove(0, 1);
  params_.insert(key, value);
}

// Does not return. The message is read before Close, because finalizing a statement is another
// call on the same connection and may change it. The thrown text looks like "no such table: Logs
// (prepare, code 1)".
void TDBQuery::fail(int rc, const char* what) {
  const QString m = QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : "database not connected");
  Close();
  throw EDBError(QStringLiteral("%1 (%2, code %3)").arg(m, QLatin1String(what)).arg(rc).toStdString());
}

// Compiles the statement that starts at *tail and moves *tail past it, which lets callers walk
// through a text of several statements. A null result without an exception means there was only
// white space or a comment.
sqlite3_stmt* TDBQuery::prepare(const QByteArray& utf8, const char** tail) {
  if (!db_) fail(SQLITE_MISUSE, "prepare");
  sqlite3_stmt* st = nullptr;
  // The length passed is what remains of the buffer from *tail on, not the whole text: 100 bytes
  // with 40 already consumed leaves 60.
  const int rc = sqlite3_prepare_v2(db_, *tail, static_cast<int>(utf8.constData() + utf8.size() - *tail), &st, tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    fail(rc, "prepare");
  }
  return st;
}

void TDBQuery::bindAll(sqlite3_stmt* st) {
  // SQLite numbers parameters from 1, and a name used twice in the SQL has a single number.
  const int n = sqlite3_bind_parameter_count(st);
  for (int i = 1; i <= n; ++i) {
    const char* raw = sqlite3_bind_parameter_name(st, i);
    // A bare "?" has no name and cannot be matched, so it stays NULL, as does a named parameter
    // that was given no value.
    if (!raw) continue;
    // The first character is the marker (":", "@" or "$") and is skipped to match the stored keys.
    const QString key = QString::fromUtf8(raw + 1).toLower();
    const auto it = params_.constFind(key);
    if (it == params_.constEnd()) continue;
    const QVariant& v = it.value();
    int rc = SQLITE_OK;
    switch (v.typeId()) {
      case QMetaType::UnknownType:
      case QMetaType::Nullptr:
        rc = sqlite3_bind_null(st, i);
        break;
      case QMetaType::Bool:
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::Long:
      case QMetaType::LongLong:
      case QMetaType::Short:
        rc = sqlite3_bind_int64(st, i, v.toLongLong());
        break;
      case QMetaType::Double:
      case QMetaType::Float:
        rc = sqlite3_bind_double(st, i, v.toDouble());
        break;
      case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes; b is gone before the statement is stepped.
        rc = sqlite3_bind_blob64(st, i, b.constData(), static_cast<sqlite3_uint64>(b.size()), SQLITE_TRANSIENT);
        break;
      }
      // Types not listed above, strings and ULongLong among them, are bound as UTF-8 text.
      default: {
        const QByteArray t = v.toString().toUtf8();
        rc = sqlite3_bind_text64(st, i, t.constData(), static_cast<sqlite3_uint64>(t.size()), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
        break;
      }
    }
    if (rc != SQLITE_OK) {
      sqlite3_finalize(st);
      fail(rc, "bind");
    }
  }
}

// Runs the statements of the text in order, each with the same named parameters. If one fails,
// those before it keep their effect unless a transaction encloses the call, as in rebuildTable.
void TDBQuery::ExecSQL() {
  Close();
  const QByteArray utf8 = sql_.toUtf8();
  const char* tail = utf8.constData();
  rowsAffected_ = 0;
  while (tail && *tail) {
    sqlite3_stmt* st = prepare(utf8, &tail);
    if (!st) continue;  // white space or a comment
    bindAll(st);
    int rc;
    // Rows a statement returns are stepped over and dropped; stepping on to SQLITE_DONE is what
    // completes it.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) fail(rc, "execute");
    rowsAffected_ += sqlite3_changes(db_);
  }
}

// Starts the first real statement of the text and ignores what follows it. The query then stands
// on the first row, or at the end if there is none, so the usual loop is Open, test Eof, Next.
void TDBQuery::Open() {
  Close();
  const QByteArray utf8 = sql_.toUtf8();
  const char* tail = utf8.constData();
  while (!stmt_ && tail && *tail) stmt_ = prepare(utf8, &tail);
  if (!stmt_) fail(SQLITE_MISUSE, "empty query");
  bindAll(stmt_);
  step();
}

// Moves one row on and sets eof_ from the answer. An error closes the query through fail() and
// throws, so a loop cannot mistake it for the end of the rows.
void TDBQuery::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    eof_ = false;
  } else if (rc == SQLITE_DONE) {
    eof_ = true;
  } else {
    fail(rc, "step");
  }
}

void TDBQuery::Next() {
  // Stepping a finished statement again would make SQLite restart it from the first row, hence the
  // test of eof_.
  if (!stmt_ || eof_) return;
  step();
}

QVariant TDBQuery::Field(int index) const {
  // Closed query, end of rows, bad index and SQL NULL give the same invalid QVariant, so a caller
  // cannot tell them apart.
  if (!stmt_ || eof_ || index < 0 || index >= sqlite3_column_count(stmt_)) return QVariant();
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return QVariant(static_cast<qlonglong>(sqlite3_column_int64(stmt_, index)));
    case SQLITE_FLOAT:
      return QVariant(sqlite3_column_double(stmt_, index));
    case SQLITE_BLOB: {
      // The pointer is fetched before the length, the order SQLite asks for, since fetching may
      // convert the value and change its size.
      const void* p = sqlite3_column_blob(stmt_, index);
      return QVariant(QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(stmt_, index)));
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
      return QVariant(QString::fromUtf8(p, sqlite3_column_bytes(stmt_, index)));
    }
    default:
      return QVariant();
  }
}

// Looks through the column names without regard to case and takes the first match, so two joined
// columns of the same name need an alias.
QVariant TDBQuery::FieldByName(const QString& name) const {
  if (!stmt_) return QVariant();
  const int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i)
    if (name.compare(QString::fromUtf8(sqlite3_column_name(stmt_, i)), Qt::CaseInsensitive) == 0) return Field(i);
  return QVariant();
}

// Ends the statement, and with it a read lock it may hold. The SQL and its parameters stay, so the
// query can be opened or executed again.
void TDBQuery::Close() {
  if (stmt_) sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  eof_ = true;
}

// ---------------------------------------------------------------------------------------
// Opening, encryption and repair

QString TDBUser::DefaultPassword() { return QString::fromUtf8("#Kvo\xc2\xa7" "47m&R"); }

// A replaceable function, so that the time can be supplied by something other than the computer's
// local clock.
std::function<QDateTime()> TDBUser::Clock = [] { return QDateTime::currentDateTime(); };

// Read anew at each call, and construct(), encryptPlainFile() and open() must get the same answer.
// Changing the ini value does not re-encrypt an existing database: the next construction could not
// read it with the new password and would set it aside.
QString TDBUser::DatabasePassword() {
  const QString ini = corvane::platform::joinPath(corvane::platform::programDataDir(), QStringLiteral("corvane_db.ini"));
  if (QFileInfo::exists(ini)) {
    QSettings s(ini, QSettings::IniFormat);
    const QString pw = s.value(QStringLiteral("Database/Password")).toString();
    // An empty entry counts as no entry and leads to the built-in default.
    if (!pw.isEmpty()) return pw;
  }
  return DefaultPassword();
}

QString DB_SystemDBFolder() { return corvane::platform::programDataDir() + QLatin1Char('/'); }

QString DB_UserDBFolder() {
  return corvane::platform::joinPath(corvane::platform::userDataDir(), QStringLiteral("CorvaneRemote")) + QLatin1Char('/');
}

namespace {

// Deriving a file's page key from the database password (PBKDF2, tens of thousands of rounds)
// is most of what an opening costs, and a process opens the same files again and again with
// the same password. The key derived for a password and a file's salt (the file's first 16
// bytes) is kept for the process's life and given to later openings as raw key, which SQLCipher
// takes as it is. A derivation of ours is kept only once SQLCipher has read the file with it;
// otherwise the password goes to SQLCipher as before.
class DerivedKeys {
 public:
  static DerivedKeys& instance() {
    static DerivedKeys* keys = new DerivedKeys;  // never destroyed: an opening may run at the end
    return *keys;
  }

  // Keys a new connection to file with password (sqlite3_key's result).
  int key(sqlite3* db, const QString& file, const QByteArray& password) {
    // A file that is missing or shorter than 16 bytes has no salt to derive from yet, so SQLCipher
    // gets the password itself.
    const QByteArray salt = saltOf(file);
    if (salt.isEmpty()) return passphrase(db, password);
    const QByteArray id = idOf(salt, password);
    if (id.isEmpty()) return passphrase(db, password);
    QByteArray raw;
    {
      // The lock covers only the look-up, so a slow derivation for one file does not hold up
      // openings of others. Two threads may derive the same key at once; emplace then keeps the
      // first, and both are equal.
      std::lock_guard<std::mutex> hold(lock_);
      const auto known = raw_.find(id);
      if (known != raw_.end()) raw = known->second;
    }
    if (raw.isEmpty()) {
      raw = derive(db, salt, password);
      // The trial reading catches files whose settings differ from the defaults assumed by
      // derive(), and plain files, whose first 16 bytes are SQLite's fixed header and no salt.
      // These get the password.
      if (raw.isEmpty() || !readsWith(file, raw)) return passphrase(db, password);
      std::lock_guard<std::mutex> hold(lock_);
      raw_.emplace(id, raw);
    }
    return sqlite3_key(db, raw.constData(), static_cast<int>(raw.size()));
  }

 private:
  static int passphrase(sqlite3* db, const QByteArray& password) {
    return sqlite3_key(db, password.constData(), static_cast<int>(password.size()));
  }

  // The whole 16 bytes or nothing: a short read would give a wrong salt and so a wrong key.
  static QByteArray saltOf(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray head = f.read(16);
    return head.size() == 16 ? head : QByteArray();
  }

  // The map is searched by this digest, so it does not hold the password. The salt has a fixed
  // length, so no two different pairs can join into the same input.
  static QByteArray idOf(const QByteArray& salt, const QByteArray& password) {
    QByteArray digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int size = 0;
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    const bool ok = c && EVP_DigestInit_ex(c, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(c, salt.constData(), size_t(salt.size())) == 1 &&
                    EVP_DigestUpdate(c, password.constData(), size_t(password.size())) == 1 &&
                    EVP_DigestFinal_ex(c, reinterpret_cast<unsigned char*>(digest.data()), &size) == 1;
    // Accepts null, so the path where the context could not be made needs no test of its own.
    EVP_MD_CTX_free(c);
    if (!ok) return {};
    // The buffer has room for the largest digest; SHA-256 fills 32 bytes of it, and only those may
    // form the map's key.
    digest.resize(int(size));
    return digest;
  }

  // One row of a pragma on the connection, empty when the engine has no such pragma.
  static QByteArray pragma(sqlite3* db, const char* sql) {
    // Stays null when the statement does not compile, and sqlite3_finalize does nothing with null,
    // so the one call below serves each outcome.
    sqlite3_stmt* st = nullptr;
    QByteArray value;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      value = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return value;
  }

  // The key SQLCipher would derive with its defaults, as raw key ("x'<hex>'"); empty when its
  // settings are not known.
  static QByteArray derive(sqlite3* db, const QByteArray& salt, const QByteArray& password) {
    bool ok = false;
    // An engine that gives no answer yields an empty text, which does not convert to a number; the
    // caller then falls back to the password.
    const int rounds = pragma(db, "PRAGMA cipher_default_kdf_iter").toInt(&ok);
    if (!ok || rounds <= 0) return {};
    // Engines before 4 name no algorithm: theirs is PBKDF2 with SHA-1.
    const QByteArray algorithm = pragma(db, "PRAGMA cipher_default_kdf_algorithm");
    const EVP_MD* md = algorithm.isEmpty() || algorithm == "PBKDF2_HMAC_SHA1" ? EVP_sha1()
                       : algorithm == "PBKDF2_HMAC_SHA256"                    ? EVP_sha256()
                       : algorithm == "PBKDF2_HMAC_SHA512"                    ? EVP_sha512()
                                                                              : nullptr;
    // With an algorithm not listed here a guess would cost a full derivation and fail, so the
    // password path is taken.
    if (!md) return {};
    unsigned char key[32];
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), rounds, md, int(sizeof key), key) != 1)
      return {};
    // 32 bytes become 64 hex digits; with the x and two quotes the raw key is 67 characters long.
    // SQLCipher knows a raw key by this form and skips its own derivation.
    return "x'" + QByteArray(reinterpret_cast<const char*>(key), int(sizeof key)).toHex() + "'";
  }

  // Whether SQLCipher reads the file's schema with the raw key (a connection of its own).
  static bool readsWith(const QString& file, const QByteArray& raw) {
    // The trial has its own read-only connection, so a key that fails leaves the caller's
    // connection unkeyed and ready for the password.
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db, TDBUser::kBusyTimeoutMs);
      rc = sqlite3_key(db, raw.constData(), static_cast<int>(raw.size()));
    }
    // sqlite3_key accepts a wrong key without complaint; only reading a page, here through the
    // schema, shows whether it fits.
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc == SQLITE_OK;
  }

  std::mutex lock_;
  std::map<QByteArray, QByteArray> raw_;  // SHA-256 of salt and password -> raw key
};

// EncryptedWithKey means only that the schema could be read: for a probe without a key it says the
// file is plain. NotWithThisKey covers both a wrong key and real damage, which look the same to
// SQLite.
enum class FileState { EncryptedWithKey, NotWithThisKey, Busy, Failed };

struct Probe {
  FileState state;
  QString message;
};

// Opens the file with the key (or none) and reads its schema. With keep, a connection that read
// it is handed over instead of closed.
Probe probeFile(const QString& file, const QByteArray* key, sqlite3** keep = nullptr) {
  sqlite3* db = nullptr;
  // Without the CREATE flag a missing file is an error here and is not made by the probe.
  int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  Probe p{FileState::Failed, QString()};
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, TDBUser::kBusyTimeoutMs);
    if (key) rc = DerivedKeys::instance().key(db, file, *key);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  // Taken before the connection closes, since the message belongs to it.
  p.message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  // The low byte is the primary code, so extended codes fall into the same cases:
  // SQLITE_BUSY_SNAPSHOT, 517, gives 517 & 0xff = 5, SQLITE_BUSY.
  switch (rc & 0xff) {
    case SQLITE_OK:
      p.state = FileState::EncryptedWithKey;
      break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      p.state = FileState::NotWithThisKey;
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      p.state = FileState::Busy;
      break;
    default:
      p.state = FileState::Failed;
  }
  // From here the caller owns the connection and must close it; in the other outcomes it is closed
  // below and *keep is untouched.
  if (keep && p.state == FileState::EncryptedWithKey) {
    *keep = db;
    return p;
  }
  sqlite3_close(db);
  return p;
}

}  // namespace

// Only prepares the file; no table exists and dbRemote stays null until one of the connect methods
// runs. The argument true permits one repair attempt.
TDBUser::TDBUser(const QString& Path) {
  _pathDB = Path;
  if (!_pathDB.endsWith(QLatin1Char('/'))) _pathDB += QLatin1Char('/');
  construct(true);
}

TDBUser::~TDBUser() {
  // An exception leaving a destructor would end the program, so it stops here.
  try {
    Disconnect();
  } catch (...) {
    GF_WriteLog(QStringLiteral("[TDBUser.Destroy] EX unknown exception"), true);
  }
}

namespace {

// Held while a process creates the database or judges an existing file: a process that finds
// the file half made by another waits for it instead of taking it for damaged.
std::unique_ptr<corvane::platform::FileLock> creationLock(const QString& file) {
  return std::make_unique<corvane::platform::FileLock>(file + QStringLiteral(".lock"));
}

// An empty file counts as not created, because open() makes the file with zero bytes before SQLite
// writes its first page.
bool notCreatedYet(const QString& file) { return !QFileInfo::exists(file) || QFileInfo(file).size() == 0; }

}  // namespace

// Decides what becomes of the file at this path. Exceptions do not leave it: they are logged and
// clear usable_, after which open() refuses to work and returns a text.
void TDBUser::construct(bool allowRepair) {
  usable_ = true;
  const QString file = FileName();
  try {
    if (!corvane::platform::ensureDir(QDir::cleanPath(_pathDB)))
      throw EDBError("cannot create the folder " + _pathDB.toStdString());
    // The key is built in: the file's owner (and root) alone may read it.
    corvane::platform::keepToOwner(file);
    if (notCreatedYet(file)) return;  // created encrypted on connect
    const auto lock = creationLock(file);
    // Asked again under the lock, because another process may have changed the file during the
    // wait.
    if (notCreatedYet(file)) return;

    const QByteArray key = DatabasePassword().toUtf8();
    // On success the keyed connection stays in probed_ for open(), which saves a second opening
    // and key set-up.
    Probe withKey = probeFile(file, &key, &probed_);
    if (withKey.state == FileState::EncryptedWithKey) return;
    if (withKey.state == FileState::NotWithThisKey) {
      // SQLite reports a plain file read with a key as "not a database", the same as damage, so a
      // second probe without a key tells the two apart.
      const Probe plain = probeFile(file, nullptr);
      if (plain.state == FileState::EncryptedWithKey) {
        if (encryptPlainFile(DatabasePassword())) return;
        // This probe keeps no connection, so probed_ stays null and open() makes its own.
        withKey = probeFile(file, &key);
        if (withKey.state == FileState::EncryptedWithKey) return;  // another process encrypted it
      } else if (plain.state != FileState::NotWithThisKey) {
        // The plain probe was busy or failed for another reason, which proves no damage. Its
        // result replaces the first one, so the file is not set aside on that ground.
        withKey = plain;
      }
    }
    switch (withKey.state) {
      case FileState::EncryptedWithKey:
        return;
      case FileState::Busy:
        // Held by another connection beyond the wait: leave the file alone; statements wait again.
        GF_WriteLog(QStringLiteral("[TDBUser.create] - database busy, left as it is: ") + withKey.message, true);
        return;
      case FileState::Failed:
        throw EDBError(withKey.message.toStdString());
      case FileState::NotWithThisKey:
        break;
    }
    GF_WriteLog(QStringLiteral("[TDBUser.create] - reading sqllite database error EFDException: ") + withKey.message, true);
    GF_WriteLog(QStringLiteral("[TDBUser.create] - try to rename corrupted database: "), true);
    // After the rename the nested call finds no file and returns before it asks for the creation
    // lock, which this call still holds. Its argument false stops a second repair, so the
    // recursion is one level deep.
    if (allowRepair && setAsideDamagedFile()) {
      construct(false);
    } else {
      GF_WriteLog(QStringLiteral("[TDBUser.create] - error: Error renaming file!"), true);
      usable_ = false;
    }
    GF_WriteLog(QStringLiteral("[TDBUser.create] - new empty db created: "), true);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[TDBUser.create] - generic Exception: ") + message(e), true);
    usable_ = false;
  }
}

// Copies a plain file into a new encrypted file and renames that into place.
bool TDBUser::encryptPlainFile(const QString& password) {
  const QString file = FileName();
  // The process number keeps two processes from writing the same copy; the removal below clears a
  // leftover of an earlier process with that number.
  const QString tmp = file + QStringLiteral(".encrypting-%1").arg(::getpid());
  QFile::remove(tmp);
  sqlite3* db = nullptr;
  // CREATE: the attached target inherits the flags and must be created.
  bool ok = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_stmt* st = nullptr;
    const QByteArray path = QFile::encodeName(tmp);
    const QByteArray key = password.toUtf8();
    // Path and key are bound as parameters, so quotes or other special characters in them need no
    // escaping.
    ok = sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS encrypted KEY ?2", -1, &st, nullptr) == SQLITE_OK &&
         sqlite3_bind_text(st, 1, path.constData(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_bind_text(st, 2, key.constData(), static_cast<int>(key.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    // The whole copy runs under the plain file's write lock, so no writer slips in between.
    ok = ok && sqlite3_exec(db, "BEGIN IMMEDIATE; SELECT sqlcipher_export('encrypted'); COMMIT;", nullptr, nullptr,
                            nullptr) == SQLITE_OK;
    // Logged before the ROLLBACK, which would replace the connection's message.
    if (!ok) {
      GF_WriteLog(QStringLiteral("[TDBUser.create] - encrypting plain database failed: ") +
                      QString::fromUtf8(sqlite3_errmsg(db)), true);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "DETACH DATABASE encrypted", nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
  // The copy lies in the same folder, so the rename replaces the plain file in one step: another
  // process sees the old file or the complete new one. Both databases are closed by then.
  if (ok) ok = ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(file).constData()) == 0;
  if (!ok) QFile::remove(tmp);
  // The renamed file is a new one with its own permissions, so those construct() gave the plain
  // file have to be set again.
  if (ok) corvane::platform::keepToOwner(file);
  if (ok) GF_WriteLog(QStringLiteral("[TDBUser.create] - plain database encrypted: ") + file, true);
  return ok;
}

// Renames the damaged file (and a journal that belongs to it) to a time-stamped name that
// does not exist yet; the file is kept.
bool TDBUser::setAsideDamagedFile() {
  // An empty target means the file was not moved, and construct() then marks the database
  // unusable.
  const QString file = FileName();
  const QString target = corvane::platform::setAsideFile(file, compactNow());
  if (target.isEmpty()) return false;
  // The journal has to follow under the matching name. Left behind, SQLite would take it for the
  // journal of the new database made at the old path and try to roll it back into that.
  const QString journal = file + QStringLiteral("-journal");
  if (QFileInfo::exists(journal))
    ::rename(QFile::encodeName(journal).constData(), QFile::encodeName(target + QStringLiteral("-journal")).constData());
  return true;
}

// Returns the empty text on success and also when already connected, so both connect methods may
// be called again. dbRemote is set only at the end, so a failed attempt leaves the object
// unconnected.
QString TDBUser::open() {
  if (dbRemote) return QString();
  if (!usable_) return QStringLiteral("the database file could not be prepared");
  sqlite3* db = nullptr;
  int rc = SQLITE_OK;
  if (probed_) {
    // The construction's connection read the file with the key already.
    db = probed_;
    // Ownership passes to db; with probed_ cleared, Disconnect cannot close the same connection
    // twice.
    probed_ = nullptr;
  } else {
    // A new file is its owner's alone from the start (SQLite would make it as the umask says).
    const int made =
        ::open(QFile::encodeName(FileName()).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_EXCL makes the call fail on an existing file, which is no error here: there is simply
    // nothing to close.
    if (made >= 0) ::close(made);
    rc = sqlite3_open_v2(QFile::encodeName(FileName()).constData(), &db,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db, kBusyTimeoutMs);
      const QByteArray key = DatabasePassword().toUtf8();
      rc = DerivedKeys::instance().key(db, FileName(), key);
    }
  }
  QString err;
  if (rc == SQLITE_OK) {
    // Without the encrypting engine the key is ignored and the file would be written plain.
    sqlite3_stmt* st = nullptr;
    bool cipher = sqlite3_prepare_v2(db, "PRAGMA cipher_version", -1, &st, nullptr) == SQLITE_OK &&
                  sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 0) > 0;
    sqlite3_finalize(st);
    if (!cipher) err = QStringLiteral("the SQLite engine has no encryption (PRAGMA cipher_version gives nothing)");
  }
  // The count reads the first page, which is where a wrong key shows itself. It also runs on an
  // empty file, where it finds no tables.
  if (err.isEmpty() && rc == SQLITE_OK)
    rc = sqlite3_exec(db, "PRAGMA synchronous = FULL; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  if (err.isEmpty() && rc != SQLITE_OK) err = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  if (!err.isEmpty()) {
    sqlite3_close(db);
    return err;
  }
  dbRemote = db;
  return QString();
}

QString TDBUser::ConnectDB() {
  // A new database is made (file, key and tables) by one process at a time.
  std::unique_ptr<corvane::platform::FileLock> lock;
  // Only the making of a new file needs the lock; opening an existing one does not wait for it. It
  // is held until CreateTables has finished, so a process that waited finds a complete schema.
  if (!dbRemote && notCreatedYet(FileName())) lock = creationLock(FileName());
  const QString err = open();
  if (!err.isEmpty()) return QStringLiteral("TDBUser.ConnectDB - DB connection error ") + err;
  try {
    // Runs at each connect, not only for a new file, and so also adds what an older database
    // lacks.
    CreateTables();
  } catch (const std::exception& e) {
    return QStringLiteral("TDBUser.ConnectDB - DB connection error ") + message(e);
  }
  return QString();
}

// Leaves the tables alone, but the file itself is still made if it is missing, as open() creates
// it.
QString TDBUser::ConnectDBNoCreate() {
  std::unique_ptr<corvane::platform::FileLock> lock;
  if (!dbRemote && notCreatedYet(FileName())) lock = creationLock(FileName());
  const QString err = open();
  return err.isEmpty() ? QString() : QStringLiteral("TDBUser.ConnectDBNoCreate - DB connection error ") + err;
}

void TDBUser::Disconnect() {
  // Queries go first: sqlite3_close refuses with SQLITE_BUSY while a statement of the connection
  // is still open. The pointers are then cleared, so a second call finds nothing to close.
  qry.Close();
  qry_createTable.Close();
  if (dbRemote) sqlite3_close(dbRemote);
  dbRemote = nullptr;
  // Set only when the object was constructed but never connected.
  if (probed_) sqlite3_close(probed_);
  probed_ = nullptr;
}

// ---------------------------------------------------------------------------------------
// Schema

namespace {

// UpgradeTables01 edits this text by exact pieces: "IF NOT EXISTS ", "id INTEGER PRIMARY KEY," and
// "screenshot BLOB) " with its final space. Changing their spelling would make those replacements
// do nothing, without an error.
const char* const kCreateHistory =
    "CREATE TABLE IF NOT EXISTS History (id INTEGER PRIMARY KEY, Host_id NVARCHAR(15), "
    "Host_computername NVARCHAR(255), Host_computerdescr NVARCHAR(255), Host_companyorganization NVARCHAR(255), "
    "Host_password NVARCHAR(255), Host_ip VARCHAR(30), Host_lanip VARCHAR(30), Host_language NVARCHAR(30), "
    "Host_country NVARCHAR(10), Host_osversion NVARCAHR(100), Host_username NVARCHAR(100), "
    "Host_versionremote VARCHAR(19), Host_screenw VARCHAR(10), Host_screenh VARCHAR(10), "
    "Last_connection_datetime VARCHAR(14), Last_connection_pid VARCHAR(10), Last_connection_duration BIGINT, "
    "screenshot BLOB) ";

// UpgradeTables02 removes "IF NOT EXISTS " from this text, so that piece must keep its spelling.
const char* const kCreateHistoryControl =
    "CREATE TABLE IF NOT EXISTS History_Control (id INTEGER PRIMARY KEY AUTOINCREMENT, Control_id NVARCHAR(15), "
    "Control_username NVARCHAR(255), Control_computername NVARCHAR(255), Control_computerdescr NVARCHAR(255), "
    "Control_companyorganization NVARCHAR(255), Control_ip VARCHAR(30), Control_lanip VARCHAR(30), "
    "Control_country NVARCHAR(10), Control_versionremote VARCHAR(19), Action_datetime VARCHAR(14), "
    "Action_description VARCHAR(50)) ";

// Identifiers of our own tables and columns only (PRAGMA takes no parameters).
bool isIdentifier(const QString& s) {
  // Only ASCII letters, digits and underscores pass, with no digit in front: "History" does, "1st"
  // and a name with a quote do not. The caller can therefore put the name between quotes in the
  // SQL.
  if (s.isEmpty() || s.size() > 64) return false;
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// A missing table gives no rows, so it reads as false just like a missing column, and so does an
// error. The column name is only compared, never placed in the SQL, and needs no check. The query
// is a local one, so qry is not disturbed.
bool TDBUser::CheckColumnExistsInTable(const QString& table, const QString& column) {
  if (!Connected() || !isIdentifier(table)) return false;
  try {
    // This engine has no pragma_table_info(): read PRAGMA table_info and compare names.
    TDBQuery q(dbRemote);
    q.SetSQL(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
    for (q.Open(); !q.Eof(); q.Next())
      if (text(q, "name").compare(column, Qt::CaseInsensitive) == 0) return true;
  } catch (const std::exception&) {
  }
  return false;
}

// The absence of table Configs marks a new database. A failing query also answers true.
bool TDBUser::CheckFirstInstallation() {
  try {
    QueryScope scope(qry);
    qry.SetSQL(QStringLiteral("SELECT name FROM sqlite_master WHERE type=:type AND name=:tablename"));
    qry.ParamByName(QStringLiteral("type"), QStringLiteral("table"));
    qry.ParamByName(QStringLiteral("tablename"), QStringLiteral("Configs"));
    qry.Open();
    return qry.Eof();
  } catch (const std::exception&) {
    return true;
  }
}

void TDBUser::ClearLog() {
  if (!Connected()) return;
  try {
    QueryScope scope(qry);
    qry.SetSQL(QStringLiteral("DELETE FROM Logs"));
    qry.ExecSQL();
  } catch (const std::exception&) {
  }
}

// Brings any state of the file to the current schema and can be repeated: tables and indexes are
// made if absent, columns are added after a check, and default rows are written only where no text
// is stored.
void TDBUser::CreateTables() {
  auto run = [this](const QString& sql) {
    QueryScope scope(qry_createTable);
    qry_createTable.SetSQL(sql);
    qry_createTable.ExecSQL();
  };
  auto defaultRow = [this, &run](const char* key, const char* svalue, int nvalue) {
    // A stored text is left as it is, even "0", so a notification the user switched off stays off
    // at the next connect.
    if (!GetConfigValueS(QLatin1String(key)).isEmpty()) return;
    QueryScope scope(qry_createTable);
    qry_createTable.SetSQL(QStringLiteral("INSERT INTO Configs(Key,SValue,NValue) VALUES (:key,:svalue,:nvalue)"));
    qry_createTable.ParamByName(QStringLiteral("key"), QLatin1String(key));
    qry_createTable.ParamByName(QStringLiteral("svalue"), QLatin1String(svalue));
    qry_createTable.ParamByName(QStringLiteral("nvalue"), nvalue);
    qry_createTable.ExecSQL();
  };
  // Must be asked before Configs is created below, as its absence is the sign of a new file.
  const bool first = CheckFirstInstallation();
  // A new file gets its whole schema and default rows in one transaction: one write to disk
  // (with its syncs) instead of one per statement, and never a half-made schema.
  std::optional<WriteTransaction> creation;
  // On an existing database there is no enclosing transaction, and each statement commits by
  // itself.
  if (first) creation.emplace(dbRemote);
  run(QStringLiteral("CREATE TABLE IF NOT EXISTS Logs (Id INTEGER PRIMARY KEY, Dataora VARCHAR(20), msg TEXT NOT NULL, Code integer) "));
  run(QStringLiteral("CREATE INDEX IF NOT EXISTS Logs_id ON Logs (id) "));
  run(QStringLiteral("CREATE TABLE IF NOT EXISTS Configs (Key VARCHAR(100), SValue NVARCHAR(255), NValue double) "));
  run(QStringLiteral("CREATE TABLE IF NOT EXISTS PCAlias (IdRemote VARCHAR(9), Alias NVARCHAR(255)) "));
  QString history = QLatin1String(kCreateHistory);
  // A History table without Host_screenw has an older layout and is dropped with its rows, then
  // made anew. In a new file the DROP finds nothing. ExecSQL runs both statements of the joined
  // text.
  if (!CheckColumnExistsInTable(QStringLiteral("History"), QStringLiteral("Host_screenw")))
    history.prepend(QStringLiteral(" DROP TABLE IF EXISTS History; "));
  run(history);
  run(QLatin1String(kCreateHistoryControl));
  run(QStringLiteral("CREATE INDEX IF NOT EXISTS History_id ON History (id) "));
  run(QStringLiteral("CREATE INDEX IF NOT EXISTS History_host_id ON History (Host_id) "));
  run(QStringLiteral("CREATE INDEX IF NOT EXISTS History_last_connection_datetime_idx ON History (Last_connection_datetime) "));
  run(QStringLiteral("CREATE TABLE IF NOT EXISTS HostsConfigs (Host VARCHAR(9), Key VARCHAR(100), SValue NVARCHAR(255)) "));
  run(QStringLiteral("CREATE INDEX IF NOT EXISTS HostsConfigs_idRemote_Key_idx ON HostsConfigs (Host, Key) "));
  // A new file already has the final layout, so it starts at patch 2 and DB_UpgradeUserDatabase
  // skips both steps.
  if (first) defaultRow("DBPatch", "2", 2);
  run(QStringLiteral("CREATE TABLE IF NOT EXISTS Tokens (Username NVARCHAR(100), Token VARCHAR(200), Validity BIGINT) "));
  run(QStringLiteral("CREATE TABLE IF NOT EXISTS MarketingMessage (id NVARCHAR(100) PRIMARY KEY, NumberTimesDisplayed INTEGER, LastTimeShown VARCHAR(14)) "));
  run(QStringLiteral(
      "CREATE TABLE IF NOT EXISTS InviteToSession (id uniqueidentifier PRIMARY KEY, code NVARCHAR(1000), "
      "note NVARCHAR(250), remoteIdFrom VARCHAR(15), dtScad VARCHAR(14), arrivalDate VARCHAR(14), viewed INTEGER, "
      "allowFileSharing VARCHAR(2), allowOnlyVieving VARCHAR(2), shareClipboard VARCHAR(2), needApprovation VARCHAR(2)) "));
  run(QStringLiteral("CREATE TABLE IF NOT EXISTS connection_restrictions (idremote VARCHAR(15), idip VARCHAR(64), access INTEGER) "));
  run(QStringLiteral("CREATE INDEX IF NOT EXISTS uidx_InviteToSession_id ON InviteToSession (id) "));
  run(QStringLiteral("CREATE INDEX IF NOT EXISTS uidx_InviteToSession_dtScad ON InviteToSession (dtScad) "));
  run(QStringLiteral("CREATE INDEX IF NOT EXISTS uidx_InviteToSession_viewed ON InviteToSession (viewed) "));
  defaultRow("WindowsNotifications", "1", 1);
  defaultRow("PromoNotifications", "1", 1);
  defaultRow("AllowRemoveDesktopBackground", "1", 1);
  // kCreateHistory does not contain this column, so new databases get it here as well, always as
  // the last one.
  if (!CheckColumnExistsInTable(QStringLiteral("History"), QStringLiteral("mac_address")))
    run(QStringLiteral("ALTER TABLE History ADD COLUMN mac_address NVARCHAR(100) "));
  defaultRow("NotShareClipboardd", "0", 0);
  // The InviteToSession columns are already in its CREATE text, so their entries act only on older
  // databases; Scope and dtStart are added to new ones too. Rows that exist read the DEFAULT: an
  // old invitation gets allowFileSharing '1'.
  const struct {
    const char* table;
    const char* column;
    const char* alter;
  } added[] = {
      {"InviteToSession", "allowFileSharing", "ALTER TABLE InviteToSession ADD COLUMN allowFileSharing VARCHAR(2) DEFAULT '1' "},
      {"InviteToSession", "allowOnlyVieving", "ALTER TABLE InviteToSession ADD COLUMN allowOnlyVieving VARCHAR(2) DEFAULT '0' "},
      {"InviteToSession", "shareClipboard", "ALTER TABLE InviteToSession ADD COLUMN shareClipboard VARCHAR(2) DEFAULT '1' "},
      {"InviteToSession", "needApprovation", "ALTER TABLE InviteToSession ADD COLUMN needApprovation VARCHAR(2) DEFAULT '1' "},
      {"Tokens", "Scope", "ALTER TABLE Tokens ADD COLUMN Scope CHAR DEFAULT 'S' "},
      {"Tokens", "dtStart", "ALTER TABLE Tokens ADD COLUMN dtStart VARCHAR(14) DEFAULT '' "},
  };
  for (const auto& a : added)
    if (!CheckColumnExistsInTable(QLatin1String(a.table), QLatin1String(a.column))) run(QLatin1String(a.alter));
  // If a statement above threw, this is not reached and the destructor rolls the whole creation
  // back, so the next connect again finds a new file.
  if (creation) creation->Commit();
}

// Replaces a table in three steps: rename the old one, create the new one, copy the rows and drop
// the old. One transaction covers them, so a failure returns false with the old table back under
// its name. The copies use SELECT *, which matches columns by position, so both tables need the
// same number in the same order.
bool TDBUser::rebuildTable(const char* rename, const char* create, const char* copy) {
  if (!Connected()) return false;
  try {
    WriteTransaction tx(dbRemote);
    QueryScope scope(qry);
    for (const char* sql : {rename, create, copy}) {
      qry.SetSQL(QLatin1String(sql));
      qry.ExecSQL();
    }
    tx.Commit();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TDBUser::UpgradeTables01() {
  QString create = QLatin1String(kCreateHistory);
  // Without these words the CREATE fails if the table still exists, which rolls the rebuild back
  // instead of copying into the old table.
  create.replace(QStringLiteral("IF NOT EXISTS "), QString());
  create.replace(QStringLiteral("id INTEGER PRIMARY KEY,"), QStringLiteral("id INTEGER,"));
  create.replace(QStringLiteral("screenshot BLOB) "), QStringLiteral("screenshot BLOB, PRIMARY KEY(id)) "));
  // Kept in a variable because rebuildTable gets only a pointer into these bytes.
  const QByteArray c = create.toUtf8();
  return rebuildTable(" ALTER TABLE History  RENAME TO BkpHistory; ", c.constData(),
                      "INSERT INTO History SELECT * FROM BkpHistory; DROP TABLE BkpHistory; ");
}

bool TDBUser::UpgradeTables02() {
  QString create = QLatin1String(kCreateHistoryControl);
  create.replace(QStringLiteral("IF NOT EXISTS "), QString());
  const QByteArray c = create.toUtf8();
  return rebuildTable(" ALTER TABLE History_Control  RENAME TO BkpHistory_Control;", c.constData(),
                      " INSERT INTO History_Control SELECT * FROM BkpHistory_Control; DROP TABLE BkpHistory_Control;");
}

// Call it after ConnectDB, since it needs Configs. A step's number is stored only when its rebuild
// succeeded.
void DB_UpgradeUserDatabase(TDBUser& db) {
  // Read once, so both steps compare with the starting value: 0 runs the first and the second, 1
  // only the second, 2 none.
  const double p = db.GetConfigValueN(QStringLiteral("DBPatch"));
  try {
    if (p < 1 && db.UpgradeTables01()) db.SetConfigValue(QStringLiteral("DBPatch"), QStringLiteral("1"), 1);
    if (p < 2 && db.UpgradeTables02()) db.SetConfigValue(QStringLiteral("DBPatch"), QStringLiteral("2"), 2);
  } catch (const std::exception& e) {
    GF_WriteLog(QStringLiteral("[DB_UpgradeUserDatabase] EX ") + message(e), true);
  }
}
