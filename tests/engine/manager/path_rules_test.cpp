// Folders and file names from outside: every operation that takes one refuses a relative folder
// and a control character (a NUL above all) before it builds a path from it, answering at once.

#include <fmt/format.h>

#include <random>

#include <nlohmann/json.hpp>

#include "engine/manager/path_rules.h"
#include "engine/transfer/file_names.h"
#include "tests/engine/manager/manager_fixture.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;

class PathRulesTest : public ManagerTest {
 protected:
  void SetUp() override {
    write_settings(R"("resume_on_start": false, "organize_by_category": false)");
    start();
  }
  // A folder beside the download folder that exists, so that a NUL after it would be taken for
  // it by every system call.
  std::string existing() const { return downloads().string(); }
  static std::string cannot_use(const std::string& dir) { return "cannot use the folder " + dir; }
};

// The folders refused everywhere: each with what follows the existing download folder, or whole.
struct BadFolder {
  std::string text;
  const char* why;
};
std::vector<BadFolder> bad_folders(const std::string& existing) {
  return {
      {existing + std::string("\0x", 2), "a NUL"},
      {existing + "/new\tfolder", "a tab"},
      {existing + "/\x1b[31mred", "an escape"},
      {existing + "/next\xC2\x85line", "a control character past ASCII (U+0085)"},
      {"relative/folder", "relative: it would land under the program's working folder"},
      {"", "empty"},
  };
}

TEST_F(PathRulesTest, AddRefusesTheFolderOrNameAndCreatesNothing) {
  for (const auto& bad : bad_folders(existing())) {
    if (bad.text.empty()) continue;  // an empty save_dir means the category's folder
    auto added = manager->add({.url = "http://127.0.0.1:9/f.bin", .save_dir = bad.text});
    ASSERT_FALSE(added.ok()) << bad.why;
    EXPECT_EQ(added.error().to_string(), cannot_use(bad.text)) << bad.why;
  }
  for (const std::string& name :
       {std::string("a\0b.bin", 7), std::string("tab\t.bin"), std::string("\xC2\x9b.bin")}) {
    auto added = manager->add({.url = "http://127.0.0.1:9/f.bin", .file_name = name});
    ASSERT_FALSE(added.ok()) << name;
    EXPECT_EQ(added.error().to_string(), "invalid file name");
  }
  EXPECT_TRUE(manager->list().empty());
  EXPECT_TRUE(fs::is_empty(downloads()));
  // The Manager still answers (its lock is free) and still adds good downloads.
  EXPECT_TRUE(manager->add({.url = "http://127.0.0.1:9/f.bin"}).ok());
}

// A header that cannot be sent is refused where it is given, with what is wrong with it; a tab
// and letters past ASCII can be sent.
TEST_F(PathRulesTest, AddRefusesAHeaderThatCannotBeSent) {
  const std::string bad_name =
      "a request header's name may hold only letters, digits and !#$%&'*+-.^_`|~";
  const auto bad_value = [](const std::string& name) {
    return "the request header " + name + " must not hold line breaks or other control characters";
  };
  const std::pair<std::vector<HeaderPair>, std::string> refused[] = {
      {{{"X-A", "1\r\nX-Injected: 2"}}, bad_value("X-A")},
      {{{"Cookie", "a=1"}, {"X-B", std::string("nul\0here", 8)}}, bad_value("X-B")},
      {{{"X-C", "del\x7f"}}, bad_value("X-C")},
      {{{"X A", "1"}}, bad_name},
      {{{"X-A\r\nX-Injected", "1"}}, bad_name},
      {{{"", "1"}}, bad_name},
  };
  for (const auto& [headers, text] : refused) {
    auto added = manager->add({.url = "http://127.0.0.1:9/f.bin", .headers = headers});
    ASSERT_FALSE(added.ok()) << text;
    EXPECT_EQ(added.error().to_string(), text);
  }
  EXPECT_TRUE(manager->list().empty());
  auto fine = manager->add({.url = "http://127.0.0.1:9/f.bin",
                            .headers = {{"X-Tab", "a\tb"}, {"X-Name", "caf\u00e9"}, {"X-E", ""}}});
  EXPECT_TRUE(fine.ok()) << fine.error().to_string();
}

