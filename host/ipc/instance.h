#pragma once
// One running application per user, and the hand-off of a second start's request to it.
//
// A start first offers its request ("add_here" with a folder, else "install_theme" with a theme
// file, else "show") to the running instance over the socket; any reply ends the start. When
// nobody answers, the data folder's lock (platform/folder_lock.h) decides: its holder is the
// running instance, for as long as it lives, and its Manager keeps the folder to itself. A start
// that can neither hand over nor take the lock while another instance of the program holds it
// (still starting, or hanging, or listening at another socket path because its environment differs)
// keeps trying both for the hand-off's time limit and then gives up with a message, rather than
// becoming a second instance that would write the same state files. A lock held by another kind
// of manager (vyk-fetch), which never answers, refuses the start at once. A data folder that
// cannot be made at all (a file in its place) holds no instance to wait for: the start then runs
// without the lock, and the setup reports the folder.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/folder_lock.h"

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
  platform::FolderLock lock;  // held for a Run decision, unless the folder cannot be made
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

// The messages of a refused start. Another instance of the program holds the folder and gave no
// answer within the time limit: with its process id when it wrote it, else without.
inline constexpr const char* kNotAnsweringText =
    "Vyk is already running for this user but does not answer; wait a moment and start Vyk again, "
    "or end the running Vyk (process {}) and start it again";
inline constexpr const char* kNotAnsweringUnknownText =
    "Vyk is already running for this user but does not answer; wait a moment and start Vyk again, "
    "or end the running Vyk and start it again";
// The lock file cannot be opened or locked: platform::cannot_lock_text.

}  // namespace vyk::ipc
