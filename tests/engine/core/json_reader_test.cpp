// The strict reading rules, exercised on a small record that has a field of every supported kind.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/core/json_read.h"

namespace probe {

// Pins down the strict JSON reading rules in two layers. First vyk::json::parse turns text into a
// positioned Value tree and refuses anything that is not one whole value; then the read_json
// overloads bind the members of Probe and Inner to a RecordReader, which checks kinds, ranges and
// lengths. read_text takes a text to a filled Probe, while the last test hands in an nlohmann
// value instead and expects the same rules. The case tables compare error texts, so the wording,
// the field path and the position in a message are all part of what is fixed here.
enum class Color { Red, Blue };

// The record nested in Probe. Its one required field lets a fault be reported with a path, as in
// "inner.value".
struct Inner {
  std::uint32_t value = 0;
};

// The initializers are the values a field keeps when its key is absent, so those of big and ratio
// differ from zero: a reader that cleared a missing field would be noticed.
struct Probe {
  std::uint32_t count = 0;
  std::string name;
  std::optional<std::string> note;
  std::uint64_t big = 7;
  std::array<bool, 3> flags{};
  std::vector<std::pair<std::string, std::string>> pairs;
  double ratio = 0.5;
  std::optional<vyk::json::TimePoint> when;
  Color color = Color::Red;
  std::vector<std::string> tags;
  std::optional<Inner> inner;
  bool shown = false;
};

// Lives in the namespace of its record so that an unqualified read_json call finds it through
// argument-dependent lookup. The same holds for the overload for Probe.
vyk::Result<void, vyk::json::Error> read_json(const vyk::json::Value& v, Inner& out) {
  vyk::json::RecordReader r("struct Inner");
  r.required("value", out.value);
  return r.read(v);
}

vyk::Result<void, vyk::json::Error> read_json(const vyk::json::Value& v, Probe& out) {
  // The name given here is what messages print after "expected", as in "expected struct Probe with
  // 12 elements".
  vyk::json::RecordReader r("struct Probe");
  // The order of this chain is also the order of the elements when a record comes as an array: [1,
  // "n", null, 5] sets count, name, note and big. Moving an entry changes the meaning of such
  // arrays. The ignored key holds a place too, which makes twelve.
  r.required("count", out.count)
      .required("name", out.name)
      .optional("note", out.note)
      .optional("big", out.big)
      .optional("flags", out.flags)
      .optional("pairs", out.pairs)
      .optional("ratio", out.ratio)
      .optional("when", out.when)
      .optional("color", out.color)
      .optional("tags", out.tags)
      .optional("inner", out.inner)
      .ignored("shown");
  // The fields are bound by reference above and filled only here, so out has to stay alive until
  // this returns.
  return r.read(v);
}

}  // namespace probe

// Gives the reader the spellings of the enum. They are matched exactly, so "Red" is refused
// although "red" is known.
template <>
struct vyk::json::EnumNames<probe::Color> {
  // Indexed by enumerator value: Red is 0 and "red" comes first. A new enumerator needs its name
  // at the same place, and the unknown variant message lists the names in this order.
  static constexpr std::array<std::string_view, 2> names = {"red", "blue"};
};

