#pragma once
// The JSON writers. Records are written field by field in their declaration order, either
// compact (payloads for the pages) or pretty (the state files: two-space indentation, every member
// and element on its own line, empty containers as "[]" and "{}", no final line feed). Generic
// values (nlohmann::json) are written with their object keys sorted.
//
// A record type takes part by providing `void write_json(json::Writer&, const T&)` next to it;
// enumerations by specialising json::EnumNames.

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/core/json_fwd.h"
#include "engine/core/json_time.h"

namespace vyk::json {

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::names;
};

template <NamedEnum E>
std::string_view enum_name(E e) {
  return EnumNames<E>::names[static_cast<std::size_t>(e)];
}

// The shortest text that reads back as the same double, always with a fraction or an exponent
// ("0.0", "16.0", "0.1", "1e16", "1.5e-7"). Not for non-finite values (the writer turns those
// into null).
std::string format_float(double value);

// `text` as a JSON string: the quotation mark, the backslash and control characters escaped,
// everything else as UTF-8. Invalid UTF-8 becomes U+FFFD so that whatever we write reads back.
std::string quote_string(std::string_view text);

// Compact and Pretty are JSON. Digest is not: the same values in a tagged binary form (every token
// a tag byte, numbers as their raw 8 bytes, strings as their length and raw bytes), cheap to make
// and different whenever the JSON of a layout would differ; for telling whether a value would be
// written as before without writing it.
enum class Layout { Compact, Pretty, Digest };

// Pretty text written on its own (at depth 0), with its lines indented as those of a value that
// stands `depth` containers deep.
std::string indent_rendered(std::string_view text, std::size_t depth);

class Writer {
 public:
  explicit Writer(Layout layout = Layout::Compact) : layout_(layout) { out_.reserve(128); }
  // Writes into `buffer`, emptied first: a caller that writes large texts again and again hands
  // back the last one's buffer and spares the allocation (and the release of its pages).
  Writer(Layout layout, std::string buffer) : layout_(layout), out_(std::move(buffer)) {
    out_.clear();
  }

  // The text written so far.
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next value is the member `key` of the open object.
  void key(std::string_view key);

  void null();
  void boolean(bool b);
  void number(std::uint64_t u);
  void number(std::int64_t i);
  // A non-finite value is written as null.
  void number(double d);
  void string(std::string_view s);
  // RFC 3339 text in UTC (json_time.h).
  void timestamp(TimePoint t);
  // A generic value, object keys sorted.
  void value(const nlohmann::json& j);
  // A parsed value, members in their order.
  void value(const Value& v);
  // A value written earlier by a writer of the same layout, placed here as it stands. Pretty text
  // must already be indented for the depth of this place (indent_rendered).
  void rendered(std::string_view text);

  template <class T>
  void field(std::string_view k, const T& v) {
    key(k);
    write(v);
  }

  // Writes any supported type: bool, integers, double, strings, optional (null when empty),
  // vector and array (JSON arrays), pair (two-element array), timestamps, named enumerations and
  // records with a write_json.
  template <class T>
  void write(const T& v) {
    // Generic values first: nlohmann::json converts implicitly to almost anything.
    if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, Value>) {
      value(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      boolean(v);
    } else if constexpr (std::unsigned_integral<T>) {
      number(static_cast<std::uint64_t>(v));
    } else if constexpr (std::signed_integral<T>) {
      number(static_cast<std::int64_t>(v));
    } else if constexpr (std::floating_point<T>) {
      number(static_cast<double>(v));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      string(std::string_view(v));
    } else if constexpr (NamedEnum<T>) {
      string(enum_name(v));
    } else if constexpr (std::is_same_v<T, TimePoint>) {
      timestamp(v);
    } else if constexpr (is_optional<T>::value) {
      if (v) {
        write(*v);
      } else {
        null();
      }
    } else if constexpr (is_pair<T>::value) {
      begin_array();
      write(v.first);
      write(v.second);
      end_array();
    } else if constexpr (is_sequence<T>::value) {
      begin_array();
      for (const auto& e : v) write(e);
      end_array();
    } else {
      write_json(*this, v);  // a record, found next to its type
    }
  }

 private:
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};
  template <class T>
  struct is_pair : std::false_type {};
  template <class A, class B>
  struct is_pair<std::pair<A, B>> : std::true_type {};
  template <class T>
  struct is_sequence : std::false_type {};
  template <class T, class A>
  struct is_sequence<std::vector<T, A>> : std::true_type {};
  template <class T, std::size_t N>
  struct is_sequence<std::array<T, N>> : std::true_type {};

  // Separator and indentation before a value or a key.
  void before_item();
  void open(char bracket);
  void close(char bracket);
  void newline_indent(std::size_t depth);

  Layout layout_;
  std::string out_;
  // One entry per open container: whether it has an item yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

// Helpers for the common cases.
template <class T>
std::string to_json(const T& v, Layout layout = Layout::Compact) {
  Writer w(layout);
  w.write(v);
  return w.take();
}

}  // namespace vyk::json
