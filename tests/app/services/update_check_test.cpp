// The update check against a loopback HTTPS stand-in of the endpoint, trusted through its own
// certificate, and the version rule on its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "app/services/update_check.h"
#include "engine/core/json_write.h"
#include "tests/support/service_standins.h"
#include "tests/support/temp_dir.h"

namespace vyk::app {
namespace {

using namespace std::chrono_literals;

// Runs the update check against a loopback HTTPS server and compares the UpdateInfo or the error
// text it gives. The fixture's /update handler replies with whatever answer() last stored, and
// endpoint() tells check_update where to ask, which website to fall back on and which certificate
// to trust. Tests that need a redirect, a stall or an endless body register further paths on the
// same server. Body parsing, version numbers and the address rule are also tested without a
// server. The expectations take 0.8.1 as the running version, so they have to move together with
// it.
constexpr const char* kWebsite = "https://vyk.example";

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Status and body are read when a request comes in, not when the handler is registered, so one
    // test can call answer() many times. The lock is needed because the handler runs on a thread
    // of the server.
    server.server().Get("/update", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      user_agent = req.get_header_value("User-Agent");
      res.status = status;
      res.set_content(body, "application/json");
    });
  }
  // Every GET /update from now on answers `s` and `b`.
  void answer(int s, std::string b) {
    std::lock_guard lock(mutex);
    status = s;
    body = std::move(b);
  }
  UpdateEndpoint endpoint(const std::string& path = "/update") {
    // The time limit is not given here and keeps its default; a test that needs another one sets
    // it on the returned value.
    return {server.url(path), kWebsite, cert.cert_file().string()};
  }

  test::TempDir dir;
  // Built from the path of dir, so dir has to be declared before it.
  test::TestCertificate cert{dir.path()};
  std::mutex mutex;  // guards the three below
  std::string user_agent;
  int status = 200;
  std::string body;
  // Last, so it stops before anything its handlers use goes away.
  test::StandInServer server{cert};
};

TEST_F(UpdateCheckTest, ManifestsGiveTheirInfo) {
  struct Case {
    const char* body;
    const char* latest;
    bool available;
    const char* url;
    std::optional<std::string> notes;
  };
  // An address that is missing, null, plain http or no address at all gives way to the website.
  // White space around the version is cut off, but its "v" stays in `latest`. The array form gives
  // the fields by position: version, then url, with the notes left out.
  const Case cases[] = {
      {R"({"version":"0.8.1"})", "0.8.1", false, kWebsite, std::nullopt},
      {R"({"version":"0.8.10","url":"https://dl.example/v","notes":"n"})", "0.8.10", true,
       "https://dl.example/v", "n"},
      {R"({"version":" v0.9.0\t","url":null})", "v0.9.0", true, kWebsite, std::nullopt},
      {R"({"version":"1.0-beta","url":"http://dl.example/plain"})", "1.0-beta", true, kWebsite,
       std::nullopt},
      {R"({"version":"0.8","url":"no address","notes":null})", "0.8", false, kWebsite,
       std::nullopt},
      {R"({"version":"0.8.1+1","extra":[1,2]})", "0.8.1+1", false, kWebsite, std::nullopt},
      {R"(  ["0.9", "https://dl.example/a"]  )", "0.9", true, "https://dl.example/a", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto info = update_info_from_body(c.body, kWebsite);
    ASSERT_TRUE(info.ok()) << c.body << ": " << info.error();
    EXPECT_EQ(*info, (UpdateInfo{"0.8.1", c.latest, c.available, c.url, c.notes})) << c.body;
  }
}

TEST_F(UpdateCheckTest, AsksTheEndpointOverHttpsWithItsUserAgent) {
  answer(200, R"({"version":"0.9.0","url":"https://dl.example/v","notes":"faster"})");
  const auto info = check_update(endpoint());
  ASSERT_TRUE(info.ok()) << info.error();
  // Compared as text, so the order of the fields counts as well as their values.
  EXPECT_EQ(json::to_json(*info), R"({"current":"0.8.1","latest":"0.9.0","available":true,)"
                                  R"("url":"https://dl.example/v","notes":"faster"})");
  // The handler wrote user_agent on a server thread, so reading it takes the same lock.
  std::lock_guard lock(mutex);
  EXPECT_EQ(user_agent, "VeltrixDownloadManager/0.8.1");
}

TEST_F(UpdateCheckTest, FollowsRedirects) {
  answer(200, R"({"version":"0.9.0"})");
  server.server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/update", 301);
  });
  const auto info = check_update(endpoint("/old"));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->latest, "0.9.0");
}

