// vyk-under-test: the vyk executable with a small command handler of the window tests' own in
// place of the program's command table, which is built apart from the shell. It answers what the
// pages ask at start from the real Manager, and two commands of its own:
//   test_echo {…}       → {"args": the arguments, "window": the label the shell gave the call}
//   test_wait {}        → answered from another thread once test_release has run, so a test can
//   test_release {}        see the main loop serve other calls while a task command is pending.
// When the command table joins the program, these window tests run against `vyk` itself.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/entry/joins.h"
#include "app/entry/program.h"
#include "engine/core/tasks.h"
#include "engine/manager/manager.h"

namespace {

using nlohmann::json;
using vyk::app::CommandContext;
using vyk::app::CommandReply;
using vyk::app::CommandRequest;

struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
};

std::vector<std::uint64_t> ids_of(const json& args) {
  std::vector<std::uint64_t> ids;
  if (args.contains("ids") && args["ids"].is_array()) {
    for (const auto& id : args["ids"]) ids.push_back(id.get<std::uint64_t>());
  }
  return ids;
}

vyk::app::CommandHandler test_handler(const CommandContext& context) {
  auto manager = context.manager;
  auto gate = std::make_shared<Gate>();
  return [manager, gate](CommandRequest request, CommandReply reply) -> bool {
    const std::string& name = request.name;
    const json& args = request.args;
    if (name == "test_echo") {
      reply(vyk::app::json_result(json{{"args", args}, {"window", request.window}}));
    } else if (name == "test_wait") {
      vyk::spawn([gate, reply] {
        std::unique_lock lock(gate->mutex);
        gate->cv.wait(lock, [&] { return gate->open; });
        reply(vyk::app::json_result(json("released")));
      });
    } else if (name == "test_release") {
      {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
      }
      gate->cv.notify_all();
      reply(vyk::app::json_result(json(nullptr)));
    } else if (name == "list_downloads") {
      reply(vyk::app::json_result(json::parse(vyk::serialize_download_snapshots(manager->list()))));
    } else if (name == "get_settings") {
      reply(vyk::app::json_result(json::parse(vyk::serialize_settings(manager->settings(), false))));
    } else if (name == "save_settings") {
      auto settings = vyk::read_settings_arg(args.value("settings", json::object()));
      if (!settings.ok()) {
        reply(vyk::app::fail(settings.error().to_string()));
        return true;
      }
      auto updated = manager->update_settings(std::move(settings).value());
      if (updated.ok()) {
        reply(vyk::app::json_result(json(nullptr)));
      } else {
        reply(vyk::app::fail(updated.error().to_string()));
      }
    } else if (name == "get_queues") {
      json queues = json::array();
      for (const auto& q : manager->queues())
        queues.push_back(json::parse(vyk::serialize_queue(q)));
      reply(vyk::app::json_result(queues));
    } else if (name == "add_download") {
      vyk::AddOptions options;
      const json opts = args.value("opts", json::object());
      options.url = opts.value("url", std::string());
      options.start = opts.value("start", false);
      auto added = manager->add(std::move(options));
      if (added.ok()) {
        reply(vyk::app::json_result(json::parse(vyk::serialize_download_snapshot(added.value()))));
      } else {
        reply(vyk::app::fail(added.error().to_string()));
      }
    } else if (name == "start_downloads" || name == "pause_downloads") {
      for (auto id : ids_of(args)) {
        auto r = name == "start_downloads" ? manager->start_download(id) : manager->pause(id);
        if (!r.ok()) {
          reply(vyk::app::fail(r.error().to_string()));
          return true;
        }
      }
      reply(vyk::app::json_result(json(nullptr)));
    } else if (name == "theme_list" || name == "take_browser_adds") {
      reply(vyk::app::json_result(json::array()));
    } else if (name == "theme_css") {
      reply(vyk::app::json_result(json("")));
    } else if (name == "disk_space" || name == "set_tray_labels") {
      reply(vyk::app::json_result(json(nullptr)));
    } else {
      return false;
    }
    return true;
  };
}

}  // namespace

int main(int argc, char** argv) {
  auto joins = vyk::app::production_joins();
  joins.command_handler = test_handler;
  return vyk::app::program_entry(argc, argv, joins);
}
