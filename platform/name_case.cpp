#include "platform/name_case.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace vyk::platform {
namespace {

// File system magic numbers (statfs's f_type) whose answer needs no probe.
constexpr std::uint64_t kMsdosMagic = 0x4d44;  // vfat and msdos
constexpr std::uint64_t kExfatMagic = 0x2011BAB0;
// These compare names exactly, unless a folder carries the casefold attribute.
constexpr std::uint64_t kExtMagic = 0xEF53;  // ext2, ext3, ext4
constexpr std::uint64_t kF2fsMagic = 0xF2F52010;
constexpr std::uint64_t kTmpfsMagic = 0x01021994;
constexpr std::uint64_t kBtrfsMagic = 0x9123683E;
constexpr std::uint64_t kXfsMagic = 0x58465342;

// How long a probed answer is kept: a stick pulled and another plugged in under the same device
// number is asked again after this.
constexpr std::chrono::seconds kProbeKept{30};
// A folder's names read to find one with a letter; a probe file after that.
constexpr int kMostNamesRead = 256;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The nearest existing folder at or above `dir`, opened.
int open_nearest_folder(std::filesystem::path dir) {
  for (;;) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) return fd;
    if (errno != ENOENT && errno != ENOTDIR) return -1;
    if (!dir.has_relative_path()) return -1;
    std::filesystem::path parent = dir.parent_path();
    if (parent == dir) return -1;
    dir = std::move(parent);
  }
}

bool has_ascii_letter(std::string_view name) {
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

std::string swap_ascii_case(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// Whether `other`, the name of something in the folder in another case, finds it.
std::optional<bool> found_in_other_case(int dir_fd, const std::string& other) {
  struct stat st {};
  if (::fstatat(dir_fd, other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return std::nullopt;
}

// Asks through a name the folder holds already.
std::optional<bool> ask_by_a_name(int dir_fd) {
  const int listed_fd = ::dup(dir_fd);
  if (listed_fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(listed_fd);
  if (d == nullptr) {
    ::close(listed_fd);
    return std::nullopt;
  }
  std::set<std::string> names;
  for (int i = 0; i < kMostNamesRead; ++i) {
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    names.emplace(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    if (!has_ascii_letter(name)) continue;
    const std::string other = swap_ascii_case(name);
    // Both spellings side by side: the names are told apart.
    if (names.contains(other)) return false;
    if (const auto found = found_in_other_case(dir_fd, other)) return *found;
  }
  return std::nullopt;
}

// Asks through a probe file of our own, made and removed again.
std::optional<bool> ask_by_a_probe(int dir_fd) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string name = ".vykcase-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    const int fd =
        ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    ::close(fd);
    const auto found = found_in_other_case(dir_fd, swap_ascii_case(name));
    ::unlinkat(dir_fd, name.c_str(), 0);
    return found;
  }
  return std::nullopt;
}

struct Kept {
  bool folds = false;
  std::chrono::steady_clock::time_point at;
};
std::mutex kept_mutex;               // guards kept_answers
std::map<dev_t, Kept> kept_answers;  // by the file system's device number

std::optional<bool> kept_answer(dev_t device) {
  std::lock_guard lock(kept_mutex);
  const auto it = kept_answers.find(device);
  if (it == kept_answers.end() || std::chrono::steady_clock::now() - it->second.at > kProbeKept)
    return std::nullopt;
  return it->second.folds;
}

void keep_answer(dev_t device, bool folds) {
  std::lock_guard lock(kept_mutex);
  kept_answers[device] = Kept{folds, std::chrono::steady_clock::now()};
}

}  // namespace

bool folds_name_case(const std::filesystem::path& dir) {
  const Fd folder(open_nearest_folder(dir.empty() ? std::filesystem::path(".") : dir));
  if (folder.get() < 0) return true;
  struct statfs fs {};
  if (::fstatfs(folder.get(), &fs) != 0) return true;
  const auto magic = static_cast<std::uint64_t>(fs.f_type);
  if (magic == kMsdosMagic || magic == kExfatMagic) return true;
  if (magic == kExtMagic || magic == kF2fsMagic || magic == kTmpfsMagic || magic == kBtrfsMagic ||
      magic == kXfsMagic) {
    int flags = 0;
    return ::ioctl(folder.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
  }

  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) return true;
  if (const auto kept = kept_answer(st.st_dev)) return *kept;
  std::optional<bool> folds = ask_by_a_name(folder.get());
  if (!folds) folds = ask_by_a_probe(folder.get());
  if (!folds) return true;
  keep_answer(st.st_dev, *folds);
  return *folds;
}

}  // namespace vyk::platform
