#pragma once
// The table of the program's page commands: each name with how it runs, the readers of its
// arguments and its body. The shell hands every page request to `handle` (the CommandHandler of
// app/core/command.h) and knows nothing else of the commands.
//
// Dispatch: a request is handled only when its name equals a registered name exactly (bytes,
// letter case: "Platform" and "platform " are unknown); an unknown name returns false without an
// answer, and the shell answers with its own text.
// Arguments: read in the order the command declares them; the first that is missing or does not
// convert answers `invalid_argument_text` and the body never runs.
// Modes: a Main command reads, runs and answers on the calling thread (the shell's main thread)
// before `handle` returns; a Task command moves the whole request into a task of its own
// (engine/core/tasks.h), which reads, runs and answers from that thread, so a slow body never
// holds the main loop. Every request gets its own task; there is no limit on how many run.
// Every request is answered exactly once; a body that throws is answered "command `{}` failed:
// {}".
//
// Groups of commands join through `add`, by name, before the first request; each group lives in
// app/commands/<group>_commands.cpp as `register_<group>_commands(table, ...)`.
//
// Threading: `add` and `handle` may be called from any thread. Tasks keep what they use alive,
// so the table may go before its tasks end; `stop` lets the exit path wait for them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/commands/command_args.h"
#include "app/commands/command_result.h"
#include "app/core/command.h"
#include "engine/core/cancellation.h"

namespace vyk::app {

enum class Mode { Main, Task };

class CommandTable {
 public:
  CommandTable();
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // Registers `name` with the readers of its arguments (built by `args(...)`) and its body, which
  // takes the read values in the same order and returns a CommandResult. Returns false, keeping
  // the first, when the name is registered already.
  template <class... T, class Body>
  bool add(std::string name, Mode mode, std::tuple<Arg<T>...> readers, Body body) {
    auto run = [name, readers = std::move(readers),
                body = std::move(body)](const ArgSource& source) -> CommandResult {
      std::tuple<std::optional<T>...> values;
      std::optional<std::string> error;
      read_in_order(name, readers, values, source, error, std::index_sequence_for<T...>{});
      if (error) return fail(std::move(*error));
      return std::apply([&](auto&... v) { return body(std::move(*v)...); }, values);
    };
    return add_entry(std::move(name), mode, std::move(run));
  }
  // A command without arguments.
  template <class Body>
  bool add(std::string name, Mode mode, Body body) {
    return add(std::move(name), mode, std::tuple<>{}, std::move(body));
  }

  // The CommandHandler: false for an unknown name, otherwise true and exactly one answer through
  // `reply` (before returning for a Main command, later from a task for a Task command).
  bool handle(CommandRequest request, CommandReply reply);
  // `handle` as a CommandHandler for the shell; it keeps the table's commands alive.
  CommandHandler handler();

  // The registered names, sorted, and how one of them runs.
  std::vector<std::string> names() const;
  std::optional<Mode> mode(std::string_view name) const;

  // Cancels the token of every task body (arg::stop_token) and waits until the tasks that are
  // running have answered, or `deadline` passes; true when none is left. Task requests that
  // come later still run, with the token already cancelled.
  bool stop(std::chrono::steady_clock::time_point deadline);
  // The window `label` is gone, and with it the reader of its requests' answers: cancels the token
  // of every task body its page started that is still running (the body answers as it does when
  // stopped). Any thread.
  void window_closed(std::string_view label);
  // Task commands started and not yet answered.
  std::size_t running_tasks() const;

 private:
  using Run = std::function<CommandResult(const ArgSource&)>;
  struct Entry {
    Mode mode;
    Run run;
  };
  struct Shared;

  template <class... T, std::size_t... I>
  static void read_in_order(const std::string& name, const std::tuple<Arg<T>...>& readers,
                            std::tuple<std::optional<T>...>& values, const ArgSource& source,
                            std::optional<std::string>& error, std::index_sequence<I...>) {
    // The comma fold reads left to right; once one failed the rest are not read.
    (read_one(name, std::get<I>(readers), std::get<I>(values), source, error), ...);
  }
  template <class T>
  static void read_one(const std::string& name, const Arg<T>& reader, std::optional<T>& value,
                       const ArgSource& source, std::optional<std::string>& error) {
    if (error) return;
    auto r = reader.read(source);
    if (r.ok()) {
      value.emplace(std::move(r).value());
    } else {
      error = invalid_argument_text(name, reader.key, r.error().message);
    }
  }

  bool add_entry(std::string name, Mode mode, Run run);
  static bool dispatch(const std::shared_ptr<Shared>& shared, CommandRequest request,
                       CommandReply reply);

  std::shared_ptr<Shared> shared_;
};

}  // namespace vyk::app
