#include "engine/transfer/http_job.h"

#include <unistd.h>

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/core/tasks.h"
#include "engine/core/text.h"
#include "engine/transfer/backoff.h"
#include "engine/transfer/finalize.h"
#include "engine/transfer/fsutil.h"
#include "engine/transfer/hls_sniff.h"
#include "engine/transfer/job_texts.h"
#include "engine/transfer/probe.h"
#include "engine/transfer/save_folder.h"
#include "engine/transfer/segment_plan.h"
#include "engine/transfer/segment_worker.h"
#include "platform/disk_space.h"

namespace vyk {
namespace {

using namespace std::chrono_literals;

constexpr auto kGrowTick = 120ms;
constexpr auto kPublishTick = 250ms;
constexpr auto kSyncTick = 2s;
constexpr auto kThrottleCalm = 15s;
constexpr auto kSaveAtLeastEvery = 5s;
constexpr std::uint32_t kMaxConnections = 64;

// The context of every request of the download: the address it fetches (the final address when
// one is known), with the cookies of the original address dropped when that is another host.
RequestContext request_context_of(const DownloadRecord& r) {
  const RequestContext base{r.url, r.headers, r.referrer};
  return request_context_for(base, r.final_url.value_or(r.url));
}

// The next instant of a periodic tick after `now`, skipping ticks that were missed.
SteadyClock::time_point next_tick(SteadyClock::time_point due, SteadyClock::duration period,
                                  SteadyClock::time_point now) {
  due += period;
  if (due <= now) due += ((now - due) / period + 1) * period;
  return due;
}

// After the probe: whether the download was cancelled meanwhile, and the probe's unread response
// with its place.
struct Prepared {
  bool stopped = false;
  std::optional<PlacedResponse> response;
};

class HttpJob {
 public:
  explicit HttpJob(JobContext& context) : ctx_(context), log_(log::get(log::kJob)) {}

  Result<JobOutcome> run() {
    bool can_resume = false;
    std::optional<std::uint64_t> size;
    {
      std::lock_guard lock(ctx_.record->mutex);
      const DownloadRecord& r = ctx_.record->record;
      request_ = request_context_of(r);
      part_path_ = part_file_path(r);
      save_dir_ = r.save_dir;
      file_name_ = r.file_name;
      size = r.size;
      // A table read from disk is checked before it is trusted: an invalid one means a fresh
      // probe, never a write outside the file.
      can_resume = r.resumable && size && segments_valid(r.segments, *size);
    }
    // A category's folder planted by another user is refused here, before anything is sent.
    VYK_TRY_VOID(enter_save_folder(save_dir_, ctx_.download_dir));

    // What stands at the part file's name is looked at before any request: a file that is not
    // this download's, or a link, ends it at once, with nothing sent and nothing changed.
    const TempLook found = look_part();
    VYK_TRY_VOID(usable(found, true));
    // An own file is taken up at once and held open from here on: it is then known by its
    // identity alone, which its open descriptor keeps from passing to a file made in its place,
    // so that one put there during the probe is never taken for it.
    if (found.entry.kind == PathEntry::Kind::Regular) {
      if (held() != found.entry.identity) {
        ctx_.part_file =
            std::make_shared<FileHandle>(VYK_TRY(open_part_file(part_path_, found.entry.identity)));
      }
      identity_ = found.entry.identity;
    } else {
      ctx_.part_file.reset();
    }
    // Its own file of the length the record holds continues; one of another length starts over.
    if (can_resume && found.entry.kind == PathEntry::Kind::Regular && found.entry.size == *size) {
      return transfer(std::nullopt);
    }

    auto prepared = probe_and_prepare();
    if (!prepared.ok()) return std::move(prepared).error();
    if (prepared->stopped) return JobOutcome::Stopped;
    return transfer(std::move(prepared->response));
  }

 private:
  // The identity of the part file this task holds open, if any.
  std::optional<FileIdentity> held() const {
    if (!ctx_.part_file) return std::nullopt;
    const auto entry = ctx_.part_file->entry();
    if (!entry.ok()) return std::nullopt;
    return entry->identity;
  }

  TempLook look_part() const {
    return look_at_part_file(save_dir_, file_name_, ctx_.held_elsewhere);
  }

