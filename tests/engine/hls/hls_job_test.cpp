// Whole stream downloads: real streams made by ffmpeg, served from the loopback server, downloaded
// by the job, and compared byte for byte with the decrypted, joined pieces and read by ffprobe.

#include "engine/hls/hls_job.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <thread>

#include "engine/hls/decrypt.h"
#include "engine/hls/piece_files.h"
#include "engine/hls/piece_worker.h"
#include "engine/transfer/transfer_texts.h"
#include "tests/engine/hls/hls_test_rig.h"
#include "tests/support/content_coding.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_tmpfs.h"

namespace vyk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HlsStream;
using test::HlsStreamSpec;
using test::Reply;
using test::Request;
using test::serve_tree;
using test::TestHttpServer;

constexpr const char* kHls = "vyk_engine::hls";
const std::string kKey = "0123456789abcdef";

// The master playlists over the qualities below (served from "/q" and "/sa").
const std::string kQualities =
    "#EXTM3U\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120\nlow/low.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=320x240\nhigh/high.m3u8\n";
const std::string kSeparateAudio =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",URI=\"audio/audio.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=500000,AUDIO=\"aud\"\nvideo/video.m3u8\n";

// Every stream the tests download. ffmpeg makes them once into the build folder; every test
// process (CTest runs each case in one of its own) then loads them from there.
struct Streams {
  fs::path root;
  HlsStream plain;       // MPEG-TS, sound and picture
  HlsStream aes_iv;      // AES-128 by ffmpeg, IV attribute given
  HlsStream aes_seq;     // AES-128 without IV attribute: the IV is the sequence number
  HlsStream fmp4;        // fMP4 pieces with an initialisation segment
  HlsStream single;      // one file, pieces addressed by byte ranges
  HlsStream low, high;   // two qualities of a master playlist
  HlsStream video_only;  // a quality whose sound is in a separate playlist
  HlsStream audio;

  Streams()
      : root(fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "hls-fixtures") {
    plain = test::shared_hls_stream(root / "plain", "plain", {});
    HlsStreamSpec enc;
    enc.encryption = HlsStreamSpec::Encryption{"key.bin", kKey, "00112233445566778899aabbccddeeff"};
    aes_iv = test::shared_hls_stream(root / "aes_iv", "aes_iv", enc);
    HlsStreamSpec seq;
    seq.start_number = 258;
    aes_seq = test::shared_hls_stream(root / "aes_seq", "aes_seq", seq, [](HlsStream& made) {
      test::encrypt_with_sequence_iv(made, "keys/k.bin", kKey);
      fs::create_directories(made.dir / "keys");
      test::write_file(made.dir / "keys" / "k.bin", kKey);
    });
    HlsStreamSpec fm;
    fm.container = HlsStreamSpec::Container::Fmp4;
    fmp4 = test::shared_hls_stream(root / "fmp4", "fmp4", fm);
    HlsStreamSpec sf;
    sf.container = HlsStreamSpec::Container::SingleFile;
    single = test::shared_hls_stream(root / "single", "single", sf);
    HlsStreamSpec lo;
    lo.seconds = 3;
    low = test::shared_hls_stream(root / "q" / "low", "low", lo);
    HlsStreamSpec hi = lo;
    hi.width = 320;
    hi.height = 240;
    high = test::shared_hls_stream(root / "q" / "high", "high", hi);
    HlsStreamSpec v = lo;
    v.audio = false;
    video_only = test::shared_hls_stream(root / "sa" / "video", "video", v);
    HlsStreamSpec a = lo;
    a.video = false;
    audio = test::shared_hls_stream(root / "sa" / "audio", "audio", a);
  }
};

const Streams& streams() {
  static const Streams s;
  return s;
}

std::string url_of(const TestHttpServer& server, const HlsStream& s, const std::string& prefix) {
  return server.url(prefix + "/" + s.playlist);
}

// A name usable in an address path.
std::string test_slug(std::string name) {
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  return name;
}

class HlsJob : public ::testing::Test {
 protected:
  void SetUp() override { (void)streams(); }
  fs::path save_dir(const std::string& name) const { return dir_.path() / name; }

  TestHttpServer server_;
  test::TempDir dir_;
};

