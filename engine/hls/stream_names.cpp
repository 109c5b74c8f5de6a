#include "engine/hls/stream_names.h"

#include "engine/core/text.h"
#include "engine/hls/numbers.h"
#include "engine/hls/url.h"
#include "engine/transfer/file_names.h"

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
  const std::string video = "video." + std::string(extension);
  std::string_view stem = suggested;
  std::string out;
  if (ascii_iends_with(stem, ".m3u8")) {
    stem.remove_suffix(5);
  } else if (ascii_iends_with(stem, ".m3u")) {
    stem.remove_suffix(4);
  } else if (stem.find('.') != std::string_view::npos) {
    out = suggested;
  }
  if (out.empty()) {
    if (stem.empty() || ascii_iequals(stem, "index") || ascii_iequals(stem, "master") ||
        ascii_iequals(stem, "playlist"))
      return video;
    out = std::string(stem) + "." + std::string(extension);
  }
  // The extension can take a name past the limits of a file name: it is held to them (and to
  // every other rule of a name) like any name the program chooses.
  std::string name = sanitize_file_name(out);
  return name.empty() ? video : name;
}

}  // namespace vyk
