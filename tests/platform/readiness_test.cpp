// The readiness waiter on real socket pairs: which socket is ready and for what, a wake-up from
// another thread, a forgotten socket that stays silent, and a number that passed to another
// socket.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <thread>
#include <utility>

#include "platform/readiness.h"

namespace vyk::platform {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
  int ends[2] = {-1, -1};
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
  ~SocketPair() {
    for (int fd : ends)
      if (fd >= 0) ::close(fd);
  }
  void send_byte() const { ASSERT_EQ(::write(ends[1], "x", 1), 1); }
};

TEST(ReadinessWaiter, TellsWhichSocketIsReadyAndForWhat) {
  ReadinessWaiter waiter;
  ASSERT_TRUE(waiter.ok());
  SocketPair quiet, talking;
  ASSERT_FALSE(waiter.watch(quiet.ends[0], 1, true, false));
  ASSERT_FALSE(waiter.watch(talking.ends[0], 2, true, false));
  talking.send_byte();
  std::array<Readiness, 8> ready;
  ASSERT_EQ(waiter.wait(ready, 5s), 1u);
  EXPECT_EQ(ready[0].key, 2u);
  EXPECT_TRUE(ready[0].readable);
  EXPECT_FALSE(ready[0].writable);

  // Changing a watch: the quiet socket can be written to at once.
  ASSERT_FALSE(waiter.watch(talking.ends[0], 2, false, false));
  ASSERT_FALSE(waiter.watch(quiet.ends[0], 1, false, true));
  ASSERT_EQ(waiter.wait(ready, 5s), 1u);
  EXPECT_EQ(ready[0].key, 1u);
  EXPECT_TRUE(ready[0].writable);

  // A forgotten socket stays silent, and with nothing ready the wait ends with its timeout.
  waiter.forget(quiet.ends[0], 1);
  EXPECT_EQ(waiter.wait(ready, 50ms), 0u);

  // The peer's hang-up shows as a failure of the socket.
  ASSERT_FALSE(waiter.watch(talking.ends[0], 2, true, false));
  ::close(talking.ends[1]);
  talking.ends[1] = -1;
  ASSERT_EQ(waiter.wait(ready, 5s), 1u);
  EXPECT_TRUE(ready[0].failed);
}

TEST(ReadinessWaiter, AWakeUpEndsAWaitWithoutEnd) {
  ReadinessWaiter waiter;
  ASSERT_TRUE(waiter.ok());
  SocketPair pair;
  ASSERT_FALSE(waiter.watch(pair.ends[0], 7, true, false));
  std::thread waker([&] { waiter.wake(); });
  std::array<Readiness, 8> ready;
  // Nothing is ready and the wait has no timeout: only the wake-up ends it, before or while it
  // sleeps, and it fills nothing for itself.
  EXPECT_EQ(waiter.wait(ready, -1ms), 0u);
  waker.join();
  // A wake-up is used up by the wait it ended.
  EXPECT_EQ(waiter.wait(ready, 50ms), 0u);
}

// A socket closed without being forgotten leaves its number free, and the next socket opened gets
// it. Whoever watched the old socket may still forget it afterwards under its own key (an owner
// told of the close late); the new owner's watch of the same number must stay.
TEST(ReadinessWaiter, AWatchIsForgottenOnlyUnderItsOwnKey) {
  ReadinessWaiter waiter;
  ASSERT_TRUE(waiter.ok());
  auto old_socket = std::make_unique<SocketPair>();
  const int number = old_socket->ends[0];
  ASSERT_FALSE(waiter.watch(number, 1, true, false));
  old_socket.reset();
  SocketPair reused;
  // The lowest free number is the one just closed; dup2 makes sure of it all the same.
  if (reused.ends[0] != number) {
    ASSERT_EQ(::dup2(reused.ends[0], number), number);
    ::close(std::exchange(reused.ends[0], number));
  }
  ASSERT_FALSE(waiter.watch(number, 2, true, false));

  waiter.forget(number, 1);
  reused.send_byte();
  std::array<Readiness, 8> ready;
  ASSERT_EQ(waiter.wait(ready, 10s), 1u) << "the new socket's watch went with the old key";
  EXPECT_EQ(ready[0].key, 2u);

  // Its own key still ends it.
  waiter.forget(number, 2);
  EXPECT_EQ(waiter.wait(ready, 50ms), 0u);
}

}  // namespace
}  // namespace vyk::platform