TEST_F(HlsJob, RealStreamsComeOutAsTheJoinedPieces) {
  const Streams& s = streams();
  serve_tree(server_, s.plain.dir, "/plain");
  serve_tree(server_, s.aes_iv.dir, "/aes_iv");
  serve_tree(server_, s.aes_seq.dir, "/aes_seq");
  serve_tree(server_, s.fmp4.dir, "/fmp4");
  serve_tree(server_, s.single.dir, "/single");
  serve_tree(server_, s.single.dir, "/single-norange", {.content = nullptr, .ranges = false});
  serve_tree(server_, s.root / "q", "/q");
  test::serve_text(server_, "/q/master.m3u8", kQualities);

  struct Case {
    const char* name;
    std::string url;
    const HlsStream* stream;
    const char* output_name;
    const char* key_path;  // fetched exactly once
    std::optional<std::uint64_t> bandwidth;
  } cases[] = {
      {"MPEG-TS", url_of(server_, s.plain, "/plain"), &s.plain, "video.ts", nullptr, {}},
      {"AES-128 with IV",
       url_of(server_, s.aes_iv, "/aes_iv"),
       &s.aes_iv,
       "video.ts",
       "/aes_iv/key.bin",
       {}},
      {"AES-128 with sequence IV",
       url_of(server_, s.aes_seq, "/aes_seq"),
       &s.aes_seq,
       "video.ts",
       "/aes_seq/keys/k.bin",
       {}},
      {"fMP4", url_of(server_, s.fmp4, "/fmp4"), &s.fmp4, "video.mp4", nullptr, {}},
      {"byte ranges", url_of(server_, s.single, "/single"), &s.single, "video.ts", nullptr, {}},
      {"byte ranges ignored by the server",
       url_of(server_, s.single, "/single-norange"),
       &s.single,
       "video.ts",
       nullptr,
       {}},
      {"master playlist", server_.url("/q/master.m3u8"), &s.high, "video.ts", nullptr, 900000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::JobRig rig(c.url, save_dir(c.name));
    auto result = run_hls_job(rig.context);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result.value(), JobOutcome::Done);

    const DownloadRecord r = rig.record();
    EXPECT_EQ(r.file_name, c.output_name);
    EXPECT_EQ(r.status, DownloadStatus::Completed);
    const auto bytes = test::read_file(rig.output());
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(*bytes == c.stream->expected)
        << bytes->size() << " vs " << c.stream->expected.size();
    EXPECT_EQ(r.size, c.stream->expected.size());
    EXPECT_EQ(r.downloaded, c.stream->expected.size());
    EXPECT_TRUE(r.resumable);
    ASSERT_TRUE(r.stream);
    EXPECT_EQ(r.stream->segments, c.stream->pieces.size() == 1 ? 4u : c.stream->pieces.size());
    EXPECT_EQ(r.stream->done, r.stream->segments);
    EXPECT_NEAR(r.stream->duration, c.stream->seconds, 0.01);
    EXPECT_EQ(r.stream->bandwidth, c.bandwidth);
    EXPECT_EQ(r.final_url, r.stream->media_url);
    const auto duration = test::ffprobe_duration(rig.output());
    ASSERT_TRUE(duration);
    EXPECT_NEAR(*duration, c.stream->seconds, 0.3);
    // Only the finished file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(save_dir(c.name)), fs::directory_iterator()), 1);
    if (c.key_path) {
      EXPECT_EQ(server_.requests_for(c.key_path).size(), 1u);
    }
    EXPECT_GT(rig.saves->load(), 0);
    EXPECT_EQ(rig.context.transfer.stats->active.load(), 0u);
    EXPECT_EQ(
        rig.context.transfer.stats->downloaded.load(),
        r.size.value_or(0) - (c.stream->init ? fs::file_size(c.stream->dir / *c.stream->init) : 0));
  }
  // The ranged stream asked for ranges of its one file.
  for (const auto& req : server_.requests_for("/single/single.ts")) {
    EXPECT_TRUE(req.header("Range").has_value());
  }
}

TEST_F(HlsJob, PlaylistsBehindARedirectTakeTheirAddressesFromWhereTheyWereServed) {
  // Short links and CDNs answer a playlist's address with a redirect; the pieces, keys and
  // qualities it names relative to itself live beside the address it was served from.
  const Streams& s = streams();
  serve_tree(server_, s.aes_seq.dir, "/cdn/aes_seq");
  serve_tree(server_, s.root / "q", "/cdn/q");
  test::serve_text(server_, "/cdn/q/master.m3u8", kQualities);
  server_.route("/short/media", [&](const Request&) {
    return Reply::redirect(url_of(server_, s.aes_seq, "/cdn/aes_seq"));
  });
  server_.route("/short/master",
                [&](const Request&) { return Reply::redirect(server_.url("/cdn/q/master.m3u8")); });
  server_.route("/cdn/q/hop/high.m3u8", [&](const Request&) {
    return Reply::redirect(server_.url("/cdn/q/high/high.m3u8"));
  });
  test::serve_text(server_, "/cdn/q/hop/master.m3u8",
                   "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=900000\nhigh.m3u8\n");

  struct Case {
    const char* name;
    std::string url;
    const HlsStream* stream;
    std::string media_url;  // as asked: the address given, or the quality's in the master
    std::string final_url;  // where the media playlist was served from
  } cases[] = {
      {"media playlist", server_.url("/short/media"), &s.aes_seq, server_.url("/short/media"),
       url_of(server_, s.aes_seq, "/cdn/aes_seq")},
      {"master playlist", server_.url("/short/master"), &s.high,
       server_.url("/cdn/q/high/high.m3u8"), server_.url("/cdn/q/high/high.m3u8")},
      {"quality behind a redirect", server_.url("/cdn/q/hop/master.m3u8"), &s.high,
       server_.url("/cdn/q/hop/high.m3u8"), server_.url("/cdn/q/high/high.m3u8")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::JobRig rig(c.url, save_dir(c.name));
    auto result = run_hls_job(rig.context);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    const DownloadRecord r = rig.record();
    const auto bytes = test::read_file(rig.output());
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(*bytes == c.stream->expected);
    ASSERT_TRUE(r.stream);
    EXPECT_EQ(r.stream->media_url, c.media_url);
    EXPECT_EQ(r.final_url, c.final_url);
    // Only the finished file is left: no pieces folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(save_dir(c.name)), fs::directory_iterator()), 1);
  }
}

TEST_F(HlsJob, RefusedStreams) {
  const std::string pieces = "#EXTINF:4,\na.ts\n";
  struct Case {
    const char* name;
    std::string playlist;
    std::string error;
  } cases[] = {
      {"live", "#EXTM3U\n" + pieces,
       "this is a live broadcast; only finished videos can be downloaded"},
      {"sample-aes",
       "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n" + pieces + "#EXT-X-ENDLIST\n",
       "this video is protected (DRM: SAMPLE-AES identity) and cannot be saved"},
      {"live and protected", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n" + pieces,
       "this video is protected (DRM: SAMPLE-AES identity) and cannot be saved"},
      {"empty", "#EXTM3U\n#EXT-X-ENDLIST\n", "the video playlist is empty"},
      {"piece on the local disk", "#EXTM3U\n#EXTINF:4,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n",
       "invalid URL: unsupported scheme file"},
      {"no playlist", "<html></html>", "not an HLS playlist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = fmt::format("/refused/{}/index.m3u8", test_slug(c.name));
    test::serve_text(server_, path, c.playlist);
    test::JobRig rig(server_.url(path), save_dir(c.name));
    auto result = run_hls_job(rig.context);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), c.error);
    EXPECT_EQ(rig.record().file_name, "index.m3u8");  // nothing derived, nothing on disk
    EXPECT_TRUE(fs::is_empty(save_dir(c.name)));
  }
}

