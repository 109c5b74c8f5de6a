// The server with real connections: lines and replies, the line limit, blank and broken lines,
// parallel clients, the bounds on connections, and clients of another user.
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/browser/ipc_server.h"
#include "host/ipc/pipe_client.h"
#include "tests/app/browser/browser_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"

namespace vyk::app::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The browser context served at a socket of a temporary runtime folder.
class ServerTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    auto server = IpcServer::open();
    ASSERT_TRUE(server.ok()) << server.error();
    server_ = std::move(server).value();
  }
  void TearDown() override { stop_server(); }

  void serve(IpcLimits limits = {}) {
    thread_ = std::thread([this, limits] { server_->serve(ctx, limits); });
  }
  void stop_server() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  // Each read and write of a client waits this long at most. Only a server that hangs reaches it:
  // on a loaded machine the server took more than ten seconds to answer an 8 MiB line.
  static constexpr auto kHangLimit = std::chrono::minutes(2);

  platform::SocketConnection connect() {
    auto conn = platform::connect_socket(socket_path(), kHangLimit);
    EXPECT_TRUE(conn.ok());
    return conn.ok() ? std::move(conn).value() : platform::SocketConnection();
  }
  fs::path socket_path() { return runtime_.path() / "com.veltrix.vyk-tester.sock"; }

  // Everything the server writes until it closes the connection (a reset counts as a close: the
  // server may hang up on bytes it will not read). A read that waited its whole limit is a
  // failure, never taken for a close.
  static std::string read_to_end(platform::SocketConnection& conn) {
    std::string out;
    char buf[4096];
    while (true) {
      auto n = conn.read_some(buf, sizeof buf);
      if (!n.ok()) {
        EXPECT_NE(n.error(), std::errc::timed_out) << "the server neither answered nor closed";
        return out;
      }
      if (n.value() == 0) return out;
      out.append(buf, n.value());
    }
  }

  test::TempDir runtime_;
  test::ScopedEnv env_{{"XDG_RUNTIME_DIR", runtime_.path().string()}, {"USERNAME", "tester"}};
  std::unique_ptr<IpcServer> server_;
  std::thread thread_;
};

TEST_F(ServerTest, AnswersEveryNonBlankLineOfAConnectionInOrder) {
  serve();
  auto conn = connect();
  ASSERT_TRUE(
      conn.write_all("{\"type\":\"ping\"}\n \t \n{\"type\":\"add\",\"url\":\"http://a/\xFF\"}\n"
                     "{\"type\":\"add\"}\n{\"type\":\"show\"}")
          .ok());
  ::shutdown(conn.fd(), SHUT_WR);
  EXPECT_EQ(read_to_end(conn),
            "{\"ok\":true,\"running\":true,\"version\":\"0.8.1\"}\n"
            "{\"ok\":true}\n"
            "{\"error\":\"bad request: missing field `url` at line 1 column 14\",\"ok\":false}\n"
            "{\"ok\":true}\n");
  // The byte that is not UTF-8 reached the handler as U+FFFD.
  EXPECT_EQ(take_browser_adds(*ctx.pending).value().parse().at(0).at("url"),
            "http://a/\xEF\xBF\xBD");
}

TEST_F(ServerTest, EveryKindOfRequestIsCarriedOutOverTheSocket) {
  serve();
  test::TempDir folder;
  const json requests[] = {
      {{"type", "ping"}},
      {{"type", "show"}},
      {{"type", "settings"}},
      {{"type", "add"}, {"url", "http://a.example/one"}},
      {{"type", "batch"}, {"items", json::array({{{"url", "http://a.example/two"}}})}},
      {{"type", "add_here"}, {"dir", folder.path().string()}},
      {{"type", "install_theme"}, {"path", "/t/x.vyk"}},
  };
  std::string lines;
  for (const auto& r : requests) lines += ipc::compact(r) + "\n";
  auto conn = connect();
  ASSERT_TRUE(conn.write_all(lines).ok());
  ::shutdown(conn.fd(), SHUT_WR);
  EXPECT_EQ(read_to_end(conn),
            "{\"ok\":true,\"running\":true,\"version\":\"0.8.1\"}\n"
            "{\"ok\":true}\n"
            "{\"browser_panel\":true,\"categories\":[\"General\",\"Music\"],\"download_dir\":" +
                ipc::compact(downloads().string()) +
                ",\"ok\":true,\"running\":true}\n"
                "{\"ok\":true}\n"
                "{\"added\":1,\"errors\":[],\"ok\":true}\n"
                "{\"ok\":true}\n"
                "{\"ok\":true}\n");
  EXPECT_EQ(app->shows(), 3);
  EXPECT_EQ(ctx.pending->size(), 2u);
  EXPECT_EQ(manager->list().size(), 1u);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(themes_mutex);
    return installed_themes == std::vector<std::string>{"/t/x.vyk"};
  }));
}

