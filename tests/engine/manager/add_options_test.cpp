// Reading AddOptions from the JSON the pages and the pipe send.

#include <gtest/gtest.h>

#include <string>

#include "engine/core/json_read.h"
#include "engine/manager/add_options.h"

namespace vyk {
namespace {

// Feeds JSON text to the AddOptions reader and checks both what it yields and how it refuses. Each
// test walks a table of cases through this helper, which parses the text first and hands the
// parsed value to read_add_options, so the Result holds only the reader's verdict. Text that is
// not valid JSON fails the test here instead of showing up as a reader error, so even the refusal
// cases must be well-formed JSON. The accepted cases compare field by field; the refused ones
// compare the error's path and message separately.
Result<AddOptions, json::Error> read(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return read_add_options(v.value());
}

TEST(AddOptionsReading, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    AddOptions expected;
  };
  // Shared by two cases below, the object form with its keys in reverse order and the positional
  // form, so both must give the same result whatever order the keys come in.
  AddOptions full;
  full.url = "https://h/a.zip";
  full.file_name = "a.zip";
  full.save_dir = "/tmp/x";
  full.category = "Compressed";
  // The largest 64-bit unsigned value. It has to arrive exact: a reader that went through a double
  // would round it to 2^64.
  full.queue_id = 18446744073709551615ull;
  full.start = true;
  // The largest 32-bit unsigned value; one more, 4294967296, is among the refused cases of the
  // next test.
  full.max_connections = 4294967295u;
  // A header with an empty value is kept as a pair, not dropped.
  full.headers = {{"Cookie", "a=1"}, {"X", ""}};
  full.referrer = "https://h/";
  full.description = "d";
  full.variant = "https://h/v.m3u8";
  // Fields that `expected` does not name keep the defaults of AddOptions, so a null and an absent
  // key must both leave the default, while an empty string or a 0 must come through as given.
  const Case cases[] = {
      {R"({"url": "http://h/a"})", {.url = "http://h/a"}},
      // Nulls where allowed, unknown keys (even twice) skipped with whatever they hold.
      {R"({"x": {"a": [1]}, "url": "u", "x": 2, "file_name": null, "save_dir": null,
           "category": null, "queue_id": null, "max_connections": null, "referrer": null,
           "description": null, "variant": null})",
       {.url = "u"}},
      {R"({"variant": "https://h/v.m3u8", "description": "d", "referrer": "https://h/",
           "headers": [["Cookie", "a=1"], ["X", ""]], "max_connections": 4294967295,
           "start": true, "queue_id": 18446744073709551615, "category": "Compressed",
           "save_dir": "/tmp/x", "file_name": "a.zip", "url": "https://h/a.zip"})",
       full},
      // Values are taken as given: trimming and checking are the Manager's.
      {R"({"url": "  not a url ", "file_name": "", "max_connections": 0})",
       {.url = "  not a url ", .file_name = "", .max_connections = 0u}},
      // The positional form: fields in declaration order, missing ones at their defaults.
      {R"(["http://h/a"])", {.url = "http://h/a"}},
      {R"(["u", null, null, null, 7, true])", {.url = "u", .queue_id = 7u, .start = true}},
      {R"(["https://h/a.zip", "a.zip", "/tmp/x", "Compressed", 18446744073709551615, true,
           4294967295, [["Cookie", "a=1"], ["X", ""]], "https://h/", "d", "https://h/v.m3u8"])",
       full},
  };
  for (const auto& c : cases) {
    auto r = read(c.json);
    // Stops the test here, since value() below needs a success; the text printed tells which row
    // of the table failed.
    ASSERT_TRUE(r.ok()) << c.json << "\n" << r.error().to_string();
    const AddOptions& a = r.value();
    const AddOptions& e = c.expected;
    // Fields are compared one by one without stopping, so a failure names its field and the others
    // are still checked. A field added to AddOptions needs its own line here.
    EXPECT_EQ(a.url, e.url) << c.json;
    EXPECT_EQ(a.file_name, e.file_name) << c.json;
    EXPECT_EQ(a.save_dir, e.save_dir) << c.json;
    EXPECT_EQ(a.category, e.category) << c.json;
    EXPECT_EQ(a.queue_id, e.queue_id) << c.json;
    EXPECT_EQ(a.start, e.start) << c.json;
    EXPECT_EQ(a.max_connections, e.max_connections) << c.json;
    EXPECT_EQ(a.headers, e.headers) << c.json;
    EXPECT_EQ(a.referrer, e.referrer) << c.json;
    EXPECT_EQ(a.description, e.description) << c.json;
    EXPECT_EQ(a.variant, e.variant) << c.json;
  }
}

TEST(AddOptionsReading, RefusesWhatDoesNotFit) {
  struct Case {
    const char* json;
    // Where the error sits: empty for faults of the whole value, such as a missing or duplicate
    // field or a wrong length, otherwise keys and zero-based indexes. For headers [["a", 1]] the
    // number is item 1 of pair 0, giving headers[0][1]. In the positional form the index stands in
    // place of the field name, so a null `start` is reported at [5].
    const char* path;
    const char* message;
  };
  // The messages state 11 elements and one case passes 12, so a new field in AddOptions changes
  // these rows too.
  const Case cases[] = {
      {R"("http://h/a")", "", "invalid type: string \"http://h/a\", expected struct AddOptions"},
      {"7", "", "invalid type: integer `7`, expected struct AddOptions"},
      {"null", "", "invalid type: null, expected struct AddOptions"},
      {"{}", "", "missing field `url`"},
      {R"({"file_name": "a"})", "", "missing field `url`"},
      {R"({"url": "a", "url": "b"})", "", "duplicate field `url`"},
      {R"({"url": "a", "file_name": null, "file_name": "b"})", "", "duplicate field `file_name`"},
      {R"({"url": null})", "url", "invalid type: null, expected a string"},
      {R"({"url": "u", "start": null})", "start", "invalid type: null, expected a boolean"},
      {R"({"url": "u", "start": 1})", "start", "invalid type: integer `1`, expected a boolean"},
      {R"({"url": "u", "headers": null})", "headers", "invalid type: null, expected a sequence"},
      {R"({"url": "u", "headers": [["a"]]})", "headers[0]",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"url": "u", "headers": [["a", "b"], ["a", "b", "c"]]})", "headers[1]",
       "invalid length 3, expected a tuple of size 2"},
      {R"({"url": "u", "headers": [["a", 1]]})", "headers[0][1]",
       "invalid type: integer `1`, expected a string"},
      {R"({"url": "u", "headers": {"a": "b"}})", "headers",
       "invalid type: map, expected a sequence"},
      {R"({"url": "u", "max_connections": 4294967296})", "max_connections",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"url": "u", "max_connections": -1})", "max_connections",
       "invalid value: integer `-1`, expected u32"},
      {R"({"url": "u", "queue_id": -1})", "queue_id", "invalid value: integer `-1`, expected u64"},
      {R"({"url": "u", "queue_id": 1.0})", "queue_id",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"url": "u", "category": 3})", "category",
       "invalid type: integer `3`, expected a string"},
      {"[]", "", "invalid length 0, expected struct AddOptions with 11 elements"},
      {R"(["u", null, null, null, null, false, null, [], null, null, null, null])", "",
       "invalid length 12, expected struct AddOptions with 11 elements"},
      {R"(["u", null, null, null, null, null])", "[5]", "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = read(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error().path(), c.path) << c.json;
    EXPECT_EQ(r.error().message(), c.message) << c.json;
  }
}

}  // namespace
}  // namespace vyk
