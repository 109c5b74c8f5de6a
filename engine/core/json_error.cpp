#include "engine/core/json_error.h"

namespace vyk::json {

Error& Error::in_field(std::string_view key) {
  if (path_.empty() || path_.front() == '[') {
    path_.insert(0, key);
  } else {
    path_.insert(0, std::string(key) + ".");
  }
  return *this;
}

Error& Error::in_element(std::size_t index) {
  const bool dot = !path_.empty() && path_.front() != '[';
  path_.insert(0, fmt::format("[{}]{}", index, dot ? "." : ""));
  return *this;
}

std::string Error::to_string() const {
  std::string out;
  if (!path_.empty()) out = path_ + ": ";
  out += message_;
  if (position_.known())
    out += fmt::format(" at line {} column {}", position_.line, position_.column);
  return out;
}

}  // namespace vyk::json
