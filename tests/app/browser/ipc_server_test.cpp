// The server with real connections: lines and replies, the line limit, blank and broken lines,
// parallel clients, the bounds on connections, and clients of another user.
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/browser/ipc_server.h"
#include "engine/records/persisted.h"
#include "host/ipc/instance.h"
#include "host/ipc/pipe_client.h"
#include "tests/app/browser/browser_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/gate.h"
#include "tests/support/scoped_env.h"

namespace vyk::app::browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

// A theme install that, once a request started it, holds its connection busy until released.
class HeldInstall {
 public:
  explicit HeldInstall(BrowserContext& ctx) {
    ctx.install_theme = [this](std::string) -> Result<void, std::string> {
      gate_.pass();
      return {};
    };
  }
  void wait_until_started() { gate_.wait_until_reached(); }
  void release() { gate_.release(); }

 private:
  test::Gate gate_;
};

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

  // Sends `line` and reads one reply line.
  static std::string exchange(platform::SocketConnection& conn, std::string_view line) {
    if (!conn.write_all(line).ok()) return "(write failed)";
    return read_line(conn);
  }
  // One reply line, or what came before the connection ended.
  static std::string read_line(platform::SocketConnection& conn) {
    std::string out;
    char buf[4096];
    while (out.find('\n') == std::string::npos) {
      auto n = conn.read_some(buf, sizeof buf);
      if (!n.ok() || n.value() == 0) break;
      out.append(buf, n.value());
    }
    return out;
  }
  static constexpr std::string_view kPingReply =
      "{\"ok\":true,\"running\":true,\"version\":\"0.8.1\"}\n";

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

// A save folder holding a NUL once sent the free-name search round without end under the
// Manager's lock, and every window and client waited on it. It is refused at once, and the
// server and the Manager go on answering.
TEST_F(ServerTest, ABatchFolderHoldingANulIsAnsweredAtOnceAndServingGoesOn) {
  serve();
  const std::string dir = (downloads() / "Dl").string() + std::string("\0x", 2);
  auto conn = connect();
  ASSERT_TRUE(
      conn.write_all(
              ipc::compact({{"type", "batch"},
                            {"save_dir", dir},
                            {"items", json::array({{{"url", "http://127.0.0.1:9/f.bin"}}})}}) +
              "\n")
          .ok());
  ::shutdown(conn.fd(), SHUT_WR);
  EXPECT_EQ(read_to_end(conn),
            ipc::compact({{"error", "cannot use the folder " + dir}, {"ok", false}}) + "\n");

  auto next = connect();
  ASSERT_TRUE(next.write_all("{\"type\":\"settings\"}\n").ok());
  ::shutdown(next.fd(), SHUT_WR);
  EXPECT_TRUE(read_to_end(next).starts_with("{\"browser_panel\":true,"));
  EXPECT_TRUE(manager->list().empty());
  EXPECT_FALSE(fs::exists(downloads() / "Dl"));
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

TEST_F(ServerTest, ANulByteIsNoEndOfTheRequest) {
  serve();
  auto conn = connect();
  ASSERT_TRUE(conn.write_all("{\"type\":\"show\"}\0garbage\n{\"type\":\"show\"}\n"s).ok());
  ::shutdown(conn.fd(), SHUT_WR);
  EXPECT_EQ(read_to_end(conn),
            "{\"error\":\"bad request: trailing characters at line 1 column 16\",\"ok\":false}\n"
            "{\"ok\":true}\n");
  EXPECT_EQ(app->shows(), 1);
}

// Idle connections are never closed by their time limit here: a loaded machine may take its time.
TEST_F(ServerTest, WhenEveryPlaceIsTakenTheConnectionIdleLongestMakesRoom) {
  serve({.max_connections = 2, .idle = 600s});
  auto a = connect();
  ASSERT_EQ(exchange(a, "{\"type\":\"ping\"}\n"), kPingReply);
  auto b = connect();
  ASSERT_EQ(exchange(b, "{\"type\":\"ping\"}\n"), kPingReply);

  auto c = connect();
  EXPECT_EQ(exchange(c, "{\"type\":\"ping\"}\n"), kPingReply);
  EXPECT_EQ(read_to_end(a), "");
  EXPECT_EQ(exchange(b, "{\"type\":\"ping\"}\n"), kPingReply);
  EXPECT_TRUE(logs.wait_for(
      "vyk_lib::browser",
      "browser integration: 2 connections are open; the one idle longest was closed for a new one",
      10s));
}

TEST_F(ServerTest, AConnectionClosedToMakeRoomHasItsUnfinishedLineDropped) {
  serve({.max_connections = 1, .idle = 600s});
  auto a = connect();
  ASSERT_TRUE(a.write_all("{\"type\":\"show\"}").ok());
  auto b = connect();
  EXPECT_EQ(exchange(b, "{\"type\":\"ping\"}\n"), kPingReply);
  EXPECT_EQ(read_to_end(a), "");
  stop_server();  // every connection's thread has ended
  EXPECT_EQ(app->shows(), 0);
}

TEST_F(ServerTest, ConnectionsCarryingOutARequestKeepTheirPlacesAndANewClientWaitsForOne) {
  HeldInstall held(ctx);
  serve({.max_connections = 1, .idle = 600s});
  auto a = connect();
  ASSERT_TRUE(a.write_all("{\"type\":\"install_theme\",\"path\":\"/t/x.vyk\"}\n").ok());
  held.wait_until_started();
  // b gets through to the socket's backlog and sends; it is neither served nor closed yet.
  auto b = connect();
  ASSERT_TRUE(b.write_all("{\"type\":\"ping\"}\n").ok());
  EXPECT_TRUE(logs.wait_for("vyk_lib::browser",
                            "browser integration: 1 connections are open, each carrying out a "
                            "request; a new one waits for a place",
                            10s));
  char buf[64];
  EXPECT_EQ(::recv(b.fd(), buf, sizeof buf, MSG_DONTWAIT), -1);
  held.release();
  auto n = a.read_some(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, n.value()), "{\"ok\":true}\n");
  EXPECT_EQ(read_line(b), kPingReply);
}

