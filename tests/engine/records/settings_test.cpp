// Settings and categories: every default, the written key order, and the reading rules on both
// reading paths (settings.json text and a command's parsed argument).
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/core/json_read.h"
#include "engine/core/json_write.h"
#include "engine/records/settings.h"
#include "platform/known_folders.h"

namespace {

using vyk::Category;
using vyk::Settings;
using vyk::ThemeMode;

// Every key in declaration order with its default as compact JSON (download_dir and categories
// are checked on their own).
const std::vector<std::pair<std::string, std::string>> kDefaults = {
    {"download_dir", ""},
    {"max_connections", "16"},
    {"max_concurrent", "1"},
    {"speed_limit_kib", "0"},
    {"speed_limiter_kib", "1024"},
    {"min_segment_kib", "512"},
    {"max_retries", "30"},
    {"read_timeout_secs", "30"},
    {"user_agent", R"("VeltrixDownloadManager/0.8.1")"},
    {"theme", R"("dark")"},
    {"skin", R"("default")"},
    {"ui_theme", R"("carbon")"},
    {"widget_on_start", "true"},
    {"widget_graph", "true"},
    {"widget_autoclose", "true"},
    {"widget_on_top", "false"},
    {"phone_theme_migrated", "true"},
    {"browser_panel", "true"},
    {"categories", ""},
    {"resume_on_start", "true"},
    {"language", R"("en")"},
    {"font", R"("auto")"},
    {"show_disk_widget", "false"},
    {"close_to_tray", "true"},
    {"organize_by_category", "true"},
    {"notifications", "true"},
    {"animations", "true"},
    {"anim_speed", R"("normal")"},
    {"anim_style", R"("scale")"},
    {"browser_icon", "true"},
    {"browser_home", R"("https://duckduckgo.com/")"},
    {"app_icon", "1"},
    {"last_seen_version", R"("")"},
    {"onboarded", "false"},
    {"shell_menu", "true"},
};

// For texts that must read. On failure it records the error and returns a default Settings, so the
// calling test goes on to its other checks.
Settings read(const std::string& text) {
  auto s = vyk::read_settings(text);
  EXPECT_TRUE(s.ok()) << s.error().to_string();
  return s.ok() ? s.value() : Settings{};
}

TEST(SettingsJson, EveryDefaultInDeclarationOrder) {
  ASSERT_EQ(kDefaults.size(), 35u);
  const Settings d = Settings::defaults();
  // The download folder depends on the machine, so it is compared with what the platform reports
  // and not with a fixed text.
  EXPECT_EQ(d.download_dir, vyk::platform::default_download_dir());
  EXPECT_EQ(d.categories, vyk::builtin_categories());
  EXPECT_EQ(d.theme, ThemeMode::Dark);

  const std::string text = vyk::serialize_settings(d, /*pretty=*/false);
  auto parsed = vyk::json::parse(text);
  ASSERT_TRUE(parsed.ok());
  const auto& members = parsed.value().members();
  // Must stop the test on a mismatch, because the loop indexes members by the position in
  // kDefaults.
  ASSERT_EQ(members.size(), 35u);
  for (std::size_t i = 0; i < kDefaults.size(); ++i) {
    const auto& [key, value] = kDefaults[i];
    SCOPED_TRACE(key);
    // Comparing by position pins the order of the keys as well as their presence.
    EXPECT_EQ(members[i].key, key);
    if (!value.empty()) {
      EXPECT_EQ(vyk::json::to_json(members[i].value), value);
    }
  }
}

TEST(SettingsJson, EmptyObjectAndMissingKeysTakeDefaults) {
  EXPECT_EQ(read("{}"), Settings::defaults());
  // The same rule on the other path, where the argument is already parsed.
  EXPECT_EQ(vyk::read_settings_arg(nlohmann::json::object()).value(), Settings::defaults());

  const Settings partial = read(R"({"max_connections": 4, "language": "fa"})");
  // Starts from a default-constructed Settings and not from defaults(), so the comparison also
  // requires that both carry the same values in the fields left alone, the download folder and
  // categories included.
  Settings want;
  want.max_connections = 4;
  want.language = "fa";
  EXPECT_EQ(partial, want);
}

// The built-in categories stand in only for an absent key. A user who deleted them all has an
// empty list, which has to be respected.
TEST(SettingsJson, MissingCategoriesKeyVersusEmptyList) {
  EXPECT_EQ(read(R"({"language": "en"})").categories, vyk::builtin_categories());

  const Settings emptied = read(R"({"categories": []})");
  EXPECT_TRUE(emptied.categories.empty());
  // An emptied list stays empty across a save and a load.
  const std::string written = vyk::serialize_settings(emptied, /*pretty=*/true);
  // The empty list must be written out: if the key were dropped, the next load would take it as
  // absent and bring the seven built-ins back.
  EXPECT_NE(written.find("\"categories\": [],"), std::string::npos);
  EXPECT_TRUE(read(written).categories.empty());
}

TEST(SettingsJson, RoundTripsThroughBothForms) {
  Settings s;
  s.download_dir = "/data/dl";
  s.max_connections = 64;
  // The largest u64, which would not survive being read as a double or a signed integer.
  s.speed_limit_kib = 18446744073709551615u;
  s.theme = ThemeMode::System;
  // Two categories share a name, and one extension has a dot and capitals. Both must come back as
  // they are, so neither merging nor tidying may happen on the way.
  s.categories = {
      Category{"Books", "document", {".PDF", "epub"}, {"*.example.org"}, "/abs/books", true},
      Category{"Books", "folder", {}, {}, "", false}};
  s.last_seen_version = "0.8.1";
  s.onboarded = true;
  for (bool pretty : {true, false}) {
    EXPECT_EQ(read(vyk::serialize_settings(s, pretty)), s);
  }
}

TEST(SettingsJson, WrittenKeyOrder) {
  const std::string text = vyk::serialize_settings(Settings::defaults(), /*pretty=*/true);
  // rfind with position 0 tries only the start of the text, so this is a test for a prefix.
  EXPECT_EQ(text.rfind("{\n  \"download_dir\": ", 0), 0u);
  // The tail is 23 characters long, counting the two line breaks, and ends at the brace: no
  // newline follows the object.
  EXPECT_EQ(text.substr(text.size() - 23), "\n  \"shell_menu\": true\n}");
  // The line break and exactly two spaces limit the match to top-level keys, and the opening quote
  // keeps "theme" from matching inside "ui_theme".
  auto pos = [&](const char* key) { return text.find(std::string("\n  \"") + key + "\": "); };
  EXPECT_LT(pos("user_agent"), pos("theme"));
  EXPECT_LT(pos("theme"), pos("skin"));
  EXPECT_LT(pos("browser_panel"), pos("categories"));
  EXPECT_LT(pos("categories"), pos("resume_on_start"));
  // Categories are pretty-printed with the rest of the file.
  EXPECT_NE(text.find("  \"categories\": [\n    {\n      \"name\": \"Musics\",\n"),
            std::string::npos);
}

TEST(SettingsJson, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
  };
  // Integers out of range are an invalid value, while any number written with a fraction or
  // exponent is an invalid type, even 16.0 or 1e3. 4294967296 is one above the largest u32. Keys
  // are matched by exact case, so "Language" counts as unknown and its 5 is never checked against
  // a type. Unknown keys may repeat, known ones may not; the duplicate is reported at column 10,
  // the closing quote of the second key, before its value is read.
  const std::vector<Case> cases = {
      {"max_connections -1", R"({"max_connections": -1})",
       "max_connections: invalid value: integer `-1`, expected u32"},
      {"max_connections above u32", R"({"max_connections": 4294967296})",
       "max_connections: invalid value: integer `4294967296`, expected u32"},
      {"max_connections 16.0", R"({"max_connections": 16.0})",
       "max_connections: invalid type: floating point `16.0`, expected u32"},
      {"speed_limit_kib 1e3", R"({"speed_limit_kib": 1e3})",
       "speed_limit_kib: invalid type: floating point `1000.0`, expected u64"},
      {"largest speed limit", R"({"speed_limit_kib": 18446744073709551615})", ""},
      {"theme Dark", R"({"theme": "Dark"})",
       "theme: unknown variant `Dark`, expected one of `dark`, `light`, `system`"},
      {"theme system", R"({"theme": "system"})", ""},
      {"language twice", "{\"language\": \"en\",\n\"language\": \"fa\"}",
       "duplicate field `language` at line 2 column 10"},
      {"unknown key", R"({"extra": {"a": [1, 2]}})", ""},
      {"unknown key twice", R"({"extra": 1, "extra": 2})", ""},
      {"key in another case", R"({"Language": 5})", ""},
      {"not an object", R"("settings")",
       "invalid type: string \"settings\", expected struct Settings"},
      {"a number", "5", "invalid type: integer `5`, expected struct Settings"},
      {"bad category", R"({"categories": [{"name": "A", "icon": "x"}]})",
       "categories[0]: missing field `sub_dir`"},
      {"positional, first fields", R"(["/dl", 2, 3])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = vyk::read_settings(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s.error().to_string();
    } else {
      ASSERT_FALSE(s.ok());
      // Only a part of the message is searched for, since errors from text may also carry a line
      // and column.
      EXPECT_NE(s.error().to_string().find(c.error), std::string::npos) << s.error().to_string();
    }
  }
}

// No setting is nullable: a key may be left out to get its default, but null is an error. Going
// through kDefaults means that a row added there is covered here too.
TEST(SettingsJson, NullIsRefusedForEveryKey) {
  for (const auto& [key, value] : kDefaults) {
    SCOPED_TRACE(key);
    auto s = vyk::read_settings("{\"" + key + "\": null}");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().path(), key);
    // The rest of the message names the expected type, which differs from key to key, so only the
    // beginning is compared.
    EXPECT_EQ(s.error().message().rfind("invalid type: null, expected ", 0), 0u)
        << s.error().message();
  }
}

