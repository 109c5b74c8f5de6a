#pragma once
// Environment variables.

#include <optional>
#include <string>

namespace vyk::platform {

// The variable's value, or nullopt when it is unset or empty.
std::optional<std::string> env_var(const char* name);
// The variable's value when it is set and valid UTF-8, even when empty (USERNAME="" stops a
// fall-back to USER); nullopt otherwise.
std::optional<std::string> utf8_env_var(const char* name);

}  // namespace vyk::platform
