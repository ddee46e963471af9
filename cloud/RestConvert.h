#pragma once
// Conversions of reply texts used by the REST client's endpoints.

#include <QString>

#include <cstdint>
#include <exception>
#include <stdexcept>

namespace corvane::cloud {

inline QString ExcText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The whole number of the text, or def.
inline int32_t ToIntDef(const QString& s, int32_t def) {
  bool ok = false;
  const int v = s.trimmed().toInt(&ok);
  return ok ? v : def;
}

inline int64_t ToInt64Def(const QString& s, int64_t def) {
  bool ok = false;
  const qlonglong v = s.trimmed().toLongLong(&ok);
  return ok ? v : def;
}

// Raises std::invalid_argument when the text is not a whole number.
inline int32_t ToIntStrict(const QString& s) {
  bool ok = false;
  const int v = s.trimmed().toInt(&ok);
  if (!ok) throw std::invalid_argument("'" + s.toStdString() + "' is not a valid integer value");
  return v;
}

// "true"/"1"/"-1" and "false"/"0" in any letter case; anything else raises.
inline bool ToBoolStrict(const QString& s) {
  const QString t = s.trimmed().toLower();
  if (t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("-1")) return true;
  if (t == QLatin1String("false") || t == QLatin1String("0")) return false;
  throw std::invalid_argument("'" + s.toStdString() + "' is not a valid boolean value");
}

}  // namespace corvane::cloud
