// Batches of links: added at once through the Manager with the batch's folder and category,
// refused whole when too large or when their folder cannot be used.
#include <unistd.h>

#include <filesystem>

#include "tests/app/browser/browser_fixture.h"
#include "tests/support/temp_dir.h"

namespace vyk::app::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json items(std::vector<json> list) {
  return json(std::move(list));
}

TEST_F(BrowserTest, ABatchIsAddedAndStartedWithTheBatchsFolderCategoryAndReferrer) {
  const fs::path folder = downloads() / "batch here";
  const json reply = request(
      {{"type", "batch"},
       {"save_dir", "  " + folder.string() + " \n"},
       {"category", "Music"},
       {"referrer", "http://site/page"},
       {"items", items({{{"url", " http://a.example/one.bin "}, {"save_dir", "/elsewhere"}},
                        {{"url", "ftp://a.example/two.bin"}},
                        {{"url", "http://a.example/three.bin"},
                         {"referrer", "http://own/"},
                         {"description", "  "},
                         {"file_name", "named.bin"},
                         {"headers", json::array({json::array({"Cookie", "k=v"}),
                                                  json::array({"Authorization", "x"})})}}})}});
  ASSERT_EQ(reply.at("added"), 2);
  ASSERT_EQ(reply.at("errors").size(), 1u);
  EXPECT_TRUE(reply.at("errors")[0].get<std::string>().starts_with("invalid URL: ")) << reply;
  EXPECT_EQ(reply.at("ok"), true);
  const auto list = manager->list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(app->payloads("vyk://browser-batch"),
            (std::vector<json>{
                {{"added", 2}, {"failed", 1}, {"ids", {list[0].record.id, list[1].record.id}}}}));
  EXPECT_TRUE(logs.contains("vyk_lib::browser",
                            "browser integration: 2 links added from the browser, 1 failed"));

  const auto& one = list[0].record;
  const auto& three = list[1].record;
  EXPECT_EQ(one.url, "http://a.example/one.bin");
  EXPECT_EQ(one.save_dir, folder.string());
  EXPECT_EQ(one.category, "Music");
  EXPECT_EQ(one.referrer, "http://site/page");
  EXPECT_EQ(three.referrer, "http://own/");
  EXPECT_EQ(three.file_name, "named.bin");
  EXPECT_FALSE(three.description.has_value());
  EXPECT_EQ(three.headers, (std::vector<HeaderPair>{{"Cookie", "k=v"}}));
  EXPECT_TRUE(fs::is_directory(folder));
  // Started: the stand-in job has run each to its end.
  EXPECT_TRUE(eventually([&] {
    for (const auto& s : manager->list()) {
      if (s.record.status != DownloadStatus::Completed) return false;
    }
    return true;
  }));
}

TEST_F(BrowserTest, ABatchCategoryCountsOnlyWhenItNamesOneExactly) {
  const json reply = request({{"type", "batch"},
                              {"category", "music"},
                              {"items", items({{{"url", "http://a.example/x.zip"}}})}});
  EXPECT_EQ(reply, json({{"added", 1}, {"errors", json::array()}, {"ok", true}}));
  EXPECT_EQ(manager->list().at(0).record.category, "General");
}

TEST_F(BrowserTest, ABatchWhoseLinksAllFailIsNotOkAndAnEmptyOneIs) {
  EXPECT_EQ(
      request({{"type", "batch"}, {"items", items({{{"url", "ftp://x/"}}, {{"url", "nope"}}})}})
          .at("ok"),
      false);
  EXPECT_EQ(request({{"type", "batch"}, {"items", json::array()}}),
            json({{"added", 0}, {"errors", json::array()}, {"ok", true}}));
  EXPECT_EQ(app->payloads("vyk://browser-batch").back(),
            json({{"added", 0}, {"failed", 0}, {"ids", json::array()}}));
}

