#pragma once
// The strict JSON readers. One set of rules for every record read from a state file, a command
// argument, a pipe request or a theme manifest:
// - an object's keys may come in any order; a key the record does not know is skipped with its
//   value; a known key given twice, a missing required key, a wrong type or a null where the
//   field is not nullable fails the whole record;
// - integers must be JSON integers (16.0 and 1e3 are floats) within the field's width;
// - every record is also accepted as a positional array of its field values in declaration
//   order;
// - a message names the fault, the field that holds it (as a path) and its line and column.
//
// A record type takes part by providing `Result<void, json::Error> read_json(const json::Value&,
// T&)` next to it, usually built on RecordReader; enumerations by specialising json::EnumNames
// (json_write.h).

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/core/json_error.h"
#include "engine/core/json_time.h"
#include "engine/core/json_value.h"
#include "engine/core/json_write.h"
#include "engine/core/result.h"

namespace vyk::json {

using ReadResult = Result<void, Error>;

// The error "invalid type: <what v is>, expected <expected>" at v.
Error invalid_type(const Value& v, std::string_view expected);
// The error "invalid value: <what v is>, expected <expected>" at v.
Error invalid_value(const Value& v, std::string_view expected);
// The error "invalid length <n>, expected <expected>" at v.
Error invalid_length(const Value& v, std::size_t n, std::string_view expected);
// The error "unknown variant `x`, expected one of `a`, `b`" at v.
Error unknown_variant(const Value& v, std::span<const std::string_view> names);

// The names of integer widths in messages: "u32", "u64", ...
template <std::integral T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_unsigned_v<T>) {
    switch (sizeof(T)) {
      case 1:
        return "u8";
      case 2:
        return "u16";
      case 4:
        return "u32";
      default:
        return "u64";
    }
  } else {
    switch (sizeof(T)) {
      case 1:
        return "i8";
      case 2:
        return "i16";
      case 4:
        return "i32";
      default:
        return "i64";
    }
  }
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsPair : std::false_type {};
template <class A, class B>
struct IsPair<std::pair<A, B>> : std::true_type {};

// Reads `v` into `out` by the rules above; `out` is left in an unspecified state on failure.
template <class T>
ReadResult read_value(const Value& v, T& out) {
  using Kind = Value::Kind;
  if constexpr (std::is_same_v<T, bool>) {
    if (v.kind() != Kind::Bool) return invalid_type(v, "a boolean");
    out = v.as_bool();
  } else if constexpr (std::integral<T>) {
    constexpr auto name = integer_name<T>();
    if (v.kind() == Kind::Unsigned) {
      if (v.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return invalid_value(v, name);
      }
      out = static_cast<T>(v.as_unsigned());
    } else if (v.kind() == Kind::Negative) {
      if constexpr (std::is_unsigned_v<T>) {
        return invalid_value(v, name);
      } else {
        if (v.as_negative() < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          return invalid_value(v, name);
        }
        out = static_cast<T>(v.as_negative());
      }
    } else {
      return invalid_type(v, name);
    }
  } else if constexpr (std::floating_point<T>) {
    if (v.kind() != Kind::Unsigned && v.kind() != Kind::Negative && v.kind() != Kind::Float) {
      return invalid_type(v, "f64");
    }
    out = static_cast<T>(v.as_double());
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.kind() != Kind::String) return invalid_type(v, "a string");
    out = v.as_string();
  } else if constexpr (std::is_same_v<T, TimePoint>) {
    if (v.kind() != Kind::String) return invalid_type(v, "an RFC 3339 timestamp");
    auto t = parse_timestamp(v.as_string());
    if (!t) return invalid_value(v, "an RFC 3339 timestamp");
    out = *t;
  } else if constexpr (NamedEnum<T>) {
    const auto& names = EnumNames<T>::names;
    if (v.kind() != Kind::String) return unknown_variant(v, names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == v.as_string()) {
        out = static_cast<T>(i);
        return {};
      }
    }
    return unknown_variant(v, names);
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
    } else {
      typename T::value_type inner{};
      VYK_TRY_VOID(read_value(v, inner));
      out = std::move(inner);
    }
  } else if constexpr (IsVector<T>::value) {
    if (v.kind() != Kind::Array) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.items().size());
    for (std::size_t i = 0; i < v.items().size(); ++i) {
      auto& e = out.emplace_back();
      auto r = read_value(v.items()[i], e);
      if (!r.ok()) return std::move(r.error().in_element(i));
    }
  } else if constexpr (IsStdArray<T>::value) {
    const auto expected = fmt::format("an array of length {}", std::tuple_size_v<T>);
    if (v.kind() != Kind::Array) return invalid_type(v, expected);
    if (v.items().size() != out.size()) return invalid_length(v, v.items().size(), expected);
    for (std::size_t i = 0; i < out.size(); ++i) {
      auto r = read_value(v.items()[i], out[i]);
      if (!r.ok()) return std::move(r.error().in_element(i));
    }
  } else if constexpr (IsPair<T>::value) {
    if (v.kind() != Kind::Array) return invalid_type(v, "a tuple of size 2");
    if (v.items().size() != 2) return invalid_length(v, v.items().size(), "a tuple of size 2");
    for (std::size_t i = 0; i < 2; ++i) {
      auto r = i == 0 ? read_value(v.items()[0], out.first) : read_value(v.items()[1], out.second);
      if (!r.ok()) return std::move(r.error().in_element(i));
    }
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
  } else {
    return read_json(v, out);  // a record, found next to its type
  }
  return {};
}

// Reads one record, object or positional array. Fields are declared in declaration order (the
// order of the positional form), then `read` walks the value:
//
//   json::RecordReader r("struct Segment");
//   r.required("start", s.start).required("end", s.end).ignored("active");
//   return r.read(v);
class RecordReader {
 public:
  // `expecting` names the record in messages ("struct Settings").
  explicit RecordReader(std::string_view expecting) : expecting_(expecting) {}

  // A field that must be present.
  template <class T>
  RecordReader& required(std::string_view key, T& field) {
    return add(key, Presence::Required, &field);
  }
  // A field that keeps the value it has when missing (its default).
  template <class T>
  RecordReader& optional(std::string_view key, T& field) {
    return add(key, Presence::Optional, &field);
  }
  // A field written for display and never read: its key is skipped like an unknown one, and its
  // place in the positional form takes any value.
  RecordReader& ignored(std::string_view key) {
    fields_.push_back({key, Presence::Ignored, {}});
    return *this;
  }

  ReadResult read(const Value& v) const;

 private:
  enum class Presence { Required, Optional, Ignored };
  struct Field {
    std::string_view key;
    Presence presence;
    std::function<ReadResult(const Value&)> read;
  };

  template <class T>
  RecordReader& add(std::string_view key, Presence presence, T* field) {
    fields_.push_back({key, presence, [field](const Value& v) { return read_value(v, *field); }});
    return *this;
  }

  std::string expecting_;
  std::vector<Field> fields_;
};

// Reads a parsed value as a T.
template <class T>
Result<T, Error> read_as(const Value& v) {
  T out{};
  auto r = read_value(v, out);
  if (!r.ok()) return std::move(r).error();
  return out;
}

// Parses `text` and reads it as a T.
template <class T>
Result<T, Error> read_text(std::string_view text) {
  auto v = parse(text);
  if (!v.ok()) return std::move(v).error();
  return read_as<T>(v.value());
}

}  // namespace vyk::json
