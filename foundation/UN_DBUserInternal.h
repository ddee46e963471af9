#pragma once
// Helpers shared by the sources of TDBUser (not for other units).

#include <QDateTime>
#include <QString>

#include <exception>

#include "UN_CustomTypes.h"
#include "UN_DBUser.h"

namespace dbuser_detail {

// Local time as the 14-digit text "yyyymmddhhnnss".
inline QString compact(const QDateTime& t) { return t.toString(QStringLiteral("yyyyMMddHHmmss")); }
inline QString compactNow() { return compact(TDBUser::Clock()); }

// Days since 30 December 1899 (the run-time library's date-time value) and back.
TDateTime toDateTime(const QDateTime& t);
QDateTime fromDateTime(TDateTime d);
// A "yyyymmddhhnnss" text as date-time value, taken from its positions; 0 when not a date.
TDateTime compactToDateTime(const QString& s);

// Message of an exception and the class name that log lines carry.
QString message(const std::exception& e);
QString className(const std::exception& e);

// Closes the query when the scope ends, also after an error.
class QueryScope {
 public:
  explicit QueryScope(TDBQuery& q) : q_(q) {}
  ~QueryScope() { q_.Close(); }
  QueryScope(const QueryScope&) = delete;
  QueryScope& operator=(const QueryScope&) = delete;

 private:
  TDBQuery& q_;
};

// BEGIN IMMEDIATE (the write lock up front, so two writers cannot deadlock) and ROLLBACK
// unless Commit() was called.
class WriteTransaction {
 public:
  explicit WriteTransaction(sqlite3* db);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit();

 private:
  sqlite3* db_;
  bool done_ = false;
};

// One column of the current row as text / integer.
QString text(const TDBQuery& q, const char* field);
qlonglong integer(const TDBQuery& q, const char* field);

// How a failed operation writes its log line.
enum class LogForm {
  None,       // nothing
  Text,       // prefix + message
  ClassName,  // prefix + " - " + class name + " error raised, with message : " + message
};
void logFailure(const char* prefix, LogForm form, const std::exception& e, bool forced = true);

// Runs body with the query closed afterwards; an exception is logged and gives fallback.
template <class R, class F>
R runLogged(TDBQuery& q, R fallback, const char* prefix, LogForm form, F&& body, bool forced = true) {
  try {
    QueryScope scope(q);
    return body();
  } catch (const std::exception& e) {
    logFailure(prefix, form, e, forced);
    return fallback;
  }
}

// Same for operations without a result.
template <class F>
void runLoggedVoid(TDBQuery& q, const char* prefix, LogForm form, F&& body, bool forced = true) {
  runLogged(q, 0, prefix, form, [&] {
    body();
    return 0;
  }, forced);
}

// Runs a statement whose failure is ignored (the deletes before an insert).
void execIgnoringErrors(TDBQuery& q);

}  // namespace dbuser_detail
