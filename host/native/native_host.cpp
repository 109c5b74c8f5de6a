/*
 * Reads length-prefixed JSON messages from a descriptor, passes those that fit to the application
 * over a pipe and writes one reply for each, until the input ends or a read or write fails.
 * run_native_host drives the loop: read_native_message decodes, a size check filters, relay
 * obtains the answer and write_native_message frames it. relay first tries an application that is
 * already listening; only then, for the types may_start_application admits, does it launch the
 * program application_for picks and poll for it. Failures inside relay come back as replies, so
 * they do not end the loop.
 */
#include "host/native/native_host.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "engine/core/engine_error.h"
#include "host/extension_ids.h"
#include "host/ipc/pipe_client.h"
#include "host/ipc/protocol.h"
#include "platform/process.h"

namespace vyk::host {
namespace {

using Clock = std::chrono::steady_clock;

// kTooLarge and kTooLargeForVyk spell out 64 MiB and 8 MiB as words, so changing a constant
// without its text breaks the build.
static_assert(kMaxNativeMessage == 64u << 20 && ipc::kMaxRequestLine == 8u << 20,
              "the texts of a message too large name these limits");

std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

enum class ReadStatus { Full, EndBefore, EndInside, Failed };

// Reads exactly `size` bytes; says whether the input ended before the first byte or inside.
ReadStatus read_exact(int fd, char* out, std::size_t size, std::error_code& ec) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      return ReadStatus::Failed;
    }
    // A read of zero bytes is the end of input. With nothing read yet it fell between two reads;
    // after 2 of 4 bytes it cut one short.
    if (n == 0) return got == 0 ? ReadStatus::EndBefore : ReadStatus::EndInside;
    got += static_cast<std::size_t>(n);
  }
  return ReadStatus::Full;
}

Result<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error_text(last_error());
    }
    // A write that takes nothing yet reports no error would keep this loop spinning, so it counts
    // as a failure.
    if (n == 0) return std::string("failed to write whole buffer");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

nlohmann::json failure_reply(std::string_view error) {
  return ipc::error_reply(error);
}

nlohmann::json not_running_reply(std::string error) {
  return {{"error", std::move(error)}, {"ok", false}, {"running", false}};
}

// The application's answer to `message`, starting the application when that is allowed.
nlohmann::json relay(const nlohmann::json& message, const HostOptions& options) {
  if (auto conn = ipc::open_pipe(options.exchange_limit); conn.ok()) {
    auto reply = ipc::pipe_request(std::move(conn).value(), message);
    if (reply.ok()) return std::move(reply).value();
  }
  if (!may_start_application(message)) return not_running_reply(std::string(text::kNotRunning));

  std::filesystem::path exe = options.executable;
  if (exe.empty()) {
    if (auto ec = platform::current_executable(exe)) {
      return not_running_reply(std::string(text::kCouldNotStart) + system_error_text(ec));
    }
  }
  auto started = platform::WatchedStart::start(application_for(exe).string(), {},
                                               {{std::string(kStartReportVariable), "1"}});
  if (!started.ok()) {
    return not_running_reply(std::string(text::kCouldNotStart) +
                             system_error_text(started.error()));
  }

  const auto deadline = Clock::now() + options.start_wait;
  while (true) {
    auto conn = ipc::open_pipe(options.exchange_limit);
    if (conn.ok()) {
      // Once it accepted us, its answer or its failure is final.
      auto reply = ipc::pipe_request(std::move(conn).value(), message);
      if (reply.ok()) return std::move(reply).value();
      return not_running_reply(std::string(text::kDidNotAnswer) + reply.error());
    }
    // The clock is checked only after a failed try, so even a start_wait of zero gives the started
    // program one attempt.
    const auto now = Clock::now();
    if (now >= deadline) {
      return not_running_reply(std::string(text::kDidNotAnswer) + conn.error());
    }
    // With the defaults the pause is 150 ms; with 40 ms left it shrinks to 40, so the wait does
    // not overshoot the deadline by a whole interval.
    const auto pause = std::min(
        options.retry_every, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    // The pause watches the started program: one that fails will not answer, so say why now
    // rather than after the whole wait.
    const auto ended = started.value().wait_for_exit(pause);
    if (ended && !ended->success()) {
      std::string reason = started.value().first_error_line();
      if (reason.empty()) reason = ended->text();
      return not_running_reply(std::string(text::kCouldNotStart) + reason);
    }
    // One that ended well was a second start that handed the request to a running instance, to
    // be reached on a later try.
    if (ended) std::this_thread::sleep_for(pause);
  }
}

}  // namespace

