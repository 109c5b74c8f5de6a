#include "engine/hls/stream_names.h"

#include "engine/core/text.h"
#include "engine/hls/numbers.h"
#include "engine/hls/url.h"

namespace vyk {

std::string stream_extension(const MediaPlaylist& media) {
  if (media.init) return "mp4";
  if (media.segments.empty()) return "ts";
  const auto path = url_path(media.segments.front().uri);
  if (!path) return "ts";
  if (ascii_iends_with(*path, ".mp4") || ascii_iends_with(*path, ".m4s") ||
      ascii_iends_with(*path, ".m4v"))
    return "mp4";
  if (ascii_iends_with(*path, ".aac")) return "aac";
  if (ascii_iends_with(*path, ".mp3")) return "mp3";
  return "ts";
}

std::string stream_file_name(std::string_view suggested, std::string_view extension) {
  std::string_view stem = suggested;
  if (ascii_iends_with(stem, ".m3u8")) {
    stem.remove_suffix(5);
  } else if (ascii_iends_with(stem, ".m3u")) {
    stem.remove_suffix(4);
  } else if (stem.find('.') != std::string_view::npos) {
    return std::string(suggested);
  }
  if (stem.empty() || ascii_iequals(stem, "index") || ascii_iequals(stem, "master") ||
      ascii_iequals(stem, "playlist"))
    stem = "video";
  std::string out(stem);
  out += '.';
  out += extension;
  return out;
}

}  // namespace vyk
