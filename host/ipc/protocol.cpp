#include "host/ipc/protocol.h"

#include <fmt/format.h>

#include "engine/core/json_value.h"
#include "engine/core/json_write.h"
#include "engine/core/version.h"

namespace vyk::ipc {
namespace {

std::string with_position(std::string_view message, json::Position at) {
  return fmt::format("{} at line {} column {}", message, at.line, at.column);
}

// The parser's syntax messages in the plain wording that clients of the protocol match on.
std::string syntax_message(std::string_view m) {
  const auto has = [&](std::string_view s) { return m.find(s) != std::string_view::npos; };
  if (!has("syntax error")) return std::string(m);
  if (has("; expected end of input")) return "trailing characters";
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("unexpected end of input")) {
    if (has("parsing object")) return "EOF while parsing an object";
    if (has("parsing array")) return "EOF while parsing a list";
    return "EOF while parsing a value";
  }
  if (has("parsing object separator")) return "expected `:`";
  if (has("parsing object key")) return "key must be a string";
  if (has("parsing object")) return "expected `,` or `}`";
  if (has("parsing array")) return "expected `,` or `]`";
  if (has("invalid literal")) return "expected value";
  // Anything else (a bad escape, a control character in a string, ...): the parser's own detail.
  if (auto dash = m.find(" - "); dash != std::string_view::npos)
    return std::string(m.substr(dash + 3));
  return std::string(m);
}

nlohmann::json to_generic(const json::Value& v) {
  using Kind = json::Value::Kind;
  switch (v.kind()) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return v.as_bool();
    case Kind::Unsigned:
      return v.as_unsigned();
    case Kind::Negative:
      return v.as_negative();
    case Kind::Float:
      return v.as_double();
    case Kind::String:
      return v.as_string();
    case Kind::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& e : v.items()) out.push_back(to_generic(e));
      return out;
    }
    case Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& m : v.members()) out[m.key] = to_generic(m.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace

Result<nlohmann::json, std::string> parse_message(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) return reader_message(parsed.error());
  return to_generic(parsed.value());
}

std::string reader_message(const json::Error& error) {
  return with_position(syntax_message(error.message()), error.position());
}

nlohmann::json ok_reply() {
  return {{"ok", true}};
}

nlohmann::json error_reply(std::string_view error) {
  return {{"error", std::string(error)}, {"ok", false}};
}

nlohmann::json ping_reply() {
  return {{"ok", true}, {"running", true}, {"version", kVersion}};
}

std::string compact(const nlohmann::json& value) {
  return json::to_json(value);
}

}  // namespace vyk::ipc
