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

// A key is 16 bytes; a longer body is counted, not kept, so that its length can be told.
Result<AesKey> fetch_key(HlsWork& work, const std::string& uri) {
  AesKey key{};
  std::size_t kept = 0;
  const PieceSink keep_16 = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
    const std::size_t n = std::min(bytes.size(), key.size() - kept);
    std::copy_n(bytes.begin(), n, key.begin() + static_cast<std::ptrdiff_t>(kept));
    kept += n;
    return {};
  };
  const std::uint64_t length = VYK_TRY(fetch_piece(std::nullopt, work, uri, keep_16));
  if (length != key.size()) return EngineError::other(fmt::format(hls_texts::kKeyLength, length));
  return key;
}

// Whether a failed key fetch is the key's own for good: not one that passes (transient, or the
// process out of descriptors, which the worker waits out) nor the work's end.
bool fails_for_good(const EngineError& error) {
  return !error.is_transient() && !error.is_out_of_descriptors() &&
         !error.is(EngineError::Kind::Cancelled);
}

// The key of `uri` from the cache, fetched into it first when missing. A failure that passes is
// not kept, so the next attempt asks again.
Result<AesKey> key_for(HlsWork& work, const std::string& uri) {
  std::lock_guard lock(work.keys_mutex);
  if (auto it = work.keys.find(uri); it != work.keys.end()) return it->second;
  if (auto it = work.failed_keys.find(uri); it != work.failed_keys.end()) return it->second;
  auto key = fetch_key(work, uri);
  if (key.ok()) {
    work.keys.emplace(uri, key.value());
  } else if (fails_for_good(key.error())) {
    work.failed_keys.emplace(uri, key.error());
  }
  return key;
}

// Fetches piece `index` straight into its file (through decryption when it is encrypted); the
// file takes the piece's name only once the whole piece is in it.
Result<void> fetch_and_store(HlsWork& work, std::uint32_t index) {
  const MediaSegment& segment = work.segments[index];
  std::optional<SegmentDecryptor> decryptor;
  if (segment.key) {
    const AesKey key = VYK_TRY(key_for(work, segment.key->uri));
    decryptor = VYK_TRY(SegmentDecryptor::create(key, segment_iv(segment)));
  }

  PieceWriter file = VYK_TRY(work.parts.begin(piece_file_name(index)));
  const PieceSink write = [&](std::span<const std::uint8_t> bytes) { return file.write(bytes); };
  const PieceSink decrypt_and_write = [&](std::span<const std::uint8_t> bytes) {
    return decryptor->update(bytes, write);
  };
  VYK_TRY(fetch_piece(segment.range, work, segment.uri, decryptor ? decrypt_and_write : write));
  if (decryptor) VYK_TRY_VOID(decryptor->finish(write));
  VYK_TRY_VOID(file.commit());

  work.bytes_done.fetch_add(file.size());
  work.ms_done.fetch_add(hls_numbers::seconds_to_ms(segment.duration));
  work.pieces_done.fetch_add(1);
  return {};
}

}  // namespace

Result<void> hls_worker(const std::shared_ptr<HlsWork>& work) {
  // The worker does not look at the token between pieces: a cancelled worker's next fetch fails
  // at once with `Cancelled`, which ends it below.
  while (const auto index = take_pending(*work)) {
    for (std::uint32_t attempt = 0, short_of_descriptors = 0;;) {
      auto done = fetch_and_store(*work, *index);
      if (done.ok()) break;
      if (work->transfer.cancel.is_cancelled()) return {};
      const EngineError& error = done.error();
      // A failed attempt holds nothing (its file and its connection are gone), so waiting here for
      // other transfers to close descriptors takes none from them; the wait is not a retry.
      if (error.is_out_of_descriptors()) {
        work->transfer.client.close_idle_connections();
        if (!wait_to_retry(*work->transfer.stats, work->transfer.cancel,
                           descriptor_wait(++short_of_descriptors), error))
          return {};
        continue;
      }
      short_of_descriptors = 0;
      if (!error.is_transient() || attempt >= work->transfer.max_retries)
        return std::move(done).error();
      ++attempt;
      const auto wait = retry_delay(attempt);
      log::get(log::kHls)->info(hls_texts::kPieceRetry, *index, error, attempt,
                                format_duration(wait));
      if (!wait_to_retry(*work->transfer.stats, work->transfer.cancel, wait, error)) return {};
    }
  }
  return {};
}

}  // namespace vyk