TEST_F(HlsJob, KeyOfTheWrongLengthEndsTheDownload) {
  const Streams& s = streams();
  serve_tree(server_, s.plain.dir, "/p");
  server_.route("/p/short.key", test::serve_file({.content = test::make_content(15)}));
  std::string playlist = *test::read_file(s.plain.dir / s.plain.playlist);
  playlist.insert(playlist.find("#EXTINF"), "#EXT-X-KEY:METHOD=AES-128,URI=\"short.key\"\n");
  test::serve_text(server_, "/p/index.m3u8", playlist);

  test::JobRig rig(server_.url("/p/index.m3u8"), save_dir("short-key"));
  auto result = run_hls_job(rig.context);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "the video's key has 15 bytes instead of 16");
  EXPECT_EQ(server_.requests_for("/p/short.key").size(), 1u);
  EXPECT_EQ(rig.record().status, DownloadStatus::Paused);  // the task writes the failure
}

// Servers that send other bytes than the stream's: compressed although identity was asked
// (decoded), a key that is not the stream's (refused by the padding), an error page sent with 200
// for a piece (retried, then the download fails), and pieces merely labelled as web pages (kept).
// The finished file is the stream's, byte for byte, or there is no file and a text says why.
TEST_F(HlsJob, ServersThatSendOtherBytes) {
  const Streams& s = streams();
  const std::string page = "<!DOCTYPE html>\n<html><body>Access denied</body></html>\n";
  // How a case answers a file of the stream: its name in the stream's folder and its bytes.
  using Answer = std::function<Reply(const std::string& name, const std::string& bytes)>;
  auto as_is = [](const std::string&, const std::string& bytes) {
    Reply r;
    r.content = std::make_shared<const std::string>(bytes);
    return r;
  };
  auto gzipped = [](const std::string&, const std::string& bytes) {
    Reply r;
    r.content = std::make_shared<const std::string>(test::encode_content(bytes, "gzip"));
    r.set_header("Content-Encoding", "gzip");
    return r;
  };
  struct Case {
    const char* name;
    const HlsStream* stream;
    Answer answer;
    std::optional<std::string> error;  // none: the stream comes out whole
  } cases[] = {
      {"pieces and playlist compressed", &s.plain, gzipped, std::nullopt},
      {"encrypted pieces and key compressed", &s.aes_iv, gzipped, std::nullopt},
      {"a key that is not the stream's", &s.aes_iv,
       [&](const std::string& name, const std::string& bytes) {
         return as_is(name, name == "key.bin" ? std::string("fedcba9876543210") : bytes);
       },
       std::string("the key does not decrypt the video (a wrong key, or a damaged piece)")},
      {"an error page for a piece", &s.plain,
       [&](const std::string& name, const std::string& bytes) {
         if (name != s.plain.pieces.at(1)) return as_is(name, bytes);
         Reply r = as_is(name, page);
         r.set_header("Content-Type", "text/html; charset=utf-8");
         return r;
       },
       std::string("network: the server answered a piece of the video with a web page")},
      {"pieces labelled as web pages", &s.aes_iv,
       [&](const std::string& name, const std::string& bytes) {
         Reply r = as_is(name, bytes);
         if (name.ends_with(".ts")) r.set_header("Content-Type", "text/html");
         return r;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = "/other/" + test_slug(c.name);
    for (const auto& entry : fs::directory_iterator(c.stream->dir)) {
      const std::string name = entry.path().filename().string();
      const std::string bytes = *test::read_file(entry.path());
      server_.route(prefix + "/" + name, [answer = c.answer, name, bytes](const Request&) {
        return answer(name, bytes);
      });
    }
    test::JobRig rig(url_of(server_, *c.stream, prefix), save_dir(test_slug(c.name)));
    rig.context.transfer.max_retries = 1;
    auto result = run_hls_job(rig.context);
    if (!c.error) {
      ASSERT_TRUE(result.ok()) << result.error().to_string();
      EXPECT_EQ(result.value(), JobOutcome::Done);
      const auto bytes = test::read_file(rig.output());
      ASSERT_TRUE(bytes);
      EXPECT_TRUE(*bytes == c.stream->expected);
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().to_string(), *c.error);
    EXPECT_NE(rig.record().status, DownloadStatus::Completed);
    EXPECT_FALSE(fs::exists(rig.output()));
    EXPECT_FALSE(fs::exists(rig.output().string() + ".vykpart"));
  }
  // The error page was asked for again once before the download gave up.
  EXPECT_EQ(server_.requests_for("/other/an-error-page-for-a-piece/" + s.plain.pieces.at(1)).size(),
            2u);
}

// Pieces addressed by byte ranges of one file, answered with other bytes than the range asked:
// one range in several parts (whose framing was saved as video), or a range from another offset
// than the one asked (whose bytes were saved in the piece's place). A piece is the range asked or
// it fails: retried, and then the download fails with a text that says what the server sent.
TEST_F(HlsJob, ByteRangePiecesAreTheRangesAsked) {
  const Streams& s = streams();
  const std::string media = s.single.pieces.at(0);
  const auto file = std::make_shared<const std::string>(*test::read_file(s.single.dir / media));
  // How a case turns the honest answer to a range of the media file.
  using Fault = std::function<Reply(Reply)>;
  struct Case {
    const char* name;
    Fault fault;
    std::string error;
  } cases[] = {
      {"several parts",
       [file](Reply honest) {
         const std::string part = file->substr(honest.offset, *honest.length);
         const std::string body =
             fmt::format(
                 "--B\r\nContent-Type: video/mp2t\r\nContent-Range: bytes {}-{}/{}\r\n"
                 "\r\n",
                 honest.offset, honest.offset + part.size() - 1, file->size()) +
             part + "\r\n--B--\r\n";
         Reply r;
         r.status = 206;
         r.content = std::make_shared<const std::string>(body);
         r.set_header("Content-Type", "multipart/byteranges; boundary=B");
         return r;
       },
       std::string(transfer_texts::kSeveralParts)},
      {"a range 1000 bytes later than asked",
       [file](Reply honest) {
         honest.offset += 1000;
         honest.length = std::min<std::uint64_t>(*honest.length, file->size() - honest.offset);
         honest.set_header("Content-Range",
                           fmt::format("bytes {}-{}/{}", honest.offset,
                                       honest.offset + *honest.length - 1, file->size()));
         return honest;
       },
       "server returned a different byte range than requested"},
  };
  const auto honest = test::serve_file({.content = file});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = "/ranges/" + test_slug(c.name);
    serve_tree(server_, s.single.dir, prefix);
    // The server outlives this test's locals and may still answer a piece the failed job let go:
    // the route holds copies.
    server_.route(prefix + "/" + media, [honest, fault = c.fault](const Request& request) {
      Reply reply = honest(request);
      return reply.status == 206 ? fault(std::move(reply)) : reply;
    });
    test::JobRig rig(url_of(server_, s.single, prefix), save_dir(test_slug(c.name)));
    rig.context.transfer.max_retries = 1;
    auto result = run_hls_job(rig.context);
    ASSERT_FALSE(result.ok()) << "completed with " << fs::file_size(rig.output()) << " bytes";
    EXPECT_EQ(result.error().to_string(), c.error);
    EXPECT_NE(rig.record().status, DownloadStatus::Completed);
    EXPECT_FALSE(fs::exists(rig.output()));
  }
}

TEST_F(HlsJob, FirstWorkerErrorStopsTheOthers) {
  const Streams& s = streams();
  serve_tree(server_, s.plain.dir, "/p", {.content = nullptr, .pace = 100000});
  server_.route("/p/" + s.plain.pieces.at(0),
                [](const Request&) { return Reply::status_only(404); });
  test::JobRig rig(url_of(server_, s.plain, "/p"), save_dir("first-error"));
  rig.context.transfer.stats->connection_limit = 2;
  auto result = run_hls_job(rig.context);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "server returned HTTP 404 Not Found");
  // The other worker stopped early and what it wrote stays for the next run.
  std::size_t requested = 0;
  for (const auto& piece : s.plain.pieces) requested += server_.requests_for("/p/" + piece).size();
  EXPECT_LT(requested, s.plain.pieces.size());
  EXPECT_TRUE(fs::is_directory(save_dir("first-error") / "video.ts.vykparts"));
  EXPECT_FALSE(fs::exists(save_dir("first-error") / "video.ts.vykpart"));
  EXPECT_EQ(rig.context.transfer.stats->active.load(), 0u);
}

