// The Manager in this process while the process has no file descriptor left: what needs one
// waits for it rather than failing.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/manager/manager_texts.h"
#include "tests/engine/manager/manager_fixture.h"
#include "tests/support/log_capture.h"

namespace vyk {
namespace {

using namespace std::chrono_literals;

// Every descriptor of the process, taken under a lowered limit (so that taking them all is quick)
// and given back, with the limit, at the end.
class AllDescriptorsTaken {
 public:
  AllDescriptorsTaken() {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    rlimit low = before_;
    low.rlim_cur = std::min<rlim_t>(before_.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    ran_out_ = errno == EMFILE;
  }
  ~AllDescriptorsTaken() {
    give_back(taken_.size());
    ::setrlimit(RLIMIT_NOFILE, &before_);
  }
  bool ran_out() const { return ran_out_; }
  void give_back(std::size_t n) {
    for (; n > 0 && !taken_.empty(); --n) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }

 private:
  rlimit before_{};
  std::vector<int> taken_;
  bool ran_out_ = false;
};

// An add is answered once its download is on disk. Out of descriptors, neither the journal nor a
// new downloads.json can be opened: the add waits until one frees up (as a transfer does), is
// added, and is there after a restart, instead of being refused for a shortage of a moment.
TEST_F(ManagerTest, AnAddMadeWithoutADescriptorLeftWaitsForOneAndIsSaved) {
  ASSERT_TRUE(start());
  test::LogCapture logs;
  Result<DownloadSnapshot> added = EngineError::other("not yet");
  {
    AllDescriptorsTaken taken;
    ASSERT_TRUE(taken.ran_out());
    std::atomic<bool> answered{false};
    std::thread adding([&] {
      added = manager->add({.url = "http://127.0.0.1:9/file.bin", .start = false});
      answered = true;
    });
    // Given back once the save has found none, whenever that is (or once the add was answered:
    // a journal the Manager had open already needs no new descriptor).
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (!answered && std::chrono::steady_clock::now() < limit &&
           !logs.contains("vyk_engine::manager", manager_texts::kSaveWaitingForDescriptors)) {
      std::this_thread::sleep_for(10ms);
    }
    taken.give_back(16);
    adding.join();
  }
  ASSERT_TRUE(added.ok()) << added.error().to_string();
  restart();
  ASSERT_EQ(manager->list().size(), 1u);
  EXPECT_EQ(manager->list().front().record.url, "http://127.0.0.1:9/file.bin");
}

}  // namespace
}  // namespace vyk
