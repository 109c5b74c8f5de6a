// The HTTP client against a real loopback server: pull-style reading, deadlines, cancellation,
// redirects, schemes and connection reuse.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "engine/transfer/http_client.h"
#include "engine/transfer/job_context.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/service_standins.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

using namespace std::chrono_literals;
using test::RawHttpServer;
using test::Reply;
using test::Request;
using test::TestHttpServer;

HttpClient client() {
  return build_http_client("vyk-test/1.0").value();
}

HeaderMap no_headers() {
  return HeaderMap();
}

// A 10,000-byte body that stops after its first 100 bytes, the connection held open.
Reply stall_after_100(const Request&) {
  Reply r;
  r.content = test::make_content(10000);
  r.stall_after = 100;
  return r;
}

// Whether thread `tid` of this process sleeps in the kernel (its state in /proc is S).
bool thread_sleeps(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// The whole body, or the error that ended it.
Result<std::string> read_all(HttpResponse& response, std::chrono::milliseconds per_read = 5s) {
  CancellationToken token;
  std::string out;
  for (;;) {
    auto chunk = response.read(token, deadline_after(per_read));
    if (!chunk.ok()) return std::move(chunk).error();
    if (chunk->empty()) return out;
    out.append(chunk->data(), chunk->size());
  }
}

TEST(BuildHttpClient, ChecksTheUserAgent) {
  // Refused with what is wrong with it, not as a failure of the network.
  const auto bad = build_http_client("agent\r\nX-Injected: 1");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(),
            "the user agent must not hold line breaks or other control characters");
  EXPECT_TRUE(build_http_client("agent\t\u00e9/1.0").ok());
  EXPECT_FALSE(build_http_client(std::string("agent\x7f")).ok());
}

TEST(HttpClient, SendsItsUserAgentAndAcceptUnlessTheRequestHasOwn) {
  TestHttpServer server;
  server.route("/x", [](const Request&) { return Reply::text(200, "ok"); });
  auto c = build_http_client("vyk-agent/2").value();
  CancellationToken token;
  {
    auto r = c.get(server.url("/x"), no_headers(), token).value();
    ASSERT_TRUE(read_all(r).ok());
  }
  HeaderMap own;
  own.insert("User-Agent", "mine/1");
  own.insert("Accept", "text/plain");
  {
    auto r = c.get(server.url("/x"), own, token).value();
    ASSERT_TRUE(read_all(r).ok());
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("User-Agent"), "vyk-agent/2");
  EXPECT_EQ(seen[0].header("Accept"), "*/*");
  EXPECT_EQ(seen[1].header("User-Agent"), "mine/1");
  EXPECT_EQ(seen[1].header_count("User-Agent"), 1u);
  EXPECT_EQ(seen[1].header("Accept"), "text/plain");
}

TEST(HttpResponse, GivesTheHeadBeforeTheBodyAndTheBodyInChunks) {
  TestHttpServer server;
  const auto content = test::make_content(3 * 1024 * 1024);
  server.route("/f", test::serve_file({.content = content, .pace = 8 * 1024 * 1024}));
  CancellationToken token;
  auto response = client().get(server.url("/f"), no_headers(), token).value();
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.content_length(), content->size());
  EXPECT_EQ(response.header("etag"), "\"vyk-test-1\"");
  EXPECT_EQ(response.url(), server.url("/f"));
  // Pieces come bounded by the reader's limit.
  auto first = response.read(token, deadline_after(5s), 1000).value();
  EXPECT_GT(first.size(), 0u);
  EXPECT_LE(first.size(), 1000u);
  std::string body(first.data(), first.size());
  body += read_all(response).value();
  EXPECT_EQ(body, *content);
  EXPECT_EQ(response.body_read(), content->size());
  // The end stays the end.
  EXPECT_TRUE(response.read(token, deadline_after(1s)).value().empty());
}

TEST(HttpResponse, BodyOfUnknownLengthReadsToItsEnd) {
  TestHttpServer server;
  const auto content = test::make_content(700 * 1024);
  server.route("/chunked", test::serve_file({.content = content, .chunked = true}));
  server.route("/until-close", [content](const Request&) {
    Reply r;
    r.content = content;
    r.no_length = true;
    return r;
  });
  CancellationToken token;
  for (const char* path : {"/chunked", "/until-close"}) {
    auto response = client().get(server.url(path), no_headers(), token).value();
    EXPECT_EQ(response.content_length(), std::nullopt) << path;
    EXPECT_EQ(read_all(response).value(), *content) << path;
  }
}

