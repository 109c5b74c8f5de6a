// Writes a data folder as a user's looks after a long history: `count` downloads, all finished but
// a few left part-way (paused, with their byte ranges), in the categories the Manager would have
// chosen, and settings of a user past the first run and the version notes. Both files go through
// the engine's own writers, so the benchmark reads what the program itself would have saved.
//
//   vyk_app_bench_data DATA_DIR COUNT DOWNLOAD_DIR
//
// The same COUNT always gives the same files (no clock, no randomness).

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/core/version.h"
#include "engine/manager/category_choice.h"
#include "engine/records/persisted.h"
#include "engine/records/settings.h"
#include "engine/records/state_files.h"

namespace {

// A spread of names whose extensions land in every built-in category and in "General".
constexpr const char* kStems[] = {"ubuntu-24.04-desktop-amd64",
                                  "holiday photos",
                                  "quarterly-report",
                                  "lecture 07 - compilers",
                                  "podcast-episode",
                                  "driver-setup",
                                  "dataset_v2",
                                  "Concert (live)",
                                  "manual",
                                  "font-pack",
                                  "game-patch",
                                  "backup"};
constexpr const char* kExtensions[] = {"iso", "zip",  "pdf", "mp4", "mp3",  "exe", "tar.gz",
                                       "mkv", "epub", "7z",  "deb", "flac", "txt", "bin"};
constexpr int kUnfinishedEvery = 100;  // 1 in 100 is left part-way

vyk::DownloadRecord record(std::uint64_t id, const vyk::Settings& settings) {
  // A made-up but fixed history: one download every few hours over the last months.
  const vyk::Timestamp epoch{std::chrono::sys_days{std::chrono::year{2025} / 6 / 1}};
  vyk::DownloadRecord r;
  r.id = id;
  const std::string stem = kStems[id % std::size(kStems)];
  const std::string ext = kExtensions[(id / 3) % std::size(kExtensions)];
  r.file_name = stem + "-" + std::to_string(id) + "." + ext;
  r.url = "https://downloads.example.org/files/" + std::to_string(id % 37) + "/" + r.file_name;
  r.category = vyk::category_for(settings.categories, r.file_name, r.url);
  r.save_dir = vyk::save_dir_for(settings, r.category);
  r.size = 40'000 + (id * 7'919'357) % 3'900'000'000ULL;
  r.resumable = true;
  r.max_connections = 16;
  r.created_at = epoch + std::chrono::minutes(id * 197);
  if (id % kUnfinishedEvery == 0) {
    // Paused a third of the way through four ranges, as a stop leaves them.
    r.status = vyk::DownloadStatus::Paused;
    const std::uint64_t quarter = *r.size / 4;
    for (std::uint64_t i = 0; i < 4; ++i) {
      const std::uint64_t start = i * quarter;
      const std::uint64_t end = i == 3 ? *r.size : start + quarter;
      const std::uint64_t pos = start + (end - start) / 3;
      r.segments.push_back({.start = start, .end = end, .pos = pos, .durable = pos});
      r.downloaded += pos - start;
    }
    r.etag = "\"" + std::to_string(id) + "-abc\"";
  } else {
    r.status = vyk::DownloadStatus::Completed;
    r.downloaded = *r.size;
    r.final_url = r.url;
    r.finished_at = r.created_at + std::chrono::seconds(20 + *r.size / 8'000'000);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DATA_DIR COUNT DOWNLOAD_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path data_dir = argv[1];
  const std::uint64_t count = std::stoull(argv[2]);

  vyk::Settings settings;
  settings.download_dir = argv[3];
  settings.onboarded = true;
  settings.last_seen_version = std::string(vyk::kVersion);

  vyk::Persisted persisted;
  for (std::uint64_t id = 1; id <= count; ++id) persisted.downloads.push_back(record(id, settings));
  persisted.next_id = count + 1;

  const auto write = [&](std::string_view name, const std::string& content) {
    auto written = vyk::replace_file(data_dir / name, content);
    if (!written.ok()) {
      std::fprintf(stderr, "%s: %s\n", std::string(name).c_str(),
                   written.error().to_string().c_str());
      return false;
    }
    return true;
  };
  if (!vyk::create_private_dir(data_dir).ok()) {
    std::fprintf(stderr, "cannot create %s\n", data_dir.c_str());
    return 1;
  }
  return write(vyk::kSettingsFileName, vyk::serialize_settings(settings, true)) &&
                 write(vyk::kDownloadsFileName, vyk::serialize_persisted(persisted))
             ? 0
             : 1;
}
