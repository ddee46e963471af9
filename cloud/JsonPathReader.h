#pragma once
// Reading a JSON reply by path expressions: "$." is the top-level value, "$.key" a member,
// "$.list[3]" an element and "$.list[3].key" a member of an element ("$.list.[3]" reads the
// same). Member order is kept as it came.

#include <QString>

#include <string>

#include <nlohmann/json.hpp>

namespace corvane::cloud {

class JsonPathReader {
 public:
  // Raises std::invalid_argument when the text is not JSON.
  void Parse(const std::string& text);
  void Reset();
  bool Parsed() const { return parsed_; }

  // Whether the path exists.
  bool Has(const std::string& path) const;
  // The value's text: a string without its quotes, null as "null", numbers and Booleans as
  // written, objects and arrays as JSON text. Raises std::out_of_range for a missing path.
  QString Text(const std::string& path) const;
  // Members of an object or elements of an array; 0 for other values. Raises for a missing
  // path.
  int ChildCount(const std::string& path) const;
  bool IsNull(const std::string& path) const;
  // The value itself. Raises for a missing path.
  const nlohmann::ordered_json& Value(const std::string& path) const;
  const nlohmann::ordered_json& Root() const { return root_; }

 private:
  const nlohmann::ordered_json* find(const std::string& path) const;

  nlohmann::ordered_json root_;
  bool parsed_ = false;
};

// Text of one JSON value as the reader gives it.
QString JsonValueText(const nlohmann::ordered_json& v);

}  // namespace corvane::cloud
