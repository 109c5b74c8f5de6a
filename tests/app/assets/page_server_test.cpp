// The embedded pages against the UI build's own files, the fallback order for paths without an
// entry, and what a window receives: MIME type, bytes and the content security policy.

#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/assets/asset_store.h"
#include "app/assets/page_server.h"
#include "app/context/app_context.h"

namespace {

namespace fs = std::filesystem;
using vyk::app::assets::Asset;
using vyk::app::assets::AssetStore;
using vyk::app::assets::serve_page;

// The expected bytes are read from this folder when the tests run, so the UI build must still be
// there then.
const fs::path kDist = fs::path(VYK_UI_DIR) / "dist";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, with no error from here.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Lowercase, two digits for each byte with the high half first: the byte 0x2f becomes "2f".
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char c : digest) {
    static const char* kDigits = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

TEST(EmbeddedPages, HoldEveryFileOfTheBuildByteForByte) {
  const AssetStore& store = AssetStore::embedded();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kDist)) {
    // The build's table of assets is not expected in the store, so it is neither looked up nor
    // counted.
    if (!entry.is_regular_file() || entry.path().filename() == "assets.json") continue;
    ++files;
    // Store paths start at the build folder and use forward slashes: dist/brand/1.png is looked up
    // as "/brand/1.png".
    const std::string path = "/" + fs::relative(entry.path(), kDist).generic_string();
    SCOPED_TRACE(path);
    const Asset* asset = store.find(path);
    ASSERT_NE(asset, nullptr);
    const auto bytes = AssetStore::unpack(*asset);
    ASSERT_TRUE(bytes.has_value());
    const std::string original = read(entry.path());
    EXPECT_EQ(*bytes, original);
    EXPECT_EQ(asset->size, original.size());
    EXPECT_EQ(asset->sha256, sha256_hex(original));
  }
  // Each file was found under its own path above, so equal counts mean that the store holds no
  // entry beyond the build's files.
  EXPECT_EQ(store.all().size(), files);
  // The checks above would also pass if the build and the store had shrunk together; this floor
  // catches a build that came out nearly empty.
  EXPECT_GT(files, 70u);
}

TEST(EmbeddedPages, CarryTheEightApplicationIconsOfThePages) {
  // The icons are compared with the UI's public folder, not with dist, so a build that dropped or
  // altered one fails here even though the store matches dist.
  for (int n = 1; n <= 8; ++n) {
    const std::string name = "brand/" + std::to_string(n) + ".png";
    SCOPED_TRACE(name);
    EXPECT_EQ(AssetStore::embedded().read("/" + name),
              read(fs::path(VYK_UI_DIR) / "public" / name));
  }
}

TEST(EmbeddedPages, ResolveMissingPathsByTheFallbackOrder) {
  // Only the path of each entry matters: resolve picks an entry and nothing is unpacked, so the
  // contents, sizes and hashes stay empty.
  const AssetStore store({{"/index.html", "text/html", {}, 0, ""},
                          {"/docs.html", "text/html", {}, 0, ""},
                          {"/guide/index.html", "text/html", {}, 0, ""},
                          {"/a.js", "text/javascript", {}, 0, ""}},
                         {});
  // The last case shows that an entry's path followed by more segments does not match that entry.
  const std::pair<const char*, const char*> cases[] = {
      {"/a.js", "/a.js"},                // the path itself
      {"/docs", "/docs.html"},           // + ".html"
      {"/guide", "/guide/index.html"},   // + "/index.html"
      {"/guide/", "/guide/index.html"},  // a final "/" is not doubled
      {"/", "/index.html"},              // the root
      {"/no/such/page", "/index.html"},  // anything else: the page
      {"/a.js/more", "/index.html"},
  };
  for (const auto& [path, served] : cases) {
    SCOPED_TRACE(path);
    const Asset* asset = store.resolve(path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, served);
  }
}

TEST(PageServer, ServesTypesBytesAndThePolicyOfThePage) {
  const auto table = nlohmann::json::parse(read(kDist / "assets.json"));
  // The hash comes from the build's own table, so the expected policy follows each new build. The
  // whole header is compared, so the served policy must end with this one hash.
  const std::string script_hash = table["script_hashes"]["/index.html"][0];
  const std::string policy =
      "default-src 'self'; img-src 'self' data: vyk:; style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:; connect-src 'none'; script-src " +
      script_hash;
  const std::string page = read(kDist / "index.html");

  struct Case {
    const char* path;
    const char* mime;
    std::string body;
    bool policy;
  };
  // An unknown path is answered with the page and status 200, not with an error. "%31" is the
  // percent-encoded "1", so that case passes only if the path is decoded before the lookup. Images
  // must come without a policy.
  const Case cases[] = {
      {"/", "text/html; charset=utf-8", page, true},
      {"/index.html", "text/html; charset=utf-8", page, true},
      {"/settings/unknown", "text/html; charset=utf-8", page, true},
      {"/brand/%31.png", "image/png", read(kDist / "brand" / "1.png"), false},
      {"/logo.svg", "image/svg+xml", read(kDist / "logo.svg"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = serve_page(AssetStore::embedded(), c.path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.mime, c.mime);
    EXPECT_EQ(response.body, c.body);
    // Stays empty when the response has no such header, which is what the cases without a policy
    // expect.
    std::string csp;
    for (const auto& [name, value] : response.headers) {
      if (name == "Content-Security-Policy") csp = value;
    }
    EXPECT_EQ(csp, c.policy ? policy : "");
  }

  // The module script is served as a script.
  for (const auto& entry : table["entries"]) {
    // Script paths are taken from the table, so the test does not depend on the file names of one
    // build.
    if (entry["path"].get<std::string>().ends_with(".js")) {
      const auto response = serve_page(AssetStore::embedded(), entry["path"].get<std::string>());
      EXPECT_EQ(response.mime, "text/javascript; charset=utf-8");
    }
  }
}

TEST(WindowAccessRules, AdmitTheFourLabelForms) {
  // The refused labels sit close to the allowed ones: a longer or capitalised "main", a leading
  // space, and "dlg" or "props" without the dash and what follows it.
  const std::pair<const char*, bool> cases[] = {
      {"main", true},        {"dlg-add-1700000000000", true},
      {"dlg-options", true}, {"props-12", true},
      {"widget-3", true},    {"main2", false},
      {"Main", false},       {"dlg", false},
      {"props", false},      {"automation-1", false},
      {"", false},           {" main", false},
  };
  for (const auto& [label, allowed] : cases) {
    EXPECT_EQ(vyk::app::window_label_allowed(label), allowed) << label;
  }
}

}  // namespace
