/*
 * Checks a command table against kProgramCommands in both directions, so an empty result means
 * that names and modes both agree.
 */
#include "app/commands/program_commands.h"

#include <algorithm>

namespace vyk::app {

std::vector<std::string> check_program_commands(const CommandTable& table) {
  std::vector<std::string> problems;
  for (const auto& c : kProgramCommands) {
    const auto mode = table.mode(c.name);
    if (!mode) {
      problems.push_back("missing: " + std::string(c.name));
    } else if (*mode != c.mode) {
      problems.push_back((c.mode == Mode::Task ? "runs as a task: " : "runs on the main thread: ") +
                         std::string(c.name));
    }
  }
  // The loop above looks up only the expected names, so a surplus command shows up only in this
  // pass over the table's own names.
  for (const auto& name : table.names()) {
    const bool known = std::any_of(kProgramCommands.begin(), kProgramCommands.end(),
                                   [&](const ProgramCommand& c) { return c.name == name; });
    if (!known) problems.push_back("not a program command: " + name);
  }
  return problems;
}

}  // namespace vyk::app
