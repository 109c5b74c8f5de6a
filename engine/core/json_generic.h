#pragma once
// JSON text read as nlohmann's generic value (keys sorted, a key given twice keeping its last
// value), for callers that look inside what they are sent rather than reading it as a record: a
// page's message to the shell, a native message, the application's reply on its socket.
//
// nlohmann's own parse takes any depth, and copying, writing or converting what it built recurses
// once per level: a message of a few hundred kilobytes of brackets ends the program on a full
// stack. Read here, such text is refused before a value of that depth exists.

#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/json_error.h"
#include "engine/core/result.h"

namespace vyk::json {

// Parses one JSON value by json::parse's rules (json_value.h: the text around it, NUL bytes,
// invalid UTF-8, nesting deeper than kMaxDepth) into a generic value.
Result<nlohmann::json, Error> parse_generic(std::string_view text);

}  // namespace vyk::json
