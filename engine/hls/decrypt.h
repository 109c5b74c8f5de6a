#pragma once
// AES-128-CBC decryption of encrypted stream pieces. Only whole 16-byte blocks are decrypted; a
// tail shorter than a block stays as received. A piece of whole blocks must end in well-formed
// PKCS#7 padding, which is cut: a wrong key (or a damaged piece) decrypts to bytes that almost
// never end so, and saving them would give a file of noise reported complete.
//
// A piece is decrypted as it arrives (`SegmentDecryptor`), so that it goes to its file without
// ever being held whole: whole blocks are decrypted as soon as they are complete, and only the
// last decrypted block waits, since whether its padding is cut depends on whether the piece ends
// right after it. At most two blocks are held between chunks.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"
#include "engine/hls/playlist.h"

struct evp_cipher_ctx_st;

namespace vyk {

using AesKey = std::array<std::uint8_t, 16>;

// The IV of an encrypted piece: the key's IV attribute, else eight zero bytes followed by the
// piece's media sequence number as a big-endian 64-bit integer.
Iv segment_iv(const MediaSegment& segment);

// Where decrypted bytes go; its error ends the decryption with it.
using DecryptedSink = std::function<Result<void>(std::span<const std::uint8_t>)>;

// One piece's decryption, fed in chunks of any size. The bytes handed to the sink, joined, are
// what `decrypt_segment` makes of the whole piece.
class SegmentDecryptor {
 public:
  // `Other` only when the crypto library cannot run (no memory).
  static Result<SegmentDecryptor> create(const AesKey& key, const Iv& iv);

  // Takes the next bytes of the piece; hands on the plaintext that no later byte can change.
  Result<void> update(std::span<const std::uint8_t> data, const DecryptedSink& out);
  // The piece ended: hands on the held block (less its padding when the piece was whole blocks)
  // and a partial last block as received. `Other` with the wrong-key text when a piece of whole
  // blocks does not end in valid padding.
  Result<void> finish(const DecryptedSink& out);

 private:
  struct CtxDeleter {
    void operator()(evp_cipher_ctx_st* ctx) const;
  };
  explicit SegmentDecryptor(std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> ctx)
      : ctx_(std::move(ctx)) {}
  // Decrypts whole blocks of `in` into `out` (same length), continuing the chain.
  Result<void> decrypt_blocks(const std::uint8_t* in, std::size_t length, std::uint8_t* out);

  std::unique_ptr<evp_cipher_ctx_st, CtxDeleter> ctx_;
  // The last decrypted block, not yet handed on (valid when `held_full_`).
  std::array<std::uint8_t, 16> held_{};
  bool held_full_ = false;
  // Received bytes of a block not yet complete.
  std::array<std::uint8_t, 16> partial_{};
  std::size_t partial_length_ = 0;
  // The held block followed by a chunk's decrypted blocks, reused from chunk to chunk.
  std::vector<std::uint8_t> scratch_;
};

// Decrypts a whole piece held in memory and cuts its padding. Fails with `Other`: the wrong-key
// text for whole blocks without valid padding, or the crypto library could not run (no memory).
Result<void> decrypt_segment(std::vector<std::uint8_t>& data, const AesKey& key, const Iv& iv);

}  // namespace vyk
