// One request line in, one reply out: every kind of request against a real Manager, with the
// waiting list, the windows and the events it touches.
#include <filesystem>

#include "tests/app/browser/browser_fixture.h"

namespace vyk::app::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json error(const std::string& text) {
  return {{"error", text}, {"ok", false}};
}
const json kOk = {{"ok", true}};

TEST_F(BrowserTest, AnswersQuestionsAboutTheApplication) {
  EXPECT_EQ(request({{"type", "ping"}, {"extra", 1}}),
            json({{"ok", true}, {"running", true}, {"version", "0.8.1"}}));
  EXPECT_EQ(request({{"type", "settings"}}), json({{"browser_panel", true},
                                                   {"categories", {"General", "Music"}},
                                                   {"download_dir", downloads().string()},
                                                   {"ok", true},
                                                   {"running", true}}));
  EXPECT_EQ(request({{"type", "show"}}), kOk);
  EXPECT_EQ(app->shows(), 1);
  EXPECT_EQ(handle_request(ctx, R"({"type":"Ping"})").at("error"),
            "bad request: unknown variant `Ping`, expected one of `ping`, `show`, `settings`, "
            "`add`, `batch`, `add_here`, `install_theme` at line 1 column 14");
}

TEST_F(BrowserTest, ASingleLinkWaitsCleanedForTheMainWindow) {
  EXPECT_EQ(request({{"type", "add"},
                     {"url", "  https://a.example/f.zip \t"},
                     {"file_name", "   "},
                     {"referrer", ""},
                     {"headers", json::array({json::array({"Cookie", "c=1"}),
                                              json::array({"Range", "bytes=0-"}),
                                              json::array({"HOST", "x"})})}}),
            kOk);
  EXPECT_EQ(request({{"type", "add"}, {"url", "http://b.example/"}, {"description", "d"}}), kOk);
  EXPECT_EQ(app->shows(), 2);
  EXPECT_EQ(app->payloads("vyk://browser-add"), std::vector<json>(2, nullptr));
  EXPECT_TRUE(logs.contains("vyk_lib::browser",
                            "browser integration: link from the browser: https://a.example/f.zip"));

  auto taken = take_browser_adds(*ctx.pending);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken.value().parse(),
            json::parse(R"([{"file_name":null,"headers":[["Cookie","c=1"]],"referrer":null,)"
                        R"("url":"https://a.example/f.zip"},{"description":"d","file_name":null,)"
                        R"("headers":[],"referrer":null,"url":"http://b.example/"}])"));
  EXPECT_EQ(take_browser_adds(*ctx.pending).value().parse(), json::array());
}

TEST_F(BrowserTest, OnlyHttpLinksWaitAndOnlyAHundredOfThem) {
  for (const char* url : {"HTTPS://a.example/", "ftp://a.example/", "", "javascript:x"}) {
    EXPECT_EQ(request({{"type", "add"}, {"url", url}}),
              error("only http and https links can be downloaded"))
        << url;
  }
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(request({{"type", "add"}, {"url", "http://a/" + std::to_string(i)}}), kOk);
  }
  EXPECT_EQ(request({{"type", "add"}, {"url", "http://a/101"}}),
            error("too many links are waiting in Vyk"));
  EXPECT_EQ(app->shows(), 100);
  EXPECT_EQ(take_browser_adds(*ctx.pending).value().parse().size(), 100u);
  EXPECT_EQ(request({{"type", "add"}, {"url", "http://a/101"}}), kOk);
}

TEST_F(BrowserTest, AFolderFromTheFileManagerWaitsAsAnItemWithoutALink) {
  test::TempDir folder;
  const std::string file = folder.write("f.txt", "x").string();
  EXPECT_EQ(request({{"type", "add_here"}, {"dir", folder.path().string()}}), kOk);
  // Not a folder: still answered ok, but nothing waits and nothing is shown.
  EXPECT_EQ(request({{"type", "add_here"}, {"dir", file}}), kOk);
  EXPECT_TRUE(logs.contains("vyk_lib::browser", "download here: not a folder: " + file));
  EXPECT_EQ(app->shows(), 1);
  EXPECT_EQ(app->payloads("vyk://browser-add").size(), 1u);
  EXPECT_EQ(take_browser_adds(*ctx.pending).value().parse(),
            json::array({{{"file_name", nullptr},
                          {"headers", json::array()},
                          {"referrer", nullptr},
                          {"save_dir", folder.path().string()},
                          {"url", ""}}}));
}

TEST_F(BrowserTest, FoldersWaitBeyondTheLinksLimitButNotWithoutEnd) {
  test::TempDir folder;
  for (int i = 0; i < 100; ++i) ctx.pending->add_link({.url = "http://a/"});
  download_here(*app, *ctx.pending, folder.path().string());
  EXPECT_EQ(ctx.pending->size(), 101u);
  EXPECT_EQ(request({{"type", "add"}, {"url", "http://a/x"}}),
            error("too many links are waiting in Vyk"));
  while (ctx.pending->size() < Pending::kMaxItems) ctx.pending->add_folder("/");
  download_here(*app, *ctx.pending, folder.path().string());
  EXPECT_EQ(ctx.pending->size(), Pending::kMaxItems);
  EXPECT_TRUE(logs.contains(
      "vyk_lib::browser",
      "download here: too many items are waiting; not added: " + folder.path().string()));
}

TEST_F(BrowserTest, ThemeFilesAreHandedToTheInstallerInOrder) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(request({{"type", "install_theme"}, {"path", "/t/" + std::to_string(i) + ".vyk"}}),
              kOk);
  }
  std::lock_guard lock(themes_mutex);
  EXPECT_EQ(installed_themes, (std::vector<std::string>{"/t/0.vyk", "/t/1.vyk", "/t/2.vyk"}));
}

}  // namespace
}  // namespace vyk::app::browser
