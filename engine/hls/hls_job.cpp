#include "engine/hls/hls_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "engine/core/files.h"
#include "engine/core/log.h"
#include "engine/core/tasks.h"
#include "engine/hls/hls_texts.h"
#include "engine/hls/hls_work.h"
#include "engine/hls/numbers.h"
#include "engine/hls/output_name.h"
#include "engine/hls/piece_fetch.h"
#include "engine/hls/piece_files.h"
#include "engine/hls/piece_worker.h"
#include "engine/hls/playlist_fetch.h"
#include "engine/hls/stream_names.h"
#include "engine/hls/variants.h"
#include "engine/transfer/backoff.h"
#include "engine/transfer/file_names.h"
#include "engine/transfer/finalize.h"
#include "engine/transfer/fsutil.h"
#include "engine/transfer/job_texts.h"

namespace vyk {

namespace fs = std::filesystem;

namespace {

constexpr auto kPublishEvery = std::chrono::milliseconds(250);
constexpr std::size_t kJoinBuffer = 1 << 20;

std::shared_ptr<spdlog::logger> logger() {
  return log::get(log::kHls);
}

void notify_save(JobContext& context) {
  if (context.on_save) context.on_save();
}

// One fetch of the playlist or the initialisation segment: raced against the download's token and
// a deadline of twice the read timeout, and retried with the engine's back-off while the failure
// is transient and retries are left. The retries are not logged. An attempt that found the
// process out of descriptors is tried again after a short wait, which counts as no retry.
template <class T, class Attempt>
Result<T> guarded(JobContext& context, Attempt attempt) {
  for (std::uint32_t n = 0, short_of_descriptors = 0;;) {
    const Deadline deadline = deadline_after(context.transfer.read_timeout,
                                             deadline_after(context.transfer.read_timeout));
    Result<T> result = attempt(deadline);
    if (result.ok()) return result;
    if (context.transfer.cancel.is_cancelled() || result.error().is(EngineError::Kind::Cancelled)) {
      return EngineError::cancelled();
    }
    if (result.error().is_out_of_descriptors()) {
      if (!wait_to_retry(*context.transfer.stats, context.transfer.cancel,
                         descriptor_wait(++short_of_descriptors)))
        return EngineError::cancelled();
      continue;
    }
    short_of_descriptors = 0;
    if (!result.error().is_transient() || n >= context.transfer.max_retries) return result;
    ++n;
    if (!wait_to_retry(*context.transfer.stats, context.transfer.cancel, retry_delay(n)))
      return EngineError::cancelled();
  }
}

// Whether anything is at `p`, a link included (not followed).
bool path_present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The record's fields the job starts from, copied under its lock.
struct JobStart {
  RequestContext request;
  std::string save_dir;
  std::optional<StreamState> stream;
  fs::path parts_dir;
  std::string file_name;
};

JobStart copy_start(JobContext& context) {
  std::lock_guard lock(context.record->mutex);
  const DownloadRecord& r = context.record->record;
  return JobStart{RequestContext{r.url, r.headers, r.referrer}, r.save_dir, r.stream,
                  parts_dir_path(r), r.file_name};
}

Result<ResolvedPlaylist> read_playlist(JobContext& context, const JobStart& start) {
  const std::optional<std::uint64_t> remembered =
      start.stream ? start.stream->bandwidth : std::nullopt;
  auto resolve = [&](const std::string& address, const std::optional<std::string>& requested) {
    return guarded<ResolvedPlaylist>(context, [&](Deadline deadline) {
      return resolve_media_playlist(context.transfer.client, start.request, address, requested,
                                    remembered, context.transfer.cancel, deadline);
    });
  };
  const std::string& url = start.request.url;
  if (start.stream && start.stream->media_url && *start.stream->media_url != url) {
    const std::string& media_url = *start.stream->media_url;
    auto resolved = resolve(media_url, std::nullopt);
    if (resolved.ok() || resolved.error().is(EngineError::Kind::Cancelled)) return resolved;
    logger()->info(hls_texts::kMediaUrlFailed, media_url, resolved.error(), url);
    return resolve(url, media_url);
  }
  return resolve(url, std::nullopt);
}

Result<void> check_playable(const ResolvedPlaylist& resolved) {
  const MediaPlaylist& media = resolved.media;
  if (media.drm) return EngineError::other(fmt::format(hls_texts::kProtected, *media.drm));
  if (!media.ended) return EngineError::other(std::string(hls_texts::kLive));
  if (media.segments.empty()) return EngineError::other(std::string(hls_texts::kEmpty));
  if (resolved.master) {
    const MasterVariant* variant =
        find_variant_by_uri(resolved.master->variants, resolved.media_url);
    if (has_separate_audio(variant, resolved.master->audio_groups)) {
      logger()->warn(hls_texts::kSeparateAudio, resolved.media_url);
    }
  }
  return {};
}

// The index of a piece file's name ("000042.seg" gives 42); none for any other name.
std::optional<std::uint32_t> piece_index_of(std::string_view name) {
  if (!name.ends_with(".seg")) return std::nullopt;
  const std::string_view digits = name.substr(0, name.size() - 4);
  std::uint32_t index = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (piece_file_name(index) != name) return std::nullopt;
  return index;
}

// Counts the pieces already on disk and queues the others. The folder is read once rather than
// each piece's name looked up: a playlist lists up to a million pieces, most of them not there
// yet. A link or anything but a regular file under a piece's name fails the download.
Result<void> scan_pieces(HlsWork& work) {
  const auto count = static_cast<std::uint32_t>(work.segments.size());
  std::vector<bool> present(count, false);
  for (const std::string& name : VYK_TRY(work.parts.names())) {
    const auto index = piece_index_of(name);
    if (!index || *index >= count) continue;
    const std::optional<std::uint64_t> size = VYK_TRY(work.parts.size_of(name));
    if (!size) continue;  // gone since the folder was read
    present[*index] = true;
    work.bytes_done += *size;
    work.pieces_done += 1;
    work.ms_done += hls_numbers::seconds_to_ms(work.segments[*index].duration);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!present[i]) work.pending.push_back(i);
  }
  return {};
}

// The joined file, created new: a link planted at its name fails the download (whatever it points
// to stays untouched), and the download's own file a failed join left there is removed first
// rather than emptied, so nothing but a new file of ours is ever written. Anything else at the
// name (another download's file, another user's) is in the way and stays.
Result<FileHandle> create_join_output(const TempLook& found) {
  const fs::path& part_path = found.path;
  if (found.entry.kind == PathEntry::Kind::Link) return link_refused(part_path);
  if (found.entry.kind != PathEntry::Kind::Missing) {
    if (!found.own) return part_file_error(PartFileFault::InTheWay, part_path);
    if (::unlink(part_path.c_str()) != 0 && errno != ENOENT)
      return EngineError::io_from_errno(errno);
  }
  auto out = FileHandle::open(part_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!out.ok() && out.error().io_code() == std::errc::too_many_symbolic_link_levels)
    return link_refused(part_path);
  if (out.ok()) {
    // Its name is on disk before the pieces it takes in are deleted.
    VYK_TRY_VOID(make_name_durable(part_path));
  }
  return out;
}

// Removes what an earlier join of this download left at its part file (it failed, or the process
// ended midway): its bytes are of pieces the join already deleted, which are fetched again, and
// the join starts over anyway. On a disk that join filled, the space it holds is what fetching
// them again needs. Only the download's own file goes; the join refuses anything else.
void remove_partial_join(const TempLook& found) {
  if (found.own) ::unlink(found.path.c_str());
}

// Copies "init.seg" (when present) and every piece, in order, into `part_path` through a 1 MiB
// buffer, deleting each input once it is copied. The total length, or `Io`; a join that failed
// removes its output, so the space it took is free for the next run.
Result<std::uint64_t> join_pieces(const PartsFolder& parts, std::uint32_t count,
                                  const TempLook& found);

Result<std::uint64_t> join_into(const PartsFolder& parts, std::uint32_t count,
                                const TempLook& found, std::optional<FileIdentity>& made) {
  std::vector<std::string> inputs;
  if (VYK_TRY(parts.size_of(kInitFileName))) inputs.emplace_back(kInitFileName);
  for (std::uint32_t i = 0; i < count; ++i) inputs.push_back(piece_file_name(i));

  FileHandle out = VYK_TRY(create_join_output(found));
  made = VYK_TRY(out.entry()).identity;
  std::vector<char> buffer(kJoinBuffer);
  std::size_t filled = 0;
  std::uint64_t total = 0;
  auto flush = [&]() -> Result<void> {
    VYK_TRY_VOID(out.write_all_at(std::span<const char>(buffer.data(), filled), total - filled));
    filled = 0;
    return {};
  };
  for (const std::string& input : inputs) {
    FileHandle in = VYK_TRY(parts.open_for_read(input));
    for (;;) {
      if (filled == buffer.size()) VYK_TRY_VOID(flush());
      const std::size_t n = VYK_TRY(in.read_some(std::span<char>(buffer).subspan(filled)));
      if (n == 0) break;
      filled += n;
      total += n;
    }
    in.close();
    (void)parts.remove(input);
  }
  VYK_TRY_VOID(flush());
  VYK_TRY_VOID(out.sync());
  out.close();
  return total;
}

Result<std::uint64_t> join_pieces(const PartsFolder& parts, std::uint32_t count,
                                  const TempLook& found) {
  std::optional<FileIdentity> made;
  auto joined = join_into(parts, count, found, made);
  // What the failed join made goes, while its name still stands for it.
  if (!joined.ok() && made) {
    const PathEntry now = look_at(found.path);
    if (now.kind == PathEntry::Kind::Regular && now.identity == *made) ::unlink(found.path.c_str());
  }
  return joined;
}

void take_file_name(JobContext& context, const std::string& name) {
  std::lock_guard lock(context.record->mutex);
  context.record->record.file_name = name;
}

}  // namespace

