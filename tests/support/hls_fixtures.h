#pragma once
// Real HLS streams for tests and benchmarks, made by ffmpeg at run time: MPEG-TS pieces, fMP4
// pieces with an initialisation segment, one file addressed by byte ranges, and AES-128 streams.
// Each stream comes with the bytes a correct download must produce (the initialisation segment and
// the pieces, decrypted and joined in order), computed here independently of the engine.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vyk::test {

struct HlsStreamSpec {
  enum class Container { Ts, Fmp4, SingleFile };

  double seconds = 4;        // playing time
  double piece_seconds = 1;  // target length of a piece
  int width = 160;
  int height = 120;
  int fps = 10;
  std::optional<int> video_kbps;  // none: the encoder's own choice
  bool video = true;
  bool audio = true;
  Container container = Container::Ts;
  std::uint64_t start_number = 0;  // media sequence number of the first piece
  // AES-128 made by ffmpeg itself: the key's address as written in the playlist (a path relative
  // to the stream's folder, where the key file is put), its 16 bytes, and an explicit IV (ffmpeg
  // writes the IV attribute either way).
  struct Encryption {
    std::string key_uri;
    std::string key;     // 16 bytes
    std::string iv_hex;  // 32 hex digits
  };
  std::optional<Encryption> encryption;
};

struct HlsStream {
  std::filesystem::path dir;        // the stream's folder
  std::string playlist;             // file name of its media playlist inside `dir`
  std::vector<std::string> pieces;  // piece file names in playlist order (one for SingleFile)
  std::optional<std::string> init;  // initialisation segment file name (fMP4)
  std::string expected;             // init + decrypted pieces, joined
  double seconds = 0;               // the playing time asked for
};

// Makes a stream in `dir` (created) with file names starting with `name`.
HlsStream make_hls_stream(const std::filesystem::path& dir, const std::string& name,
                          const HlsStreamSpec& shape);

// make_hls_stream made once for all processes: the first call makes the stream in `dir` (under a
// file lock, so test processes running side by side wait for it) and runs `after_make` on it;
// every later call, in this process or another, loads what is there.
HlsStream shared_hls_stream(const std::filesystem::path& dir, const std::string& name,
                            const HlsStreamSpec& shape,
                            const std::function<void(HlsStream&)>& after_make = {});

// Re-encrypts the pieces of a clear MPEG-TS stream with AES-128-CBC and PKCS#7 padding, each
// piece with the IV derived from its media sequence number, and adds a key line without IV
// ("#EXT-X-KEY:METHOD=AES-128,URI=...") to its playlist. `expected` stays the clear bytes.
void encrypt_with_sequence_iv(HlsStream& stream, const std::string& key_uri,
                              const std::string& key);

// AES-128-CBC decryption with PKCS#7 padding (OpenSSL's own checks); throws on bad padding.
std::string aes128_cbc_decrypt(const std::string& data, const std::string& key,
                               const std::string& iv);

// Playing time of a media file as ffprobe reads it; none when ffprobe cannot read it.
std::optional<double> ffprobe_duration(const std::filesystem::path& file);

// Runs a program with arguments, waits, and returns its exit status (-1 when it could not run);
// its standard output is stored in `out` when given.
int run_program(const std::vector<std::string>& argv, std::string* out = nullptr);

}  // namespace vyk::test
