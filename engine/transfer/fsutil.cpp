#include "engine/transfer/fsutil.h"

#include "engine/transfer/file_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vyk {
namespace {

EngineError last_io_error() {
  return EngineError::io_from_errno(errno);
}

}  // namespace

std::filesystem::path final_file_path(const DownloadRecord& record) {
  return std::filesystem::path(record.save_dir) / record.file_name;
}

std::filesystem::path part_file_path(const DownloadRecord& record) {
  return std::filesystem::path(record.save_dir) / (record.file_name + std::string(kPartSuffix));
}

std::filesystem::path parts_dir_path(const DownloadRecord& record) {
  return std::filesystem::path(record.save_dir) / (record.file_name + std::string(kPartsSuffix));
}

void remove_download_files(const DownloadRecord& record, bool delete_final) {
  std::error_code ec;
  std::filesystem::remove(part_file_path(record), ec);
  std::filesystem::remove_all(parts_dir_path(record), ec);
  if (delete_final && record.status == DownloadStatus::Completed)
    std::filesystem::remove(final_file_path(record), ec);
}

Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_io_error();
  return {};
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return EngineError::io_from_errno(err);
  // A file system without the no-replace rename: a hard link fails the same way on a taken name.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  const int link_err = errno;
  if (link_err == EEXIST) return EngineError::io_from_errno(EEXIST);
  // No hard links either (FAT and the like): check, then rename; a small window remains.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EngineError::io_from_errno(EEXIST);
  return rename_file(from, to);
}

Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};

  // Another volume: copy into a temporary sibling of the target, make it durable, and rename it
  // over the target, so that a failed copy never leaves a partial file under the target's name.
  const std::filesystem::path dir = to.has_parent_path() ? to.parent_path() : ".";
  std::string pattern = (dir / ".vykmove-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return last_io_error();
  ::close(fd);
  const std::filesystem::path temp = pattern;
  auto discard = [&] {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  };

  std::error_code ec;
  std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    discard();
    return EngineError::io(ec);
  }
  {
    auto handle = FileHandle::open_existing_for_write(temp);
    if (!handle.ok()) {
      discard();
      return std::move(handle).error();
    }
    if (auto synced = handle->sync(); !synced.ok()) {
      discard();
      return synced;
    }
  }
  if (auto renamed = rename_file(temp, to); !renamed.ok()) {
    discard();
    return renamed;
  }
  std::filesystem::remove(from, ec);
  if (ec) return EngineError::io(ec);
  return {};
}

}  // namespace vyk
