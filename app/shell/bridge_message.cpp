/*
 * Looks up one field at a time and checks its type before converting it, so a bad value comes back
 * as a BadField; a message that is no object counts as lacking the key.
 */
#include "app/shell/bridge_message.h"

#include <cmath>

#include "app/shell/shell_texts.h"

namespace vyk::app::shell {

using nlohmann::json;

Result<std::string, BadField> text_field(const json& message, std::string_view key) {
  const auto it = message.find(std::string(key));
  if (it == message.end() || !it->is_string())
    return BadField{texts::bad_field(key, texts::kAText)};
  return it->get<std::string>();
}

Result<json, BadField> object_field(const json& message, std::string_view key) {
  const auto it = message.find(std::string(key));
  if (it == message.end() || it->is_null()) return json::object();
  if (!it->is_object()) return BadField{texts::bad_field(key, texts::kAnObject)};
  return *it;
}

Result<int, BadField> size_field(const json& message, std::string_view key) {
  const auto it = message.find(std::string(key));
  if (it == message.end() || !it->is_number())
    return BadField{texts::bad_field(key, texts::kASize)};
  const double v = it->get<double>();
  // Negated so that NaN fails too. The range is tested before rounding: 0.6 is refused, 2.5
  // becomes 3.
  if (!(v >= 1 && v <= 100000)) return BadField{texts::bad_field(key, texts::kASize)};
  return static_cast<int>(std::lround(v));
}

}  // namespace vyk::app::shell
