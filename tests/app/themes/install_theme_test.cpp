// Installing a theme from outside the pages with a real Manager and a recording application
// handle: what the pages hear and in which order, the stored `ui_theme`, the log, and the pipe's
// one-install-at-a-time hand-off.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/themes/install_theme.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_app_handle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/theme_fixtures.h"

namespace vyk::app::themes {
namespace {

namespace fs = std::filesystem;
namespace fix = test::themefix;
using namespace std::chrono_literals;

// Records the main window's coming forward in the same sequence as the events.
class SequenceHandle : public test::RecordingAppHandle {
 public:
  // The lock covers the push alone and is let go before the base class runs, so the base's own
  // recording never happens with mutex_ held.
  void show_main_window() override {
    {
      std::lock_guard lock(mutex_);
      sequence_.push_back("show");
    }
    RecordingAppHandle::show_main_window();
  }
  using RecordingAppHandle::emit;
  void emit(std::string event, app::JsonText payload) override {
    {
      std::lock_guard lock(mutex_);
      sequence_.push_back(event + " " + payload.text);
    }
    RecordingAppHandle::emit(std::move(event), std::move(payload));
  }
  // Returns a copy made under the lock, so a caller can compare it while another thread is still
  // adding entries.
  std::vector<std::string> sequence() const {
    std::lock_guard lock(mutex_);
    return sequence_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> sequence_;
};

// Keeps three directories apart: the manager's, the one themes are installed into, and the one
// packages come from. A package that was only written, not installed, can therefore never pass for
// an installed theme.
class InstallTheme : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started =
        Manager::start(manager_dir.path(), make_event_callback([](const EngineEvent&) {}));
    // A failed assertion here skips the test body but not TearDown, which is why TearDown checks
    // manager before shutting it down.
    ASSERT_TRUE(started.ok()) << started.error().to_string();
    manager = started.value();
  }
  void TearDown() override {
    if (manager) manager->shutdown();
  }

  // The name and the bytes are independent, so a valid theme can be stored under a name that must
  // be refused, such as notes.txt.
  fs::path package(const std::string& name, const fix::Bytes& bytes) {
    return fix::write(files.path() / name, bytes);
  }

  test::TempDir manager_dir;
  test::TempDir data_dir;
  test::TempDir files;
  std::shared_ptr<Manager> manager;
  // The lambda reads data_dir through this, so data_dir has to stay declared before themes:
  // members are destroyed in reverse order.
  vyk::themes::Themes themes{[this]() -> Result<fs::path, std::string> { return data_dir.path(); }};
  SequenceHandle app;
  test::LogCapture logs;
};

using Lines = std::vector<std::string>;

TEST_F(InstallTheme, ShowsTheWindowInstallsChoosesAndAnnounces) {
  const auto path =
      package("neon.vyk", fix::package({fix::manifest_of("neon", "Neon", {{"name_fa", "نئون"}})}));
  install_theme_and_notify(app, themes, manager, path.string());

  EXPECT_EQ(app.sequence(),
            (Lines{"show", R"(vyk://theme-installed {"id":"neon","name":"Neon","name_fa":"نئون"})",
                   "vyk://settings-changed null"}));
  EXPECT_EQ(manager->settings().ui_theme, "neon");
  EXPECT_TRUE(fs::exists(data_dir.path() / "themes" / "neon.vyk"));
  // A successful install writes nothing under this log target; the failure test below expects
  // exactly one line there.
  EXPECT_TRUE(logs.messages("vyk_lib::themes").empty());
}

TEST_F(InstallTheme, AFailureIsAnnouncedAndLoggedAndLeavesTheSettings) {
  const std::string before = manager->settings().ui_theme;
  // One case for each kind of refusal: an id that belongs to a built-in theme, a path with no file
  // behind it, and a good theme under the wrong extension.
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {package("carbon.vyk", fix::theme("carbon", "Carbon")).string(),
       "\"carbon\" is built into Vyk"},
      {(files.path() / "missing.vyk").string(), "No such file or directory (os error 2)"},
      {package("notes.txt", fix::theme("neon", "Neon")).string(), "choose a .vyk theme file"},
  };
  for (const auto& c : cases) {
    // A new handle and a cleared log for each case, so the exact comparisons below don't see what
    // the case before left behind.
    SequenceHandle handle;
    logs.clear();
    install_theme_and_notify(handle, themes, manager, c.path);
    // The error travels as a JSON string, so dump() adds the quotes and escapes those inside:
    // "carbon" in the first message arrives as \"carbon\". The log line below carries the plain
    // text.
    EXPECT_EQ(handle.sequence(),
              (Lines{"show", "vyk://theme-error " + nlohmann::json(c.error).dump()}))
        << c.path;
    EXPECT_EQ(logs.messages("vyk_lib::themes"), (Lines{"theme: install failed: " + c.error}));
    EXPECT_EQ(manager->settings().ui_theme, before);
  }
}