TEST(SettingsJson, UnknownKeysAreDroppedOnTheNextWrite) {
  // The known key after the unknown one shows that skipping a nested value leaves the reader at
  // the right place.
  const Settings s = read(R"({"extra": {"a": [1, 2]}, "skin": "pill"})");
  EXPECT_EQ(s.skin, "pill");
  const std::string written = vyk::serialize_settings(s, /*pretty=*/true);
  EXPECT_EQ(written.find("extra"), std::string::npos);
}

TEST(SettingsJson, PositionalForm) {
  // Three elements fill the first three fields in declaration order; the fields after them keep
  // their defaults. Reordering the fields would therefore change what such an array means.
  const Settings s = read(R"(["/dl", 2, 3])");
  EXPECT_EQ(s.download_dir, "/dl");
  EXPECT_EQ(s.max_connections, 2u);
  EXPECT_EQ(s.max_concurrent, 3u);
  EXPECT_EQ(s.speed_limiter_kib, 1024u);
  EXPECT_EQ(s.categories, vyk::builtin_categories());

  std::string all = "[";
  // Builds 36 elements, one more than there are fields. Many of the zeros would also have the
  // wrong type, as user_agent is a string, yet the error below is about the length, so that check
  // comes before the elements are read.
  for (std::size_t i = 0; i < 36; ++i) all += i == 0 ? "\"/dl\"" : ", 0";
  all += "]";
  auto too_long = vyk::read_settings(all);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message(),
            "invalid length 36, expected struct Settings with 35 elements");
}

