#pragma once
// The lock that makes one process the only user of a data folder: a flock on "instance.lock" in
// the folder. Every Manager takes it at its start (the program takes it earlier still, when it
// decides to be the running instance, and hands it to its Manager), so that two managers - the
// program and vyk-fetch in any mix - never write each other's state files over.
//
// The holder writes "<process id> <program name>" into the file, so that a start that finds the
// lock held can say who holds it, and the program can tell another of its own instances (which
// answers on the socket once it has started) from a manager that never will. The lock belongs to
// the open file: it goes with the holder's descriptor, so a process that dies leaves none behind.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace vyk::platform {

struct LockAttempt;

// A held lock on a data folder; released when the object goes (or the process ends).
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)) {}
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  bool held() const { return fd_ >= 0; }
  // The folder as it was given to `lock_folder`.
  const std::filesystem::path& folder() const { return folder_; }

 private:
  friend LockAttempt lock_folder(const std::filesystem::path& folder);
  FolderLock(int fd, std::filesystem::path folder) : fd_(fd), folder_(std::move(folder)) {}
  int fd_ = -1;
  std::filesystem::path folder_;
};

// Who holds a folder's lock, as the holder wrote it. Both are absent while the holder is between
// taking the lock and writing its line (a moment at its start), or when the line is not ours.
struct LockHolder {
  std::optional<pid_t> pid;
  std::string program;
  // The holder runs the same program as this process (another instance of it).
  bool is_this_program() const;
};

struct LockAttempt {
  FolderLock lock;  // held when taken
  // Another process holds the lock; `holder` says who, when it has said so.
  bool in_use = false;
  LockHolder holder;
  // Neither: the lock file could not be opened or locked (the folder is not ours, say).
  std::error_code error;
};

// One try at the lock of `folder`, which must exist; never waits.
LockAttempt lock_folder(const std::filesystem::path& folder);

// The refusal of a second manager: the folder, then who holds it ("vyk-fetch (process 4242)", or
// "another program" while that is not known).
inline constexpr const char* kFolderInUseText =
    "the data folder {} is in use by {}; only one Vyk or vyk-fetch can use a data folder at a time";
inline constexpr const char* kHolderText = "{} (process {})";
inline constexpr const char* kUnknownHolderText = "another program";
std::string folder_in_use_text(const std::filesystem::path& folder, const LockHolder& holder);

// The refusal of a start whose lock file cannot be opened or locked (a folder, a link or a file of
// another user's at its name): the data folder, the lock file, and what is wrong with it.
inline constexpr const char* kCannotLockText = "cannot use the data folder {}: cannot lock {}: {}";
// What a link at the lock file's name is said to be (it is never followed).
inline constexpr const char* kLockIsLinkText = "it is a link, which is never followed";
std::string cannot_lock_text(const std::filesystem::path& folder, std::error_code error);

}  // namespace vyk::platform
