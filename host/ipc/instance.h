#pragma once
// One running application per user, and the hand-off of a second start's request to it.
//
// A start first offers its request ("add_here" with a folder, else "install_theme" with a theme
// file, else "show") to the running instance over the socket; any reply ends the start. When
// nobody answers, a flock on "instance.lock" in the data folder decides: its holder is the running
// instance, for as long as it lives. A start that can neither hand over nor take the lock (the
// holder is still starting, or hangs, or listens at another socket path because its environment
// differs) keeps trying both for the hand-off's time limit and then gives up with a message,
// rather than becoming a second instance that would write the same state files. A data folder
// that cannot be made at all (a file in its place) holds no instance to wait for: the start then
// runs without the lock, and the setup reports the folder.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace vyk::ipc {

// The hand-off request: {"dir", "type": "add_here"} when `add_here` is given, else
// {"path", "type": "install_theme"} when `theme` is, else {"type": "show"}. Paths are made
// absolute first (against the current folder), since the running instance has a folder of its own.
nlohmann::json hand_off_request(const std::optional<std::string>& add_here,
                                const std::optional<std::string>& theme);

// `path` as an absolute path in normal form ("." and ".." resolved lexically, no trailing "/"),
// joined to the current folder when relative. An empty text stays empty.
std::string absolute_path_text(std::string_view path);

// One attempt to hand `request` to a running instance, the whole exchange within `limit`: true
// when it answered, whatever it said (`reply`, when given, receives the answer). Otherwise
// `failure` (when given) receives the reason.
bool hand_off_to_running_instance(const nlohmann::json& request, std::chrono::milliseconds limit,
                                  std::string* failure = nullptr, nlohmann::json* reply = nullptr);

// The held lock of the running instance; released when the object goes (or the process ends).
class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&& o) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class InstanceOutcome {
  Run,         // this process is the running instance: keep `lock` alive, start the application
  HandedOver,  // a running instance answered: end with status 0, saying nothing
  Declined,    // a running instance answered with an error: write `message` (that error) to
               // standard error and end with a failure status
  Refused,     // neither: write `message` to standard error and end with a failure status
};

struct InstanceDecision {
  InstanceOutcome outcome = InstanceOutcome::Run;
  std::string message;
  InstanceLock lock;
};

struct InstanceOptions {
  // How long the whole attempt may take, and how often it tries again while another process
  // holds the lock without answering.
  std::chrono::milliseconds limit{5000};
  std::chrono::milliseconds retry_every{100};
};

// Decides the course of this start. `data_dir` is created (0700) when missing.
InstanceDecision decide_instance(const nlohmann::json& request,
                                 const std::filesystem::path& data_dir,
                                 const InstanceOptions& options = {});

// The message of a refused start, with the last failure's text.
inline constexpr std::string_view kInstanceRefusedText =
    "Vyk is already running for this user but does not answer ({}); close it or try again";

}  // namespace vyk::ipc
