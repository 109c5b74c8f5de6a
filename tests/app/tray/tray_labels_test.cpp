// The labels the page sends: which text each item shows.

#include <gtest/gtest.h>

#include "app/tray/tray_labels.h"

namespace vyk::app::tray {
namespace {

struct LabelCase {
  const char* name;
  std::map<std::string, std::string> labels;
  std::string expected;  // what "show" reads
};
// GoogleTest finds this by argument lookup and prints the case's name in failures in place of the
// struct's raw bytes.
void PrintTo(const LabelCase& c, std::ostream* os) {
  *os << c.name;
}

class LabelRule : public ::testing::TestWithParam<LabelCase> {};

// The second argument of label() is the built-in text, returned when the page's entry is missing
// or blank.
TEST_P(LabelRule, PicksThePageTextOrTheBuiltIn) {
  TrayLabels labels;
  labels.replace(GetParam().labels);
  EXPECT_EQ(labels.label("show", "Show Vyk"), GetParam().expected);
}

const std::string k100(100, 'x');
// 81 Persian letters (two bytes each): the cut counts characters, never splitting one.
const std::string kPersian81 = [] {
  // Each letter is two bytes in UTF-8, so the string has 162 bytes and its first 80 letters are
  // 160. A cut that counted bytes would stop at 80 bytes, after 40 letters.
  std::string s;
  for (int i = 0; i < 81; ++i) s += "\u0628";
  return s;
}();

// Blank entries, Unicode spaces included, count as absent, while spaces before real text are kept.
// The byte ff can't occur in UTF-8, so it becomes the replacement character. The names end up in
// the test names and must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelRule,
    ::testing::Values(LabelCase{"NoEntry", {}, "Show Vyk"},
                      LabelCase{"OtherKeysOnly", {{"quit", "Quit"}, {"unknown", "x"}}, "Show Vyk"},
                      LabelCase{"Empty", {{"show", ""}}, "Show Vyk"},
                      LabelCase{"SpacesOnly", {{"show", "   "}}, "Show Vyk"},
                      LabelCase{"UnicodeSpacesOnly", {{"show", "\u00a0\u2003\t"}}, "Show Vyk"},
                      LabelCase{"LeadingSpacesKept", {{"show", "  Open"}}, "  Open"},
                      LabelCase{"Persian", {{"show", "نمایش Vyk"}}, "نمایش Vyk"},
                      LabelCase{"CutAfter80", {{"show", k100}}, std::string(80, 'x')},
                      LabelCase{
                          "CutCountsCharacters", {{"show", kPersian81}}, kPersian81.substr(0, 160)},
                      LabelCase{"BrokenUtf8Repaired", {{"show", "a\xff"}}, "a\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrayLabels, ReplacingDropsEveryOldEntry) {
  TrayLabels labels;
  labels.replace({{"show", "Open"}, {"quit", "Leave"}});
  // This map has neither "show" nor "quit", so both must fall back to the built-in text; a merge
  // would still give "Open" and "Leave".
  labels.replace({{"tooltip", "Vyk"}});
  EXPECT_EQ(labels.label("show", "Show Vyk"), "Show Vyk");
  EXPECT_EQ(labels.label("quit", "Exit"), "Exit");
  EXPECT_EQ(labels.label("tooltip", "Veltrix Download Manager"), "Vyk");
}

}  // namespace
}  // namespace vyk::app::tray
