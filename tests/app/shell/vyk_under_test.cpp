// vyk-under-test: the vyk program with three commands of the window tests' own in front of the
// program's command table; every other command goes to the real table.
//   test_echo {…}       → {"args": the arguments, "window": the label the shell gave the call}
//   test_wait {}        → answered from another thread once test_release has run, so a test can
//   test_release {}        see the main loop serve other calls while a task command is pending.
// Its theme reader trusts the tests' key instead of the product's (it links vyk_themes_test), so
// the packages of vyk-theme-fixture install through the real paths: command line, hand-over and
// socket. VYK_TEST_MAX_WAITING=<n> sets the bound on links and folders waiting for Add dialogs
// (ten thousand in the product), so that a burst past it takes a test seconds, not an hour.

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "app/entry/joins.h"
#include "app/entry/program.h"
#include "engine/core/tasks.h"

namespace {

using nlohmann::json;
using vyk::app::CommandHandler;
using vyk::app::CommandReply;
using vyk::app::CommandRequest;

struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;  // guarded by mutex
};

CommandHandler with_test_commands(CommandHandler program) {
  auto gate = std::make_shared<Gate>();
  return [program = std::move(program), gate](CommandRequest request, CommandReply reply) {
    const std::string& name = request.name;
    if (name == "test_echo") {
      reply(vyk::app::json_result(json{{"args", request.args}, {"window", request.window}}));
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
      reply(vyk::app::done());
    } else {
      return program(std::move(request), std::move(reply));
    }
    return true;
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::size_t> max_waiting;
  if (const char* n = std::getenv("VYK_TEST_MAX_WAITING"); n != nullptr && *n != '\0') {
    max_waiting = std::stoul(n);
  }
  auto joins = vyk::app::production_joins(max_waiting);
  joins.command_handler =
      [program = joins.command_handler](
          const vyk::app::CommandContext& context) -> vyk::Result<CommandHandler, std::string> {
    auto handler = program(context);
    if (!handler.ok()) return handler;
    return with_test_commands(std::move(handler).value());
  };
  return vyk::app::program_entry(argc, argv, joins);
}
