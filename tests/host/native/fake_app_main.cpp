// A stand-in for the application that the host starts in tests: it serves the user's socket for
// one connection, answering every request line with how it was started, and ends (at the latest
// after 20 s, should nobody come).
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>

#include "host/ipc/line_reader.h"
#include "host/ipc/protocol.h"
#include "platform/pipe_socket.h"

int main(int argc, char**) {
  ::alarm(20);
  struct stat in {
  }, null{};
  const bool stdin_null = ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 &&
                          in.st_rdev == null.st_rdev && S_ISCHR(in.st_mode);
  const bool own_session = ::getsid(0) == ::getpid();
  auto path = vyk::platform::pipe_socket_path();
  if (!path.ok()) return 1;
  auto listener = vyk::platform::SocketListener::listen(path.value());
  if (!listener.ok()) return 1;
  auto conn = listener.value().accept();
  if (!conn.ok()) return 1;
  vyk::ipc::LineReader reader(conn.value());
  std::string line;
  while (reader.next(line) == vyk::ipc::LineStatus::Line) {
    const nlohmann::json reply = {{"ok", true},
                                  {"arguments", argc - 1},
                                  {"own_session", own_session},
                                  {"stdin_null", stdin_null},
                                  {"request", line}};
    if (!conn.value().write_all(vyk::ipc::compact(reply) + "\n").ok()) break;
  }
  return 0;
}
