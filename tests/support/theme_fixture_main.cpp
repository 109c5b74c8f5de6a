// vyk-theme-fixture: the tests' theme packages (theme_fixtures.h) for scripts that drive the
// program from outside. Signed with the test key, so only a build that links vyk_themes_test
// (vyk-under-test) accepts them.
//
//   vyk-theme-fixture --out <file.vyk> --id <id> --name <name> [--name-fa <name>]
//                     [--css <style sheet text>] [--tamper signature]
//
// --tamper signature flips one bit of the signature after signing: the reader must refuse the
// package as unsigned.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/themes/theme_format.h"
#include "tests/support/theme_fixtures.h"

namespace themefix = vyk::test::themefix;

namespace {

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s --out <file.vyk> --id <id> --name <name> [--name-fa <name>]"
               " [--css <text>] [--tamper signature]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (!name.starts_with("--") || i + 1 >= argc) return usage(argv[0]);
    opts[name.substr(2)] = argv[i + 1];
  }
  for (const auto& [name, value] : opts) {
    const bool known = name == "out" || name == "id" || name == "name" || name == "name-fa" ||
                       name == "css" || (name == "tamper" && value == "signature");
    if (!known) return usage(argv[0]);
  }
  if (!opts.count("out") || !opts.count("id") || !opts.count("name")) return usage(argv[0]);

  nlohmann::json extra = nlohmann::json::object();
  if (opts.count("name-fa")) extra["name_fa"] = opts["name-fa"];
  std::vector<themefix::Record> records = {themefix::manifest_of(opts["id"], opts["name"], extra)};
  if (!opts["css"].empty()) records.push_back(themefix::style_sheet(opts["css"]));
  auto bytes = themefix::package(records);
  if (opts.count("tamper")) bytes[bytes.size() - vyk::themes::format::kSignatureSize] ^= 0x01;
  themefix::write(opts["out"], bytes);
  return 0;
}
