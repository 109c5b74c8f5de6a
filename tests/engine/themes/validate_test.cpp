// The id, name and style-sheet rules, straight on themes (the reader's wiring of them is tested
// with the reader).

#include <gtest/gtest.h>

#include "engine/themes/validate.h"

namespace vyk::themes {
namespace {

// Runs validate_theme on themes that carry nothing but an id, a name and a sheet, and compares the
// text of the problem found. verdict turns the optional problem into a plain string, "valid" when
// there is none, so accepted and refused rows share a table. Each test varies one of the three
// values and keeps the others acceptable, so the message belongs to the value under test.
std::string verdict(const std::string& id, const std::string& name, const std::string& css = "") {
  Theme theme;
  theme.manifest.id = id;
  theme.manifest.name = name;
  theme.css = css;
  auto problem = validate_theme(theme);
  return problem ? *problem : "valid";
}

// The table holds both sides of the limit, 32 and 33 characters. Dashes may stand anywhere, even
// alone, and letters outside a-z are refused, so an id can serve as a file name.
TEST(ValidateTheme, Ids) {
  const std::string rule = "id must be 1-32 lowercase letters, digits or dashes";
  const struct {
    std::string id;
    std::string verdict;
  } cases[] = {
      {"a", "valid"},
      {"-", "valid"},
      {"a--b", "valid"},
      {"2025", "valid"},
      {std::string(32, 'z'), "valid"},
      {"", rule},
      {"Carbon", rule},
      {"my_theme", rule},
      {"my theme", rule},
      {std::string(33, 'a'), rule},
      {"../x", rule},
      {"a.vyk", rule},
      {"caf\xc3\xa9", rule},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.id, "Name"), c.verdict) << "id " << c.id;
}

// The limit counts UTF-8 bytes, despite the word "characters" in the message: 40 letters of two
// bytes are 80 and too many. The spaces around a name count too, 1 + 63 + 1 = 65. A name of
// nothing but white space, Unicode spaces included, is refused as empty.
TEST(ValidateTheme, Names) {
  const std::string rule = "name must be 1-64 characters";
  const std::string persian_letter = "\xd8\xa8";  // one letter, two bytes
  std::string persian_40;
  for (int i = 0; i < 40; ++i) persian_40 += persian_letter;
  const struct {
    const char* what;
    std::string name;
    std::string verdict;
  } cases[] = {
      {"one word with a space each side", " Neon ", "valid"},
      {"64 ASCII letters", std::string(64, 'n'), "valid"},
      {"empty", "", rule},
      {"only spaces", "   ", rule},
      {"only U+3000", "\xe3\x80\x80\xe3\x80\x80", rule},
      {"only U+00A0 and a tab", "\xc2\xa0\t", rule},
      {"65 ASCII letters", std::string(65, 'n'), rule},
      {"40 Persian letters are 80 bytes", persian_40, rule},
      {"63 letters and a space each side are 65 bytes", " " + std::string(63, 'n') + " ", rule},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict("a", c.name), c.verdict) << c.what;
}

TEST(ValidateTheme, StyleSheetSize) {
  // Exactly 1 MiB, 1048576 bytes, is still accepted. The next check shows that the size is tested
  // before the text is searched.
  EXPECT_EQ(verdict("a", "A", std::string(1024 * 1024, ' ')), "valid");
  // One byte more is too large whatever it holds, forbidden text included.
  EXPECT_EQ(verdict("a", "A", std::string(1024 * 1024, ' ') + "@import"),
            "stylesheet is too large");
}

TEST(ValidateTheme, StyleSheetScreening) {
  const struct {
    std::string css;
    std::string verdict;
  } cases[] = {
      {"", "valid"},
      {"@IMPORT url(x.css);", "stylesheet may not contain `@import`"},
      {"a{}</STYLE><script>", "stylesheet may not contain `</style`"},
      {"a{background:url(JavaScript:alert(1))}", "stylesheet may not contain `javascript:`"},
      {"a{width:Expression(1)}", "stylesheet may not contain `expression(`"},
      {"a{background:url(https://x/y.png)}", "stylesheet may not contain `url(http`"},
      {"a{background:url(HTTP://x/y.png)}", "stylesheet may not contain `url(http`"},
      {"a{background:url('http://x')}", "stylesheet may not contain `url('http`"},
      {"a{background:url(\"http://x\")}", "stylesheet may not contain `url(\"http`"},
      {"a{background:url(//x/y.png)}", "stylesheet may not contain `url(//`"},
      {"a{background:url('//x')}", "stylesheet may not contain `url('//`"},
      {"a{background:url(\"//x\")}", "stylesheet may not contain `url(\"//`"},
      // The order of the list decides, not the place in the sheet.
      {"a{background:url(//x)} @import 'y';", "stylesheet may not contain `@import`"},
      {"a{background:url( http://x)}", "valid"},
      {"a{background:url(data:image/png;base64,AAAA)}", "valid"},
      {"a{background:url(img.png)}", "valid"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict("a", "A", c.css), c.verdict) << c.css;
}

}  // namespace
}  // namespace vyk::themes
