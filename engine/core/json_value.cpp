#include "engine/core/json_value.h"

#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

#include "engine/core/json_write.h"

namespace vyk::json {
namespace {

// Tracks how far the parser has read, as a line and column, while it pulls characters through
// CountingIterator. The parser reads each character once (at most one ahead of the token it
// reports), so the position at an event is the end of the value just read.
struct ReadPosition {
  const char* counted = nullptr;  // first character not yet counted
  const char* line_start = nullptr;
  std::uint32_t line = 1;

  void count_through(const char* p) {
    for (; counted <= p; ++counted) {
      if (*counted == '\n') {
        ++line;
        line_start = counted + 1;
      }
    }
  }
  Position position() const { return {line, static_cast<std::uint32_t>(counted - line_start)}; }
};

class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, ReadPosition* pos) : p_(p), pos_(pos) {}

  reference operator*() const {
    pos_->count_through(p_);
    return *p_;
  }
  CountingIterator& operator++() {
    ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++p_;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  ReadPosition* pos_ = nullptr;
};

// Builds a Value from the parser's events without merging duplicate keys.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(ReadPosition* pos) : pos_(pos) {}

  bool null() override { return add(Value::null()); }
  bool boolean(bool b) override { return add(Value::boolean(b)); }
  bool number_integer(number_integer_t i) override {
    // "-0" arrives here as 0.
    return add(i < 0 ? Value::negative_integer(i)
                     : Value::unsigned_integer(static_cast<std::uint64_t>(i)));
  }
  bool number_unsigned(number_unsigned_t u) override { return add(Value::unsigned_integer(u)); }
  bool number_float(number_float_t f, const string_t&) override { return add(Value::floating(f)); }
  bool string(string_t& s) override { return add(Value::string(std::move(s))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Value::object()); }
  bool key(string_t& k) override {
    stack_.back().members().push_back({std::move(k), pos_->position(), Value()});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 5:
    // syntax error while parsing value - ..."; keep the part after the position.
    std::string_view what = ex.what();
    if (auto at = what.find("parse error"); at != std::string_view::npos) {
      if (auto colon = what.find(": ", at); colon != std::string_view::npos) {
        what.remove_prefix(colon + 2);
      }
    }
    error_.emplace(std::string(what), pos_->position());
    return false;
  }

  std::optional<Error>& error() { return error_; }
  std::optional<Value>& result() { return result_; }

 private:
  bool fail(std::string message) {
    error_.emplace(std::move(message), pos_->position());
    return false;
  }

  bool open(Value container) {
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    stack_.push_back(std::move(container));
    return true;
  }

  bool close() {
    Value done = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(done));
  }

  bool add(Value v) {
    v.set_position(pos_->position());
    if (stack_.empty()) {
      result_.emplace(std::move(v));
    } else if (stack_.back().kind() == Value::Kind::Array) {
      stack_.back().items().push_back(std::move(v));
    } else {
      stack_.back().members().back().value = std::move(v);
    }
    return true;
  }

  ReadPosition* pos_;
  std::vector<Value> stack_;
  std::optional<Value> result_;
  std::optional<Error> error_;
};

}  // namespace

Value Value::array(Array items) {
  return Value(std::move(items));
}
Value Value::object(Object members) {
  return Value(std::move(members));
}

double Value::as_double() const {
  switch (kind()) {
    case Kind::Unsigned:
      return static_cast<double>(as_unsigned());
    case Kind::Negative:
      return static_cast<double>(as_negative());
    default:
      return std::get<double>(data_);
  }
}

const Value* Value::find(std::string_view key) const {
  for (const auto& m : members()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

std::string Value::describe() const {
  switch (kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return fmt::format("boolean `{}`", as_bool());
    case Kind::Unsigned:
      return fmt::format("integer `{}`", as_unsigned());
    case Kind::Negative:
      return fmt::format("integer `{}`", as_negative());
    case Kind::Float:
      return fmt::format("floating point `{}`", format_float(as_double()));
    case Kind::String:
      return "string " + quote_string(as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

Result<Value, Error> parse(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Error("byte-order mark before the value", Position{1, 1});
  }
  ReadPosition pos;
  pos.counted = text.data();
  pos.line_start = text.data();
  Builder builder(&pos);
  const char* begin = text.data();
  const char* end = begin + text.size();
  nlohmann::json::sax_parse(CountingIterator(begin, &pos), CountingIterator(end, &pos), &builder,
                            nlohmann::json::input_format_t::json, /*strict=*/true);
  if (builder.error()) return std::move(*builder.error());
  if (!builder.result()) return Error("no value", pos.position());
  return std::move(*builder.result());
}

Value from_nlohmann(const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::null:
    case T::discarded:
      return Value::null();
    case T::boolean:
      return Value::boolean(j.get<bool>());
    case T::number_unsigned:
      return Value::unsigned_integer(j.get<std::uint64_t>());
    case T::number_integer: {
      const auto i = j.get<std::int64_t>();
      return i < 0 ? Value::negative_integer(i)
                   : Value::unsigned_integer(static_cast<std::uint64_t>(i));
    }
    case T::number_float:
      return Value::floating(j.get<double>());
    case T::string:
      return Value::string(j.get<std::string>());
    case T::binary:
      return Value::null();
    case T::array: {
      Value::Array items;
      items.reserve(j.size());
      for (const auto& e : j) items.push_back(from_nlohmann(e));
      return Value::array(std::move(items));
    }
    case T::object: {
      Value::Object members;
      members.reserve(j.size());
      for (const auto& [k, v] : j.items()) members.push_back({k, Position{}, from_nlohmann(v)});
      return Value::object(std::move(members));
    }
  }
  return Value::null();
}

}  // namespace vyk::json
