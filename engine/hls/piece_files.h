#pragma once
// Files of the pieces folder, held open as one descriptor (`PartsFolder`): every piece is created,
// looked at, read, renamed and removed relative to it, with no link followed, so a link planted at
// the folder's name or at a piece's name can neither send our writes elsewhere nor slip somebody
// else's file into the joined output. A link found there fails the download with a "disk:" text.
//
// Every piece is written whole through a new temporary file in the folder (`PieceWriter`), flushed
// to disk and renamed over the piece's name, so a piece file that exists is complete: a resumed
// download counts existing files as done without checking them.
//
// Everything here blocks; the job and its workers call it on their own threads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/files.h"
#include "engine/core/result.h"

namespace vyk {

inline constexpr std::string_view kInitFileName = "init.seg";

// Piece `index` as a file name: the index padded to at least six digits, then ".seg".
std::string piece_file_name(std::uint64_t index);

// The refusal of a link (ELOOP), or of something else where a folder (ENOTDIR) or a regular file
// (EINVAL) was expected, naming the path: "disk: {path} is a symbolic link, which a download never
// follows".
EngineError link_refused(const std::filesystem::path& path);
EngineError not_a_folder(const std::filesystem::path& path);
EngineError not_a_regular_file(const std::filesystem::path& path);

class PieceWriter;

class PartsFolder {
 public:
  PartsFolder() = default;

  // Opens the pieces folder `dir`, first creating it (not its parents) when nothing is there. A
  // link at `dir` is refused, and so is anything but a folder.
  static Result<PartsFolder> open(const std::filesystem::path& dir);

  const std::filesystem::path& path() const { return path_; }

  // The length of the file `name` in the folder; none when there is none. A link or anything but
  // a regular file under that name is refused.
  Result<std::optional<std::uint64_t>> size_of(std::string_view name) const;
  // Starts writing the file `name` (see PieceWriter). The writer uses this folder's descriptor:
  // the folder must outlive it.
  Result<PieceWriter> begin(std::string_view name) const;
  // Opens the regular file `name` for reading; a link is refused.
  Result<FileHandle> open_for_read(std::string_view name) const;
  // Removes the entry `name` (a link itself, never what it points to).
  Result<void> remove(std::string_view name) const;
  // The names of the folder's entries, "." and ".." left out, in no particular order.
  Result<std::vector<std::string>> names() const;

 private:
  PartsFolder(FileHandle dir, std::filesystem::path path)
      : dir_(std::move(dir)), path_(std::move(path)) {}
  FileHandle dir_;
  std::filesystem::path path_;
};

// One piece on its way to its file: the bytes go into a new hidden file of the pieces folder
// (".{name}.XXXXXX.tmp", created exclusively, so nothing already there is ever opened), and
// `commit` flushes it to disk and renames it over `name` (replacing whatever entry is there, a
// link included, never what a link points to). A writer dropped before its commit removes its
// file, so an abandoned piece leaves nothing behind.
class PieceWriter {
 public:
  PieceWriter(PieceWriter&& other) noexcept;
  PieceWriter& operator=(PieceWriter&&) = delete;
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  ~PieceWriter();

  Result<void> write(std::span<const std::uint8_t> bytes);
  // Bytes written so far.
  std::uint64_t size() const { return size_; }
  // Flushes, closes and renames the file to its name. `Io` on failure, and the file is gone.
  Result<void> commit();

 private:
  friend class PartsFolder;
  PieceWriter(int dir_fd, FileHandle file, std::string temp_name, std::string name)
      : dir_fd_(dir_fd),
        file_(std::move(file)),
        temp_name_(std::move(temp_name)),
        name_(std::move(name)) {}
  void discard();

  int dir_fd_ = -1;  // the PartsFolder's, not owned
  FileHandle file_;
  std::string temp_name_;  // empty once committed or discarded
  std::string name_;
  std::uint64_t size_ = 0;
};

// Removes a folder with everything in it. A link at `dir` or inside it is removed itself; what it
// points to is never entered.
Result<void> remove_parts_dir(const std::filesystem::path& dir);

}  // namespace vyk
