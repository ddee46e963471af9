/*
 * Holds one parsed JSON reply and looks up values in it by path. Parse has to succeed first; until
 * then find rejects every path. The public readers go through find, which walks the tree from the
 * root, and Value turns its null result into an exception. Pointers and references handed out
 * point into the stored tree and end with the next Parse or Reset.
 */
#include "JsonPathReader.h"

#include <stdexcept>

#include "QXTCJsonRead.h"

namespace corvane::cloud {

void JsonPathReader::Parse(const std::string& text) {
  parsed_ = false;
  try {
    root_ = corvane::protocol::ReadJsonOrThrow<nlohmann::ordered_json>(text);
  } catch (const std::exception& e) {
    // Without this, Root() would still show the previous reply after a failed parse.
    root_ = nullptr;
    throw std::invalid_argument(std::string("reply is not JSON: ") + e.what());
  }
  parsed_ = true;
}

void JsonPathReader::Reset() {
  root_ = nullptr;
  parsed_ = false;
}

const nlohmann::ordered_json* JsonPathReader::find(const std::string& path) const {
  if (!parsed_ || path.rfind("$", 0) != 0) return nullptr;
  const nlohmann::ordered_json* cur = &root_;
  size_t i = 1;
  // For "$.list[3].key" the walk takes "list" at positions 2 to 5, index 3 at 7, then "key" from
  // 10. A plain "$" skips the loop and gives the root.
  while (i < path.size()) {
    const char c = path[i];
    if (c == '.') {
      ++i;
      if (i >= path.size()) break;  // "$." alone: the top level
      if (path[i] == '[') continue;
      size_t end = i;
      while (end < path.size() && path[end] != '.' && path[end] != '[') ++end;
      const std::string key = path.substr(i, end - i);
      if (!cur->is_object()) return nullptr;
      const auto it = cur->find(key);
      if (it == cur->end()) return nullptr;
      cur = &*it;
      i = end;
    } else if (c == '[') {
      const size_t close = path.find(']', i);
      if (close == std::string::npos) return nullptr;
      const std::string digits = path.substr(i + 1, close - i - 1);
      // At most nine digits are let through, so stoul cannot overflow: 999999999 fits in 32 bits.
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
        return nullptr;
      const size_t index = std::stoul(digits);
      if (!cur->is_array() || index >= cur->size()) return nullptr;
      cur = &(*cur)[index];
      i = close + 1;
    } else {
      return nullptr;
    }
  }
  return cur;
}

bool JsonPathReader::Has(const std::string& path) const { return find(path) != nullptr; }

const nlohmann::ordered_json& JsonPathReader::Value(const std::string& path) const {
  const auto* v = find(path);
  if (!v) throw std::out_of_range("JSON path not found: " + path);
  return *v;
}

QString JsonValueText(const nlohmann::ordered_json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  // The replace handler swaps invalid UTF-8 for a replacement character; the default handler would
  // throw here.
  return QString::fromStdString(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QString JsonPathReader::Text(const std::string& path) const { return JsonValueText(Value(path)); }

int JsonPathReader::ChildCount(const std::string& path) const {
  const auto& v = Value(path);
  return (v.is_object() || v.is_array()) ? static_cast<int>(v.size()) : 0;
}

bool JsonPathReader::IsNull(const std::string& path) const { return Value(path).is_null(); }

}  // namespace corvane::cloud
