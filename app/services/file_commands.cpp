/*
 * Turns download ids into paths on disk and hands those to the desktop or to a drag. Paths are
 * worked out from the Manager's records first and checked against the disk afterwards, as a file
 * may have been moved or deleted since. Failures travel back as the command's error text.
 */
#include "app/services/file_commands.h"

#include <sys/stat.h>

#include "app/core/command.h"
#include "app/services/service_endpoints.h"
#include "app/services/update_check.h"
#include "engine/manager/manager.h"
#include "engine/transfer/fsutil.h"
#include "platform/disk_space.h"
#include "platform/opener.h"

namespace vyk::app {

// Any status but Completed gives the temporary file's path. Nothing here looks at the disk, so
// callers must test that the file exists.
Result<std::filesystem::path, std::string> download_file_path(Manager& manager, std::uint64_t id) {
  auto download = manager.get(id);
  if (!download.ok()) return download.error().to_string();
  const DownloadRecord& r = download->record;
  return r.status == DownloadStatus::Completed ? final_file_path(r) : part_file_path(r);
}

std::vector<std::filesystem::path> finished_file_paths(Manager& manager,
                                                       const std::vector<std::uint64_t>& ids) {
  std::vector<std::filesystem::path> out;
  for (const std::uint64_t id : ids) {
    // An unknown or unfinished id does not fail the rest: ids 4, 9, 7 with 9 still running give
    // the files of 4 and 7.
    auto download = manager.get(id);
    if (!download.ok() || download->record.status != DownloadStatus::Completed) continue;
    std::filesystem::path path = final_file_path(download->record);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(std::move(path));
  }
  return out;
}

void write_json(json::Writer& w, const DiskSpaceInfo& d) {
  w.begin_object();
  w.field("free", d.free);
  w.field("total", d.total);
  w.field("path", d.path);
  w.end_object();
}

CommandResult disk_space_command(Manager& manager) {
  const std::string dir = manager.settings().download_dir;
  const auto space = platform::disk_space_for(dir);
  // Space that cannot be read is no error: the command succeeds without a record.
  if (!space) return done();
  return record_json(DiskSpaceInfo{space->free, space->total, dir});
}

CommandResult open_website_command(const std::optional<std::string>& url) {
  // Without an address, or with one that is not https, the program's own website is opened
  // instead.
  const std::string address =
      url && is_https_url(*url) ? *url : service_endpoints().website_address;
  auto opened = platform::open_uri(address);
  if (!opened.ok()) return std::move(opened).error();
  return done();
}

CommandResult open_file_command(Manager& manager, std::uint64_t id) {
  auto path = download_file_path(manager, id);
  if (!path.ok()) return std::move(path).error();
  struct stat st {};
  // Tested before the opener is asked, so a missing file gets its own text.
  if (::stat(path->c_str(), &st) != 0) return std::string(kFileGone);
  auto opened = platform::open_path(*path);
  if (!opened.ok()) return std::move(opened).error();
  return done();
}

CommandResult open_folder_command(Manager& manager, std::uint64_t id) {
  auto path = download_file_path(manager, id);
  if (!path.ok()) return std::move(path).error();
  std::error_code ec;
  // The error code form does not throw, and a failed test counts as missing. For a missing
  // /home/u/a.iso the folder /home/u is opened with nothing pointed out in it.
  auto shown = std::filesystem::exists(*path, ec) ? platform::reveal_path(*path)
                                                  : platform::open_path(path->parent_path());
  if (!shown.ok()) return std::move(shown).error();
  return done();
}

CommandResult drag_out_command(Manager& manager, const std::vector<std::uint64_t>& ids,
                               const std::string& window, const DragFiles& drag) {
  const auto files = finished_file_paths(manager, ids);
  // Only an empty list is refused; if some of the ids have no finished file, the drag goes ahead
  // with the others.
  if (files.empty()) return std::string(kNothingToDrag);
  auto dragged = drag(window, files);
  if (!dragged.ok()) return std::move(dragged).error();
  return done();
}

}  // namespace vyk::app
