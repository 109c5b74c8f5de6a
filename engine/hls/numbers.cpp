#include "engine/hls/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/core/text.h"

namespace vyk::hls_numbers {

std::optional<double> parse_double(std::string_view text) {
  // from_chars takes no leading "+"; a sign is only allowed once.
  bool plus = false;
  if (!text.empty() && text.front() == '+') {
    plus = true;
    text.remove_prefix(1);
  }
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t saturating_u64(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  // 2^64 as a double; anything at or above it does not fit.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::uint64_t seconds_to_ms(double seconds) {
  return saturating_u64(seconds * 1000.0);
}

}  // namespace vyk::hls_numbers
