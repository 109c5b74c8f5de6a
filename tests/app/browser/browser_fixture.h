#pragma once
// A browser context for tests: a real Manager on a temporary data folder (its downloads replaced
// by a job that finishes at once, so batches touch no network), a recording application handle,
// an empty waiting list, and the theme files handed to the installer recorded in order.

#include <mutex>
#include <string>
#include <vector>

#include "app/browser/request_handler.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_app_handle.h"

namespace vyk::app::browser {

class BrowserTest : public ManagerTest {
 protected:
  void SetUp() override {
    write_settings(
        R"("categories": [{"name": "General", "icon": "file", "extensions": [], "sites": [],)"
        R"( "sub_dir": "", "builtin": true}, {"name": "Music", "icon": "music",)"
        R"( "extensions": ["mp3"], "sites": [], "sub_dir": "Music", "builtin": true}])");
    ManagerOptions options;
    options.job = [](JobContext&) -> Result<JobOutcome> { return JobOutcome::Done; };
    ASSERT_NE(start(std::move(options)), nullptr);
    ctx.app = app;
    ctx.manager = manager;
    ctx.pending = std::make_shared<Pending>();
    ctx.install_theme = [this](std::string path) -> Result<void, std::string> {
      std::lock_guard lock(themes_mutex);
      installed_themes.push_back(std::move(path));
      return {};
    };
  }

  nlohmann::json request(const nlohmann::json& r) { return handle_request(ctx, r.dump()); }

  test::LogCapture logs;
  std::shared_ptr<test::RecordingAppHandle> app = std::make_shared<test::RecordingAppHandle>();
  BrowserContext ctx;
  std::mutex themes_mutex;
  std::vector<std::string> installed_themes;  // guarded by themes_mutex
};

}  // namespace vyk::app::browser
