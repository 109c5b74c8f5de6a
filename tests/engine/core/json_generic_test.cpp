// Generic values read with the depth limit: what a page, a browser or the socket sends is refused
// past the limit, however deep, before a value of that depth exists; what passes is the value
// nlohmann's own parse would give.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/core/json_generic.h"
#include "engine/core/json_value.h"

namespace {

using vyk::json::kMaxDepth;
using vyk::json::parse_generic;

std::string arrays(std::size_t depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

std::string objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

// The message of a bridge call whose arguments nest `depth` deep under "id".
std::string deep_call(std::size_t depth) {
  return R"({"op":"invoke","command":"get_download","args":{"id":)" + arrays(depth) + "}}";
}

TEST(ParseGeneric, RefusesNestingPastTheLimitWhateverItsDepth) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"arrays at the limit", arrays(kMaxDepth), ""},
      {"arrays one past it", arrays(kMaxDepth + 1),
       "recursion limit exceeded at line 1 column 129"},
      {"objects at the limit", objects(kMaxDepth), ""},
      {"objects one past it", objects(kMaxDepth + 1),
       "recursion limit exceeded at line 1 column 641"},
      {"a call that fits", deep_call(kMaxDepth - 2), ""},
      {"a call 20,000 deep", deep_call(20'000), "recursion limit exceeded at line 1 column 180"},
      {"a million arrays", arrays(1'000'000), "recursion limit exceeded at line 1 column 129"},
      {"a million unclosed arrays", std::string(1'000'000, '['),
       "recursion limit exceeded at line 1 column 129"},
      // Brackets in a string are text, not nesting.
      {"brackets in a string", arrays(kMaxDepth, "\"" + std::string(10'000, '[') + "\""), ""},
      {"a syntax error", "[1,", "EOF while parsing a value at line 1 column 3"},
      {"an empty text", "", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_generic(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().to_string();
      EXPECT_EQ(r.value(), nlohmann::json::parse(c.text));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(vyk::json::plain_syntax_message(r.error().message()) + " at line " +
                    std::to_string(r.error().position().line) + " column " +
                    std::to_string(r.error().position().column),
                c.error);
    }
  }
}

TEST(ParseGeneric, GivesTheGenericValue) {
  auto r = parse_generic(R"( {"b":[1,-2,2.5,"x",null,true],"a":{"k":1,"k":{"z":[]}},"e":{}} )");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // Keys sorted; a key given twice keeps its last value.
  EXPECT_EQ(r.value().dump(), R"({"a":{"k":{"z":[]}},"b":[1,-2,2.5,"x",null,true],"e":{}})");
  EXPECT_TRUE(r.value()["b"][0].is_number_unsigned());
  EXPECT_TRUE(r.value()["b"][1].is_number_integer());
  EXPECT_EQ(parse_generic("7").value(), 7);
  EXPECT_FALSE(parse_generic(std::string("{}\0", 3)).ok());
}

}  // namespace
