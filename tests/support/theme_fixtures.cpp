/*
 * Builds signed theme packages in memory for tests and can write them to disk. Records are encoded
 * into one plaintext, which is sealed under a header with the test keys; package and theme both
 * end in package_of_plaintext, so ready-made and deliberately broken plaintexts are sealed the
 * same way. Tests may then change the bytes and call resign to get past the signature check.
 */
#include "tests/support/theme_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace vyk::test::themefix {
namespace {

const themes::pack::PackageKeys& test_keys() {
  // Loaded once, on first use, and shared by all later packages. Unreadable key files abort the
  // whole test process.
  static const themes::pack::PackageKeys keys = [] {
    themes::pack::PackageKeys k;
    auto seed = themes::pack::read_seed_file(VYK_TEST_THEME_SEED);
    auto material = themes::pack::from_hex(VYK_TEST_THEME_KEY_MATERIAL, k.material.size());
    if (!seed.ok() || !material.ok()) {
      std::cerr << "theme fixtures: the test key files are unreadable\n";
      std::abort();
    }
    k.signing_seed = seed.value();
    std::copy(material.value().begin(), material.value().end(), k.material.begin());
    const std::string label = VYK_TEST_THEME_LABEL;
    // The label must fit into k.label, as the copy goes by the label's own length.
    std::copy(label.begin(), label.end(), k.label.begin());
    return k;
  }();
  return keys;
}

}  // namespace

Record manifest(std::string json_text) {
  return {themes::format::kManifestRecord, std::move(json_text)};
}

Record manifest_of(const std::string& id, const std::string& name, const nlohmann::json& extra) {
  // extra is copied first, so an "id" or "name" in it gives way to the arguments.
  nlohmann::json j = extra;
  j["id"] = id;
  j["name"] = name;
  return manifest(j.dump());
}

Record style_sheet(std::string css) {
  return {themes::format::kStyleSheetRecord, std::move(css)};
}

Header cheap_header() {
  Header h;
  h.cost = 0;
  h.nonce = themes::pack::random_nonce();
  return h;
}

Bytes package(const std::vector<Record>& records, const Header& header) {
  return package_of_plaintext(themes::pack::encode_records(records), header);
}

Bytes package_of_plaintext(const std::string& plaintext, const Header& header) {
  return themes::pack::seal_package(header, plaintext, test_keys());
}

Bytes theme(const std::string& id, const std::string& name, const std::string& css) {
  std::vector<Record> records = {manifest_of(id, name)};
  if (!css.empty()) records.push_back(style_sheet(css));
  return package(records);
}

void resign(Bytes& package) {
  themes::pack::resign_package(package, test_keys().signing_seed);
}

void resign_with_stranger_key(Bytes& package) {
  // Drawn once per process, so all packages signed here share the same foreign key.
  static const auto stranger = themes::pack::random_seed();
  themes::pack::resign_package(package, stranger);
}

std::filesystem::path write(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace vyk::test::themefix
