#include "engine/transfer/finalize.h"

#include <cerrno>

#include <fmt/format.h>

#include "engine/core/text.h"
#include "engine/transfer/file_names.h"
#include "engine/transfer/fsutil.h"

namespace vyk {
namespace {

// Renames the part file `written` to `to` when nothing stands there. The name is checked to stand
// for that file just before the rename, and the file renamed is checked to be it just after: one
// put in its place in between goes back to where it was, and the download fails.
Result<void> rename_written(const std::filesystem::path& part_path, const FileIdentity& written,
                            const std::filesystem::path& to) {
  VYK_TRY_VOID(check_part_file_name(part_path, written));
  VYK_TRY_VOID(rename_no_replace(part_path, to));
  const PathEntry moved = look_at(to);
  if (moved.kind == PathEntry::Kind::Regular && moved.identity == written) return {};
  (void)rename_no_replace(to, part_path);
  return part_file_error(
      moved.kind == PathEntry::Kind::Link ? PartFileFault::Link : PartFileFault::Replaced,
      part_path);
}

}  // namespace

Result<void> finalize_download(JobContext& context, const std::filesystem::path& part_path,
                               std::optional<FileIdentity> written) {
  std::uint64_t size = 0;
  std::filesystem::path target;
  {
    std::lock_guard lock(context.record->mutex);
    DownloadRecord& r = context.record->record;
    if (!r.size || *r.size == UINT64_MAX) r.size = r.downloaded;
    size = *r.size;
    target = final_file_path(r);
  }

  if (!written) {
    const PathEntry seen = look_at(part_path);
    if (seen.kind == PathEntry::Kind::Link) return part_file_error(PartFileFault::Link, part_path);
    written = seen.identity;
  }
  // Held open until the file has its name: its identity cannot pass to a file made in its place.
  auto file = VYK_TRY(open_part_file(part_path, *written));
  const PathEntry entry = VYK_TRY(file.entry());
  if (entry.size < size) return part_file_shortened(part_path, entry.size, size);
  if (entry.size > size) VYK_TRY_VOID(file.set_len(size));
  VYK_TRY_VOID(file.sync());

  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::string name = target.filename().string();
  if (name.empty() || !is_valid_utf8(name)) name = "download";

  std::filesystem::path final_path;
  for (std::uint64_t n = 1;; ++n) {
    if (n > kMaxNumberedName) {
      return EngineError::other(fmt::format(fmt::runtime(kNoFreeNameText), name, folder.string()));
    }
    final_path = folder / numbered_file_name(name, n);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(final_path, ec))) continue;
    auto renamed = rename_written(part_path, *written, final_path);
    if (renamed.ok()) break;
    // Taken between the look and the rename: try the next name.
    if (renamed.error().io_code() == std::errc::file_exists) continue;
    return renamed;
  }

  // The new name reaches the disk before the record can say completed: a power loss must not
  // leave a completed record whose file is still under its temporary name, or under none.
  if (auto durable = make_name_durable(final_path); !durable.ok()) {
    // The file goes back under its temporary name, where the record still knows it.
    (void)rename_no_replace(final_path, part_path);
    return durable;
  }
  const PathEntry finished = VYK_TRY(file.entry());

  std::lock_guard lock(context.record->mutex);
  DownloadRecord& r = context.record->record;
  r.file_name = final_path.filename().string();
  r.downloaded = size;
  r.status = DownloadStatus::Completed;
  r.segments.clear();
  r.finished_file = stamp_of(finished);
  return {};
}

}  // namespace vyk