TEST(HttpResponse, StallAndEarlyCloseAreTheirOwnErrors) {
  TestHttpServer server;
  const auto content = test::make_content(100 * 1024);
  server.route("/stall", [content](const Request&) {
    Reply r;
    r.content = content;
    r.stall_after = 5000;
    return r;
  });
  server.route("/close", [content](const Request&) {
    Reply r;
    r.content = content;
    r.close_after = 5000;
    return r;
  });
  CancellationToken token;
  auto stalled = client().get(server.url("/stall"), no_headers(), token).value();
  const auto stall_result = read_all(stalled, 300ms);
  ASSERT_FALSE(stall_result.ok());
  EXPECT_TRUE(stall_result.error().is(EngineError::Kind::Stalled));
  EXPECT_EQ(stalled.body_read(), 5000u);

  auto closed = client().get(server.url("/close"), no_headers(), token).value();
  const auto close_result = read_all(closed);
  ASSERT_FALSE(close_result.ok());
  EXPECT_TRUE(close_result.error().is(EngineError::Kind::Truncated));
  EXPECT_EQ(closed.body_read(), 5000u);
}

TEST(HttpResponse, CancellationWakesAWaitingReadAtOnce) {
  TestHttpServer server;
  server.route("/stall", stall_after_100);
  CancellationToken token;
  auto response = client().get(server.url("/stall"), no_headers(), token).value();
  std::size_t got = 0;
  while (got < 100) got += response.read(token, deadline_after(5s)).value().size();
  // libcurl keeps a timer of the connection's start for a fraction of a second; a read that
  // stalls past it leaves the wait below with nothing to end it but the token.
  const auto stalled = response.read(token, deadline_after(500ms));
  ASSERT_FALSE(stalled.ok());
  ASSERT_TRUE(stalled.error().is(EngineError::Kind::Stalled));
  std::atomic<bool> waiting{false};
  const pid_t reader = gettid();
  std::thread canceller([&] {
    while (!waiting.load()) std::this_thread::yield();
    // The cancellation comes once the read sleeps in its wait for the body, so it is the wake-up
    // that has to end the wait, not the check before it.
    const auto give_up = SteadyClock::now() + 10s;
    while (!thread_sleeps(reader) && SteadyClock::now() < give_up) std::this_thread::yield();
    token.cancel();
  });
  // Nothing more comes and the read's own deadline is an hour away: only the token can end it.
  // A wake-up that got lost shows as a read that ends only with the deadline.
  waiting.store(true);
  const auto started = SteadyClock::now();
  const auto last = response.read(token, deadline_after(1h));
  const auto waited = SteadyClock::now() - started;
  canceller.join();
  ASSERT_FALSE(last.ok());
  EXPECT_TRUE(last.error().is(EngineError::Kind::Cancelled));
  EXPECT_LT(waited, 10s);
}

// Pouring hands the body to a sink on the client's thread. Whatever the sink answers, no byte is
// lost or given twice: what it took and what reads give after it make the body, in order.
TEST(HttpResponse, PouringGivesEveryByteOnceWhateverTheSinkAnswers) {
  using Sink = HttpResponse::Sink;
  struct Case {
    const char* name;
    int answer_after;  // pieces taken before the sink answers `answer`; -1: it never does
    Sink answer;
    bool ended;
  };
  TestHttpServer server;
  const auto content = test::make_content(3 * 1024 * 1024 + 777);
  server.route("/f", test::serve_file({.content = content, .pace = 8 * 1024 * 1024}));
  const auto c = client();
  for (const auto& k :
       {Case{"to the end", -1, Sink::Taken, true}, Case{"stopped", 2, Sink::Stop, false},
        Case{"handed back at once", 0, Sink::HandBack, false},
        Case{"handed back later", 3, Sink::HandBack, false}}) {
    SCOPED_TRACE(k.name);
    CancellationToken token;
    auto response = c.get(server.url("/f"), no_headers(), token).value();
    // A piece read first stays with the response and goes to the sink before the rest.
    const auto first = response.read(token, deadline_after(5s), 1000).value();
    std::string body(first.data(), first.size());
    int pieces = 0;
    const HttpResponse::BodySink sink = [&](std::span<const char> piece) {
      if (pieces++ == k.answer_after) {
        if (k.answer == Sink::HandBack) return Sink::HandBack;
        body.append(piece.data(), piece.size());
        return k.answer;
      }
      body.append(piece.data(), piece.size());
      return Sink::Taken;
    };
    const auto poured = response.pour(sink, token, 5s);
    ASSERT_TRUE(poured.ok()) << poured.error().to_string();
    EXPECT_EQ(*poured, k.ended);
    EXPECT_EQ(response.body_read(), body.size());
    body += read_all(response).value();
    EXPECT_TRUE(body == *content) << "the bytes differ from the source";
    EXPECT_TRUE(response.read(token, deadline_after(1s)).value().empty());
    EXPECT_TRUE(response.pour(sink, token, 1s).value());
  }
}

