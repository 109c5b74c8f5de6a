#include "host/ipc/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "engine/core/engine_error.h"
#include "host/ipc/pipe_client.h"
#include "host/ipc/protocol.h"
#include "platform/pipe_socket.h"

namespace vyk::ipc {
namespace fs = std::filesystem;

namespace {

// One try at the instance lock, without waiting.
struct LockTry {
  std::optional<InstanceLock> lock;
  // The data folder itself cannot be made: no instance can keep its state there, so there is
  // nobody to wait for.
  bool folder_unusable = false;
};

// Takes the instance lock; on failure `failure` gets the reason unless the lock is merely held.
LockTry try_lock(const fs::path& data_dir, std::string& failure) {
  // The data folder is private, as the state files in it are.
  std::error_code ec;
  fs::create_directories(data_dir.parent_path(), ec);
  if (!ec && ::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    ec = std::error_code(errno, std::generic_category());
  }
  if (!ec && !fs::is_directory(data_dir, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) {
    failure = system_error_text(ec);
    return {std::nullopt, true};
  }
  const fs::path path = data_dir / "instance.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    failure = system_error_text(std::error_code(errno, std::generic_category()));
    return {};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    // A holder that does not answer is the usual case; keep the socket's failure as the reason.
    if (err != EWOULDBLOCK)
      failure = system_error_text(std::error_code(err, std::generic_category()));
    return {};
  }
  return {InstanceLock(fd), false};
}

}  // namespace

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string absolute_path_text(std::string_view path) {
  if (path.empty()) return {};
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec);
  if (ec) p = fs::path(path);
  p = p.lexically_normal();
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

nlohmann::json hand_off_request(const std::optional<std::string>& add_here,
                                const std::optional<std::string>& theme) {
  if (add_here) return {{"dir", absolute_path_text(*add_here)}, {"type", "add_here"}};
  if (theme) return {{"path", absolute_path_text(*theme)}, {"type", "install_theme"}};
  return {{"type", "show"}};
}

bool hand_off_to_running_instance(const nlohmann::json& request, std::chrono::milliseconds limit,
                                  std::string* failure, nlohmann::json* reply) {
  auto conn = open_pipe(std::max(limit, std::chrono::milliseconds(1)));
  if (!conn.ok()) {
    if (failure != nullptr) *failure = conn.error();
    return false;
  }
  auto answer = pipe_request(std::move(conn).value(), request);
  if (!answer.ok()) {
    if (failure != nullptr) *failure = answer.error();
    return false;
  }
  if (reply != nullptr) *reply = std::move(answer).value();
  return true;
}

InstanceDecision decide_instance(const nlohmann::json& request, const fs::path& data_dir,
                                 const InstanceOptions& options) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options.limit;
  std::string failure;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Whatever it says, somebody is running and had the request: this start ends. A refusal
    // (a folder the program cannot use) is this start's failure, said where it was started.
    nlohmann::json reply;
    if (hand_off_to_running_instance(request, left, &failure, &reply)) {
      const auto ok = reply.find("ok");
      const auto error = reply.find("error");
      if (reply.is_object() && ok != reply.end() && *ok == false && error != reply.end() &&
          error->is_string()) {
        return {InstanceOutcome::Declined, error->get<std::string>(), {}};
      }
      return {InstanceOutcome::HandedOver, {}, {}};
    }
    auto taken = try_lock(data_dir, failure);
    if (taken.lock) return {InstanceOutcome::Run, {}, std::move(*taken.lock)};
    // The start goes on without the lock and fails on that folder with its own text.
    if (taken.folder_unusable) return {InstanceOutcome::Run, {}, {}};
    if (Clock::now() >= deadline) {
      return {
          InstanceOutcome::Refused, fmt::format(fmt::runtime(kInstanceRefusedText), failure), {}};
    }
    std::this_thread::sleep_for(
        std::min(options.retry_every,
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())));
  }
}

}  // namespace vyk::ipc
