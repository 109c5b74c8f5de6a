// The theme package reader. A package is signed, so bytes from nowhere end at the signature;
// besides reading the input as a package, the target seals it as the plaintext of a package
// signed with the test key (as a signed package from anyone could hold anything), so the record
// walk, the manifest reader and the style-sheet screening see it too. A sealed package is never
// taken for something else than a theme, and whatever the reader accepts passes the checks every
// listed, served or installed theme must pass.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/core/text.h"
#include "engine/themes/theme_file.h"
#include "engine/themes/validate.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/theme_fixtures.h"

namespace {

using namespace vyk;
using themes::ThemeError;

void check_accepted(const Result<themes::Theme, ThemeError>& read) {
  if (!read.ok()) return;
  FUZZ_CHECK(themes::is_valid_theme_id(read->manifest.id));
  FUZZ_CHECK(!themes::validate_theme(read.value()));
  FUZZ_CHECK(is_valid_utf8(read->css));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_accepted(themes::parse_theme_file(std::span(data, size)));

  const auto sealed = test::themefix::package_of_plaintext(std::string(fuzz::as_text(data, size)));
  const auto read = themes::parse_theme_file(sealed);
  if (!read.ok()) {
    const auto kind = read.error().kind;
    FUZZ_CHECK(kind == ThemeError::Kind::Damaged || kind == ThemeError::Kind::Invalid);
  }
  check_accepted(read);
  return 0;
}
