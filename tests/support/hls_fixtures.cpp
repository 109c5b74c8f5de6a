/*
 * Has ffmpeg make a small HLS stream on disk, reads the playlist back to learn which files it
 * names, and joins their decrypted bytes into the result a download should give. The shared
 * variant puts a file lock and a marker file around this, so that processes reuse one stream. A
 * clear stream can afterwards be encrypted in place. Making a stream throws on failure, while
 * run_program reports through its return value and ffprobe_duration through an empty optional.
 */
#include "tests/support/hls_fixtures.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vyk::test {

namespace fs = std::filesystem;

namespace {

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // This also catches a failed open, since writing to a stream that never opened leaves it in a
  // failed state.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

// A child that cannot exec leaves with 127, as in a shell, so a missing program gives 127. A
// result of -1 means that the pipe, fork or wait failed, or that a signal ended the child. argv
// needs at least the program's name.
int run_program(const std::vector<std::string>& argv, std::string* out) {
  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC closes both pipe ends at exec; the copy that dup2 puts on standard output does not
  // carry the flag and stays open.
  if (out && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (out) ::dup2(pipe_fds[1], STDOUT_FILENO);
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // The parent's write end has to be closed, or read would never see the end of the output.
  // Reading comes before waitpid because a child that fills the pipe would otherwise block while
  // the parent waits for it.
  if (out) {
    ::close(pipe_fds[1]);
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n > 0) {
        out->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Serves both directions, as EVP_CipherInit_ex takes the flag as 1 or 0. Padding stays at
// OpenSSL's default, PKCS#7: encrypting adds 1 to 16 bytes, and the final step of decrypting fails
// when the padding is malformed.
std::string aes128_cbc(const std::string& data, const std::string& key, const std::string& iv,
                       bool encrypt) {
  if (key.size() != 16 || iv.size() != 16) throw std::runtime_error("AES-128 needs 16-byte keys");
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  // The spare 32 bytes leave room for the padding block: 32 bytes of input encrypt to 48, in a
  // buffer of 64.
  std::string out(data.size() + 32, '\0');
  int len = 0;
  int tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  const bool ok = EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypt) == 1 &&
                  EVP_CipherUpdate(ctx.get(), o, &len, in, static_cast<int>(data.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), o + len, &tail) == 1;
  if (!ok) throw std::runtime_error("AES-128-CBC failed (bad padding?)");
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

// Two digits make one byte, so "0aff" gives 0x0a and 0xff, and 32 digits give the 16 bytes
// aes128_cbc insists on. An odd last digit is ignored.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The sequence number as a 16-byte big-endian value, which is the IV HLS prescribes when the key
// line has none. For 258 the last two bytes are 01 02 and the rest are zero.
std::string sequence_iv(std::uint64_t sequence) {
  std::string iv(16, '\0');
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<char>((sequence >> (8 * i)) & 0xff);
  return iv;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string aes128_cbc_decrypt(const std::string& data, const std::string& key,
                               const std::string& iv) {
  return aes128_cbc(data, key, iv, false);
}

namespace {

// The pieces and the initialisation segment a playlist names, in order.
void list_files(HlsStream& stream) {
  // Reset first, so listing the same stream again does not pile up names.
  stream.pieces.clear();
  stream.init.reset();
  for (const auto& line : lines_of(read_bytes(stream.dir / stream.playlist))) {
    if (line.empty()) continue;
    if (line.starts_with("#EXT-X-MAP:URI=\"")) {
      const auto start = line.find('"') + 1;
      stream.init = line.substr(start, line.find('"', start) - start);
    } else if (line[0] != '#') {
      // A single-file stream repeats one file name for each byte range; folding adjacent repeats
      // leaves one entry, so the file is joined into the expected bytes once.
      if (stream.pieces.empty() || stream.pieces.back() != line) stream.pieces.push_back(line);
    }
  }
}

// Holds an exclusive flock for as long as it lives, and the constructor blocks until another
// holder lets go. Closing the descriptor releases the lock, and so does the end of the process, so
// a crashed test does not leave it held. The lock file itself stays on disk.
class FileLock {
 public:
  explicit FileLock(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0)
      throw std::runtime_error("cannot lock " + path.string());
  }
  ~FileLock() { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

// The arguments follow the order ffmpeg needs: inputs, then codec and HLS options, then the
// playlist as output. At least one of video and audio must be on, or there is no input.
HlsStream make_hls_stream(const fs::path& dir, const std::string& name, const HlsStreamSpec& shape) {
  using Container = HlsStreamSpec::Container;
  fs::create_directories(dir);
  HlsStream stream;
  stream.dir = dir;
  stream.playlist = name + ".m3u8";
  stream.seconds = shape.seconds;

  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  if (shape.video) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i",
                 fmt::format("testsrc=size={}x{}:rate={}", shape.width, shape.height, shape.fps)});
  }
  if (shape.audio) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"});
  }
  args.insert(args.end(), {"-t", fmt::format("{}", shape.seconds)});
  if (shape.video) {
    // A key frame at every piece boundary so pieces come out of equal length.
    const int gop = std::max(1, static_cast<int>(std::lround(shape.fps * shape.piece_seconds)));
    // At 10 frames a second and pieces of 1 s the group is 10 frames. The equal minimum and the
    // disabled scene-cut detection keep key frames from falling elsewhere.
    args.insert(args.end(),
                {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g",
                 std::to_string(gop), "-keyint_min", std::to_string(gop), "-sc_threshold", "0"});
    // Equal lower and upper limits with nal-hrd=cbr hold the rate constant, so the size of a piece
    // follows from its length: 800 kbps for 1 s is about 100 kB of video.
    if (shape.video_kbps) {
      const int k = *shape.video_kbps;
      args.insert(args.end(), {"-b:v", fmt::format("{}k", k), "-minrate", fmt::format("{}k", k),
                               "-maxrate", fmt::format("{}k", k), "-bufsize", fmt::format("{}k", k),
                               "-x264-params", "nal-hrd=cbr"});
    }
  }
  if (shape.audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "64k"});
  args.insert(args.end(), {"-f", "hls", "-hls_time", fmt::format("{}", shape.piece_seconds),
                           "-hls_list_size", "0", "-hls_playlist_type", "vod", "-start_number",
                           std::to_string(shape.start_number)});
  switch (shape.container) {
    case Container::Ts:
      args.insert(args.end(), {"-hls_segment_filename", (dir / (name + "_%05d.ts")).string()});
      break;
    case Container::Fmp4:
      args.insert(args.end(),
                  {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", name + "_init.mp4",
                   "-hls_segment_filename", (dir / (name + "_%05d.m4s")).string()});
      break;
    case Container::SingleFile:
      args.insert(args.end(), {"-hls_flags", "single_file"});
      break;
  }
  if (shape.encryption) {
    // The key is served beside the playlist under the address the playlist names.
    const fs::path key_file = dir / shape.encryption->key_uri;
    fs::create_directories(key_file.parent_path());
    write_bytes(key_file, shape.encryption->key);
    const fs::path info = dir / (name + ".keyinfo");
    // ffmpeg expects three lines here: the address to write in the playlist, the path to read the
    // key from, and the IV.
    write_bytes(info, shape.encryption->key_uri + "\n" + key_file.string() + "\n" +
                          shape.encryption->iv_hex + "\n");
    args.insert(args.end(), {"-hls_key_info_file", info.string()});
  }
  args.push_back((dir / stream.playlist).string());
  if (run_program(args) != 0) throw std::runtime_error("ffmpeg failed to make " + name);

  // The pieces and the initialisation segment as ffmpeg listed them.
  list_files(stream);
  if (stream.pieces.empty()) throw std::runtime_error("ffmpeg made no pieces for " + name);

  if (stream.init) stream.expected += read_bytes(dir / *stream.init);
  // Each piece is a separate CBC run with its own padding, so the pieces are decrypted one by one
  // and only then joined.
  for (const auto& piece : stream.pieces) {
    std::string bytes = read_bytes(dir / piece);
    if (shape.encryption) {
      bytes = aes128_cbc_decrypt(bytes, shape.encryption->key, unhex(shape.encryption->iv_hex));
    }
    stream.expected += bytes;
  }
  return stream;
}

HlsStream shared_hls_stream(const fs::path& dir, const std::string& name, const HlsStreamSpec& shape,
                            const std::function<void(HlsStream&)>& after_make) {
  fs::create_directories(dir.parent_path());
  // The lock lies beside the folder, not in it, because remove_all below would delete it while it
  // is held. It is kept until return, so checking, making and loading cannot overlap between
  // processes.
  FileLock lock(dir.parent_path() / (dir.filename().string() + ".lock"));
  // The marker holds the shape, so a changed shape makes the stream again.
  const std::string made_from =
      fmt::format("{} {} {}x{}@{} {} v{} a{} c{} s{} e{}\n", shape.seconds, shape.piece_seconds,
                  shape.width, shape.height, shape.fps, shape.video_kbps.value_or(0), shape.video,
                  shape.audio, static_cast<int>(shape.container), shape.start_number,
                  shape.encryption ? shape.encryption->key_uri + shape.encryption->iv_hex : "");
  const fs::path ready = dir / (name + ".ready");
  const fs::path expected = dir / (name + ".expected");
  if (fs::exists(ready) && read_bytes(ready) == made_from) {
    HlsStream stream;
    stream.dir = dir;
    stream.playlist = name + ".m3u8";
    stream.seconds = shape.seconds;
    list_files(stream);
    // Loaded, not computed from the pieces, because after_make may have encrypted them on disk.
    stream.expected = read_bytes(expected);
    return stream;
  }
  // The whole folder goes, including files left by an interrupted run, so a stream with another
  // name needs a folder of its own.
  fs::remove_all(dir);
  HlsStream stream = make_hls_stream(dir, name, shape);
  // Runs before the two writes below, so a change it makes to stream.expected is saved with the
  // stream.
  if (after_make) after_make(stream);
  write_bytes(expected, stream.expected);
  // The marker is written last: a run that dies earlier leaves none, and the next call starts
  // afresh.
  write_bytes(ready, made_from);
  return stream;
}

// Overwrites the pieces and then the playlist, so it must run once per stream; a second run would
// encrypt the encrypted bytes. With a media sequence of 5 the first piece gets an IV ending in 05
// and the next one 06.
void encrypt_with_sequence_iv(HlsStream& stream, const std::string& key_uri,
                              const std::string& key) {
  const fs::path playlist = stream.dir / stream.playlist;
  std::uint64_t sequence = 0;
  std::string out;
  bool key_written = false;
  for (const auto& line : lines_of(read_bytes(playlist))) {
    // 22 is the length of the tag with its colon. Without this tag the count starts at 0.
    if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) sequence = std::stoull(line.substr(22));
    // A key line applies to the pieces after it, so one line before the first piece covers them
    // all.
    if (line.starts_with("#EXTINF:") && !key_written) {
      out += "#EXT-X-KEY:METHOD=AES-128,URI=\"" + key_uri + "\"\n";
      key_written = true;
    }
    if (!line.empty() && line[0] != '#') {
      const fs::path piece = stream.dir / line;
      write_bytes(piece, aes128_cbc(read_bytes(piece), key, sequence_iv(sequence), true));
      ++sequence;
    }
    out += line + "\n";
  }
  write_bytes(playlist, out);
}

std::optional<double> ffprobe_duration(const fs::path& file) {
  std::string out;
  if (run_program({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                   "default=noprint_wrappers=1:nokey=1", file.string()},
                  &out) != 0) {
    return std::nullopt;
  }
  try {
    // The options above leave a bare number such as 4.000000. Output that is no number, such as
    // N/A, makes stod throw and gives no duration.
    return std::stod(out);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vyk::test
