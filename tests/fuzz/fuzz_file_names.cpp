// The file-name sanitiser, on any bytes as a name, as an address's last segment and as a
// Content-Disposition name: what it gives is empty or a name the program would choose
// (is_chosen_file_name), within the cut's limits, unchanged when sanitised again, and still a
// chosen name once numbered.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/text.h"
#include "engine/transfer/file_names.h"
#include "engine/transfer/probe.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace vyk;

void check_sanitised(const std::string& name) {
  if (name.empty()) return;
  FUZZ_CHECK(is_chosen_file_name(name));
  FUZZ_CHECK(name.size() <= kMaxFileNameBytes);
  FUZZ_CHECK(utf8_to_code_points(name).size() <= kMaxFileNameChars);
  FUZZ_CHECK(sanitize_file_name(name) == name);
  // Numbered when added, and again when finished under a taken name.
  const std::string numbered = numbered_file_name(numbered_file_name(name, 2), kMaxNumberedName);
  FUZZ_CHECK(is_chosen_file_name(numbered));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  const std::string name = sanitize_file_name(text);
  check_sanitised(name);

  // The predicate and the sanitiser agree on which names need no change.
  if (text.size() <= kMaxFileNameBytes && is_valid_utf8(text) &&
      utf8_to_code_points(text).size() <= kMaxFileNameChars) {
    FUZZ_CHECK(is_chosen_file_name(text) == (!text.empty() && name == text));
  }

  // As the last segment of an address (percent-encoded as it would travel) and as a header's
  // name.
  std::string encoded;
  for (const unsigned char c : text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    encoded += '%';
    encoded += kHex[c >> 4];
    encoded += kHex[c & 15];
  }
  if (const auto from_url = file_name_from_url("https://example.com/files/" + encoded)) {
    FUZZ_CHECK(!from_url->empty());
    check_sanitised(*from_url);
  }
  if (const auto from_head =
          file_name_from_content_disposition("attachment; filename*=UTF-8''" + encoded)) {
    check_sanitised(*from_head);
  }
  return 0;
}
