// The one reader of outside JSON texts: its depth limit counts only the brackets that open
// objects and arrays (not those inside strings, whatever their escapes), takes a text at the
// limit and refuses one a level deeper before a tree is built.

#include <gtest/gtest.h>

#include <string>

#include "QXTCJsonRead.h"

using namespace corvane::protocol;
using ojson = nlohmann::ordered_json;

namespace {

// Depth levels of arrays around Inner: "[[[Inner]]]".
std::string nested(int Depth, const std::string& Inner = "1") {
  // nested(2) is "[[1]]". The brackets of Inner come on top of Depth, so L - 1 arrays around
  // {"a":1} are L levels. Depth must not be negative, as it becomes the length of a string.
  return std::string(Depth, '[') + Inner + std::string(Depth, ']');
}

}  // namespace

// What counts is how many brackets are open at once: two siblings of L - 1 levels inside one array
// reach L each and pass. Strings are followed escape by escape: in "\\",[1] the second backslash
// is the escaped one, so the quote closes the string and [1] is level L + 1. Closing brackets at
// the start must not push the count below zero, or the L + 1 levels after them would seem to fit.
TEST(JsonRead, DepthCountsOnlyTheBracketsOutsideStrings) {
  const int L = kJsonMaxDepth;
  struct Case {
    const char* name;
    std::string text;
    bool within;
  } cases[] = {
      {"flat value", "7", true},
      {"empty object", "{}", true},
      {"arrays at the limit", nested(L), true},
      {"arrays one deeper", nested(L + 1), false},
      {"objects and arrays at the limit", nested(L - 1, R"({"a":1})"), true},
      {"objects and arrays one deeper", nested(L - 1, R"({"a":{}})"), false},
      {"siblings do not add up", "[" + nested(L - 1) + "," + nested(L - 1) + "]", true},
      {"brackets in a string", nested(L, R"("[[[[{{{{")"), true},
      {"brackets in a key", nested(L - 1, R"({"[[[[":1})"), true},
      {"escaped quote keeps the string open", nested(L, R"("\"[[[[")"), true},
      {"escaped backslash closes the string", nested(L, R"("\\",[1])"), false},
      {"escaped quote after an escaped backslash", nested(L - 1, R"(["\\\"[",1])"), true},
      {"closing brackets first do not make room", "]]]]" + nested(L + 1), false},
      {"100,000 levels", nested(100000), false},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonDepthWithin(c.text), c.within) << c.name;
}

// Depth is judged before syntax, so 100,000 brackets that are never closed are TooDeep and not
// Malformed. Blanks in front do not change that, but a word in front makes the text Malformed
// however deep it goes.
TEST(JsonRead, ReadsWhatIsWithinAndSaysWhyItRefuses) {
  struct Case {
    const char* name;
    std::string text;
    TJsonRefusal why;
  } cases[] = {
      {"object", R"({"a":[1,{"b":"]"}]})", TJsonRefusal::None},
      {"at the limit", nested(kJsonMaxDepth), TJsonRefusal::None},
      {"one deeper", nested(kJsonMaxDepth + 1), TJsonRefusal::TooDeep},
      {"deep and broken", std::string(100000, '['), TJsonRefusal::TooDeep},
      {"deep after blanks", " \r\n\t" + nested(kJsonMaxDepth + 1), TJsonRefusal::TooDeep},
      {"a text word with brackets is no JSON", "|CLIP|" + nested(kJsonMaxDepth + 1) + "|", TJsonRefusal::Malformed},
      {"broken", R"({"a":)", TJsonRefusal::Malformed},
      {"two documents", "{} {}", TJsonRefusal::Malformed},
      {"empty", "", TJsonRefusal::Malformed},
  };
  for (const Case& c : cases) {
    TJsonRefusal why = TJsonRefusal::None;
    const ojson j = ReadJson<ojson>(c.text, &why);
    EXPECT_EQ(why, c.why) << c.name;
    // A refused text comes back as a discarded value, so the value alone shows the refusal too.
    EXPECT_EQ(j.is_discarded(), c.why != TJsonRefusal::None) << c.name;
    if (c.why == TJsonRefusal::None) {
      EXPECT_EQ(j, ojson::parse(c.text)) << c.name;
      EXPECT_NO_THROW(ReadJsonOrThrow<nlohmann::json>(c.text)) << c.name;
    } else if (c.why == TJsonRefusal::TooDeep) {
      // EXPECT_THROW would not compare the message. The library's parse_error is no
      // std::invalid_argument, so it would pass this catch and fail the test.
      try {
        ReadJsonOrThrow<nlohmann::json>(c.text);
        ADD_FAILURE() << c.name << ": no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), JsonRefusalText(c.why)) << c.name;
      }
    } else {
      EXPECT_THROW(ReadJsonOrThrow<nlohmann::json>(c.text), nlohmann::json::parse_error) << c.name;
    }
  }
  EXPECT_EQ(JsonRefusalText(TJsonRefusal::TooDeep), "nested deeper than " + std::to_string(kJsonMaxDepth) + " levels");
}
