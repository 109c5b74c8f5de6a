#pragma once
// Timestamps in JSON: RFC 3339 text, written in UTC.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vyk::json {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2025-03-01T12:30:05Z"; a fraction of exactly 3, 6 or 9 digits (the fewest that hold it exactly)
// only when it is not zero: "2025-03-01T12:30:05.120Z", "...05.000001Z", "...05.000000100Z".
std::string format_timestamp(TimePoint t);

// Reads RFC 3339 date-time text ("T", "t" or a space between date and time; "Z", "z" or a
// "+hh:mm"/"-hh:mm" offset, converted to UTC; any number of fraction digits, those past the
// ninth dropped; a leap second 60 counts into the next minute). Nullopt for anything else, or a
// time outside what a nanosecond count since 1970 can hold (years 1678 to 2261).
std::optional<TimePoint> parse_timestamp(std::string_view text);

}  // namespace vyk::json
