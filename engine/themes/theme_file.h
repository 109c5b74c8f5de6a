#pragma once
// The theme reader: one package's bytes in, a validated Theme or the reason for refusing it out.
//
// Checks run cheapest first and the first failure decides: size and magic, size limit, format,
// cost, body length, then the signature. Nothing is derived or decrypted before the signature
// holds, so a file not made by the package signer costs no key derivation. The content key is
// wiped on every path once it exists. The plaintext's records may come in any order; a later
// manifest or style sheet replaces an earlier one, and unknown record types are skipped.
//
// Pure: touches no file and no shared state; any number of threads may read at once. Memory: the
// caller's bytes (at most 2 MiB are looked at), one plaintext of the body's size and the records.

#include <cstdint>
#include <span>

#include "engine/core/result.h"
#include "engine/themes/theme.h"
#include "engine/themes/theme_error.h"

namespace vyk::themes {

Result<Theme, ThemeError> parse_theme_file(std::span<const std::uint8_t> bytes);

}  // namespace vyk::themes