  // Whether the file at the part file's name may be taken up: the one this task holds, or, when
  // `by_rule`, any file that is this download's own. After the probe only the held one is: the
  // job writes through the descriptor it holds, never a file that took the name meanwhile.
  Result<void> usable(const TempLook& look, bool by_rule) const {
    switch (look.entry.kind) {
      case PathEntry::Kind::Missing:
        return {};
      case PathEntry::Kind::Link:
        return part_file_error(PartFileFault::Link, part_path_);
      case PathEntry::Kind::Regular:
        if (held() == look.entry.identity || (by_rule && look.own)) return {};
        break;
      case PathEntry::Kind::Folder:
      case PathEntry::Kind::Other:
        break;
    }
    return part_file_error(PartFileFault::InTheWay, part_path_);
  }

  // The probe loop and the preparation of a fresh part file.
  Result<Prepared> probe_and_prepare() {
    std::uint32_t attempt = 0;
    HttpProbe probe;
    for (;;) {
      auto probed = probe_http(ctx_.transfer.client, request_, ctx_.transfer.cancel,
                               deadline_after(ctx_.transfer.read_timeout));
      if (ctx_.transfer.cancel.is_cancelled())
        return Prepared{.stopped = true, .response = std::nullopt};
      if (probed.ok()) {
        probe = std::move(probed).value();
        break;
      }
      const EngineError& error = probed.error();
      if (!error.is_transient() || attempt >= ctx_.transfer.max_retries) return error;
      ++attempt;
      const auto delay = retry_delay(attempt);
      log_->info(job_texts::kFirstConnectionRetry, error, attempt, format_duration(delay));
      if (!wait_to_retry(*ctx_.transfer.stats, ctx_.transfer.cancel, delay, error))
        return Prepared{.stopped = true, .response = std::nullopt};
    }

    if (is_hls(probe.final_url, probe.content_type)) return EngineError::playlist();

    // This download's own part file is taken up and emptied (before free space is measured, so
    // that its blocks count as free). A new one is claimed by the record first, and made only once
    // the record is on disk: a crash in between leaves a record whose file is missing (fetched
    // afresh), never a file that no record owns, which would push the next add of the link to
    // another name. A file that took the name meanwhile is left alone and the claim withdrawn.
    const TempLook found = look_part();
    VYK_TRY_VOID(usable(found, false));
    const bool created = found.entry.kind == PathEntry::Kind::Missing;
    if (!created) VYK_TRY_VOID(ctx_.part_file->set_len(0));

    {
      std::lock_guard lock(ctx_.record->mutex);
      DownloadRecord& r = ctx_.record->record;
      r.final_url = probe.final_url;
      r.size = probe.size;
      r.resumable = probe.resumable;
      r.etag = probe.etag;
      r.last_modified = probe.last_modified;
      r.downloaded = 0;
      r.segments = {Segment{.start = 0, .end = probe.size.value_or(kUnknownEnd)}};
    }
    if (created) {
      if (ctx_.wait_saved && !ctx_.wait_saved())
        return Prepared{.stopped = true, .response = std::nullopt};
      auto made = create_part_file(part_path_);
      if (!made.ok()) {
        {
          std::lock_guard lock(ctx_.record->mutex);
          ctx_.record->record.segments.clear();
        }
        if (ctx_.on_save) ctx_.on_save();
        return std::move(made).error();
      }
      ctx_.part_file = std::make_shared<FileHandle>(std::move(made).value());
      identity_ = VYK_TRY(ctx_.part_file->entry()).identity;
      // Its name is on disk before any of its bytes count as durable.
      VYK_TRY_VOID(make_name_durable(part_path_));
    }
    FileHandle& file = *ctx_.part_file;

    if (probe.size) {
      const auto parent = part_path_.has_parent_path() ? part_path_.parent_path() : part_path_;
      if (const auto space = platform::disk_space_for(parent); space && space->free < *probe.size) {
        // One this attempt made goes again (a download that never started leaves no empty file
        // behind), but only while its name still stands for it.
        if (created && check_part_file_name(part_path_, identity_).ok()) {
          ::unlink(part_path_.c_str());
          ctx_.part_file.reset();
        }
        return EngineError::disk_full(*probe.size, space->free);
      }
      (void)file.set_sparse();
      VYK_TRY_VOID(file.set_len(*probe.size));
    }
    if (ctx_.on_save) ctx_.on_save();
    return Prepared{
        .response = PlacedResponse{.response = std::move(*probe.response), .place = probe.place}};
  }

