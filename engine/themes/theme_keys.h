#pragma once
// The three values a package is made for, built into the program (they are build settings, see
// CMakeLists.txt, never runtime settings): the package signer's Ed25519 verifying key, the
// content-key material and the label. A test build of this library carries the test values.

#include <cstdint>
#include <optional>

#include "engine/themes/theme_format.h"

namespace vyk::themes {

// The built-in verifying key, or nothing when its bytes are no valid curve point (every package
// is then refused as unsigned).
std::optional<format::PublicKey> theme_signing_key();

// The content key of a package with this nonce and cost, from the built-in material and label.
// `cost` must be at most format::kMaxCost. The caller wipes the key after use.
format::Key derive_content_key(const format::Nonce& nonce, std::uint8_t cost);

}  // namespace vyk::themes
