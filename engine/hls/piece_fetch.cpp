#include "engine/hls/piece_fetch.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "engine/hls/hls_texts.h"

namespace vyk {

namespace {

// Gives back what one fetch added to the shared counters, however the fetch ends.
class FetchCounters {
 public:
  explicit FetchCounters(HlsWork& work) : work_(work) {}
  FetchCounters(const FetchCounters&) = delete;
  FetchCounters& operator=(const FetchCounters&) = delete;
  ~FetchCounters() {
    work_.bytes_in_flight.fetch_sub(added_);
    if (active_) work_.transfer.stats->active.fetch_sub(1);
  }
  void streaming() {
    work_.transfer.stats->active.fetch_add(1);
    active_ = true;
  }
  void received(std::uint64_t n) {
    work_.transfer.stats->bytes.fetch_add(n);
    work_.bytes_in_flight.fetch_add(n);
    added_ += n;
  }

 private:
  HlsWork& work_;
  std::uint64_t added_ = 0;
  bool active_ = false;
};

EngineError piece_too_large(const HlsWork& work) {
  return EngineError::other(fmt::format(hls_texts::kPieceTooLarge, work.max_piece_bytes >> 20));
}

}  // namespace

Result<std::uint64_t> fetch_piece(const std::optional<ByteRange>& range, HlsWork& work,
                                  std::string_view url, const PieceSink& sink, Deadline overall) {
  HeaderMap headers = build_request_headers(request_context_for(work.request, url));
  if (range) {
    // A length of 0 still asks for the one byte at the offset.
    const std::uint64_t asked = std::max<std::uint64_t>(range->length, 1);
    std::uint64_t last = 0;
    std::uint64_t end = 0;
    if (__builtin_add_overflow(range->offset, asked - 1, &last) ||
        __builtin_add_overflow(range->offset, range->length, &end)) {
      return EngineError::other(std::string(hls_texts::kByteRangeTooLarge));
    }
    if (range->length > work.max_piece_bytes) return piece_too_large(work);
    headers.insert("Range", fmt::format("bytes={}-{}", range->offset, last));
  }

  auto deadline = [&] { return std::min(deadline_after(work.transfer.read_timeout), overall); };
  HttpResponse response =
      VYK_TRY(work.transfer.client.get(url, headers, work.transfer.cancel, deadline()));
  const std::uint16_t status = response.status();
  if (status < 200 || status > 299) return EngineError::http(status);

  // A server that ignored the range sends the whole resource: skip up to the offset.
  const std::uint64_t skip = (range && status != 206) ? range->offset : 0;
  // With a range: the bytes of the reply needed, the skipped ones included (fits: checked above).
  const std::uint64_t need = range ? skip + range->length : 0;
  const std::optional<std::uint64_t> announced = response.content_length();
  if (!range && announced && *announced > work.max_piece_bytes) return piece_too_large(work);

  FetchCounters counters(work);
  counters.streaming();

  std::uint64_t received = 0;   // bytes of the reply, skipped ones included
  std::uint64_t delivered = 0;  // bytes of the piece handed to the sink
  for (;;) {
    const std::size_t max_read =
        std::min<std::size_t>(work.transfer.limiter->chunk_hint(), 1 << 20);
    auto chunk = VYK_TRY(response.read(work.transfer.cancel, deadline(), max_read));
    if (chunk.empty()) break;
    if (!work.transfer.limiter->acquire(chunk.size(), work.transfer.cancel))
      return EngineError::cancelled();
    counters.received(chunk.size());

    // The part of this chunk that belongs to the piece: past the skip, and within the range.
    const std::uint64_t chunk_start = received;
    received += chunk.size();
    const std::uint64_t from = std::max(chunk_start, skip);
    const std::uint64_t to = range ? std::min(received, need) : received;
    if (from < to) {
      if (delivered + (to - from) > work.max_piece_bytes) return piece_too_large(work);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
      VYK_TRY_VOID(sink(std::span<const std::uint8_t>(bytes + (from - chunk_start), to - from)));
      delivered += to - from;
    }
    if (range && received >= need) break;  // the rest of the reply is not needed
  }

  const bool range_complete = range && received >= need;
  if (announced && received < *announced && !range_complete) return EngineError::truncated();
  if (skip > received) return EngineError::truncated();
  return delivered;
}

}  // namespace vyk