TEST_F(BrowserTest, ABatchIsRefusedWholeForTooManyLinksOrAnUnusableFolder) {
  const fs::path folder = downloads() / "never made";
  json too_many = json::array();
  for (int i = 0; i < 1001; ++i) too_many.push_back({{"url", "http://a/" + std::to_string(i)}});
  EXPECT_EQ(request({{"type", "batch"}, {"save_dir", folder.string()}, {"items", too_many}}),
            json({{"error", "send at most 1000 links at once"}, {"ok", false}}));
  EXPECT_FALSE(fs::exists(folder));

  const std::string file = (downloads() / "a file").string();
  test::write_file(file, "x");
  std::vector<std::string> cases = {
      file,                                  // exists and is no folder
      "relative/folder",                     // would land wherever the application runs
      (downloads() / ".." / "up").string(),  // walks out of the place it names
  };
  // Below a download folder others can write, another user's link to a folder of theirs: the
  // batch's folder would be made, and its files saved, outside the download folder.
  test::TempDir elsewhere;
  const fs::path planted = downloads() / "Planted";
  fs::permissions(downloads(), fs::perms::all | fs::perms::sticky_bit);
  fs::create_directory_symlink(elsewhere.path(), planted);
  if (::lchown(planted.c_str(), 65534, 65534) == 0) {
    cases.push_back((planted / "deeper").string());
  }
  for (const auto& dir : cases) {
    EXPECT_EQ(request({{"type", "batch"},
                       {"save_dir", " " + dir},
                       {"items", items({{{"url", "http://a/"}}})}}),
              json({{"error", "cannot use the folder " + dir}, {"ok", false}}))
        << dir;
  }
  EXPECT_TRUE(manager->list().empty());
  EXPECT_TRUE(app->payloads("vyk://browser-batch").empty());
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// A folder holding a control character (a NUL would make every system call see the folder
// before it) or a relative one is refused before anything is created or added, by the batch and by
// the file manager's "add here" alike; the handler goes on answering. "Add here" comes from a user
// who waits for an Add dialog: the main window comes forward with the reason, which the reply and
// the log give too.
TEST_F(BrowserTest, AFolderWithAControlCharacterOrARelativeOneIsRefusedAtOnce) {
  const std::string holds = ": its name holds a line break, a tab or another control character";
  const std::string d = downloads().string();
  struct Case {
    std::string dir;
    std::string refusal;  // of "add here"
  };
  const Case cases[] = {
      {d + std::string("/Dl\0x", 5), "cannot use the folder \"" + d + "/Dl\\u0000x\"" + holds},
      {d + "/new\tfolder", "cannot use the folder \"" + d + "/new\\tfolder\"" + holds},
      {d + "/line\nbreak", "cannot use the folder \"" + d + "/line\\nbreak\"" + holds},
      {d + "/\xC2\x9b", "cannot use the folder \"" + d + "/\xC2\x9b\"" + holds},
      {"relative/folder", "cannot use the folder \"relative/folder\": it is not an absolute path"},
  };
  std::vector<json> notices;
  for (const auto& c : cases) {
    EXPECT_EQ(request({{"type", "batch"},
                       {"save_dir", c.dir},
                       {"items", items({{{"url", "http://127.0.0.1:9/f.bin"}}})}}),
              json({{"error", "cannot use the folder " + c.dir}, {"ok", false}}))
        << c.dir;
    EXPECT_EQ(app->shows(), static_cast<int>(notices.size())) << c.dir;
    EXPECT_EQ(request({{"type", "add_here"}, {"dir", c.dir}}),
              json({{"error", c.refusal}, {"ok", false}}))
        << c.dir;
    notices.push_back(c.refusal);
    EXPECT_EQ(app->shows(), static_cast<int>(notices.size())) << c.dir;
    EXPECT_TRUE(logs.contains("vyk_lib::browser", "download here: " + c.refusal)) << c.dir;
  }
  EXPECT_EQ(app->payloads("vyk://browser-refused"), notices);
  EXPECT_FALSE(
      logs.contains("vyk_lib::browser", "download here: not a folder: " + d + "/new\tfolder"));
  EXPECT_TRUE(fs::is_empty(downloads()));
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_TRUE(manager->list().empty());
  EXPECT_EQ(ctx.pending->size(), 0u);
  EXPECT_TRUE(app->payloads("vyk://browser-batch").empty());
  EXPECT_TRUE(app->payloads("vyk://browser-add").empty());
  EXPECT_EQ(request({{"type", "ping"}}).at("ok"), true);
}

TEST_F(BrowserTest, ABatchOfAThousandLinksIsCarriedOut) {
  json many = json::array();
  for (int i = 0; i < 1000; ++i)
    many.push_back({{"url", "http://a.example/f" + std::to_string(i)}});
  const json reply = request({{"type", "batch"}, {"items", many}});
  EXPECT_EQ(reply.at("added"), 1000);
  EXPECT_EQ(manager->list().size(), 1000u);
}

}  // namespace
}  // namespace vyk::app::browser