// A pour sleeps until the body ends: a server gone quiet is a stall once nothing came for the
// idle limit, and a cancellation ends the wait at once. A limit as long as the longest read
// timeout a setting gives is no limit (in the clock's own ticks it would wrap round to a past
// instant, a stall at once).
TEST(HttpResponse, AQuietPourStallsAndACancelledOneEndsAtOnce) {
  TestHttpServer server;
  server.route("/quiet", stall_after_100);
  const auto c = client();
  std::atomic<std::size_t> taken{0};
  const HttpResponse::BodySink sink = [&](std::span<const char> piece) {
    taken.fetch_add(piece.size());
    return HttpResponse::Sink::Taken;
  };
  {
    CancellationToken token;
    auto response = c.get(server.url("/quiet"), no_headers(), token).value();
    const auto poured = response.pour(sink, token, 300ms);
    ASSERT_FALSE(poured.ok());
    EXPECT_TRUE(poured.error().is(EngineError::Kind::Stalled));
  }
  for (const std::chrono::seconds limit :
       {std::chrono::seconds(3600), read_timeout_from_secs(UINT64_MAX)}) {
    SCOPED_TRACE(testing::Message() << "idle limit " << limit.count() << " s");
    taken = 0;
    CancellationToken token;
    auto response = c.get(server.url("/quiet"), no_headers(), token).value();
    std::thread canceller([&] {
      // Once the pour took the 100 bytes there is, it can only sleep.
      while (taken.load() < 100) std::this_thread::yield();
      token.cancel();
    });
    const auto started = SteadyClock::now();
    const auto poured = response.pour(sink, token, limit);
    const auto waited = SteadyClock::now() - started;
    canceller.join();
    ASSERT_FALSE(poured.ok());
    EXPECT_TRUE(poured.error().is(EngineError::Kind::Cancelled)) << poured.error().to_string();
    EXPECT_LT(waited, 10s);
  }
}

TEST(HttpClient, NoHeadBeforeTheDeadlineIsAStall) {
  // Before the server, whose route may still wait on them when the test ends.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  TestHttpServer server;
  server.route("/slow-head", [&](const Request&) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    return Reply::text(200, "late");
  });
  CancellationToken token;
  auto result = client().get(server.url("/slow-head"), no_headers(), token, deadline_after(200ms));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is(EngineError::Kind::Stalled));
}

TEST(HttpClient, FollowsRedirectsUpTo16) {
  TestHttpServer server;
  server.route("/hop", [&](const Request& r) {
    const int n = std::stoi(r.target.substr(r.target.find('=') + 1));
    if (n == 0) return Reply::text(200, "arrived");
    return Reply::redirect("/hop?n=" + std::to_string(n - 1));
  });
  CancellationToken token;
  auto ok = client().get(server.url("/hop?n=16"), no_headers(), token).value();
  EXPECT_EQ(ok.status(), 200);
  EXPECT_EQ(ok.url(), server.url("/hop?n=0"));
  EXPECT_EQ(read_all(ok).value(), "arrived");

  // Never followed to its end, and a retry would meet the same: not a network error.
  auto too_many = client().get(server.url("/hop?n=17"), no_headers(), token);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().to_string(), "the server redirects more than 16 times in a row");
  EXPECT_FALSE(too_many.error().is_transient());
}

