// The judge of an answer that brings a file's bytes (judge_answer) and the Content-Range reader
// under it. The input's first line is what was asked and how it was answered:
//
//   STATUS FIRST END SIZE ENCODED      e.g. "206 1000 2000 - 0" ("-": none)
//
// and every later line a header "Name: value" of the answer.
//
// Properties: a Content-Range read names bytes of the file (first <= last < total) and reads back
// as written; an answer placed is placed where it says (a 206 at the first byte asked, its end and
// total those of its Content-Range; anything else the whole file from byte 0), never for a body of
// several parts, two different lengths or another size than the one recorded; a decoded body is
// placed only for a whole file and its end is judged by the total it claims.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/text.h"
#include "engine/transfer/range_answer.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace vyk;

std::optional<std::uint64_t> optional_number(std::string_view token, bool& ok) {
  if (token == "-") return std::nullopt;
  const auto n = parse_u64_decimal(token);
  ok = ok && n.has_value();
  return n;
}

// The first line's asked bytes and status; none when it does not read.
struct Setting {
  AskedBytes asked;
  std::uint16_t status = 200;
  bool encoded = false;
};
std::optional<Setting> read_setting(std::string_view line) {
  std::vector<std::string_view> tokens;
  for (std::string_view rest = line; !rest.empty();) {
    const auto space = rest.find(' ');
    if (space != 0) tokens.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  if (tokens.size() != 5) return std::nullopt;
  bool ok = true;
  Setting s;
  const auto status = parse_u64_decimal(tokens[0]);
  const auto first = parse_u64_decimal(tokens[1]);
  s.asked.end = optional_number(tokens[2], ok);
  s.asked.size = optional_number(tokens[3], ok);
  if (!ok || !status || *status < 200 || *status > 299 || !first) return std::nullopt;
  if (tokens[4] != "0" && tokens[4] != "1") return std::nullopt;
  s.status = static_cast<std::uint16_t>(*status);
  s.asked.first = *first;
  s.encoded = tokens[4] == "1";
  return s;
}

std::optional<std::string_view> first_header(const std::vector<HeaderPair>& headers,
                                             std::string_view name) {
  for (const auto& [n, v] : headers)
    if (ascii_iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

void check_content_range(std::string_view value) {
  const auto range = read_content_range(value);
  if (!range) return;
  FUZZ_CHECK(range->first <= range->last);
  FUZZ_CHECK(!range->total || range->last < *range->total);
  const std::string written = "bytes " + std::to_string(range->first) + "-" +
                              std::to_string(range->last) + "/" +
                              (range->total ? std::to_string(*range->total) : "*");
  const auto again = read_content_range(written);
  FUZZ_CHECK(again && again->first == range->first && again->last == range->last &&
             again->total == range->total);
}

void check_judge(const Setting& s, const std::vector<HeaderPair>& headers) {
  const auto place = judge_answer(s.asked, {s.status, headers, s.encoded});
  if (!place) return;

  if (s.encoded) FUZZ_CHECK(s.asked.whole_file());
  if (place->end) FUZZ_CHECK(place->first <= *place->end);
  if (place->end && place->total) FUZZ_CHECK(*place->end <= *place->total);
  if (s.asked.size && place->total) FUZZ_CHECK(*place->total == *s.asked.size);

  // Several parts are never one range's bytes.
  if (s.status == 206) {
    if (const auto type = first_header(headers, "Content-Type"); type && is_visible_ascii(*type)) {
      const std::string_view media = trim_ascii_whitespace(type->substr(0, type->find(';')));
      FUZZ_CHECK(!ascii_iequals(media, "multipart/byteranges"));
    }
  }
  // Two lengths that differ name no one body (chunks, which frame a body themselves, aside).
  if (!first_header(headers, "Transfer-Encoding")) {
    std::optional<std::uint64_t> seen;
    for (const auto& [name, value] : headers) {
      if (!ascii_iequals(name, "Content-Length")) continue;
      const auto n = parse_u64_decimal(value);
      if (!n) continue;
      FUZZ_CHECK(!seen || *seen == *n);
      seen = n;
    }
  }

  if (s.encoded) {
    // A decoded body's length no header gives: only the total it claims judges its end.
    FUZZ_CHECK(!place->end && !place->total);
    if (place->decoded_total) {
      FUZZ_CHECK(judge_decoded_end(*place, *place->decoded_total).ok());
      FUZZ_CHECK(!judge_decoded_end(*place, *place->decoded_total + 1).ok());
    }
    return;
  }
  FUZZ_CHECK(!place->decoded_total);
  if (s.status != 206) {
    FUZZ_CHECK(place->first == 0);
    return;
  }
  FUZZ_CHECK(place->first == s.asked.first);
  const auto range_value = first_header(headers, "Content-Range");
  if (range_value && is_visible_ascii(*range_value)) {
    const auto range = read_content_range(*range_value);
    FUZZ_CHECK(range.has_value());
    FUZZ_CHECK(range->first == s.asked.first);
    FUZZ_CHECK(place->end == range->last + 1);
    FUZZ_CHECK(place->total == range->total);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = vyk::fuzz::as_text(data, size);
  std::vector<std::string_view> lines;
  for (;;) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::vector<HeaderPair> headers;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string value(trim_ascii_whitespace(lines[i].substr(colon + 1)));
    check_content_range(value);
    headers.emplace_back(std::string(lines[i].substr(0, colon)), std::move(value));
  }
  for (const auto& line : lines) check_content_range(line);
  if (const auto setting = read_setting(lines.front())) check_judge(*setting, headers);
  return 0;
}
