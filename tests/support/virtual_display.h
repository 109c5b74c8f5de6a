#pragma once
// An X server of a test's own for programs with windows that C++ tests start: Xvfb picks a free
// display number itself (-displayfd), so parallel tests never share one. Ends with the object.
//
//   test::VirtualDisplay display;
//   ASSERT_FALSE(display.name().empty());   // ":12"

#include <sys/types.h>

#include <string>

namespace vyk::test {

class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // The DISPLAY value; empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace vyk::test