TEST(HttpClient, OnlyWebSchemesForRequestsAndRedirects) {
  TestHttpServer server;
  server.route("/to-file", [](const Request&) { return Reply::redirect("file:///etc/passwd"); });
  server.route("/to-ftp", [&](const Request&) { return Reply::redirect("ftp://127.0.0.1/x"); });
  CancellationToken token;
  // Refused as a bad address, not as a network error, so nothing retries it.
  const std::pair<const char*, const char*> redirects[] = {
      {"/to-file", "invalid URL: unsupported scheme file"},
      {"/to-ftp", "invalid URL: unsupported scheme ftp"},
  };
  for (const auto& [path, text] : redirects) {
    auto result = client().get(server.url(path), no_headers(), token);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error().to_string(), text) << path;
    EXPECT_FALSE(result.error().is_transient()) << path;
  }
  auto direct = client().get("file:///etc/passwd", no_headers(), token);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().to_string(), "invalid URL: unsupported scheme file");
}

TEST(HttpClient, RedirectToAnotherHostCarriesNoCookie) {
  TestHttpServer server;
  server.route("/start",
               [&](const Request&) { return Reply::redirect(server.localhost_url("/end")); });
  server.route("/end", [](const Request&) { return Reply::text(200, "end"); });
  HeaderMap headers;
  headers.insert("Cookie", "session=secret");
  CancellationToken token;
  auto response = client().get(server.url("/start"), headers, token).value();
  EXPECT_EQ(response.url(), server.localhost_url("/end"));
  ASSERT_TRUE(read_all(response).ok());
  EXPECT_EQ(server.requests_for("/start").at(0).header("Cookie"), "session=secret");
  EXPECT_EQ(server.requests_for("/end").at(0).header("Cookie"), std::nullopt);
}

TEST(HttpClient, ReusesAFinishedConnectionAndDropsAnUnfinishedOne) {
  TestHttpServer server;
  const auto content = test::make_content(2 * 1024 * 1024);
  server.route("/f", test::serve_file({.content = content}));
  const auto c = client();
  CancellationToken token;
  for (int i = 0; i < 3; ++i) {
    auto r = c.get(server.url("/f"), no_headers(), token).value();
    ASSERT_EQ(read_all(r).value().size(), content->size());
  }
  EXPECT_EQ(server.connections_accepted(), 1u);
  {
    auto r = c.get(server.url("/f"), no_headers(), token).value();
    ASSERT_TRUE(r.read(token, deadline_after(5s)).ok());
  }  // dropped with most of its body unread
  auto r = c.get(server.url("/f"), no_headers(), token).value();
  ASSERT_TRUE(read_all(r).ok());
  EXPECT_EQ(server.connections_accepted(), 2u);
}

// Bytes that came on a kept connection after an answer's end, before the next request was sent,
// are no answer to it: a server that wrote a forged answer behind its first had it taken for the
// second request's. The connection is closed and the request goes on a new one. Over TLS the
// forged answer shares the last record of the first, so that it waits in the TLS library, not on
// the socket.
TEST(HttpClient, BytesHeldBeforeARequestAreNoAnswerToIt) {
  test::TempDir dir;
  const test::TestCertificate cert(dir.path());
  const std::string forged = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    // The first answer is larger than the client's reads, so that it reads the end of the body
    // with a read of its own; it ends where a TLS record ends (16 KiB), the forged answer last.
    const std::size_t total = 20 * 16384;
    const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: ";
    std::size_t body = total - start.size() - 4 - forged.size();
    body -= std::to_string(body).size();
    const std::string first =
        start + std::to_string(body) + "\r\n\r\n" + std::string(body, 'a') + forged;
    ASSERT_EQ(first.size(), total);
    RawHttpServer server(
        [&](std::size_t n, const std::string&) {
          return n == 0 ? first : std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
        },
        false, true,
        tls ? std::optional(RawHttpServer::Tls{cert.cert_file(), cert.key_file()}) : std::nullopt);
    const auto c =
        build_http_client("vyk-test/1.0", HttpClientOptions{.ca_file = cert.cert_file().string()})
            .value();
    CancellationToken token;
    auto answer = c.get(server.url("/1"), no_headers(), token).value();
    ASSERT_EQ(read_all(answer).value(), std::string(body, 'a'));
    auto next = c.get(server.url("/2"), no_headers(), token).value();
    EXPECT_EQ(read_all(next).value(), "second");
    EXPECT_EQ(server.requests(), 2u);
  }
}

