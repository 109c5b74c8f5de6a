#pragma once
// nginx as a real peer for tests: started on a free loopback port with its own configuration in a
// temporary folder, stopped with the object.
//
//   auto nginx = vyk::test::NginxServer::start({.root = dir.path()});
//   if (!nginx) GTEST_SKIP() << "nginx is not installed";
//   std::string url = nginx->url("/file.bin");
//
// `locations` adds configuration inside the server block, for example a location with limit_rate:
//   .locations = "location /slow/ { alias " + root + "/; limit_rate 1m; }"

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace vyk::test {

// The nginx program, from PATH or the usual system folders.
std::optional<std::filesystem::path> find_nginx();

class NginxServer {
 public:
  struct Options {
    // Served at "/".
    std::filesystem::path root;
    // Extra directives inside the server block.
    std::string locations;
  };

  // None when nginx is not installed or does not come up within a few seconds.
  static std::unique_ptr<NginxServer> start(const Options& options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;
  // nginx's error log so far (for failure messages).
  std::string error_log() const;

 private:
  NginxServer() = default;
  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_loopback_port();

}  // namespace vyk::test
