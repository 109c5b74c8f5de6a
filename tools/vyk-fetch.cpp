// vyk-fetch: the real download manager without windows.
//
//   vyk-fetch --data-dir DIR [--set KEY=JSON]... [--queue ID] [--no-start] [URL...]
//
// Starts the Manager on DIR exactly as the application does, applies each --set through the
// settings update, adds each URL (started; with --queue into that queue, which is then started;
// with --no-start paused), prints every engine event as the JSON line the pages receive, and ends
// when nothing runs or waits: status 0 when every download it knows of completed, 1 otherwise,
// 2 after SIGINT or SIGTERM (which take the orderly shutdown). Like the program, it holds the data
// folder's lock while it runs: a folder that the program or another vyk-fetch uses is refused at
// once (status 1, the Manager's text on standard error).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/core/json_error.h"
#include "engine/core/tasks.h"
#include "engine/manager/manager.h"
#include "engine/manager/manager_texts.h"
#include "platform/memory.h"
#include "platform/open_files.h"
#include "platform/signals.h"

namespace {

using namespace vyk;

constexpr const char* kUsage =
    "usage: vyk-fetch --data-dir DIR [--set KEY=JSON]... [--queue ID] [--no-start] [URL...]\n";

struct Options {
  std::string data_dir;
  std::vector<std::pair<std::string, std::string>> sets;
  std::optional<std::uint64_t> queue_id;
  bool no_start = false;
  std::vector<std::string> urls;
};

std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--data-dir") {
      auto v = next();
      if (!v) return std::nullopt;
      o.data_dir = *v;
    } else if (arg == "--set") {
      auto v = next();
      if (!v) return std::nullopt;
      const auto eq = v->find('=');
      if (eq == std::string::npos || eq == 0) return std::nullopt;
      o.sets.emplace_back(v->substr(0, eq), v->substr(eq + 1));
    } else if (arg == "--queue") {
      auto v = next();
      if (!v) return std::nullopt;
      char* end = nullptr;
      errno = 0;
      const unsigned long long id = std::strtoull(v->c_str(), &end, 10);
      if (v->empty() || *end != '\0' || errno != 0 || (*v)[0] == '-') return std::nullopt;
      o.queue_id = id;
    } else if (arg == "--no-start") {
      o.no_start = true;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) o.urls.emplace_back(argv[i]);
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else {
      o.urls.push_back(arg);
    }
  }
  if (o.data_dir.empty()) return std::nullopt;
  return o;
}

// The settings with `key` set to the JSON text `value`, read by the same rules as a page's save.
Result<Settings, std::string> with_setting(const Settings& current, const std::string& key,
                                           const std::string& value) {
  nlohmann::json j = nlohmann::json::parse(serialize_settings(current, false));
  if (!j.contains(key)) return fmt::format("unknown setting {}", key);
  try {
    j[key] = nlohmann::json::parse(value);
  } catch (const nlohmann::json::exception& e) {
    return fmt::format("--set {}: {}", key, e.what());
  }
  auto read = read_settings_arg(j);
  if (!read.ok()) return fmt::format("--set {}: {}", key, read.error().to_string());
  return std::move(read).value();
}

// The orderly stop; what its save could not write is said on standard error.
void shut_down(Manager& manager) {
  if (const SaveFailures failed = manager.shutdown(); failed.any()) {
    fmt::print(stderr, "vyk-fetch: {}\n", fmt::format(manager_texts::kLastSaveFailed, failed.text));
  }
}

// What the waiting main thread is woken for.
struct Wake {
  std::mutex mutex;
  std::condition_variable cv;
  bool exit_requested = false;
  std::optional<int> signal;
  void notify() { cv.notify_all(); }
};

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and the signals wait for
  // the thread below.
  platform::block_termination_signals();
  // Hundreds of downloads at once need more descriptors than a session's usual soft limit.
  platform::raise_open_file_limit();

  const auto opts = parse_args(argc, argv);
  if (!opts) {
    std::fputs(kUsage, stderr);
    return 64;
  }

  auto wake = std::make_shared<Wake>();
  auto out_mutex = std::make_shared<std::mutex>();
  auto on_event = make_event_callback([wake, out_mutex](EngineEvent event) {
    const auto* finished = std::get_if<QueueFinishedEvent>(&event);
    if (finished != nullptr && finished->action == PostAction::Exit) {
      // The application's exit comes first, then the event, as in the application.
      std::lock_guard lock(wake->mutex);
      wake->exit_requested = true;
    }
    {
      const std::string line = event_payload(event) + "\n";
      std::lock_guard lock(*out_mutex);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    wake->notify();
  });

  std::thread([wake] {
    for (;;) {
      if (auto sig = platform::wait_termination_signal(std::chrono::seconds(3600))) {
        std::lock_guard lock(wake->mutex);
        wake->signal = sig;
        wake->notify();
        return;
      }
    }
  }).detach();

  auto started = Manager::start(opts->data_dir, on_event);
  if (!started.ok()) {
    std::fprintf(stderr, "vyk-fetch: %s\n", started.error().to_string().c_str());
    return 1;
  }
  auto manager = std::move(started).value();

  bool failed = false;
  for (const auto& [key, value] : opts->sets) {
    auto next = with_setting(manager->settings(), key, value);
    if (!next.ok()) {
      std::fprintf(stderr, "vyk-fetch: %s\n", next.error().c_str());
      shut_down(*manager);
      return 64;
    }
    if (auto r = manager->update_settings(std::move(next).value()); !r.ok()) {
      std::fprintf(stderr, "vyk-fetch: --set %s: %s\n", key.c_str(), r.error().to_string().c_str());
      shut_down(*manager);
      return 64;
    }
  }

  for (const auto& url : opts->urls) {
    AddOptions add;
    add.url = url;
    add.queue_id = opts->queue_id;
    add.start = !opts->no_start && !opts->queue_id;
    if (auto r = manager->add(std::move(add)); !r.ok()) {
      std::fprintf(stderr, "vyk-fetch: %s: %s\n", url.c_str(), r.error().to_string().c_str());
      failed = true;
    }
  }
  if (opts->queue_id && !opts->no_start) {
    if (auto r = manager->start_queue(*opts->queue_id); !r.ok()) {
      std::fprintf(stderr, "vyk-fetch: queue %llu: %s\n",
                   static_cast<unsigned long long>(*opts->queue_id), r.error().to_string().c_str());
      failed = true;
    }
  }

  std::optional<int> signal;
  {
    std::unique_lock lock(wake->mutex);
    for (;;) {
      if (wake->signal || wake->exit_requested) break;
      lock.unlock();
      const bool idle = manager->activity().idle();
      lock.lock();
      if (idle) break;
      // Events wake us; the timeout only covers a change that reports none.
      wake->cv.wait_for(lock, std::chrono::milliseconds(250));
    }
    signal = wake->signal;
  }

  shut_down(*manager);
  int status = 2;
  if (!signal) {
    bool all_done = !failed;
    for (const auto& d : manager->list()) {
      all_done = all_done && d.record.status == DownloadStatus::Completed;
    }
    status = all_done ? 0 : 1;
  }
  std::fflush(stdout);
  // Threads that outlived the shutdown's wait must not run into static destructors.
  platform::check_for_leaks_before_exit();
  std::_Exit(status);
}
