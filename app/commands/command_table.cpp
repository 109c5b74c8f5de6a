#include "app/commands/command_table.h"

#include <algorithm>
#include <exception>
#include <map>

#include <fmt/format.h>

#include "engine/core/tasks.h"

namespace vyk::app {

// What the table and its running tasks share: the commands (read-only once registered, but
// guarded since groups may register from any thread), the stop token and the count of tasks.
struct CommandTable::Shared {
  mutable std::mutex commands_mutex;
  std::unordered_map<std::string, std::shared_ptr<const Entry>> commands;  // commands_mutex

  CancellationToken stop;

  // The tokens of the task bodies still running, by the label of the window that sent their
  // request: closing the window cancels them.
  mutable std::mutex windows_mutex;
  std::multimap<std::string, CancellationToken, std::less<>> window_tasks;  // windows_mutex

  mutable std::mutex tasks_mutex;
  std::condition_variable tasks_done;
  std::size_t tasks = 0;  // tasks_mutex

  std::shared_ptr<const Entry> find(const std::string& name) const {
    std::lock_guard lock(commands_mutex);
    auto it = commands.find(name);
    return it == commands.end() ? nullptr : it->second;
  }
};

namespace {

CommandResult run_guarded(const std::string& name, const std::function<CommandResult()>& run) {
  try {
    return run();
  } catch (...) {
    return fail(
        fmt::format("command `{}` failed: {}", name, describe_exception(std::current_exception())));
  }
}

}  // namespace

CommandTable::CommandTable() : shared_(std::make_shared<Shared>()) {}

bool CommandTable::add_entry(std::string name, Mode mode, Run run) {
  std::lock_guard lock(shared_->commands_mutex);
  auto entry = std::make_shared<const Entry>(Entry{mode, std::move(run)});
  return shared_->commands.emplace(std::move(name), std::move(entry)).second;
}

bool CommandTable::handle(CommandRequest request, CommandReply reply) {
  return dispatch(shared_, std::move(request), std::move(reply));
}

CommandHandler CommandTable::handler() {
  return [shared = shared_](CommandRequest request, CommandReply reply) {
    return dispatch(shared, std::move(request), std::move(reply));
  };
}

bool CommandTable::dispatch(const std::shared_ptr<Shared>& shared, CommandRequest request,
                            CommandReply reply) {
  std::shared_ptr<const Entry> entry = shared->find(request.name);
  if (!entry) return false;

  if (entry->mode == Mode::Main) {
    const ArgSource source{request.args, request.window, shared->stop};
    reply(run_guarded(request.name, [&] { return entry->run(source); }));
    return true;
  }

  {
    std::lock_guard lock(shared->tasks_mutex);
    ++shared->tasks;
  }
  // Registered before `handle` returns, so a window closed right after its request still
  // cancels it.
  const CancellationToken token = shared->stop.child();
  const auto registered = [&] {
    std::lock_guard lock(shared->windows_mutex);
    return shared->window_tasks.emplace(request.window, token);
  }();
  spawn([shared, entry, token, registered, request = std::move(request),
         reply = std::move(reply)]() mutable {
    // Counted out however the task ends, and only after everything the request held is gone
    // (locals die before `leave`), so `stop` never returns while a task still uses anything.
    struct Leave {
      Shared& s;
      decltype(registered) window_task;
      ~Leave() {
        {
          std::lock_guard lock(s.windows_mutex);
          s.window_tasks.erase(window_task);
        }
        std::lock_guard lock(s.tasks_mutex);
        --s.tasks;
        s.tasks_done.notify_all();
      }
    } leave{*shared, registered};
    const auto command = std::move(entry);
    const CommandRequest req = std::move(request);
    const CommandReply answer = std::move(reply);
    const ArgSource source{req.args, req.window, token};
    answer(run_guarded(req.name, [&] { return command->run(source); }));
  });
  return true;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  {
    std::lock_guard lock(shared_->commands_mutex);
    for (const auto& [name, entry] : shared_->commands) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<Mode> CommandTable::mode(std::string_view name) const {
  auto entry = shared_->find(std::string(name));
  if (!entry) return std::nullopt;
  return entry->mode;
}

bool CommandTable::stop(std::chrono::steady_clock::time_point deadline) {
  shared_->stop.cancel();
  std::unique_lock lock(shared_->tasks_mutex);
  return shared_->tasks_done.wait_until(lock, deadline, [&] { return shared_->tasks == 0; });
}

void CommandTable::window_closed(std::string_view label) {
  std::vector<CancellationToken> closing;
  {
    std::lock_guard lock(shared_->windows_mutex);
    const auto [first, last] = shared_->window_tasks.equal_range(label);
    for (auto it = first; it != last; ++it) closing.push_back(it->second);
  }
  for (const auto& token : closing) token.cancel();
}

std::size_t CommandTable::running_tasks() const {
  std::lock_guard lock(shared_->tasks_mutex);
  return shared_->tasks;
}

}  // namespace vyk::app
