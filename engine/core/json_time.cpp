/*
 * Converts time points to and from RFC 3339 text. Parsing moves one cursor left to right, each
 * helper advancing it only on success, and checks the calendar and clock ranges once the whole
 * text is consumed. Output is in UTC, so an offset read from text is applied and then lost.
 */
#include "engine/core/json_time.h"

#include <limits>

#include <fmt/format.h>

namespace vyk::json {
namespace {

// Reads exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t& pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

bool expect(std::string_view s, std::size_t& pos, std::string_view one_of) {
  if (pos >= s.size() || one_of.find(s[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

}  // namespace

std::string format_timestamp(TimePoint t) {
  using namespace std::chrono;
  // Rounding down rather than toward zero keeps the time of day non-negative before 1970: -1 ns
  // becomes 23:59:59.999999999 on 1969-12-31.
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss<nanoseconds> tod(t - day);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  const auto ns = tod.subseconds().count();
  if (ns != 0) {
    // Uses the shortest of 3, 6 or 9 digits that loses nothing: 500,000,000 ns gives ".500", 1,500
    // ns gives ".000001500".
    if (ns % 1'000'000 == 0) {
      out += fmt::format(".{:03}", ns / 1'000'000);
    } else if (ns % 1'000 == 0) {
      out += fmt::format(".{:06}", ns / 1'000);
    } else {
      out += fmt::format(".{:09}", ns);
    }
  }
  out += 'Z';
  return out;
}

std::optional<TimePoint> parse_timestamp(std::string_view s) {
  using namespace std::chrono;
  std::size_t pos = 0;
  const auto y = digits(s, pos, 4);
  if (!y || !expect(s, pos, "-")) return std::nullopt;
  const auto mo = digits(s, pos, 2);
  if (!mo || !expect(s, pos, "-")) return std::nullopt;
  const auto d = digits(s, pos, 2);
  if (!d || !expect(s, pos, "Tt ")) return std::nullopt;
  const auto h = digits(s, pos, 2);
  if (!h || !expect(s, pos, ":")) return std::nullopt;
  const auto mi = digits(s, pos, 2);
  if (!mi || !expect(s, pos, ":")) return std::nullopt;
  const auto sec = digits(s, pos, 2);
  if (!sec) return std::nullopt;
  std::int64_t fraction_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // The first digit is worth 100,000,000 ns, so ".25" adds 200,000,000 and 50,000,000. Digits
      // after the ninth are consumed but dropped, which truncates.
      if (count < 9) {
        fraction_ns += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
  }
  int offset_minutes = 0;
  if (expect(s, pos, "Zz")) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    const auto oh = digits(s, pos, 2);
    if (!oh || !expect(s, pos, ":")) return std::nullopt;
    const auto om = digits(s, pos, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // Subtracted below to reach UTC: "+02:00" gives 120, so 12:00 becomes 10:00Z.
    offset_minutes = sign * (*oh * 60 + *om);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  const year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)),
                           day(static_cast<unsigned>(*d))};
  // ok() refuses dates such as February 30. Second 60 is let through for leap seconds and carries
  // over, so 23:59:60 equals 00:00:00 of the next day.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *sec > 60) return std::nullopt;
  const std::int64_t secs = sys_days(ymd).time_since_epoch().count() * 86400LL + *h * 3600LL +
                            *mi * 60LL + *sec - offset_minutes * 60LL;
  // The whole seconds must leave room for the fraction within a signed 64-bit nanosecond count.
  constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  // The limit is 9,223,372,035 seconds either side of 1970, so years such as 1600 or 2300 are
  // refused although their dates are valid.
  if (secs > kMaxSecs || secs < -kMaxSecs) return std::nullopt;
  return TimePoint(nanoseconds(secs * 1'000'000'000 + fraction_ns));
}

}  // namespace vyk::json
