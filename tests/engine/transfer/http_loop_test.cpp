// The client's loop driven as libcurl drives it, on real socket pairs: a pair's word about a
// socket it has closed reaches no other pair's socket that got the same number since.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/transfer/http_loop.h"

namespace vyk::http_detail {
namespace {

using namespace std::chrono_literals;

// A pair's tenant that counts the loop's turns for it.
class TurnCounter final : public Tenant {
 public:
  void acted(CURLMcode) override {
    std::lock_guard lock(mutex_);
    ++turns_;
    changed_.notify_all();
  }
  // Waits for a turn; false when none came within `limit`.
  bool wait_for_turn(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return turns_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int turns_ = 0;
};

struct SocketPair {
  int ends[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
  ~SocketPair() {
    for (int fd : ends)
      if (fd >= 0) ::close(fd);
  }
  // Makes ends[0] take `number` (which must be free).
  void renumber(int number) {
    if (ends[0] == number) return;
    ASSERT_EQ(::dup2(ends[0], number), number);
    ::close(std::exchange(ends[0], number));
  }
};

std::shared_ptr<Conn> make_pair(Loop& loop, Tenant& tenant) {
  auto conn = std::make_shared<Conn>();
  conn->multi = curl_multi_init();
  loop.enroll(conn);
  std::lock_guard lock(conn->mutex);
  conn->transfer = &tenant;
  return conn;
}

// One pair closes its socket; the number goes to another pair's new socket on the same loop; then
// the first pair's libcurl says to remove the number, as it does after some closes. The second
// pair must still hear of its socket.
TEST(Loop, AWordAboutAClosedSocketLeavesTheNumbersNextOwnerWatched) {
  struct Case {
    const char* what;
    // Whether the socket is closed through the pair's close callback (libcurl's way for the
    // connections it opens) or behind the loop's back.
    bool through_callback;
  };
  for (const Case c : {Case{"closed by the pair", true}, Case{"closed elsewhere", false}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<Loop>> group;
    group.push_back(std::make_unique<Loop>(group, 0));
    ASSERT_TRUE(group[0]->start().ok());
    Loop& loop = *group[0];
    TurnCounter first_tenant, second_tenant;
    const auto first = make_pair(loop, first_tenant);
    const auto second = make_pair(loop, second_tenant);

    auto old_socket = std::make_unique<SocketPair>();
    const int number = old_socket->ends[0];
    {
      std::lock_guard lock(first->mutex);
      loop.socket_changed(*first, number, CURL_POLL_IN);
      if (c.through_callback) {
        ASSERT_EQ(close_pair_socket(first.get(), std::exchange(old_socket->ends[0], -1)), 0);
      }
    }
    old_socket.reset();

    SocketPair reused;
    reused.renumber(number);
    {
      std::lock_guard lock(second->mutex);
      loop.socket_changed(*second, number, CURL_POLL_IN);
    }
    {
      std::lock_guard lock(first->mutex);
      loop.socket_changed(*first, number, CURL_POLL_REMOVE);
    }
    ASSERT_EQ(::write(reused.ends[1], "x", 1), 1);
    EXPECT_TRUE(second_tenant.wait_for_turn(10s)) << "the second pair's socket went unheard";

    std::lock_guard lock(second->mutex);
    loop.socket_changed(*second, number, CURL_POLL_REMOVE);
  }
}

}  // namespace
}  // namespace vyk::http_detail
