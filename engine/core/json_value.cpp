/*
 * Turns JSON text, or a tree nlohmann::json has already parsed, into a Value tree. For text, the
 * parser's events drive a Builder, which keeps the containers still open on a stack and moves each
 * finished one into its parent; the outermost value ends up in result_. The two parse functions
 * differ only in which event source they run. from_nlohmann uses no events and recurses over the
 * tree instead. Both routes store integers from zero up as Unsigned and only those below zero as
 * Negative, so equal integers have the same kind.
 */
#include "engine/core/json_value.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "engine/core/json_events.h"
#include "engine/core/json_write.h"

namespace vyk::json {
namespace {

// Builds a Value from the parser's events without merging duplicate keys.
class Builder : public EventReader {
 public:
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

  bool start_object(std::size_t) override { return open(Value::object()); }
  // Appends the member at once with a null value, which the next add() fills in. No earlier member
  // is looked up, so a repeated key simply becomes another entry.
  bool key(string_t& k) override {
    stack_.back().members().push_back({std::move(k), position(), Value()});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }

  std::optional<Value>& result() { return result_; }

 private:
  // The depth is tested before the push: with kMaxDepth containers open, the next one is refused.
  // The new container joins its parent only in close().
  bool open(Value container) {
    if (stack_.size() >= kMaxDepth) return fail(std::string(kTooDeep));
    stack_.push_back(std::move(container));
    return true;
  }

  // The pop must come before add(), which takes the top of the stack for the parent. In "[[1]]"
  // the inner array is popped first and then appended to the outer one.
  bool close() {
    Value done = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(done));
  }

  // With no container open the value is the whole result; in an array it is appended; in an object
  // it goes into the last member, which key() has just pushed.
  bool add(Value v) {
    v.set_position(position());
    if (stack_.empty()) {
      result_.emplace(std::move(v));
    } else if (stack_.back().kind() == Value::Kind::Array) {
      stack_.back().items().push_back(std::move(v));
    } else {
      stack_.back().members().back().value = std::move(v);
    }
    return true;
  }

  std::vector<Value> stack_;
  std::optional<Value> result_;
};

}  // namespace

Value Value::array(Array items) {
  return Value(std::move(items));
}
Value Value::object(Object members) {
  return Value(std::move(members));
}

// Integers beyond 2^53 may be rounded. A value that is not a number throws std::bad_variant_access
// from the default branch.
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

// Scans linearly. The pointer refers into this value's own members and is invalid once that vector
// grows or is destroyed.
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
  Builder builder;
  if (auto r = parse_events(text, builder); !r.ok()) return std::move(r).error();
  if (!builder.result()) return Error("no value", Position{});
  return std::move(*builder.result());
}

Result<Value, Error> parse_fast(std::string_view text) {
  Builder builder;
  if (auto r = parse_events_fast(text, builder); !r.ok()) return std::move(r).error();
  if (!builder.result()) return Error("no value", Position{});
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
    // nlohmann::json also uses this type for non-negative numbers built from signed C++ integers,
    // so a 7 made from an int is turned into Unsigned here.
    case T::number_integer: {
      const auto i = j.get<std::int64_t>();
      return i < 0 ? Value::negative_integer(i)
                   : Value::unsigned_integer(static_cast<std::uint64_t>(i));
    }
    case T::number_float:
      return Value::floating(j.get<double>());
    case T::string:
      return Value::string(j.get<std::string>());
    // Value has no kind for binary data.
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
