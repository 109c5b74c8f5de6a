#include "engine/themes/theme_keys.h"

#include <sodium.h>

#include "engine/themes/content_key.h"
// Generated per build of this library from its cache variables (CMakeLists.txt).
#include "theme_build_keys.h"

namespace vyk::themes {

std::optional<format::PublicKey> theme_signing_key() {
  // Besides decoding, this refuses points of small order and points outside the main subgroup;
  // a real signer's key is neither.
  if (crypto_core_ed25519_is_valid_point(build_keys::kVerifyingKey.data()) != 1) {
    return std::nullopt;
  }
  return build_keys::kVerifyingKey;
}

format::Key derive_content_key(const format::Nonce& nonce, std::uint8_t cost) {
  return derive_content_key_from(build_keys::kKeyMaterial, build_keys::kLabel, nonce, cost);
}

}  // namespace vyk::themes
