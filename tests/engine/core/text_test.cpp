// The one UTF-8 rule every reader of text shares (the JSON writer, file names, the platform's
// environment), and the trimming built on it.

#include "engine/core/text.h"

#include <gtest/gtest.h>

namespace vyk {
namespace {

TEST(DecodeUtf8, ReadsOneCharacterOrReplacesTheLongestInvalidStart) {
  struct Case {
    const char* name;
    std::string text;
    char32_t code_point;
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"ASCII", "a\xC3\xA9", U'a', 1, true},
      {"two bytes", "\xC3\xA9z", 0xE9, 2, true},
      {"three bytes", "\xE3\x80\x80", 0x3000, 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"the last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"stray continuation byte", "\x80z", 0xFFFD, 1, false},
      {"lead byte that never starts UTF-8", "\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"overlong form", "\xC0\xAF", 0xFFFD, 1, false},
      {"overlong three bytes", "\xE0\x80\x80", 0xFFFD, 1, false},
      {"surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"cut short by the end", "\xE2\x82", 0xFFFD, 2, false},
      {"cut short by ASCII", "\xF0\x9F\x98z", 0xFFFD, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Char got = decode_utf8(c.text, 0);
    EXPECT_EQ(got.code_point, c.code_point);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.valid, c.valid);
    // The checks and the repair read through the same rule.
    EXPECT_EQ(is_valid_utf8(c.text.substr(0, c.length)), c.valid);
  }
  EXPECT_EQ(utf8_lossy("a\xF0\x9F\x98z\xC0\xAF"), "a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_to_code_points("a\xC3\xA9\xFF"), (std::u32string{U'a', 0xE9, 0xFFFD}));
}

TEST(TrimUnicodeWhitespace, RemovesEverySpaceAroundButNoneInside) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xC2\xA0\xC2\xA0http://h/a b\xE3\x80\x80\n", "http://h/a b"},
      {"\xE2\x80\xAFx\xE2\x80\xA9", "x"},
      // U+200B is no white space; a character that merely ends in a space's last byte neither.
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"x\xC3\xA0", "x\xC3\xA0"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace vyk
