// The readers of a response head's values: Content-Range (first byte and total), comma-separated
// lists (codings, lengths), decimal lengths, Content-Disposition names, content types, and the
// UTF-8 and header-byte rules under them. Every line of the input is one header value.
//
// A Content-Range reader must give back what a server wrote in the standard form; a name from a
// Content-Disposition is one the program would choose for a file; the list and number forms give
// back exactly what they were made of.
//
// The judge of a whole answer against the range asked has a target of its own (fuzz_range_judge).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/text.h"
#include "engine/transfer/file_names.h"
#include "engine/transfer/hls_sniff.h"
#include "engine/transfer/probe.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace vyk;

void check_value(std::string_view value) {
  // Content-Range.
  if (parse_content_range_start(value)) {
    FUZZ_CHECK(trim_unicode_whitespace(value).starts_with("bytes"));
  }
  if (const auto total = parse_content_range_total(value)) {
    const auto slash = value.rfind('/');
    const std::string_view after =
        slash == std::string_view::npos ? value : value.substr(slash + 1);
    FUZZ_CHECK(parse_u64_decimal(trim_unicode_whitespace(after)) == total);
  }

  // A list's items are the text between its commas, trimmed: one more than there are commas.
  const auto items = header_list_items(value);
  std::size_t commas = 0;
  for (const char c : value) commas += c == ',';
  FUZZ_CHECK(items.size() == commas + 1);
  for (const std::string_view item : items) {
    FUZZ_CHECK(trim_ascii_whitespace(item) == item);
    if (const auto n = parse_u64_decimal(item)) {
      FUZZ_CHECK(parse_u64_decimal(std::to_string(*n)) == n);
    }
  }

  // A name from the head is a file name the program would choose.
  if (const auto name = file_name_from_content_disposition(value)) {
    FUZZ_CHECK(is_chosen_file_name(*name));
    FUZZ_CHECK(sanitize_file_name(*name) == *name);
  }
  if (const auto ext = extension_for_mime(value)) {
    FUZZ_CHECK(!ext->empty() && is_chosen_file_name(*ext));
  }
  (void)is_hls("https://example.com/video", value);

  // The UTF-8 repair: valid text stays, anything else becomes valid.
  const std::string repaired = utf8_lossy(value);
  FUZZ_CHECK(is_valid_utf8(repaired));
  FUZZ_CHECK((repaired == value) == is_valid_utf8(value));
  FUZZ_CHECK(code_points_to_utf8(utf8_to_code_points(value)) == repaired);
  const std::string_view trimmed = trim_unicode_whitespace(repaired);
  FUZZ_CHECK(trim_unicode_whitespace(trimmed) == trimmed);

  if (is_visible_ascii(value)) FUZZ_CHECK(is_valid_header_value(value));
}

// The standard form a server writes, from numbers the input gives: read back as written.
void check_written_range(const std::uint8_t* data, std::size_t size) {
  if (size < 24) return;
  std::uint64_t first = 0, last = 0, total = 0;
  std::memcpy(&first, data, 8);
  std::memcpy(&last, data + 8, 8);
  std::memcpy(&total, data + 16, 8);
  const std::string range = "bytes " + std::to_string(first) + "-" + std::to_string(last);
  FUZZ_CHECK(parse_content_range_start(range + "/" + std::to_string(total)) == first);
  FUZZ_CHECK(parse_content_range_total(range + "/" + std::to_string(total)) == total);
  FUZZ_CHECK(parse_content_range_start(range + "/*") == first);
  FUZZ_CHECK(!parse_content_range_total(range + "/*"));
  FUZZ_CHECK(parse_content_range_total("bytes */" + std::to_string(total)) == total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  for (;;) {
    const auto end = text.find('\n');
    check_value(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  check_written_range(data, size);
  return 0;
}
