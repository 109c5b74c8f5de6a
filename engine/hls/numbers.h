#pragma once
// Number forms of playlists (durations and attribute values) and the conversions of the job's
// counters; the text helpers the parser also uses (trimming, ASCII case, decimal integers) are
// engine/core/text.h.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vyk::hls_numbers {

// A floating-point number in the usual decimal text form (an optional sign, digits with an optional
// fraction and exponent, or inf/nan), covering the whole text.
std::optional<double> parse_double(std::string_view text);

// A double to an unsigned 64-bit integer by truncation: negative or not-a-number gives 0, values
// beyond the range the largest value.
std::uint64_t saturating_u64(double value);
// Seconds to whole milliseconds, converted the same way.
std::uint64_t seconds_to_ms(double seconds);

}  // namespace vyk::hls_numbers