TEST_F(ServerTest, ALineMayHoldEightMebibytesWithItsLineFeed) {
  serve();
  // A valid request padded with spaces to exactly the limit is answered.
  std::string line = "{\"type\":\"ping\"}";
  line += std::string(ipc::kMaxRequestLine - 1 - line.size(), ' ') + "\n";
  auto conn = connect();
  ASSERT_TRUE(conn.write_all(line).ok());
  ::shutdown(conn.fd(), SHUT_WR);
  EXPECT_EQ(read_to_end(conn), "{\"ok\":true,\"running\":true,\"version\":\"0.8.1\"}\n");

  // One byte more without a line feed ends the connection unanswered, lines after it included.
  auto over = connect();
  std::thread writer([&] {
    (void)over.write_all(std::string(ipc::kMaxRequestLine, ' ') + "\n{\"type\":\"ping\"}\n");
  });
  EXPECT_EQ(read_to_end(over), "");
  // The server has closed its end, so the writer's send fails and it ends; only then is the
  // descriptor closed, never while the writer may still use it.
  writer.join();
  over.close();
}

TEST_F(ServerTest, ServesClientsInParallelEachItsOwnReplies) {
  serve();
  auto a = connect();
  auto b = connect();
  // b is answered while a's connection is still open and idle.
  ASSERT_TRUE(b.write_all("{\"type\":\"show\"}\n").ok());
  char buf[64];
  auto n = b.read_some(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, n.value()), "{\"ok\":true}\n");
  ASSERT_TRUE(a.write_all("{\"type\":\"ping\"}\n").ok());
  n = a.read_some(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, n.value()), "{\"ok\":true,\"running\":true,\"version\":\"0.8.1\"}\n");
}

TEST_F(ServerTest, ConnectionsAreBoundedInNumber) {
  // Idle connections are never closed here: a loaded machine may take its time between them.
  serve({.max_connections = 2, .idle = 600s});
  auto a = connect();
  auto b = connect();
  // Both are being served (they answer), so a third one is one too many.
  for (auto* c : {&a, &b}) {
    ASSERT_TRUE(c->write_all("{\"type\":\"show\"}\n").ok());
    char buf[64];
    ASSERT_TRUE(c->read_some(buf, sizeof buf).ok());
  }
  auto third = connect();
  EXPECT_EQ(read_to_end(third), "");
  EXPECT_TRUE(logs.wait_for("vyk_lib::browser",
                            "browser integration: 2 connections are open; a new one was closed",
                            10s));
}

TEST_F(ServerTest, ASilentConnectionIsClosed) {
  serve({.max_connections = 2, .idle = 300ms});
  auto a = connect();
  EXPECT_EQ(read_to_end(a), "");
}

TEST_F(ServerTest, OnlyTheFirstInstanceServes) {
  auto second = IpcServer::open();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Address already in use (os error 98)");
  run_ipc_server(ctx, CancellationToken());
  EXPECT_TRUE(logs.contains("vyk_lib::browser",
                            "browser integration: IPC server stopped: Address already in use (os "
                            "error 98)"));
}

TEST_F(ServerTest, APeerOfAnotherUserIsNotServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  serve();
  // Open the way for the other user, as a careless setup might; the peer check still holds.
  fs::permissions(runtime_.path(), fs::perms::all);
  ::chmod(socket_path().c_str(), 0666);
  auto peer = test::run_child("/usr/bin/setpriv",
                              {"--reuid=65534", "--regid=65534", "--clear-groups",
                               (fs::path(VYK_TEST_BIN_DIR) / "vyk-test-socket-peer").string(),
                               "connect", socket_path().string()},
                              "");
  EXPECT_EQ(peer.out, "closed\n") << peer.err;
  EXPECT_TRUE(logs.wait_for("vyk_lib::browser",
                            "browser integration: refused a connection from another user", 10s));
}

}  // namespace
}  // namespace vyk::app::browser
