#pragma once
// Every text of the stream downloads that a user or a log reader sees, in one place so tests
// compare them exactly. Log records go to the target vyk_engine::hls.

#include <string_view>

namespace vyk::hls_texts {

// Failures (the display text of `Other`).
inline constexpr std::string_view kNotHlsPlaylist = "not an HLS playlist";
inline constexpr std::string_view kNoQualities = "the playlist lists no qualities";
inline constexpr std::string_view kNestedMaster = "nested master playlists are not supported";
// The DRM label ("METHOD keyformat").
inline constexpr const char* kProtected = "this video is protected (DRM: {}) and cannot be saved";
inline constexpr std::string_view kLive =
    "this is a live broadcast; only finished videos can be downloaded";
inline constexpr std::string_view kEmpty = "the video playlist is empty";
// The most pieces a playlist may list.
inline constexpr const char* kTooManyPieces =
    "the video playlist lists more than {} pieces, more than a download takes";
// The key body's length.
inline constexpr const char* kKeyLength = "the video's key has {} bytes instead of 16";
// A piece of whole blocks whose decryption does not end in valid padding.
inline constexpr std::string_view kWrongKey =
    "the key does not decrypt the video (a wrong key, or a damaged piece)";
// A piece answered with a web page (a server's error page sent as 200), after "network: ".
inline constexpr std::string_view kWebPage =
    "the server answered a piece of the video with a web page";
// A ranged piece that the server compressed although asked not to: its bytes cannot be cut out.
inline constexpr std::string_view kCompressedPiece =
    "the server sends the video compressed although asked not to, so its pieces cannot be cut "
    "out of it";
// Byte ranges whose end lies past the largest 64-bit offset.
inline constexpr std::string_view kByteRangeTooLarge = "a byte range of the playlist is too large";
// A piece past the bound of a piece's size is refused rather than allowed to fill the disk. The
// bound in MiB.
inline constexpr const char* kPieceTooLarge = "a piece of the video is larger than {} MiB";
// A symbolic link where the pieces folder, a piece or the joined file should be; the path. The
// download fails rather than read or write through it.
inline constexpr const char* kLinkRefused = "{} is a symbolic link, which a download never follows";
// Something else where the pieces folder, or a piece file, should be; the path.
inline constexpr const char* kNotAFolder = "{} is not a folder";
inline constexpr const char* kNotARegularFile = "{} is not a regular file";

// Log records.
// The stored media playlist address, the error's text, the page address.
inline constexpr const char* kMediaUrlFailed = "video playlist {}: {}; reading {} again";
// The media playlist address.
inline constexpr const char* kSeparateAudio =
    "HLS quality {} keeps its sound in a separate playlist; the file has no sound";
// The old and the new piece count.
inline constexpr const char* kPlaylistChanged =
    "video playlist changed ({} \u2192 {} pieces); starting over";
// The piece index, the error's text, the retry number, the wait ("8s").
inline constexpr const char* kPieceRetry = "video piece {}: {}; retry {} in {}";

}  // namespace vyk::hls_texts