TEST_F(InstallTheme, WithoutAManagerTheThemeIsStillInstalledAndAnnounced) {
  const auto path = package("neon.vyk", fix::theme("neon", "Neon"));
  install_theme_and_notify(app, themes, nullptr, path.string());
  // The same number of entries as with a manager, though there are no settings in which to store
  // the choice.
  EXPECT_EQ(app.sequence().size(), 3u);
  EXPECT_EQ(app.payloads("vyk://theme-installed").size(), 1u);
  EXPECT_TRUE(fs::exists(data_dir.path() / "themes" / "neon.vyk"));
}

// Holds the first install in show_main_window until released, so a test can see what waits.
class GateHandle : public SequenceHandle {
 public:
  void show_main_window() override {
    std::unique_lock lock(gate_mutex_);
    // Counted before the wait, so wait_entered(1) returns while the install is still held here.
    // The wait gives up gate_mutex_, which lets the test take it in wait_entered and open.
    ++entered_;
    entered_cv_.notify_all();
    open_cv_.wait(lock, [&] { return open_; });
    lock.unlock();
    SequenceHandle::show_main_window();
  }
  // Gives up after ten seconds and returns false, so an install that never starts fails the test
  // and doesn't hang it.
  bool wait_entered(int n) {
    std::unique_lock lock(gate_mutex_);
    return entered_cv_.wait_for(lock, 10s, [&] { return entered_ >= n; });
  }
  // open_ stays true, so installs that arrive later pass the gate without stopping.
  void open() {
    std::lock_guard lock(gate_mutex_);
    open_ = true;
    open_cv_.notify_all();
  }

 private:
  std::mutex gate_mutex_;
  std::condition_variable entered_cv_, open_cv_;
  int entered_ = 0;
  bool open_ = false;
};

TEST_F(InstallTheme, ThePipeInstallsOneAtATimeAndRefusesWhenTooManyWait) {
  auto handle = std::make_shared<GateHandle>();
  auto shared_themes = std::make_shared<vyk::themes::Themes>(
      [this]() -> Result<fs::path, std::string> { return data_dir.path(); });
  PipeThemeInstalls installs({handle, shared_themes, [this] { return manager; }},
                             /*max_waiting=*/2);

  ASSERT_TRUE(installs.submit(package("a.vyk", fix::theme("aa", "A")).string()));
  // Theme aa must be inside its install before more are submitted. Were it still queued, it could
  // take one of the two waiting places and cc would be refused in place of dd.
  ASSERT_TRUE(handle->wait_entered(1));
  EXPECT_TRUE(installs.submit(package("b.vyk", fix::theme("bb", "B")).string()));
  EXPECT_TRUE(installs.submit(package("c.vyk", fix::theme("cc", "C")).string()));
  // Refused before the socket answers, so the sender hears it too.
  const auto refused = installs.submit(package("d.vyk", fix::theme("dd", "D")).string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "too many theme installs are waiting");

  handle->open();
  // Has to follow open(): with the gate shut the first install can't end, and the wait for idle
  // would not either.
  installs.wait_idle();
  // The refusal came at once; then each install ran whole before the next began.
  auto installed = [](const std::string& id) {
    return std::vector<std::string>{"show",
                                    "vyk://theme-installed {\"id\":\"" + id + "\",\"name\":\"" +
                                        std::string(1, static_cast<char>(id[0] - 32)) +
                                        "\",\"name_fa\":\"\"}",
                                    "vyk://settings-changed null"};
  };
  // The refusal stands first because GateHandle records "show" only once the gate is open,
  // although aa's install had begun earlier.
  Lines expected = {R"(vyk://theme-error "too many theme installs are waiting")"};
  for (const char* id : {"aa", "bb", "cc"}) {
    for (auto& line : installed(id)) expected.push_back(line);
  }
  EXPECT_EQ(handle->sequence(), expected);
  // Each install chooses its theme, so the last one to run decides the setting.
  EXPECT_EQ(manager->settings().ui_theme, "cc");
  EXPECT_FALSE(fs::exists(data_dir.path() / "themes" / "dd.vyk"));
}

}  // namespace
}  // namespace vyk::app::themes
