#pragma once
// Environment variables.

#include <optional>
#include <string>
#include <string_view>

namespace vyk::platform {

// The variable's value, or nullopt when it is unset or empty.
std::optional<std::string> env_var(const char* name);
// The variable's value when it is set and valid UTF-8, even when empty (USERNAME="" stops a
// fall-back to USER); nullopt otherwise.
std::optional<std::string> utf8_env_var(const char* name);
// Whether the variable is set to a non-empty value; it is removed from the environment either way,
// so that programs started later do not inherit it. Call before any other thread runs.
bool take_env_flag(std::string_view name);

// Sets a variable for the life of this object, for a library that reads it once while it starts,
// and removes it again at the end so that programs started later do not inherit it. A variable the
// user has set already is left as it is. Call while no other thread reads the environment.
class TemporaryEnvVar {
 public:
  TemporaryEnvVar(std::string name, const char* value);
  ~TemporaryEnvVar();
  TemporaryEnvVar(const TemporaryEnvVar&) = delete;
  TemporaryEnvVar& operator=(const TemporaryEnvVar&) = delete;

 private:
  std::string name_;
  bool ours_ = false;  // set by this object, so removed by it
};

}  // namespace vyk::platform
