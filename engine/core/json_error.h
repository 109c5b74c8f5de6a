#pragma once
// The one error of the JSON framework: what went wrong, where in the text, and in which field.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vyk::json {

// Line and column (both from 1) of the last character of a value in its text; 0 for a value that
// did not come from text.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  bool known() const { return line != 0; }
  bool operator==(const Position&) const = default;
};

class Error {
 public:
  Error(std::string message, Position position)
      : message_(std::move(message)), position_(position) {}

  // What went wrong, e.g. "missing field `id`".
  const std::string& message() const { return message_; }
  Position position() const { return position_; }
  // The field that holds the fault, e.g. "downloads[2].status"; empty at the top level.
  const std::string& path() const { return path_; }

  // Puts the fault inside the field `key` (or the element `index`) of the enclosing value.
  Error& in_field(std::string_view key);
  Error& in_element(std::size_t index);

  // "downloads[2].status: unknown variant `x`, expected ... at line 7 column 21".
  std::string to_string() const;

 private:
  std::string message_;
  Position position_;
  std::string path_;
};

// A syntax message of the JSON parser in the plain wording that readers of our texts match on
// ("trailing characters", "EOF while parsing an object", "expected value", ...), as the socket
// protocol and theme manifests report them. Any other message is returned as it is.
std::string plain_syntax_message(std::string_view message);

}  // namespace vyk::json

template <>
struct fmt::formatter<vyk::json::Error> : fmt::formatter<std::string> {
  template <class Ctx>
  auto format(const vyk::json::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
