#include "engine/transfer/finalize.h"

#include <cerrno>

#include <fmt/format.h>

#include "engine/core/text.h"
#include "engine/transfer/file_names.h"
#include "engine/transfer/fsutil.h"

namespace vyk {

Result<void> finalize_download(JobContext& context, const std::filesystem::path& part_path) {
  std::uint64_t size = 0;
  std::filesystem::path target;
  {
    std::lock_guard lock(context.record->mutex);
    DownloadRecord& r = context.record->record;
    if (!r.size || *r.size == UINT64_MAX) r.size = r.downloaded;
    size = *r.size;
    target = final_file_path(r);
  }

  {
    auto file = VYK_TRY(FileHandle::open_existing_for_write(part_path));
    VYK_TRY_VOID(file.set_len(size));
    VYK_TRY_VOID(file.sync());
  }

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
    auto renamed = rename_no_replace(part_path, final_path);
    if (renamed.ok()) break;
    // Taken between the look and the rename: try the next name.
    if (renamed.error().io_code() == std::errc::file_exists) continue;
    return renamed;
  }

  std::lock_guard lock(context.record->mutex);
  DownloadRecord& r = context.record->record;
  r.file_name = final_path.filename().string();
  r.downloaded = size;
  r.status = DownloadStatus::Completed;
  r.segments.clear();
  return {};
}

}  // namespace vyk
