// A running download that waits to try again tells why and how soon, in its snapshot (what the
// pages get with every progress event and list read), and stops telling once it no longer waits.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

using test::Reply;
using test::Request;

class RetryWaitTest : public ManagerTest {
 protected:
  void SetUp() override {
    // Waits of 1, 2, 4, 8 s: long enough for a progress event (twice a second) to catch one even
    // on a busy machine; the test ends the download itself.
    write_settings(R"("resume_on_start": false, "organize_by_category": false,)"
                   R"( "max_connections": 1, "max_retries": 4, "read_timeout_secs": 5)");
    start();
  }
  // The first snapshot of `id` that a progress event brought while it waited to retry.
  std::optional<DownloadSnapshot> waiting_snapshot(std::uint64_t id) {
    std::optional<DownloadSnapshot> found;
    events.wait([&](const std::vector<EngineEvent>& all) {
      for (const auto& e : all) {
        const auto* p = std::get_if<ProgressEvent>(&e);
        if (p == nullptr) continue;
        for (const auto& d : p->downloads) {
          if (d.record.id == id && d.retry_error) {
            found = d;
            return true;
          }
        }
      }
      return std::any_of(all.begin(), all.end(), [](const EngineEvent& e) {
        return std::holds_alternative<FailedEvent>(e);
      });
    });
    return found;
  }
  test::TestHttpServer server;
};

TEST_F(RetryWaitTest, AWaitingDownloadTellsTheErrorAndTheNextTry) {
  struct Case {
    const char* name;
    test::Handler handler;
    std::string error;
  };
  const auto content = test::make_content(256 * 1024);
  const Case cases[] = {
      {"its first request", [](const Request&) { return Reply::text(503, "busy"); },
       EngineError::http(503).to_string()},
      {"its connection",
       [content](const Request& r) {
         Reply reply = test::serve_file({.content = content})(r);
         reply.close_after = 1000;  // every connection drops early
         return reply;
       },
       EngineError::truncated().to_string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    const std::string path = fmt::format("/{}.bin", &c - cases);
    server.route(path, c.handler);
    auto added = manager->add({.url = server.url(path), .start = true});
    ASSERT_TRUE(added.ok());
    const auto id = added.value().record.id;

    const auto waiting = waiting_snapshot(id);
    ASSERT_TRUE(waiting) << "no progress event showed the wait";
    EXPECT_EQ(waiting->record.status, DownloadStatus::Retrying);
    EXPECT_EQ(waiting->retry_error, c.error);
    ASSERT_TRUE(waiting->retry_in);
    EXPECT_LE(*waiting->retry_in, 8u);  // the longest of the waits, rounded up
    // The record's own error is still the one that ended an earlier run (none).
    EXPECT_FALSE(waiting->record.error);
    // A list read says the same while the download waits.
    const DownloadSnapshot read = get(id);
    if (read.record.status == DownloadStatus::Retrying) {
      EXPECT_EQ(read.retry_error, c.error);
    }

    // Paused, nothing waits any more.
    ASSERT_TRUE(manager->pause(id).ok());
    ASSERT_TRUE(eventually([&] { return status(id) == DownloadStatus::Paused; }));
    const DownloadSnapshot paused = get(id);
    EXPECT_FALSE(paused.retry_error);
    EXPECT_FALSE(paused.retry_in);
  }
}

}  // namespace
}  // namespace vyk
