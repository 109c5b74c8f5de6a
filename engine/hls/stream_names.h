#pragma once
// The output name of a stream: its extension follows the container of the pieces, and a name
// taken from a playlist address (index.m3u8) becomes a video file name (video.ts).

#include <string>
#include <string_view>

#include "engine/hls/playlist.h"

namespace vyk {

// "mp4", "aac", "mp3" or "ts", without a dot.
std::string stream_extension(const MediaPlaylist& media);

// The output file name for a suggested name (usually the last part of the playlist address).
std::string stream_file_name(std::string_view suggested, std::string_view extension);

}  // namespace vyk
