// The single-instance decision: hand over to a running instance, else take the lock, else give up
// with a message; and the hand-off request with its paths made absolute.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/ipc/instance.h"
#include "host/ipc/protocol.h"
#include "platform/pipe_socket.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vyk::ipc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(HandOffRequest, PicksTheFolderThenTheThemeThenShowWithAbsolutePaths) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::optional<std::string> add_here, theme;
    nlohmann::json request;
  };
  const Case cases[] = {
      {"/data/in", "/t/a.vyk", {{"dir", "/data/in"}, {"type", "add_here"}}},
      {".", std::nullopt, {{"dir", cwd}, {"type", "add_here"}}},
      {"sub/../here/", std::nullopt, {{"dir", cwd + "/here"}, {"type", "add_here"}}},
      {"/", std::nullopt, {{"dir", "/"}, {"type", "add_here"}}},
      {std::nullopt, "themes/a.vyk", {{"path", cwd + "/themes/a.vyk"}, {"type", "install_theme"}}},
      {std::nullopt, std::nullopt, {{"type", "show"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hand_off_request(c.add_here, c.theme), c.request) << c.request.dump();
  }
  EXPECT_EQ(compact(hand_off_request("/x", std::nullopt)), R"({"dir":"/x","type":"add_here"})");
}

class InstanceTest : public ::testing::Test {
 protected:
  test::TempDir runtime_;
  test::TempDir data_;
  test::ScopedEnv env_{{"XDG_RUNTIME_DIR", runtime_.path().string()}};
  const fs::path data_dir_ = data_.path() / "com.veltrix.vyk";
};

TEST_F(InstanceTest, WithNobodyRunningThisStartRunsAndHoldsTheLock) {
  auto first = decide_instance({{"type", "show"}}, data_dir_);
  EXPECT_EQ(first.outcome, InstanceOutcome::Run);
  EXPECT_TRUE(first.lock.held());
  EXPECT_TRUE(fs::exists(data_dir_ / "instance.lock"));
  EXPECT_EQ(fs::status(data_dir_).permissions(), fs::perms::owner_all);

  // A second start while the first holds the lock but answers nothing gives up, saying what the
  // user can do (and no system error of the socket's).
  auto second =
      decide_instance({{"type", "show"}}, data_dir_, {.limit = 300ms, .retry_every = 50ms});
  EXPECT_EQ(second.outcome, InstanceOutcome::Refused);
  EXPECT_FALSE(second.lock.held());
  EXPECT_EQ(second.message,
            fmt::format("Vyk is already running for this user but does not answer; wait a moment "
                        "and start Vyk again, or end the running Vyk (process {}) and start it "
                        "again",
                        ::getpid()));

  // Once the first is gone, the next start runs.
  first.lock = platform::FolderLock();
  EXPECT_EQ(decide_instance({{"type", "show"}}, data_dir_).outcome, InstanceOutcome::Run);
}

TEST_F(InstanceTest, ADataFolderThatCannotBeMadeIsLeftToTheStartToReport) {
  // No instance can live in a folder that is a file: nothing to wait five seconds for.
  const fs::path blocked = data_.path() / "share";
  std::ofstream(blocked).put('x');
  for (const fs::path& dir : {blocked, blocked / "com.veltrix.vyk"}) {
    auto decision = decide_instance({{"type", "show"}}, dir, {.limit = 60s});
    EXPECT_EQ(decision.outcome, InstanceOutcome::Run) << dir;
    EXPECT_FALSE(decision.lock.held()) << dir;
  }
}

TEST_F(InstanceTest, ARunningInstanceThatAnswersTakesTheRequestOrSaysWhyNot) {
  auto holder = decide_instance({{"type", "show"}}, data_dir_);
  ASSERT_EQ(holder.outcome, InstanceOutcome::Run);
  auto listener = platform::SocketListener::listen(platform::pipe_socket_path().value());
  ASSERT_TRUE(listener.ok());
  struct Case {
    std::string reply;
    InstanceOutcome outcome;
    std::string message;
  };
  // Any reply means the request was had; one that refuses it with a text is this start's
  // failure, which it says.
  const Case cases[] = {
      {R"({"ok":true})", InstanceOutcome::HandedOver, ""},
      {R"({"error":"cannot use the folder \"/a\\nb\"","ok":false})", InstanceOutcome::Declined,
       R"(cannot use the folder "/a\nb")"},
      {R"({"ok":false})", InstanceOutcome::HandedOver, ""},
      {R"({"ok":true,"error":"x"})", InstanceOutcome::HandedOver, ""},
  };
  for (const auto& c : cases) {
    std::string received;
    std::thread server([&] {
      auto conn = listener.value().accept();
      ASSERT_TRUE(conn.ok());
      char buf[256];
      auto n = conn.value().read_some(buf, sizeof buf);
      ASSERT_TRUE(n.ok());
      received.assign(buf, n.value());
      ASSERT_TRUE(conn.value().write_all(c.reply + "\n").ok());
    });
    auto second = decide_instance(hand_off_request("/data/in", std::nullopt), data_dir_);
    server.join();
    EXPECT_EQ(second.outcome, c.outcome) << c.reply;
    EXPECT_EQ(second.message, c.message) << c.reply;
    EXPECT_FALSE(second.lock.held());
    EXPECT_EQ(received, "{\"dir\":\"/data/in\",\"type\":\"add_here\"}\n");
  }
}

}  // namespace
}  // namespace vyk::ipc
