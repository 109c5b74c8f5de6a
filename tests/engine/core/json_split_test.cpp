// Splitting one array of a JSON text into its elements without parsing them: where strings end
// decides where elements end, so escapes before a quote are the cases that matter.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/json_split.h"

namespace {

// Checks how find_member_array cuts the array under a given key into slices of the source text.
// Each slice is an element exactly as written, without the comma or the blanks between elements.
// When a string or bracket does not end properly, the answer is no split at all instead of the
// elements found so far.
TEST(FindMemberArray, ElementsEndWhereTheirStringsAndBracketsEnd) {
  struct Case {
    const char* what;
    std::string_view text;
    std::optional<std::vector<std::string_view>> elements;  // none: not split
  };
  // Backslashes pair up from the left, so an even run before a quote leaves the quote closing the
  // string and an odd run escapes it. In "x\\" the two form one pair and the string ends; in
  // "a\\\"]" the third escapes the quote, so the bracket after it is still text.
  const Case cases[] = {
      {"plain elements among other members", R"({"a": 1, "d": [1, "x", {"k": [2]}], "z": []})",
       std::vector<std::string_view>{"1", R"("x")", R"({"k": [2]})"}},
      {"brackets and commas inside strings", R"({"d": ["a]b,", {"s": "}{["}]})",
       std::vector<std::string_view>{R"("a]b,")", R"({"s": "}{["})"}},
      {"a string that ends in an escaped backslash", R"({"d": ["x\\", "y"]})",
       std::vector<std::string_view>{R"("x\\")", R"("y")"}},
      {"an escaped quote after an escaped backslash", R"({"d": ["a\\\"]", "b"]})",
       std::vector<std::string_view>{R"("a\\\"]")", R"("b")"}},
      {"four backslashes and the string's end", R"({"d": [{"k": "\\\\"}, 2]})",
       std::vector<std::string_view>{R"({"k": "\\\\"})", "2"}},
      {"an escaped quote alone", R"({"d": ["\"", "\""]})",
       std::vector<std::string_view>{R"("\"")", R"("\"")"}},
      {"a string that does not end", R"({"d": ["a\"]})", std::nullopt},
      {"a string whose end is escaped at the text's end", R"({"d": ["a\)", std::nullopt},
      {"a bracket that does not close", R"({"d": [{"k": 1]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = vyk::json::find_member_array(c.text, "d");
    ASSERT_EQ(found.has_value(), c.elements.has_value());
    if (found) {
      EXPECT_EQ(found->elements, *c.elements);
    }
  }
}

}  // namespace
