#pragma once
// Small text readers shared by the playlist parser and the name rules: trimming of Unicode white
// space, ASCII case changes, and the strict number forms a playlist uses.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyk::hls_text {

// Removes Unicode white space (ASCII blanks, CR, tab, NEL, NBSP and the other Unicode space
// characters, encoded as UTF-8) from both ends.
std::string_view trim(std::string_view text);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ends_with_ascii_nocase(std::string_view text, std::string_view suffix);
bool equals_ascii_nocase(std::string_view a, std::string_view b);

// A decimal unsigned 64-bit number: an optional "+", one or more digits and nothing else.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// A floating-point number in the usual decimal text form (an optional sign, digits with an optional
// fraction and exponent, or inf/nan), covering the whole text.
std::optional<double> parse_double(std::string_view text);

// Seconds to whole milliseconds: negative or not-a-number gives 0, too large the largest value.
std::uint64_t seconds_to_ms(double seconds);
// A non-negative double to an unsigned 64-bit integer by truncation, saturating at both ends.
std::uint64_t saturating_u64(double value);

}  // namespace vyk::hls_text
