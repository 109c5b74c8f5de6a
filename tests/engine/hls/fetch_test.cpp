// Piece and playlist fetches against a real loopback server: byte ranges honoured or ignored,
// short bodies, stalls, cancellation, the shared counters, the size bounds, and the quality choice.

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "engine/hls/hls_texts.h"
#include "engine/hls/piece_fetch.h"
#include "engine/hls/playlist_fetch.h"
#include "engine/transfer/transfer_texts.h"
#include "tests/engine/hls/hls_test_rig.h"
#include "tests/support/content_coding.h"

namespace vyk {
namespace {

using namespace std::chrono_literals;
using test::FileOptions;
using test::Reply;
using test::Request;
using test::TestHttpServer;

class PieceFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = test::make_content(10000);
    work_ = test::make_work(server_.url("/page"));
  }
  std::string slice(std::size_t from, std::size_t n) const { return content_->substr(from, n); }

  // The piece as the sink received it; its length must be what the fetch says it handed on.
  Result<std::string> fetch(const std::optional<ByteRange>& range, std::string_view url) {
    std::string got;
    const PieceSink append = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
      got.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return {};
    };
    const std::uint64_t length = VYK_TRY(fetch_piece(range, *work_, url, append));
    EXPECT_EQ(length, got.size());
    return got;
  }

  TestHttpServer server_;
  std::shared_ptr<const std::string> content_;
  std::shared_ptr<HlsWork> work_;
};

TEST_F(PieceFetch, RangesHonouredOrIgnored) {
  server_.route("/ranged", test::serve_file({.content = content_}));
  server_.route("/whole", test::serve_file({.content = content_, .ranges = false}));
  // A 206 that places more than was asked for is cut to the range.
  server_.route("/long206", [this](const Request&) {
    Reply r;
    r.status = 206;
    r.content = content_;
    r.offset = 1000;
    r.length = 700;
    r.set_header("Content-Range", "bytes 1000-1699/10000");
    return r;
  });
  // A range past the resource's end is answered up to that end: all there is of the piece.
  server_.route("/tail206", [this](const Request&) {
    Reply r;
    r.status = 206;
    r.content = content_;
    r.offset = 9800;
    r.length = 200;
    r.set_header("Content-Range", "bytes 9800-9999/10000");
    return r;
  });
  struct Case {
    const char* path;
    ByteRange range;
    std::string expected;
    const char* sent;  // the Range header
  } cases[] = {
      {"/ranged", {1000, 500}, slice(1000, 500), "bytes=1000-1499"},
      {"/whole", {1000, 500}, slice(1000, 500), "bytes=1000-1499"},
      {"/long206", {1000, 500}, slice(1000, 500), "bytes=1000-1499"},
      {"/tail206", {9800, 500}, slice(9800, 200), "bytes=9800-10299"},
  };
  for (const auto& c : cases) {
    auto got = fetch(c.range, server_.url(c.path));
    ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().to_string();
    EXPECT_EQ(got.value(), c.expected) << c.path;
    const auto seen = server_.requests_for(c.path);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Range"), c.sent) << c.path;
  }
  // A length of 0 asks for the one byte at the offset.
  ASSERT_TRUE(fetch(ByteRange{7, 0}, server_.url("/ranged")).ok());
  EXPECT_EQ(server_.requests_for("/ranged").back().header("Range"), "bytes=7-7");
}

