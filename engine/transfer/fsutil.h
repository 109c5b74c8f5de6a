#pragma once
// The file steps of a download: its temporary paths, the part file's handle, removal of its files,
// and moving or renaming the finished file. Everything here blocks; callers run it on their own
// threads.

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"
#include "engine/records/download_record.h"

namespace vyk {

// `save_dir` joined with `file_name` followed by ".vykpart": the file that receives all bytes.
std::filesystem::path part_file_path(const DownloadRecord& record);
// `save_dir` joined with `file_name` followed by ".vykparts": the HLS pieces folder.
std::filesystem::path parts_dir_path(const DownloadRecord& record);

// An open file descriptor, closed with the handle.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }

  // Write access to a file that must exist (no creation, no truncation).
  static Result<FileHandle> open_existing_for_write(const std::filesystem::path& path);
  // Creates the file, or empties the one that is there.
  static Result<FileHandle> create_empty(const std::filesystem::path& path);
  // Read access to a file that must exist.
  static Result<FileHandle> open_for_read(const std::filesystem::path& path);

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

  // Marks the file sparse. Files on Linux are sparse as long as nothing is written into a hole, so
  // this only exists to keep the job's steps in one place.
  Result<void> set_sparse();
  // Sets the end of the file (cuts or extends it).
  Result<void> set_len(std::uint64_t len);
  // Flushes data and metadata to the disk.
  Result<void> sync();
  // Writes all of `data` at `offset`, repeating interrupted or short writes.
  Result<void> write_all_at(std::span<const char> data, std::uint64_t offset);
  std::uint64_t size() const;
  void close();

 private:
  explicit FileHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Deletes the part file and the parts folder, and with `delete_final` the finished file of a
// completed download. Each step ignores its own failure.
void remove_download_files(const DownloadRecord& record, bool delete_final);

// Renames `from` to `to`, replacing `to`. Across volumes it copies into a temporary sibling of `to`
// and renames that into place, so no partial target is ever left behind; then it deletes `from`.
Result<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to);
// One rename, replacing `to`.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames `from` to `to` only when nothing exists at `to`; an existing target gives EEXIST.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vyk
