#pragma once
// The fields of one message a page posted to the shell ({op, ...}, docs/bridge.md), read with
// their types checked. A page may post anything at all: a field missing or of another type than
// the bridge gives it is refused with the shell's text naming the field (texts::bad_field), and
// nothing here throws.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/result.h"

namespace vyk::app::shell {

// A field refused: the shell's text naming it, the page's answer.
struct BadField {
  std::string text;
};

// The text under `key`.
Result<std::string, BadField> text_field(const nlohmann::json& message, std::string_view key);
// The object under `key`; an empty one when the key is absent or null.
Result<nlohmann::json, BadField> object_field(const nlohmann::json& message, std::string_view key);
// A size in logical pixels under `key`: a number from 1 to 100000, rounded to a whole pixel.
Result<int, BadField> size_field(const nlohmann::json& message, std::string_view key);

}  // namespace vyk::app::shell
