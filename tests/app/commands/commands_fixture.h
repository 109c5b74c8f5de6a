#pragma once
// The program's own command groups on a real Manager (a temporary data folder), with the hooks
// of save_settings recorded in the order they were called.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/command_groups.h"
#include "tests/app/commands/command_call.h"
#include "tests/engine/manager/manager_fixture.h"

namespace vyk::app {

class CommandsTest : public vyk::ManagerTest {
 protected:
  // Starts the Manager with `settings_members` in its settings.json (no limit on downloads at
  // once, nothing resumed, unless they say otherwise) and registers the groups.
  void begin(std::string_view settings_members = "") {
    std::string members = R"("max_concurrent": 0, "resume_on_start": false)";
    if (!settings_members.empty()) members += ", " + std::string(settings_members);
    write_settings(members);
    ASSERT_NE(start(), nullptr);
    table = std::make_unique<CommandTable>();
    clear_hook_calls();
    CommandHooks hooks;
    hooks.apply_shell_menu = [this](bool enabled, std::string language) {
      record(fmt::format("shell_menu {} {}", enabled, language));
    };
    hooks.refresh_tray_menu = [this] { record("tray"); };
    hooks.apply_app_icon = [this] { record("icon"); };
    register_download_commands(*table, manager);
    register_settings_commands(*table, manager, hooks);
    register_queue_commands(*table, manager);
    register_platform_commands(*table);
  }

  test::Answer call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return test::call(*table, std::move(name), std::move(args));
  }

  // The page's view of one download (list_downloads), or null.
  nlohmann::json listed(std::uint64_t id) {
    for (const auto& d : call("list_downloads").value()) {
      if (d.at("id") == id) return d;
    }
    return nullptr;
  }

  std::vector<std::string> hook_calls() {
    std::lock_guard lock(hooks_mutex_);
    return hook_calls_;
  }
  void clear_hook_calls() {
    std::lock_guard lock(hooks_mutex_);
    hook_calls_.clear();
  }

  // Made anew by every `begin`.
  std::unique_ptr<CommandTable> table;

 private:
  void record(std::string what) {
    std::lock_guard lock(hooks_mutex_);
    hook_calls_.push_back(std::move(what));
  }
  std::mutex hooks_mutex_;
  std::vector<std::string> hook_calls_;
};

}  // namespace vyk::app
