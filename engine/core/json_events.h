#pragma once
// JSON text read as a stream of events, for readers that build their own records as they go
// instead of a Value tree first. A tree costs dozens of bytes per element ("[0,0,0,..." takes
// about 24 times its text), so a reader of large untrusted input (a socket's 8 MiB request line)
// reads through here and keeps only what its record holds.
//
// The text rules are json::parse's, which reads through here too: white space around one value,
// nothing else after it, no byte-order mark, and a NUL byte outside a string is a character like
// any other that JSON does not allow (not the end of the text, as the underlying parser would
// take it), so "{}\0x" is refused as trailing characters.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/core/json_error.h"
#include "engine/core/result.h"

namespace vyk::json {

struct ReadPosition;

// nlohmann's SAX events, plus where the parser stands at each and one way to stop with an error.
class EventReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The position of the last character of the token just reported (for a container's end, its
  // closing bracket; for a key, its closing quote).
  Position position() const;

  // Stops the parse with `message` at the current position; return its result from the event.
  bool fail(std::string message);

  bool binary(binary_t&) final { return fail("binary values are not JSON"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) final;

 private:
  friend Result<void, Error> parse_events(std::string_view text, EventReader& reader);
  friend Result<void, Error> parse_events_fast(std::string_view text, EventReader& reader);
  const ReadPosition* pos_ = nullptr;
  std::optional<Error> error_;
};

// Parses one JSON value of `text`, reporting its events to `reader`. The error is the first
// syntax error, or the reader's own (fail), with its position.
Result<void, Error> parse_events(std::string_view text, EventReader& reader);
// The same without positions (every event's and the error's is unknown), a quarter faster, for a
// text known to hold no NUL byte, whose reader only needs to know whether it reads.
Result<void, Error> parse_events_fast(std::string_view text, EventReader& reader);

}  // namespace vyk::json