// A 206 is the piece only if it is the range asked: one that does not say which part it is and is
// not as long as the range, one in several parts, one from another offset, one that stops before
// the range's end (the resource going on), and one whose body ends before the range it named all
// fail, and none of their bytes reach the sink.
TEST_F(PieceFetch, A206ThatIsNotTheRangeAskedFails) {
  const auto answer = [this](std::uint64_t offset, std::uint64_t length,
                             std::optional<std::string> range, bool chunked = false) {
    return [=, this](const Request&) {
      Reply r;
      r.status = 206;
      r.content = content_;
      r.offset = offset;
      r.length = length;
      r.chunked = chunked;
      if (range) r.set_header("Content-Range", *range);
      return r;
    };
  };
  server_.route("/long", answer(1000, 700, std::nullopt));
  server_.route("/short", answer(1000, 300, std::nullopt));
  server_.route("/unsaid", answer(1000, 500, std::nullopt, true));
  server_.route("/shorter", answer(1000, 300, "bytes 1000-1299/10000"));
  server_.route("/shifted", answer(2000, 500, "bytes 2000-2499/10000"));
  server_.route("/cut", answer(1000, 300, "bytes 1000-1499/10000", true));
  server_.route("/parts", [this](const Request&) {
    Reply r;
    r.status = 206;
    r.content = std::make_shared<const std::string>(
        "--B\r\nContent-Range: bytes 1000-1499/10000\r\n\r\n" + slice(1000, 500) + "\r\n--B--\r\n");
    r.set_header("Content-Type", "multipart/byteranges; boundary=B");
    return r;
  });
  const std::string wrong = "server returned a different byte range than requested";
  struct Case {
    const char* path;
    EngineError::Kind kind;
    std::string text;
  } cases[] = {
      {"/long", EngineError::Kind::RangeMismatch,
       fmt::format(fmt::runtime(transfer_texts::kPartOfOtherLength), 700, 500)},
      {"/short", EngineError::Kind::RangeMismatch,
       fmt::format(fmt::runtime(transfer_texts::kPartOfOtherLength), 300, 500)},
      {"/unsaid", EngineError::Kind::RangeMismatch, std::string(transfer_texts::kPartUnsaid)},
      {"/shorter", EngineError::Kind::RangeMismatch, wrong},
      {"/shifted", EngineError::Kind::RangeMismatch, wrong},
      {"/parts", EngineError::Kind::RangeMismatch, std::string(transfer_texts::kSeveralParts)},
      {"/cut", EngineError::Kind::Truncated, "server closed the connection early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string got;
    const PieceSink append = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
      got.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return {};
    };
    const auto fetched = fetch_piece(ByteRange{1000, 500}, *work_, server_.url(c.path), append);
    ASSERT_FALSE(fetched.ok()) << got.size() << " bytes taken";
    EXPECT_EQ(fetched.error().kind(), c.kind);
    EXPECT_EQ(fetched.error().to_string(), c.text);
    EXPECT_TRUE(fetched.error().is_transient());
    // Only the answer that looked right until its body broke off handed bytes on, all of them
    // where they belong; the caller throws them away with the failure.
    if (c.kind != EngineError::Kind::Truncated) {
      EXPECT_EQ(got, "");
    }
  }
}

TEST_F(PieceFetch, ShortBodies) {
  // Announces 2000 bytes, closes after 1500.
  server_.route("/cut", [this](const Request&) {
    Reply r;
    r.content = content_;
    r.length = 2000;
    r.close_after = 1500;
    return r;
  });
  // No announced length: whatever arrives is the piece.
  for (const std::uint64_t length : {1500, 800, 1200}) {
    server_.route("/open" + std::to_string(length), [this, length](const Request&) {
      Reply r;
      r.content = content_;
      r.length = length;
      r.no_length = true;
      return r;
    });
  }

  auto cut = fetch(std::nullopt, server_.url("/cut"));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind(), EngineError::Kind::Truncated);

  auto open = fetch(std::nullopt, server_.url("/open1500"));
  ASSERT_TRUE(open.ok()) << open.error().to_string();
  EXPECT_EQ(open.value(), slice(0, 1500));

  // A server that ignored the range and ended before the offset, or inside the range.
  auto before = fetch(ByteRange{1000, 500}, server_.url("/open800"));
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().kind(), EngineError::Kind::Truncated);
  auto inside = fetch(ByteRange{1000, 500}, server_.url("/open1200"));
  ASSERT_TRUE(inside.ok()) << inside.error().to_string();
  EXPECT_EQ(inside.value(), slice(1000, 200));
}

