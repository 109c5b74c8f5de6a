#include "engine/transfer/segment_worker.h"

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/transfer/backoff.h"
#include "engine/transfer/job_texts.h"
#include "engine/transfer/probe.h"

namespace vyk {
namespace {

// Counts a connection as streaming for as long as it reads a body.
class StreamingMark {
 public:
  explicit StreamingMark(LiveStats& stats) : stats_(stats) { stats_.active.fetch_add(1); }
  ~StreamingMark() { stats_.active.fetch_sub(1); }
  StreamingMark(const StreamingMark&) = delete;
  StreamingMark& operator=(const StreamingMark&) = delete;

 private:
  LiveStats& stats_;
};

class Worker {
 public:
  Worker(SegmentPlan& plan, PartWriter& writer, const CancellationToken& cancel,
         std::optional<HttpResponse> probe_response)
      : plan_(plan),
        config_(plan.config()),
        transfer_(config_.transfer),
        writer_(writer),
        cancel_(cancel),
        probe_(std::move(probe_response)) {}

  // One attempt at slot `index`: its windows one after another until the slot is finished, a
  // split cut it short, or something failed.
  Result<void> attempt(std::size_t index) {
    for (;;) {
      const auto [pos, end] = plan_.range(index);
      if (pos >= end) return {};
      if (writer_.position() != pos) VYK_TRY_VOID(writer_.seek(pos));

      std::optional<std::uint64_t> requested_end;
      std::optional<HttpResponse> response;
      if (probe_) {
        response = std::move(probe_);
        probe_.reset();
      } else if (config_.resumable) {
        requested_end = std::min(saturating_add(pos, kRequestWindow), end);
        response.emplace(VYK_TRY(request_range(
            transfer_.client, config_.context, pos, requested_end, config_.etag,
            config_.last_modified, config_.size, cancel_, deadline_after(transfer_.read_timeout))));
        // A 200 to a request that carried If-Range says the validator no longer matches: the
        // whole file that follows is another version, and bytes of the old one elsewhere in the
        // file must not be finished with it.
        if (response->status() == 200 && if_range_value(config_.etag, config_.last_modified) &&
            plan_.holds_data_besides(index))
          return EngineError::range_unsupported();
      } else {
        // Without ranges the whole file comes again from its first byte.
        response.emplace(VYK_TRY(request_range(transfer_.client, config_.context, 0, std::nullopt,
                                               std::nullopt, std::nullopt, config_.size, cancel_,
                                               deadline_after(transfer_.read_timeout))));
      }

      const auto streamed = stream(index, *response, pos, requested_end);
      if (!streamed.ok()) return streamed.error();
      if (*streamed == Stream::CutShort) return {};
    }
  }

 private:
  enum class Stream { WindowDone, CutShort };

  // Reads one response into the slot.
  Result<Stream> stream(std::size_t index, HttpResponse& response, std::uint64_t start,
                        std::optional<std::uint64_t> requested_end) {
    StreamingMark mark(*transfer_.stats);
    std::uint64_t running = start;
    for (;;) {
      const auto chunk = VYK_TRY(response.read(cancel_, deadline_after(transfer_.read_timeout),
                                               transfer_.limiter->chunk_hint()));
      if (chunk.empty()) {
        const std::uint64_t end = plan_.range(index).end;
        if (requested_end) {
          if (running >= std::min(end, *requested_end)) return Stream::WindowDone;
          return EngineError::truncated();
        }
        if (plan_.close_unknown_end(index, running)) return Stream::WindowDone;
        if (running < end) return EngineError::truncated();
        return Stream::WindowDone;
      }

      const std::uint64_t length = chunk.size();
      if (!transfer_.limiter->acquire(length, cancel_)) return EngineError::cancelled();
      const std::uint64_t taken = plan_.advance(index, length);
      VYK_TRY_VOID(writer_.write(chunk.first(static_cast<std::size_t>(taken))));
      transfer_.stats->bytes.fetch_add(taken);
      running += taken;

      if (taken < length) {
        // A split lowered the slot's end inside this chunk. A response that owes little more is
        // read to its end so that its connection can serve the next request.
        if (requested_end) {
          const std::uint64_t owed =
              saturating_sub(*requested_end, saturating_add(running, length - taken));
          if (owed <= kDrainLimit) drain(response, owed);
        }
        return Stream::CutShort;
      }
      if (SteadyClock::now() - last_flush_ >= kFlushInterval) {
        VYK_TRY_VOID(plan_.flush_slot(writer_, index));
        last_flush_ = SteadyClock::now();
      }
    }
  }

  void drain(HttpResponse& response, std::uint64_t owed) {
    std::uint64_t discarded = 0;
    while (discarded <= owed) {
      auto chunk = response.read(cancel_, deadline_after(transfer_.read_timeout));
      if (!chunk.ok() || chunk->empty()) return;
      discarded += chunk->size();
    }
  }

  SegmentPlan& plan_;
  const SegmentPlan::Config& config_;
  const TransferParams& transfer_;
  PartWriter& writer_;
  const CancellationToken& cancel_;
  std::optional<HttpResponse> probe_;
  SteadyClock::time_point last_flush_ = SteadyClock::now();
};

bool is_throttle(const EngineError& error) {
  return error.is(EngineError::Kind::Http) && (error.status() == 429 || error.status() == 503);
}

}  // namespace

WorkerResult segment_worker(std::shared_ptr<SegmentPlan> plan, std::size_t slot,
                            std::optional<HttpResponse> probe_response,
                            const CancellationToken& cancel) {
  const TransferParams& transfer = plan->config().transfer;
  auto file = FileHandle::open_existing_for_write(plan->config().part_path);
  if (!file.ok()) return std::move(file).error();
  PartWriter writer(std::move(file).value(), kWriteBuffer);
  Worker worker(*plan, writer, cancel, std::move(probe_response));
  const auto logger = log::get(log::kJob);

  std::uint32_t retries = 0;
  std::size_t current = slot;
  for (;;) {
    const Result<void> attempt = worker.attempt(current);
    VYK_TRY_VOID(plan->flush_slot(writer, current));

    if (attempt.ok()) {
      retries = 0;
      const auto next = plan->next_segment(current);
      if (!next) return WorkerEnd{};
      current = *next;
      continue;
    }
    const EngineError& error = attempt.error();
    if (cancel.is_cancelled()) {
      plan->release(current);
      return WorkerEnd{};
    }
    if (is_throttle(error) && transfer.stats->active.load() != 0) {
      plan->release(current);
      return WorkerEnd{.throttled = true};
    }
    if (error.is_transient() && retries < transfer.max_retries) {
      ++retries;
      if (!plan->config().resumable) plan->restart_from_zero(current);
      const auto delay = retry_delay(retries);
      logger->info(job_texts::kConnectionRetry, error, retries, format_duration(delay));
      if (!wait_to_retry(*transfer.stats, cancel, delay)) {
        plan->release(current);
        return WorkerEnd{};
      }
      continue;
    }
    plan->release(current);
    return error;
  }
}

void spawn_segment_worker(WorkerSet& set, std::shared_ptr<SegmentPlan> plan, std::size_t slot,
                          std::optional<HttpResponse> probe_response) {
  set.spawn([plan = std::move(plan), slot,
             probe = std::move(probe_response)](const CancellationToken& token) mutable {
    return segment_worker(std::move(plan), slot, std::move(probe), token);
  });
}

}  // namespace vyk
