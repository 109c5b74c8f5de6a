// The application's tray icon as a panel sees it: its properties, the left click, the menu's
// layout and labels, what each item does, and the chosen application icon.

#include "app/tray/tray_commands.h"
#include "tests/app/tray/tray_rig.h"
#include "tests/support/test_http_server.h"

namespace vyk::test::tray {
namespace {

using app::tray::set_tray_labels;

// A toggle state of -1 means the row has none, which differs from 0, a check mark that is off.
const MenuRow kSeparator{"separator", "", "", -1};
MenuRow item(std::string label) {
  return {"", std::move(label), "", -1};
}
MenuRow check(std::string label, bool on) {
  return {"", std::move(label), "checkmark", on ? 1 : 0};
}

// Lays six labels out as eight rows, with separators at index 2 and 6. That puts the speed limiter
// at index 5, the index the tests below use to read its check mark.
std::vector<MenuRow> menu_of(const std::vector<std::string>& l, bool limiter_on) {
  return {item(l[0]), item(l[1]), kSeparator, item(l[2]), item(l[3]), check(l[4], limiter_on),
          kSeparator, item(l[5])};
}
// In the order menu_of expects: show, add, start all, stop all, limiter, exit. Swapping two of
// them would make the expected menus wrong.
const std::vector<std::string> kBuiltIn{
    "Show Vyk", "Add new download\u2026", "Start all unfinished",
    "Stop all", "Speed limiter",          "Exit"};

class TrayMenuTest : public TrayTest {
 protected:
  // The watcher has to be running before a test makes its tray, so that the icon finds something
  // to register with. The base comes first because it checks that there is a session bus.
  void SetUp() override {
    TrayTest::SetUp();
    start_watcher();
  }
};

TEST_F(TrayMenuTest, TheIconRegistersWithThePanelAndShowsTheProductTitle) {
  start_manager();
  ASSERT_TRUE(make_tray());
  EXPECT_TRUE(tray->available());
  ASSERT_EQ(watcher->items().size(), 1u);
  const auto icon = tray_item();
  EXPECT_TRUE(icon.bus_name.starts_with("org.kde.StatusNotifierItem-")) << icon.bus_name;
  EXPECT_EQ(icon.object_path, "/StatusNotifierItem");

  EXPECT_EQ(panel->string_property(icon, "Id"), "vyk-tray");
  EXPECT_EQ(panel->string_property(icon, "Title"), "Veltrix Download Manager");
  EXPECT_EQ(panel->tooltip(icon), "Veltrix Download Manager");
  EXPECT_EQ(panel->string_property(icon, "Category"), "ApplicationStatus");
  EXPECT_EQ(panel->string_property(icon, "Status"), "Active");
  EXPECT_EQ(panel->string_property(icon, "ItemIsMenu"), "false");
  EXPECT_EQ(panel->string_property(icon, "Menu"), "/MenuBar");
  // With pixmaps the themed name stays empty, or panels would show that instead.
  EXPECT_EQ(panel->string_property(icon, "IconName"), "");
  // A running panel gets the same six sizes the brand icons decode to, in ascending order.
  std::vector<int> sides;
  for (const auto& p : panel->icon(icon)) sides.push_back(p.width);
  EXPECT_EQ(sides, (std::vector<int>{16, 22, 24, 32, 48, 64}));
}

TEST_F(TrayMenuTest, OnlyALeftClickBringsTheMainWindowBack) {
  ASSERT_TRUE(make_tray());
  const auto icon = tray_item();
  for (const char* other : {"SecondaryActivate", "ContextMenu", "Scroll"})
    panel->activate(icon, other);
  // Each call to activate waits for its reply, so this zero is read after the three other gestures
  // were answered, not before they arrived.
  EXPECT_EQ(app.shows(), 0);
  panel->activate(icon, "Activate");
  EXPECT_EQ(app.shows(), 1);
}

TEST_F(TrayMenuTest, TheMenuShowsTheBuiltInLabelsUntilThePageSendsItsOwn) {
  start_manager();
  ASSERT_TRUE(make_tray());
  EXPECT_EQ(panel->menu(tray_item()), menu_of(kBuiltIn, false));
}

// The page's labels are given by key, the expected menu by position in menu_of's order, and the
// tooltip apart because it is a property of the icon and not a menu row.
struct LabelsCase {
  const char* name;
  std::map<std::string, std::string> labels;
  std::vector<std::string> menu;  // the six item labels as the panel receives them
  std::string tooltip;
};
void PrintTo(const LabelsCase& c, std::ostream* os) {
  *os << c.name;
}

class TrayLabelsTest : public TrayMenuTest, public ::testing::WithParamInterface<LabelsCase> {};

TEST_P(TrayLabelsTest, ThePageLabelsReachTheMenuAndTheTooltip) {
  start_manager();
  ASSERT_TRUE(make_tray());
  // Labels sent earlier are replaced whole by the case's.
  ASSERT_TRUE(
      set_tray_labels(*tray, {{"show", "Earlier"}, {"quit", "Earlier"}, {"tooltip", "x"}}).ok());
  const auto answer = set_tray_labels(*tray, GetParam().labels);
  ASSERT_TRUE(answer.ok());
  // The command has nothing to return, so the page gets JSON null.
  EXPECT_EQ(answer.value().parse(), nullptr);
  const auto icon = tray_item();
  EXPECT_EQ(panel->menu(icon), menu_of(GetParam().menu, false));
  EXPECT_EQ(panel->tooltip(icon), GetParam().tooltip);
}

const std::map<std::string, std::string> kPersian{
    {"show", "نمایش Vyk"},     {"add", "افزودن دانلود…"},      {"start_all", "شروع همه"},
    {"pause_all", "توقف همه"}, {"limiter", "محدودکننده سرعت"}, {"quit", "خروج"},
    {"tooltip", "مدیر دانلود"}};

// Labels the page leaves out or sends blank keep the built-in text one by one, without affecting
// the others. The 100-letter label is cut to 80 before it reaches the panel.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayLabelsTest,
    ::testing::Values(
        LabelsCase{
            "EveryLabel",
            kPersian,
            {"نمایش Vyk", "افزودن دانلود…", "شروع همه", "توقف همه", "محدودکننده سرعت", "خروج"},
            "مدیر دانلود"},
        LabelsCase{"OnlyTheTooltip", {{"tooltip", "Vyk"}}, kBuiltIn, "Vyk"},
        LabelsCase{"BlankEntriesKeepTheBuiltIn",
                   {{"show", "   "}, {"quit", ""}, {"tooltip", " "}},
                   kBuiltIn,
                   "Veltrix Download Manager"},
        LabelsCase{"LongAndSpacedLabels",
                   {{"show", std::string(100, 's')}, {"add", "  Add"}},
                   {std::string(80, 's'), "  Add", "Start all unfinished", "Stop all",
                    "Speed limiter", "Exit"},
                   "Veltrix Download Manager"},
        // dbusmenu reads one "_" as an access-key mark; the page's text must show as written.
        LabelsCase{"UnderscoresShownAsWritten",
                   {{"pause_all", "Stop_all"}},
                   {"Show Vyk", "Add new download\u2026", "Start all unfinished", "Stop__all",
                    "Speed limiter", "Exit"},
                   "Veltrix Download Manager"}),
    [](const auto& info) { return std::string(info.param.name); });

// A panel keeps what it read until it is told: new labels must be announced, or it goes on
// showing the old ones.
TEST_F(TrayMenuTest, NewLabelsAreAnnounced) {
  ASSERT_TRUE(make_tray());
  const auto icon = tray_item();
  // What the menu's server sent before its first answer counts as the start.
  ASSERT_EQ(panel->menu(icon).size(), 8u);
  // The count so far is the baseline. The check at the end waits for one more than this, so an
  // announcement made while the menu was first exported can't satisfy it.
  const int layouts = panel->signals(icon, "com.canonical.dbusmenu.LayoutUpdated");
  ASSERT_TRUE(set_tray_labels(*tray, {{"tooltip", "Vyk"}, {"show", "Open"}}).ok());
  EXPECT_EQ(panel->signals(icon, "NewToolTip", 1), 1);
  EXPECT_GT(panel->signals(icon, "com.canonical.dbusmenu.LayoutUpdated", layouts + 1), layouts);
}

struct ActionCase {
  const char* name;
  std::string label;
  int shows;
  std::vector<nlohmann::json> tray_events;
  std::vector<int> exits;
};
void PrintTo(const ActionCase& c, std::ostream* os) {
  *os << c.name;
}

class TrayActionTest : public TrayMenuTest, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(TrayActionTest, EachItemDoesItsAction) {
  start_manager();
  ASSERT_TRUE(make_tray());
  const auto icon = tray_item();
  const auto& c = GetParam();
  panel->click(icon, c.label);
  // The menu's server hands the click over on a later turn of the loop.
  EXPECT_TRUE(pump_until([&] {
    return app.shows() == c.shows && app.payloads("vyk://tray") == c.tray_events &&
           app.exits() == c.exits;
  })) << "shows "
      << app.shows() << ", exits " << app.exits().size();
  // The app counts as quitting exactly when the case expects an exit, so the other items are also
  // checked not to start one.
  EXPECT_EQ(app.quitting(), !c.exits.empty());
  EXPECT_TRUE(app.payloads("vyk://settings-changed").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrayActionTest,
    ::testing::Values(ActionCase{"Show", "Show Vyk", 1, {}, {}},
                      ActionCase{"Add", "Add new download\u2026", 1, {"add"}, {}},
                      ActionCase{"StartAll", "Start all unfinished", 0, {"start_all"}, {}},
                      ActionCase{"Exit", "Exit", 0, {}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A panel clicks by the id it read before. The page's labels, or the limiter switched elsewhere,
// rebuild the menu meanwhile; the click must still reach the entry it was meant for.
struct RebuildCase {
  const char* name;
  // Takes the tray and the manager as arguments, since neither exists yet when the cases are
  // listed.
  std::function<void(app::tray::Tray&, Manager&)> rebuild;
};
void PrintTo(const RebuildCase& c, std::ostream* os) {
  *os << c.name;
}

class MenuRebuiltTest : public TrayMenuTest, public ::testing::WithParamInterface<RebuildCase> {};

TEST_P(MenuRebuiltTest, AClickByAnIdReadBeforeStillReachesItsEntry) {
  start_manager();
  ASSERT_TRUE(make_tray());
  const auto icon = tray_item();
  // -1 marks "not found"; the assertion after the loop stops the test before it could click a
  // meaningless id.
  std::int32_t start_all = -1;
  for (const auto& row : panel->menu(icon)) {
    if (row.label == "Start all unfinished") start_all = row.id;
  }
  ASSERT_NE(start_all, -1);

  GetParam().rebuild(*tray, *manager);
  // Sends the event by hand with the old id. Panel::click would read the menu again and use the
  // new ids, so it could not show whether an old one still works. An empty error means that the
  // menu accepted the call.
  ASSERT_EQ(
      panel->call_error(icon.bus_name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", start_all, "clicked", g_variant_new_int32(0), 0u)),
      "");
  EXPECT_TRUE(pump_until([&] { return !app.payloads("vyk://tray").empty(); }));
  EXPECT_EQ(app.payloads("vyk://tray"), std::vector<nlohmann::json>{"start_all"});
}

// The first case gives the very entry being clicked a new label, so the id has to lead to the
// action and not to the text. The second changes a setting behind the tray's back and then
// rebuilds the menu.
INSTANTIATE_TEST_SUITE_P(Cases, MenuRebuiltTest,
                         ::testing::Values(
                             RebuildCase{
                                 "PageLabels",
                                 [](app::tray::Tray& tray, Manager&) {
                                   ASSERT_TRUE(set_tray_labels(tray, {{"start_all", "Alle"}}).ok());
                                 }},
                             RebuildCase{"LimiterSwitchedElsewhere",
                                         [](app::tray::Tray& tray, Manager& manager) {
                                           Settings settings = manager.settings();
                                           settings.speed_limit_kib = 300;
                                           ASSERT_TRUE(manager.update_settings(settings).ok());
                                           tray.refresh_menu();
                                         }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayMenuTest, StopAllPausesARunningDownload) {
  TestHttpServer server;
  auto file = serve_file({.content = make_content(1 << 20)});
  server.route("/big.bin", [file](const Request& r) {
    Reply reply = file(r);
    // Holds the reply after 1000 bytes of one mebibyte. Without this the local download could
    // finish before the click, and there would be nothing left to pause.
    reply.stall_after = 1000;
    return reply;
  });
  start_manager();
  ASSERT_TRUE(make_tray());
  auto added = manager->add({.url = server.url("/big.bin"), .start = true});
  ASSERT_TRUE(added.ok());
  const auto id = added.value().record.id;
  const auto status = [&] { return manager->get(id).value().record.status; };
  // Waits until the download is really running, so the later change to Paused can only come from
  // the click.
  ASSERT_TRUE(pump_until([&] { return status() == DownloadStatus::Downloading; }));

  panel->click(tray_item(), "Stop all");
  EXPECT_TRUE(pump_until([&] { return status() == DownloadStatus::Paused; }));
  server.release_stalls();
}

// The limit is what applies now, with 0 for off; the remembered rate is what switching on brings
// back. The last two fields are the limit after one and after two clicks.
struct LimiterCase {
  const char* name;
  std::uint64_t limit;
  std::uint64_t remembered;
  std::uint64_t after_first;  // the limit after one click
  std::uint64_t after_second;
};
void PrintTo(const LimiterCase& c, std::ostream* os) {
  *os << c.name;
}

class LimiterTest : public TrayMenuTest, public ::testing::WithParamInterface<LimiterCase> {};

TEST_P(LimiterTest, TheLimiterSwitchesBetweenOffAndTheRememberedRate) {
  const auto& c = GetParam();
  // Writes both values into the settings file before the manager starts, so the tray's first menu
  // already has to show the right check mark.
  start_manager("\"speed_limit_kib\": " + std::to_string(c.limit) +
                ", \"speed_limiter_kib\": " + std::to_string(c.remembered));
  ASSERT_TRUE(make_tray());
  const auto icon = tray_item();
  EXPECT_EQ(panel->menu(icon)[5], check("Speed limiter", c.limit != 0));

  // The clicks build on each other, so the number also serves as the total of settings events
  // expected so far: one after the first, two after the second.
  for (const auto& [clicks, expected] : {std::pair{1u, c.after_first}, {2u, c.after_second}}) {
    panel->click(icon, "Speed limiter");
    ASSERT_TRUE(pump_until(
        [&, clicks = clicks] { return app.payloads("vyk://settings-changed").size() == clicks; }));
    EXPECT_EQ(manager->settings().speed_limit_kib, expected) << "click " << clicks;
    // Switching must leave the remembered rate alone, even when it is 0 and the limiter comes on
    // at 1.
    EXPECT_EQ(manager->settings().speed_limiter_kib, c.remembered);
    EXPECT_EQ(app.payloads("vyk://settings-changed").back(), nullptr);
    // The check mark follows the stored setting.
    EXPECT_EQ(panel->menu(icon)[5], check("Speed limiter", expected != 0)) << "click " << clicks;
  }
}

// From 0 with 2048 remembered, the clicks give 2048 and then 0. From 500 they give 0 and then
// 2048, not 500 again. With nothing remembered the limiter comes on at 1, because 0 would mean
// that it stayed off.
INSTANTIATE_TEST_SUITE_P(Cases, LimiterTest,
                         ::testing::Values(LimiterCase{"OffToRemembered", 0, 2048, 2048, 0},
                                           LimiterCase{"NothingRememberedGivesOne", 0, 0, 1, 0},
                                           LimiterCase{"OnToOff", 500, 2048, 0, 2048}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayMenuTest, WithoutAManagerStopAllAndTheLimiterDoNothing) {
  ASSERT_TRUE(make_tray());
  const auto icon = tray_item();
  EXPECT_EQ(panel->menu(icon)[5], check("Speed limiter", false));
  panel->click(icon, "Speed limiter");
  panel->click(icon, "Stop all");
  panel->click(icon, "Show Vyk");  // a marker: its effect comes after the two before it
  ASSERT_TRUE(pump_until([&] { return app.shows() == 1; }));
  // Neither click may send an event. Showing the window isn't an event, so the marker click
  // doesn't disturb this check.
  EXPECT_TRUE(app.emitted().empty());
}

// Eight icons of eight colours, so the pixels tell which one is shown.
std::uint32_t colour(int n) {
  return 0x10000080u + (static_cast<std::uint32_t>(n) << 16);
}
// Icons are numbered from 1 and the array from 0, so icon n is at n - 1.
std::array<std::string, 8> coloured_icons() {
  std::array<std::string, 8> icons;
  for (int n = 1; n <= 8; ++n) icons[n - 1] = solid_png(colour(n));
  return icons;
}
// Every pixel of a test icon has the same colour, so four bytes of the largest size are enough. An
// icon without pixmaps gives an empty string and fails the comparison without reading past the
// end.
std::string first_pixel(const std::vector<IconPixmap>& icon) {
  return icon.empty() ? "" : icon.back().argb.substr(0, 4);
}

class ChosenIconTest : public TrayMenuTest,
                       public ::testing::WithParamInterface<std::pair<std::uint32_t, int>> {};

TEST_P(ChosenIconTest, TheTrayShowsTheChosenApplicationIcon) {
  const auto [app_icon, shown] = GetParam();
  start_manager("\"app_icon\": " + std::to_string(app_icon));
  ASSERT_TRUE(make_tray(coloured_icons()));
  EXPECT_EQ(first_pixel(panel->icon(tray_item())), argb_bytes(colour(shown)));
}

// The first number is the stored setting, the second the icon that must appear. 1 and 8 are the
// ends of the range; 0 and 9 lie just outside it and fall back to icon 1.
INSTANTIATE_TEST_SUITE_P(AppIcon, ChosenIconTest,
                         ::testing::Values(std::pair{1u, 1}, std::pair{8u, 8}, std::pair{5u, 5},
                                           std::pair{0u, 1}, std::pair{9u, 1}));

TEST_F(TrayMenuTest, ANewIconChoiceIsShownAndAnnounced) {
  start_manager();
  auto icons = coloured_icons();
  // Index 3 is icon 4, the one chosen in the second half of this test.
  icons[3] = "not a png";
  ASSERT_TRUE(make_tray(icons));
  const auto icon = tray_item();

  Settings settings = manager->settings();
  settings.app_icon = 3;
  ASSERT_TRUE(manager->update_settings(settings).ok());
  // The tray is told after the settings are stored, since it is the stored choice that it applies.
  tray->apply_app_icon();
  EXPECT_EQ(panel->signals(icon, "NewIcon", 1), 1);
  EXPECT_EQ(first_pixel(panel->icon(icon)), argb_bytes(colour(3)));

  // An image that cannot be decoded leaves the icon as it was.
  settings.app_icon = 4;
  ASSERT_TRUE(manager->update_settings(settings).ok());
  tray->apply_app_icon();
  EXPECT_EQ(first_pixel(panel->icon(icon)), argb_bytes(colour(3)));
}

TEST_F(TrayMenuTest, AnIconThatCannotBeDecodedFallsBackToTheThemedOne) {
  start_manager();
  auto icons = coloured_icons();
  // Index 0 is icon 1, the one shown under the default settings, so the tray starts with no image
  // it can decode and none to keep.
  icons[0] = "not a png";
  ASSERT_TRUE(make_tray(icons));
  const auto icon = tray_item();
  EXPECT_TRUE(panel->icon(icon).empty());
  // This is the fallback name make_tray passes. It appears only when there are no pixmaps; with
  // pixmaps the name is empty.
  EXPECT_EQ(panel->string_property(icon, "IconName"), "vyk");
}

TEST_F(TrayMenuTest, RefreshingTheMenuShowsASettingChangedElsewhere) {
  start_manager();
  ASSERT_TRUE(make_tray());
  Settings settings = manager->settings();
  settings.speed_limit_kib = 300;
  ASSERT_TRUE(manager->update_settings(settings).ok());
  // Storing the setting and refreshing the menu are separate steps: the refresh makes the tray
  // read the stored limit again, and the check mark follows it.
  tray->refresh_menu();
  EXPECT_EQ(panel->menu(tray_item())[5], check("Speed limiter", true));
}

}  // namespace
}  // namespace vyk::test::tray
