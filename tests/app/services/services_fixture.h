#pragma once
// A Manager whose downloads.json the test writes: finished, paused and failed downloads with
// files of the test's own in a temporary folder, without downloading anything.

#include <fmt/format.h>

#include "tests/engine/manager/manager_fixture.h"

namespace vyk::app {

struct StoredDownload {
  std::uint64_t id;
  std::string url;
  std::string file_name;
  std::string status;  // "completed", "paused", ...
};

class ServicesTest : public ManagerTest {
 protected:
  void start_with(const std::vector<StoredDownload>& downloads) {
    std::string items;
    std::uint64_t next = 0;
    for (const auto& d : downloads) {
      if (!items.empty()) items += ",";
      items += fmt::format(
          R"({{"id":{},"url":"{}","file_name":"{}","save_dir":"{}","category":"General",)"
          R"("status":"{}","downloaded":0,"resumable":false,"created_at":"2024-01-01T00:00:00Z"}})",
          d.id, d.url, d.file_name, downloads_dir().string(), d.status);
      next = std::max(next, d.id);
    }
    write_downloads(fmt::format(R"({{"next_id":{},"downloads":[{}],"queues":[]}})", next, items));
    ASSERT_TRUE(start());
  }
  std::filesystem::path downloads_dir() const { return downloads(); }
};

}  // namespace vyk::app
