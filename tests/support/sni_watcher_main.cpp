// vyk-sni-watcher: a stand-in panel watcher for tests of the whole application under a private
// session bus. Prints "ready" once it owns org.kde.StatusNotifierWatcher, then one line per item
// it takes ("registered <bus name><object path>") or forgets ("unregistered ..."), and runs until
// SIGTERM or SIGINT. With --no-host it reports no host until it gets SIGUSR1.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "tests/support/status_notifier_watcher.h"

int main(int argc, char** argv) {
  bool host = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-host") == 0) {
      host = false;
    } else {
      std::fprintf(stderr, "usage: %s [--no-host]\n", argv[0]);
      return 2;
    }
  }

  // Blocked before any thread starts, so every thread inherits the mask and sigwait gets them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::mutex out_mutex;
  auto print = [&](const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };
  auto watcher = vyk::test::StatusNotifierWatcher::start(
      {.host = host, .on_change = [&](bool registered, const auto& item) {
         print((registered ? "registered " : "unregistered ") + item.bus_name + item.object_path);
       }});
  if (!watcher.ok()) {
    std::fprintf(stderr, "vyk-sni-watcher: %s\n", watcher.error().c_str());
    return 1;
  }
  print("ready");
  for (;;) {
    int signal = 0;
    sigwait(&signals, &signal);
    if (signal != SIGUSR1) break;
    watcher.value()->register_host();
    print("host");
  }
  return 0;
}