// Holds the thread that reports the n-th list change until released. With downloads that run
// until they are stopped, only the adding thread reports list changes: a batch stops there,
// between two links.
class BatchGate {
 public:
  explicit BatchGate(std::size_t n) : n_(n) {}
  void list_changed() {
    if (++seen_ == n_) gate_.pass();
  }
  void wait_until_held() { gate_.wait_until_reached(); }
  void release() { gate_.release(); }

 private:
  test::Gate gate_;
  const std::size_t n_;
  std::atomic<std::size_t> seen_{0};
};

class BatchUnderWayTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A Manager of our own, whose event reports the gate can hold.
    ManagerTest::stop();
    ManagerOptions options;
    options.job = [](JobContext& c) -> Result<JobOutcome> {
      c.transfer.cancel.sleep_for(60s);
      return JobOutcome::Stopped;
    };
    auto started = Manager::start(data(), make_event_callback([gate = gate](const EngineEvent& e) {
                                    if (std::holds_alternative<ListChangedEvent>(e)) {
                                      gate->list_changed();
                                    }
                                  }),
                                  std::move(options));
    ASSERT_TRUE(started.ok());
    manager = started.value();
    ctx.manager = manager;
  }
  void TearDown() override {
    gate->release();
    ServerTest::TearDown();
  }

  // A batch of `count` links on a connection of its own; its reply once it comes.
  std::future<std::string> send_batch(std::size_t count) {
    json items = json::array();
    for (std::size_t i = 0; i < count; ++i) {
      items.push_back({{"url", "http://127.0.0.1:9/b/" + std::to_string(i) + ".bin"}});
    }
    auto conn = std::make_shared<platform::SocketConnection>(connect());
    EXPECT_TRUE(conn->write_all(ipc::compact({{"type", "batch"}, {"items", items}}) + "\n").ok());
    return std::async(std::launch::async, [conn] { return read_line(*conn); });
  }

  std::shared_ptr<BatchGate> gate = std::make_shared<BatchGate>(20);
};

