// The readers of the state files: downloads.json (through its split and its whole parse), a
// download record (a journal line), a queue and settings.json. Whatever they accept is written out
// by the program's own writers; that text must read back, and a second round must change nothing,
// or a save would turn a readable state into another one (or into one the next start refuses).

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/json_write.h"
#include "engine/records/download_record.h"
#include "engine/records/persisted.h"
#include "engine/records/queue.h"
#include "engine/records/settings.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace vyk;

// read(text) is some record; it is written, read back, and written again: both readings agree and
// so do both texts.
template <class Read, class Write>
void check_round_trip(std::string_view text, Read read, Write write) {
  const auto first = read(text);
  if (!first.ok()) return;
  const std::string once = write(first.value());
  const auto second = read(once);
  FUZZ_CHECK(second.ok());
  const std::string twice = write(second.value());
  FUZZ_CHECK(twice == once);
  const auto third = read(twice);
  FUZZ_CHECK(third.ok() && third.value() == second.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_round_trip(text, read_persisted, serialize_persisted);
  check_round_trip(
      text, [](std::string_view t) { return read_download_record(t); },
      [](const DownloadRecord& r) { return json::to_json(r); });
  check_round_trip(
      text, [](std::string_view t) { return read_queue(t); }, serialize_queue);
  check_round_trip(text, read_settings,
                   [](const Settings& s) { return serialize_settings(s, true); });
  return 0;
}
