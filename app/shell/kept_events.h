#pragma once
// The events a window keeps for its page while the page starts.
//
// A page hears only what comes once it listens; what the program sends a window while its page
// starts (a browser's batch handed over as the program starts, say) comes before that, and even
// before there is a page to run it. So from the moment a page starts loading until it says it drew,
// the window keeps the events of every name its page does not listen to yet, and hands them over,
// in order, once the page says it listens to that name (bridge.js does at its first listener of a
// name). What is still unheard when the page has drawn is of no use to it and goes.
//
// At most kMostUnheard events are kept, the oldest going first, and of progress events only the
// latest: each tells what runs now, so an earlier one is of no more use.
//
// Main thread only (the window's).

#include <cstddef>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vyk::app::shell {

class KeptEvents {
 public:
  static constexpr std::size_t kMostUnheard = 256;

  // A page starts: it listens to nothing yet.
  void start();
  // The page drew itself: nothing is kept from now on, and what was kept goes.
  void stop();
  // Keeps `event` with its payload (a JSON text) while the page starts and does not listen to it
  // yet; false when the page should hear it now.
  bool keep(const std::string& event, std::string payload_json);
  // The page listens to `event` from now on: the payloads kept of it, oldest first, which it is
  // to hear now.
  std::vector<std::string> listens(const std::string& event);

 private:
  bool keeping_ = false;
  std::set<std::string, std::less<>> heard_;
  std::deque<std::pair<std::string, std::string>> unheard_;  // name and payload, oldest first
};

}  // namespace vyk::app::shell
