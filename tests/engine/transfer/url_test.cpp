// Addresses, request contexts and request headers.

#include <gtest/gtest.h>

#include "engine/transfer/request_context.h"
#include "engine/transfer/url.h"

namespace vyk {
namespace {

// One row of the table below: an address, and the full text its refusal must print, the "invalid
// URL: " prefix included, since the test compares the whole string.
struct ValidateCase {
  const char* address;
  const char* error;  // nullptr: valid
};

TEST(ValidateUrl, AcceptsWebAddressesAndNamesWhatIsWrong) {
  const ValidateCase cases[] = {
      {"https://example.com/file.zip", nullptr},
      {"  http://example.com/a b.zip \n", nullptr},  // white space around, a space inside
      {"HTTPS://Example.com/x", nullptr},            // the parser lowers the scheme
      {"\u00a0http://example.com/\u3000", nullptr},  // Unicode white space around
      {"ftp://example.com/file", "invalid URL: unsupported scheme ftp"},
      {"file:///etc/passwd", "invalid URL: unsupported scheme file"},
      {"mailto:someone@example.com", "invalid URL: unsupported scheme mailto"},
      {"file.zip", "invalid URL: Bad scheme"},  // a relative address: the parser's own words
      {"http://", "invalid URL: No host part in the URL"},
      {"http://host:99999/",
       "invalid URL: Port number was not a decimal number between 0 and 65535"},
  };
  for (const auto& c : cases) {
    const auto result = validate_url(c.address);
    if (c.error == nullptr) {
      // gtest evaluates what follows << only when the check fails, so error() is not asked of a
      // result that holds a valid address.
      EXPECT_TRUE(result.ok()) << c.address << ": " << result.error().to_string();
    } else {
      // ASSERT rather than EXPECT: it leaves the test here, because the next lines read an error
      // that an accepted address would not have.
      ASSERT_FALSE(result.ok()) << c.address;
      EXPECT_TRUE(result.error().is(EngineError::Kind::BadUrl));
      EXPECT_EQ(result.error().to_string(), c.error) << c.address;
    }
  }
}

TEST(UrlHost, IsTheLowerCaseHostOrNone) {
  EXPECT_EQ(url_host("http://Example.COM:8080/x"), "example.com");
  // An IPv6 host keeps its brackets; only the port is cut off.
  EXPECT_EQ(url_host("https://[::1]:443/x"), "[::1]");
  EXPECT_EQ(url_host("http://192.168.1.1/"), "192.168.1.1");
  EXPECT_EQ(url_host("not a url"), std::nullopt);
  // This one has a scheme and a path but names no host, so it gives none, just as text that is no
  // address does.
  EXPECT_EQ(url_host("file:///etc/passwd"), std::nullopt);
}

TEST(ResolveUrl, ResolvesRelativeReferences) {
  const std::string base = "http://a.com/x/y/list.m3u8?q=1";
  // The base's last segment and its query both go: list.m3u8?q=1 gives way to seg1.ts under /x/y/.
  EXPECT_EQ(resolve_url(base, "seg1.ts")->url, "http://a.com/x/y/seg1.ts");
  EXPECT_EQ(resolve_url(base, "../key.bin")->url, "http://a.com/x/key.bin");
  // A reference starting with // brings its own host and takes only the scheme, http, from the
  // base.
  EXPECT_EQ(resolve_url(base, "//cdn.com/p")->url, "http://cdn.com/p");
  EXPECT_EQ(resolve_url(base, "https://b.com/z")->url, "https://b.com/z");
}

// Two cookie headers in different letter case around one other header: a context that keeps its
// cookies has three headers, one that drops them has X-Token alone.
RequestContext context_with_headers(std::string url) {
  return RequestContext{std::move(url),
                        {{"Cookie", "session=1"}, {"X-Token", "t"}, {"COOKIE", "other=2"}},
                        "https://ref.example/page"};
}

TEST(RequestContextFor, DropsCookiesOnlyForAnotherHost) {
  const auto base = context_with_headers("https://files.example.com/a.zip");
  struct Case {
    const char* url;
    bool cookies_kept;
  } cases[] = {
      {"https://files.example.com/b.zip", true},
      {"http://FILES.example.com:8080/c", true},  // letter case, scheme and port do not count
      {"https://cdn.example.net/a.zip", false},
  };
  for (const auto& c : cases) {
    const auto ctx = request_context_for(base, c.url);
    EXPECT_EQ(ctx.url, c.url);
    // The referrer stays even when the host changes; of the headers, only the cookies depend on
    // the host.
    EXPECT_EQ(ctx.referrer, base.referrer);
    std::vector<HeaderPair> expected = base.headers;
    if (!c.cookies_kept) expected = {{"X-Token", "t"}};
    // Whole lists are compared, so the order and both spellings of Cookie must survive for the
    // same host.
    EXPECT_EQ(ctx.headers, expected) << c.url;
  }
  // Two addresses that do not parse count as the same host; one host against none does not.
  EXPECT_EQ(request_context_for(context_with_headers("junk"), "more junk").headers.size(), 3u);
  // "junk" has no host and the new address has h, so both cookie headers go and one of the three
  // is left.
  EXPECT_EQ(request_context_for(context_with_headers("junk"), "http://h/").headers.size(), 1u);
}

TEST(BuildRequestHeaders, DefaultsThenValidCustomHeadersInOrder) {
  RequestContext ctx{"http://h/",
                     {{"X-One", "1"},
                      {"Accept-Encoding", "gzip"},
                      {"X-Bad", "line\nbreak"},
                      {"Bad Name", "v"},
                      {"X-One", "again"},
                      {"User-Agent", "custom/1"}},
                     "https://ref/"};
  const HeaderMap map = build_request_headers(ctx);
  // Accept-Encoding holds the custom value yet stands ahead of Accept, not among the custom
  // headers. X-One appears once, with its later value. X-Bad falls for the line break in its
  // value, "Bad Name" for the space in its name.
  const std::vector<HeaderPair> expected = {{"Accept-Encoding", "gzip"},
                                            {"Accept", "*/*"},
                                            {"Referer", "https://ref/"},
                                            {"X-One", "again"},
                                            {"User-Agent", "custom/1"}};
  EXPECT_EQ(map.entries(), expected);
}

TEST(BuildRequestHeaders, SkipsAnInvalidReferrerAndSendsAnEmptyOne) {
  EXPECT_FALSE(build_request_headers({"http://h/", {}, "bad\r\nref"}).get("Referer"));
  // An empty referrer is still a header: the comparison with "" fails if Referer is absent, which
  // is what nullopt gives on the next line.
  EXPECT_EQ(build_request_headers({"http://h/", {}, ""}).get("Referer"), "");
  EXPECT_FALSE(build_request_headers({"http://h/", {}, std::nullopt}).get("Referer"));
}

}  // namespace
}  // namespace vyk