TEST(SettingsJson, CommandArgumentFollowsTheSameRules) {
  // An inner pair that begins with a string makes this an object with one key. 16.0 is stored as a
  // floating point number, so it is refused here just as it is in text.
  auto fraction = vyk::read_settings_arg(nlohmann::json{{"max_connections", 16.0}});
  ASSERT_FALSE(fraction.ok());
  EXPECT_EQ(fraction.error().to_string(),
            "max_connections: invalid type: floating point `16.0`, expected u32");
  auto ok = vyk::read_settings_arg(nlohmann::json{{"theme", "light"}, {"app_icon", 3}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().theme, ThemeMode::Light);
  EXPECT_EQ(ok.value().app_icon, 3u);
  // json::array is spelled out so that the braces give a list and not some other value; it is read
  // by position, as in text.
  auto array = vyk::read_settings_arg(nlohmann::json::array({"/x"}));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array.value().download_dir, "/x");
  // Parentheses make a plain string value, where braces could make an array of one element.
  auto string = vyk::read_settings_arg(nlohmann::json("x"));
  ASSERT_FALSE(string.ok());
  // A parsed value has no line or column, so the whole message can be compared.
  EXPECT_EQ(string.error().to_string(), "invalid type: string \"x\", expected struct Settings");
}

TEST(Categories, TheSevenBuiltIns) {
  struct Want {
    const char* name;
    const char* icon;
    std::size_t count;
    const char* first;
    const char* last;
  };
  const std::vector<Want> want = {
      {"Musics", "music", 13, "mp3", "ra"},       {"Compressed", "compressed", 14, "zip", "img"},
      {"Videos", "video", 15, "mp4", "ogv"},      {"Programs", "program", 11, "exe", "run"},
      {"Documents", "document", 15, "pdf", "md"}, {"APKs", "apk", 5, "apk", "ipa"},
      {"Images", "image", 14, "png", "raw"},
  };
  const auto list = vyk::builtin_categories();
  // Stops on a difference in length, because the loop uses one index for both lists.
  ASSERT_EQ(list.size(), want.size());
  // Shared by all the categories, so an extension listed in two of them is caught as well as one
  // listed twice in the same category. That way a file's extension points to one built-in category
  // at most.
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    const Category& c = list[i];
    EXPECT_EQ(c.name, want[i].name);
    EXPECT_EQ(c.icon, want[i].icon);
    EXPECT_EQ(c.sub_dir, c.name);
    EXPECT_TRUE(c.sites.empty());
    EXPECT_TRUE(c.builtin);
    // Must stop the test on a mismatch, since front() and back() below are undefined on an empty
    // list.
    ASSERT_EQ(c.extensions.size(), want[i].count);
    EXPECT_EQ(c.extensions.front(), want[i].first);
    EXPECT_EQ(c.extensions.back(), want[i].last);
    // insert() returns false in second when the extension is already in the set.
    for (const auto& e : c.extensions) EXPECT_TRUE(seen.insert(e).second) << e << " twice";
  }
}