TEST_F(PieceFetch, StatusesStallsAndCancellation) {
  server_.route("/gone", [](const Request&) { return Reply::status_only(404); });
  server_.route("/stall", [this](const Request&) {
    Reply r;
    r.content = content_;
    r.stall_after = 100;
    return r;
  });

  auto gone = fetch(std::nullopt, server_.url("/gone"));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().to_string(), "server returned HTTP 404 Not Found");

  work_->transfer.read_timeout = 1s;
  auto stalled = fetch(std::nullopt, server_.url("/stall"));
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().kind(), EngineError::Kind::Stalled);
  EXPECT_EQ(work_->bytes_in_flight.load(), 0u);
  EXPECT_EQ(work_->transfer.stats->active.load(), 0u);
  EXPECT_EQ(work_->transfer.stats->bytes.load(),
            100u);  // received bytes stay counted for the speed

  // Cancelling during a slow reply ends the fetch at once, not after the read timeout.
  work_->transfer.read_timeout = 60s;
  std::thread canceller([this] {
    server_.wait_for_requests(3, 10s);
    // Wait until the body streams (one active connection), then cancel.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (work_->transfer.stats->active.load() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    work_->transfer.cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto cancelled = fetch(std::nullopt, server_.url("/stall"));
  canceller.join();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind(), EngineError::Kind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_EQ(work_->bytes_in_flight.load(), 0u);
  EXPECT_EQ(work_->transfer.stats->active.load(), 0u);
}

TEST_F(PieceFetch, CountersDuringAndAfter) {
  // 16 pieces of 16 KiB over about half a second.
  auto paced = test::make_content(16 << 14);
  server_.route("/paced", test::serve_file({.content = paced, .pace = 1 << 19}));
  std::atomic<bool> saw_in_flight{false};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done.load()) {
      if (work_->bytes_in_flight.load() > 0 && work_->transfer.stats->active.load() == 1)
        saw_in_flight = true;
      std::this_thread::yield();
    }
  });
  auto got = fetch(std::nullopt, server_.url("/paced"));
  done = true;
  watcher.join();
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(saw_in_flight.load());
  EXPECT_EQ(work_->bytes_in_flight.load(), 0u);
  EXPECT_EQ(work_->transfer.stats->active.load(), 0u);
  EXPECT_EQ(work_->transfer.stats->bytes.load(), paced->size());
  EXPECT_TRUE(got.value() == *paced);
}

TEST_F(PieceFetch, SizeBoundsAndImpossibleRanges) {
  auto big = test::make_content(3 << 20);
  server_.route("/big", test::serve_file({.content = big}));
  server_.route("/big-chunked", test::serve_file({.content = big, .chunked = true}));
  work_->max_piece_bytes = 1 << 20;
  const std::string too_large = "a piece of the video is larger than 1 MiB";
  for (const char* path : {"/big", "/big-chunked"}) {
    auto got = fetch(std::nullopt, server_.url(path));
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error().to_string(), too_large) << path;
    EXPECT_FALSE(got.error().is_transient());
  }
  server_.clear_log();
  auto ranged = fetch(ByteRange{0, (1 << 20) + 1}, server_.url("/big"));
  ASSERT_FALSE(ranged.ok());
  EXPECT_EQ(ranged.error().to_string(), too_large);
  auto wraps = fetch(ByteRange{UINT64_MAX, 2}, server_.url("/big"));
  ASSERT_FALSE(wraps.ok());
  EXPECT_EQ(wraps.error().to_string(), "a byte range of the playlist is too large");
  EXPECT_TRUE(server_.requests().empty());  // refused before asking
}

// The sink's failure (a full disk, say) ends the fetch with that error, and the counters are
// given back as after any other end.
TEST_F(PieceFetch, SinkFailureEndsTheFetch) {
  server_.route("/f", test::serve_file({.content = content_}));
  std::size_t calls = 0;
  const PieceSink full = [&](std::span<const std::uint8_t>) -> Result<void> {
    ++calls;
    return EngineError::io_from_errno(ENOSPC);
  };
  auto got = fetch_piece(std::nullopt, *work_, server_.url("/f"), full);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().io_code(), std::errc::no_space_on_device);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(work_->bytes_in_flight.load(), 0u);
  EXPECT_EQ(work_->transfer.stats->active.load(), 0u);
}

TEST_F(PieceFetch, OnlyWebAddressesEvenAfterRedirects) {
  server_.route("/to-file", [](const Request&) { return Reply::redirect("file:///etc/passwd"); });
  server_.route("/to-ftp", [](const Request&) { return Reply::redirect("ftp://127.0.0.1/x"); });
  auto direct = fetch(std::nullopt, "file:///etc/passwd");
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().kind(), EngineError::Kind::BadUrl);
  for (const char* path : {"/to-file", "/to-ftp"}) {
    auto got = fetch(std::nullopt, server_.url(path));
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_NE(got.error().kind(), EngineError::Kind::Http) << path;
  }
}

