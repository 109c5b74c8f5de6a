#include "engine/core/json_split.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace vyk::json {
namespace {

constexpr std::array<bool, 256> kBracketOrQuote = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("\"{}[]")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// A cursor over the text that knows JSON's white space, strings and brackets, and nothing else.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  std::size_t at() const { return i_; }
  bool done() const { return i_ >= text_.size(); }
  char peek() const { return done() ? '\0' : text_[i_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  void skip_space() {
    while (!done()) {
      const char c = text_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++i_;
    }
  }
  // Past the string that starts here; false when it does not end. A quote ends it unless an odd
  // run of backslashes stands before it (no escape of JSON holds a backslash of its own but "\\").
  bool skip_string() {
    const std::size_t start = ++i_;
    while (i_ < text_.size()) {
      const void* quote = std::memchr(text_.data() + i_, '"', text_.size() - i_);
      if (quote == nullptr) break;
      const std::size_t at =
          static_cast<std::size_t>(static_cast<const char*>(quote) - text_.data());
      std::size_t backslashes = 0;
      while (at - backslashes > start && text_[at - backslashes - 1] == '\\') ++backslashes;
      i_ = at + 1;
      if (backslashes % 2 == 0) return true;
    }
    i_ = text_.size();
    return false;
  }
  // Past the value that starts here: a string, a container to its matching bracket (of either
  // kind: the parser checks the kinds), or a bare word up to a separator.
  bool skip_value() {
    const char first = peek();
    if (first == '"') return skip_string();
    if (first == '{' || first == '[') {
      std::size_t depth = 0;
      while (!done()) {
        // Most of a record is its strings and the layout's indentation: both are passed over in
        // tight loops rather than a character at a time through the comparisons below.
        while (i_ < text_.size() && !kBracketOrQuote[static_cast<unsigned char>(text_[i_])]) ++i_;
        if (done()) break;
        const char c = text_[i_];
        if (c == '"') {
          if (!skip_string()) return false;
          continue;
        }
        ++i_;
        if (c == '{' || c == '[') {
          deepest_ = std::max(deepest_, ++depth);
        } else if ((c == '}' || c == ']') && --depth == 0) {
          return true;
        }
      }
      return false;
    }
    const std::size_t start = i_;
    while (!done()) {
      const char c = text_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '}' || c == ']')
        break;
      ++i_;
    }
    return i_ > start;
  }
  // The deepest nesting skip_value went through, and a fresh count.
  std::size_t take_deepest() { return std::exchange(deepest_, 1); }

 private:
  std::string_view text_;
  std::size_t i_ = 0;
  std::size_t deepest_ = 1;
};

}  // namespace

std::optional<ArrayElements> find_member_array(std::string_view text, std::string_view key) {
  Scan s(text);
  s.skip_space();
  if (!s.take('{')) return std::nullopt;
  s.skip_space();
  if (s.peek() == '}') return std::nullopt;
  std::optional<ArrayElements> found;
  bool key_seen = false;
  for (;;) {
    s.skip_space();
    if (s.peek() != '"') return std::nullopt;
    const std::size_t key_start = s.at() + 1;
    if (!s.skip_string()) return std::nullopt;
    const std::string_view raw_key = text.substr(key_start, s.at() - 1 - key_start);
    s.skip_space();
    if (!s.take(':')) return std::nullopt;
    s.skip_space();
    if (raw_key == key && !key_seen) {
      key_seen = true;
      if (s.peek() != '[') return std::nullopt;
      ArrayElements array;
      array.open = s.at();
      s.take('[');
      s.skip_space();
      s.take_deepest();
      if (s.peek() != ']') {
        for (;;) {
          const std::size_t begin = s.at();
          if (!s.skip_value()) return std::nullopt;
          array.elements.push_back(text.substr(begin, s.at() - begin));
          s.skip_space();
          if (s.take(',')) {
            s.skip_space();
            continue;
          }
          if (s.peek() == ']') break;
          return std::nullopt;
        }
      }
      array.close = s.at();
      array.depth = s.take_deepest();
      s.take(']');
      found = std::move(array);
    } else if (!s.skip_value()) {
      return std::nullopt;
    }
    s.skip_space();
    if (s.take(',')) continue;
    if (s.take('}')) break;
    return std::nullopt;
  }
  s.skip_space();
  if (!s.done()) return std::nullopt;
  return found;
}

}  // namespace vyk::json
