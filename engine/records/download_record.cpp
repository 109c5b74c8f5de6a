#include "engine/records/download_record.h"

#include <array>
#include <cmath>
#include <limits>

namespace vyk {
namespace {

constexpr std::array<std::string_view, 7> kStatusNames = {
    "queued", "paused", "connecting", "downloading", "retrying", "completed", "failed",
};

}  // namespace

std::string_view to_string(DownloadStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

std::optional<std::size_t> download_status_index(std::string_view text) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == text) return i;
  }
  return std::nullopt;
}

std::optional<DownloadStatus> parse_download_status(std::string_view text) {
  if (auto i = download_status_index(text)) return static_cast<DownloadStatus>(*i);
  return std::nullopt;
}

bool is_active(DownloadStatus status) {
  return status == DownloadStatus::Connecting || status == DownloadStatus::Downloading ||
         status == DownloadStatus::Retrying;
}

DownloadSnapshot make_download_snapshot(DownloadRecord record, bool running, double speed,
                                        std::uint32_t connections) {
  DownloadSnapshot snap;
  snap.connections = connections;
  if (running) {
    snap.speed = speed;
    if (record.size && speed > 1.0) {
      const std::uint64_t missing =
          *record.size > record.downloaded ? *record.size - record.downloaded : 0;
      const double secs = std::ceil(static_cast<double>(missing) / speed);
      // 2^64 as a double; anything at or above it does not fit.
      constexpr double kLimit = 18446744073709551616.0;
      snap.eta = secs >= kLimit ? std::numeric_limits<std::uint64_t>::max()
                                : static_cast<std::uint64_t>(secs);
    }
  }
  snap.record = std::move(record);
  return snap;
}

}  // namespace vyk
