/*
 * Writes values into one growing string, as compact JSON, pretty JSON or digest tokens. In the
 * JSON layouts before_item() puts the separators in front of each key and element, guided by
 * has_items_, a stack with one flag per open container, and by after_key_, which keeps a member's
 * value on its key's line. The value() overloads walk a whole tree and call the same small writing
 * methods that callers use directly. Callers must pair each begin with its end and give a key
 * before each member's value.
 */
#include "engine/core/json_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/core/json_value.h"
#include "engine/core/text.h"

namespace vyk::json {

// 16.0 comes from to_chars as "16" and gets ".0", so it does not read back as an integer. The
// longest shortest form of a double has 24 characters, so the buffer suffices and ec needs no
// test.
std::string format_float(double value) {
  char buf[64];
  // Shortest round-trip form, fixed or scientific, whichever is shorter.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, end);
  const auto e = s.find('e');
  if (e == std::string::npos) {
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // "1e+16" -> "1e16", "1.5e-07" -> "1.5e-7": the exponent without its plus and leading zeros.
  std::string mantissa = s.substr(0, e);
  std::string exponent = s.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  // At least one digit stays: "07" becomes "7", while for "00" the search gives npos and the
  // minimum removes only one zero.
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

namespace {

// Appends `text` as a JSON string (see quote_string).
void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy a run of characters that need nothing done at once.
    std::size_t run = i;
    while (run < text.size()) {
      // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
      // take them for control characters.
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default: {
          constexpr char kHex[] = "0123456789abcdef";
          const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(esc, sizeof esc);
        }
      }
      ++i;
      continue;
    }
    // Valid characters are copied unchanged. The loop advances by the reported length, so it needs
    // decode_utf8 to give at least 1 for invalid bytes too.
    const Utf8Char ch = decode_utf8(text, i);
    if (ch.valid) {
      out.append(text.substr(i, ch.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += ch.length;
  }
  out += '"';
}

template <class Int>
void append_integer(std::string& out, Int v) {
  // The longest 64-bit integers, signed or unsigned, take 20 characters.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Digest tokens: a tag, then for numbers their 8 bytes, for texts their length and bytes.
void append_raw(std::string& out, std::uint64_t v) {
  // The bytes are in the machine's own order, so digests compare only between machines that share
  // it.
  char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  out.append(bytes, sizeof v);
}

// The length in front keeps neighbouring texts apart: "ab", "c" and "a", "bc" give different
// bytes. A length of 300 is written as 0xAC 0x02.
void append_tagged(std::string& out, char tag, std::string_view text) {
  out += tag;
  // The length in 7-bit groups, lowest first, the high bit saying more follow.
  for (std::size_t n = text.size();; n >>= 7) {
    if (n < 0x80) {
      out += static_cast<char>(n);
      break;
    }
    out += static_cast<char>((n & 0x7F) | 0x80);
  }
  out += text;
}

}  // namespace

std::string quote_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

// The first line gets no indentation, since it continues the line where the value is placed. At
// depth 1, a closing bracket that stood at column 0 moves to column 2.
std::string indent_rendered(std::string_view text, std::size_t depth) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // A line feed in pretty text is always the writer's own: in strings it is escaped.
  for (;;) {
    const auto feed = text.find('\n');
    if (feed == std::string_view::npos) break;
    out += text.substr(0, feed + 1);
    out.append(depth * 2, ' ');
    text.remove_prefix(feed + 1);
  }
  out += text;
  return out;
}

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// A value after a key needs nothing, as the key has already had its separator. For {"a":1,"b":2},
// key a sets the object's flag, 1 clears after_key_, and key b finds the flag set and writes the
// comma.
void Writer::before_item() {
  if (layout_ == Layout::Digest) return;
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (layout_ == Layout::Pretty) newline_indent(has_items_.size());
}

// The separator belongs to the parent, so it must be written before the new container's flag is
// pushed.
void Writer::open(char bracket) {
  before_item();
  out_ += bracket;
  has_items_.push_back(false);
}

// The flag is popped before indenting, so the bracket lines up with the parent's depth. An empty
// container gets no line break and stays "[]" or "{}".
void Writer::close(char bracket) {
  if (layout_ == Layout::Digest) {
    has_items_.pop_back();
    out_ += bracket;
    return;
  }
  const bool had_items = has_items_.back();
  has_items_.pop_back();
  if (had_items && layout_ == Layout::Pretty) newline_indent(has_items_.size());
  out_ += bracket;
}

void Writer::begin_object() {
  open('{');
}
void Writer::end_object() {
  close('}');
}
void Writer::begin_array() {
  open('[');
}
void Writer::end_array() {
  close(']');
}

void Writer::key(std::string_view key) {
  if (layout_ == Layout::Digest) return append_tagged(out_, 'k', key);
  before_item();
  append_quoted(out_, key);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  before_item();
  out_ += layout_ == Layout::Digest ? "n" : "null";
}

void Writer::boolean(bool b) {
  before_item();
  if (layout_ == Layout::Digest) {
    out_ += b ? 't' : 'f';
    return;
  }
  out_ += b ? "true" : "false";
}

void Writer::number(std::uint64_t u) {
  before_item();
  if (layout_ == Layout::Digest) {
    out_ += 'u';
    return append_raw(out_, u);
  }
  append_integer(out_, u);
}

// The tag differs from the unsigned overload's, so a 7 written through each gives the same JSON
// but different digests.
void Writer::number(std::int64_t i) {
  before_item();
  if (layout_ == Layout::Digest) {
    out_ += 'i';
    return append_raw(out_, static_cast<std::uint64_t>(i));
  }
  append_integer(out_, i);
}

void Writer::number(double d) {
  // This comes before before_item() because null() calls it itself; a second call would add a
  // stray comma.
  if (!std::isfinite(d)) return null();
  before_item();
  if (layout_ == Layout::Digest) {
    out_ += 'd';
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return append_raw(out_, bits);
  }
  out_ += format_float(d);
}

// string() does its own before_item(), and in Digest that call would do nothing. The raw
// nanosecond count spares formatting the text.
void Writer::timestamp(TimePoint t) {
  if (layout_ != Layout::Digest) return string(format_timestamp(t));
  out_ += 'T';
  append_raw(out_, static_cast<std::uint64_t>(t.time_since_epoch().count()));
}

// In Digest the text becomes a token of its own, so its digest differs from that of the same value
// written directly. Compare only digests made by the same sequence of calls.
void Writer::rendered(std::string_view text) {
  before_item();
  if (layout_ == Layout::Digest) return append_tagged(out_, 'r', text);
  out_ += text;
}

void Writer::string(std::string_view s) {
  before_item();
  if (layout_ == Layout::Digest) return append_tagged(out_, 's', s);
  append_quoted(out_, s);
}

void Writer::value(const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::null:
    case T::discarded:
    case T::binary:
      return null();
    case T::boolean:
      return boolean(j.get<bool>());
    case T::number_unsigned:
      return number(j.get<std::uint64_t>());
    case T::number_integer:
      return number(j.get<std::int64_t>());
    case T::number_float:
      return number(j.get<double>());
    case T::string:
      return string(j.get_ref<const std::string&>());
    case T::array:
      begin_array();
      for (const auto& e : j) value(e);
      return end_array();
    case T::object: {
      // nlohmann::json keeps its members in a std::map, so they come sorted by key; sort anyway
      // so that the writer does not depend on the container.
      std::vector<std::pair<std::string_view, const nlohmann::json*>> members;
      // The views and pointers refer into j, which must stay unchanged until the loop below is
      // done.
      for (const auto& [k, v] : j.items()) members.emplace_back(k, &v);
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      begin_object();
      for (const auto& [k, v] : members) {
        key(k);
        value(*v);
      }
      return end_object();
    }
  }
}

// Repeated keys are written again as they stand, and positions are left out. It recurses once per
// nesting level, which for parsed text is at most kMaxDepth containers.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return null();
    case Value::Kind::Bool:
      return boolean(v.as_bool());
    case Value::Kind::Unsigned:
      return number(v.as_unsigned());
    case Value::Kind::Negative:
      return number(v.as_negative());
    case Value::Kind::Float:
      return number(v.as_double());
    case Value::Kind::String:
      return string(v.as_string());
    case Value::Kind::Array:
      begin_array();
      for (const auto& e : v.items()) value(e);
      return end_array();
    case Value::Kind::Object:
      begin_object();
      for (const auto& m : v.members()) {
        key(m.key);
        value(m.value);
      }
      return end_object();
  }
}

}  // namespace vyk::json