TEST(Categories, BuiltinCategorySplitsAtRunsOfWhiteSpace) {
  // C2 A0 is the no-break space and E3 80 80 the ideographic space in UTF-8, so splitting covers
  // more than ASCII white space. The literal is broken before d and e because a hex escape takes
  // in all the hex digits that follow: "\xA0d" would be one escape.
  const Category c = vyk::builtin_category("N", "i",
                                           "  a\tb \n c\xC2\xA0"
                                           "d\xE3\x80\x80"
                                           "e  ");
  // Runs of white space count as one separator, and those at the two ends add no empty entries.
  EXPECT_EQ(c.extensions, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_TRUE(vyk::builtin_category("N", "i", " \t ").extensions.empty());
  EXPECT_EQ(c.sub_dir, "N");
}

TEST(Categories, ReadingRules) {
  struct Case {
    const char* name;
    std::string category;
    std::string error;  // empty: reads
  };
  // In an object only name, icon and sub_dir are required. In an array the two lists before
  // sub_dir have to be present as well, because position alone tells the fields apart; only the
  // last one, builtin, can be left off. So five or six elements read, while four and seven do not.
  const std::vector<Case> cases = {
      {"only the required keys", R"({"name": "Books", "icon": "document", "sub_dir": "Books"})",
       ""},
      {"missing sub_dir", R"({"name": "Books", "icon": "document"})",
       "categories[0]: missing field `sub_dir`"},
      {"missing name", R"({"icon": "x", "sub_dir": "s"})", "missing field `name`"},
      {"sites null", R"({"name": "B", "icon": "x", "sub_dir": "s", "sites": null})",
       "categories[0].sites: invalid type: null"},
      {"null extension",
       R"({"name": "B", "icon": "x", "sub_dir": "s", "extensions": ["pdf", null]})",
       "categories[0].extensions[1]: invalid type: null, expected a string"},
      {"builtin null", R"({"name": "B", "icon": "x", "sub_dir": "s", "builtin": null})",
       "categories[0].builtin: invalid type: null"},
      {"duplicate key", R"({"name": "B", "name": "C", "icon": "x", "sub_dir": "s"})",
       "categories[0]: duplicate field `name`"},
      {"unknown key", R"({"name": "B", "icon": "x", "sub_dir": "s", "colour": {}})", ""},
      {"positional, five", R"(["B", "x", ["pdf"], [], "s"])", ""},
      {"positional, six", R"(["B", "x", [], [], "s", true])", ""},
      {"positional, four", R"(["B", "x", [], []])",
       "categories[0]: invalid length 4, expected struct Category with 6 elements"},
      {"positional, seven", R"(["B", "x", [], [], "s", true, 1])",
       "invalid length 7, expected struct Category with 6 elements"},
      {"a string", R"("Books")", "invalid type: string \"Books\", expected struct Category"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The category is wrapped in a settings text with a single entry, which is why error paths
    // begin with categories[0].
    auto s = vyk::read_settings("{\"categories\": [" + c.category + "]}");
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << s.error().to_string();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_NE(s.error().to_string().find(c.error), std::string::npos) << s.error().to_string();
    }
  }
}

// Reading does not normalise, merge or judge: case, leading dots, repeated extensions and repeated
// names stay, and a category that is not one of the seven may call itself builtin.
TEST(Categories, ReadValuesAreKeptAsGiven) {
  const Settings s = read(
      R"({"categories": [{"name": "Books", "icon": "document", "sub_dir": "Books"},
                         {"name": "Mine", "icon": "folder", "sub_dir": "M", "builtin": true,
                          "extensions": [".PDF", ".PDF"], "sites": ["*.Example.com"]},
                         {"name": "Books", "icon": "folder", "sub_dir": "B2"}]})");
  ASSERT_EQ(s.categories.size(), 3u);
  // Absent lists read as empty and an absent builtin as false.
  EXPECT_EQ(s.categories[0], (Category{"Books", "document", {}, {}, "Books", false}));
  EXPECT_EQ(s.categories[1].extensions, (std::vector<std::string>{".PDF", ".PDF"}));
  EXPECT_EQ(s.categories[1].sites, (std::vector<std::string>{"*.Example.com"}));
  EXPECT_TRUE(s.categories[1].builtin);
  // The second "Books" stays a separate entry with its own folder, in its original place.
  EXPECT_EQ(s.categories[2].sub_dir, "B2");
  const std::string written = vyk::serialize_settings(s, /*pretty=*/false);
  // All six keys are written, including the three that the input left out.
  EXPECT_NE(written.find(R"({"name":"Books","icon":"document","extensions":[],"sites":[],)"
                         R"("sub_dir":"Books","builtin":false})"),
            std::string::npos);
  EXPECT_NE(written.find(R"("extensions":[".PDF",".PDF"])"), std::string::npos);
}

}  // namespace
