#pragma once
// The derivation of a package's content key from key material, a label, the package's nonce and
// its cost byte. It makes every package's key different (the nonce is its salt) and makes each
// key cost 2^cost SHA-256 rounds, so trying keys is slow while reading one package stays cheap.
//
//   D = SHA-256(M || N)
//   for i in 0 .. 2^c - 1:  D = SHA-256(D || LE32(i) || N)
//   P = HMAC-SHA-256(key N, D)             HKDF extract, salt N
//   K = HMAC-SHA-256(key P, L || 0x01)     HKDF expand, info L, first 32-byte block
//
// This piece holds no key material of its own: the reader calls it with the program's built-in
// values (theme_keys.h) and the packaging tool with the values it is given. Pure; any thread.

#include <cstdint>

#include "engine/themes/theme_format.h"

namespace vyk::themes {

// `cost` must be at most format::kMaxCost.
format::Key derive_content_key_from(const format::KeyMaterial& material, const format::Label& label,
                                    const format::Nonce& nonce, std::uint8_t cost);

}  // namespace vyk::themes