TEST_F(HlsJob, PausedWhileReadingThePlaylist) {
  server_.route("/slow/index.m3u8", [](const Request&) {
    Reply r = Reply::text(200, "#EXTM3U\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n");
    r.stall_after = 3;
    return r;
  });
  test::JobRig rig(server_.url("/slow/index.m3u8"), save_dir("slow"));
  rig.context.transfer.read_timeout =
      5s;  // the pause must end the read well before the stall limit
  std::thread pauser([&] {
    server_.wait_for_requests(1, 10s);
    rig.context.transfer.cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = run_hls_job(rig.context);
  pauser.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), EngineError::Kind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, rig.context.transfer.read_timeout);
  EXPECT_EQ(rig.record().file_name, "index.m3u8");
}

TEST_F(HlsJob, PieceFailingOnceIsRetried) {
  const Streams& s = streams();
  serve_tree(server_, s.plain.dir, "/p");
  const std::string flaky = "/p/" + s.plain.pieces.at(2);
  auto file = test::serve_file({.content = std::make_shared<const std::string>(
                                    *test::read_file(s.plain.dir / s.plain.pieces.at(2)))});
  auto failed = std::make_shared<std::atomic<bool>>(false);
  server_.route(flaky, [file, failed](const Request& req) {
    if (!failed->exchange(true)) return Reply::status_only(503);
    return file(req);
  });
  test::LogCapture logs;
  test::JobRig rig(url_of(server_, s.plain, "/p"), save_dir("flaky"));
  auto result = run_hls_job(rig.context);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(*test::read_file(rig.output()), s.plain.expected);
  EXPECT_EQ(server_.requests_for(flaky).size(), 2u);
  EXPECT_EQ(logs.messages(kHls),
            (std::vector<std::string>{"video piece 2: server returned HTTP 503 Service "
                                      "Unavailable; retry 1 in 1s"}));
  EXPECT_EQ(rig.context.transfer.stats->retrying.load(), 0u);
  EXPECT_EQ(rig.record().stream->done, s.plain.pieces.size());
}

