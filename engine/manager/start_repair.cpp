/*
 * Checks download records against the file system and rewrites, in place, those that cannot stand
 * as they are. One pass tests each name and folder and, if some fail, gives those records a usable
 * place and resets their progress. The other looks up completed records' files on several threads,
 * then handles the results one by one, redoing a rename or failing the record. It builds its paths
 * from the stored folder and name, so the path pass has to come first.
 */
#include "engine/manager/start_repair.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "engine/core/log.h"
#include "engine/core/parallel.h"
#include "engine/manager/manager_state.h"
#include "engine/manager/manager_texts.h"
#include "engine/manager/path_rules.h"
#include "engine/manager/unique_name.h"
#include "engine/transfer/file_names.h"
#include "engine/transfer/fsutil.h"

namespace vyk {

namespace {

constexpr const char* kFallbackName = "download";

// Every record's target but those of `skip`, for the free-name search and the own-file rule.
ReservedNames names_of(const std::vector<DownloadRecord>& downloads,
                       const std::vector<bool>& skip) {
  ReservedNames names;
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    if (!skip[i]) names.hold(downloads[i].id, downloads[i].save_dir, downloads[i].file_name);
  }
  return names;
}

}  // namespace

bool repair_record_paths(std::vector<DownloadRecord>& downloads, const std::string& download_dir) {
  std::vector<bool> bad(downloads.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    const DownloadRecord& r = downloads[i];
    bad[i] = !is_plain_file_name(r.file_name) || !check_folder(r.save_dir).ok();
    any = any || bad[i];
  }
  if (!any) return false;

  const auto log = log::get(log::kManager);
  // Bad records are left out because their stored places are about to change. Each is added back
  // with hold() once repaired, so a later bad record that wants the same name in the same folder
  // finds it taken.
  ReservedNames names = names_of(downloads, bad);
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    if (!bad[i]) continue;
    DownloadRecord& r = downloads[i];
    // Checked again because `bad` does not tell which of the two tests failed. The folder is
    // settled before the name, since the search below runs in that folder.
    if (!check_folder(r.save_dir).ok()) {
      log->warn(manager_texts::kFolderRepaired, r.id, r.save_dir, download_dir);
      r.save_dir = download_dir;
    }
    std::string wanted = sanitize_file_name(r.file_name);
    if (!is_plain_file_name(wanted)) wanted = kFallbackName;
    // The first name no other download holds and nothing on disk stands at.
    std::string name = wanted;
    // The records are asked first, then the disk. If number 3 is free among the records but its
    // name stands on disk, the next search starts at 4.
    for (std::uint64_t n = 1; const auto free = names.first_unowned(r.save_dir, wanted, n);) {
      const std::string candidate = numbered_file_name(wanted, *free);
      if (!taken_on_disk(r.save_dir, candidate)) {
        name = candidate;
        break;
      }
      n = *free + 1;
    }
    // Logged before the assignment, while the record still has its old name to report.
    if (name != r.file_name) log->warn(manager_texts::kNameRepaired, r.id, r.file_name, name);
    r.file_name = name;
    names.hold(r.id, r.save_dir, r.file_name);
    // Nothing of the old place is taken for the new one.
    reset_progress(r);
    if (r.status == DownloadStatus::Completed) {
      r.status = DownloadStatus::Failed;
      r.error = std::string(manager_texts::kFinishedFileMissing);
    }
  }
  return true;
}

namespace {

// What a completed record's folder and names hold, looked at without any lock.
struct CompletedLook {
  bool looked = false;
  PathEntry final_file;
  PathEntry part_file;
};

bool is_folder(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool repair_completed_files(std::vector<DownloadRecord>& downloads) {
  // The looks, on several threads for a long history: one or two per completed download.
  std::vector<CompletedLook> looks(downloads.size());
  // Each share writes only the looks of its own index range and only reads the records, so no lock
  // is needed.
  parallel_shares(downloads.size(), kMostStartThreads, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const DownloadRecord& r = downloads[i];
      if (r.status != DownloadStatus::Completed) continue;
      CompletedLook& look = looks[i];
      look.final_file = look_at(final_file_path(r));
      // A folder that cannot be reached proves nothing about the file, so such a record stays
      // unlooked and the second loop skips it.
      if (look.final_file.kind != PathEntry::Kind::Missing || !is_folder(r.save_dir)) continue;
      look.looked = true;
      look.part_file = look_at(part_file_path(r));
    }
  });

  std::optional<ReservedNames> names;
  bool changed = false;
  const auto log = log::get(log::kManager);
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    if (!looks[i].looked) continue;
    DownloadRecord& r = downloads[i];
    if (!names) names = names_of(downloads, std::vector<bool>(downloads.size(), false));
    const bool held = names->taken(r.save_dir, r.file_name + std::string(kPartSuffix), r.id);
    const PathEntry& part = looks[i].part_file;
    const std::filesystem::path target = final_file_path(r);
    // The rename stands last, so it runs only for an own part file of exactly the recorded size:
    // 999 bytes of 1000 do not pass. If it fails, the record goes on to the checks below.
    if (is_own_download_file(part, PathEntry::Kind::Regular, held) && r.size &&
        part.size == *r.size && rename_no_replace(part_file_path(r), target).ok()) {
      (void)make_name_durable(target);
      // Looked at again so that the stamp describes the file under its final name.
      const PathEntry now = look_at(target);
      if (now.kind == PathEntry::Kind::Regular) r.finished_file = stamp_of(now);
      log->info(manager_texts::kFinishedRenameRedone, r.id, target.string());
      changed = true;
      continue;
    }
    // An older record may have lost its file to the user's own hands long ago.
    if (!r.finished_file) continue;
    log->warn(manager_texts::kFinishedFileMissingLog, r.id, target.string());
    r.status = DownloadStatus::Failed;
    r.error = std::string(manager_texts::kFinishedFileMissing);
    changed = true;
  }
  return changed;
}

}  // namespace vyk
