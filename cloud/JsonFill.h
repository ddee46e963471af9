#pragma once
// Filling plain fields from JSON values: the conversion behind the 2.0 data classes.

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::cloud {

// A text field takes a string as it is, a number or Boolean as its JSON text; null keeps the
// field. Objects and arrays do not convert.
inline void FillText(QString& field, const nlohmann::ordered_json& v, const char* name) {
  if (v.is_null()) return;
  if (v.is_string()) {
    field = QString::fromStdString(v.get<std::string>());
  } else if (v.is_number() || v.is_boolean()) {
    field = QString::fromStdString(v.dump());
  } else {
    throw std::invalid_argument(std::string("member ") + name + " is not a text");
  }
}

// An integer field takes an integer number or a text that reads as one; null keeps the field.
inline void FillInt(int32_t& field, const nlohmann::ordered_json& v, const char* name) {
  if (v.is_null()) return;
  if (v.is_number_integer()) {
    const auto n = v.get<int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) throw std::invalid_argument(std::string("member ") + name + " out of range");
    field = static_cast<int32_t>(n);
    return;
  }
  if (v.is_string()) {
    bool ok = false;
    const int n = QString::fromStdString(v.get<std::string>()).trimmed().toInt(&ok);
    if (ok) {
      field = n;
      return;
    }
  }
  throw std::invalid_argument(std::string("member ") + name + " is not an integer");
}

}  // namespace corvane::cloud