TEST_F(HlsJob, SoundInASeparatePlaylistIsLeftOut) {
  const Streams& s = streams();
  serve_tree(server_, s.root / "sa", "/sa");
  test::serve_text(server_, "/sa/master.m3u8", kSeparateAudio);
  test::LogCapture logs;
  test::JobRig rig(server_.url("/sa/master.m3u8"), save_dir("sa"));
  auto result = run_hls_job(rig.context);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(*test::read_file(rig.output()), s.video_only.expected);
  EXPECT_EQ(logs.messages(kHls),
            (std::vector<std::string>{fmt::format(
                "HLS quality {} keeps its sound in a separate playlist; the file has no sound",
                server_.url("/sa/video/video.m3u8"))}));
  EXPECT_TRUE(server_.requests_for("/sa/audio/audio.m3u8").empty());
}

TEST_F(HlsJob, StoredQualityThatFailsFallsBackToThePage) {
  const Streams& s = streams();
  serve_tree(server_, s.root / "q", "/q");
  test::serve_text(server_, "/q/master.m3u8", kQualities);
  test::LogCapture logs;
  test::JobRig rig(server_.url("/q/master.m3u8"), save_dir("fallback"));
  const std::string gone = server_.url("/q/gone.m3u8");
  rig.edit([&](DownloadRecord& r) {
    r.stream->media_url = gone;
    r.stream->bandwidth = 300000;
  });
  auto result = run_hls_job(rig.context);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // The remembered bandwidth picks the low quality once the stored address failed.
  EXPECT_EQ(*test::read_file(rig.output()), s.low.expected);
  EXPECT_EQ(logs.messages(kHls),
            (std::vector<std::string>{fmt::format(
                "video playlist {}: server returned HTTP 404 Not Found; reading {} again", gone,
                server_.url("/q/master.m3u8"))}));
  EXPECT_EQ(server_.requests_for("/q/gone.m3u8").size(), 1u);
  EXPECT_EQ(rig.record().stream->media_url, server_.url("/q/low/low.m3u8"));
}

TEST_F(HlsJob, ChangedPieceCountStartsOver) {
  const Streams& s = streams();
  serve_tree(server_, s.plain.dir, "/p");
  test::LogCapture logs;
  test::JobRig rig(url_of(server_, s.plain, "/p"), save_dir("changed"), "video.ts");
  // A folder left by an earlier run of a 3-piece playlist, with a piece that must not be used.
  const fs::path parts = save_dir("changed") / "video.ts.vykparts";
  fs::create_directories(parts);
  test::write_file(parts / "000000.seg", "stale");
  rig.edit([](DownloadRecord& r) { r.stream->segments = 3; });

  auto result = run_hls_job(rig.context);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(*test::read_file(rig.output()), s.plain.expected);
  EXPECT_EQ(
      logs.messages(kHls),
      (std::vector<std::string>{fmt::format(
          "video playlist changed (3 \u2192 {} pieces); starting over", s.plain.pieces.size())}));
}

TEST_F(HlsJob, ConnectionLimitBoundsTheWorkers) {
  const Streams& s = streams();
  // Paced pieces overlap, so a worker count above the limit would show.
  for (std::uint32_t limit : {0u, 2u}) {
    SCOPED_TRACE(limit);
    TestHttpServer server;
    serve_tree(server, s.plain.dir, "/p", {.content = nullptr, .pace = 100000});
    test::JobRig rig(url_of(server, s.plain, "/p"), save_dir(fmt::format("limit{}", limit)));
    rig.context.transfer.stats->connection_limit = limit;
    auto result = run_hls_job(rig.context);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(server.max_in_flight(), std::max(limit, 1u));
  }
}

