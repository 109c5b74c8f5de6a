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
  return with_position(json::plain_syntax_message(error.message()), error.position());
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