void publish_hls_progress(const HlsWork& work, std::uint32_t piece_count, double total_duration,
                          std::optional<std::uint64_t> bandwidth, JobContext& context,
                          std::optional<std::uint64_t> final_size) {
  StreamProgress progress;
  progress.bytes_done = work.bytes_done.load();
  progress.bytes_in_flight = work.bytes_in_flight.load();
  progress.ms_done = work.ms_done.load();
  progress.pieces_done = work.pieces_done.load();
  const std::uint64_t downloaded = progress.bytes_done + progress.bytes_in_flight;
  const auto estimate =
      estimate_stream_size(progress, piece_count, total_duration, bandwidth, final_size);

  context.transfer.stats->downloaded.store(downloaded);
  std::lock_guard lock(context.record->mutex);
  DownloadRecord& r = context.record->record;
  r.downloaded = downloaded;
  r.size = estimate ? std::optional(std::max(*estimate, downloaded)) : std::nullopt;
  if (r.stream) r.stream->done = progress.pieces_done;
}

Result<JobOutcome> run_hls_job(JobContext& context, const NameHeldElsewhere& others) {
  const JobStart start = copy_start(context);

  std::error_code ec;
  fs::create_directories(start.save_dir, ec);
  if (ec) return EngineError::io(ec);

  ResolvedPlaylist resolved = VYK_TRY(read_playlist(context, start));
  VYK_TRY_VOID(check_playable(resolved));
  const MediaPlaylist& media = resolved.media;
  const auto count = static_cast<std::uint32_t>(media.segments.size());
  double total_duration = 0;
  for (const auto& s : media.segments) total_duration += s.duration;

  // The output name is derived once: when the stream starts, or when its pieces folder is gone.
  std::optional<std::string> claimed;
  if (!path_present(start.parts_dir)) {
    const std::string wanted = stream_file_name(start.file_name, stream_extension(media));
    if (!context.wait_saved) {
      claimed = VYK_TRY(claim_stream_name(start.save_dir, wanted, others));
    } else {
      // The record takes the name, and is saved with it, before its pieces folder is made: a
      // crash in between leaves no folder that no record owns.
      for (;;) {
        const std::string name = VYK_TRY(choose_stream_name(start.save_dir, wanted, others));
        take_file_name(context, name);
        if (!context.wait_saved()) return EngineError::cancelled();
        std::error_code made;
        const fs::path folder = fs::path(start.save_dir) / (name + std::string(kPartsSuffix));
        if (fs::create_directory(folder, made)) {
          VYK_TRY_VOID(make_name_durable(folder));
          claimed = name;
          break;
        }
        // Taken while the save ran: the next free name.
        if (made && made != std::errc::file_exists) return EngineError::io(made);
      }
    }
  }

  fs::path parts_dir;
  std::string file_name;
  std::optional<std::uint32_t> discarded_count;
  {
    std::lock_guard lock(context.record->mutex);
    DownloadRecord& r = context.record->record;
    if (claimed) r.file_name = *claimed;
    parts_dir = parts_dir_path(r);
    file_name = r.file_name;
    if (r.stream && r.stream->segments != 0 && r.stream->segments != count) {
      discarded_count = r.stream->segments;
      r.stream->segments = 0;
    }
    if (!r.stream) r.stream = StreamState{};
    r.stream->media_url = resolved.media_url;
    r.stream->bandwidth = resolved.bandwidth;
    r.stream->segments = count;
    r.stream->duration = total_duration;
    r.final_url = resolved.final_url;
    r.resumable = true;
    r.segments.clear();
  }
  // A folder at the pieces folder's name that is not the download's own (another user's in a
  // shared folder, another download's) is neither written into nor emptied.
  {
    DownloadRecord names;
    names.save_dir = start.save_dir;
    names.file_name = file_name;
    const TempLook parts = look_at_parts_dir(names, context.held_elsewhere);
    if (parts.entry.kind != PathEntry::Kind::Missing && parts.entry.kind != PathEntry::Kind::Link &&
        !parts.own) {
      return part_file_error(PartFileFault::InTheWay, parts_dir);
    }
  }
  if (discarded_count) {
    logger()->warn(hls_texts::kPlaylistChanged, *discarded_count, count);
    (void)remove_parts_dir(parts_dir);
  }

  auto work = std::make_shared<HlsWork>();
  work->parts = VYK_TRY(PartsFolder::open(parts_dir));
  remove_partial_join(look_at_part_file(start.save_dir, file_name, context.held_elsewhere));
  work->request = start.request;
  work->transfer = context.transfer.with_cancel(context.transfer.cancel.child());
  // The list is the largest thing a run holds: moved, never copied.
  work->segments = std::move(resolved.media.segments);
  VYK_TRY_VOID(scan_pieces(*work));

  if (media.init && !VYK_TRY(work->parts.size_of(kInitFileName))) {
    const InitSegment& init = *media.init;
    VYK_TRY_VOID(guarded<void>(context, [&](Deadline deadline) -> Result<void> {
      PieceWriter file = VYK_TRY(work->parts.begin(kInitFileName));
      const PieceSink write = [&](std::span<const std::uint8_t> b) { return file.write(b); };
      VYK_TRY(fetch_piece(init.range, *work, init.uri, write, deadline));
      return file.commit();
    }));
  }

  auto publish = [&](std::optional<std::uint64_t> final_size = std::nullopt) {
    publish_hls_progress(*work, count, total_duration, resolved.bandwidth, context, final_size);
  };
  publish();

  std::optional<EngineError> first_error;
  {
    const std::uint32_t limit =
        std::max<std::uint32_t>(context.transfer.stats->connection_limit.load(), 1);
    const std::size_t workers_wanted = std::min<std::size_t>(work->pending.size(), limit);
    TaskSet<Result<void>> workers(work->transfer.cancel);
    for (std::size_t i = 0; i < workers_wanted; ++i) {
      workers.spawn([work](const CancellationToken&) { return hls_worker(work); });
    }
    auto next_publish = SteadyClock::now();
    while (!workers.empty()) {
      bool timed_out = false;
      auto joined = workers.join_next_until(next_publish, timed_out);
      if (timed_out) {
        publish();
        notify_save(context);
        const auto now = SteadyClock::now();
        while (next_publish <= now) next_publish += kPublishEvery;
        continue;
      }
      if (!joined) break;
      std::optional<EngineError> error;
      if (!joined->ok()) {
        error = EngineError::other(fmt::format(job_texts::kWorkerCrashed, joined->error().message));
      } else if (!joined->value().ok()) {
        error = joined->value().error();
      }
      if (error && !first_error && !work->transfer.cancel.is_cancelled()) {
        first_error = std::move(error);
        work->transfer.cancel.cancel();
      }
    }
  }
  publish();
  notify_save(context);
  if (first_error) return *first_error;
  if (context.transfer.cancel.is_cancelled()) return JobOutcome::Stopped;
  if (work->pieces_done.load() < count) return EngineError::truncated();

  fs::path part_path;
  {
    std::lock_guard lock(context.record->mutex);
    part_path = part_file_path(context.record->record);
    file_name = context.record->record.file_name;
  }
  const std::uint64_t total = VYK_TRY(join_pieces(
      work->parts, count, look_at_part_file(start.save_dir, file_name, context.held_elsewhere)));
  publish(total);
  {
    std::lock_guard lock(context.record->mutex);
    context.record->record.size = total;
    context.record->record.downloaded = total;
  }
  // Saved with its exact size before the rename, so that a start after a crash right behind the
  // rename knows the file as this download's finished one. A stop meanwhile does not undo the
  // join: the rename is a moment's work.
  if (context.wait_saved) (void)context.wait_saved();
  VYK_TRY_VOID(finalize_download(context, part_path));
  (void)remove_parts_dir(parts_dir);
  return JobOutcome::Done;
}

}  // namespace vyk
