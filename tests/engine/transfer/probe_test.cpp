// The probe and the ranged request against a real loopback server.

#include <gtest/gtest.h>

#include "engine/transfer/probe.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

using namespace std::chrono_literals;
using test::FileOptions;
using test::Reply;
using test::Request;
using test::TestHttpServer;

// GoogleTest builds a new fixture for each test, so the server, its routes and its request log
// start anew every time. Within one test they are shared, which is why loops over cases route the
// same path again or clear the log.
class ProbeTest : public ::testing::Test {
 protected:
  HttpClient client_ = build_http_client("vyk-test/1.0").value();
  TestHttpServer server_;
  CancellationToken token_;
  // The literal Content-Range values below are written for exactly this size: 100000 bytes, the
  // last at offset 99999. Change the size and they must change with it.
  std::shared_ptr<const std::string> content_ = test::make_content(100'000);

  RequestContext context(std::string_view path) { return {server_.url(path), {}, std::nullopt}; }
};

TEST_F(ProbeTest, LearnsSizeResumabilityAndValidators) {
  struct Case {
    const char* name;
    FileOptions options;
    std::optional<std::uint64_t> size;
    bool resumable;
  };
  // A plain 200 still counts as resumable when Accept-Ranges names bytes, in whatever letter case;
  // when the header says none or is absent, it does not. A chunked reply carries no length, so its
  // size stays unknown.
  const Case cases[] = {
      {"ranges", {.content = content_}, 100'000, true},
      {"range ignored, Accept-Ranges none",
       {.content = content_, .ranges = false, .accept_ranges = "none"},
       100'000,
       false},
      {"200 with Accept-Ranges BYTES",
       {.content = content_, .ranges = false, .accept_ranges = "BYTES"},
       100'000,
       true},
      {"200 without Accept-Ranges",
       {.content = content_, .ranges = false, .accept_ranges = std::nullopt},
       100'000,
       false},
      {"chunked", {.content = content_, .chunked = true}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    server_.route("/f", test::serve_file(c.options));
    const auto probe = probe_http(client_, context("/f"), token_);
    // The streamed text is evaluated only when the check fails, so `error()` is not called on a
    // probe that succeeded.
    ASSERT_TRUE(probe.ok()) << c.name << ": " << probe.error().to_string();
    EXPECT_EQ(probe->size, c.size) << c.name;
    EXPECT_EQ(probe->resumable, c.resumable) << c.name;
    EXPECT_EQ(probe->etag, "\"vyk-test-1\"") << c.name;
    EXPECT_EQ(probe->last_modified, "Wed, 21 Oct 2015 07:28:00 GMT") << c.name;
    EXPECT_EQ(probe->final_url, server_.url("/f")) << c.name;
    ASSERT_TRUE(probe->response.has_value());
  }
  // The log holds the requests of the whole loop; the first belongs to the first case. An open
  // range from byte 0 lets one request both fetch the body and show whether ranges are honoured.
  // With a compressed encoding, lengths and offsets would not count the file's own bytes.
  const auto seen = server_.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("Range"), "bytes=0-");
  EXPECT_EQ(seen[0].header("Accept-Encoding"), "identity");
}

TEST_F(ProbeTest, ReadsNameAndTypeAndIgnoresInvisibleValues) {
  // Directories in a name are cut off, so "a/b/report.pdf" gives "report.pdf". The extended form
  // is percent-decoded as UTF-8 (%D9%81 is U+0641) and wins over a plain `filename`, even one that
  // comes before it.
  const std::pair<const char*, std::optional<std::string>> dispositions[] = {
      {"attachment; filename=\"a/b/report.pdf\"", "report.pdf"},
      {"attachment; filename=plain.txt", "plain.txt"},
      {"attachment; filename*=UTF-8''%D9%81%D8%A7.pdf", "\u0641\u0627.pdf"},
      {"attachment; filename=\"fallback.bin\"; filename*=UTF-8''real%20name.bin", "real name.bin"},
      {"inline", std::nullopt},
      {"attachment; filename=\"caf\xc3\xa9.txt\"", std::nullopt},  // not visible ASCII: absent
  };
  for (const auto& [disposition, name] : dispositions) {
    // The handler refers to this turn's `disposition`, so the probe has to run before the turn
    // ends.
    server_.route("/f", [&](const Request& r) {
      Reply reply = test::serve_file({.content = content_,
                                      .content_type = "application/pdf",
                                      .content_disposition = disposition})(r);
      reply.set_header("ETag", "\"caf\xc3\xa9\"");  // not visible ASCII: counts as absent
      return reply;
    });
    const auto probe = probe_http(client_, context("/f"), token_).value();
    EXPECT_EQ(probe.file_name, name) << disposition;
    EXPECT_EQ(probe.content_type, "application/pdf");
    EXPECT_EQ(probe.etag, std::nullopt);
  }
}

// The range 0-99999 happens to cover the whole file, but the total is given as "*". The size must
// not be worked out from the range's end: it stays unknown, and without it the download is not
// resumable.
TEST_F(ProbeTest, A206WithUnknownTotalIsNotResumable) {
  server_.route("/f", [&](const Request& r) {
    return test::serve_file({.content = content_})(r).set_header("Content-Range",
                                                                 "bytes 0-99999/*");
  });
  const auto probe = probe_http(client_, context("/f"), token_).value();
  EXPECT_EQ(probe.size, std::nullopt);
  EXPECT_FALSE(probe.resumable);
}

TEST_F(ProbeTest, RefusesAnswersItCannotUse) {
  server_.route("/missing", [](const Request&) { return Reply::text(404, "no"); });
  // The probe asks from byte 0 and is told the body starts at 10. Written at offset 0, every byte
  // would land 10 places too early.
  server_.route("/wrong-start", [&](const Request& r) {
    return test::serve_file({.content = content_})(r).set_header("Content-Range",
                                                                 "bytes 10-99999/100000");
  });
  const auto missing = probe_http(client_, context("/missing"), token_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "server returned HTTP 404 Not Found");
  const auto wrong = probe_http(client_, context("/wrong-start"), token_);
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(wrong.error().is(EngineError::Kind::RangeMismatch));
}

// An empty file has no byte 0, so "bytes=0-" cannot be satisfied. The refusal has to come out as a
// known size of 0, not as an error like the 404 above.
TEST_F(ProbeTest, AnEmptyFileWhoseRangeIsRefusedIsStillAnEmptyFile) {
  server_.route("/empty", test::serve_file({.content = std::make_shared<const std::string>()}));
  const auto probe = probe_http(client_, context("/empty"), token_);
  ASSERT_TRUE(probe.ok()) << probe.error().to_string();
  EXPECT_EQ(probe->size, 0u);
  EXPECT_FALSE(probe->resumable);
}

// `server` receives the request and the ordinary file handler, so a case can take a correct reply
// and spoil one thing in it. `end` is exclusive, and an empty `error` means the request must
// succeed.
struct RangeCase {
  const char* name;
  std::uint64_t start;
  std::optional<std::uint64_t> end;
  std::function<Reply(const Request&, const test::Handler&)> server;
  std::optional<EngineError::Kind> error;
};

TEST_F(ProbeTest, RangedRequestChecksTheAnswer) {
  const RangeCase cases[] = {
      {"exact range", 1000, 2000, [](auto& r, auto& file) { return file(r); }, std::nullopt},
      {"200 for start 0", 0, 2000,
       [&](auto&, auto&) {
         // An empty Request has no Range header, so the whole file comes back. Its first byte is
         // the one asked for, so a 200 is usable here.
         return test::serve_file({.content = content_, .ranges = false})(Request{});
       },
       std::nullopt},
      {"200 for start 1", 1, 2000,
       [&](auto&, auto&) {
         // The same body is useless from start 1: its byte 0 would be taken for byte 1.
         return test::serve_file({.content = content_, .ranges = false})(Request{});
       },
       EngineError::Kind::RangeUnsupported},
      {"416", 1000, 2000, [](auto&, auto&) { return Reply::status_only(416); },
       EngineError::Kind::RangeUnsupported},
      {"wrong start", 999, 2000,
       [](auto& r, auto& file) {
         return file(r).set_header("Content-Range", "bytes 1000-1999/100000");
       },
       EngineError::Kind::RangeMismatch},
      {"unparsable Content-Range", 999, 2000,
       [](auto& r, auto& file) {
         // The numbers are right for 999 to 2000; only the unit is wrong.
         return file(r).set_header("Content-Range", "items 999-1999/100000");
       },
       EngineError::Kind::RangeMismatch},
      {"no Content-Range", 999, 2000,
       [](auto& r, auto& file) { return file(r).remove_header("Content-Range"); }, std::nullopt},
      // The body's framing must agree with the range it claims to be: bytes it carries beyond
      // the range, or a range it does not fill, have no place in the file.
      {"a Content-Length longer than the Content-Range", 1000, 2000,
       [](auto& r, auto& file) {
         // 1000-1998 is 999 bytes, while the body still carries the 1000 bytes of 1000-1999.
         return file(r).set_header("Content-Range", "bytes 1000-1998/100000");
       },
       EngineError::Kind::RangeMismatch},
      {"a Content-Range that ends before it starts", 1000, 2000,
       [](auto& r, auto& file) {
         return file(r).set_header("Content-Range", "bytes 1000-999/100000");
       },
       EngineError::Kind::RangeMismatch},
      // Where such a body ends is anyone's guess, and the same server sends the same again: it
      // fails at once, not as a wrong range.
      {"two different Content-Lengths", 1000, 2000,
       [](auto& r, auto& file) {
         Reply reply = file(r);
         reply.headers.emplace_back("Content-Length", "1000");
         reply.headers.emplace_back("Content-Length", "2000");
         return reply;
       },
       EngineError::Kind::Other},
      {"the same Content-Length twice", 1000, 2000,
       [](auto& r, auto& file) {
         Reply reply = file(r);
         // Repeated but equal lengths leave no doubt where the body ends, so they are accepted.
         reply.headers.emplace_back("Content-Length", "1000");
         reply.headers.emplace_back("Content-Length", "1000");
         return reply;
       },
       std::nullopt},
      {"another total: the file changed", 1000, 2000,
       [](auto& r, auto& file) {
         // The range itself is right; only the total differs from the 100000 passed to the
         // request.
         return file(r).set_header("Content-Range", "bytes 1000-1999/100001");
       },
       EngineError::Kind::RangeUnsupported},
      {"200 of another length for start 0", 0, 2000,
       [](auto&, auto&) { return Reply::text(200, "short"); }, EngineError::Kind::RangeUnsupported},
      {"500", 0, 2000, [](auto&, auto&) { return Reply::status_only(500); },
       EngineError::Kind::Http},
      {"another strong ETag: the file changed", 1000, 2000,
       [](auto& r, auto& file) { return file(r).set_header("ETag", "\"vyk-test-2\""); },
       EngineError::Kind::RangeUnsupported},
      {"no ETag: not proven the same file", 1000, 2000,
       [](auto& r, auto& file) { return file(r).remove_header("ETag"); },
       EngineError::Kind::RangeUnsupported},
      {"200 for start 0 with another ETag", 0, 2000,
       [&](auto&, auto&) {
         // A 200 from start 0 would pass by its length, so this shows that the ETag is compared on
         // that path too.
         return test::serve_file({.content = content_, .ranges = false, .etag = "\"x\""})(
             Request{});
       },
       EngineError::Kind::RangeUnsupported},
      {"the same strong ETag, another Last-Modified", 1000, 2000,
       [](auto& r, auto& file) {
         return file(r).set_header("Last-Modified", "Thu, 01 Jan 2037 00:00:00 GMT");
       },
       std::nullopt},
  };
  const auto file = test::serve_file({.content = content_});
  for (const auto& c : cases) {
    server_.route("/f", [&](const Request& r) { return c.server(r, file); });
    // The expected ETag is the one the file handler sends by default, so unaltered replies match
    // it. No Last-Modified is passed.
    auto response = request_range(client_, context("/f"), c.start, c.end, "\"vyk-test-1\"",
                                  std::nullopt, content_->size(), token_);
    if (c.error) {
      ASSERT_FALSE(response.ok()) << c.name;
      EXPECT_TRUE(response.error().is(*c.error)) << c.name << ": " << response.error().to_string();
    } else {
      EXPECT_TRUE(response.ok()) << c.name << ": " << response.error().to_string();
    }
  }
}

TEST_F(ProbeTest, RangeAndIfRangeHeaders) {
  server_.route("/f", test::serve_file({.content = content_}));
  const std::optional<std::string> strong = "\"s\"", weak = "W/\"w\"",
                                   date = "Tue, 01 Jan 2019 00:00:00 GMT";
  // The exclusive end 20 becomes the inclusive 19 in the header. For 0 to 0 there is no inclusive
  // form, and subtracting 1 from an unsigned 0 would wrap, so one byte is asked for. If-Range
  // needs a strong validator: a weak ETag gives way to the date, and with neither the header is
  // absent.
  struct Case {
    std::uint64_t start;
    std::optional<std::uint64_t> end;
    std::optional<std::string> etag, last_modified;
    const char* range;
    std::optional<std::string> if_range;
  } cases[] = {
      {10, 20, strong, date, "bytes=10-19", strong},
      {10, 20, weak, date, "bytes=10-19", date},
      {10, std::nullopt, std::nullopt, std::nullopt, "bytes=10-", std::nullopt},
      {0, 0, std::nullopt, std::nullopt, "bytes=0-0", std::nullopt},
  };
  for (const auto& c : cases) {
    // Clearing first makes the count below cover this call alone: exactly one request. The result
    // is dropped because only the headers sent matter here.
    server_.clear_log();
    (void)request_range(client_, context("/f"), c.start, c.end, c.etag, c.last_modified,
                        std::nullopt, token_);
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Range"), c.range);
    EXPECT_EQ(seen[0].header("If-Range"), c.if_range);
  }
}

}  // namespace
}  // namespace vyk