TEST_F(PathRulesTest, MoveRenameRefusesTheFolderOrNameAndMovesNothing) {
  const auto id = manager->add({.url = "http://127.0.0.1:9/f.bin"}).value().record.id;
  write_file(downloads() / "f.bin.vykpart", "partial");
  for (const auto& bad : bad_folders(existing())) {
    if (bad.text.empty()) continue;  // an empty folder keeps the download's own
    auto moved = manager->move_rename(id, bad.text, "g.bin");
    ASSERT_FALSE(moved.ok()) << bad.why;
    EXPECT_EQ(moved.error().to_string(), cannot_use(bad.text)) << bad.why;
  }
  auto renamed = manager->move_rename(id, "", std::string("g\0.bin", 6));
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().to_string(), "invalid file name");
  EXPECT_EQ(get(id).record.file_name, "f.bin");
  EXPECT_EQ(get(id).record.save_dir, downloads().string());
  EXPECT_EQ(read_file(downloads() / "f.bin.vykpart"), "partial");
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(PathRulesTest, SettingsRefuseANewBadFolder) {
  const Settings before = manager->settings();
  for (const auto& bad : bad_folders(existing())) {
    Settings s = before;
    s.download_dir = bad.text;
    auto r = manager->update_settings(s);
    ASSERT_FALSE(r.ok()) << bad.why;
    EXPECT_EQ(r.error().to_string(), cannot_use(bad.text)) << bad.why;
  }
  // A category's folder may be relative (it goes under the download folder), never hold a
  // control character, absolute or not.
  for (const std::string& sub : {std::string("Mu\nsic"), existing() + std::string("/M\0", 3)}) {
    Settings s = before;
    s.categories.at(0).sub_dir = sub;
    auto r = manager->update_settings(s);
    ASSERT_FALSE(r.ok()) << sub;
    EXPECT_EQ(r.error().to_string(), cannot_use(sub));
  }
  EXPECT_EQ(serialize_settings(manager->settings(), false), serialize_settings(before, false));

  Settings good = before;
  good.categories.at(0).sub_dir = "Songs/New";
  good.download_dir = (downloads() / "elsewhere").string();
  EXPECT_TRUE(manager->update_settings(good).ok());
}

// A category's folder is where downloads go that nobody chose a folder for (a browser's batch):
// one that would leave the download folder is refused with a text that says so.
TEST_F(PathRulesTest, SettingsRefuseACategoryFolderOutsideTheDownloadFolder) {
  const Settings before = manager->settings();
  for (const std::string& sub :
       {std::string("../../../../tmp/esc"), std::string(".."), std::string("Media/../../esc"),
        std::string("..\\esc"), std::string("/tmp/esc"), existing() + "/Songs",
        std::string("\\esc"), std::string("C:\\Films"), std::string("c:/Films")}) {
    Settings s = before;
    s.categories.at(1).sub_dir = sub;
    auto r = manager->update_settings(s);
    ASSERT_FALSE(r.ok()) << sub;
    EXPECT_EQ(r.error().to_string(),
              "a category's folder must be a sub-folder of the download folder: " + sub);
  }
  EXPECT_EQ(serialize_settings(manager->settings(), false), serialize_settings(before, false));
  for (const char* sub : {"Songs/New", "a..b/..c", "C:Films", ""}) {
    Settings s = before;
    s.categories.at(1).sub_dir = sub;
    EXPECT_TRUE(manager->update_settings(s).ok()) << sub;
  }
}

