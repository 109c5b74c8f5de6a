#include "engine/transfer/save_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "engine/transfer/job_texts.h"

namespace vyk {

namespace fs = std::filesystem;

namespace {

EngineError folder_error(const char* text, int code, const fs::path& path) {
  return EngineError::io_named(std::error_code(code, std::generic_category()),
                               fmt::format(fmt::runtime(text), path.string()));
}

// Root's folders (a mount point, say) and the program's user's own are trusted; nobody else's.
bool trusted_owner(uid_t owner) {
  return owner == 0 || owner == ::geteuid();
}

// A name's folder made now reaches the disk before anything in it counts.
void make_durable(int dir_fd) {
  // A file system that takes no flush of a folder makes its names as durable as it makes them.
  (void)::fsync(dir_fd);
}

// Opens `name` in the open folder `dir` (at `path`), making it first when it is missing.
Result<FileHandle> enter_one(const FileHandle& dir, const std::string& name, const fs::path& path) {
  if (::mkdirat(dir.fd(), name.c_str(), 0777) == 0) {
    make_durable(dir.fd());
  } else if (errno != EEXIST) {
    return EngineError::io_at(std::error_code(errno, std::generic_category()), path);
  }
  struct stat st {};
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return EngineError::io_at(std::error_code(errno, std::generic_category()), path);
  }
  // A link is followed only when the user (or root) made it; what it leads to is tested below.
  const bool own_link = S_ISLNK(st.st_mode) && trusted_owner(st.st_uid);
  if (S_ISLNK(st.st_mode) && !own_link) return folder_error(job_texts::kFolderIsLink, ELOOP, path);
  const int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | (own_link ? 0 : O_NOFOLLOW);
  auto opened = FileHandle::open_at(dir.fd(), name, flags);
  if (!opened.ok()) {
    const std::error_code code = opened.error().io_code();
    // What stood there was swapped for a link between the look and the open.
    if (code == std::errc::too_many_symbolic_link_levels) {
      return folder_error(job_texts::kFolderIsLink, ELOOP, path);
    }
    if (code == std::errc::not_a_directory) {
      return folder_error(job_texts::kNotAFolder, ENOTDIR, path);
    }
    return EngineError::io_at(code, path);
  }
  VYK_TRY_VOID(check_folder_owner(*opened, path));
  return opened;
}

// The folder the user chose, made with its parents when missing, and opened (links followed).
Result<FileHandle> open_chosen(const fs::path& chosen) {
  std::error_code ec;
  fs::create_directories(chosen, ec);
  if (ec) return EngineError::io_at(ec, chosen);
  auto opened = FileHandle::open(chosen, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (!opened.ok()) return opened.error().about(chosen);
  return opened;
}

// The nearest folder at or above `dir` that exists (`dir` itself, its parent, ...).
fs::path nearest_existing(const fs::path& dir) {
  fs::path at = dir;
  for (;;) {
    std::error_code ec;
    if (fs::exists(at, ec) || !at.has_relative_path()) return at;
    fs::path parent = at.parent_path();
    if (parent == at) return at;
    at = std::move(parent);
  }
}

}  // namespace

Result<void> check_folder_owner(const FileHandle& folder, const fs::path& path) {
  const PathEntry entry = VYK_TRY(folder.entry());
  if (!trusted_owner(entry.owner)) {
    return folder_error(job_texts::kFolderOfAnotherUser, EACCES, path);
  }
  return {};
}

Result<FileHandle> enter_folder_below(const fs::path& chosen, const fs::path& below) {
  FileHandle folder = VYK_TRY(open_chosen(chosen));
  fs::path at = chosen;
  for (const fs::path& part : below) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    at /= part;
    // Below the chosen folder only: nothing climbs out of it, nothing starts again at the root.
    if (name == ".." || name == "/") return folder_error(job_texts::kNotAFolder, EINVAL, at);
    folder = VYK_TRY(enter_one(folder, name, at));
  }
  return folder;
}

Result<FileHandle> enter_save_folder(const fs::path& save_dir, const fs::path& download_dir) {
  const fs::path dir = save_dir.lexically_normal();
  if (!download_dir.empty()) {
    const fs::path base = download_dir.lexically_normal();
    const fs::path below = dir.lexically_relative(base);
    if (!below.empty() && *below.begin() != "..") return enter_folder_below(base, below);
  }
  return make_chosen_folder(dir);
}

Result<FileHandle> make_chosen_folder(const fs::path& dir) {
  const fs::path normal = dir.lexically_normal();
  const fs::path chosen = nearest_existing(normal);
  return enter_folder_below(chosen, normal.lexically_relative(chosen));
}

}  // namespace vyk
