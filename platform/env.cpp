/*
 * Reads, consumes and temporarily sets environment variables, handing values out as copies that
 * outlive later changes.
 */
#include "platform/env.h"

#include <cstdlib>
#include <utility>

#include "engine/core/text.h"

namespace vyk::platform {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> utf8_env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool take_env_flag(std::string_view name) {
  // getenv and unsetenv need a terminating null, which a string_view does not promise.
  const std::string key(name);
  const bool set = env_var(key.c_str()).has_value();
  ::unsetenv(key.c_str());
  return set;
}

TemporaryEnvVar::TemporaryEnvVar(std::string name, const char* value) : name_(std::move(name)) {
  // Leaves ours_ false, so the destructor keeps the user's value, even an empty one.
  if (std::getenv(name_.c_str()) != nullptr) return;
  ours_ = ::setenv(name_.c_str(), value, 0) == 0;
}

TemporaryEnvVar::~TemporaryEnvVar() {
  if (ours_) ::unsetenv(name_.c_str());
}

}  // namespace vyk::platform
