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
                        R"("url":"https://a.example/f.zip","window":"dlg-add-req-1"},)"
                        R"({"description":"d","file_name":null,"headers":[],"referrer":null,)"
                        R"("url":"http://b.example/","window":"dlg-add-req-2"}])"));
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
  EXPECT_EQ(take_browser_adds(*ctx.pending).value().parse().size(), Pending::kMaxOpenDialogs);
  EXPECT_EQ(request({{"type", "add"}, {"url", "http://a/101"}}), kOk);
}

// Each item handed out holds an Add dialog window open; a burst of requests from any program of
// the user once opened fifty of them. Cases: what is open or waiting, the folder asked for, and
// what answers the request.
TEST_F(BrowserTest, AFolderGetsOneAddDialogAndAHandfulAreOpenAtOnce) {
  test::TempDir root;
  std::vector<std::string> folders;
  for (int i = 0; i < 7; ++i) {
    folders.push_back(root.path().string() + "/d" + std::to_string(i));
    fs::create_directory(folders.back());
  }
  const auto here = [&](const std::string& dir) {
    EXPECT_EQ(request({{"type", "add_here"}, {"dir", dir}}), kOk);
  };
  const auto windows_of = [](const json& taken) {
    std::vector<std::string> out;
    for (const auto& item : taken)
      out.push_back(item.at("save_dir").get<std::string>() + " in " +
                    item.at("window").get<std::string>());
    return out;
  };

  // A hundred requests for one folder while it waits: one item, one event.
  for (int i = 0; i < 100; ++i) here(folders[0]);
  EXPECT_EQ(ctx.pending->size(), 1u);
  EXPECT_EQ(app->payloads("vyk://browser-add").size(), 1u);
  EXPECT_EQ(app->shows(), 100);
  EXPECT_EQ(windows_of(take_browser_adds(*ctx.pending).value().parse()),
            std::vector<std::string>{folders[0] + " in dlg-add-req-1"});
  // Its dialog is open: further requests bring that window forward and wait for nothing.
  for (int i = 0; i < 100; ++i) here(folders[0]);
  EXPECT_EQ(ctx.pending->size(), 0u);
  EXPECT_EQ(app->shown_windows(), std::vector<std::string>(100, "dlg-add-req-1"));

  // Six more folders: three get the dialogs still free, the others wait.
  for (int i = 1; i < 7; ++i) here(folders[i]);
  EXPECT_EQ(
      windows_of(take_browser_adds(*ctx.pending).value().parse()),
      (std::vector<std::string>{folders[1] + " in dlg-add-req-2", folders[2] + " in dlg-add-req-3",
                                folders[3] + " in dlg-add-req-4"}));
  EXPECT_EQ(take_browser_adds(*ctx.pending).value().parse(), json::array());
  EXPECT_EQ(ctx.pending->size(), 3u);
  EXPECT_EQ(ctx.pending->open_dialogs(), Pending::kMaxOpenDialogs);

  // A window that is none of theirs closing frees nothing; one of theirs frees its place, and the
  // main window is told that items wait for it.
  const auto events = app->payloads("vyk://browser-add").size();
  dialog_window_closed(*app, *ctx.pending, "dlg-add-1700000000000");
  dialog_window_closed(*app, *ctx.pending, "props-3");
  EXPECT_EQ(take_browser_adds(*ctx.pending).value().parse(), json::array());
  dialog_window_closed(*app, *ctx.pending, "dlg-add-req-2");
  EXPECT_EQ(app->payloads("vyk://browser-add").size(), events + 1);
  EXPECT_EQ(windows_of(take_browser_adds(*ctx.pending).value().parse()),
            std::vector<std::string>{folders[4] + " in dlg-add-req-5"});
  // The closed dialog's folder may open again; it waits now.
  here(folders[1]);
  EXPECT_EQ(ctx.pending->size(), 3u);

  // A main page that started anew never opens what its old page was handed: those items wait
  // again, ahead of the rest, their old places free, and the new page is told to take them.
  const auto before_load = app->payloads("vyk://browser-add").size();
  main_page_loaded(*app, *ctx.pending,
                   [](const std::string& label) { return label == "dlg-add-req-1"; });
  EXPECT_EQ(app->payloads("vyk://browser-add").size(), before_load + 1);
  EXPECT_EQ(ctx.pending->size(), 6u);
  EXPECT_EQ(
      windows_of(take_browser_adds(*ctx.pending).value().parse()),
      (std::vector<std::string>{folders[2] + " in dlg-add-req-6", folders[3] + " in dlg-add-req-7",
                                folders[4] + " in dlg-add-req-8"}));
  for (const char* label : {"dlg-add-req-1", "dlg-add-req-6", "dlg-add-req-7", "dlg-add-req-8"})
    dialog_window_closed(*app, *ctx.pending, label);
  EXPECT_EQ(
      windows_of(take_browser_adds(*ctx.pending).value().parse()),
      (std::vector<std::string>{folders[5] + " in dlg-add-req-9", folders[6] + " in dlg-add-req-10",
                                folders[1] + " in dlg-add-req-11"}));
  // Closing the last dialog with nothing waiting tells no one.
  const auto before_close = app->payloads("vyk://browser-add").size();
  dialog_window_closed(*app, *ctx.pending, "dlg-add-req-11");
  EXPECT_EQ(app->payloads("vyk://browser-add").size(), before_close);
}