  // The part file went wrong while the job ran, so the record's table no longer tells what it
  // holds. A file cut short stays this download's, with its progress forgotten: its lost bytes
  // may lie anywhere below its new end, and a resume from the table would finish a file with
  // zeros in their place. A file removed or replaced is no longer its own at all: the table goes,
  // and whatever stands at the name now is left alone by the next start.
  EngineError forget_file(EngineError error) {
    const auto fault = part_file_fault(error);
    if (!fault || *fault == PartFileFault::InTheWay) return error;
    {
      std::lock_guard lock(ctx_.record->mutex);
      DownloadRecord& r = ctx_.record->record;
      if (*fault == PartFileFault::Shortened) {
        for (Segment& s : r.segments) s.pos = s.durable = s.start;
      } else {
        r.segments.clear();
      }
      r.downloaded = 0;
    }
    if (*fault != PartFileFault::Shortened) ctx_.part_file.reset();
    ctx_.transfer.stats->downloaded.store(0);
    if (ctx_.on_save) ctx_.on_save();
    return error;
  }

  Result<JobOutcome> transfer(std::optional<PlacedResponse> probe_response) {
    auto outcome = run_plan(std::move(probe_response));
    if (!outcome.ok()) return forget_file(std::move(outcome).error());
    return outcome;
  }

