#include "engine/core/json_events.h"

#include <cstdint>
#include <iterator>

namespace vyk::json {

// Tracks how far the parser has read, as a line and column, while it pulls characters through
// CountingIterator. The parser reads each character once and in order (at most one ahead of the
// token it reports), so the position at an event is the end of the token just read, and the
// string state seen here is the parser's own.
struct ReadPosition {
  const char* counted = nullptr;  // first character not yet counted
  const char* line_start = nullptr;
  std::uint32_t line = 1;
  bool in_string = false;
  bool escaped = false;         // in a string, after a backslash
  bool stray_nul_last = false;  // the last character read was a NUL outside a string

  void count_through(const char* p) {
    for (; counted <= p; ++counted) {
      const char c = *counted;
      if (c == '\n') {
        ++line;
        line_start = counted + 1;
      }
      if (in_string) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      }
    }
  }
  Position position() const { return {line, static_cast<std::uint32_t>(counted - line_start)}; }
};

namespace {

// What the parser is shown in place of a NUL outside a string. Its lexer takes a NUL there for
// the end of the text, so "{}\0anything" would pass as "{}"; any character it does not know
// makes it report an invalid literal at that place instead. (Inside a string it reports a NUL
// itself, as an unescaped control character.)
constexpr char kStrayNul = '\x01';

class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, ReadPosition* pos) : p_(p), pos_(pos) {}

  reference operator*() const {
    pos_->count_through(p_);
    pos_->stray_nul_last = *p_ == '\0' && !pos_->in_string;
    return pos_->stray_nul_last ? kStrayNul : *p_;
  }
  CountingIterator& operator++() {
    ++p_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++p_;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  ReadPosition* pos_ = nullptr;
};

}  // namespace

Position EventReader::position() const {
  return pos_ != nullptr ? pos_->position() : Position{};
}

bool EventReader::fail(std::string message) {
  if (!error_) error_.emplace(std::move(message), position());
  return false;
}

bool EventReader::parse_error(std::size_t, const std::string&,
                              const nlohmann::detail::exception& ex) {
  // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 5:
  // syntax error while parsing value - ..."; keep the part after the position.
  std::string what = ex.what();
  if (auto at = what.find("parse error"); at != std::string::npos) {
    if (auto colon = what.find(": ", at); colon != std::string::npos) what.erase(0, colon + 2);
  }
  // The character it quotes is the NUL it was shown as kStrayNul.
  if (pos_ != nullptr && pos_->stray_nul_last) {
    if (auto shown = what.rfind("<U+0001>"); shown != std::string::npos) {
      what.replace(shown, 8, "<U+0000>");
    }
  }
  return fail(std::move(what));
}

Result<void, Error> parse_events(std::string_view text, EventReader& reader) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Error("byte-order mark before the value", Position{1, 1});
  }
  ReadPosition pos;
  pos.counted = text.data();
  pos.line_start = text.data();
  reader.pos_ = &pos;
  reader.error_.reset();
  const char* begin = text.data();
  const char* end = begin + text.size();
  nlohmann::json::sax_parse(CountingIterator(begin, &pos), CountingIterator(end, &pos), &reader,
                            nlohmann::json::input_format_t::json, /*strict=*/true);
  reader.pos_ = nullptr;
  if (reader.error_) {
    Error e = std::move(*reader.error_);
    reader.error_.reset();
    return e;
  }
  return {};
}

Result<void, Error> parse_events_fast(std::string_view text, EventReader& reader) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Error("byte-order mark before the value", {});
  if (text.find('\0') != std::string_view::npos) return Error("NUL byte in the text", {});
  reader.pos_ = nullptr;
  reader.error_.reset();
  nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                            /*strict=*/true);
  if (reader.error_) {
    Error e = std::move(*reader.error_);
    reader.error_.reset();
    return e;
  }
  return {};
}

}  // namespace vyk::json
