#pragma once
// Environment variables.

#include <optional>
#include <string>

namespace vyk::platform {

// The variable's value, or nullopt when it is unset or empty.
std::optional<std::string> env_var(const char* name);

}  // namespace vyk::platform
