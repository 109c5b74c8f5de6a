// The per-user socket: its path, the private fallback folder, the first-instance lock, stale
// sockets, and the user checks at both ends (with a real process of another user).
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pipe_socket.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace vyk::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using namespace std::chrono_literals;

// Serves as user and group id both for a folder given away and for the peer processes. It has to
// differ from the user running the tests, or the ownership checks would meet no stranger.
constexpr uid_t kOtherUser = 65534;

fs::path peer_program() {
  return fs::path(VYK_TEST_BIN_DIR) / "vyk-test-socket-peer";
}

// Gives the arguments for setpriv, without setpriv itself, which run_child puts in front. The
// options come before the peer's path, because setpriv hands whatever follows the path to the
// peer. Clearing the groups keeps root's supplementary groups from going along.
std::vector<std::string> as_other_user(std::vector<std::string> args) {
  std::vector<std::string> out = {"--reuid=" + std::to_string(kOtherUser),
                                  "--regid=" + std::to_string(kOtherUser), "--clear-groups",
                                  peer_program().string()};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// The account's name as the system's own tool gives it, reduced as the socket's name is.
std::string account_part() {
  std::string name = test::run_child("/usr/bin/id", {"-un"}, "").out;
  // This also drops the newline that id prints after the name. The cast is needed because isalnum
  // is undefined for a negative char.
  std::erase_if(name, [](char c) {
    return !std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_';
  });
  return name;
}

TEST(PipeUserPart, KeepsOnlyAsciiLettersDigitsDashAndUnderscore) {
  struct Case {
    std::optional<std::string> username, user;
    std::string part;
  };
  // USERNAME is tried before USER, and the choice falls before the name is reduced: "..." is
  // valid, so it wins over "bob" although nothing is left of it. The two bytes of the accented
  // letter are valid UTF-8 and are merely dropped, leaving "Jos".
  const Case cases[] = {
      {"user 01.x", "other", "user01x"},
      {std::nullopt, "bob_the-2nd", "bob_the-2nd"},
      {"Jos\xC3\xA9", std::nullopt, "Jos"},
      // Neither variable: the account's own name.
      {std::nullopt, std::nullopt, account_part()},
      {"\xFF", std::nullopt, account_part()},
      {"...", "bob", ""},
      // A name that is not valid UTF-8 counts as unset.
      {"\xFF", "carol", "carol"},
  };
  for (const auto& c : cases) {
    ScopedEnv env({{"USERNAME", c.username}, {"USER", c.user}});
    EXPECT_EQ(pipe_user_part(), c.part)
        << c.username.value_or("-") << " / " << c.user.value_or("-");
  }
}

TEST(PipeSocketPath, LiesInTheRuntimeFolderElseInAPrivateFolderOfOurs) {
  ScopedEnv env({{"USERNAME", "user 01.x"}});
  TempDir dir;
  // The fallback's base does not exist here, so success shows that a given runtime folder is
  // enough.
  auto in_runtime = pipe_socket_path_in(dir.path(), "/nonexistent");
  ASSERT_TRUE(in_runtime.ok());
  EXPECT_EQ(in_runtime.value(), dir.path() / "com.veltrix.vyk-user01x.sock");

  auto fallback = pipe_socket_path_in(std::nullopt, dir.path());
  ASSERT_TRUE(fallback.ok());
  // The user id in the folder's name keeps users who share one base folder apart.
  const fs::path folder = dir.path() / ("com.veltrix.vyk-" + std::to_string(::geteuid()));
  EXPECT_EQ(fallback.value(), folder / "com.veltrix.vyk-user01x.sock");
  struct stat st {};
  // lstat does not follow links, so a link at this name would fail the directory check below.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PipeSocketPath, AStartWithoutUserVariablesMeetsTheInstanceOfItsAccount) {
  TempDir runtime;
  // With an empty name the two starts could agree without the account ever being looked up.
  ASSERT_FALSE(account_part().empty());
  // The instance started from the desktop, where USER names the account.
  ScopedEnv desktop({{"XDG_RUNTIME_DIR", runtime.path().string()},
                     {"USERNAME", std::nullopt},
                     {"USER", account_part()}});
  auto listener = SocketListener::listen(pipe_socket_path().value());
  ASSERT_TRUE(listener.ok());
  // A start from a bare environment (a browser's host, a service) finds it.
  ScopedEnv bare({{"USER", std::nullopt}});
  // Nobody calls accept: connecting to a listening Unix socket succeeds as soon as the connection
  // is queued.
  auto conn = connect_socket(pipe_socket_path().value(), 5s);
  EXPECT_TRUE(conn.ok()) << conn.error().message();
}

TEST(PipeSocketPath, TheFallbackFolderMustBeOursAndNoLink) {
  TempDir dir;
  const fs::path folder = dir.path() / ("com.veltrix.vyk-" + std::to_string(::geteuid()));

  // Ours but open to others: closed again.
  fs::create_directory(folder);
  // Set explicitly, since the umask cuts the mode that create_directory gives.
  fs::permissions(folder, fs::perms::all);
  ASSERT_TRUE(pipe_socket_path_in(std::nullopt, dir.path()).ok());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);

  // Somebody else's folder, or a link planted at the name, is refused.
  ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
  // The folder was 0700 and valid a moment ago, so its new owner is the only reason left to refuse
  // it.
  auto foreign = pipe_socket_path_in(std::nullopt, dir.path());
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), std::errc::permission_denied);

  fs::remove(folder);
  fs::create_directory(dir.path() / "elsewhere");
  // The link leads to a real directory of our own, so the refusal can only be due to the link
  // itself.
  fs::create_directory_symlink(dir.path() / "elsewhere", folder);
  EXPECT_FALSE(pipe_socket_path_in(std::nullopt, dir.path()).ok());
}

