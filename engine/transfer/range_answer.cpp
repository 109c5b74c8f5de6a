#include "engine/transfer/range_answer.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/core/text.h"
#include "engine/transfer/transfer_texts.h"

namespace vyk {
namespace {

// A header value counts only when all of it is visible ASCII (or tabs).
std::optional<std::string_view> visible(std::span<const HeaderPair> headers,
                                        std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) {
      if (!is_visible_ascii(v)) return std::nullopt;
      return std::string_view(v);
    }
  }
  return std::nullopt;
}

// The numbers of a Content-Range value as written, before any check of how they relate.
struct RangeNumbers {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};

// A number of a Content-Range: decimal digits only.
std::optional<std::uint64_t> digits(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return parse_u64_decimal(text);
}

// "bytes first-last/total", the total "*" or (leniently) left out.
std::optional<RangeNumbers> range_numbers(std::string_view value) {
  value = trim_unicode_whitespace(value);
  if (!value.starts_with("bytes")) return std::nullopt;
  value.remove_prefix(5);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || (slash != std::string_view::npos && slash < dash))
    return std::nullopt;
  const auto first = digits(value.substr(0, dash));
  const auto last = digits(value.substr(dash + 1, slash - (dash + 1)));
  if (!first || !last) return std::nullopt;
  RangeNumbers numbers{.first = *first, .last = *last, .total = std::nullopt};
  if (slash != std::string_view::npos) {
    const std::string_view total = trim_unicode_whitespace(value.substr(slash + 1));
    if (total != "*") {
      numbers.total = digits(total);
      if (!numbers.total) return std::nullopt;
    }
  }
  return numbers;
}

// A body of several parts, each with its own head: the type of a 206 to more than one range. (A
// file whose own type is another multipart one, a saved web page say, comes as itself.)
bool is_multipart(std::span<const HeaderPair> headers) {
  const auto type = visible(headers, "Content-Type");
  if (!type) return false;
  return ascii_iequals(trim_ascii_whitespace(type->substr(0, type->find(';'))),
                       "multipart/byteranges");
}

bool is_chunked(std::span<const HeaderPair> headers) {
  for (const auto& [name, value] : headers) {
    if (!ascii_iequals(name, "Transfer-Encoding")) continue;
    for (const std::string_view item : header_list_items(value))
      if (ascii_iequals(item, "chunked")) return true;
  }
  return false;
}

// The one length the answer's Content-Length headers give (none without any), or the failure of
// a head that gives two different ones, or one that is not a number. Chunks frame a chunked body,
// whatever a Content-Length beside them says (the client reads it so), so it has none.
Result<std::optional<std::uint64_t>> one_length(std::span<const HeaderPair> headers) {
  if (is_chunked(headers)) return std::optional<std::uint64_t>();
  std::optional<std::uint64_t> length;
  std::vector<std::string_view> values;
  bool agree = true;
  for (const auto& [name, value] : headers) {
    if (!ascii_iequals(name, "Content-Length")) continue;
    for (const std::string_view item : header_list_items(value)) {
      values.push_back(item);
      const auto one = parse_u64_decimal(item);
      if (!one || (length && *length != *one)) agree = false;
      if (one) length = one;
    }
  }
  if (agree) return length;
  return EngineError::other(
      fmt::format(fmt::runtime(transfer_texts::kTwoLengths), fmt::join(values, ", ")));
}

Result<AnswerPlace> judge_partial(const AskedBytes& asked, const AnswerHead& head,
                                  std::optional<std::uint64_t> length, bool decoded) {
  if (is_multipart(head.headers))
    return EngineError::range_mismatch(std::string(transfer_texts::kSeveralParts));
  const auto range_value = visible(head.headers, "Content-Range");
  if (!range_value) {
    // Nothing says where these bytes belong but the request: they are the range asked only if
    // they are as long as it is. What was asked up to an end nobody knows (the probe's
    // "bytes=0-" of a file of unknown size) has no length to compare.
    std::optional<std::uint64_t> asked_length;
    if (asked.end) {
      asked_length = saturating_sub(*asked.end, asked.first);
    } else if (asked.size) {
      asked_length = saturating_sub(*asked.size, asked.first);
    }
    if (decoded || !asked_length) {
      AnswerPlace place;
      place.first = asked.first;
      if (!decoded && length) place.end = saturating_add(asked.first, *length);
      return place;
    }
    if (!length) return EngineError::range_mismatch(std::string(transfer_texts::kPartUnsaid));
    if (*length != *asked_length) {
      return EngineError::range_mismatch(
          fmt::format(fmt::runtime(transfer_texts::kPartOfOtherLength), *length, *asked_length));
    }
    AnswerPlace place;
    place.first = asked.first;
    place.end = saturating_add(asked.first, *length);
    return place;
  }

  const auto numbers = range_numbers(*range_value);
  if (!numbers || numbers->last < numbers->first) {
    return EngineError::range_mismatch(
        fmt::format(fmt::runtime(transfer_texts::kRangeUnreadable), *range_value));
  }
  if (numbers->total && numbers->last >= *numbers->total) {
    return EngineError::range_mismatch(
        fmt::format(fmt::runtime(transfer_texts::kRangePastSize), *range_value));
  }
  // Another size than the one recorded: the file on the server is no longer the one whose bytes
  // are already in the part file.
  if (!decoded && asked.size && numbers->total && *numbers->total != *asked.size)
    return EngineError::range_unsupported();
  if (numbers->first != asked.first) return EngineError::range_mismatch();
  const std::uint64_t range_length = numbers->last - numbers->first + 1;
  // The framing must carry exactly the bytes the range places: any other count leaves bytes of
  // the body without a place, or places bytes the body does not carry.
  if (length && *length != range_length) return EngineError::range_mismatch();
  if (decoded) {
    // Decoded bytes have a place only as the whole file: a part of a compressed stream is no part
    // of the file.
    if (numbers->first != 0 || !numbers->total || range_length != *numbers->total)
      return EngineError::other(std::string(transfer_texts::kCompressedParts));
    AnswerPlace place;
    if (!length) place.decoded_total = numbers->total;
    return place;
  }
  AnswerPlace place;
  place.first = numbers->first;
  place.end = numbers->last + 1;
  place.total = numbers->total;
  return place;
}

}  // namespace

Result<AnswerPlace> judge_answer(const AskedBytes& asked, const AnswerHead& head) {
  const auto length = VYK_TRY(one_length(head.headers));
  // Compressed bytes have no offsets in the file: only a whole file is decoded.
  if (head.encoded && !asked.whole_file())
    return EngineError::other(std::string(transfer_texts::kCompressedParts));
  const bool decoded = head.encoded;
  if (head.status == 206) return judge_partial(asked, head, length, decoded);

  // The whole file from its first byte.
  AnswerPlace place;
  if (!decoded && length) {
    if (asked.size && *length != *asked.size) return EngineError::range_unsupported();
    place.end = place.total = length;
  }
  return place;
}

Result<void> judge_decoded_end(const AnswerPlace& place, std::uint64_t decoded) {
  if (!place.decoded_total || decoded == *place.decoded_total) return {};
  return EngineError::range_mismatch(
      fmt::format(fmt::runtime(transfer_texts::kDecodedLength), decoded, *place.decoded_total));
}

std::optional<ContentRange> read_content_range(std::string_view value) {
  const auto numbers = range_numbers(value);
  if (!numbers || numbers->last < numbers->first) return std::nullopt;
  if (numbers->total && numbers->last >= *numbers->total) return std::nullopt;
  return ContentRange{.first = numbers->first, .last = numbers->last, .total = numbers->total};
}

}  // namespace vyk
