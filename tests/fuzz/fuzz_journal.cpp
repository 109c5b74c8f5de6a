// downloads.journal as the start reads it: the file's lines (records, removals, queues, settings)
// laid over the records of downloads.json. Whatever the file holds, the start ends with one record
// per id, the last line of an id being the one that counts, and every record it keeps saves and
// reads back.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "engine/core/json_write.h"
#include "engine/core/log.h"
#include "engine/records/download_record.h"
#include "engine/records/persisted.h"
#include "engine/records/state_journal.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace vyk;
namespace fs = std::filesystem;

fs::path journal_path;

void remove_folder() {
  std::error_code ec;
  fs::remove_all(journal_path.parent_path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::silence();
  std::string folder = (fs::temp_directory_path() / "vyk-fuzz-journal-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) std::abort();
  journal_path = fs::path(folder) / kJournalFileName;
  std::atexit(remove_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(journal_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  JournalRead read = read_journal(journal_path);
  FUZZ_CHECK(read.bytes == size);

  // How each download stands after the last line about it, in the journal's order: its record,
  // or nothing once a line removed it.
  std::map<std::uint64_t, std::optional<DownloadRecord>> last;
  for (const JournalLine& line : read.lines) {
    if (const auto* r = std::get_if<DownloadRecord>(&line.entry)) last.insert_or_assign(r->id, *r);
    if (const auto* gone = std::get_if<RemovedDownload>(&line.entry))
      last.insert_or_assign(gone->id, std::nullopt);
  }

  // Over an empty downloads.json, and over one that holds a record of one of those ids already.
  Persisted persisted;
  if (!last.empty()) {
    DownloadRecord older;
    older.id = last.begin()->first;
    older.url = "https://example.com/older";
    persisted.downloads.push_back(older);
  }
  Settings settings;
  apply_journal(persisted, settings, std::move(read));

  std::set<std::uint64_t> ids;
  for (const DownloadRecord& r : persisted.downloads) {
    FUZZ_CHECK(ids.insert(r.id).second);
    FUZZ_CHECK(last.at(r.id) == r);  // kept only as its last line left it
    // Saved as a journal line, the record reads back as it was written.
    const auto line = json::to_json(r);
    const auto again = read_download_record(line);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(json::to_json(again.value()) == line);
  }
  FUZZ_CHECK(ids.size() ==
             static_cast<std::size_t>(std::count_if(
                 last.begin(), last.end(), [](const auto& l) { return l.second.has_value(); })));
  return 0;
}