Result<void, std::string> write_native_message(int fd, const nlohmann::json& message) {
  const std::string body = ipc::compact(message);
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out;
  out.reserve(4 + body.size());
  // Lowest byte first, whatever the machine's own order: a body of 300 bytes (0x12C) gets the head
  // 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out += body;
  return write_all(fd, out);
}

bool may_start_application(const nlohmann::json& message) {
  if (!message.is_object()) return false;
  const auto type = message.find("type");
  // get_ref throws when the value is not a string, so a missing or non-string "type" has to be
  // turned away first.
  if (type == message.end() || !type->is_string()) return false;
  const auto& t = type->get_ref<const std::string&>();
  return t == "add" || t == "show" || t == "batch";
}

std::filesystem::path application_for(const std::filesystem::path& executable) {
  std::string stem = executable.stem().string();
  for (auto& c : stem) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Only the lowered copy is compared: "/opt/x/VYK-Host" gives "/opt/x/vyk", while "/opt/x/vyk"
  // comes back unchanged.
  if (stem == "vyk-host") return executable.parent_path() / "vyk";
  return executable;
}

bool is_host_mode_argument(std::string_view argument) {
  return argument.starts_with("chrome-extension://") || argument == "--native-messaging-host" ||
         argument == kFirefoxExtensionId;
}

Result<std::optional<nlohmann::json>, std::string> read_native_message(int fd) {
  unsigned char head[4];
  std::error_code ec;
  switch (read_exact(fd, reinterpret_cast<char*>(head), 4, ec)) {
    case ReadStatus::Full:
      break;
    case ReadStatus::EndBefore:
    case ReadStatus::EndInside:
      return std::optional<nlohmann::json>();
    case ReadStatus::Failed:
      return system_error_text(ec);
  }
  // The bytes promote to int, where a top byte of 0x80 or more shifted by 24 would not fit; the
  // cast keeps that shift unsigned.
  const std::uint32_t length =
      head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
  // Checked before the body is allocated, so a head announcing almost 4 GiB costs no memory. The
  // body stays unread in the stream.
  if (length > kMaxNativeMessage) return std::string(text::kTooLarge);
  std::string body(length, '\0');
  switch (read_exact(fd, body.data(), length, ec)) {
    case ReadStatus::Full:
      break;
    case ReadStatus::EndBefore:
    case ReadStatus::EndInside:
      return std::string(text::kShortBody);
    case ReadStatus::Failed:
      return system_error_text(ec);
  }
  auto parsed = ipc::parse_message(body);
  if (!parsed.ok()) return std::move(parsed).error();
  return std::optional<nlohmann::json>(std::move(parsed).value());
}

int run_native_host(int in_fd, int out_fd, const HostOptions& options) {
  while (true) {
    auto read = read_native_message(in_fd);
    // After a failed read the next head can no longer be located, for instance behind an oversized
    // body, so the failure is reported once and the loop stops.
    if (!read.ok()) {
      (void)write_native_message(out_fd, failure_reply(read.error()));
      return 1;
    }
    // Only an empty optional means the end of input; a JSON null is a message and goes on to
    // relay.
    if (!read.value()) return 0;
    const nlohmann::json message = std::move(*read.value());

    nlohmann::json reply;
    // Measured on the compact text that gets forwarded, not on the bytes received, plus one for
    // the line end: 8388607 bytes still pass, 8388608 are refused. The loop goes on after a
    // refusal.
    if (ipc::compact(message).size() + 1 > ipc::kMaxRequestLine) {
      // The application would drop a line this long without a word; forwarding it would only
      // look like a dead application and start a second one.
      reply = failure_reply(text::kTooLargeForVyk);
    } else {
      reply = relay(message, options);
    }
    if (!write_native_message(out_fd, reply).ok()) return 1;
  }
}

int run_native_host() {
  // With the signal ignored, writing to a browser that has closed its end fails with EPIPE, which
  // write_all returns as text, and the loop ends with status 1 instead of the process being
  // killed.
  platform::ignore_sigpipe();
  return run_native_host(STDIN_FILENO, STDOUT_FILENO);
}

}  // namespace vyk::host
