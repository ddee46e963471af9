/*
 * Scans a text for bracket depth before a parser builds anything from it, then derives the reason
 * for a refusal from the first non-blank character and words that reason for a log.
 */
#include "QXTCJsonRead.h"

namespace corvane::protocol {

bool JsonDepthWithin(std::string_view Text, int Limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (const char c : Text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > Limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closer at depth 0 never gets here, so "]]" passes the scan and is left for the parser to
      // reject.
      --depth;
    }
  }
  return true;
}

TJsonRefusal JsonDepthRefusal(std::string_view Text) {
  if (JsonDepthWithin(Text)) return TJsonRefusal::None;
  const auto first = Text.find_first_not_of(" \t\r\n");
  const bool opens = first != std::string_view::npos && (Text[first] == '[' || Text[first] == '{');
  return opens ? TJsonRefusal::TooDeep : TJsonRefusal::Malformed;
}

std::string JsonRefusalText(TJsonRefusal Refusal) {
  switch (Refusal) {
    case TJsonRefusal::None: return "read";
    case TJsonRefusal::Malformed: return "not JSON";
    case TJsonRefusal::TooDeep: return "nested deeper than " + std::to_string(kJsonMaxDepth) + " levels";
  }
  return {};
}

}  // namespace corvane::protocol