// What a server sends in place of the piece's bytes: a body compressed although identity was
// asked (decoded when it is the whole body; a compressed range cannot be cut), or its error page
// sent with 200 (a network error, so it is retried, never part of the video). A piece merely
// labelled as a web page goes on unchanged.
TEST_F(PieceFetch, WhatTheBodyIs) {
  const std::string ts = std::string("\x47\x40\x11\x10") + *test::make_content(3000, 7);
  const std::string page = "<!DOCTYPE html>\n<html><body><h1>403 Forbidden</h1></body></html>\n";
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<ByteRange> range;
    std::optional<std::string> expected;  // none: fails with `error`
    std::string error;
  } cases[] = {
      {"gzip", test::encode_content(ts, "gzip"), {{"Content-Encoding", "gzip"}}, {}, ts, ""},
      {"deflate",
       test::encode_content(ts, "deflate"),
       {{"Content-Encoding", "deflate"}},
       {},
       ts,
       ""},
      {"br", test::encode_content(ts, "br"), {{"Content-Encoding", "br"}}, {}, ts, ""},
      {"gzip for a range",
       test::encode_content(ts, "gzip"),
       {{"Content-Encoding", "gzip"}},
       ByteRange{0, 100},
       std::nullopt,
       std::string(hls_texts::kCompressedPiece)},
      {"error page",
       page,
       {{"Content-Type", "text/html; charset=utf-8"}},
       {},
       std::nullopt,
       "network: " + std::string(hls_texts::kWebPage)},
      {"error page after white space",
       "\xEF\xBB\xBF \r\n\t<HTML>\n<title>Error</title>",
       {{"Content-Type", "TEXT/HTML"}},
       {},
       std::nullopt,
       "network: " + std::string(hls_texts::kWebPage)},
      {"compressed error page",
       test::encode_content(page, "gzip"),
       {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}},
       {},
       std::nullopt,
       "network: " + std::string(hls_texts::kWebPage)},
      {"error page for a range",
       page,
       {{"Content-Type", "text/html"}},
       ByteRange{10, 20},
       std::nullopt,
       "network: " + std::string(hls_texts::kWebPage)},
      {"video labelled as a web page", ts, {{"Content-Type", "text/html"}}, {}, ts, ""},
      {"short video labelled as a web page",
       "\x47\x40",
       {{"Content-Type", "text/html"}},
       {},
       "\x47\x40",
       ""},
      {"a page not labelled as one", page, {{"Content-Type", "video/mp2t"}}, {}, page, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/body/" + std::to_string(&c - cases);
    auto body = std::make_shared<const std::string>(c.body);
    server_.route(path, [body, headers = c.headers](const Request&) {
      Reply r;
      r.content = body;
      for (const auto& [name, value] : headers) r.set_header(name, value);
      return r;
    });
    auto got = fetch(c.range, server_.url(path));
    if (c.expected) {
      ASSERT_TRUE(got.ok()) << got.error().to_string();
      EXPECT_TRUE(got.value() == *c.expected);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().to_string(), c.error);
    }
    EXPECT_EQ(work_->bytes_in_flight.load(), 0u);
  }
}

class PlaylistFetch : public ::testing::Test {
 protected:
  // Only a guard against a fetch that never ends, never what a case measures: reading 16 MiB
  // through the thread sanitizer on a busy machine has taken more than 10 s.
  static constexpr auto kGuard = 120s;

  Result<FetchedPlaylist> fetch(const std::string& url, RequestContext request = {}) {
    if (request.url.empty()) request.url = url;
    return fetch_playlist(client_, request, url, CancellationToken(), deadline_after(kGuard));
  }
  Result<ResolvedPlaylist> resolve(const std::string& url,
                                   std::optional<std::string> requested = std::nullopt,
                                   std::optional<std::uint64_t> remembered = std::nullopt) {
    return resolve_media_playlist(client_, RequestContext{url, {}, std::nullopt}, url, requested,
                                  remembered, CancellationToken(), deadline_after(kGuard));
  }
  TestHttpServer server_;
  HttpClient client_ = test::test_client();
};

TEST_F(PlaylistFetch, StatusesSizesAndText) {
  server_.route("/gone.m3u8", [](const Request&) { return Reply::status_only(404); });
  auto big = std::make_shared<const std::string>(17'000'000, '#');
  server_.route("/big.m3u8", test::serve_file({.content = big}));
  server_.route("/big-chunked.m3u8", test::serve_file({.content = big, .chunked = true}));
  test::serve_text(server_, "/bad-utf8.m3u8", "#EXTM3U\n#\xff\xfe title\n");

  auto gone = fetch(server_.url("/gone.m3u8"));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().to_string(), "server returned HTTP 404 Not Found");
  for (const char* path : {"/big.m3u8", "/big-chunked.m3u8"}) {
    auto got = fetch(server_.url(path));
    ASSERT_FALSE(got.ok()) << path;
    EXPECT_EQ(got.error().to_string(), "not an HLS playlist") << path;
  }
  auto text = fetch(server_.url("/bad-utf8.m3u8"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->text, "#EXTM3U\n#\xEF\xBF\xBD\xEF\xBF\xBD title\n");

  // Compressed although identity was asked: decoded, as a download's body is.
  const std::string playlist = "#EXTM3U\n#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n";
  auto gzipped = std::make_shared<const std::string>(test::encode_content(playlist, "gzip"));
  server_.route("/gzip.m3u8", [gzipped](const Request&) {
    Reply r;
    r.content = gzipped;
    r.set_header("Content-Encoding", "gzip");
    r.set_header("Content-Type", "application/vnd.apple.mpegurl");
    return r;
  });
  auto decoded = fetch(server_.url("/gzip.m3u8"));
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
  EXPECT_EQ(decoded->text, playlist);
}

