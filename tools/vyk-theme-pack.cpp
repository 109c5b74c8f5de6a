// vyk-theme-pack: makes signed theme packages. Not part of the program, which only reads them.
//
//   vyk-theme-pack keygen --out <seed file>
//       writes a new signing key (its 32-byte seed as hex, readable by the owner only) and prints
//       the verifying key as hex, the value of VYK_THEME_VERIFYING_KEY.
//   vyk-theme-pack pack --key <seed file> --manifest <manifest.json> [--css <sheet.css>]
//                       --out <theme.vyk> [--cost <0..20>] [--material <hex>] [--label <text>]
//       checks the manifest and the style sheet by the reader's own rules, then writes the
//       package. The key material and label default to this build's.
//
// Keep seed files outside the repository.

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/themes/theme.h"
#include "engine/themes/validate.h"
#include "tools/theme_pack/package_writer.h"

#ifndef VYK_THEME_PACK_MATERIAL
#error "VYK_THEME_PACK_MATERIAL must name the build's key material"
#endif

namespace pack = vyk::themes::pack;
namespace format = vyk::themes::format;

namespace {

int fail(const std::string& message) {
  std::cerr << "vyk-theme-pack: " << message << "\n";
  return 2;
}

bool read_text(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// "--name value" pairs after the subcommand.
bool parse_options(int argc, char** argv, std::map<std::string, std::string>& out) {
  for (int i = 2; i < argc; i += 2) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) return false;
    out[name.substr(2)] = argv[i + 1];
  }
  return true;
}

int keygen(const std::map<std::string, std::string>& opts) {
  auto out = opts.find("out");
  if (out == opts.end()) return fail("keygen needs --out");
  const auto seed = pack::random_seed();
  const mode_t old = ::umask(077);
  std::ofstream file(out->second, std::ios::binary | std::ios::trunc);
  ::umask(old);
  if (!file) return fail("cannot write " + out->second);
  file << pack::to_hex(seed) << "\n";
  if (!file.flush()) return fail("cannot write " + out->second);
  std::cout << pack::to_hex(pack::verifying_key(seed)) << "\n";
  return 0;
}

int make_package(const std::map<std::string, std::string>& opts) {
  for (const char* required : {"key", "manifest", "out"}) {
    if (!opts.count(required)) return fail(std::string("pack needs --") + required);
  }
  auto seed = pack::read_seed_file(opts.at("key"));
  if (!seed.ok()) return fail(seed.error());

  std::string manifest_text, css;
  if (!read_text(opts.at("manifest"), manifest_text)) return fail("cannot read the manifest");
  if (opts.count("css") && !read_text(opts.at("css"), css)) return fail("cannot read the sheet");
  auto manifest = vyk::themes::read_manifest(manifest_text);
  if (!manifest.ok()) return fail("manifest: " + manifest.error());
  if (auto problem = vyk::themes::validate_theme({manifest.value(), css})) {
    return fail("invalid theme: " + *problem);
  }

  pack::PackageKeys keys;
  keys.signing_seed = seed.value();
  auto material =
      pack::from_hex(opts.count("material") ? opts.at("material") : VYK_THEME_PACK_MATERIAL,
                     format::kKeyMaterialSize);
  if (!material.ok()) return fail("key material: " + material.error());
  std::copy(material.value().begin(), material.value().end(), keys.material.begin());
  const std::string label = opts.count("label") ? opts.at("label") : VYK_THEME_PACK_LABEL;
  if (label.size() != format::kLabelSize) return fail("the label must be 20 characters");
  std::copy(label.begin(), label.end(), keys.label.begin());

  pack::Header header;
  header.nonce = pack::random_nonce();
  if (opts.count("cost")) {
    const int cost = std::stoi(opts.at("cost"));
    if (cost < 0 || cost > format::kMaxCost) return fail("the cost must be 0 to 20");
    header.cost = static_cast<std::uint8_t>(cost);
  }

  // The manifest as written, so the package keeps the maker's own text.
  std::vector<pack::Record> records = {{format::kManifestRecord, manifest_text}};
  if (!css.empty()) records.push_back({format::kStyleSheetRecord, css});
  const auto bytes = pack::seal_package(header, pack::encode_records(records), keys);
  if (bytes.size() > format::kMaxFileSize) return fail("the package would exceed 2 MiB");

  std::ofstream out(opts.at("out"), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) return fail("cannot write " + opts.at("out"));
  std::cout << opts.at("out") << ": " << bytes.size() << " bytes, id " << manifest.value().id
            << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  const std::string command = argc > 1 ? argv[1] : "";
  if (!parse_options(argc, argv, opts)) return fail("options come as --name value pairs");
  if (command == "keygen") return keygen(opts);
  if (command == "pack") return make_package(opts);
  return fail(
      "usage: vyk-theme-pack keygen --out <seed> | pack --key <seed> --manifest <json> "
      "[--css <css>] --out <vyk> [--cost <n>] [--material <hex>] [--label <text>]");
}
