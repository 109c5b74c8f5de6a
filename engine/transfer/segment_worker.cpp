#include "engine/transfer/segment_worker.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/core/text.h"
#include "engine/transfer/backoff.h"
#include "engine/transfer/fsutil.h"
#include "engine/transfer/job_texts.h"
#include "engine/transfer/probe.h"

namespace vyk {
namespace {

// A poured body stops for the disk once its buffer has less room than this: libcurl hands at most
// its read size (128 KiB) at a time, so the pieces that come meanwhile rarely find the buffer full.
constexpr std::size_t kPourHeadroom = 128 * 1024;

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
  Worker(SegmentPlan& plan, std::shared_ptr<PartWriter> writer, const CancellationToken& cancel,
         std::optional<PlacedResponse> probe_response)
      : plan_(plan),
        config_(plan.config()),
        transfer_(config_.transfer),
        writer_(std::move(writer)),
        cancel_(cancel),
        probe_(std::move(probe_response)) {}

  // One attempt at slot `index`: its windows one after another until the slot is finished, a
  // split cut it short, or something failed.
  Result<void> attempt(std::size_t index) {
    for (;;) {
      const auto [pos, end] = plan_.range(index);
      if (pos >= end) return {};
      if (writer_->position() != pos) VYK_TRY_VOID(writer_->seek(pos));

      std::optional<std::uint64_t> requested_end;
      std::optional<PlacedResponse> response;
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
        if (response->response.status() == 200 &&
            if_range_value(config_.etag, config_.last_modified) && plan_.holds_data_besides(index))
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

  // Reads one response into the slot. Without a speed limit the body is poured: the client's loop
  // hands every piece to `take` as it arrives and this thread sleeps until the response ends or
  // its buffer is nearly full, so hundreds of connections cost a thread wake-up per buffer written
  // rather than per piece (the job writes out what slow connections' buffers hold before each
  // sync). With a limit (or once one is set) each piece is read here and waits in the limiter
  // before it is taken.
  //
  // The loop never waits for the disk: it serves many connections, and one write that waited for
  // a slow disk there would hold all of them, each of whose read timeouts would count the wait as
  // its server's silence. So a poured piece only goes into the buffer; when the buffer is nearly
  // full the pour stops, a piece that does not fit (or finds the job writing the buffer out) is
  // handed back, which libcurl keeps while it pauses the transfer, and this thread writes before
  // it pours again. Meanwhile no read timeout runs: a pour counts silence from its own start.
  //
  // The body is written from `start` on, where the judged answer placed its first byte (a 200 only
  // ever answers a request from byte 0); no byte past the end it placed is buffered or written.
  Result<Stream> stream(std::size_t index, PlacedResponse& placed, std::uint64_t start,
                        std::optional<std::uint64_t> requested_end) {
    if (placed.place.first != start) return EngineError::range_mismatch();
    HttpResponse& response = placed.response;
    StreamingMark mark(*transfer_.stats);
    Piece piece{.index = index,
                .start = start,
                .running = start,
                .requested_end = requested_end,
                .announced_end = placed.place.end,
                .place = &placed.place,
                .cut_short = false,
                .owed = 0,
                .failed = std::nullopt,
                .disk_due = Disk::Due::Nothing,
                .held = 0};
    const HttpResponse::BodySink sink = [&](std::span<const char> data) {
      // A limit set meanwhile applies from this piece on: it is read again by this thread.
      if (transfer_.limiter->rate() != 0) return HttpResponse::Sink::HandBack;
      const bool more = take(piece, data, Disk::Wait::Never);
      if (piece.disk_due == Disk::Due::Room) return HttpResponse::Sink::HandBack;
      return more ? HttpResponse::Sink::Taken : HttpResponse::Sink::Stop;
    };
    for (;;) {
      if (transfer_.limiter->rate() == 0) {
        const bool ended = VYK_TRY(response.pour(sink, cancel_, transfer_.read_timeout));
        if (ended) return body_end(piece);
        if (piece.failed || piece.cut_short) return after_cut(piece, response);
        const Disk::Due due = std::exchange(piece.disk_due, Disk::Due::Nothing);
        if (due == Disk::Due::Nothing) continue;  // a piece was handed back: a limit came
        VYK_TRY_VOID(flush(index));
        // A piece larger than the whole buffer never fits: this thread reads it and writes it.
        if (due != Disk::Due::Room || piece.held <= writer_->capacity()) continue;
      }
      const auto chunk = VYK_TRY(response.read(cancel_, deadline_after(transfer_.read_timeout),
                                               transfer_.limiter->chunk_hint()));
      if (chunk.empty()) return body_end(piece);
      if (!transfer_.limiter->acquire(chunk.size(), cancel_)) return EngineError::cancelled();
      if (!take(piece, chunk, Disk::Wait::Allowed)) return after_cut(piece, response);
    }
  }

  // Whether a piece may wait for the disk, and what a piece that may not left for this thread.
  struct Disk {
    enum class Wait { Allowed, Never };
    enum class Due {
      Nothing,
      Flush,  // the buffer is nearly full
      Room,   // the piece did not fit, or the writer was busy, and was not taken
    };
  };

  // Where one response stands.
  struct Piece {
    std::size_t index = 0;
    std::uint64_t start = 0;
    std::uint64_t running = 0;  // the next byte's offset
    std::optional<std::uint64_t> requested_end;
    std::optional<std::uint64_t> announced_end;  // where the answer's head says its body ends
    const AnswerPlace* place = nullptr;
    bool cut_short = false;  // the slot or the request ended inside a piece
    std::uint64_t owed = 0;  // what the response still owes after the cut
    std::optional<EngineError> failed;
    Disk::Due disk_due = Disk::Due::Nothing;
    std::size_t held = 0;  // the size of the piece that did not fit
  };

  // Writes a piece of the body into the slot: false when the slot or the request ended inside it,
  // the write or the answer failed, or (with `Wait::Never`) the disk is due, and no more should be
  // taken now. Runs on the client's loop when the body is poured, and then never waits for the
  // disk: a piece that does not fit into the buffer is not taken at all (`Due::Room`), and a
  // nearly full buffer is left to this connection's thread (`Due::Flush`).
  //
  // Only bytes the request asked for reach the file: a piece is cut at the slot's end (a split
  // may have lowered it), at the end the request asked for and at the end the answer's head
  // announced. Bytes past that announcement are the server's error, like a wrong range: they are
  // never buffered or written, and the answer fails.
  bool take(Piece& p, std::span<const char> chunk, Disk::Wait wait) {
    const std::uint64_t length = chunk.size();
    const std::uint64_t reached = saturating_add(p.running, length);
    std::uint64_t wanted = length;
    if (p.requested_end) wanted = std::min(wanted, saturating_sub(*p.requested_end, p.running));
    if (p.announced_end) wanted = std::min(wanted, saturating_sub(*p.announced_end, p.running));
    std::uint64_t taken = 0;
    std::size_t room = 0;
    if (wait == Disk::Wait::Never) {
      // The plan counts the bytes with the writer held, once they are sure to fit: no byte counts
      // as received that is not in the buffer.
      bool fits = false;
      const auto left = writer_->try_buffer(chunk, [&](std::size_t free) -> std::size_t {
        fits = wanted <= free;
        if (fits) taken = plan_.advance(p.index, wanted);
        return static_cast<std::size_t>(taken);
      });
      if (!left || !fits) {
        p.disk_due = Disk::Due::Room;
        p.held = chunk.size();
        return false;
      }
      room = *left;
    } else {
      taken = plan_.advance(p.index, wanted);
      if (auto written = writer_->write(chunk.first(static_cast<std::size_t>(taken)));
          !written.ok()) {
        p.failed = written.error();
        return false;
      }
    }
    transfer_.stats->bytes.fetch_add(taken);
    p.running += taken;
    if (p.announced_end && reached > *p.announced_end) {
      p.failed = EngineError::range_mismatch();
      return false;
    }
    if (taken < length) {
      p.cut_short = true;
      if (const auto expected = p.announced_end ? p.announced_end : p.requested_end)
        p.owed = saturating_sub(*expected, reached);
      return false;
    }
    if (wait == Disk::Wait::Never) {
      if (room >= kPourHeadroom) return true;
      p.disk_due = Disk::Due::Flush;
      return false;
    }
    if (SteadyClock::now() - last_flush_ >= kFlushInterval) {
      if (auto flushed = flush(p.index); !flushed.ok()) {
        p.failed = flushed.error();
        return false;
      }
    }
    return true;
  }

  Result<void> flush(std::size_t index) {
    VYK_TRY_VOID(plan_.flush_slot(*writer_, index));
    last_flush_ = SteadyClock::now();
    return {};
  }

  Result<Stream> after_cut(const Piece& p, HttpResponse& response) {
    if (p.failed) return *p.failed;
    // A response that owes little more is read to its end so that its connection can serve the
    // next request.
    if ((p.requested_end || p.announced_end) && p.owed <= kDrainLimit) drain(response, p.owed);
    // Cut at the end the request asked for, with the slot going on: its next window follows.
    if (p.requested_end && p.running < plan_.range(p.index).end) return Stream::WindowDone;
    return Stream::CutShort;
  }

  Result<Stream> body_end(const Piece& p) {
    VYK_TRY_VOID(judge_decoded_end(*p.place, p.running - p.start));
    const std::uint64_t end = plan_.range(p.index).end;
    if (p.requested_end && p.running >= std::min(end, *p.requested_end)) return Stream::WindowDone;
    // Some servers hand a file out in slices, answering less than was asked with a Content-Range
    // that says so. An answer that delivered all it announced made progress and is no failure:
    // the next request goes on from its end at once. (Without ranges the next request would
    // start the file over, so there a short body stays a short body.)
    if (config_.resumable && p.announced_end && p.running == *p.announced_end &&
        p.running > p.start)
      return Stream::WindowDone;
    if (p.requested_end) return EngineError::truncated();
    if (plan_.close_unknown_end(p.index, p.running)) return Stream::WindowDone;
    if (p.running < end) return EngineError::truncated();
    return Stream::WindowDone;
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
  const std::shared_ptr<PartWriter> writer_;
  const CancellationToken& cancel_;
  std::optional<PlacedResponse> probe_;
  SteadyClock::time_point last_flush_ = SteadyClock::now();
};

bool is_throttle(const EngineError& error) {
  return error.is(EngineError::Kind::Http) && (error.status() == 429 || error.status() == 503);
}

// Out of descriptors while other connections of the download stream: this one gives its range up
// and the job adds a connection again at a later tick. Alone, the worker ends with the error,
// which ends the job; the download task then waits for descriptors and runs it again.
bool gives_way_for_descriptors(const EngineError& error, const LiveStats& stats) {
  return error.is_out_of_descriptors() && stats.active.load() != 0;
}

}  // namespace

WorkerResult segment_worker(std::shared_ptr<SegmentPlan> plan, std::size_t slot,
                            std::optional<PlacedResponse> probe_response,
                            const CancellationToken& cancel) {
  const TransferParams& transfer = plan->config().transfer;
  // Only the file the job made or took up is written: a link or another file put at its name in
  // the meantime ends the download instead.
  const auto& part_file = plan->config().part_file;
  auto file = part_file ? open_part_file(plan->config().part_path, *part_file)
                        : FileHandle::open_existing_for_write(plan->config().part_path);
  if (!file.ok()) {
    if (gives_way_for_descriptors(file.error(), *transfer.stats)) {
      plan->release(slot);
      return WorkerEnd{};
    }
    return std::move(file).error();
  }
  const auto writer = std::make_shared<PartWriter>(std::move(file).value(), kWriteBuffer);
  plan->add_writer(writer);
  Worker worker(*plan, writer, cancel, std::move(probe_response));
  const auto logger = log::get(log::kJob);

  std::uint32_t retries = 0;
  std::size_t current = slot;
  for (;;) {
    const Result<void> attempt = worker.attempt(current);
    VYK_TRY_VOID(plan->flush_slot(*writer, current));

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
    if (gives_way_for_descriptors(error, *transfer.stats)) {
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
                          std::optional<PlacedResponse> probe_response) {
  set.spawn([plan = std::move(plan), slot,
             probe = std::move(probe_response)](const CancellationToken& token) mutable {
    return segment_worker(std::move(plan), slot, std::move(probe), token);
  });
}

}  // namespace vyk
