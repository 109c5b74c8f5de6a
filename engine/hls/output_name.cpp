#include "engine/hls/output_name.h"

#include <fmt/format.h>

#include "engine/transfer/file_names.h"

namespace vyk {

namespace fs = std::filesystem;

namespace {

// Adding the stream's extension can push a sanitised name past the sanitiser's limits; sanitised
// again, its stem gives way and the extension survives, by the one rule every file name follows.
std::string fit_name(const std::string& name) {
  std::string fitted = sanitize_file_name(name);
  return fitted.empty() ? std::string("video") : fitted;
}

// A name that cannot be looked at counts as free: the claim's mkdir then reports why, where
// counting it as taken would try the next number for good.
bool present(const fs::path& p) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(p, ec).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

}  // namespace

Result<std::string> claim_stream_name(const fs::path& dir, const std::string& wanted_name,
                                      const NameHeldElsewhere& held) {
  const std::string wanted = fit_name(wanted_name);
  for (std::uint64_t n = 1;; ++n) {
    if (n > kMaxNumberedName) {
      return EngineError::other(fmt::format(fmt::runtime(kNoFreeNameText), wanted, dir.string()));
    }
    const std::string name = numbered_file_name(wanted, n);
    const std::string parts = name + std::string(kPartsSuffix);
    if (present(dir / name) || present(dir / (name + std::string(kPartSuffix))) ||
        present(dir / parts)) {
      continue;
    }
    if (held && held(dir.string(), name)) continue;
    std::error_code ec;
    if (fs::create_directory(dir / parts, ec)) return name;
    // Someone created it between the test and here: try the next number.
    if (ec && ec != std::errc::file_exists) return EngineError::io(ec);
  }
}

Result<std::string> choose_stream_name(const fs::path& dir, const std::string& wanted_name,
                                       const NameHeldElsewhere& held) {
  const std::string wanted = fit_name(wanted_name);
  for (std::uint64_t n = 1; n <= kMaxNumberedName; ++n) {
    const std::string name = numbered_file_name(wanted, n);
    if (present(dir / name) || present(dir / (name + std::string(kPartSuffix))) ||
        present(dir / (name + std::string(kPartsSuffix)))) {
      continue;
    }
    if (held && held(dir.string(), name)) continue;
    return name;
  }
  return EngineError::other(fmt::format(fmt::runtime(kNoFreeNameText), wanted, dir.string()));
}

}  // namespace vyk