TEST(SocketListener, OnlyTheFirstListensAndTheSocketGoesWithIt) {
  TempDir dir;
  const fs::path path = dir.path() / "s.sock";
  {
    auto first = SocketListener::listen(path);
    ASSERT_TRUE(first.ok()) << first.error().message();
    // Both listeners live in one process, so the first-instance lock has to hold within a process
    // too, not just between two.
    auto second = SocketListener::listen(path);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), std::errc::address_in_use);
    // The refused second server has not touched the first one's socket.
    auto conn = connect_socket(path, 5s);
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The end of the block destroyed the first listener and its socket file with it. That is why the
  // connect below reports a missing file and not a refused connection.
  EXPECT_FALSE(fs::exists(path));
  auto none = connect_socket(path, 5s);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), std::errc::no_such_file_or_directory);
}

TEST(SocketListener, ReplacesTheSocketACrashedServerLeftBehind) {
  TempDir dir;
  const fs::path path = dir.path() / "s.sock";
  // A bound socket whose process is gone: the file stays, nobody listens.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(stale);
  // Checks the starting point: the file is there, but a connect to it fails.
  ASSERT_FALSE(connect_socket(path, 5s).ok());

  auto listener = SocketListener::listen(path);
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  std::thread server([&] {
    auto conn = listener.value().accept();
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.value().write_all("hi\n").ok());
  });
  auto conn = connect_socket(path, 5s);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  char buf[8];
  auto n = conn.value().read_some(buf, sizeof buf);
  server.join();
  ASSERT_TRUE(n.ok());
  // The read adds no terminator, so the string is built from the count in n.
  EXPECT_EQ(std::string(buf, n.value()), "hi\n");
}

TEST(SocketListener, StopWakesAWaitingAccept) {
  TempDir dir;
  auto listener = SocketListener::listen(dir.path() / "s.sock");
  ASSERT_TRUE(listener.ok());
  // The stop may come before accept is called or while it waits. Both orders must end in
  // operation_canceled, so a stop that comes early may not be lost.
  std::thread stopper([&] { listener.value().stop(); });
  auto conn = listener.value().accept();
  stopper.join();
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error(), std::errc::operation_canceled);
}

TEST(SocketConnection, AReadGivesUpAtItsTimeLimit) {
  TempDir dir;
  const fs::path path = dir.path() / "s.sock";
  auto listener = SocketListener::listen(path);
  ASSERT_TRUE(listener.ok());
  // The server accepts and then says nothing.
  auto conn = connect_socket(path, 100ms);
  // read_some takes no limit of its own: the 100 ms given to connect_socket hold for the reads as
  // well.
  ASSERT_TRUE(conn.ok());
  // The accepted connection is kept until the end of the test. Were it closed, the read would meet
  // the end of input instead of its time limit.
  auto accepted = listener.value().accept();
  ASSERT_TRUE(accepted.ok());
  char buf[8];
  auto n = conn.value().read_some(buf, sizeof buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), std::errc::timed_out);
}

// Tests run as root; the other user is a real process started through setpriv.
class OtherUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
    // The other user must be able to reach a socket in this folder and, when serving, to create
    // one there.
    fs::permissions(dir_.path(), fs::perms::all);
  }
  TempDir dir_;
};

// At mode 0600 the file system would already stop the stranger at connect. With 0666 the
// connection gets through to accept, so the check of the peer's user is what refuses it.
TEST_F(OtherUser, TheServerDropsAPeerOfAnotherUserEvenWhenTheSocketIsOpenToAll) {
  const fs::path path = dir_.path() / "s.sock";
  auto listener = SocketListener::listen(path);
  ASSERT_TRUE(listener.ok());
  ::chmod(path.c_str(), 0666);
  std::thread server([&] {
    auto conn = listener.value().accept();
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error(), std::errc::permission_denied);
  });
  auto peer = test::run_child("/usr/bin/setpriv", as_other_user({"connect", path.string()}), "");
  server.join();
  // The peer prints "closed" when it connected but read nothing; a failed connect would print
  // "error" and the reason.
  EXPECT_EQ(peer.out, "closed\n") << peer.err;
  EXPECT_EQ(listener.value().refused_peers(), 1u);
}

TEST_F(OtherUser, TheClientRefusesAServerOfAnotherUser) {
  const fs::path path = dir_.path() / "s.sock";
  const std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " +
                              peer_program().string() + " serve " + path.string();
  FILE* server = ::popen(command.c_str(), "r");
  ASSERT_NE(server, nullptr);
  char line[64] = {};
  // Blocks until the server reports that it listens and has opened its socket to all. Without this
  // wait the connect could come too early and fail for another reason.
  ASSERT_NE(std::fgets(line, sizeof line, server), nullptr);
  ASSERT_STREQ(line, "ready\n");
  auto conn = connect_socket(path, 5s);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error(), std::errc::permission_denied);
  // pclose waits for the server, which returns 0 once it has answered or refused a client, or
  // after its ten seconds.
  EXPECT_EQ(::pclose(server), 0);
}

}  // namespace
}  // namespace vyk::platform
