// The task of one running download: the HTTP job, or the HLS job for a stream (also when the
// HTTP job finds the address is a playlist), one restart from scratch when the server's file
// changed under a partial download, and the end state written into the record.

#include "engine/core/log.h"
#include "engine/core/tasks.h"
#include "engine/hls/hls_job.h"
#include "engine/hls/output_name.h"
#include "engine/manager/manager.h"
#include "engine/manager/manager_state.h"
#include "engine/manager/manager_texts.h"
#include "engine/manager/unique_name.h"
#include "engine/transfer/backoff.h"
#include "engine/transfer/file_names.h"
#include "engine/transfer/fsutil.h"
#include "engine/transfer/http_job.h"
#include "engine/transfer/job_texts.h"
#include "engine/transfer/request_context.h"

namespace vyk {

namespace {

Result<JobOutcome> run_stream(JobContext& context, const NameHeldElsewhere& others) {
  auto result = run_hls_job(context, others);
  // However the stream job noticed the cancellation, it is a stop, not a failure.
  if (!result.ok() &&
      (result.error().is(EngineError::Kind::Cancelled) || context.transfer.cancel.is_cancelled())) {
    return JobOutcome::Stopped;
  }
  return result;
}

Result<JobOutcome> run_job(JobContext& context, const NameHeldElsewhere& others) {
  // Headers from a state file written by hand were never checked: one that cannot be sent fails
  // the download with what is wrong with it, rather than being dropped from every request.
  std::vector<HeaderPair> headers;
  const bool stream = with_record(context.record, [&](const DownloadRecord& r) {
    headers = r.headers;
    return r.stream.has_value();
  });
  VYK_TRY_VOID(check_request_headers(headers));
  if (stream) return run_stream(context, others);

  auto result = run_http_job(context);
  if (result.ok()) return result;
  if (context.transfer.cancel.is_cancelled()) return JobOutcome::Stopped;
  if (result.error().is(EngineError::Kind::Playlist)) {
    with_record(context.record, [](DownloadRecord& r) { r.stream = StreamState{}; });
    return run_stream(context, others);
  }
  if (result.error().is(EngineError::Kind::RangeUnsupported)) {
    const bool written = with_record(context.record, [](const DownloadRecord& r) {
      for (const auto& s : r.segments) {
        if (s.durable > s.start) return true;
      }
      return false;
    });
    if (!written) return result;
    log::get(log::kJob)->warn(manager_texts::kRestartingFromScratch);
    with_record(context.record, [](DownloadRecord& r) {
      r.segments.clear();
      r.downloaded = 0;
      r.final_url.reset();
      r.etag.reset();
      r.last_modified.reset();
    });
    context.transfer.stats->downloaded.store(0);
    auto again = run_http_job(context);
    if (!again.ok() && context.transfer.cancel.is_cancelled()) return JobOutcome::Stopped;
    return again;
  }
  return result;
}

// A job that found the process out of file descriptors gave back everything it held when it
// ended (its files and connections close with it), so it is run again once other transfers had a
// moment to close theirs, for as long as that takes: a shortage of the process is neither the
// server's failure (no retry is counted) nor a failure of the download. Waiting without holding
// anything means downloads that wait together can never hold each other up; the client's idle
// connections, which only keep sockets warm for later requests, are closed first.
Result<JobOutcome> run_job_until_descriptors_suffice(std::uint64_t id, JobContext& context,
                                                     const NameHeldElsewhere& others) {
  for (std::uint32_t waits = 0;;) {
    auto result = run_job(context, others);
    if (result.ok() || !result.error().is_out_of_descriptors()) return result;
    if (waits == 0) {
      log::get(log::kManager)->info(manager_texts::kWaitingForDescriptors, id, result.error());
    }
    context.transfer.client.close_idle_connections();
    if (!wait_to_retry(*context.transfer.stats, context.transfer.cancel, descriptor_wait(++waits),
                       result.error()))
      return JobOutcome::Stopped;
  }
}

}  // namespace

void Manager::download_task(std::uint64_t id, JobContext context) {
  // A stream derives its file name while it runs; the name must be free of every other
  // download's, which only the Manager knows.
  const NameHeldElsewhere others = [weak = weak_from_this(), id](const std::string& dir,
                                                                 const std::string& name) {
    const auto self = weak.lock();
    return self != nullptr && self->name_held_elsewhere(id, dir, name);
  };
  // What the job changes as it goes is progress, saved at the slower rhythm. Nothing of the
  // download's is made on disk (a part file, a pieces folder, a stream's joined file) before its
  // record, claiming it, is on disk: a crash in between would leave a file that no record owns
  // and that pushes the next add of the link to another name. (The task holds the Manager until
  // it ends.)
  context.on_save = [dirty = progress_dirty_] { dirty->store(true); };
  context.wait_saved = [this, record = context.record, cancel = context.transfer.cancel] {
    return wait_saved(record, cancel);
  };
  context.held_elsewhere = others;
  Result<JobOutcome> result = JobOutcome::Stopped;
  try {
    result = options_.job ? options_.job(context)
                          : run_job_until_descriptors_suffice(id, context, others);
  } catch (...) {
    // A job that throws still ends like any failed job: its slot is freed and its text kept.
    result = EngineError::other(
        fmt::format(job_texts::kWorkerCrashed, describe_exception(std::current_exception())));
  }
  finish_task(id, result);
}

bool Manager::name_held_elsewhere(std::uint64_t id, const std::string& dir,
                                  const std::string& name) {
  // The disk is asked before the lock is taken.
  const NameCase name_case = name_case_of(dir);
  std::lock_guard lock(state_mutex_);
  return state_->current_names().taken(dir, name, name_case, id);
}

HeldElsewhere Manager::held_elsewhere_now_locked(std::uint64_t id, const DownloadRecord& record) {
  const ReservedNames& names = state_->current_names();
  const std::string part = record.file_name + std::string(kPartSuffix);
  const std::string parts = record.file_name + std::string(kPartsSuffix);
  const NameCase name_case = name_case_of(record.save_dir);
  const bool part_held = names.taken(record.save_dir, part, name_case, id);
  const bool parts_held = names.taken(record.save_dir, parts, name_case, id);
  // Asked about other names, it says held: nothing of anybody's is taken for this download's.
  return [dir = record.save_dir, part, parts, part_held, parts_held](const std::string& d,
                                                                     const std::string& n) {
    if (d == dir && n == part) return part_held;
    if (d == dir && n == parts) return parts_held;
    return true;
  };
}

void Manager::finish_task(std::uint64_t id, const Result<JobOutcome>& result) {
  std::optional<EngineEvent> download_event;
  std::optional<DownloadRecord> removed;
  HeldElsewhere removed_held;
  bool delete_final = false;
  Begun again;
  {
    std::lock_guard lock(state_mutex_);
    State& st = *state_;
    JobEntry* e = st.find(id);
    if (e == nullptr) return;
    // Only a stop somebody asked for is settled by what was asked last; a job that gave up by
    // itself is not started again.
    const bool asked_to_stop = e->ending();
    e->cancel.reset();
    e->speed = 0.0;
    task_ended_.notify_all();

    if (e->removal != Removal::None) {
      // Carried out even while shutting down, so a removed download cannot come back.
      delete_final = e->removal == Removal::Delete;
      removed = copy_record(e->record);
      st.jobs.erase(id);
      st.drop_from_queues(id);
      // Asked once it is out of the list, so that its own name is let go as well.
      removed_held = held_elsewhere_now_locked(id, *removed);
    } else if (shutting_down_.load()) {
      // The record keeps what the job left; the next start makes it paused.
      return;
    } else if (result.ok() && result.value() == JobOutcome::Stopped) {
      if (asked_to_stop) {
        again = settle_stopped_locked(id, *e);
      } else {
        with_record(e->record, [](DownloadRecord& r) {
          if (r.status != DownloadStatus::Queued) r.status = DownloadStatus::Paused;
        });
      }
    } else if (result.ok()) {
      with_record(e->record, [](DownloadRecord& r) {
        r.status = DownloadStatus::Completed;
        r.finished_at = now_utc();
        r.error.reset();
      });
      e->queue_retries = 0;
      for (const Queue& q : st.queues) {
        if (q.running && st.listed_in(q.id, id)) st.delivered.insert(q.id);
      }
      download_event = CompletedEvent{snapshot_locked(*e)};
    } else {
      // A disk error the job did not name concerns the download's file: the text says which.
      const EngineError error = result.error().about(
          with_record(e->record, [](const DownloadRecord& r) { return part_file_path(r); }));
      const std::string text = error.to_string();
      log::get(log::kManager)->warn(manager_texts::kDownloadFailed, id, text);
      const auto queue_id = with_record(e->record, [&](DownloadRecord& r) {
        r.error = text;
        r.status = DownloadStatus::Failed;
        return r.queue_id;
      });
      const Queue* q = queue_id ? st.find_queue(*queue_id) : nullptr;
      // Queued again only for a queue that lists it: nothing else would start it.
      if (q != nullptr && q->running && e->queue_retries < q->schedule.retries &&
          error.is_transient() && st.listed_in(q->id, id)) {
        ++e->queue_retries;
        with_record(e->record, [](DownloadRecord& r) { r.status = DownloadStatus::Queued; });
      }
      download_event = FailedEvent{snapshot_locked(*e)};
    }
    // Counted in the same hold of the lock that ended the download's run, so that nobody sees
    // the Manager idle before this end is reported and the next download started.
    ++ending_tasks_;
  }
  struct Ended {
    Manager& m;
    ~Ended() {
      std::lock_guard lock(m.state_mutex_);
      --m.ending_tasks_;
    }
  } ended{*this};
  // The end is on disk before it is reported, a removal before the files go; a start asked for
  // while it was ending goes to disk with it.
  (void)make_durable({JournalKey::download(id)});
  if (removed) {
    if (const auto kept = remove_download_files(*removed, delete_final, removed_held)) {
      log::get(log::kManager)
          ->info(manager_texts::kFinishedFileLeftLog, id,
                 fmt::format(fmt::runtime(manager_texts::kFinishedFileLeft), kept->string()));
    }
  }
  if (shutting_down_.load()) return;
  mark_state_dirty();
  if (download_event) emit(std::move(*download_event));
  emit(ListChangedEvent{});
  if (again.spawn) {
    std::vector<Spawn> one;
    one.push_back(std::move(*again.spawn));
    launch(std::move(one));
  }
  pump();
}

}  // namespace vyk
