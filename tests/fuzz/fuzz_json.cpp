// The JSON readers every outside text goes through: json::parse (a Value, read from events),
// parse_fast, parse_generic (nlohmann's value, for messages) and find_member_array (the split of a
// long history). They must agree on which texts are JSON, a value written out must read back to
// the same text, and the split must find exactly the elements the parser finds.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/json_events.h"
#include "engine/core/json_generic.h"
#include "engine/core/json_split.h"
#include "engine/core/json_value.h"
#include "engine/core/json_write.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace vyk;

// An event reader that keeps only the nesting, refusing what is deeper than the readers allow as
// they do: every container it is told of is closed again.
class NestingReader : public json::EventReader {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }

  std::size_t depth = 0;
  std::size_t deepest = 0;

 private:
  bool open() {
    if (depth >= json::kMaxDepth) return fail(std::string(json::kTooDeep));
    deepest = std::max(deepest, ++depth);
    return true;
  }
  bool close() {
    FUZZ_CHECK(depth > 0);
    --depth;
    return true;
  }
};

std::string written(const json::Value& v) {
  return json::to_json(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  const auto value = json::parse(text);
  const auto generic = json::parse_generic(text);
  FUZZ_CHECK(value.ok() == generic.ok());
  if (text.find('\0') == std::string_view::npos) {
    FUZZ_CHECK(json::parse_fast(text).ok() == value.ok());
  }

  NestingReader events;
  const auto read = json::parse_events(text, events);
  FUZZ_CHECK(read.ok() == value.ok());
  if (read.ok()) FUZZ_CHECK(events.depth == 0);
  FUZZ_CHECK(events.deepest <= json::kMaxDepth);

  if (value.ok()) {
    // What the writer makes of a value reads back to the very same text.
    const std::string once = written(value.value());
    const auto again = json::parse(once);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(written(again.value()) == once);
  }

  if (const auto split = json::find_member_array(text, "downloads")) {
    FUZZ_CHECK(split->open < split->close && split->close < text.size());
    FUZZ_CHECK(text[split->open] == '[' && text[split->close] == ']');
    if (value.ok()) {
      const json::Value* member = value->find("downloads");
      FUZZ_CHECK(member != nullptr && member->kind() == json::Value::Kind::Array);
      FUZZ_CHECK(member->items().size() == split->elements.size());
      for (std::size_t i = 0; i < split->elements.size(); ++i) {
        const auto element = json::parse(split->elements[i]);
        FUZZ_CHECK(element.ok());
        FUZZ_CHECK(written(element.value()) == written(member->items()[i]));
      }
    }
  }
  return 0;
}
