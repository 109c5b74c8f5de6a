// Whole downloads from nginx as a real peer.

#include <gtest/gtest.h>

#include <thread>

#include "tests/engine/transfer/job_harness.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_http_server.h"

namespace vyk {
namespace {

using namespace std::chrono_literals;
// Serves generated files from a temporary folder through nginx and compares what a job leaves on
// disk with the source. One location is throttled, which gives a test time to stop a job midway.
// The same files are also reachable unthrottled, so a resumed job can finish quickly from the
// other address.
constexpr std::uint64_t MiB = 1024 * 1024;

class NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_ = test::make_content(8 * MiB, 7);
    root_.write("file.bin", *content_);
    root_.write("empty.bin", "");
    nginx_ = test::NginxServer::start(
        {.root = root_.path(),
         .locations = "location /slow/ { alias " + root_.path().string() + "/; limit_rate 2m; }"});
    // A skip in SetUp keeps the test body from running, so the tests use nginx_ without a null
    // check.
    if (!nginx_) GTEST_SKIP() << "nginx is not available";
  }

  void expect_file(const test::JobHarness& job, const std::string& content) {
    const auto r = job.record();
    EXPECT_EQ(r.status, DownloadStatus::Completed);
    const auto bytes = test::read_file(job.final_path());
    ASSERT_TRUE(bytes.has_value());
    // Compares inside EXPECT_TRUE so that a mismatch doesn't print megabytes of binary data.
    EXPECT_TRUE(*bytes == content) << "downloaded bytes differ from the source";
  }

  test::TempDir root_;
  std::shared_ptr<const std::string> content_;
  std::unique_ptr<test::NginxServer> nginx_;
};

TEST_F(NginxTest, DownloadsOverManyConnections) {
  test::JobHarness job(nginx_->url("/file.bin"));
  job.context.transfer.stats->connection_limit = 16;
  const auto outcome = job.run();
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string() << "\n" << nginx_->error_log();
  EXPECT_EQ(*outcome, JobOutcome::Done);
  expect_file(job, *content_);
  EXPECT_TRUE(job.record().resumable);
}

TEST_F(NginxTest, PausedDownloadResumes) {
  test::JobHarness job(nginx_->url("/slow/file.bin"));
  job.context.transfer.stats->connection_limit = 4;
  // The rate limit applies per connection: four at 2 MiB/s need about a second for 8 MiB, so
  // cancelling at 2 MiB lands midway. The 20s deadline ends the wait if the bytes never arrive.
  std::thread pauser([&] {
    const auto deadline = SteadyClock::now() + 20s;
    while (job.context.transfer.stats->bytes.load() < 2 * MiB && SteadyClock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    job.context.transfer.cancel.cancel();
  });
  const auto first = job.run();
  // Joined before the assertions, because a failed ASSERT returns at once and destroying a
  // joinable thread terminates the process.
  pauser.join();
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  ASSERT_EQ(*first, JobOutcome::Stopped);
  ASSERT_LT(job.record().downloaded, content_->size());

  // The old token stays cancelled and would stop the second run too.
  job.context.transfer.cancel = CancellationToken();
  // Clears final_url as well, so the record holds no address of the slow location; the segments
  // stay for the resume.
  job.edit([&](DownloadRecord& r) { r.url = nginx_->url("/file.bin"), r.final_url.reset(); });
  const auto second = job.run();
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  EXPECT_EQ(*second, JobOutcome::Done);
  expect_file(job, *content_);
}

TEST_F(NginxTest, EmptyFile) {
  test::JobHarness job(nginx_->url("/empty.bin"));
  const auto outcome = job.run();
  ASSERT_TRUE(outcome.ok()) << outcome.error().to_string();
  expect_file(job, "");
}

}  // namespace
}  // namespace vyk