// A redirect may move the endpoint within https, never off it: the plain-http answer could come
// from anyone on the path, forging "available" and the notes.
TEST_F(UpdateCheckTest, RefusesARedirectThatLeavesHttps) {
  test::StandInServer plain;
  // Atomic because the handler counts on a server thread while the test reads here.
  std::atomic<int> forged_asked{0};
  plain.server().Get("/update", [&](const httplib::Request&, httplib::Response& res) {
    ++forged_asked;
    res.set_content(R"({"version":"99.0","notes":"forged"})", "application/json");
  });
  server.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url("/update"), 302);
  });
  const auto info = check_update(endpoint("/moved"));
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "the server redirected from https to an address that is not https");
  // Zero requests show that the redirect is refused before the plain address is asked, not after
  // its answer was read.
  EXPECT_EQ(forged_asked.load(), 0);
}

TEST_F(UpdateCheckTest, RefusesBadAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string error_start;
  };
  // The 503 carries a valid body, so the status must be judged before the body. A 204 passes as a
  // success and fails only because its empty body is no manifest. Wrong types, repeated fields,
  // trailing text and arrays that are too short or too long are all refused.
  const Case cases[] = {
      {404, "{}", "update server returned HTTP 404"},
      {503, R"({"version":"9"})", "update server returned HTTP 503"},
      {204, "", "invalid update information: "},
      {200, R"({"url":"https://x.example"})",
       "invalid update information: missing field `version`"},
      {200, R"({"version":"1","version":"2"})", "invalid update information: duplicate field"},
      {200, R"({"version":1})", "invalid update information: "},
      {200, R"({"version":"1","notes":7})", "invalid update information: "},
      {200, R"({"version":"1"} x)", "invalid update information: "},
      {200, R"([])", "invalid update information: "},
      {200, R"(["1",null,null,null])", "invalid update information: "},
      {200, R"("1.0")", "invalid update information: "},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    const auto info = check_update(endpoint());
    ASSERT_FALSE(info.ok()) << c.body;
    // Only the start is compared, which leaves the parser's detail after the colon free to change.
    EXPECT_TRUE(info.error().starts_with(c.error_start)) << c.body << " -> " << info.error();
  }
}

TEST_F(UpdateCheckTest, ReadsAtMostTheLimit) {
  // Exactly 65,536 bytes: a manifest padded with white space.
  const std::string manifest = R"({"version":"0.9"})";
  // The manifest is 17 bytes long, so 65,519 spaces fill it up to the limit, which is still
  // accepted.
  answer(200, manifest + std::string(kMaxUpdateBytes - manifest.size(), ' '));
  ASSERT_TRUE(check_update(endpoint()).ok());

  // One space more makes 65,537 bytes. The text is still valid JSON, so only its size can be the
  // reason for the error.
  answer(200, manifest + std::string(kMaxUpdateBytes + 1 - manifest.size(), ' '));
  EXPECT_EQ(check_update(endpoint()).error(), "update information is too large");

  // An answer that never ends: the check stops one byte past the limit instead of reading on.
  server.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    // The provider never marks the body as done, so it is called again until a write fails. Four
    // pieces of 16 KiB make exactly 65,536 bytes; the fifth goes past the limit.
    res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      static const std::string spaces(16 * 1024, ' ');
      return sink.write(spaces.data(), spaces.size());
    });
  });
  EXPECT_EQ(check_update(endpoint("/endless")).error(), "update information is too large");
}

