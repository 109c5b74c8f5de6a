#pragma once
// When the page processes are asked to give memory back after windows closed (or the main window
// went out of sight): a moment after the last such change, so that several windows closing at once
// ask once and a closing window has gone by then; but windows closing one after another without a
// pause (a burst of "download here" folders, each Add dialog closed as the next opens) put it off
// only so long, since what each left behind adds up for as long as the burst lasts: 1,000 such
// dialogs took the page process from 150 MB to 900 MB before the first release.
//
// Times are in microseconds of one monotonic clock. Main thread only.

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vyk::app::shell {

class ReleaseSchedule {
 public:
  // After the last change.
  static constexpr std::int64_t kQuietUs = 2'000'000;
  // At most after the first change that no release has answered yet.
  static constexpr std::int64_t kLatestUs = 15'000'000;

  // A change at `now`: when the release is due from now on.
  std::int64_t changed(std::int64_t now) {
    if (!first_) first_ = now;
    return std::min(now + kQuietUs, *first_ + kLatestUs);
  }
  // The release was made: the next change starts anew.
  void released() { first_.reset(); }

 private:
  std::optional<std::int64_t> first_;  // the first change not answered yet
};

}  // namespace vyk::app::shell
