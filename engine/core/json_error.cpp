/*
 * Words JSON errors as a path to the value, a message and, when known, a position. The path grows
 * by prepending, so the innermost key or index must be added first and each enclosing one after
 * it. Parser syntax messages are separately reduced to short phrases.
 */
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

// With path "b", index 2 gives "[2].b"; in_field("a") then gives "a[2].b", with no dot before a
// bracket.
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

std::string plain_syntax_message(std::string_view m) {
  const auto has = [&](std::string_view s) { return m.find(s) != std::string_view::npos; };
  if (!has("syntax error")) return std::string(m);
  // The "; " matters: "unexpected end of input" also contains "expected end of input".
  if (has("; expected end of input")) return "trailing characters";
  if (has("missing closing quote")) return "EOF while parsing a string";
  if (has("unexpected end of input")) {
    if (has("parsing object")) return "EOF while parsing an object";
    if (has("parsing array")) return "EOF while parsing a list";
    return "EOF while parsing a value";
  }
  // Separator and key go before the plain "parsing object" test, which would match both.
  if (has("parsing object separator")) return "expected `:`";
  if (has("parsing object key")) return "key must be a string";
  if (has("parsing object")) return "expected `,` or `}`";
  if (has("parsing array")) return "expected `,` or `]`";
  if (has("invalid literal")) return "expected value";
  // Anything else (a bad escape, a control character in a string, ...): the parser's own detail.
  if (auto dash = m.find(" - "); dash != std::string_view::npos) {
    return std::string(m.substr(dash + 3));
  }
  return std::string(m);
}

}  // namespace vyk::json
