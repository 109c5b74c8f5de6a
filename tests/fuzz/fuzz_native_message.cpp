// The native-messaging host's reader: what a browser writes on the host's standard input, each
// message a 4-byte little-endian length and that much JSON. The input is read both as it stands
// (lengths and all) and as the body of one message; every message read is a value that writes out
// compact and reads back the same, and only an object whose type is add, show or batch may start
// the application.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/ipc/protocol.h"
#include "host/native/native_host.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace vyk;

// A file in memory holding `bytes`, read from its start.
int memory_file(std::string_view bytes) {
  const int fd = ::memfd_create("vyk-fuzz-native", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  return fd;
}

void read_all(std::string_view stream) {
  const int fd = memory_file(stream);
  while (true) {
    auto read = host::read_native_message(fd);
    if (!read.ok() || !read.value()) break;
    const nlohmann::json& message = *read.value();
    const auto again = ipc::parse_message(ipc::compact(message));
    FUZZ_CHECK(again.ok() && again.value() == message);
    const bool starts = host::may_start_application(message);
    const bool typed =
        message.is_object() && message.contains("type") && message["type"].is_string();
    const std::string type = typed ? message["type"].get<std::string>() : "";
    FUZZ_CHECK(starts == (type == "add" || type == "show" || type == "batch"));
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  read_all(input);
  std::string framed;
  for (int i = 0; i < 4; ++i) framed += static_cast<char>((size >> (8 * i)) & 0xFF);
  framed += input;
  read_all(framed);
  return 0;
}
