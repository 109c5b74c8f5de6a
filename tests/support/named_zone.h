#pragma once
// A time zone by its name ("Europe/London", "Asia/Tehran"), read from the system's zone files
// without touching TZ, so a test can hand the scheduler any zone while other threads read the
// system's. Also the instants of local times in it, for setting a test clock.

#include <chrono>
#include <memory>
#include <string>

#include "platform/local_time.h"

struct _GTimeZone;

namespace vyk::test {

class NamedZone final : public platform::TimeZone {
 public:
  // Fails the calling test (and gives UTC) when the zone is unknown.
  explicit NamedZone(const std::string& name);
  ~NamedZone() override;
  NamedZone(const NamedZone&) = delete;
  NamedZone& operator=(const NamedZone&) = delete;

  platform::LocalTime local(std::chrono::system_clock::time_point t) const override;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  ::_GTimeZone* zone_ = nullptr;
};

// A local time, seconds 0.
platform::LocalTime local_time(int year, unsigned month, unsigned day, unsigned hour,
                               unsigned minute);

}  // namespace vyk::test