TEST_F(HlsJob, DownloadsInOneFolderGetTheirOwnNames) {
  const Streams& s = streams();
  serve_tree(server_, s.plain.dir, "/a");
  serve_tree(server_, s.aes_seq.dir, "/b");
  const fs::path shared = save_dir("shared");
  test::JobRig a(url_of(server_, s.plain, "/a"), shared);
  test::JobRig b(url_of(server_, s.aes_seq, "/b"), shared);
  Result<JobOutcome> ra = EngineError::cancelled();
  Result<JobOutcome> rb = EngineError::cancelled();
  std::thread ta([&] { ra = run_hls_job(a.context); });
  std::thread tb([&] { rb = run_hls_job(b.context); });
  ta.join();
  tb.join();
  ASSERT_TRUE(ra.ok()) << ra.error().to_string();
  ASSERT_TRUE(rb.ok()) << rb.error().to_string();
  const std::set<std::string> names = {a.record().file_name, b.record().file_name};
  EXPECT_EQ(names, (std::set<std::string>{"video.ts", "video (2).ts"}));
  EXPECT_EQ(*test::read_file(a.output()), s.plain.expected);
  EXPECT_EQ(*test::read_file(b.output()), s.aes_seq.expected);

  // A third one: "video.ts" and "video (2).ts" are files now, and the manager says another
  // download holds "video (3).ts".
  test::JobRig c(url_of(server_, s.plain, "/a"), shared);
  std::vector<std::string> asked;
  auto held = [&](const std::string& dir, const std::string& name) {
    EXPECT_EQ(dir, shared.string());
    asked.push_back(name);
    return name == "video (3).ts";
  };
  ASSERT_TRUE(run_hls_job(c.context, held).ok());
  EXPECT_EQ(c.record().file_name, "video (4).ts");
  EXPECT_EQ(asked, (std::vector<std::string>{"video (3).ts", "video (4).ts"}));
}

// The stream's last piece sends nothing until the server stops, so a download of it one piece at
// a time can be stopped midway however slowly the test gets to it.
void hold_last_piece(TestHttpServer& server, const HlsStream& s, const std::string& prefix) {
  auto file = test::serve_file(
      {.content = std::make_shared<const std::string>(*test::read_file(s.dir / s.pieces.back()))});
  server.route(prefix + "/" + s.pieces.back(), [file](const Request& req) {
    Reply reply = file(req);
    reply.stall_after = 0;
    return reply;
  });
}

TEST_F(HlsJob, PausedDownloadResumesFromItsPieces) {
  const Streams& s = streams();
  serve_tree(server_, s.plain.dir, "/p", {.content = nullptr, .pace = 200000});
  hold_last_piece(server_, s.plain, "/p");
  test::JobRig rig(url_of(server_, s.plain, "/p"), save_dir("paused"));
  rig.context.transfer.stats->connection_limit = 1;
  const fs::path parts = save_dir("paused") / "video.ts.vykparts";
  std::thread pauser([&] {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(parts / piece_file_name(0)) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    rig.context.transfer.cancel.cancel();
  });
  auto first = run_hls_job(rig.context);
  pauser.join();
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_EQ(first.value(), JobOutcome::Stopped);
  EXPECT_EQ(rig.context.transfer.stats->active.load(), 0u);
  EXPECT_FALSE(fs::exists(save_dir("paused") / "video.ts.vykpart"));
  const DownloadRecord paused = rig.record();
  EXPECT_EQ(paused.file_name, "video.ts");
  EXPECT_GE(paused.stream->done, 1u);

  // The next run keeps the name, counts the pieces on disk and fetches only the others.
  std::size_t on_disk = 0;
  for (std::size_t i = 0; i < s.plain.pieces.size(); ++i) {
    on_disk += fs::exists(parts / piece_file_name(i));
  }
  // A second server sees only the second run (a request cut off by the pause may reach the first
  // server's log late).
  TestHttpServer again;
  serve_tree(again, s.plain.dir, "/p");
  rig.edit([&](DownloadRecord& r) {
    r.url = url_of(again, s.plain, "/p");
    r.stream->media_url = r.url;
  });
  rig.context.transfer.cancel = CancellationToken();
  auto second = run_hls_job(rig.context);
  ASSERT_TRUE(second.ok()) << second.error().to_string();
  EXPECT_EQ(second.value(), JobOutcome::Done);
  EXPECT_EQ(*test::read_file(rig.output()), s.plain.expected);
  std::size_t fetched = 0;
  for (const auto& piece : s.plain.pieces) fetched += again.requests_for("/p/" + piece).size();
  EXPECT_EQ(fetched, s.plain.pieces.size() - on_disk);
  // The stored media playlist is the page address itself: read once.
  EXPECT_EQ(again.requests_for("/p/" + s.plain.playlist).size(), 1u);
}

