// The two writers: records in declaration order (compact and the state files' pretty layout) and
// generic values with sorted keys; floats and strings in forms that always read back.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/core/json_read.h"
#include "engine/core/json_write.h"

namespace {

using vyk::json::format_float;
using vyk::json::Layout;
using vyk::json::Writer;

// Covers the output side: format_float and quote_string for single values, and Writer for whole
// documents. Calls on a Writer follow the document from outside in, a key before its value and an
// end for each begin, and text() gives the result. Floats and strings are also parsed again, since
// output that the project's own parser refuses would be useless. Record fields come out in call
// order, the keys of generic values sorted.
TEST(JsonFloat, ShortestFormThatReadsBackWithAFractionOrExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // The ".0" on whole numbers keeps the kind: "16" would read back as an unsigned integer. 5e-324
  // is the smallest double above zero, and the maximum needs all of its 17 digits.
  const std::vector<Case> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {16.0, "16.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {123.456, "123.456"},
      {1e21, "1e21"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_float(c.value), c.text);
    auto back = vyk::json::parse(c.text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value().kind(), vyk::json::Value::Kind::Float);
    // Equality cannot tell -0.0 from 0.0; the sign of zero is held by the text comparison above.
    EXPECT_EQ(back.value().as_double(), c.value);
  }
}

// JSON has no spelling for these values, so a document with one stays valid but reads back as
// null, not as a number.
TEST(JsonFloat, NonFiniteIsWrittenAsNull) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    Writer w;
    w.number(d);
    EXPECT_EQ(w.text(), "null");
  }
}

TEST(JsonString, EscapesWhatJsonNeedsAndRepairsInvalidUtf8) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // EF BF BD is U+FFFD, the replacement character. A sequence that began well and was cut short,
  // E2 82, becomes one of them. Where the second byte already rules the sequence out, each byte
  // gets its own: C0 AF gives two, ED A0 80 three and F4 90 80 80 four.
  const std::vector<Case> cases = {
      {"plain", "abc", "\"abc\""},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control characters", std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"nul", std::string("a\0b", 3), R"("a\u0000b")"},
      {"delete and slash as they are", "\x7f/", "\"\x7f/\""},
      {"UTF-8 as it is", "\xD9\x81\xD8\xA7\xF0\x9F\x98\x80",
       "\"\xD9\x81\xD8\xA7\xF0\x9F\x98\x80\""},
      {"stray continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"truncated sequence", "a\xE2\x82", "\"a\xEF\xBF\xBD\""},
      {"overlong form", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string quoted = vyk::json::quote_string(c.in);
    EXPECT_EQ(quoted, c.out);
    // Whatever the input bytes, the written string reads back.
    auto back = vyk::json::parse(quoted);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
  }
}

TEST(JsonWriter, PrettyLayoutOfTheStateFiles) {
  Writer w(Layout::Pretty);
  w.begin_object();
  w.field("next_id", std::uint64_t{3});
  // Empty containers stay on one line even in the pretty layout.
  w.field("empty_list", std::vector<int>{});
  // key() with a begin call is the long form of field(), for a value that is built step by step.
  w.key("empty_object");
  w.begin_object();
  w.end_object();
  w.field("days", std::vector<bool>{true, false});
  w.key("nested");
  w.begin_array();
  w.begin_object();
  // An empty optional is written as null; its key is not left out.
  w.field("a", std::optional<std::string>{});
  w.field("b", std::string("x"));
  w.end_object();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"next_id\": 3,\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"days\": [\n"
            "    true,\n"
            "    false\n"
            "  ],\n"
            "  \"nested\": [\n"
            "    {\n"
            "      \"a\": null,\n"
            "      \"b\": \"x\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, CompactLayoutHasNoWhiteSpace) {
  Writer w;
  w.begin_object();
  w.field("id", std::uint64_t{1});
  w.field("label", std::optional<std::string>("a b"));
  w.field("pairs", std::vector<std::pair<std::string, std::string>>{{"k", "v"}});
  w.field("neg", std::int64_t{-4});
  // Stays "2.0" in the compact layout too, so that the value reads back as a float.
  w.field("rate", 2.0);
  w.field("list", std::vector<int>{});
  w.end_object();
  EXPECT_EQ(w.text(),
            R"({"id":1,"label":"a b","pairs":[["k","v"]],"neg":-4,"rate":2.0,"list":[]})");
}

// The sorting comes with nlohmann::json, whose objects are ordered maps: "type" is set first here
// and written last, and nested objects follow suit.
TEST(JsonWriter, GenericValuesHaveSortedKeys) {
  nlohmann::json j;
  j["type"] = "add_here";
  j["dir"] = "/tmp/x";
  j["b"] = {{"z", 1}, {"a", nlohmann::json::array({1.0, -2, nullptr, false})}};
  Writer w;
  w.value(j);
  EXPECT_EQ(w.text(), R"({"b":{"a":[1.0,-2,null,false],"z":1},"dir":"/tmp/x","type":"add_here"})");

  // Inside a record, through the same write() as every field.
  Writer field;
  // Only the generic part is sorted; the fields of the record around it keep the order of the
  // calls.
  field.begin_object();
  field.field("data", nlohmann::json{{"z", "s"}, {"a", 1}});
  field.end_object();
  EXPECT_EQ(field.text(), R"({"data":{"a":1,"z":"s"}})");

  // The pretty layout applies to generic values as well, with the same two-space indent and the
  // same short form for an empty object.
  Writer pretty(Layout::Pretty);
  pretty.value(nlohmann::json{{"b", 1}, {"a", nlohmann::json::object()}});
  EXPECT_EQ(pretty.text(), "{\n  \"a\": {},\n  \"b\": 1\n}");
}

}  // namespace
