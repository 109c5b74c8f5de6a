/*
 * Stretches key material and a nonce into a digest through 2^cost chained SHA-256 rounds, then
 * runs HKDF-SHA256 over it so that each label gets its own key from the same inputs.
 */
#include "engine/themes/content_key.h"

#include <cassert>

#include <sodium.h>

namespace vyk::themes {

format::Key derive_content_key_from(const format::KeyMaterial& material, const format::Label& label,
                                    const format::Nonce& nonce, std::uint8_t cost) {
  assert(cost <= format::kMaxCost);
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  crypto_hash_sha256_update(&sha, material.data(), material.size());
  crypto_hash_sha256_update(&sha, nonce.data(), nonce.size());
  crypto_hash_sha256_final(&sha, digest);

  // Each step of cost doubles the work: 0 gives one round, 10 gives 1024. The shift is defined
  // only for a cost below 32.
  const std::uint32_t rounds = std::uint32_t{1} << cost;
  for (std::uint32_t i = 0; i < rounds; ++i) {
    // Little-endian whatever the host's byte order, so the same inputs give the same key
    // everywhere: round 258 is 02 01 00 00.
    const std::uint8_t counter[4] = {
        static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
        static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 24)};
    crypto_hash_sha256_init(&sha);
    // The old digest is absorbed before final overwrites it, chaining the rounds in order.
    crypto_hash_sha256_update(&sha, digest, sizeof digest);
    crypto_hash_sha256_update(&sha, counter, sizeof counter);
    crypto_hash_sha256_update(&sha, nonce.data(), nonce.size());
    crypto_hash_sha256_final(&sha, digest);
  }

  // HKDF extract, with the nonce as salt.
  std::uint8_t prk[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state hmac;
  crypto_auth_hmacsha256_init(&hmac, nonce.data(), nonce.size());
  crypto_auth_hmacsha256_update(&hmac, digest, sizeof digest);
  crypto_auth_hmacsha256_final(&hmac, prk);

  format::Key key;
  // HKDF expand with the label as info: block number 1 alone yields 32 bytes, so a longer key
  // would need further blocks.
  const std::uint8_t block = 0x01;
  crypto_auth_hmacsha256_init(&hmac, prk, sizeof prk);
  crypto_auth_hmacsha256_update(&hmac, label.data(), label.size());
  crypto_auth_hmacsha256_update(&hmac, &block, 1);
  crypto_auth_hmacsha256_final(&hmac, key.data());

  // Every intermediate leads to the key; none outlives this call.
  sodium_memzero(digest, sizeof digest);
  sodium_memzero(prk, sizeof prk);
  sodium_memzero(&sha, sizeof sha);
  sodium_memzero(&hmac, sizeof hmac);
  return key;
}

}  // namespace vyk::themes