TEST_F(UpdateCheckTest, GivesUpAtItsTimeLimit) {
  // Shared with the handler, which may run only after the check gave up (or after this test).
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  server.server().Get("/slow", [gate](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(gate->mutex);
    // The predicate is checked before waiting, so a gate opened before the handler gets here is
    // not missed.
    gate->opened.wait(lock, [&] { return gate->open; });
    res.set_content(R"({"version":"1"})", "application/json");
  });
  UpdateEndpoint e = endpoint("/slow");
  e.time_limit = 300ms;
  // EXPECT rather than ASSERT: after a failure the test must still go on to open the gate, or the
  // handler would wait forever and hold its server thread.
  EXPECT_EQ(check_update(e).error(), "the update server did not answer in time");
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
}

TEST_F(UpdateCheckTest, DistrustsAnUnknownCertificate) {
  answer(200, R"({"version":"1"})");
  UpdateEndpoint e = endpoint();
  e.ca_file.reset();
  const auto info = check_update(e);
  ASSERT_FALSE(info.ok());
  // The HTTP client's own text, unchanged.
  EXPECT_NE(info.error().find("certificate"), std::string::npos) << info.error();
  EXPECT_FALSE(info.error().starts_with("network: ")) << info.error();
}

// A loopback server that reads each request's head and closes the connection without a byte.
class ClosingServer {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back for
  // url(). Listening starts before the thread does, so a client can connect even before the first
  // accept.
  ClosingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;  // shut down
        std::string head;
        char buffer[4096];
        // The whole head is read before closing: closing a socket with unread bytes can send a
        // reset, which the client would report differently from an empty reply.
        while (head.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::read(client, buffer, sizeof buffer);
          if (n <= 0) break;
          head.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(client);
      }
    });
  }
  // The order matters: shutdown makes the blocked accept fail, which ends the loop, and the
  // descriptor is closed only after the join, so the thread never uses a number that was already
  // given back.
  ~ClosingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/update"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(UpdateCheck, ANetworkFailureGivesTheHttpClientsTextUnchanged) {
  ClosingServer closing;
  // A plain http endpoint is asked as it stands; the https rule tested above concerns redirects
  // away from https.
  const auto info = check_update(UpdateEndpoint{closing.url(), kWebsite, std::nullopt});
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error(), "Empty reply from server");
}

TEST(ParseVersion, FollowsTheRule) {
  struct Case {
    const char* text;
    VersionNumber number;
  };
  // Text that is no number counts as 0, and so does one too large to hold, such as the twenty
  // nines. In "1.+2" the empty part between dot and plus is 0, which gives {1, 0, 2}. What follows
  // the third number is dropped. The last case is wrapped in a no-break and an ideographic space,
  // which are trimmed like plain ones.
  const Case cases[] = {
      {"0.8.1", {0, 8, 1}},
      {" v1.2 ", {1, 2}},
      {"1.2.3-beta.4", {1, 2, 3}},
      {"1.2-beta", {1, 2, 0}},
      {"2.0.", {2, 0, 0}},
      {"VV3", {3}},
      {"", {0}},
      {"abc", {0}},
      {"99999999999999999999", {0}},
      {"1.+2", {1, 0, 2}},
      {"\u00a01.5\u3000", {1, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.number) << c.text;
}

TEST(ParseVersion, ComparesAgainstTheRunningVersion) {
  const auto current = parse_version("0.8.1");
  // The first differing number decides: 10 beats 1 in "0.8.10", and 9 beats 8 in "0.9". A suffix
  // such as "-beta" does not make a version older.
  for (const char* newer : {"0.8.10", "0.9", "1.0-beta", "v0.9.0"}) {
    EXPECT_GT(parse_version(newer), current) << newer;
  }
  for (const char* not_newer : {"0.8.1", "0.8", "0.8.1+1", "0.8.0"}) {
    // Written as "not greater" so that equal versions pass together with older ones.
    EXPECT_FALSE(parse_version(not_newer) > current) << not_newer;
  }
}

TEST(IsHttpsUrl, OnlyAbsoluteHttps) {
  EXPECT_TRUE(is_https_url("https://a.example/x"));
  // The scheme is matched without regard to case.
  EXPECT_TRUE(is_https_url("HTTPS://a.example"));
  EXPECT_FALSE(is_https_url("http://a.example"));
  EXPECT_FALSE(is_https_url("a.example/x"));
  EXPECT_FALSE(is_https_url(""));
}

}  // namespace
}  // namespace vyk::app
