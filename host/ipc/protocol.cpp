/*
 * Builds the fixed replies and converts between JSON text and values; parse_message words its
 * failures through reader_message, as read_request does for syntax errors, so both give the
 * position in the same form.
 */
#include "host/ipc/protocol.h"

#include <fmt/format.h>

#include "engine/core/json_generic.h"
#include "engine/core/json_value.h"
#include "engine/core/json_write.h"
#include "engine/core/version.h"

namespace vyk::ipc {
namespace {

std::string with_position(std::string_view message, json::Position at) {
  return fmt::format("{} at line {} column {}", message, at.line, at.column);
}

}  // namespace

Result<nlohmann::json, std::string> parse_message(std::string_view text) {
  auto parsed = json::parse_generic(text);
  if (!parsed.ok()) return reader_message(parsed.error());
  return std::move(parsed).value();
}

std::string reader_message(const json::Error& error) {
  return with_position(json::plain_syntax_message(error.message()), error.position());
}

nlohmann::json ok_reply() {
  // The inner pair starts with a string, so nlohmann::json makes this an object, not an array.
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