TEST_F(PlaylistFetch, CookiesStayOnTheirHost) {
  test::serve_text(server_, "/p.m3u8", "#EXTM3U\n");
  RequestContext request{server_.url("/page"), {{"Cookie", "a=1"}, {"X-Extra", "y"}}, "http://r/"};
  ASSERT_TRUE(fetch(server_.url("/p.m3u8"), request).ok());
  ASSERT_TRUE(fetch(server_.localhost_url("/p.m3u8"), request).ok());
  const auto seen = server_.requests_for("/p.m3u8");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Cookie"), "a=1");
  EXPECT_EQ(seen[1].header("Cookie"), std::nullopt);
  EXPECT_EQ(seen[1].header("X-Extra"), "y");
  EXPECT_EQ(seen[1].header("Referer"), "http://r/");
  EXPECT_EQ(seen[1].header("Accept-Encoding"), "identity");
}

TEST_F(PlaylistFetch, QualityChoice) {
  const std::string media = "#EXTM3U\n#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n";
  for (const char* p : {"/lo.m3u8", "/mid.m3u8", "/hi.m3u8", "/sep.m3u8"}) {
    test::serve_text(server_, p, media);
  }
  test::serve_text(server_, "/master.m3u8",
                   "#EXTM3U\n"
                   "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"audio.m3u8\"\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=9000000,AUDIO=\"a\"\nsep.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=400000\nlo.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=2000000\nhi.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=800000\nmid.m3u8\n");
  struct Case {
    const char* name;
    std::optional<std::string> requested;
    std::optional<std::uint64_t> remembered;
    const char* chosen;
  } cases[] = {
      {"best with sound inside", std::nullopt, std::nullopt, "/hi.m3u8"},
      {"requested address", server_.url("/lo.m3u8"), 800000, "/lo.m3u8"},
      {"unknown request falls back to the bandwidth", server_.url("/nope.m3u8"), 800000,
       "/mid.m3u8"},
      {"unknown bandwidth falls back to the best", std::nullopt, 1, "/hi.m3u8"},
      {"a separate-audio quality when asked for", server_.url("/sep.m3u8"), std::nullopt,
       "/sep.m3u8"},
  };
  for (const auto& c : cases) {
    auto r = resolve(server_.url("/master.m3u8"), c.requested, c.remembered);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(r->media_url, server_.url(c.chosen)) << c.name;
    ASSERT_TRUE(r->master) << c.name;
    EXPECT_EQ(r->master->variants.size(), 4u);
    EXPECT_EQ(r->media.segments.size(), 1u);
  }
  auto hi = resolve(server_.url("/master.m3u8"));
  ASSERT_TRUE(hi.ok());
  EXPECT_EQ(hi->bandwidth, 2000000u);

  // A media playlist address keeps the remembered bandwidth and has no master.
  auto direct = resolve(server_.url("/lo.m3u8"), std::nullopt, 123);
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(direct->bandwidth, 123u);
  EXPECT_FALSE(direct->master);
  EXPECT_EQ(direct->media_url, server_.url("/lo.m3u8"));
}

TEST_F(PlaylistFetch, NestedMasterAndParseErrors) {
  test::serve_text(server_, "/outer.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\ninner.m3u8\n");
  test::serve_text(server_, "/inner.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nx.m3u8\n");
  test::serve_text(server_, "/html", "<html>");
  auto nested = resolve(server_.url("/outer.m3u8"));
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().to_string(), "nested master playlists are not supported");
  auto html = resolve(server_.url("/html"));
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.error().to_string(), "not an HLS playlist");
}

}  // namespace
}  // namespace vyk
