// The four theme commands as the command table calls them: their JSON answers and error texts.

#include <gtest/gtest.h>

#include "app/themes/theme_commands.h"
#include "tests/support/temp_dir.h"
#include "tests/support/theme_fixtures.h"

namespace vyk::app::themes {
namespace {

namespace fs = std::filesystem;
namespace fix = test::themefix;

// Folds both outcomes into one string, so a single comparison checks the kind of answer as well as
// its text. The "error: " prefix keeps a failure apart from a JSON answer.
std::string text(const CommandResult& r) {
  return r.ok() ? r.value().text : "error: " + r.error();
}

TEST(ThemeCommands, AnswerJsonOrTheUsersMessage) {
  test::TempDir dir;
  // The lambda holds dir by reference, so dir must be declared first and outlive the cache.
  vyk::themes::Themes cache([&]() -> Result<fs::path, std::string> { return dir.path(); });
  const auto neon = fix::write(
      dir.path() / "in" / "neon.vyk",
      fix::package(
          {fix::manifest_of(
               "neon", "Neon",
               {{"window",
                 {{"width", 900}, {"height", 600}, {"min_width", 800}, {"min_height", 500}}}}),
           fix::style_sheet("a{}")}));

  // Compares the whole text, which fixes the key order and the defaults too: fields the manifest
  // leaves out come back as "" or [], not as missing keys.
  EXPECT_EQ(text(theme_install(cache, neon.string())),
            R"({"id":"neon","name":"Neon","name_fa":"","version":"","author":"","description":"",)"
            R"("description_fa":"","swatch":[],)"
            R"("window":{"width":900,"height":600,"min_width":800,"min_height":500},)"
            R"("builtin":false})");
  EXPECT_EQ(text(theme_install(cache, (dir.path() / "x.txt").string())),
            "error: choose a .vyk theme file");

  auto list = theme_list(cache);
  ASSERT_TRUE(list.ok());
  std::vector<std::string> ids;
  // Marks built-in themes with a star, so one list of strings checks order, ids and the built-in
  // flag together.
  for (const auto& info : list.value().parse())
    ids.push_back(info["id"].get<std::string>() + (info["builtin"] ? "*" : ""));
  EXPECT_EQ(ids, (std::vector<std::string>{"carbon*", "classic*", "neon"}));
  EXPECT_FALSE(list.value().parse()[1].contains("css")) << "sheets are fetched on their own";
  // Looks at the raw text, since the loop above finds keys by name and would accept them in any
  // order.
  EXPECT_TRUE(list.value().text.starts_with(R"([{"id":"carbon","name":)")) << list.value().text;

  EXPECT_EQ(text(theme_css(cache, "neon")), R"("a{}")");
  // An unknown id answers with an empty sheet, not an error, so the last line of this test can use
  // the same answer to show that removing neon also dropped its sheet.
  EXPECT_EQ(text(theme_css(cache, "nothing")), R"("")");
  EXPECT_EQ(text(theme_remove(cache, "classic")), "error: built-in themes cannot be removed");
  EXPECT_EQ(text(theme_remove(cache, "neon")), "null");
  EXPECT_EQ(text(theme_css(cache, "neon")), R"("")");
}

}  // namespace
}  // namespace vyk::app::themes