TEST_F(BatchUnderWayTest, APingAndASecondStartAreAnsweredWhileABatchIsAdded) {
  // One place, and a batch stopped in the middle of its links: it holds no place.
  serve({.max_connections = 1, .idle = 600s});
  auto batch = send_batch(100);
  gate->wait_until_held();
  auto pinger = connect();
  EXPECT_EQ(exchange(pinger, "{\"type\":\"ping\"}\n"), kPingReply);
  std::string failure;
  EXPECT_TRUE(ipc::hand_off_to_running_instance({{"type", "show"}}, kHangLimit, &failure))
      << failure;
  EXPECT_EQ(app->shows(), 1);

  gate->release();
  EXPECT_EQ(batch.get(), "{\"added\":100,\"errors\":[],\"ok\":true}\n");
  EXPECT_EQ(manager->list().size(), 100u);
}

// A batch read before the server stopped is answered with what it added, also when the program's
// own work on it outlasts the time given to the writing of replies (a busy machine).
TEST_F(BatchUnderWayTest, AStoppingServerEndsABatchUnderWayAndAnswersWhatWasAddedAndWhatWasNot) {
  const std::string closing = "Vyk is closing; the download was not added";
  serve();
  auto reply = send_batch(100);
  gate->wait_until_held();
  server_->stop();
  // The adding thread is held well past the time the replies are given.
  std::this_thread::sleep_for(3 * kReplyGrace);
  gate->release();
  const std::string text = reply.get();
  ASSERT_FALSE(text.empty()) << "no reply";
  const json r = json::parse(text);
  const auto added = r.at("added").get<std::size_t>();
  EXPECT_GE(added, 1u);
  EXPECT_LT(added, 100u);
  ASSERT_EQ(r.at("errors").size(), 100 - added);
  for (const auto& e : r.at("errors")) EXPECT_EQ(e, closing);
  EXPECT_EQ(r.at("ok"), true);
  stop_server();

  // What the reply says was added is what the last save holds.
  manager->shutdown();
  const auto saved = read_persisted(read_file(data() / "downloads.json"));
  ASSERT_TRUE(saved.ok());
  ASSERT_EQ(saved.value().downloads.size(), added);
  for (std::size_t i = 0; i < added; ++i) {
    EXPECT_EQ(saved.value().downloads[i].url, "http://127.0.0.1:9/b/" + std::to_string(i) + ".bin");
  }
}

TEST_F(ServerTest, OneConnectionAtATimeGathersALongLineWhileShortOnesGoOn) {
  HeldInstall held(ctx);
  serve();
  const std::string padding(256 << 10, 'p');  // well over what a connection holds unasked
  // a's long request is being carried out (its theme install waits), so its line is still held.
  auto a = connect();
  std::thread a_writer([&] {
    (void)a.write_all(R"({"type":"install_theme","path":"/t/x.vyk","x":")" + padding + "\"}\n");
  });
  held.wait_until_started();
  // b's long line waits for it; c's short one does not.
  auto b = connect();
  std::thread b_writer([&] {
    (void)b.write_all(R"({"type":"add","url":"http://a/long","x":")" + padding + "\"}\n");
  });
  auto c = connect();
  EXPECT_EQ(exchange(c, "{\"type\":\"add\",\"url\":\"http://a/short\"}\n"), "{\"ok\":true}\n");
  // Unchecked, b's link would wait beside c's within some milliseconds.
  EXPECT_FALSE(eventually([&] { return ctx.pending->size() > 1; }, 1s));

  held.release();
  char buf[64];
  auto n = a.read_some(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, n.value()), "{\"ok\":true}\n");
  n = b.read_some(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, n.value()), "{\"ok\":true}\n");
  a_writer.join();
  b_writer.join();
  auto adds = take_browser_adds(*ctx.pending).value().parse();
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds.at(0).at("url"), "http://a/short");
  EXPECT_EQ(adds.at(1).at("url"), "http://a/long");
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