namespace {

using probe::Probe;
using vyk::json::Position;
using vyk::json::read_text;
using vyk::json::Value;

// Both halves matter here: one complete value has to be present, and only white space may stand
// around it.
TEST(JsonParse, RefusesWhatIsNotExactlyOneValue) {
  struct Case {
    const char* name;
    // A std::string, not a C string, because some texts hold a NUL.
    std::string text;
    std::string error;  // empty: parses
  };
  const std::vector<Case> cases = {
      {"empty", "",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 0"},
      {"only white space", " \n", "syntax error while parsing value - unexpected end of input"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark before the value at line 1 column 1"},
      {"trailing characters", "{}\n x", "expected end of input at line 2 column 2"},
      {"second value", "{} {}", "expected end of input"},
      {"trailing comma", "{\"a\": 1,}", "syntax error"},
      {"invalid UTF-8 in a string", "\"\xC3\x28\"", "ill-formed UTF-8"},
      {"control character in a string", "\"a\tb\"", "control character"},
      // A NUL is no end of the text: after the value it is text after the value, elsewhere a
      // character JSON does not allow, and in a string an unescaped control character.
      {"NUL after the value", std::string("{}\0x", 4), "expected end of input at line 1 column 3"},
      {"NUL after the value and white space", std::string("{} \0", 4),
       "invalid literal; last read: '{} <U+0000>'; expected end of input at line 1 column 4"},
      {"NUL inside an object", std::string("{\"a\":1\0}", 8), "expected '}'"},
      {"NUL in a string", std::string("\"a\0b\"", 5), "control character U+0000 (NUL)"},
      {"surrounding white space", " \t\r\n{} \r\n\t ", ""},
      {"a bare scalar", "42", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = vyk::json::parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().to_string();
    } else {
      // An ASSERT, because the next line takes the error out of the result. It ends the whole
      // test, so later cases do not run after it fails.
      ASSERT_FALSE(r.ok());
      // A part of the message is enough, so a case may leave out the position or the parser's
      // longer wording.
      EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
    }
  }
}

// The limit itself is allowed: kMaxDepth brackets parse and one more fails.
TEST(JsonParse, LimitsNestingDepth) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(vyk::json::parse(nested(vyk::json::kMaxDepth)).ok());
  auto deep = vyk::json::parse(nested(vyk::json::kMaxDepth + 1));
  ASSERT_FALSE(deep.ok());
  // message() is the bare text; the position is not part of it, which is why the whole string can
  // be compared.
  EXPECT_EQ(deep.error().message(), "recursion limit exceeded");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(vyk::json::parse(nested(1'000'000)).ok());
}

// The tree keeps what a map would lose. The record reader depends on that: it can refuse a known
// key given twice only if both members are still there.
TEST(JsonParse, KeepsDuplicateMembersAndNumberKindsAndPositions) {
  auto r =
      vyk::json::parse("{\n  \"a\": 1,\n  \"a\": -2,\n  \"b\": 2.0,\n  \"c\": [true, null]\n}");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const auto& m = r.value().members();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].key, "a");
  EXPECT_EQ(m[1].key, "a");
  EXPECT_EQ(m[0].value.kind(), Value::Kind::Unsigned);
  EXPECT_EQ(m[1].value.kind(), Value::Kind::Negative);
  EXPECT_EQ(m[2].value.kind(), Value::Kind::Float);
  EXPECT_EQ(m[1].key_position, (Position{3, 5}));
  EXPECT_EQ(m[3].value.position(), (Position{5, 19}));
  EXPECT_EQ(r.value().position(), (Position{6, 1}));
}

// One table for the reading rules: the text of a Probe and the error it gives (empty: reads).
TEST(JsonRecordReader, AppliesTheStrictRules) {
  // An error text here may be just a part of the full message, as in the parse table.
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // A number's kind is checked before its range. 16.0 is a floating point value and so no u32,
  // though it is whole, while ratio accepts the integer 2. 4294967296 is 2^32, one past u32, and
  // gives "invalid value"; 18446744073709551616 is 2^64, fits no integer kind, is parsed as
  // floating point and so gives "invalid type". Unknown keys may repeat, known ones may not. An
  // array may stop early once the required fields are covered: four elements read, but [1] lacks
  // name.
  const std::vector<Case> cases = {
      {"required keys only", R"({"count": 1, "name": "n"})", ""},
      {"keys in any order", R"({"name": "n", "ratio": 2, "count": 1})", ""},
      {"unknown keys with any value", R"({"x": {"a": [1, {}]}, "count": 1, "y": null, "name": "n",
        "z": [], "x": 5})",
       ""},
      {"ignored key with any value", R"({"count": 1, "name": "n", "shown": {"q": 1}})", ""},
      {"null for a nullable field", R"({"count": 1, "name": "n", "note": null, "when": null})", ""},
      {"largest u64", R"({"count": 4294967295, "name": "n", "big": 18446744073709551615})", ""},
      {"duplicate known key", "{\"count\": 1,\n \"name\": \"n\",\n \"name\": \"m\"}",
       "duplicate field `name` at line 3 column 7"},
      {"missing required key", R"({"name": "n"})", "missing field `count` at line 1 column 13"},
      {"string for an integer", R"({"count": "5", "name": "n"})",
       "count: invalid type: string \"5\", expected u32 at line 1 column 13"},
      {"integer with a fraction", R"({"count": 16.0, "name": "n"})",
       "count: invalid type: floating point `16.0`, expected u32"},
      {"integer with an exponent", R"({"count": 1e3, "name": "n"})",
       "count: invalid type: floating point `1000.0`, expected u32"},
      {"negative integer", R"({"count": -1, "name": "n"})",
       "count: invalid value: integer `-1`, expected u32"},
      {"integer above u32", R"({"count": 4294967296, "name": "n"})",
       "count: invalid value: integer `4294967296`, expected u32"},
      {"integer above u64", R"({"count": 1, "name": "n", "big": 18446744073709551616})",
       "big: invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"null where not nullable", R"({"count": 1, "name": null})",
       "name: invalid type: null, expected a string"},
      {"number for a boolean", R"({"count": 1, "name": "n", "flags": [1, 0, 0]})",
       "flags[0]: invalid type: integer `1`, expected a boolean"},
      {"array too short", R"({"count": 1, "name": "n", "flags": [true, false]})",
       "flags: invalid length 2, expected an array of length 3"},
      {"array too long", R"({"count": 1, "name": "n", "flags": [true, false, true, true]})",
       "flags: invalid length 4, expected an array of length 3"},
      {"bare strings for pairs", R"({"count": 1, "name": "n", "pairs": ["a", "b"]})",
       "pairs[0]: invalid type: string \"a\", expected a tuple of size 2"},
      {"pair of three", R"({"count": 1, "name": "n", "pairs": [["a", "b", "c"]]})",
       "pairs[0]: invalid length 3, expected a tuple of size 2"},
      {"unknown enum value", R"({"count": 1, "name": "n", "color": "Red"})",
       "color: unknown variant `Red`, expected one of `red`, `blue`"},
      {"bad element in a list", R"({"count": 1, "name": "n", "tags": ["a", 3]})",
       "tags[1]: invalid type: integer `3`, expected a string"},
      {"fault inside a nested record", R"({"count": 1, "name": "n", "inner": {"value": true}})",
       "inner.value: invalid type: boolean `true`, expected u32"},
      {"nested record missing its key", R"({"count": 1, "name": "n", "inner": {}})",
       "inner: missing field `value`"},
      {"bad timestamp", R"({"count": 1, "name": "n", "when": "yesterday"})",
       "when: invalid value: string \"yesterday\", expected an RFC 3339 timestamp"},
      {"not an object", R"("probe")", "invalid type: string \"probe\", expected struct Probe"},
      {"positional form", R"([1, "n", null, 5])", ""},
      {"positional form, every field", R"([1, "n", "x", 5, [true, true, true], [], 1.5,
        "2024-01-01T00:00:00Z", "blue", [], {"value": 1}, "anything"])",
       ""},
      {"positional form too short", R"([1])",
       "invalid length 1, expected struct Probe with 12 elements"},
      {"positional form too long", R"([1, "n", null, 5, [false, false, false], [], 1.5, null,
        "red", [], null, false, 0])",
       "invalid length 13, expected struct Probe with 12 elements"},
      {"positional form with a wrong element", R"([1, 2])",
       "[1]: invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_text<Probe>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().to_string();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
    }
  }
}

