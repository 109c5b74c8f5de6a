#pragma once
// Theme packages for tests, made with the test key, material and label, so that the test build of
// the reader (vyk_themes_test) accepts them and the program's build refuses them. Every part of a
// package can be set or broken on purpose:
//
//   auto bytes = themefix::package({themefix::manifest_of("neon", "Neon"),
//                                   themefix::style_sheet(":root{--bar:red}")});
//   bytes[10] ^= 1;                      // a reserved byte changed after signing
//   themefix::resign(bytes);             // ... and signed again: now the decryption decides

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/theme_pack/package_writer.h"

namespace vyk::test::themefix {

using Bytes = std::vector<std::uint8_t>;
using themes::pack::Header;
using themes::pack::Record;

// A manifest record with this exact JSON text.
Record manifest(std::string json_text);
// A manifest record of {"id", "name"} and any further keys of `extra`.
Record manifest_of(const std::string& id, const std::string& name,
                   const nlohmann::json& extra = nlohmann::json::object());
Record style_sheet(std::string css);

// Cost 0 (one derivation round) and a random nonce; tests that need the real cost say so.
Header cheap_header();

// A package of these records, signed with the test key.
Bytes package(const std::vector<Record>& records, const Header& header = cheap_header());
// A package whose plaintext is exactly `plaintext` (for broken record runs).
Bytes package_of_plaintext(const std::string& plaintext, const Header& header = cheap_header());
// The common case: a theme with an id, a name and a style sheet.
Bytes theme(const std::string& id, const std::string& name, const std::string& css = "");

// Signs again with the test key after the bytes were changed.
void resign(Bytes& package);
// Signs with a key the reader does not trust.
void resign_with_stranger_key(Bytes& package);

// Writes the bytes to `path` and returns it.
std::filesystem::path write(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace vyk::test::themefix
