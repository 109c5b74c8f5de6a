#pragma once
// One command request from a page and its one answer: the contract between the shell, which
// only carries messages, and the command table (app/commands), which knows nothing of GTK.
//
// The shell builds a CommandRequest for every `invoke` of a page, with the label of the window
// whose web view sent it (never taken from the page's arguments), and hands it to a
// CommandHandler on the main thread. The handler answers through `reply` exactly once: at once
// for a main-thread command, later and from a worker thread for a task command. The shell
// carries a late answer back to the main loop before it reaches the page.

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/core/json_text.h"
#include "engine/core/result.h"

namespace vyk::app {

struct CommandRequest {
  std::string name;
  nlohmann::json args;  // always an object
  std::string window;   // label of the calling window ("main", "dlg-add-3", "props-12", ...)
};

// A command's answer: its JSON result (null for commands that return nothing) or the error text
// the page shows unchanged.
using CommandResult = Result<JsonText, std::string>;
using CommandReply = std::function<void(CommandResult)>;

// The answer of a command that returns nothing, a generic JSON answer, and an error answer.
inline CommandResult done() {
  return CommandResult(JsonText());
}
inline CommandResult json_result(const nlohmann::json& value) {
  return CommandResult(JsonText(value));
}
inline CommandResult fail(std::string text) {
  return CommandResult(std::move(text));
}

// Returns false, without calling `reply`, when the name is none of the program's commands; the
// shell then answers with its own unknown-command text.
using CommandHandler = std::function<bool(CommandRequest, CommandReply)>;

}  // namespace vyk::app
