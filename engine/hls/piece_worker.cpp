#include "engine/hls/piece_worker.h"

#include <fmt/format.h>

#include "engine/core/log.h"
#include "engine/hls/decrypt.h"
#include "engine/hls/hls_texts.h"
#include "engine/hls/numbers.h"
#include "engine/hls/piece_fetch.h"
#include "engine/hls/piece_files.h"
#include "engine/transfer/backoff.h"

namespace vyk {

namespace {

std::optional<std::uint32_t> take_pending(HlsWork& work) {
  std::lock_guard lock(work.pending_mutex);
  if (work.pending.empty()) return std::nullopt;
  const std::uint32_t index = work.pending.front();
  work.pending.pop_front();
  return index;
}

Result<AesKey> fetch_key(HlsWork& work, const std::string& uri) {
  const std::vector<std::uint8_t> body = VYK_TRY(fetch_piece(std::nullopt, work, uri));
  if (body.size() != 16) return EngineError::other(fmt::format(hls_texts::kKeyLength, body.size()));
  AesKey key;
  std::copy(body.begin(), body.end(), key.begin());
  return key;
}

// The key of `uri` from the cache, fetched into it first when missing. A transient failure is not
// kept, so the retry asks again.
Result<AesKey> key_for(HlsWork& work, const std::string& uri) {
  std::lock_guard lock(work.keys_mutex);
  if (auto it = work.keys.find(uri); it != work.keys.end()) return it->second;
  if (auto it = work.failed_keys.find(uri); it != work.failed_keys.end()) return it->second;
  auto key = fetch_key(work, uri);
  if (key.ok()) {
    work.keys.emplace(uri, key.value());
  } else if (!key.error().is_transient() && !key.error().is(EngineError::Kind::Cancelled)) {
    work.failed_keys.emplace(uri, key.error());
  }
  return key;
}

Result<void> fetch_and_store(HlsWork& work, std::uint32_t index) {
  const MediaSegment& segment = work.segments[index];
  std::optional<AesKey> key;
  if (segment.key) key = VYK_TRY(key_for(work, segment.key->uri));

  std::vector<std::uint8_t> bytes = VYK_TRY(fetch_piece(segment.range, work, segment.uri));
  if (key) VYK_TRY_VOID(decrypt_segment(bytes, *key, segment_iv(segment)));
  PieceWriter file = VYK_TRY(work.parts.begin(piece_file_name(index)));
  VYK_TRY_VOID(file.write(bytes));
  VYK_TRY_VOID(file.commit());

  work.bytes_done.fetch_add(bytes.size());
  work.ms_done.fetch_add(hls_numbers::seconds_to_ms(segment.duration));
  work.pieces_done.fetch_add(1);
  return {};
}

}  // namespace

Result<void> hls_worker(const std::shared_ptr<HlsWork>& work) {
  // The worker does not look at the token between pieces: a cancelled worker's next fetch fails
  // at once with `Cancelled`, which ends it below.
  while (const auto index = take_pending(*work)) {
    for (std::uint32_t attempt = 0;;) {
      auto done = fetch_and_store(*work, *index);
      if (done.ok()) break;
      if (work->transfer.cancel.is_cancelled()) return {};
      const EngineError& error = done.error();
      if (!error.is_transient() || attempt >= work->transfer.max_retries)
        return std::move(done).error();
      ++attempt;
      const auto wait = retry_delay(attempt);
      log::get(log::kHls)->info(hls_texts::kPieceRetry, *index, error, attempt,
                                format_duration(wait));
      if (!wait_to_retry(*work->transfer.stats, work->transfer.cancel, wait)) return {};
    }
  }
  return {};
}

}  // namespace vyk