TEST_F(BrowserTest, AFolderFromTheFileManagerWaitsAsAnItemWithoutALink) {
  test::TempDir folder;
  EXPECT_EQ(request({{"type", "add_here"}, {"dir", folder.path().string()}}), kOk);
  EXPECT_EQ(app->shows(), 1);
  EXPECT_EQ(app->payloads("vyk://browser-add").size(), 1u);
  EXPECT_EQ(take_browser_adds(*ctx.pending).value().parse(),
            json::array({{{"file_name", nullptr},
                          {"headers", json::array()},
                          {"referrer", nullptr},
                          {"save_dir", folder.path().string()},
                          {"url", ""},
                          {"window", "dlg-add-req-1"}}}));
}

// A request answered "ok" gets its Add dialog; one the program will not carry out is refused in
// the answer, and since the file manager's entry shows nobody what a second start prints, the
// main window comes forward with the same text. Cases: a path that is no folder, and a folder
// past the bound on waiting items (set low here; it holds the same at its real size, see
// pending_test.cpp).
TEST_F(BrowserTest, AFolderThatCannotWaitIsRefusedInTheAnswerAndShown) {
  ctx.pending = std::make_shared<Pending>(2);
  test::TempDir root;
  const std::string file = root.write("f.txt", "x").string();
  std::vector<std::string> folders;
  for (int i = 0; i < 4; ++i) {
    folders.push_back(root.path().string() + "/d" + std::to_string(i));
    fs::create_directory(folders.back());
  }
  const auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
  const std::string full =
      " links and folders are waiting in Vyk already; try again once fewer wait";
  struct Case {
    std::string dir;
    json reply;
    std::size_t waiting;  // afterwards
  };
  const Case cases[] = {
      {file, error("cannot use the folder " + quoted(file) + ": there is no such folder"), 0},
      {root.path().string() + "/gone",
       error("cannot use the folder " + quoted(root.path().string() + "/gone") +
             ": there is no such folder"),
       0},
      {folders[0], kOk, 1},
      {folders[1], kOk, 2},
      {folders[2], error("cannot take the folder " + quoted(folders[2]) + ": 2" + full), 2},
      // A folder that waits already is not refused: its request is carried out by the item.
      {folders[1], kOk, 2},
  };
  std::vector<json> notices;
  for (const auto& c : cases) {
    EXPECT_EQ(request({{"type", "add_here"}, {"dir", c.dir}}), c.reply) << c.dir;
    EXPECT_EQ(ctx.pending->size(), c.waiting) << c.dir;
    if (c.reply != kOk) {
      notices.push_back(c.reply.at("error"));
      EXPECT_TRUE(logs.contains("vyk_lib::browser",
                                c.reply.at("error").get<std::string>().starts_with("cannot take")
                                    ? "download here: " + c.reply.at("error").get<std::string>()
                                    : "download here: not a folder: " + c.dir))
          << c.dir;
    }
  }
  EXPECT_EQ(app->payloads("vyk://browser-refused"), notices);
  EXPECT_EQ(app->shows(), static_cast<int>(std::size(cases)));
  EXPECT_EQ(app->payloads("vyk://browser-add").size(), 2u);
  // Once the list has been taken there is room again.
  EXPECT_EQ(take_browser_adds(*ctx.pending).value().parse().size(), 2u);
  EXPECT_EQ(request({{"type", "add_here"}, {"dir", folders[3]}}), kOk);
}

TEST_F(BrowserTest, FoldersWaitBeyondTheLinksLimit) {
  test::TempDir folder;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(ctx.pending->offer({.url = "http://a/"}).outcome, Pending::Outcome::Waits);
  }
  EXPECT_TRUE(download_here(*app, *ctx.pending, folder.path().string()).ok());
  EXPECT_EQ(ctx.pending->size(), 101u);
  EXPECT_EQ(request({{"type", "add"}, {"url", "http://a/x"}}),
            error("too many links are waiting in Vyk"));
  EXPECT_EQ(ctx.pending->size(), 101u);
}

TEST_F(BrowserTest, ThemeFilesAreHandedToTheInstallerInOrder) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(request({{"type", "install_theme"}, {"path", "/t/" + std::to_string(i) + ".vyk"}}),
              kOk);
  }
  std::lock_guard lock(themes_mutex);
  EXPECT_EQ(installed_themes, (std::vector<std::string>{"/t/0.vyk", "/t/1.vyk", "/t/2.vyk"}));
}

// The installer decides before the answer is written: what it refuses (too many wait) is refused
// in the answer, and a program without installs refuses every theme file.
TEST_F(BrowserTest, AThemeFileTheInstallerRefusesIsRefusedInTheAnswer) {
  ctx.install_theme = [](const std::string& path) -> Result<void, std::string> {
    if (path.ends_with("/refused.vyk")) return std::string("too many theme installs are waiting");
    return {};
  };
  EXPECT_EQ(request({{"type", "install_theme"}, {"path", "/t/taken.vyk"}}), kOk);
  EXPECT_EQ(request({{"type", "install_theme"}, {"path", "/t/refused.vyk"}}),
            error("too many theme installs are waiting"));
  ctx.install_theme = nullptr;
  EXPECT_EQ(request({{"type", "install_theme"}, {"path", "/t/taken.vyk"}}),
            error("this Vyk cannot install theme files"));
}

}  // namespace
}  // namespace vyk::app::browser
