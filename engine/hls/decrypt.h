#pragma once
// AES-128-CBC decryption of encrypted stream pieces, in place. Only whole 16-byte blocks are
// decrypted; a tail shorter than a block stays as received, and PKCS#7 padding is cut only when
// it is well formed, so a wrong key gives wrong bytes rather than an error.

#include <array>
#include <cstdint>
#include <vector>

#include "engine/core/engine_error.h"
#include "engine/core/result.h"
#include "engine/hls/playlist.h"

namespace vyk {

using AesKey = std::array<std::uint8_t, 16>;

// The IV of an encrypted piece: the key's IV attribute, else eight zero bytes followed by the
// piece's media sequence number as a big-endian 64-bit integer.
Iv segment_iv(const MediaSegment& segment);

// Decrypts `data` in place and cuts valid padding. Fails only when the crypto library itself
// cannot run (no memory), with `Other`.
Result<void> decrypt_segment(std::vector<std::uint8_t>& data, const AesKey& key, const Iv& iv);

}  // namespace vyk
