#pragma once
// A private desktop for tests of opening and revealing files, without a display:
//
//   vyk::test::DesktopStandIn desktop;   // before anything in the process touches GIO
//   ... open a file through platform/opener.h ...
//   auto opened = desktop.wait_for_opened(1);            // the addresses the handler was given
//
// It points XDG_DATA_HOME and XDG_CONFIG_HOME at a temporary folder holding a desktop file for a
// stand-in program (a shell script that appends each argument to a log) and a mimeapps.list that
// makes it the default for text, folders and https addresses. XDG_DATA_DIRS keeps
// the system's type database but none of its programs, so nothing real is ever started.
//
// `FileManagerStandIn` owns org.freedesktop.FileManager1 on the session bus (run the test under
// dbus-run-session) and records every ShowItems call.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vyk::test {

class DesktopStandIn {
 public:
  DesktopStandIn();
  // Waits until the handler was started `count` times (or 10 s passed) and returns the
  // arguments it got (a local file as its path, an address as it is), in the order the starts
  // finished: wait for each start before the next to know the order.
  std::vector<std::string> wait_for_opened(std::size_t count) const;
  std::vector<std::string> opened() const;

 private:
  TempDir dir_;
  std::filesystem::path log_;
};

class FileManagerStandIn {
 public:
  FileManagerStandIn();
  ~FileManagerStandIn();
  FileManagerStandIn(const FileManagerStandIn&) = delete;
  FileManagerStandIn& operator=(const FileManagerStandIn&) = delete;

  // The URIs of each ShowItems call, waiting up to 10 s for `count` calls.
  std::vector<std::vector<std::string>> wait_for_calls(std::size_t count) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vyk::test
