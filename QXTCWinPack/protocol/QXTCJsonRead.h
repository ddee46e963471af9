#pragma once
// The one reader of JSON texts that come from outside the process: signalling texts and the
// payloads of peer envelopes, the session's JSON words, pipe lines, chat messages, REST
// replies and bodies. The parser builds its tree without recursion, but copying, comparing,
// writing and walking a value recurse once per level: a text that nests deeper than
// kJsonMaxDepth is refused before any tree is built, so nothing deeper is ever copied,
// walked or written back.

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::protocol {

// The levels of objects and arrays one text may nest (the outermost is level 1); every
// message of the system uses a handful.
inline constexpr int kJsonMaxDepth = 32;

// Whether no object or array of Text lies deeper than Limit levels. Brackets inside strings
// (escaped quotes included) do not count; the scan stops at the first level too deep.
bool JsonDepthWithin(std::string_view Text, int Limit = kJsonMaxDepth);

enum class TJsonRefusal { None, Malformed, TooDeep };
// Why a text was refused, for a log line: "not JSON", "nested deeper than 32 levels".
std::string JsonRefusalText(TJsonRefusal Refusal);
// None when Text nests no deeper than kJsonMaxDepth. Otherwise TooDeep for a text that opens
// an object or array, Malformed for any other (a text word with brackets is no JSON at all).
TJsonRefusal JsonDepthRefusal(std::string_view Text);

// The value of Text; a discarded value when Text is not one JSON document or nests deeper
// than kJsonMaxDepth. Refusal, when given, says which.
template <class Json>
Json ReadJson(std::string_view Text, TJsonRefusal* Refusal = nullptr) {
  if (const TJsonRefusal deep = JsonDepthRefusal(Text); deep != TJsonRefusal::None) {
    if (Refusal) *Refusal = deep;
    return Json(Json::value_t::discarded);
  }
  Json j = Json::parse(Text, nullptr, false);
  if (Refusal) *Refusal = j.is_discarded() ? TJsonRefusal::Malformed : TJsonRefusal::None;
  return j;
}

// The same for readers whose callers take a refusal as an exception: std::invalid_argument
// with the reason for a text nested too deep, the parser's own exception for one that is no
// JSON.
template <class Json>
Json ReadJsonOrThrow(std::string_view Text) {
  if (JsonDepthRefusal(Text) == TJsonRefusal::TooDeep)
    throw std::invalid_argument(JsonRefusalText(TJsonRefusal::TooDeep));
  return Json::parse(Text);
}

}  // namespace corvane::protocol