TEST(JsonRecordReader, FillsFieldsAndKeepsDefaultsOfMissingOnes) {
  // The keys are out of declaration order on purpose, and "k" is given twice in pairs: a list of
  // pairs keeps both entries in their order, where a map would keep one.
  auto r = read_text<Probe>(
      R"({"tags": ["b", "a"], "pairs": [["k", "1"], ["k", "2"]], "count": 3, "name": "x",
          "color": "blue", "ratio": 2, "inner": {"value": 9}, "shown": true})");
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  const Probe& p = r.value();
  EXPECT_EQ(p.count, 3u);
  EXPECT_EQ(p.name, "x");
  EXPECT_EQ(p.big, 7u);  // missing: default kept
  // Written as the integer 2 in the text; a floating point field takes it.
  EXPECT_EQ(p.ratio, 2.0);
  EXPECT_EQ(p.color, probe::Color::Blue);
  EXPECT_EQ(p.tags, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(p.pairs.size(), 2u);
  EXPECT_EQ(p.pairs[1].second, "2");
  ASSERT_TRUE(p.inner.has_value());
  EXPECT_EQ(p.inner->value, 9u);
  EXPECT_FALSE(p.shown);  // never read
  EXPECT_FALSE(p.note.has_value());

  // Five of twelve elements: they fill count, name, note, big and flags, and from ratio on the
  // defaults stay.
  auto positional = read_text<Probe>(R"([4, "y", "note", 8, [true, false, true]])");
  ASSERT_TRUE(positional.ok()) << positional.error().to_string();
  EXPECT_EQ(positional.value().note, "note");
  EXPECT_EQ(positional.value().big, 8u);
  EXPECT_EQ(positional.value().flags, (std::array<bool, 3>{true, false, true}));
  EXPECT_EQ(positional.value().ratio, 0.5);
}

// A value the application shell already parsed goes through the same rules.
TEST(JsonRecordReader, ReadsParsedValuesByTheSameRules) {
  // Only the outcome is returned; the filled Probe is dropped, since this test looks at errors
  // alone.
  auto read = [](const nlohmann::json& j) {
    Probe p;
    return read_json(vyk::json::from_nlohmann(j), p);
  };
  // nlohmann turns a braced list of pairs that each start with a string into an object, so this is
  // {"count": 1, "name": "n"}.
  EXPECT_TRUE(read({{"count", 1}, {"name", "n"}}).ok());
  auto fraction = read({{"count", 16.0}, {"name", "n"}});
  ASSERT_FALSE(fraction.ok());
  // The whole message is compared: a value that did not come from text has no line and column to
  // add.
  EXPECT_EQ(fraction.error().to_string(),
            "count: invalid type: floating point `16.0`, expected u32");
  auto negative = read({{"count", -1}, {"name", "n"}});
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().to_string(), "count: invalid value: integer `-1`, expected u32");
  // An explicit empty object, since a default-made nlohmann value is null and would fail as a
  // wrong type. Both required keys are missing, and count is named because it is bound first.
  auto missing = read(nlohmann::json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "missing field `count`");
}

}  // namespace
