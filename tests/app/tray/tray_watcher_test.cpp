// The tray and the panel's watcher coming and going: no watcher is no tray (and no failure), a
// watcher that appears later gets the icons, and so does one that restarts.

#include <csignal>

#include "app/tray/tray_commands.h"
#include "tests/app/tray/tray_rig.h"

namespace vyk::test::tray {
namespace {

using app::tray::widget_to_tray;

TEST_F(TrayTest, WithoutAWatcherThereIsNoTrayUntilOneAppears) {
  start_manager();
  ASSERT_TRUE(make_tray());
  EXPECT_FALSE(tray->available());
  // A Properties window is refused, so its page minimises it instead of losing it.
  const auto answer = widget_to_tray(*tray, "props-3", "tip", solid_rgba(0xff0000ff, 32), 32);
  // The refusal has to come before the hide hook runs. A window hidden with no icon to click would
  // leave the user no way back to it, which is why the list of hidden windows is checked as well.
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "no system tray is available");
  EXPECT_TRUE(windows.hidden.empty());

  // The tray object is not rebuilt here; the one made without a watcher has to notice the newcomer
  // while the main context runs.
  start_watcher();
  EXPECT_TRUE(pump_until([&] { return tray->available(); }));
  // One item only: the refused request for props-3 has left nothing behind to be registered later.
  ASSERT_EQ(watcher->items().size(), 1u);
  EXPECT_EQ(panel->string_property(watcher->items()[0], "Id"), "vyk-tray");
}

TEST_F(TrayTest, AWatcherWithoutAHostIsNoTrayUntilTheHostComes) {
  // Without a host the watcher still accepts registrations, so the icon is held while the tray
  // reports itself unavailable. Being registered is therefore not enough to let a window hide.
  start_watcher({.host = false, .on_change = {}});
  ASSERT_TRUE(make_tray());
  EXPECT_EQ(watcher->items().size(), 1u);
  EXPECT_FALSE(tray->available());
  watcher->register_host();
  EXPECT_TRUE(pump_until([&] { return tray->available(); }));
}

TEST_F(TrayTest, ARestartedPanelGetsEveryIconAgain) {
  start_watcher();
  ASSERT_TRUE(make_tray());
  ASSERT_TRUE(widget_to_tray(*tray, "props-3", "tip", solid_rgba(0xff0000ff, 32), 32).ok());
  ASSERT_EQ(watcher->items().size(), 2u);

  watcher.reset();
  // Wait for the loss to be noticed before starting the next watcher. Otherwise the later wait
  // could pass on the old value of available().
  EXPECT_TRUE(pump_until([&] { return !tray->available(); }));
  start_watcher();
  EXPECT_TRUE(pump_until([&] { return tray->available() && watcher->items().size() == 2; }));
  EXPECT_TRUE(item_with_id("vyk-tray").has_value());
  EXPECT_TRUE(item_with_id("tray-props-3").has_value());
}

TEST_F(TrayTest, ASecondTrayAfterTheFirstHasItsMenuAndIcon) {
  start_watcher();
  start_manager();
  ASSERT_TRUE(make_tray());
  tray.reset();
  // The first tray's item must be gone from the watcher first, because tray_item() returns the
  // first item taken and could otherwise name the dead icon.
  ASSERT_TRUE(pump_until([&] { return watcher->items().empty(); }));

  ASSERT_TRUE(make_tray());
  ASSERT_TRUE(tray->available());
  const auto rows = panel->menu(tray_item());
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].label, "Show Vyk");
}

// The stand-in watcher as a program, the way tests of the whole application run it.
class WatcherProgram {
 public:
  explicit WatcherProgram(const char* flag = nullptr) {
    const std::string path = std::string(VYK_BIN_DIR) + "/vyk-sni-watcher";
    GError* err = nullptr;
    process_.reset(
        flag == nullptr
            ? g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &err, path.c_str(), nullptr)
            : g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &err, path.c_str(), flag, nullptr));
    if (!process_) {
      // A constructor cannot use the ASSERT macros, which return a value, so a failed start is
      // recorded and both members stay null.
      ADD_FAILURE() << err->message;
      g_error_free(err);
      return;
    }
    lines_.reset(g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
  }
  ~WatcherProgram() {
    if (!process_) return;
    g_subprocess_send_signal(process_.get(), SIGTERM);
    // The check passes only for a normal exit with status 0, so the program has to handle SIGTERM
    // itself; being killed by it fails the test.
    EXPECT_TRUE(g_subprocess_wait_check(process_.get(), nullptr, nullptr));
  }
  void signal(int number) { g_subprocess_send_signal(process_.get(), number); }

  // The next line it prints, or "<none>" at the deadline or the end of its output.
  std::string next_line() {
    struct Read {
      bool done = false;
      std::string line = "<none>";
    };
    // The state is shared because the callback can run after this function has given up at the
    // deadline. The read is asynchronous so that the tray, which lives on the same main context,
    // keeps working meanwhile.
    auto read = std::make_shared<Read>();
    g_data_input_stream_read_line_async(
        lines_.get(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* stream, GAsyncResult* result, gpointer data) {
          // Takes over the heap copy passed as user data, so it is freed however the read ends.
          std::unique_ptr<std::shared_ptr<Read>> read(static_cast<std::shared_ptr<Read>*>(data));
          gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(stream), result,
                                                             nullptr, nullptr);
          if (line != nullptr) (*read)->line = line;
          g_free(line);
          (*read)->done = true;
        },
        new std::shared_ptr<Read>(read));
    pump_until([&] { return read->done; });
    return read->line;
  }

 private:
  GObjectPtr<GSubprocess> process_;
  GObjectPtr<GDataInputStream> lines_;
};

TEST_F(TrayTest, TheWatcherProgramReportsWhatItHolds) {
  WatcherProgram program("--no-host");
  // Waiting for this line keeps the tray from being made while the program is still starting.
  ASSERT_EQ(program.next_line(), "ready");
  ASSERT_TRUE(make_tray());
  const std::string line = program.next_line();
  EXPECT_TRUE(line.starts_with("registered org.kde.StatusNotifierItem-")) << line;
  EXPECT_TRUE(line.ends_with("/StatusNotifierItem")) << line;
  EXPECT_FALSE(tray->available());

  program.signal(SIGUSR1);
  EXPECT_EQ(program.next_line(), "host");
  EXPECT_TRUE(pump_until([&] { return tray->available(); }));

  tray.reset();
  // The prefix turns "registered X" into "unregistered X", so the very same item must be the one
  // reported as gone.
  EXPECT_EQ(program.next_line(), "un" + line);
}

}  // namespace
}  // namespace vyk::test::tray
