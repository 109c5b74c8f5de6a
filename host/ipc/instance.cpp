#include "host/ipc/instance.h"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "host/ipc/pipe_client.h"
#include "host/ipc/protocol.h"
#include "platform/pipe_socket.h"

namespace vyk::ipc {
namespace fs = std::filesystem;

namespace {

// Makes the data folder (private, as the state files in it are). False when it cannot be made: no
// instance can keep its state there, so there is nobody to wait for.
bool make_data_folder(const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir.parent_path(), ec);
  if (!ec && ::mkdir(data_dir.c_str(), 0700) != 0 && errno != EEXIST) {
    ec = std::error_code(errno, std::generic_category());
  }
  if (!ec && !fs::is_directory(data_dir, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  return !ec;
}

}  // namespace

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
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Whatever it says, somebody is running and had the request: this start ends. A refusal
    // (a folder the program cannot use) is this start's failure, said where it was started.
    nlohmann::json reply;
    if (hand_off_to_running_instance(request, left, nullptr, &reply)) {
      const auto ok = reply.find("ok");
      const auto error = reply.find("error");
      if (reply.is_object() && ok != reply.end() && *ok == false && error != reply.end() &&
          error->is_string()) {
        return {InstanceOutcome::Declined, error->get<std::string>(), {}};
      }
      return {InstanceOutcome::HandedOver, {}, {}};
    }
    // The start goes on without the lock and fails on that folder with its own text.
    if (!make_data_folder(data_dir)) return {InstanceOutcome::Run, {}, {}};
    auto attempt = platform::lock_folder(data_dir);
    if (attempt.lock.held()) return {InstanceOutcome::Run, {}, std::move(attempt.lock)};
    if (!attempt.in_use) {
      return {InstanceOutcome::Refused, platform::cannot_lock_text(data_dir, attempt.error), {}};
    }
    // Another kind of manager never answers on the socket: no use waiting for it.
    if (attempt.holder.pid && !attempt.holder.is_this_program()) {
      return {InstanceOutcome::Refused, platform::folder_in_use_text(data_dir, attempt.holder), {}};
    }
    if (Clock::now() >= deadline) {
      return {InstanceOutcome::Refused,
              attempt.holder.pid ? fmt::format(kNotAnsweringText, *attempt.holder.pid)
                                 : std::string(kNotAnsweringUnknownText),
              {}};
    }
    std::this_thread::sleep_for(
        std::min(options.retry_every,
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())));
  }
}

}  // namespace vyk::ipc
