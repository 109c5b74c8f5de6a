#pragma once
// Runs a real program as a child for tests: given standard input, captured standard output and
// error, and changed environment variables.
//
//   auto r = vyk::test::run_child(bin / "vyk-host", {}, framed_input, {{"XDG_RUNTIME_DIR", dir}});
//   EXPECT_EQ(r.status, 0);

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyk::test {

struct ChildResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// An environment change: the variable's new value, or nullopt to unset it.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// Runs `program` with `args`, writes `input` to its standard input and closes it, and waits for
// it to end.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      std::string_view input, const std::vector<EnvChange>& env = {});

// Starts `argv` (its program looked up on PATH when the name has no slash) with its standard
// output written to the file `out` and its standard error to `err` (each created or emptied;
// "/dev/null" discards; an empty `err` leaves the caller's), leaving it running; its pid, or -1
// when it could not start.
pid_t start_child(const std::vector<std::string>& argv, const std::string& out,
                  const std::string& err = "");

// The current environment with `changes` applied, as "NAME=value" entries.
std::vector<std::string> changed_environment(const std::vector<EnvChange>& changes);

// strace's `-E` argument for a program it traces: LeakSanitizer cannot work in a traced process
// (it fails the program at its exit), so a sanitizer build's traced child runs without the leak
// check, which the untraced runs keep. Other builds ignore the variable.
std::string untraced_leak_check_env();

}  // namespace vyk::test