  // The workers over the plan, from the part file the task holds to the finished file.
  Result<JobOutcome> run_plan(std::optional<PlacedResponse> probe_response) {
    std::vector<Segment> segments;
    SegmentPlan::Config config;
    {
      std::lock_guard lock(ctx_.record->mutex);
      DownloadRecord& r = ctx_.record->record;
      // A resumed range continues from the last byte known to be on disk.
      for (Segment& s : r.segments) s.pos = s.durable;
      segments = r.segments;
      config.resumable = r.resumable;
      config.etag = r.etag;
      config.last_modified = r.last_modified;
      config.size = r.size;
      config.context = request_context_of(r);
    }
    std::uint64_t downloaded = 0;
    for (const Segment& s : segments) downloaded = saturating_add(downloaded, s.pos - s.start);
    ctx_.transfer.stats->downloaded.store(downloaded);

    config.part_path = part_path_;
    config.part_file = identity_;
    config.transfer = ctx_.transfer.with_cancel(ctx_.transfer.cancel.child());
    config.min_segment = ctx_.min_segment;
    const bool resumable = config.resumable;
    const CancellationToken plan_cancel = config.transfer.cancel;
    auto plan = std::make_shared<SegmentPlan>(std::move(config), segments);

    // Workers watch a child of the plan's token; dropping the set cancels and joins them.
    WorkerSet workers(plan_cancel);
    std::uint32_t running = 0;
    if (const auto slot = plan->next_segment(std::nullopt)) {
      spawn_segment_worker(workers, plan, *slot, std::move(probe_response));
      running = 1;
    }

    std::optional<EngineError> first_error;
    auto now = SteadyClock::now();
    auto last_throttle = now, last_increase = now, last_save = now;
    const std::uint32_t initial_limit = ctx_.transfer.stats->connection_limit.load();
    auto grow_due = now, publish_due = now, sync_due = now;
    // A grow tick that finds nothing to add lets the ticks rest, as the next ones would find
    // nothing either, and twenty downloads' jobs would otherwise wake some 170 times a second for
    // nothing. Only an ended worker (its range comes free, or the running count drops), a changed
    // limit (seen at the publish tick) or the end of a throttle's calm can give them work again.
    std::optional<std::uint32_t> resting_limit;
    const auto rest_until = [&](SteadyClock::time_point due) {
      grow_due = due;
      resting_limit = ctx_.transfer.stats->connection_limit.load();
    };
    const auto wake_growth = [&](SteadyClock::time_point due) {
      if (!resting_limit) return;
      resting_limit.reset();
      grow_due = std::min(grow_due, due);
    };

    auto stop_all = [&](EngineError error) {
      if (!first_error) first_error = std::move(error);
      plan_cancel.cancel();
    };

    for (;;) {
      bool timed_out = false;
      auto joined = workers.join_next_until(std::min({grow_due, publish_due, sync_due}), timed_out);
      now = SteadyClock::now();
      if (!timed_out) {
        if (!joined) break;  // every worker has ended
        --running;
        wake_growth(now + kGrowTick);
        if (!joined->ok()) {
          stop_all(
              EngineError::other(fmt::format(job_texts::kWorkerCrashed, joined->error().message)));
        } else if (const WorkerResult& result = joined->value(); !result.ok()) {
          if (!first_error && !plan_cancel.is_cancelled()) stop_all(result.error());
        } else if (result->throttled) {
          last_throttle = now;
          const std::uint32_t left = std::max<std::uint32_t>(running, 1);
          ctx_.transfer.stats->connection_limit.store(
              std::min(ctx_.transfer.stats->connection_limit.load(), left));
          log_->info(job_texts::kThrottled, left);
        }
        if (workers.empty() && !plan_cancel.is_cancelled() && !first_error) {
          if (const auto slot = plan->next_segment(std::nullopt)) {
            spawn_segment_worker(workers, plan, *slot, std::nullopt);
            ++running;
          }
        }
        continue;
      }

      if (ctx_.transfer.cancel.is_cancelled()) plan_cancel.cancel();

      if (now >= grow_due) {
        grow_due = next_tick(grow_due, kGrowTick, now);
        bool added = false;
        std::optional<SteadyClock::time_point> may_rise;
        if (resumable && !first_error) {
          std::uint32_t limit =
              std::max<std::uint32_t>(ctx_.transfer.stats->connection_limit.load(), 1);
          if (limit < initial_limit && now - last_throttle > kThrottleCalm &&
              now - last_increase > kThrottleCalm) {
            ++limit;
            ctx_.transfer.stats->connection_limit.store(limit);
            last_increase = now;
          }
          if (limit < initial_limit) {
            may_rise = std::max(last_throttle, last_increase) + kThrottleCalm + kGrowTick;
          }
          if (running < std::min(limit, kMaxConnections) && !plan_cancel.is_cancelled()) {
            if (const auto slot = plan->next_segment(std::nullopt)) {
              spawn_segment_worker(workers, plan, *slot, std::nullopt);
              ++running;
              added = true;
            }
          }
        }
        if (!added) rest_until(may_rise.value_or(SteadyClock::time_point::max()));
      }
      if (now >= publish_due) {
        publish_due = next_tick(publish_due, kPublishTick, now);
        if (resting_limit && *resting_limit != ctx_.transfer.stats->connection_limit.load()) {
          wake_growth(now);
        }
        // The file is looked at between syncs too, so that a cut is seen before the range
        // that writes the file's last byte lengthens it again.
        VYK_TRY_VOID(plan->check_file(*ctx_.part_file));
        plan->publish(*ctx_.record, *ctx_.transfer.stats);
        if (plan->take_dirty() || now - last_save > kSaveAtLeastEvery) {
          if (ctx_.on_save) ctx_.on_save();
          last_save = now;
        }
      }
      if (now >= sync_due) {
        sync_due = next_tick(sync_due, kSyncTick, now);
        // A failed sync ends the job at once; the set's destructor stops the workers.
        VYK_TRY_VOID(plan->sync_durable(*ctx_.part_file));
      }
    }

    VYK_TRY_VOID(plan->sync_durable(*ctx_.part_file));
    plan->publish(*ctx_.record, *ctx_.transfer.stats);
    if (ctx_.on_save) ctx_.on_save();

    if (first_error) return *first_error;
    if (ctx_.transfer.cancel.is_cancelled()) return JobOutcome::Stopped;
    for (const SegmentSlot& s : plan->slots())
      if (!s.finished()) return EngineError::truncated();
    // A download whose length the server never said learns it only now: its record goes to disk
    // with it before the file takes its name, so that a start after a crash right behind the
    // rename knows the file as this download's finished one (as it does for a known length). A
    // stop meanwhile does not undo the download: the rename is a moment's work.
    const bool learned = [&] {
      std::lock_guard lock(ctx_.record->mutex);
      DownloadRecord& r = ctx_.record->record;
      if (r.size && *r.size != UINT64_MAX) return false;
      r.size = r.downloaded;
      return true;
    }();
    if (learned && ctx_.wait_saved) (void)ctx_.wait_saved();
    VYK_TRY_VOID(finalize_download(ctx_, part_path_, identity_));
    return JobOutcome::Done;
  }

  JobContext& ctx_;
  std::shared_ptr<spdlog::logger> log_;
  RequestContext request_;
  std::string save_dir_;
  std::string file_name_;
  std::filesystem::path part_path_;
  // The identity of the part file the task holds (`JobContext::part_file`): made or taken up before
  // the plan, it is the file every connection writes, the one synced and checked, and the one that
  // takes the final name.
  FileIdentity identity_;
};

}  // namespace

Result<JobOutcome> run_http_job(JobContext& context) {
  return HttpJob(context).run();
}

}  // namespace vyk