// The path of a program built beside this test.
fs::path sibling_program(const char* name) {
  return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

TEST_F(HlsJob, KilledDownloadResumes) {
  const Streams& s = streams();
  serve_tree(server_, s.plain.dir, "/p", {.content = nullptr, .pace = 100000});
  hold_last_piece(server_, s.plain, "/p");
  const std::string url = url_of(server_, s.plain, "/p");
  const fs::path dir = save_dir("killed");
  const fs::path parts = dir / "video.ts.vykparts";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string program = sibling_program("vyk_hls_job_runner").string();
    ::execl(program.c_str(), program.c_str(), url.c_str(), dir.c_str(), nullptr);
    ::_exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(parts / piece_file_name(1)) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the download ended before it could be killed";
  ASSERT_TRUE(fs::exists(parts / piece_file_name(1)));

  std::size_t on_disk = 0;
  for (std::size_t i = 0; i < s.plain.pieces.size(); ++i) {
    on_disk += fs::exists(parts / piece_file_name(i));
  }
  ASSERT_LT(on_disk, s.plain.pieces.size());
  // The record as the manager saved it: the derived name and the stream part. A second server
  // sees only the resumed run.
  TestHttpServer again;
  serve_tree(again, s.plain.dir, "/p");
  const std::string again_url = url_of(again, s.plain, "/p");
  test::JobRig rig(again_url, dir, "video.ts");
  rig.edit([&](DownloadRecord& r) {
    r.stream->media_url = again_url;
    r.stream->segments = static_cast<std::uint32_t>(s.plain.pieces.size());
  });
  auto result = run_hls_job(rig.context);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(rig.record().file_name, "video.ts");
  EXPECT_EQ(*test::read_file(rig.output()), s.plain.expected);
  std::size_t fetched = 0;
  for (const auto& piece : s.plain.pieces) fetched += again.requests_for("/p/" + piece).size();
  EXPECT_EQ(fetched, s.plain.pieces.size() - on_disk);
  EXPECT_FALSE(fs::exists(parts));
}

// A join that filled the disk, then a retry once some space is free again. The join deletes each
// piece once it is copied, so the retry fetches those pieces again, and it needs the space the
// failed join's partial file holds: the retry removes that file and joins again.
//
// The disk is a tmpfs of a few MiB in a mount namespace of a child process (skipped where the
// system allows none), with both runs in processes of their own inside it. Its pieces: 256 of
// 4 KiB, then 4 of 512 KiB. The disk holds them and 256 KiB more, so the join fails at its second
// 1 MiB write, where a 512 KiB piece is still on disk; with 640 KiB free the retry fits only
// without the 1.25 MiB of the partial file.
TEST_F(HlsJob, RetryAfterTheJoinFilledTheDisk) {
  constexpr std::size_t kSmall = 256, kLarge = 4;
  constexpr std::uint64_t kTotal = kSmall * 4096 + kLarge * 512 * 1024;
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  std::string expected;
  for (std::size_t i = 0; i < kSmall + kLarge; ++i) {
    const auto piece =
        test::make_content(i < kSmall ? 4096 : 512 * 1024, static_cast<std::uint32_t>(i + 1));
    const std::string name = fmt::format("/full/{}.ts", i);
    server_.route(name, test::serve_file({.content = piece}));
    playlist += fmt::format("#EXTINF:1,\n{}.ts\n", i);
    expected += *piece;
  }
  playlist += "#EXT-X-ENDLIST\n";
  ASSERT_EQ(expected.size(), kTotal);
  test::serve_text(server_, "/full/index.m3u8", playlist);

  const fs::path disk = save_dir("disk");
  fs::create_directories(disk);
  const fs::path expected_file = save_dir("expected.ts");
  test::write_file(expected_file, expected);
  const fs::path log = save_dir("runs.log");

  // Everything the child uses is made before it is forked: after a fork of a process with
  // threads, the child may only make system calls until it runs another program.
  const std::string url = server_.url("/full/index.m3u8");
  const std::string runner = sibling_program("vyk_hls_job_runner").string();
  const std::string pieces = std::to_string(kSmall + kLarge);
  const std::string first_size = fmt::format("size={}", kTotal + 256 * 1024);
  const std::string freed_size = fmt::format("size={}", kTotal + 640 * 1024);
  const std::string output = (disk / "video.ts").string();
  const char* run_args[] = {runner.c_str(), url.c_str(),    disk.c_str(),
                            "video.ts",     pieces.c_str(), nullptr};
  const char* cmp_args[] = {"cmp", "-s", output.c_str(), expected_file.c_str(), nullptr};
  const test::NamespaceIdMaps maps;

  enum : int {
    kAllowed = 0,
    kFirstJoined = 1,
    kRetryFailed = 2,
    kWrongBytes = 3,
    kNoNamespace = 10
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!test::mount_private_tmpfs(maps, disk.c_str(), first_size.c_str())) ::_exit(kNoNamespace);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    auto run = [&](const char* const* args) {
      const pid_t p = ::fork();
      if (p == 0) {
        ::dup2(log_fd, 2);
        ::execvp(args[0], const_cast<char* const*>(args));
        ::_exit(127);
      }
      int status = 0;
      ::waitpid(p, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    };
    if (run(run_args) == 0) ::_exit(kFirstJoined);
    if (::mount("vyk-test", disk.c_str(), "tmpfs", MS_REMOUNT, freed_size.c_str()) != 0)
      ::_exit(kNoNamespace);
    if (run(run_args) != 0) ::_exit(kRetryFailed);
    if (run(cmp_args) != 0) ::_exit(kWrongBytes);
    ::_exit(kAllowed);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  const int code = WEXITSTATUS(status);
  if (code == kNoNamespace) GTEST_SKIP() << "no mount namespace with a tmpfs for this test";
  const std::string runs = test::read_file(log).value_or("");
  EXPECT_EQ(code, kAllowed) << runs;
  // The first run failed on the full disk.
  EXPECT_NE(runs.find("No space left on device"), std::string::npos) << runs;
}

// Links planted in a stream's files between two runs: at the pieces folder's name, at a piece's
// name, at the joined file's name. The download fails with a text that names the link, nothing is
// read or written through it, and what it points to stays as it was.
TEST_F(HlsJob, LinksInTheStreamsFilesAreRefused) {
  const Streams& s = streams();
  serve_tree(server_, s.plain.dir, "/p");
  const std::string url = url_of(server_, s.plain, "/p");
  const auto count = static_cast<std::uint32_t>(s.plain.pieces.size());
  // Every piece of the stream, as a finished earlier run leaves them.
  auto all_pieces = [&](const fs::path& parts) {
    fs::create_directories(parts);
    for (std::uint32_t i = 0; i < count; ++i) {
      fs::copy_file(s.plain.dir / s.plain.pieces[i], parts / piece_file_name(i));
    }
  };
  struct Case {
    const char* name;
    // Plants the link in the save folder `dir`, pointing into `outside`; returns the link's path.
    std::function<fs::path(const fs::path& dir, const fs::path& outside)> plant;
  } cases[] = {
      {"the pieces folder",
       [](const fs::path& dir, const fs::path& outside) {
         const fs::path link = dir / "video.ts.vykparts";
         fs::create_directory_symlink(outside, link);
         return link;
       }},
      {"a piece",
       [&](const fs::path& dir, const fs::path& outside) {
         const fs::path parts = dir / "video.ts.vykparts";
         all_pieces(parts);
         fs::remove(parts / piece_file_name(1));
         fs::create_symlink(outside / "000001.seg", parts / piece_file_name(1));
         return parts / piece_file_name(1);
       }},
      {"the joined file",
       [&](const fs::path& dir, const fs::path& outside) {
         all_pieces(dir / "video.ts.vykparts");
         const fs::path link = dir / "video.ts.vykpart";
         fs::create_symlink(outside / "000001.seg", link);
         return link;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = save_dir(test_slug(c.name));
    const fs::path outside = save_dir(test_slug(c.name) + "-outside");
    fs::create_directories(dir);
    fs::create_directories(outside);
    test::write_file(outside / "000001.seg", "someone else's file");
    const fs::path link = c.plant(dir, outside);

    test::JobRig rig(url, dir, "video.ts");
    rig.edit([&](DownloadRecord& r) {
      r.stream->media_url = url;
      r.stream->segments = count;
    });
    auto result = run_hls_job(rig.context);
    EXPECT_TRUE(test::read_file(outside / "000001.seg") == "someone else's file");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "video.ts")));
    EXPECT_NE(rig.record().status, DownloadStatus::Completed);
    EXPECT_FALSE(result.ok());
    if (!result.ok()) {
      EXPECT_EQ(result.error().to_string(),
                "disk: " + link.string() + " is a symbolic link, which a download never follows");
    }
  }
}

// A piece goes to its file as it arrives, not after it ended: with the first half of a piece sent
// and the rest held back, half of it is already in the piece's temporary file (decrypted, for an
// encrypted stream, but for the last block or two). Stopped there, the download leaves neither
// that file nor a piece file.
TEST_F(HlsJob, PiecesGoToTheirFilesAsTheyArrive) {
  const Streams& s = streams();
  struct Case {
    const char* name;
    const HlsStream* stream;
    std::uint64_t held_back;  // bytes a decryption may hold until the piece's end
  } cases[] = {{"MPEG-TS", &s.plain, 0}, {"AES-128", &s.aes_iv, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    serve_tree(server, c.stream->dir, "/p");
    const std::string first = *test::read_file(c.stream->dir / c.stream->pieces.front());
    const std::uint64_t half = first.size() / 2;
    auto file = test::serve_file({.content = std::make_shared<const std::string>(first)});
    server.route("/p/" + c.stream->pieces.front(), [file, half](const Request& req) {
      Reply reply = file(req);
      reply.stall_after = half;
      return reply;
    });
    test::JobRig rig(url_of(server, *c.stream, "/p"), save_dir(test_slug(c.name)));
    rig.context.transfer.stats->connection_limit = 1;
    const fs::path parts = save_dir(test_slug(c.name)) / "video.ts.vykparts";

    // The size of the one temporary file in the pieces folder, once there is one.
    auto temporary_size = [&]() -> std::uint64_t {
      std::error_code ec;
      for (fs::directory_iterator it(parts, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".000000.seg.") && name.ends_with(".tmp")) {
          return fs::file_size(it->path(), ec);
        }
      }
      return 0;
    };
    std::atomic<std::uint64_t> seen{0};
    std::thread watcher([&] {
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (seen.load() + c.held_back < half && std::chrono::steady_clock::now() < until) {
        seen = temporary_size();
        std::this_thread::sleep_for(5ms);
      }
      rig.context.transfer.cancel.cancel();
    });
    auto result = run_hls_job(rig.context);
    watcher.join();
    EXPECT_GE(seen.load() + c.held_back, half);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_EQ(result.value(), JobOutcome::Stopped);
    EXPECT_EQ(temporary_size(), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(parts), fs::directory_iterator()), 0);
  }
}

}  // namespace
}  // namespace vyk
