#pragma once
// A parsed JSON value that keeps what the strict readers need and a plain parse throws away:
// every member of an object in text order (duplicates included), integers apart from floats, and
// the position of each value in the text.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/core/json_error.h"
#include "engine/core/result.h"

namespace vyk::json {

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };
  struct ObjectMember;
  using Array = std::vector<Value>;
  using Object = std::vector<ObjectMember>;

  // The makers are defined below ObjectMember: a Value made here would need Object's element
  // type complete, which it is only once the class is (clang insists on it).
  Value() = default;
  static Value null();
  static Value boolean(bool b);
  static Value unsigned_integer(std::uint64_t u);
  // A JSON integer below zero.
  static Value negative_integer(std::int64_t i);
  static Value floating(double f);
  static Value string(std::string s);
  static Value array(Array items);
  static Value array();
  static Value object(Object members);
  static Value object();

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }

  bool as_bool() const { return std::get<bool>(data_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(data_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(data_); }
  // Any number as a double.
  double as_double() const;
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& items() const { return std::get<Array>(data_); }
  Array& items() { return std::get<Array>(data_); }
  const Object& members() const { return std::get<Object>(data_); }
  Object& members() { return std::get<Object>(data_); }

  // The first member named `key`, or null.
  const Value* find(std::string_view key) const;

  // Where the value ends in its text (for an object or array, its closing bracket).
  Position position() const { return position_; }
  void set_position(Position p) { position_ = p; }

  // How a reader's message names the value: "null", "boolean `true`", "integer `7`",
  // "floating point `16.0`", "string \"x\"", "sequence", "map".
  std::string describe() const;

 private:
  template <class T>
  explicit Value(T v) : data_(std::move(v)) {}

  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      data_;
  Position position_;
};

struct Value::ObjectMember {
  std::string key;
  Position key_position;
  Value value;
};

inline Value Value::null() {
  return Value();
}
inline Value Value::boolean(bool b) {
  return Value(b);
}
inline Value Value::unsigned_integer(std::uint64_t u) {
  return Value(u);
}
inline Value Value::negative_integer(std::int64_t i) {
  return Value(i);
}
inline Value Value::floating(double f) {
  return Value(f);
}
inline Value Value::string(std::string s) {
  return Value(std::move(s));
}
inline Value Value::array() {
  return array(Array());
}
inline Value Value::object() {
  return object(Object());
}

// How deeply arrays and objects may nest in text; deeper input is refused rather than risking
// the stack of whoever walks or frees the value.
inline constexpr std::size_t kMaxDepth = 128;
// The refusal of deeper input, as the socket's clients know it.
inline constexpr std::string_view kTooDeep = "recursion limit exceeded";

// Parses one JSON value. White space may surround it; anything else after it (a NUL byte
// included), an empty text, a byte-order mark, invalid UTF-8 or nesting deeper than kMaxDepth is
// an error. Readers of large untrusted text read its events instead (json_events.h).
Result<Value, Error> parse(std::string_view text);

// The same without positions (parse_events_fast): for a text known to hold no NUL byte, whose
// faults the caller reports by other means.
Result<Value, Error> parse_fast(std::string_view text);

// A value already parsed by nlohmann::json (a command's argument): no positions, each key once.
Value from_nlohmann(const nlohmann::json& j);

}  // namespace vyk::json
