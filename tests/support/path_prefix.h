#pragma once
// Puts a folder first on PATH for the lifetime of the object, so that stub programs in it stand in
// for the real ones; the old PATH comes back however the test ends.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vyk::test {

class PathPrefix {
 public:
  explicit PathPrefix(const std::filesystem::path& dir)
      : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
  }
  ~PathPrefix() { ::setenv("PATH", old_.c_str(), 1); }
  PathPrefix(const PathPrefix&) = delete;
  PathPrefix& operator=(const PathPrefix&) = delete;

 private:
  std::string old_;
};

}  // namespace vyk::test
