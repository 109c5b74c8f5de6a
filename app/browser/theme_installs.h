#pragma once
// Theme files handed over through the socket are installed one at a time, on a thread of their
// own, while the request is answered at once. At most a few wait; a flood of requests cannot start
// a flood of installs that all decrypt and write at the same time.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vyk::app::browser {

class ThemeInstalls {
 public:
  // The install itself (installing, choosing the theme and telling the pages, on the calling
  // thread).
  using Install = std::function<void(std::string path)>;
  static constexpr std::size_t kMaxWaiting = 8;

  explicit ThemeInstalls(Install install);

  // Queues `path`; false when kMaxWaiting installs wait already.
  bool request(std::string path);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vyk::app::browser