// One thread of the client serves every connection: a response nobody reads (its buffer full, its
// transfer held back) or whose server went quiet holds up no other request, and the held one goes
// on from where it stopped, byte for byte.
TEST(HttpClient, AHeldOrQuietResponseHoldsUpNoOther) {
  TestHttpServer server;
  const auto big = test::make_content(4 * 1024 * 1024);
  const auto small = test::make_content(300 * 1024);
  server.route("/big", test::serve_file({.content = big}));
  server.route("/small", test::serve_file({.content = small}));
  server.route("/quiet", stall_after_100);
  const auto c = client();
  CancellationToken token;
  auto held = c.get(server.url("/big"), no_headers(), token).value();
  auto quiet = c.get(server.url("/quiet"), no_headers(), token).value();
  for (int i = 0; i < 3; ++i) {
    auto r = c.get(server.url("/small"), no_headers(), token).value();
    EXPECT_EQ(read_all(r).value(), *small) << "request " << i;
  }
  EXPECT_EQ(read_all(held).value(), *big);
  std::size_t got = 0;
  while (got < 100) got += quiet.read(token, deadline_after(5s)).value().size();
  const auto after = quiet.read(token, deadline_after(200ms));
  ASSERT_FALSE(after.ok());
  EXPECT_TRUE(after.error().is(EngineError::Kind::Stalled));
}

TEST(HttpClient, ServesManyThreadsAtOnce) {
  TestHttpServer server;
  const auto content = test::make_content(512 * 1024);
  server.route("/f", test::serve_file({.content = content}));
  const auto c = client();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      CancellationToken token;
      for (int i = 0; i < 4; ++i) {
        auto r = c.get(server.url("/f"), no_headers(), token);
        if (r.ok() && read_all(*r).value_or("") == *content) good.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 64);
  EXPECT_LE(server.connections_accepted(), 16u * 4);
}

// The client's threads share the connections by load: slow responses that run for seconds are
// gathered on one thread, and a fast one beside them makes its thread spread its connections again.
// Whichever thread serves a connection, and however often it changes, every byte of every body
// arrives once and in order, poured or read.
TEST(HttpClient, BodiesStayWholeWhileTheirConnectionsChangeThreads) {
  TestHttpServer server;
  const auto slow = test::make_content(320 * 1024, 7);
  const auto fast = test::make_content(48 * 1024 * 1024, 9);
  server.route("/slow", test::serve_file({.content = slow, .pace = 96 * 1024}));
  server.route("/fast", test::serve_file({.content = fast}));
  const auto c = client();
  // What became of each slow body, said at the end. The limits on a silent connection only stop a
  // hang: a loaded machine can leave a paced connection unserved for seconds.
  std::array<std::string, 12> outcome;
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      CancellationToken token;
      auto r = c.get(server.url("/slow"), no_headers(), token);
      if (!r.ok()) {
        outcome[t] = "request failed: " + r.error().to_string();
        return;
      }
      std::string body;
      if (t % 2 == 0) {
        const HttpResponse::BodySink sink = [&](std::span<const char> piece) {
          body.append(piece.data(), piece.size());
          return HttpResponse::Sink::Taken;
        };
        auto poured = r->pour(sink, token, 120s);
        if (!poured.ok() || !*poured) {
          outcome[t] = "pouring failed: " +
                       (poured.ok() ? "the sink stopped" : poured.error().to_string());
          return;
        }
      } else {
        auto read = read_all(*r, 120s);
        if (!read.ok()) {
          outcome[t] = "reading failed: " + read.error().to_string();
          return;
        }
        body = std::move(*read);
      }
      outcome[t] = body == *slow ? "whole" : "the body differs";
    });
  }
  // Two quiet seconds gather the slow connections; then a fast body poured beside them keeps its
  // thread busy, which hands connections to the idle ones. Then one read the same way.
  std::this_thread::sleep_for(2500ms);
  CancellationToken token;
  {
    auto r = c.get(server.url("/fast"), no_headers(), token).value();
    std::string body;
    const HttpResponse::BodySink sink = [&](std::span<const char> piece) {
      body.append(piece.data(), piece.size());
      return HttpResponse::Sink::Taken;
    };
    EXPECT_TRUE(r.pour(sink, token, 120s).value());
    EXPECT_TRUE(body == *fast) << "the poured fast body differs";
  }
  {
    auto r = c.get(server.url("/fast"), no_headers(), token).value();
    EXPECT_TRUE(read_all(r, 120s).value() == *fast) << "the read fast body differs";
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 12; ++t) EXPECT_EQ(outcome[t], "whole") << "slow body " << t;
}

}  // namespace
}  // namespace vyk