// A settings file written by hand may hold such a category; it still cannot send a download
// outside the download folder, nor block other changes of the settings.
TEST_F(ManagerTest, AStoredCategoryFolderOutsideTheDownloadFolderIsNotUsed) {
  const auto outside = downloads().parent_path() / "outside";
  write_settings(fmt::format(
      R"("resume_on_start": false, "categories": [
           {{"name": "Esc", "icon": "folder", "sub_dir": "../../../../tmp/esc"}},
           {{"name": "Abs", "icon": "folder", "sub_dir": "{}"}},
           {{"name": "Ok", "icon": "folder", "sub_dir": "Fine"}}])",
      outside.string()));
  start();
  for (const char* category : {"Esc", "Abs"}) {
    auto added = manager->add({.url = "http://127.0.0.1:9/f.bin", .category = category});
    ASSERT_TRUE(added.ok()) << category;
    EXPECT_EQ(added.value().record.save_dir, downloads().string()) << category;
  }
  auto ok = manager->add({.url = "http://127.0.0.1:9/f.bin", .category = "Ok"});
  EXPECT_EQ(ok.value().record.save_dir, (downloads() / "Fine").string());
  Settings s = manager->settings();
  s.speed_limit_kib = 5;
  EXPECT_TRUE(manager->update_settings(s).ok());
  EXPECT_FALSE(fs::exists(outside));
}

// A folder a settings file already held is not refused again on every later change (the tray's
// limiter item saves all settings); the download that would go there is.
TEST_F(ManagerTest, AStoredRelativeFolderBlocksOnlyTheDownloadsThatWouldUseIt) {
  write_file(data() / "settings.json", R"({"download_dir": "rel/dir", "categories": []})");
  auto started = Manager::start(data(), events.callback());
  ASSERT_TRUE(started.ok());
  manager = started.value();
  Settings s = manager->settings();
  s.speed_limit_kib = 5;
  EXPECT_TRUE(manager->update_settings(s).ok());
  auto added = manager->add({.url = "http://127.0.0.1:9/f.bin"});
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error().to_string(), "cannot use the folder rel/dir");
  EXPECT_TRUE(
      manager->add({.url = "http://127.0.0.1:9/f.bin", .save_dir = downloads().string()}).ok());
}

}  // namespace
}  // namespace vyk

namespace vyk {
namespace {

// Names read from a state file are held to the rule of plain names. Whatever the text, a name the
// rule lets pass stays in the folder it is joined to, and the sanitiser's result always passes
// (or is empty, which every caller replaces).
TEST(PlainFileNames, APlainNameStaysInItsFolder) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"report.pdf", true},
      {".bashrc", true},
      {"...x", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../../ESCAPED.bin", false},
      {"a/b", false},
      {"a\\b", false},
      {"/abs", false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_plain_file_name(c.name), c.plain) << nlohmann::json(c.name).dump();
  }

  const std::string pieces[] = {"a",  ".", "..", "/", "\\", std::string(1, '\0'),
                                "\n", " ", "é",  ":", "*"};
  std::mt19937 rng(50);
  const fs::path dir = "/downloads/sub";
  for (int i = 0; i < 100'000; ++i) {
    std::string name;
    for (int n = static_cast<int>(rng() % 7); n > 0; --n) name += pieces[rng() % std::size(pieces)];
    const std::string clean = sanitize_file_name(name);
    EXPECT_TRUE(clean.empty() || is_plain_file_name(clean)) << nlohmann::json(name).dump();
    if (!is_plain_file_name(name)) continue;
    const fs::path joined = dir / name;
    ASSERT_EQ(joined.lexically_normal().parent_path(), dir) << nlohmann::json(name).dump();
    ASSERT_EQ(joined.filename().string(), name);
    // What the system sees ends where the text ends.
    ASSERT_EQ(std::char_traits<char>::length(joined.c_str()), joined.native().size());
  }
}

}  // namespace
}  // namespace vyk
